#pragma once
// One keep-alive HTTP/1.1 connection to the service on loopback, for the
// load client: POST a body, get the status and the body back.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <optional>
#include <string>

namespace fenk::bench {

struct THttpAnswer {
    int status = 0;
    std::string body;
};

class THttpConnection {
public:
    THttpConnection(std::string host, unsigned short port);

    // Sends one POST (reconnecting first when the server closed the
    // connection); nullopt with *error set when no answer came.
    std::optional<THttpAnswer> Post(const std::string& target, const std::string& soapAction,
                                    std::string body, std::string* error);

private:
    bool Connect(std::string* error);

    std::string host_;
    unsigned short port_;
    boost::asio::io_context io_;
    std::optional<boost::beast::tcp_stream> stream_;
    boost::beast::flat_buffer buffer_;
};

// The text of the first <return> element of a SOAP answer; nullopt when none.
std::optional<std::string> ReturnText(const std::string& soapBody);

}  // namespace fenk::bench

/*
 * Posts SOAP requests over one connection that is kept open between calls, and extracts the return
 * text from an answer. Post opens the connection when there is none and drops it after an error or
 * when the server will not keep it alive, so an engaged stream_ means it may be reused. All I/O is
 * synchronous, so io_ is never run.
 */
#include "HttpConnection.h"

#include <boost/asio/connect.hpp>
#include <boost/beast/http.hpp>

namespace fenk::bench {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

THttpConnection::THttpConnection(std::string host, unsigned short port)
    : host_(std::move(host)), port_(port) {}

bool THttpConnection::Connect(std::string* error) {
    beast::error_code ec;
    stream_.emplace(io_);
    // Bytes left from the previous connection would otherwise be parsed as the start of the next
    // answer.
    buffer_.clear();
    // host_ must be a numeric address: make_address resolves no names and throws on other text.
    stream_->socket().connect(tcp::endpoint(boost::asio::ip::make_address(host_), port_), ec);
    if (ec) {
        *error = "connect to " + host_ + ":" + std::to_string(port_) + ": " + ec.message();
        stream_.reset();
        return false;
    }
    stream_->socket().set_option(tcp::no_delay(true));
    return true;
}

std::optional<THttpAnswer> THttpConnection::Post(const std::string& target, const std::string& soapAction,
                                                 std::string body, std::string* error) {
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, host_);
    request.set(http::field::content_type, "text/xml; charset=utf-8");
    request.set("SOAPAction", "\"" + soapAction + "\"");
    request.keep_alive(true);
    request.body() = std::move(body);  // a 50 MB body is not copied again
    request.prepare_payload();
    // A kept connection may have been closed by the server meanwhile: one
    // fresh attempt, never more, so a dead server is reported at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only a failure on a reused connection leads to a second pass, which then connects
        // afresh. The request is built outside the loop, so both passes send the same one.
        const bool reused = stream_.has_value();
        if (!reused && !Connect(error)) return std::nullopt;
        beast::error_code ec;
        http::write(*stream_, request, ec);
        http::response_parser<http::string_body> parser;
        // Raises the parser's default limit to 1 GiB, so that large answers are not refused.
        parser.body_limit(1 << 30);
        if (!ec) http::read(*stream_, buffer_, parser, ec);
        if (!ec) {
            // Any HTTP status counts as an answer. After a successful retry *error still holds the
            // first failure, so callers must test the returned optional.
            THttpAnswer answer{static_cast<int>(parser.get().result_int()), std::move(parser.get().body())};
            if (!parser.get().keep_alive()) stream_.reset();
            return answer;
        }
        stream_.reset();
        *error = "POST " + target + " on " + host_ + ":" + std::to_string(port_) + ": " + ec.message();
        if (!reused) break;
    }
    return std::nullopt;
}

std::optional<std::string> ReturnText(const std::string& soapBody) {
    std::size_t open = soapBody.find("<return");
    if (open == std::string::npos) return std::nullopt;
    // Skipping to '>' allows attributes: "<return a="b">42</return>" gives "42". Entities are left
    // undecoded.
    open = soapBody.find('>', open);
    const std::size_t close = soapBody.find("</return>", open);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    return soapBody.substr(open + 1, close - open - 1);
}

}  // namespace fenk::bench

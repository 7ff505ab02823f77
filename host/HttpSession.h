#pragma once
// One HTTP/1.1 connection, served asynchronously: reading never holds a worker
// thread, only the module call does. Included by the two Beast units only.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "HostMessages.h"

namespace fenk::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

using TRequestHandler = std::function<THostResponse(const THostRequest&)>;

struct TSessionLimits {
    std::uint64_t maxRequestBytes;
    std::chrono::seconds headerTimeout;
    std::chrono::seconds bodyTimeout;
    std::chrono::seconds writeTimeout;
};

class THttpSession;

// The open connections, so that a shutdown can reach them and wait for them.
class TSessionRegistry {
public:
    void Add(const std::shared_ptr<THttpSession>& session);
    void Remove(const THttpSession* session);
    // From now on no new request is read; idle connections close.
    void StopAll();
    bool Stopping() const { return stopping_.load(); }
    // True when every connection closed within the timeout.
    bool WaitUntilEmpty(std::chrono::seconds timeout);

private:
    std::mutex lock_;
    std::condition_variable empty_;
    std::unordered_map<const THttpSession*, std::weak_ptr<THttpSession>> sessions_;
    std::atomic<bool> stopping_{false};
};

// What all sessions share; owned by the server, which outlives them.
struct TSessionContext {
    TSessionLimits limits;
    TRequestHandler handler;
    asio::thread_pool& workers;
    TSessionRegistry& registry;
};

class THttpSession : public std::enable_shared_from_this<THttpSession> {
public:
    THttpSession(asio::ip::tcp::socket socket, const TSessionContext& context);
    ~THttpSession();

    void Start();
    // Thread-safe: an idle connection closes now, a busy one after its answer.
    void Stop();

private:
    enum class State { Idle, Receiving, Busy };

    void ReadHeader();
    void OnHeader(beast::error_code ec, std::size_t);
    void RememberRequest();
    void SendContinue();
    void ReadBody();
    void OnBody(beast::error_code ec, std::size_t);
    void OnReadFailure(beast::error_code ec);
    void Dispatch();
    THostRequest TakeRequest();
    void Respond(THostResponse answer, bool bodyUnread);
    void OnWritten(beast::error_code ec, std::size_t);
    void Linger();
    void OnDiscarded(beast::error_code ec, std::size_t);
    void Close();

    const TSessionContext& context_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    http::response<http::string_body> response_;
    std::vector<char> discard_;
    unsigned short localPort_ = 0;
    std::string peerAddress_;
    State state_ = State::Idle;
    // Of the request being served.
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool isHead_ = false;
    bool lingerAfterWrite_ = false;
};

}  // namespace fenk::host

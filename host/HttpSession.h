#pragma once
// One HTTP/1.1 connection, plain or TLS, served asynchronously: reading never
// holds a worker thread, only the module call does. Included by the two Beast
// units only.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "BodyPace.h"
#include "BudgetedBody.h"
#include "HostMessages.h"
#include "IdleConnections.h"
#include "InlineLane.h"
#include "RequestRunner.h"
#include "Session.h"
#include "TlsContext.h"
#include "TrafficGate.h"

namespace fenk::host {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The peer's address as text; an IPv4 peer on a dual-stack socket as plain
// IPv4. Empty when the socket has no peer.
// A session's socket, stream and timer name the type of its strand, so that
// no handler of theirs goes through a type-erased executor.
using TSessionStrand = asio::strand<asio::io_context::executor_type>;
using TSessionSocket = asio::basic_stream_socket<asio::ip::tcp, TSessionStrand>;
using TSessionTcpStream = beast::basic_stream<asio::ip::tcp, TSessionStrand, beast::unlimited_rate_policy>;
using TSessionTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                               TSessionStrand>;

std::string PeerAddressText(const TSessionSocket& socket);

// The handler may free the request's body once the module has read it.
using TRequestHandler = std::function<THostResponse(THostRequest&)>;
using TPlainStream = TSessionTcpStream;
using TTlsStream = beast::ssl_stream<TSessionTcpStream>;

struct TSessionLimits {
    std::uint64_t maxRequestBytes;
    std::chrono::seconds headerTimeout;
    // A new connection's TLS handshake and first header, together (at most headerTimeout).
    std::chrono::seconds firstHeaderTimeout;
    std::chrono::seconds bodyTimeout;
    std::chrono::seconds writeTimeout;
    std::chrono::seconds bodyGrace;
    std::uint64_t minBodyBytesPerSecond;
};

// The open connections, so that a shutdown can reach them and wait for them.
class TSessionRegistry {
public:
    void Add(const std::shared_ptr<TSession>& session);
    void Remove(const TSession* session);
    // From now on no new request is read; idle connections close.
    void StopAll();
    bool Stopping() const { return stopping_.load(); }
    // True when every connection closed within the timeout.
    bool WaitUntilEmpty(std::chrono::seconds timeout);

private:
    std::mutex lock_;
    std::condition_variable empty_;
    std::unordered_map<const TSession*, std::weak_ptr<TSession>> sessions_;
    std::atomic<bool> stopping_{false};
};

// What all sessions share; owned by the server, which outlives them.
struct TSessionContext {
    TSessionLimits limits;
    TRequestHandler handler;
    TRequestRunner& runner;
    TSessionRegistry& registry;
    TTrafficGate& gate;
    TIdleConnections& idle;
};

// Stream is TPlainStream or TTlsStream (both instantiated in HttpSession.cpp).
template <class Stream>
class THttpSession : public TSession, public std::enable_shared_from_this<THttpSession<Stream>> {
public:
    // tls: the endpoint of a TLS listener (nullptr for a plain one). A slot of
    // kind Refuse answers 503 without reading a request. lane: that of the
    // I/O context of the socket, which a small call runs inline in.
    THttpSession(TSessionSocket socket, const TSessionContext& context, TInlineLane& lane,
                 TConnectionSlot slot, std::shared_ptr<TTlsEndpoint> tls);
    ~THttpSession() override;

    void Start();
    void Stop() override;

private:
    static constexpr bool kTls = std::is_same_v<Stream, TTlsStream>;
    enum class State { Idle, Receiving, Busy };

    std::shared_ptr<THttpSession> Self() { return this->shared_from_this(); }
    TSessionTcpStream& Lowest() { return beast::get_lowest_layer(stream_); }
    static Stream MakeStream(TSessionSocket socket, TTlsEndpoint* tls);

    void Handshake();
    bool VerifyPeer(bool preverified, asio::ssl::verify_context& context);
    void OnHandshake(beast::error_code ec);
    bool AdmitResumedSession();
    void Begin();
    void WaitForHeader();
    void ReadHeader();
    void OnHeader(beast::error_code ec, std::size_t);
    void RememberRequest();
    bool RefuseFraming();
    bool ReserveDeclaredBody();
    THostResponse OverBudget() const;
    void SendContinue();
    void ReadBody();
    bool ParseBufferedBody();
    void MakeBodyRoom(std::size_t wanted);
    void ReadBodyPart();
    void OnBodyPart(beast::error_code ec, std::size_t bytes);
    void WatchBodyPace();
    void OnBodyPace(beast::error_code ec);
    void OnReadFailure(beast::error_code ec);
    void Dispatch();
    THostRequest TakeRequest();
    void Respond(THostResponse answer, bool bodyUnread);
    void OnWritten(beast::error_code ec, std::size_t);
    void Linger();
    void OnDiscarded(beast::error_code ec, std::size_t);
    void Close();
    void CloseSocket();

    const TSessionContext& context_;
    TInlineLane& lane_;
    TConnectionSlot slot_;
    std::shared_ptr<TTlsEndpoint> tls_;  // before stream_, which refers to its context
    Stream stream_;
    beast::flat_buffer buffer_;
    std::size_t bodyRoom_ = 0;  // the room of the body's last read
    std::optional<http::request_parser<TBudgetedBody>> parser_;
    std::optional<http::response<http::empty_body>> continue_;
    http::response<http::string_body> response_;
    TSessionTimer bodyTimer_;
    std::optional<TBodyPace> pace_;
    TBodyReservation reservation_;
    // While waiting for a request header.
    std::optional<TIdleConnections::TEntry> idleEntry_;
    std::chrono::steady_clock::time_point firstHeaderDeadline_;
    bool headerSeen_ = false;
    std::vector<char> discard_;
    unsigned short localPort_ = 0;
    std::string peerAddress_;
    std::optional<std::string> clientSubject_;
    std::string tlsRefusal_;  // why the client certificate was refused
    State state_ = State::Idle;
    bool handshakeDone_ = false;
    bool bodyTooSlow_ = false;
    bool closing_ = false;
    // Of the request being served.
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool isHead_ = false;
    bool lingerAfterWrite_ = false;
};

}  // namespace fenk::host

#include "HttpSession.h"

#include <boost/beast/core/string.hpp>

namespace fenk::host {
namespace {

// Larger than any sane request header; a bigger one gets 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// After refusing a request whose body was not read, the rest of the body is
// read and dropped for this long, so the client sees the answer instead of a
// connection reset.
constexpr std::chrono::seconds kLingerTime{5};
constexpr std::size_t kDiscardChunk = 64 * 1024;

bool IsProtocolError(const beast::error_code& ec) {
    return ec.category() == beast::http::make_error_code(http::error::bad_method).category();
}

std::optional<std::string> FieldValue(const http::request<http::string_body>& message,
                                      std::string_view name) {
    const auto it = message.find(name);
    if (it == message.end()) return std::nullopt;
    return std::string(it->value());
}

}  // namespace

// --- registry ---------------------------------------------------------------

void TSessionRegistry::Add(const std::shared_ptr<THttpSession>& session) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.emplace(session.get(), session);
}

void TSessionRegistry::Remove(const THttpSession* session) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(session);
    if (sessions_.empty()) empty_.notify_all();
}

void TSessionRegistry::StopAll() {
    std::vector<std::weak_ptr<THttpSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        for (const auto& entry : sessions_) sessions.push_back(entry.second);
    }
    for (const auto& weak : sessions) {
        if (auto session = weak.lock()) session->Stop();
    }
}

bool TSessionRegistry::WaitUntilEmpty(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    return empty_.wait_for(guard, timeout, [this] { return sessions_.empty(); });
}

// --- session ----------------------------------------------------------------

THttpSession::THttpSession(asio::ip::tcp::socket socket, const TSessionContext& context)
    : context_(context), stream_(std::move(socket)) {
    beast::error_code ec;
    localPort_ = stream_.socket().local_endpoint(ec).port();
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
        const auto address = peer.address();
        // An IPv4 peer on a dual-stack socket is shown as plain IPv4.
        peerAddress_ = address.is_v6() && address.to_v6().is_v4_mapped()
                           ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                           : address.to_string();
    }
}

THttpSession::~THttpSession() { context_.registry.Remove(this); }

void THttpSession::Start() {
    context_.registry.Add(shared_from_this());
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&THttpSession::ReadHeader, shared_from_this()));
}

void THttpSession::Stop() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
        if (self->state_ == State::Idle) self->stream_.cancel();
    });
}

void THttpSession::ReadHeader() {
    if (context_.registry.Stopping()) return Close();
    state_ = State::Idle;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(context_.limits.maxRequestBytes);
    stream_.expires_after(context_.limits.headerTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&THttpSession::OnHeader, shared_from_this()));
}

void THttpSession::OnHeader(beast::error_code ec, std::size_t) {
    state_ = State::Receiving;
    if (ec) return OnReadFailure(ec);
    RememberRequest();
    if (parser_->is_done()) return Dispatch();
    const auto expect = parser_->get()[http::field::expect];
    if (version_ >= 11 && beast::iequals(expect, "100-continue")) return SendContinue();
    ReadBody();
}

void THttpSession::RememberRequest() {
    const auto& header = parser_->get();
    version_ = header.version();
    keepAlive_ = header.keep_alive();
    isHead_ = header.method() == http::verb::head;
}

void THttpSession::SendContinue() {
    continue_.emplace(http::status::continue_, version_);
    stream_.expires_after(context_.limits.writeTimeout);
    http::async_write(stream_, *continue_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->ReadBody();
    });
}

void THttpSession::ReadBody() {
    stream_.expires_after(context_.limits.bodyTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&THttpSession::OnBody, shared_from_this()));
}

void THttpSession::OnBody(beast::error_code ec, std::size_t) {
    if (ec) return OnReadFailure(ec);
    Dispatch();
}

// A closed or timed-out connection just ends; a malformed or oversized request
// gets an answer before the connection closes.
void THttpSession::OnReadFailure(beast::error_code ec) {
    if (ec == http::error::body_limit) {
        return Respond(TextResponse(413, "Request body larger than the limit of " +
                                             std::to_string(context_.limits.maxRequestBytes) + " bytes."),
                       true);
    }
    if (ec == http::error::header_limit) {
        return Respond(
            TextResponse(431, "Request header larger than " + std::to_string(kHeaderLimit) + " bytes."),
            true);
    }
    if (IsProtocolError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return Respond(TextResponse(400, "Bad request: " + ec.message() + "."), true);
    }
    Close();
}

void THttpSession::Dispatch() {
    state_ = State::Busy;
    stream_.expires_never();
    asio::post(context_.workers, [self = shared_from_this(), request = TakeRequest()] {
        THostResponse answer = self->context_.handler(request);
        asio::post(self->stream_.get_executor(),
                   [self, answer = std::move(answer)]() mutable { self->Respond(std::move(answer), false); });
    });
}

THostRequest THttpSession::TakeRequest() {
    http::request<http::string_body> message = parser_->release();
    THostRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.host = std::string(message[http::field::host]);
    request.serverPort = localPort_;
    request.contentType = FieldValue(message, "Content-Type");
    request.soapAction = FieldValue(message, "SOAPAction");
    request.body = std::move(message.body());
    request.peerAddress = peerAddress_;
    for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return request;
}

void THttpSession::Respond(THostResponse answer, bool bodyUnread) {
    state_ = State::Busy;
    response_ = {};
    response_.version(version_ >= 10 ? version_ : 11);
    response_.result(static_cast<unsigned>(answer.status));
    response_.set(http::field::server, "fenkserver");
    if (!answer.contentType.empty()) response_.set(http::field::content_type, answer.contentType);
    for (const auto& [name, value] : answer.headers) response_.insert(name, value);
    response_.body() = std::move(answer.body);
    response_.keep_alive(keepAlive_ && !bodyUnread && !context_.registry.Stopping());
    response_.prepare_payload();
    if (isHead_) response_.body().clear();  // Content-Length stays that of the full answer
    lingerAfterWrite_ = bodyUnread;
    stream_.expires_after(context_.limits.writeTimeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&THttpSession::OnWritten, shared_from_this()));
}

void THttpSession::OnWritten(beast::error_code ec, std::size_t) {
    if (ec) return Close();
    if (lingerAfterWrite_) return Linger();
    if (!response_.keep_alive()) return Close();
    ReadHeader();
}

void THttpSession::Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    discard_.resize(kDiscardChunk);
    stream_.expires_after(kLingerTime);
    stream_.async_read_some(asio::buffer(discard_),
                            beast::bind_front_handler(&THttpSession::OnDiscarded, shared_from_this()));
}

void THttpSession::OnDiscarded(beast::error_code ec, std::size_t) {
    if (ec) return Close();
    stream_.async_read_some(asio::buffer(discard_),
                            beast::bind_front_handler(&THttpSession::OnDiscarded, shared_from_this()));
}

void THttpSession::Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
}

}  // namespace fenk::host

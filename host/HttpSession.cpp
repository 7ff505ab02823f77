#include "HttpSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/beast/core/string.hpp>
#include <iostream>

#include "ClientCertificate.h"
#include "ContinuedHandler.h"
#include "MessageFraming.h"

namespace fenk::host {
namespace {

// Larger than any sane request header; a bigger one gets 431.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// After refusing a request whose body was not read, the rest of the body is
// read and dropped for this long, so the client sees the answer instead of a
// connection reset. A refused connection gets less: it holds a file meanwhile.
constexpr std::chrono::seconds kLingerTime{5};
constexpr std::chrono::seconds kRefusalLingerTime{1};
constexpr std::size_t kDiscardChunk = 64 * 1024;
// A body is read in pieces as large as the room in the read buffer (at least
// 512 bytes): it starts with room for what is still to come up to
// kFirstBodyRoom and doubles up to kMostBodyRoom while reads fill it. A 12 KB
// request then takes one read instead of 25 of 512 bytes (each one more
// system call and a wake-up of the context's other thread); a slow sender
// never fills its room and holds a small buffer. A connection waiting for its
// next header gives back a buffer grown past kIdleBufferBytes.
constexpr std::size_t kFirstBodyRoom = 16 * 1024;
constexpr std::size_t kMostBodyRoom = 64 * 1024;
constexpr std::size_t kIdleBufferBytes = 4 * 1024;
// The host's 503s: how soon to try again.
constexpr const char* kRetryAfterSeconds = "2";

bool IsProtocolError(const beast::error_code& ec) {
    // The category object is reached through one of its own errors; bad_method stands for any of
    // them.
    return ec.category() == beast::http::make_error_code(http::error::bad_method).category();
}

// Parser errors about the body's length. They get the same 400 as other malformed requests but are
// counted with the refusals of RefuseFraming.
bool IsFramingError(const beast::error_code& ec) {
    return ec == http::error::bad_transfer_encoding || ec == http::error::bad_content_length ||
           ec == http::error::multiple_content_length;
}

std::optional<std::string> FieldValue(const http::fields& fields, std::string_view name) {
    const auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    return std::string(it->value());
}

THostResponse Busy(std::string text) {
    THostResponse answer = TextResponse(503, std::move(text));
    answer.headers.emplace_back("Retry-After", kRetryAfterSeconds);
    return answer;
}

}  // namespace

std::string PeerAddressText(const TSessionSocket& socket) {
    beast::error_code ec;
    const auto address = socket.remote_endpoint(ec).address();
    if (ec) return {};
    // An IPv4 peer on a dual-stack socket is shown as plain IPv4.
    return address.is_v6() && address.to_v6().is_v4_mapped()
               ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
               : address.to_string();
}

namespace {

// What stderr says of a failed handshake; "" for a client that only went
// away (closed, reset, timed out), which is no refusal.
std::string HandshakeRefusal(const beast::error_code& ec, const std::string& verifyRefusal) {
    if (!verifyRefusal.empty()) return verifyRefusal;
    if (ec.category() != asio::error::get_ssl_category()) return {};
    if (ERR_GET_REASON(static_cast<unsigned long>(ec.value())) == SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE)
        return "no client certificate";
    return "TLS handshake failed: " + ec.message();
}

}  // namespace

// --- registry ---------------------------------------------------------------

void TSessionRegistry::Add(const std::shared_ptr<TSession>& session) {
    std::lock_guard<std::mutex> guard(lock_);
    // Keyed by the plain pointer and held weakly: the registry must not keep a session alive, or
    // it would never become empty.
    sessions_.emplace(session.get(), session);
}

// Called from the session's destructor, when a weak pointer to it can no longer be locked; hence
// the lookup by address.
void TSessionRegistry::Remove(const TSession* session) {
    std::lock_guard<std::mutex> guard(lock_);
    sessions_.erase(session);
    if (sessions_.empty()) empty_.notify_all();
}

void TSessionRegistry::StopAll() {
    std::vector<std::weak_ptr<TSession>> sessions;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        for (const auto& entry : sessions_) sessions.push_back(entry.second);
    }
    // Runs without the lock: if the pointer taken here turns out to be the last one, the session's
    // destructor calls Remove, which takes the same lock and would deadlock.
    for (const auto& weak : sessions) {
        if (auto session = weak.lock()) session->Stop();
    }
}

bool TSessionRegistry::WaitUntilEmpty(std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    // Returns at once when no session is open, and false if some are left after the timeout.
    return empty_.wait_for(guard, timeout, [this] { return sessions_.empty(); });
}

// --- session: connection ------------------------------------------------------

template <class Stream>
Stream THttpSession<Stream>::MakeStream(TSessionSocket socket, TTlsEndpoint* tls) {
    if constexpr (kTls) {
        return Stream(std::move(socket), tls->context);
    } else {
        (void)tls;
        return Stream(std::move(socket));
    }
}

template <class Stream>
THttpSession<Stream>::THttpSession(TSessionSocket socket, const TSessionContext& context, TInlineLane& lane,
                                   TConnectionSlot slot, std::shared_ptr<TTlsEndpoint> tls)
    : context_(context),
      lane_(lane),
      slot_(std::move(slot)),
      tls_(std::move(tls)),
      stream_(MakeStream(std::move(socket), tls_.get())),
      bodyTimer_(Lowest().get_executor()),
      reservation_(context.gate),
      firstHeaderDeadline_(std::chrono::steady_clock::now() +
                           std::min(context.limits.firstHeaderTimeout, context.limits.headerTimeout)) {
    beast::error_code ec;
    localPort_ = Lowest().socket().local_endpoint(ec).port();
    peerAddress_ = PeerAddressText(Lowest().socket());
}

template <class Stream>
THttpSession<Stream>::~THttpSession() {
    context_.registry.Remove(this);
}

template <class Stream>
void THttpSession<Stream>::Start() {
    context_.registry.Add(Self());
    WaitForHeader();
    asio::dispatch(Lowest().get_executor(), beast::bind_front_handler(&THttpSession::Handshake, Self()));
}

template <class Stream>
void THttpSession<Stream>::Stop() {
    // Called from another thread, so the check of state_ is posted to the strand. Idle lasts until
    // a header is complete: a half-received one is cut off as well, while a request being received
    // or run is left to finish, and Respond then closes the connection.
    asio::post(Lowest().get_executor(), [self = Self()] {
        if (self->state_ == State::Idle) self->Lowest().cancel();
    });
}

template <class Stream>
void THttpSession<Stream>::Handshake() {
    if constexpr (kTls) {
        stream_.set_verify_callback([this](bool preverified, asio::ssl::verify_context& verify) {
            return VerifyPeer(preverified, verify);
        });
        Lowest().expires_at(firstHeaderDeadline_);
        stream_.async_handshake(asio::ssl::stream_base::server,
                                beast::bind_front_handler(&THttpSession::OnHandshake, Self()));
    } else {
        Begin();
    }
}

// Runs inside the handshake: a refusal here sends the client a TLS alert,
// before any of its requests is read.
template <class Stream>
bool THttpSession<Stream>::VerifyPeer(bool preverified, asio::ssl::verify_context& verify) {
    X509_STORE_CTX* store = verify.native_handle();
    // OpenSSL calls this for the certificates of the chain in turn. The reason is kept because
    // OnHandshake's error code says less than the text logged there.
    if (!preverified) {
        tlsRefusal_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
        return false;
    }
    // Issuers have a depth above 0 and pass on OpenSSL's own check; the list of subjects applies
    // to the client's certificate at depth 0.
    if (X509_STORE_CTX_get_error_depth(store) > 0) return true;
    const TCertificateName name = ReadCertificateName(X509_STORE_CTX_get_current_cert(store));
    // An empty list admits each certificate that passed the chain check.
    if (!tls_->allowedSubjects.empty() && !SubjectAllowed(tls_->allowedSubjects, name)) {
        tlsRefusal_ = "subject '" + name.subject + "' is not in [TLS] AllowedSubjects";
        // Without this the store would carry no error that explains the refusal.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return false;
    }
    clientSubject_ = name.subject;
    return true;
}

template <class Stream>
void THttpSession<Stream>::OnHandshake(beast::error_code ec) {
    if constexpr (kTls) {
        const bool admitted = !ec && AdmitResumedSession();
        if (!admitted) {
            if (const std::string why = HandshakeRefusal(ec, tlsRefusal_); !why.empty())
                std::cerr << "fenkserver: TLS client " << peerAddress_ << " refused: " << why << '\n';
            return CloseSocket();
        }
    }
    handshakeDone_ = true;
    Begin();
}

// A resumed session brings the client certificate of the handshake it was
// made in, without the verify callback: its subject is read (and checked)
// from the session. False when the session may not be served.
template <class Stream>
bool THttpSession<Stream>::AdmitResumedSession() {
    if constexpr (kTls) {
        SSL* ssl = stream_.native_handle();
        if (!SSL_session_reused(ssl)) return true;
        X509* certificate = SSL_get0_peer_certificate(ssl);
        if (certificate == nullptr) return true;  // a session made without one, where none is needed
        if (SSL_get_verify_result(ssl) != X509_V_OK) {
            tlsRefusal_ = "resumed session of a certificate that did not verify";
            return false;
        }
        const TCertificateName name = ReadCertificateName(certificate);
        if (!tls_->allowedSubjects.empty() && !SubjectAllowed(tls_->allowedSubjects, name)) {
            tlsRefusal_ = "subject '" + name.subject + "' is not in [TLS] AllowedSubjects";
            return false;
        }
        clientSubject_ = name.subject;
    }
    return true;
}

template <class Stream>
void THttpSession<Stream>::Begin() {
    const auto& limits = context_.gate.Limits();
    switch (slot_.Refusal()) {
        case TConnectionSlot::TRefusal::None:
            break;
        case TConnectionSlot::TRefusal::Full:
            return Respond(Busy("The server has the most connections it serves at once (" +
                                std::to_string(limits.maxConnections) + "); try again later."),
                           true);
        case TConnectionSlot::TRefusal::Address:
            return Respond(Busy("The server has the most connections it serves from one address (" +
                                std::to_string(limits.maxPerAddress) + ") open from " + peerAddress_ +
                                "; try again later."),
                           true);
    }
    ReadHeader();
}

// --- session: reading a request ---------------------------------------------

// Counted among the connections waiting for a header, which past their share
// close the one that has waited longest. A refused connection is not counted.
template <class Stream>
void THttpSession<Stream>::WaitForHeader() {
    if (!idleEntry_ && slot_.Kind() == TConnectionSlot::TKind::Serve)
        idleEntry_.emplace(context_.idle.Enter(Self()));
}

template <class Stream>
void THttpSession<Stream>::ReadHeader() {
    if (context_.registry.Stopping()) return Close();
    state_ = State::Idle;
    WaitForHeader();
    if (buffer_.capacity() > kIdleBufferBytes) buffer_.shrink_to_fit();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(context_.limits.maxRequestBytes);
    parser_->get().body().reservation = &reservation_;
    parser_->get().body().ceiling = context_.limits.maxRequestBytes;
    // A new connection has a short time for its first header; a kept-alive one
    // has proved itself and gets HeaderTimeout for each next one.
    if (headerSeen_)
        Lowest().expires_after(context_.limits.headerTimeout);
    else
        Lowest().expires_at(firstHeaderDeadline_);
    http::async_read_header(stream_, buffer_, *parser_,
                            Continued(beast::bind_front_handler(&THttpSession::OnHeader, Self())));
}

template <class Stream>
void THttpSession<Stream>::OnHeader(beast::error_code ec, std::size_t) {
    state_ = State::Receiving;
    idleEntry_.reset();
    if (ec) return OnReadFailure(ec);
    headerSeen_ = true;
    RememberRequest();
    if (RefuseFraming()) return;
    if (parser_->is_done()) return Dispatch();
    if (!ReserveDeclaredBody()) return;
    const auto expect = parser_->get()[http::field::expect];
    if (version_ >= 11 && beast::iequals(expect, "100-continue")) return SendContinue();
    ReadBody();
}

template <class Stream>
void THttpSession<Stream>::RememberRequest() {
    // Copied out, as TakeRequest empties the parser before the answer is written.
    const auto& header = parser_->get();
    version_ = header.version();
    keepAlive_ = header.keep_alive();
    isHead_ = header.method() == http::verb::head;
}

// A body whose length a proxy could read otherwise: 400 (501 for a coding we
// cannot decode), and the connection closes.
template <class Stream>
bool THttpSession<Stream>::RefuseFraming() {
    const auto& header = parser_->get();
    // Transfer-Encoding may be repeated, and a lookup by name gives one field; the loop collects
    // them all, in their order.
    std::vector<std::string_view> transferEncodings;
    for (const auto& field : header) {
        if (field.name() == http::field::transfer_encoding) transferEncodings.push_back(field.value());
    }
    const bool hasContentLength = header.find(http::field::content_length) != header.end();
    const auto fault = CheckFraming(version_, transferEncodings, hasContentLength);
    if (!fault) return false;
    context_.gate.CountFramingRefused();
    // The connection cannot be kept: with the body's length in doubt, nobody can say where the
    // next request starts.
    Respond(TextResponse(fault->status, (fault->status == 400 ? "Bad request: " : "Not implemented: ") +
                                            fault->reason + "."),
            true);
    return true;
}

// A declared body holds its first step (a small one all of it) from its header
// on, past the budget of all bodies in transit: 503 before any of it is read.
// The rest is held as it arrives.
template <class Stream>
bool THttpSession<Stream>::ReserveDeclaredBody() {
    const auto length = parser_->content_length();
    if (!length || *length > context_.limits.maxRequestBytes ||
        reservation_.GrowTo(std::min(*length, TBudgetedBody::kFirstStep)))
        return true;
    Respond(OverBudget(), true);
    return false;
}

template <class Stream>
void THttpSession<Stream>::SendContinue() {
    // A member, because the message has to exist until the write is complete.
    continue_.emplace(http::status::continue_, version_);
    Lowest().expires_after(context_.limits.writeTimeout);
    http::async_write(stream_, *continue_, [self = Self()](beast::error_code ec, std::size_t) {
        if (ec) return self->Close();
        self->ReadBody();
    });
}

template <class Stream>
void THttpSession<Stream>::ReadBody() {
    if (ParseBufferedBody()) return;
    const auto& limits = context_.limits;
    pace_.emplace(TBodyPace::TClock::now(), limits.bodyGrace, limits.minBodyBytesPerSecond,
                  limits.bodyTimeout);
    bodyTooSlow_ = false;
    Lowest().expires_never();
    WatchBodyPace();
    MakeBodyRoom(kFirstBodyRoom);
    ReadBodyPart();
}

// Room for the next read of the body: `wanted` bytes, no more than the body
// has still to come when its length is known.
template <class Stream>
void THttpSession<Stream>::MakeBodyRoom(std::size_t wanted) {
    if (const auto remaining = parser_->content_length_remaining())
        wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, *remaining));
    if (buffer_.capacity() - buffer_.size() < wanted) buffer_.reserve(buffer_.size() + wanted);
    bodyRoom_ = std::max<std::size_t>(buffer_.capacity() - buffer_.size(), 512);
}

// A small request comes in one piece with its header: a body that the buffer
// already holds whole is parsed here, with no read, pace timer or hand-off
// through the scheduler. False when more has to be read.
template <class Stream>
bool THttpSession<Stream>::ParseBufferedBody() {
    const auto remaining = parser_->content_length_remaining();
    if (!remaining || buffer_.size() < *remaining) return false;
    beast::error_code ec;
    while (!parser_->is_done() && buffer_.size() > 0) {
        const std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec || used == 0) break;
    }
    if (ec == http::error::need_more) ec = {};  // read on as usual, from where the parser stands
    if (ec == TBudgetedBody::OverBudget()) {
        Respond(OverBudget(), true);
    } else if (ec) {
        OnReadFailure(ec);
    } else if (parser_->is_done()) {
        Dispatch();
    } else {
        return false;
    }
    return true;
}

template <class Stream>
void THttpSession<Stream>::ReadBodyPart() {
    http::async_read_some(stream_, buffer_, *parser_,
                          Continued(beast::bind_front_handler(&THttpSession::OnBodyPart, Self())));
}

template <class Stream>
void THttpSession<Stream>::OnBodyPart(beast::error_code ec, std::size_t bytes) {
    if (bodyTooSlow_) {
        context_.gate.CountSlowBody();
        return Respond(
            TextResponse(408, "Request body too slow: less than " +
                                  std::to_string(context_.limits.minBodyBytesPerSecond) +
                                  " bytes per second after the first " +
                                  std::to_string(context_.limits.bodyGrace.count()) +
                                  " seconds, or not complete within " +
                                  std::to_string(context_.limits.bodyTimeout.count()) + " seconds."),
            true);
    }
    if (ec) {
        bodyTimer_.cancel();
        // The body could not grow within the budget: cut, with 503.
        if (ec == TBudgetedBody::OverBudget()) return Respond(OverBudget(), true);
        return OnReadFailure(ec);
    }
    pace_->Received(bytes);
    if (!parser_->is_done()) {
        if (bytes >= bodyRoom_) MakeBodyRoom(std::min(2 * bodyRoom_, kMostBodyRoom));
        return ReadBodyPart();
    }
    bodyTimer_.cancel();
    Dispatch();
}

template <class Stream>
void THttpSession<Stream>::WatchBodyPace() {
    // Waits for the deadline as it stands now. Parts that arrive meanwhile do not touch the timer;
    // OnBodyPace sees the later deadline and waits again.
    bodyTimer_.expires_at(pace_->Deadline());
    bodyTimer_.async_wait(beast::bind_front_handler(&THttpSession::OnBodyPace, Self()));
}

// The deadline moves on with every byte; only when it stays passed is the
// pending read cancelled, which OnBodyPart answers with 408.
template <class Stream>
void THttpSession<Stream>::OnBodyPace(beast::error_code ec) {
    // The state check covers a wait that ended just before it was cancelled, when the request had
    // already moved on.
    if (ec || state_ != State::Receiving) return;
    if (TBodyPace::TClock::now() < pace_->Deadline()) return WatchBodyPace();
    bodyTooSlow_ = true;
    beast::error_code ignored;
    // Cancels the read but leaves the socket open for the answer.
    Lowest().socket().cancel(ignored);
}

// A closed or timed-out connection just ends; a malformed or oversized request
// gets an answer before the connection closes.
template <class Stream>
void THttpSession<Stream>::OnReadFailure(beast::error_code ec) {
    // This and the header limit are tested first: both are errors of the HTTP category too and
    // would otherwise end as 400.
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
    // These two are in the HTTP category as well, but mean that the client closed the connection,
    // between requests or in the middle of one; there is nothing to answer.
    if (IsProtocolError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message) {
        if (IsFramingError(ec)) context_.gate.CountFramingRefused();
        return Respond(TextResponse(400, "Bad request: " + ec.message() + "."), true);
    }
    Close();
}

// --- session: the module call and the answer ----------------------------------

template <class Stream>
void THttpSession<Stream>::Dispatch() {
    state_ = State::Busy;
    Lowest().expires_never();
    auto ticket = context_.gate.Queue();
    if (!ticket) {
        reservation_.Release();
        return Respond(Busy("The server has the most requests waiting that it queues (" +
                            std::to_string(context_.gate.Limits().maxQueued) + "); try again later."),
                       false);
    }
    TBodyReservation reservation = std::move(reservation_);
    reservation_ = TBodyReservation(context_.gate);
    THostRequest request = TakeRequest();
    const std::uint64_t bodyBytes = request.body.size();
    // A small call run inline has its answer dispatched on the session's
    // strand, which this thread holds: written at once, no thread woken. One
    // at a time per I/O context, whose other thread serves its connections.
    const TInlineLane::TGuard inlineLane(lane_);
    context_.runner.Run(
        [self = Self(), request = std::move(request), ticket = std::move(*ticket),
         reservation = std::move(reservation)]() mutable {
            ticket.Start();
            reservation.Release();
            THostResponse answer = self->context_.handler(request);
            // The body goes before the ticket, whose end may trim the heap; moved
            // out, as an assignment of an empty request would keep its buffer.
            { const THostRequest done = std::move(request); }
            asio::dispatch(self->Lowest().get_executor(), [self, answer = std::move(answer)]() mutable {
                self->Respond(std::move(answer), false);
            });
        },
        inlineLane ? bodyBytes : TRequestRunner::kNeverInline);
}

template <class Stream>
THostRequest THttpSession<Stream>::TakeRequest() {
    http::request<TBudgetedBody> message = parser_->release();
    THostRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.host = std::string(message[http::field::host]);
    request.serverPort = localPort_;
    request.contentType = FieldValue(message, "Content-Type");
    request.soapAction = FieldValue(message, "SOAPAction");
    request.body = std::move(message.body().text);
    request.peerAddress = peerAddress_;
    for (const auto& field : message) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.isTls = kTls;
    request.clientSubject = clientSubject_;
    return request;
}

template <class Stream>
THostResponse THttpSession<Stream>::OverBudget() const {
    return Busy("The server holds the most request data it takes in at once (" +
                std::to_string(context_.gate.Limits().maxBodyBytes) + " bytes); try again later.");
}

template <class Stream>
void THttpSession<Stream>::Respond(THostResponse answer, bool bodyUnread) {
    state_ = State::Busy;
    // What was read of a body left unread goes now, with its share of the budget.
    if (bodyUnread) parser_.reset();
    reservation_.Release();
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
    Lowest().expires_after(context_.limits.writeTimeout);
    http::async_write(stream_, response_,
                      Continued(beast::bind_front_handler(&THttpSession::OnWritten, Self())));
}

template <class Stream>
void THttpSession<Stream>::OnWritten(beast::error_code ec, std::size_t) {
    // After a failed write a TLS closing message would not get through either.
    if (ec) return CloseSocket();
    if (lingerAfterWrite_) return Linger();
    if (!response_.keep_alive()) return Close();
    ReadHeader();
}

// --- session: closing ---------------------------------------------------------

template <class Stream>
void THttpSession<Stream>::Linger() {
    const auto time = slot_.Kind() == TConnectionSlot::TKind::Refuse ? kRefusalLingerTime : kLingerTime;
    if constexpr (kTls) {
        // The TLS close waits for the client's close, reading past what it still sends.
        closing_ = true;
        Lowest().expires_after(time);
        stream_.async_shutdown([self = Self()](beast::error_code) { self->CloseSocket(); });
    } else {
        beast::error_code ignored;
        // Ends the sending side alone: the client sees the end of the answer while its remaining
        // data is still read.
        Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        discard_.resize(kDiscardChunk);
        // Set once and not renewed in OnDiscarded, so a client that keeps sending is cut off after
        // this time all the same.
        Lowest().expires_after(time);
        Lowest().async_read_some(asio::buffer(discard_),
                                 beast::bind_front_handler(&THttpSession::OnDiscarded, Self()));
    }
}

template <class Stream>
void THttpSession<Stream>::OnDiscarded(beast::error_code ec, std::size_t) {
    // The client closed, or the time is up.
    if (ec) return CloseSocket();
    Lowest().async_read_some(asio::buffer(discard_),
                             beast::bind_front_handler(&THttpSession::OnDiscarded, Self()));
}

template <class Stream>
void THttpSession<Stream>::Close() {
    if constexpr (kTls) {
        // The closing message is sent once: Linger may have started it already, and before the
        // handshake is done it is not possible.
        if (handshakeDone_ && !closing_) {
            closing_ = true;
            Lowest().expires_after(kRefusalLingerTime);
            stream_.async_shutdown([self = Self()](beast::error_code) { self->CloseSocket(); });
            return;
        }
    }
    CloseSocket();
}

template <class Stream>
void THttpSession<Stream>::CloseSocket() {
    // The socket may be closed already, by a timeout for example, so errors do not matter. No
    // operation is started after this, and the session ends with its last handler.
    beast::error_code ignored;
    Lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    Lowest().socket().close(ignored);
}

// The member functions are defined in this .cpp, so the stream types in use have to be
// instantiated here; a further one needs its own line.
template class THttpSession<TPlainStream>;
template class THttpSession<TTlsStream>;

}  // namespace fenk::host

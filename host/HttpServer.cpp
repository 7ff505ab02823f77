#include "HttpServer.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "FileLimit.h"
#include "HttpSession.h"
#include "IoContextPool.h"
#include "ServiceManager.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/ServiceLog.h"

namespace fenk::host {
namespace {

// Reading and writing, and small module calls in TRequestRunner's inline slots.
// Two threads share each I/O context, so that while one runs a small module
// call inline the other serves the context's connections. One context per
// inline slot: every slot can be used, and WorkerThreads calls run at once.
constexpr std::size_t kIoContexts = TRequestRunner::kInlineSlots;
constexpr std::size_t kThreadsPerIoContext = 2;
// After a failed accept (out of file descriptors, say) wait before the next.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// Connections answered with 503 at once; past it a new one is closed unanswered.
constexpr std::size_t kMaxRefusing = 64;
// Quarters of MaxConnections that connections waiting for a request header may
// hold; more than one address may (MaxConnectionsPerAddress, by default half),
// so that one address alone never closes the idle connections of others.
constexpr std::size_t kWaitingShare = 3;

std::string FormatEndpoint(const asio::ip::tcp::endpoint& endpoint) {
    const std::string address = endpoint.address().to_string();
    const bool v6 = endpoint.address().is_v6();
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(endpoint.port());
}

// Raises the file limit first, whether or not MaxConnections is set: the
// database, the log and the modules need files as well.
TTrafficGate::TLimits GateLimits(const THostSettings& settings, std::uint64_t fileLimit) {
    const auto connections =
        static_cast<std::size_t>(settings.maxConnections.value_or(DefaultMaxConnections(fileLimit)));
    const auto perAddress = settings.maxConnectionsPerAddress
                                ? static_cast<std::size_t>(*settings.maxConnectionsPerAddress)
                                : std::max<std::size_t>(1, connections / 2);
    const std::size_t waiting = std::max<std::size_t>(1, connections * kWaitingShare / 4);
    return {connections,
            kMaxRefusing,
            static_cast<std::size_t>(settings.QueuedRequestsLimit()),
            settings.maxBodyBytesInFlight,
            perAddress,
            waiting};
}

// A line for the operator: on stderr and at level 1 in the service log.
void Report(const std::string& text) {
    std::cerr << "fenkserver: " << text << std::endl;
    const auto configuration = TConfiguration::Instance().Snapshot();
    TServiceLog::Instance().Configure(configuration->LogFilePath, configuration->LogLevel);
    LogWrite(1, "fenkserver", text);
}

}  // namespace

struct THttpServer::Impl {
    Impl(const THostSettings& hostSettings, TRequestHandler requestHandler)
        : settings(hostSettings),
          fileLimit(RaiseFileLimit()),
          gate(GateLimits(hostSettings, fileLimit)),
          idle(gate.Limits().maxWaiting),
          context{{hostSettings.maxRequestBytes, hostSettings.headerTimeout, hostSettings.firstHeaderTimeout,
                   hostSettings.bodyTimeout, hostSettings.writeTimeout, hostSettings.bodyGrace,
                   hostSettings.minBodyBytesPerSecond},
                  std::move(requestHandler),
                  runner,
                  registry,
                  gate,
                  idle},
          runner(static_cast<std::size_t>(hostSettings.workerThreads)) {}

    void Accept();
    void OnAccept(TInlineLane* lane, beast::error_code ec, TSessionSocket socket);
    void RetryAccept(const beast::error_code& ec);
    void Serve(TSessionSocket socket, TInlineLane& lane);
    void WaitForSignal();
    void OnSignal(beast::error_code ec, int signal);
    void ReloadTls();
    void WaitUntilStopRequested();

    THostSettings settings;
    std::uint64_t fileLimit;
    TTrafficGate gate;
    TIdleConnections idle;
    TTlsEndpointStore tls;
    // Outlives the I/O contexts: a session still queued there removes itself on destruction.
    TSessionRegistry registry;
    // Outlives the I/O contexts too: a session destroyed with them reads its registry through it.
    // The runner it names is made after it and goes before the I/O contexts, so that no job
    // of a worker is left to reach a context that is gone.
    TSessionContext context;
    TIoContextPool io{kIoContexts, kThreadsPerIoContext};
    asio::ip::tcp::acceptor acceptor{io.First()};
    asio::steady_timer acceptRetry{io.First()};
    asio::signal_set signals{io.First(), SIGINT, SIGTERM, SIGHUP};
    TRequestRunner runner;
    std::function<void()> onStopRequested;
    unsigned acceptFailures = 0;  // in a row, on the acceptor's own strand

    std::mutex lock;
    std::condition_variable stopRequested;
    // Guarded by lock; set once by the first stop signal and never reset.
    bool stopping = false;
};

void THttpServer::Impl::Accept() {
    const TIoContextPool::TPlace place = io.Next();
    acceptor.async_accept(asio::make_strand(place.io),
                          beast::bind_front_handler(&Impl::OnAccept, this, &place.lane));
}

void THttpServer::Impl::OnAccept(TInlineLane* lane, beast::error_code ec, TSessionSocket socket) {
    if (!acceptor.is_open() || ec == asio::error::operation_aborted) return;
    if (ec) return RetryAccept(ec);
    if (acceptFailures > 0) {
        std::cerr << "fenkserver: accepting connections again after " << acceptFailures
                  << " failed attempts\n";
        acceptFailures = 0;
    }
    Serve(std::move(socket), *lane);
    Accept();
}

// Out of file handles (EMFILE, ENFILE) or the like: the acceptor never stops,
// it waits a moment for connections to close and tries again.
void THttpServer::Impl::RetryAccept(const beast::error_code& ec) {
    // Logs the first failure of a row. A shortage of ten seconds, tried every 100 ms, gives one
    // line here and one when accepting works again, not a hundred.
    if (acceptFailures++ == 0)
        std::cerr << "fenkserver: accepting a connection failed: " << ec.message() << "; retrying\n";
    acceptRetry.expires_after(kAcceptRetryDelay);
    acceptRetry.async_wait([this](beast::error_code timerError) {
        // The stop cancels this timer; the is_open check covers a wait that had already ended when
        // the cancel came.
        if (!timerError && acceptor.is_open()) Accept();
    });
}

// A trusted proxy carries many clients: its connections count only against MaxConnections.
void THttpServer::Impl::Serve(TSessionSocket socket, TInlineLane& lane) {
    std::string address = PeerAddressText(socket);
    if (settings.trustedProxies.Contains(address)) address.clear();
    auto slot = gate.Admit(address);
    if (!slot) {
        beast::error_code ignored;
        socket.close(ignored);
        return;
    }
    if (auto endpoint = tls.Current()) {
        std::make_shared<THttpSession<TTlsStream>>(std::move(socket), context, lane, std::move(*slot),
                                                   std::move(endpoint))
            ->Start();
    } else {
        std::make_shared<THttpSession<TPlainStream>>(std::move(socket), context, lane, std::move(*slot),
                                                     nullptr)
            ->Start();
    }
}

void THttpServer::Impl::WaitForSignal() {
    signals.async_wait(beast::bind_front_handler(&Impl::OnSignal, this));
}

void THttpServer::Impl::OnSignal(beast::error_code ec, int signal) {
    // Run cancels the signal set at its end; not waiting again lets the chain stop there.
    if (ec) return;
    if (signal == SIGHUP) {
        ReloadTls();
        return WaitForSignal();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping) {
            std::cerr << "fenkserver: " << strsignal(signal) << " again: stopping without waiting\n";
            // A second stop signal ends the process at once, without destructors and without
            // waiting for requests.
            std::_Exit(1);
        }
        stopping = true;
    }
    std::cerr << "fenkserver: " << strsignal(signal) << ": no new requests, finishing running ones\n";
    if (onStopRequested) onStopRequested();
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    registry.StopAll();
    stopRequested.notify_all();
    // One wait delivers one signal, so it is armed again for the second stop signal to be noticed.
    WaitForSignal();
}

void THttpServer::Impl::ReloadTls() {
    // A reload cannot switch TLS on: a server started without it has nothing loaded to replace.
    if (!tls.Current()) {
        std::cerr << "fenkserver: SIGHUP: no TLS in use, nothing to reload\n";
        return;
    }
    // Both outcomes below call NotifyReady, so the service manager also learns of the end of a
    // reload that failed.
    NotifyReloading("loading the TLS files again");
    std::string error;
    if (tls.Reload(&error)) {
        Report("SIGHUP: TLS certificate, key and CA loaded again; new connections use them");
        NotifyReady("TLS files loaded again");
    } else {
        Report("SIGHUP: TLS files not loaded, the ones in use stay: " + error);
        NotifyReady("TLS files not loaded again, the ones in use stay");
    }
}

void THttpServer::Impl::WaitUntilStopRequested() {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is checked before sleeping, so a signal that came before this call is not
    // missed.
    stopRequested.wait(guard, [this] { return stopping; });
}

THttpServer::THttpServer(const THostSettings& settings, std::function<THostResponse(THostRequest&)> handler)
    : impl_(std::make_unique<Impl>(settings, std::move(handler))) {}

THttpServer::~THttpServer() {
    impl_->io.Stop();
    impl_->runner.Join();
}

bool THttpServer::Listen(const std::string& address, unsigned short port, std::string* error) {
    beast::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        *error = "listen address '" + address + "' is not an IP address";
        return false;
    }
    if (impl_->settings.tls.Enabled() && !impl_->tls.Load(impl_->settings.tls, error)) return false;
    const asio::ip::tcp::endpoint endpoint(ip, port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + FormatEndpoint(endpoint) + ": " + ec.message();
        beast::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    const auto& limits = impl_->gate.Limits();
    std::cerr << "fenkserver: " << (impl_->tls.Current() ? "TLS" : "plain HTTP") << ", file limit "
              << impl_->fileLimit << ", up to " << limits.maxConnections << " connections, "
              << limits.maxPerAddress << " from one address, " << limits.maxWaiting
              << " waiting for a header, " << limits.maxQueued << " queued requests, " << limits.maxBodyBytes
              << " body bytes in transit\n";
    return true;
}

void THttpServer::OnStopRequested(std::function<void()> callback) {
    // A plain member without a lock: starting the I/O threads in Run is what makes it visible to
    // them.
    impl_->onStopRequested = std::move(callback);
}

std::string THttpServer::Endpoint() const {
    beast::error_code ec;
    // Asks the socket, so with port 0 the result shows the port the system picked.
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? std::string("(not listening)") : FormatEndpoint(endpoint);
}

THttpServer::TStopResult THttpServer::Run() {
    Impl& impl = *impl_;
    impl.WaitForSignal();
    impl.Accept();
    impl.io.Start();
    impl.WaitUntilStopRequested();
    if (!impl.registry.WaitUntilEmpty(impl.settings.shutdownTimeout))
        return TStopResult::RequestsStillRunning;
    impl.signals.cancel();
    impl.io.Stop();
    impl.runner.Join();
    return TStopResult::Finished;
}

TServerStats THttpServer::Stats() const { return impl_->gate.Snapshot(); }

}  // namespace fenk::host

#pragma once
// The HTTP front of the host: listens (plain HTTP, or TLS only when [TLS]
// names a certificate), reads requests on a few I/O threads and runs the
// request handler there for small requests or on a pool of worker threads
// (TRequestRunner), within the connection, queue and body limits of its
// settings.
#include <functional>
#include <memory>
#include <string>

#include "HostMessages.h"
#include "HostSettings.h"
#include "ServerStats.h"

namespace fenk::host {

class THttpServer {
public:
    // handler runs on several threads at once and must not throw.
    // Raises the soft limit of open files to the hard one; without
    // MaxConnections it serves that limit less a reserve (see FileLimit.h).
    THttpServer(const THostSettings& settings, std::function<THostResponse(THostRequest&)> handler);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Loads the TLS files when [TLS] is set and binds address and port (0: any
    // free port); false with *error naming what failed.
    bool Listen(const std::string& address, unsigned short port, std::string* error);
    // The bound address and port, "127.0.0.1:8080".
    std::string Endpoint() const;

    // Called once, on an I/O thread, when the first stop signal arrives, before
    // running requests are finished. Set it before Run().
    void OnStopRequested(std::function<void()> callback);

    enum class TStopResult { Finished, RequestsStillRunning };
    // Serves until SIGTERM or SIGINT, then stops accepting, lets running
    // requests finish and closes idle connections. RequestsStillRunning when
    // some were still running after the shutdown timeout; the worker threads
    // are then still busy and the caller has to end the process. SIGHUP loads
    // the TLS certificate, key and CA files again; files that do not load
    // leave the ones in use, and say why on stderr and in the log.
    TStopResult Run();

    // Connections, queued and running requests, refusals: from any thread.
    TServerStats Stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk::host

#pragma once
// The HTTP front of the host: listens, reads requests on a few I/O threads and
// runs the request handler on a pool of worker threads.
#include <functional>
#include <memory>
#include <string>

#include "HostMessages.h"
#include "HostSettings.h"

namespace fenk::host {

class THttpServer {
public:
    // handler runs on the worker threads, several at once, and must not throw.
    THttpServer(const THostSettings& settings, std::function<THostResponse(const THostRequest&)> handler);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds address and port (0: any free port); false with *error.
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
    // are then still busy and the caller has to end the process.
    TStopResult Run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fenk::host

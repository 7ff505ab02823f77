#pragma once
// What the HTTP server tells about its traffic: a plain snapshot, taken with
// THttpServer::Stats() from any thread at any time.
#include <cstddef>
#include <cstdint>

namespace fenk::host {

struct TServerStats {
    // Now.
    std::size_t connectionsOpen = 0;      // connections being served (refusals not counted)
    std::size_t requestsQueued = 0;       // read completely, waiting for a worker thread
    std::size_t requestsInFlight = 0;     // in a module call on a worker thread
    std::uint64_t bodyBytesInFlight = 0;  // of bodies being received or waiting for a worker
    // Since the start.
    std::uint64_t connectionsRefused = 0;  // 503 (or closed at once) past MaxConnections
    std::uint64_t requestsRefused = 0;     // 503 past MaxQueuedRequests or MaxBodyBytesInFlight
    std::uint64_t slowBodiesCut = 0;       // 408: the body came slower than MinBodyBytesPerSecond
    std::uint64_t framingRefused = 0;      // 400/501: a request whose body length is ambiguous
};

}  // namespace fenk::host

#pragma once
// The host's own settings: section [FenkServer] of FENK.INI.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "TlsSettings.h"
#include "infrastructure/AddressRanges.h"
#include "infrastructure/IniFile.h"

namespace fenk::host {

// Keys and defaults: ListenAddress=127.0.0.1, Port=80 (0: any free port),
// MaxRequestBytes=67108864, WorkerThreads=32 (32 to 1024), HeaderTimeout=30,
// BodyTimeout=300, WriteTimeout=300, ShutdownTimeout=60 (seconds, 1 to 86400),
// FirstHeaderTimeout=10, MaxConnections (default: the file limit less a
// reserve), MaxConnectionsPerAddress (default half of MaxConnections), BodyGraceSeconds=5,
// MinBodyBytesPerSecond=1024 (0: no minimum), MaxBodyBytesInFlight=268435456,
// MaxQueuedRequests (default 4 x WorkerThreads); and section [TLS].
struct THostSettings {
    std::string listenAddress = "127.0.0.1";
    unsigned short port = 80;
    std::uint64_t maxRequestBytes = 64ull * 1024 * 1024;
    // From accepting a connection, or from the end of the previous answer on a
    // kept-alive one, until the request header is complete.
    std::chrono::seconds headerTimeout{30};
    // A new connection's TLS handshake and first request header, from accepting
    // it (at most headerTimeout): one that sends nothing is soon let go.
    std::chrono::seconds firstHeaderTimeout{10};
    // From the end of the header until the body is complete.
    std::chrono::seconds bodyTimeout{300};
    // Sending one answer.
    std::chrono::seconds writeTimeout{300};
    // How long a shutdown waits for running requests before the process ends anyway.
    std::chrono::seconds shutdownTimeout{60};
    // Threads that run module calls; the module's own pool admits 32 at once.
    int workerThreads = 32;
    // MetricsAllowFrom: the peers /metrics answers (default loopback).
    TAddressRanges metricsAllowFrom = TAddressRanges::Loopback();
    // TrustedProxies: the peers whose forwarded headers name the client's address (default none).
    TAddressRanges trustedProxies;
    // Open connections served at once; past it a new one gets 503. Absent:
    // the server derives it from the file limit (see THttpServer).
    std::optional<int> maxConnections;
    // Of those, the ones open from one peer address (trusted proxies are not
    // counted); past it a new one from there gets 503. Absent: half of MaxConnections.
    std::optional<int> maxConnectionsPerAddress;
    // A body may start slowly for this long; after it, it has to keep up with
    // minBodyBytesPerSecond on average or it is cut with 408.
    std::chrono::seconds bodyGrace{5};
    std::uint64_t minBodyBytesPerSecond = 1024;
    // Bytes of all bodies being received or waiting for a worker; past it 503.
    std::uint64_t maxBodyBytesInFlight = 256ull * 1024 * 1024;
    // Requests waiting for a worker; past it 503. Absent: 4 x workerThreads.
    std::optional<int> maxQueuedRequests;
    TTlsSettings tls;

    int QueuedRequestsLimit() const { return maxQueuedRequests.value_or(4 * workerThreads); }
};

// Reads [FenkServer]; a value that is present but not a number in range is an
// error, reported in *error with the key, the value and what is allowed.
bool ReadHostSettings(const TIniFile& ini, THostSettings* settings, std::string* error);

}  // namespace fenk::host

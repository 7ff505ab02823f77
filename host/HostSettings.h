#pragma once
// The host's own settings: section [FenkServer] of FENK.INI.
#include <chrono>
#include <cstdint>
#include <string>

#include "infrastructure/AddressRanges.h"
#include "infrastructure/IniFile.h"

namespace fenk::host {

// Keys and defaults: ListenAddress=127.0.0.1, Port=80 (0: any free port),
// MaxRequestBytes=67108864, WorkerThreads=32 (32 to 1024), HeaderTimeout=30,
// BodyTimeout=300, WriteTimeout=300, ShutdownTimeout=60 (seconds, 1 to 86400).
struct THostSettings {
    std::string listenAddress = "127.0.0.1";
    unsigned short port = 80;
    std::uint64_t maxRequestBytes = 64ull * 1024 * 1024;
    // From accepting a connection, or from the end of the previous answer on a
    // kept-alive one, until the request header is complete.
    std::chrono::seconds headerTimeout{30};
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
};

// Reads [FenkServer]; a value that is present but not a number in range is an
// error, reported in *error with the key, the value and what is allowed.
bool ReadHostSettings(const TIniFile& ini, THostSettings* settings, std::string* error);

}  // namespace fenk::host

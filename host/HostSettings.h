#pragma once
// The host's own settings: section [FenkServer] of FENK.INI.
#include <chrono>
#include <cstdint>
#include <string>

#include "infrastructure/IniFile.h"

namespace fenk::host {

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
    // How long a shutdown waits for running requests.
    std::chrono::seconds shutdownTimeout{60};
    int workerThreads = 32;
};

// Reads [FenkServer]; a value that is present but not a number in range is an
// error, reported in *error with the key, the value and what is allowed.
bool ReadHostSettings(const TIniFile& ini, THostSettings* settings, std::string* error);

}  // namespace fenk::host

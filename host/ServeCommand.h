#pragma once
#include <string>

#include "CommandLine.h"

namespace fenk::host {

// Reads the home's FENK.INI, loads the service modules and serves HTTP until
// SIGTERM or SIGINT. Returns the exit status: 0 after an orderly stop, 2 when
// the installation cannot be started.
int RunServer(const std::string& homeDir, const TCommandLine& line);

}  // namespace fenk::host

// fenkserver: serves the service modules of one installation over HTTP.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "EncodeCommand.h"
#include "ReplayCommand.h"
#include "ServeCommand.h"
#include "fenk_extension.h"
#include "infrastructure/Configuration.h"

#ifndef FENK_HOST_VERSION
// Used when the build defines no version of its own.
#define FENK_HOST_VERSION "unknown"
#endif

namespace {

void PrintVersion() {
    std::cout << "fenkserver " << FENK_HOST_VERSION << " (module interface "
              << FENK_EXTENSION_INTERFACE_VERSION << ", loads modules of interface "
              << FENK_EXTENSION_INTERFACE_VERSION_MIN << " to " << FENK_EXTENSION_INTERFACE_VERSION << ")\n";
}

// The installation directory, absolute, with trailing '/'; the executable's
// directory unless --home names one.
std::optional<std::string> HomeDirectory(const std::optional<std::string>& option) {
    if (!option) return fenk::ProgramDir();
    std::error_code ec;
    // Normalising works on the text alone and does not resolve symbolic links: started in /opt,
    // "./a/../data" becomes "/opt/data", and the code below makes it "/opt/data/".
    const auto path = std::filesystem::absolute(*option, ec).lexically_normal();
    // With the error code passed in, a path that cannot be examined counts as no directory instead
    // of throwing.
    if (ec || !std::filesystem::is_directory(path, ec)) {
        std::cerr << "fenkserver: --home " << *option << ": not a directory\n";
        return std::nullopt;
    }
    std::string home = path.string();
    if (home.empty() || home.back() != '/') home += '/';
    return home;
}

}  // namespace

// Exit status 2 means an unusable command line or home directory; otherwise the chosen command's
// result is returned. Encoding is tested before replay, and serving is what remains when neither
// is asked for.
int main(int argc, char** argv) {
    // A client that goes away must not kill the host.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    const auto line = fenk::host::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!line) {
        std::cerr << "fenkserver: " << error << '\n' << fenk::host::Usage();
        return 2;
    }
    // Help and version are answered before the home directory is looked up, so they work even with
    // a wrong --home.
    if (line->help) {
        std::cout << fenk::host::Help();
        return 0;
    }
    if (line->version) {
        PrintVersion();
        return 0;
    }
    const auto home = HomeDirectory(line->home);
    if (!home) return 2;
    if (line->encode) return fenk::host::RunEncode(*home, line->encodeText);
    if (line->replay)
        return fenk::host::RunReplay(
            *home, *line->replay, {line->url, line->tokenFile, line->caFile, line->certFile, line->keyFile});
    return fenk::host::RunServer(*home, *line);
}

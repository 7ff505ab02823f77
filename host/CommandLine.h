#pragma once
// fenkserver [--home DIR] [--listen ADDR] [--port N]
// fenkserver [--home DIR] --encode [TEXT]
// fenkserver --help | --version
// fenkserver [--home DIR] --replay ID [--url URL] [--token-file FILE] [--cacert FILE] [--cert FILE --key
// FILE]
#include <optional>
#include <string>
#include <vector>

namespace fenk::host {

struct TCommandLine {
    std::optional<std::string> home;
    std::optional<std::string> listen;
    std::optional<unsigned short> port;
    bool encode = false;
    std::optional<std::string> encodeText;  // absent: read from standard input
    // Answered before anything else is looked at: no home, no FENK.INI needed.
    bool help = false;
    bool version = false;
    std::optional<std::string> replay;  // the delivery to process again
    std::optional<std::string> url;
    std::optional<std::string> tokenFile;  // "-": standard input
    std::optional<std::string> caFile;     // trust anchors for an https URL
    std::optional<std::string> certFile;   // client certificate and its key, for a listener that asks
    std::optional<std::string> keyFile;
};

// nullopt with *error when the arguments do not fit the usage.
std::optional<TCommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);

// The short usage, for a wrong command line.
const char* Usage();
// Usage with what each option does, for --help.
const char* Help();

}  // namespace fenk::host

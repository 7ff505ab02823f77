#pragma once
// fenkserver [--home DIR] [--listen ADDR] [--port N]
// fenkserver [--home DIR] --encode [TEXT]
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
};

// nullopt with *error when the arguments do not fit the usage.
std::optional<TCommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error);

const char* Usage();

}  // namespace fenk::host

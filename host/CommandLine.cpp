#include "CommandLine.h"

#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

bool IsOption(const std::string& argument) {
    return argument == "--home" || argument == "--listen" || argument == "--port" || argument == "--encode";
}

std::optional<unsigned short> ParsePort(const std::string& text) {
    const auto value = ParseIntegerText(text);
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    return static_cast<unsigned short>(*value);
}

}  // namespace

const char* Usage() {
    return "usage: fenkserver [--home DIR] [--listen ADDR] [--port N]\n"
           "       fenkserver [--home DIR] --encode [TEXT]   (TEXT from standard input when omitted)\n";
}

std::optional<TCommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    TCommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (option == "--encode") {
            line.encode = true;
            // The text may itself begin with "--"; only our own option names end it.
            if (hasValue && !IsOption(arguments[i + 1])) line.encodeText = arguments[++i];
            continue;
        }
        if (option != "--home" && option != "--listen" && option != "--port") {
            *error = "unknown argument '" + option + "'";
            return std::nullopt;
        }
        if (!hasValue) {
            *error = option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (option == "--home") line.home = value;
        if (option == "--listen") line.listen = value;
        if (option == "--port") {
            line.port = ParsePort(value);
            if (!line.port) {
                *error = "--port " + value + ": not a port number from 0 to 65535";
                return std::nullopt;
            }
        }
    }
    if (line.encode && (line.listen || line.port)) {
        *error = "--encode does not go with --listen or --port";
        return std::nullopt;
    }
    return line;
}

}  // namespace fenk::host

/*
 * Turns the program's arguments into a TCommandLine and holds the texts for usage and help.
 * ParseCommandLine walks the arguments once from left to right, storing values as it goes, and
 * checks which options go together after the loop, so their order on the command line does not
 * matter. It opens no file: file options are kept as the names given.
 */
#include "CommandLine.h"

#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

// The options that take a value.
bool TakesValue(const std::string& argument) {
    // This list and the assignments in ParseCommandLine have to match: an option missing here is
    // refused as unknown, and one missing there would have its value swallowed without effect.
    return argument == "--home" || argument == "--listen" || argument == "--port" || argument == "--replay" ||
           argument == "--url" || argument == "--token-file" || argument == "--cacert" ||
           argument == "--cert" || argument == "--key";
}

// Decides whether the argument after --encode is its text or the next option. --token is included
// so that "--encode --token" reaches its own error message instead of being encoded.
bool IsOption(const std::string& argument) {
    return TakesValue(argument) || argument == "--encode" || argument == "--help" || argument == "-h" ||
           argument == "--version" || argument == "--token";
}

// --help and --version stand alone; true when the argument was one of them.
bool ReadInfoOption(const std::string& argument, TCommandLine* line) {
    // Setting a flag does not end the parse: "--help --bogus" still fails on the second argument.
    if (argument == "--help" || argument == "-h") line->help = true;
    if (argument == "--version") line->version = true;
    return argument == "--help" || argument == "-h" || argument == "--version";
}

// The range is checked before the cast, because 65536 would otherwise wrap to 0, which asks for
// any free port.
std::optional<unsigned short> ParsePort(const std::string& text) {
    const auto value = ParseIntegerText(text);
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    return static_cast<unsigned short>(*value);
}

}  // namespace

// The synopsis stands in Help() as well, so a changed option has to be edited in both.
const char* Usage() {
    return "usage: fenkserver [--home DIR] [--listen ADDR] [--port N]\n"
           "       fenkserver [--home DIR] --encode [TEXT]   (TEXT from standard input when omitted)\n"
           "       fenkserver [--home DIR] --replay ID [--url URL] [--token-file FILE]\n"
           "                  [--cacert FILE] [--cert FILE --key FILE]\n"
           "       fenkserver --help | --version\n";
}

const char* Help() {
    return "fenkserver: serves the service modules of one installation over HTTP.\n"
           "\n"
           "usage: fenkserver [--home DIR] [--listen ADDR] [--port N]\n"
           "       fenkserver [--home DIR] --encode [TEXT]\n"
           "       fenkserver [--home DIR] --replay ID [--url URL] [--token-file FILE]\n"
           "                  [--cacert FILE] [--cert FILE --key FILE]\n"
           "       fenkserver --help | --version\n"
           "\n"
           "  --home DIR      the installation directory holding FENK.INI\n"
           "                  (default: the directory of this program)\n"
           "  --listen ADDR   listen on this IP address instead of [FenkServer] ListenAddress\n"
           "  --port N        listen on this port instead of [FenkServer] Port (0: any free port)\n"
           "  --encode [TEXT] print TEXT encoded for User= or Password= in FENK.INI, with the\n"
           "                  crypt constants of the home's FENK.INI; without TEXT it is read\n"
           "                  from standard input, so it shows neither in the process list nor\n"
           "                  in the shell history\n"
           "  --replay ID     process kept delivery ID of the intake register again, through the\n"
           "                  module's administration page (--url, default the listen address and\n"
           "                  /Nb_Olo/beheer/, https when [TLS] is set up); exit status 0 when it\n"
           "                  answered 0, 1 for another result, 2 when it could not ask\n"
           "  --token-file FILE  the page's token, read from FILE (- for standard input) so it\n"
           "                  never shows in the process list; default [Beheer] Token of FENK.INI\n"
           "  --cacert FILE   CA certificates an https URL's server must verify against (default:\n"
           "                  the certificates of [TLS] Certificate, else the system's CAs)\n"
           "  --cert FILE, --key FILE  a client certificate and its key, for a listener that\n"
           "                  asks for one\n"
           "  --help          print this text\n"
           "  --version       print the host's version and its module interface version\n"
           "\n"
           "SIGTERM or SIGINT stops the host after running requests have finished.\n";
}

// The arguments start after the program name, since the first one is already read as an option.
// *error is set when the result is nullopt; a repeated option keeps its last value.
std::optional<TCommandLine> ParseCommandLine(const std::vector<std::string>& arguments, std::string* error) {
    TCommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (ReadInfoOption(option, &line)) continue;
        if (option == "--encode") {
            // encodeText stays unset when no text follows, which is how the caller can tell that
            // it was omitted. A text equal to an option name is not taken here either.
            line.encode = true;
            // The text may itself begin with "--"; only our own option names end it.
            if (hasValue && !IsOption(arguments[i + 1])) line.encodeText = arguments[++i];
            continue;
        }
        // Tested before the general check, which would merely call it an unknown argument.
        if (option == "--token") {
            *error =
                "--token: a token on the command line shows in the process list; give --token-file FILE "
                "(- for standard input), or leave it out to use [Beheer] Token of FENK.INI";
            return std::nullopt;
        }
        if (!TakesValue(option)) {
            *error = "unknown argument '" + option + "'";
            return std::nullopt;
        }
        if (!hasValue) {
            *error = option + " needs a value";
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like: "--home --port" makes "--port" the
        // directory. Advancing i keeps the loop from reading it as an option.
        const std::string& value = arguments[++i];
        if (option == "--home") line.home = value;
        if (option == "--listen") line.listen = value;
        if (option == "--replay") line.replay = value;
        if (option == "--url") line.url = value;
        if (option == "--token-file") line.tokenFile = value;
        if (option == "--cacert") line.caFile = value;
        if (option == "--cert") line.certFile = value;
        if (option == "--key") line.keyFile = value;
        if (option == "--port") {
            // A bad port ends the parse, as an empty line.port would look like an option that was
            // never given.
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
    // What counts is that the option was given: an empty --url value also needs --replay.
    if ((line.url || line.tokenFile || line.caFile || line.certFile || line.keyFile) && !line.replay) {
        *error = "--url, --token-file, --cacert, --cert and --key go with --replay";
        return std::nullopt;
    }
    // True when exactly one of the two was given.
    if (line.certFile.has_value() != line.keyFile.has_value()) {
        *error = "--cert and --key go together";
        return std::nullopt;
    }
    return line;
}

}  // namespace fenk::host

#pragma once
#include <optional>
#include <string>

namespace fenk::host {

struct TReplayOptions {
    std::optional<std::string> url;        // default: the listen address of FENK.INI and /Nb_Olo/beheer/
    std::optional<std::string> tokenFile;  // "-": standard input; default [Beheer] Token of FENK.INI
    std::optional<std::string> caFile;     // trust anchors for https
    std::optional<std::string> certFile;   // client certificate and key
    std::optional<std::string> keyFile;
};

// fenkserver --replay ID: asks the module's administration page to process
// kept delivery ID again, as its replay button does, over http or https (the
// default when FENK.INI sets up [TLS]). The token never comes from the command
// line, so it never shows in the process list. Exit status 0 when the replay
// answered 0, 1 for another result, 2 when it could not ask.
int RunReplay(const std::string& homeDir, const std::string& id, const TReplayOptions& options);

}  // namespace fenk::host

#pragma once
#include <optional>
#include <string>

namespace fenk::host {

// fenkserver --encode: prints text encoded with the crypt constants of the
// home's FENK.INI (the defaults when there is none), so that Decrypt gives it
// back. Without text, reads it from standard input. Returns the exit status.
int RunEncode(const std::string& homeDir, const std::optional<std::string>& text);

}  // namespace fenk::host

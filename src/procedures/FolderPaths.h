#pragma once
// Where a case folder written in a template lies on this machine. Templates
// may be written for another system: a backslash separates folders, and a
// leading drive ("D:") or network share ("\\server\share") is replaced by the
// local directory that [FolderMappings] of FENK.INI gives it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fenk {

using TFolderMappings = std::vector<std::pair<std::string, std::string>>;

struct TLocalFolder {
    std::optional<std::string> path;  // absent when the path cannot be placed here
    std::string reason;               // why not, for the log
};

// Relative paths lie below homeDir. A drive or share without a mapping is not
// placed anywhere else, and neither is a path with a ".." segment (below its
// drive or share, or anywhere in a relative or absolute path). The empty path
// stays empty.
TLocalFolder ResolveFolderPath(std::string_view path, const TFolderMappings& mappings,
                               const std::string& homeDir);

}  // namespace fenk

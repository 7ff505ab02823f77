/*
 * Turns a folder path from a template into a local path by string work alone; nothing here touches
 * the disk. ResolveFolderPath sorts paths by how they open: two separators lead through SplitShare
 * and a drive letter is cut off on the spot, after which Mapped swaps that root for its configured
 * directory. A single leading separator is kept as an absolute path, and the rest goes below the
 * home directory. A refusal travels back as an absent path with a Dutch reason.
 */
#include "procedures/FolderPaths.h"

#include <cctype>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Slashed(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c == '\\') c = '/';
    }
    return result;
}

std::string Join(const std::string& dir, const std::string& rest) {
    // An empty rest gives the directory itself without an added slash, so the bare root "D:"
    // becomes exactly its mapped directory.
    if (rest.empty()) return dir;
    if (dir.empty() || dir.back() == '/') return dir + rest;
    return dir + "/" + rest;
}

// "D:" or "\\server\share" with forward slashes and without trailing ones, upper-cased.
std::string RootKey(std::string_view root) { return UpperCase(StripTrailing(Slashed(root), '/')); }

struct TSplitRoot {
    std::string root;  // as written; empty for a path without drive or share
    std::string rest;  // below the root, forward slashes
};

std::optional<TSplitRoot> SplitShare(std::string_view path) {
    // \\server\share\rest
    const std::size_t serverEnd = path.find_first_of("\\/", 2);
    // The search starts behind the two leading separators, so a hit at 2 means an empty server
    // name.
    if (serverEnd == std::string_view::npos || serverEnd == 2) return std::nullopt;
    std::size_t shareEnd = path.find_first_of("\\/", serverEnd + 1);
    if (shareEnd == serverEnd + 1) return std::nullopt;
    if (shareEnd == std::string_view::npos) shareEnd = path.size();
    return TSplitRoot{std::string(path.substr(0, shareEnd)),
                      StripLeading(Slashed(path.substr(shareEnd)), '/')};
}

// A ".." segment would climb out of the home or the mapping, and an absolute
// path with one is never what a template means either.
bool HasParentSegment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        // Whole segments are compared, so "a/../b" is refused while a name such as "a..b" passes.
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

const char* const kParentSegmentReason = "'..' in het pad: de map zou buiten haar basis liggen";

const std::string* FindMapping(const TFolderMappings& mappings, const std::string& root) {
    const std::string key = RootKey(root);
    for (const auto& [from, to] : mappings) {
        // Both sides go through RootKey, so "d:\" in the settings matches "D:" in a template; with
        // duplicates the first entry wins.
        if (RootKey(from) == key) return &to;
    }
    return nullptr;
}

TLocalFolder Mapped(const TFolderMappings& mappings, const TSplitRoot& split) {
    // "D:..\x" has its ".." right after the drive.
    if (HasParentSegment(split.rest)) return {std::nullopt, kParentSegmentReason};
    const std::string* dir = FindMapping(mappings, split.root);
    if (!dir) return {std::nullopt, "geen FolderMappings voor '" + split.root + "'"};
    return {Join(*dir, split.rest), ""};
}

}  // namespace

TLocalFolder ResolveFolderPath(std::string_view path, const TFolderMappings& mappings,
                               const std::string& homeDir) {
    if (path.empty()) return {std::string(), ""};
    if (HasParentSegment(path)) return {std::nullopt, kParentSegmentReason};
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        const auto split = SplitShare(path);
        if (!split) return {std::nullopt, "onvolledige netwerkmap"};
        return Mapped(mappings, *split);
    }
    // The cast is needed because isalpha is undefined for a negative char, which an accented
    // letter can be.
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        // "D:\a\b" splits into "D:" and "a/b"; "D:a" is treated like "D:\a".
        return Mapped(mappings, {std::string(path.substr(0, 2)), StripLeading(Slashed(path.substr(2)), '/')});
    }
    if (IsSeparator(path[0])) return {Slashed(path), ""};
    return {Join(homeDir, Slashed(path)), ""};
}

}  // namespace fenk

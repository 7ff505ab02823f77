// Hand-written rather than Boost.PropertyTree: its ini reader compares names
// with letter case and refuses repeated keys, while profile files need
// case-insensitive names and tolerate repeats, enumerated in file order.
#include "infrastructure/IniFile.h"

#include <fstream>
#include <sstream>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

// Longest value a profile read returns.
constexpr std::size_t kMaxValueCharacters = 2047;

// Tested on trimmed lines, so an indented comment counts too. A ';' later in a line stays part of
// the value.
bool IsComment(std::string_view line) {
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

}  // namespace

// When the file cannot be read, the sections loaded before stay as they were.
bool TIniFile::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets the failure flag on content, not on in, so it loads as a profile without
    // sections and returns true.
    if (in.bad()) return false;
    LoadFromText(content.str());
    return true;
}

void TIniFile::LoadFromText(std::string_view text) {
    sections_.clear();
    // With the UTF-8 byte order mark left in place, the first line would not start with '[' and
    // its section would be missed.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || IsComment(line)) continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // Text after ']' is ignored, and without a ']' the rest of the line is the name:
            // "[Main" and "[Main] x" both give Main.
            const std::string name = Trim(
                std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // A repeated section continues the first one, so nothing written in it is lost.
            current = nullptr;
            for (Section& section : sections_) {
                if (SameText(section.name, name)) current = &section;
            }
            // Adding may move the vector's elements, so current must be taken from the new element
            // and no older Section pointer may be kept across this.
            if (current == nullptr) current = &sections_.emplace_back(Section{name, {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        // Entries ahead of the first section header and lines without '=' are dropped. The first
        // '=' splits, so "a=b=c" is key a with value "b=c".
        if (current == nullptr || equals == std::string::npos) continue;
        std::string key = Trim(std::string_view(line).substr(0, equals));
        if (key.empty()) continue;
        std::string value = Utf8Left(Trim(std::string_view(line).substr(equals + 1)), kMaxValueCharacters);
        current->entries.push_back(Entry{std::move(key), std::move(value)});
    }
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
    for (const Section& section : sections_) {
        if (SameText(section.name, name)) return &section;
    }
    return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

// A repeated key is listed once, in its first spelling. With Port=1 and port=2 the result is Port,
// for which ReadString returns 1. An unknown section gives an empty list.
std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    const Section* found = FindSection(section);
    if (found == nullptr) return keys;
    for (const Entry& entry : found->entries) {
        bool seen = false;
        for (const std::string& key : keys) seen = seen || SameText(key, entry.key);
        if (!seen) keys.push_back(entry.key);
    }
    return keys;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view dflt) const {
    if (const Section* found = FindSection(section)) {
        for (const Entry& entry : found->entries) {
            // The first match wins, and a key with an empty value returns that empty value, not
            // dflt.
            if (SameText(entry.key, key)) return entry.value;
        }
    }
    return std::string(dflt);
}

long long TIniFile::ReadInteger(std::string_view section, std::string_view key, long long dflt) const {
    // Goes through ReadString, so the first of repeated keys counts here too.
    return ParseIntegerText(ReadString(section, key, "")).value_or(dflt);
}

}  // namespace fenk

#pragma once
// Sectioned key=value profile file: sections and keys compared without
// regard to case, values trimmed, keys enumerated in file order.
#include <string>
#include <string_view>
#include <vector>

namespace fenk {

class TIniFile {
public:
    bool LoadFromFile(const std::string& path);  // false when unreadable
    void LoadFromText(std::string_view text);

    bool SectionExists(std::string_view section) const;
    std::vector<std::string> ReadSection(std::string_view section) const;  // keys in file order
    std::string ReadString(std::string_view section, std::string_view key, std::string_view dflt) const;
    // Decimal, or hexadecimal with 0x; dflt when absent or not a number.
    long long ReadInteger(std::string_view section, std::string_view key, long long dflt) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* FindSection(std::string_view name) const;
    std::vector<Section> sections_;
};

}  // namespace fenk

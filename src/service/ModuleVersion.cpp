/*
 * Finds the module's own file and reads its version from it. FileVersionText takes the version
 * section from the ELF file on disk, not from memory, splits it into key and value pairs and
 * follows the translation table to the file version; a file without a usable section gives an
 * empty text. ModuleFilePath prefers the path given to SetModuleFilePath and otherwise uses the
 * loaded file's path, looked up once and kept.
 */
#include "service/ModuleVersion.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr const char* kVersionSection = ".fenk_version";
constexpr std::string_view kBlockMagic = "FENKVERSIONINFO1";

// The version block: a magic text, then key/value pairs, each NUL-terminated,
// ending at an empty key. The translation table lists language and code page
// pairs as hexadecimal words, the way a version resource's table pairs them.
#define FENK_VERSION_TEXT "3.0.4.3"
// The section name must equal kVersionSection, by which the reader finds it. The explicit NUL at
// the end closes the last value, and the literal's own NUL then forms the empty key that ends the
// block.
[[gnu::used, gnu::section(".fenk_version")]] const char kVersionBlock[] =
    "FENKVERSIONINFO1\0"
    "\\VarFileInfo\\Translation\0"
    "0413 04E4\0"
    "StringFileInfo\\041304e4\\CompanyName\0"
    "Fenk\0"
    "StringFileInfo\\041304e4\\FileDescription\0"
    "OLO intake service\0"
    "StringFileInfo\\041304e4\\FileVersion\0" FENK_VERSION_TEXT
    "\0"
    "StringFileInfo\\041304e4\\ProductVersion\0" FENK_VERSION_TEXT "\0";
// The build stops when this text and kModuleFileVersion differ, so both must be changed together.
static_assert(std::string_view(FENK_VERSION_TEXT) == kModuleFileVersion);
#undef FENK_VERSION_TEXT

// Reads the file header, the section table, the section names and then the wanted section, for
// either ELF class depending on the types given. A short read or a table that does not fit gives
// no value.
template <class Ehdr, class Shdr>
std::optional<std::string> ReadSection(std::ifstream& file, const char* name) {
    Ehdr header;
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
    // The table is read straight into an array of Shdr, so the entry size must match exactly. The
    // index of the names section is checked here because it is used below without a further test.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    std::vector<Shdr> sections(header.e_shnum);
    file.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!file.read(reinterpret_cast<char*>(sections.data()), sections.size() * sizeof(Shdr)))
        return std::nullopt;
    auto contents = [&](const Shdr& s, std::size_t limit) -> std::optional<std::string> {
        // A NOBITS section has no bytes in the file. The limit keeps a size field from asking for
        // a huge allocation: 16 MiB for the names, 1 MiB for the section itself.
        if (s.sh_type == SHT_NOBITS || s.sh_size > limit) return std::nullopt;
        std::string data(s.sh_size, '\0');
        file.seekg(static_cast<std::streamoff>(s.sh_offset));
        if (!file.read(data.data(), static_cast<std::streamsize>(data.size()))) return std::nullopt;
        return data;
    };
    auto names = contents(sections[header.e_shstrndx], 16 << 20);
    if (!names) return std::nullopt;
    for (const Shdr& s : sections) {
        // An offset outside the names table is skipped. A last name without a NUL still ends,
        // because the string that holds the table adds one.
        if (s.sh_name >= names->size()) continue;
        if (std::strcmp(names->c_str() + s.sh_name, name) == 0) return contents(s, 1 << 20);
    }
    return std::nullopt;
}

std::optional<std::string> ReadElfSection(const std::string& path, const char* name) {
    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!file.read(reinterpret_cast<char*>(ident), EI_NIDENT)) return std::nullopt;
    // Header fields are used as read, without swapping bytes, so only little-endian files are
    // accepted.
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return std::nullopt;
    if (ident[EI_CLASS] == ELFCLASS64) return ReadSection<Elf64_Ehdr, Elf64_Shdr>(file, name);
    if (ident[EI_CLASS] == ELFCLASS32) return ReadSection<Elf32_Ehdr, Elf32_Shdr>(file, name);
    return std::nullopt;
}

// Keys compared without regard to case, as version look-ups are.
std::map<std::string, std::string> ParseBlock(const std::string& block) {
    std::map<std::string, std::string> values;
    std::string_view rest(block);
    // Cuts off the text up to the next NUL and steps past it. When no NUL is left it takes all the
    // rest, so the loop below ends on a truncated block too.
    auto next = [&rest]() {
        auto end = rest.find('\0');
        std::string_view piece = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        return piece;
    };
    if (next() != kBlockMagic) return values;
    while (!rest.empty()) {
        std::string key = LowerCase(next());
        if (key.empty()) break;
        // Only the key is put in lower case; the value stays as written, and a repeated key keeps
        // its last value.
        values[key] = std::string(next());
    }
    return values;
}

std::string HexWithoutLeadingZeros(unsigned value) {
    std::ostringstream out;
    out << std::hex << value;
    return out.str();
}

// Kept inside a function, as PathOverride is, so it exists on first use even during static
// initialisation.
std::mutex& PathLock() {
    static std::mutex lock;
    return lock;
}

std::string& PathOverride() {
    static std::string path;
    return path;
}

std::string LoadedFilePath() {
    Dl_info info{};
    // dladdr names the file that holds the given address, so an address inside this module finds
    // the module and not the host.
    if (dladdr(static_cast<const void*>(kVersionBlock), &info) == 0 || !info.dli_fname || !*info.dli_fname) {
        // The code is linked into the program itself.
        std::error_code error;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::string() : exe.string();
    }
    // The path the module was loaded by, made absolute but with its links kept:
    // a module installed as a link to a versioned file must still find its entry
    // under the name it was installed as.
    std::error_code error;
    auto absolute = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::string(info.dli_fname) : absolute.lexically_normal().string();
}

}  // namespace

std::string FileVersionText(const std::string& path) {
    if (path.empty()) return {};
    auto block = ReadElfSection(path, kVersionSection);
    if (!block) return {};
    auto values = ParseBlock(*block);
    // Without a translation entry this is an empty text, the loop does not run and the result is
    // empty.
    std::istringstream table(values["\\varfileinfo\\translation"]);
    std::string language;
    std::string codePage;
    // Pairs are tried in table order; the first with a file version wins, and a word that is not
    // hexadecimal ends the search.
    while (table >> language >> codePage) {
        auto lang = ParseIntegerText("0x" + language);
        auto cp = ParseIntegerText("0x" + codePage);
        if (!lang || !cp) break;
        // For "0413 04E4" the numbers print as 413 and 4e4, and the zero put before each gives
        // 041304e4, as in the lower-cased keys of the block.
        std::string key = "stringfileinfo\\0" + HexWithoutLeadingZeros(static_cast<unsigned>(*lang)) + "0" +
                          HexWithoutLeadingZeros(static_cast<unsigned>(*cp)) + "\\fileversion";
        if (auto it = values.find(key); it != values.end()) return it->second;
    }
    return {};
}

std::string ModuleFilePath() {
    {
        std::lock_guard guard(PathLock());
        // Returns a copy made under the lock, so a later SetModuleFilePath cannot change it in the
        // caller's hands.
        if (!PathOverride().empty()) return PathOverride();
    }
    // Looked up at the first call without an override. A relative load path is resolved against
    // the current directory of that moment, so later changes of directory have no effect.
    static const std::string loaded = LoadedFilePath();
    return loaded;
}

std::string ModuleFileName() { return std::filesystem::path(ModuleFilePath()).filename().string(); }

// An empty path removes the override, and ModuleFilePath goes back to the loaded file.
void SetModuleFilePath(std::string path) {
    std::lock_guard guard(PathLock());
    PathOverride() = std::move(path);
}

}  // namespace fenk

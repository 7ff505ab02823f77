// The INI reader and the configuration built on it: any FENK.INI is read
// without a crash, and what it yields stays within the settings' bounds.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "infrastructure/Configuration.h"
#include "infrastructure/IniFile.h"

namespace {

// A home of this process with WebServices/Nb_Olo.so, so entries can be usable.
const std::string& Home() {
    static const std::string home = [] {
        const auto dir =
            std::filesystem::temp_directory_path() / ("fenk_fuzz_ini_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "WebServices");
        std::ofstream(dir / "WebServices" / "Nb_Olo.so") << "";
        return dir.string() + "/";
    }();
    return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fenk::TIniFile ini;
    ini.LoadFromText(text);
    for (const char* section : {"FenkServer", "Log", "WebServices", "OLO", "FolderMappings"}) {
        for (const std::string& key : ini.ReadSection(section)) {
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadInteger(section, key, 0);
        }
    }
    std::ofstream(Home() + "FENK.INI", std::ios::binary | std::ios::trunc).write(text.data(), text.size());
    fenk::SetProgramDir(Home());
    fenk::TConfiguration& configuration = fenk::TConfiguration::Instance();
    configuration.ReadConfiguration("FENK.INI");
    const auto settings = configuration.Snapshot();
    if (settings->MaxRequestBytes <= 0) std::abort();
    for (const auto& service : settings->Services) (void)configuration.SelectService(service.DllName);
    return 0;
}

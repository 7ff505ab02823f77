/*
 * Encodes one text for the command line. The crypt constants are loaded before the text is asked
 * for, so an unreadable FENK.INI ends the run with status 2 without waiting for input.
 */
#include "EncodeCommand.h"

#include <filesystem>
#include <iostream>

#include "SecretInput.h"
#include "infrastructure/Configuration.h"
#include "infrastructure/IniFile.h"
#include "infrastructure/TextHelpers.h"

namespace fenk::host {
namespace {

// The installation's constants; nullopt when its FENK.INI exists but cannot be read.
std::optional<TCryptKeys> InstallationCryptKeys(const std::string& homeDir) {
    // Joined without a separator, so homeDir has to end in one.
    const std::string path = homeDir + "FENK.INI";
    if (!std::filesystem::exists(path)) return TCryptKeys{};
    TIniFile ini;
    if (!ini.LoadFromFile(path)) {
        std::cerr << "fenkserver: " << path << ": cannot be read\n";
        return std::nullopt;
    }
    return ReadCryptKeys(ini);
}

}  // namespace

int RunEncode(const std::string& homeDir, const std::optional<std::string>& text) {
    const std::optional<TCryptKeys> keys = InstallationCryptKeys(homeDir);
    if (!keys) return 2;
    // An empty TEXT argument still counts as given: standard input is not read, and the check
    // below refuses it.
    const std::string plain = text ? *text : ReadSecretFromStdin("Text to encode: ");
    if (plain.empty()) {
        std::cerr << "fenkserver: --encode: no text to encode\n";
        return 2;
    }
    std::cout << Encrypt(plain, *keys) << '\n';
    return 0;
}

}  // namespace fenk::host

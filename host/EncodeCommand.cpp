/*
 * Encodes one text with the installation's constants and prints the result on standard output. The
 * prompt and the errors go to standard error, so the output can be captured by itself. RunEncode
 * gets the constants first, so an unreadable FENK.INI ends the command before anyone has typed a
 * secret.
 */
#include "EncodeCommand.h"

#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <iterator>

#include "infrastructure/IniFile.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/UConfiguratie.h"

namespace fenk::host {
namespace {

// Switches terminal echo off while a secret is typed, and back on afterwards.
class TEchoOff {
public:
    // When standard input is not a terminal, tcgetattr fails and neither the constructor nor the
    // destructor changes a setting.
    TEchoOff() : active_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!active_) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input that was typed but not yet read.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~TEchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    // Has to stay declared before active_, whose initialiser fills it; in the other order the {}
    // would wipe the saved settings.
    termios saved_{};
    bool active_;
};

std::string ReadTextFromStdin() {
    if (isatty(STDIN_FILENO)) {
        std::cerr << "Text to encode: " << std::flush;
        TEchoOff echoOff;
        std::string line;
        std::getline(std::cin, line);
        // The Enter that ended the line was not echoed, so the cursor is moved on here.
        std::cerr << '\n';
        return line;
    }
    std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    // One final line break belongs to the input, not to the text.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // After the line feed, so that "abc\r\n" gives "abc". Of "abc\n\n" one line feed is kept.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// The installation's constants; nullopt when its FENK.INI exists but cannot be read.
std::optional<TCryptKeys> InstallationCryptKeys(const std::string& homeDir) {
    // The directory is used as it comes and has to end in a separator.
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
    const std::string plain = text ? *text : ReadTextFromStdin();
    if (plain.empty()) {
        std::cerr << "fenkserver: --encode: no text to encode\n";
        return 2;
    }
    std::cout << Encrypt(plain, *keys) << '\n';
    return 0;
}

}  // namespace fenk::host

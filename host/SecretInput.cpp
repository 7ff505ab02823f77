/*
 * Takes a secret from a terminal, a pipe or a file and hands back its bare text. A terminal gives
 * one line, with echo held off by a scoped guard; a pipe or file is read to its end and loses one
 * final line break.
 */
#include "SecretInput.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fenk::host {
namespace {

// Switches terminal echo off while a secret is typed, and back on afterwards.
class TEchoOff {
public:
    // If tcgetattr fails there are no saved settings, so active_ is false and the destructor
    // restores nothing.
    TEchoOff() : active_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
        if (!active_) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards what was typed before echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~TEchoOff() {
        if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    termios saved_{};
    bool active_;
};

// Takes off one "\n" or "\r\n": "abc\r\n" gives "abc", while "abc\n\n" keeps one "\n".
std::string WithoutFinalLineBreak(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace

std::string ReadSecretFromStdin(const char* prompt) {
    if (isatty(STDIN_FILENO)) {
        std::cerr << prompt << std::flush;
        TEchoOff echoOff;
        std::string line;
        std::getline(std::cin, line);
        // The Enter that ended the line was not echoed, so the cursor still stands behind the
        // prompt.
        std::cerr << '\n';
        return line;
    }
    return WithoutFinalLineBreak(
        std::string{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()});
}

std::optional<std::string> ReadSecretFile(const std::string& path, const char* prompt, std::string* error) {
    if (path == "-") return ReadSecretFromStdin(prompt);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        *error = path + ": cannot be read";
        return std::nullopt;
    }
    return WithoutFinalLineBreak(std::move(text));
}

}  // namespace fenk::host

#pragma once
// Secrets a command reads without showing them in the process list or the
// shell history: from standard input (echo off on a terminal) or a file.
#include <optional>
#include <string>

namespace fenk::host {

// The text on standard input; on a terminal one line, typed after prompt
// with echo off. One final line break is not part of it.
std::string ReadSecretFromStdin(const char* prompt);

// The file's text without one final line break; "-" is standard input.
// nullopt with *error naming the file and why.
std::optional<std::string> ReadSecretFile(const std::string& path, const char* prompt, std::string* error);

}  // namespace fenk::host

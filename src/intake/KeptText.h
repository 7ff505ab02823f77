#pragma once
// Message texts as the register keeps them: zlib-packed in Base64, the form
// the message records already use, so one tool reads both.
#include <optional>
#include <string>
#include <string_view>

namespace fenk {

std::string PackKeptText(std::string_view text);
// nullopt when packed is not a text PackKeptText wrote.
std::optional<std::string> UnpackKeptText(std::string_view packed);

// Base64 (line breaks allowed); nullopt when text is not Base64.
std::optional<std::string> DecodeBase64(std::string_view text);

// An error text with the values a database quotes in it ('…', "…", (…)=(…))
// and long digit runs (citizen numbers, phone numbers) masked, so a register
// row or a page never shows message values.
std::string MaskErrorValues(std::string_view text);

}  // namespace fenk

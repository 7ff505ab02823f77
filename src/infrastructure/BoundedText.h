#pragma once
// Texts from a message cut to a bounded length where they are kept or shown
// beside other things (a log line, a register row, a page), with a mark that
// says so and how long the whole text was.
#include <cstddef>
#include <string>
#include <string_view>

namespace fenk {

// Characters of a message value a log line shows.
inline constexpr std::size_t kLoggedValueCharacters = 200;

// text itself when it has at most characters characters; otherwise its first
// characters characters (never half a character) followed by
// "… (ingekort, N tekens)".
std::string CutWithMark(std::string_view text, std::size_t characters);

// A message value as every log line writes it.
inline std::string LoggedValue(std::string_view text) { return CutWithMark(text, kLoggedValueCharacters); }

}  // namespace fenk

#include "infrastructure/BoundedText.h"

#include "infrastructure/TextHelpers.h"

namespace fenk {

std::string CutWithMark(std::string_view text, std::size_t characters) {
    // A text of at most that many bytes has at most that many characters.
    if (text.size() <= characters) return std::string(text);
    const std::size_t length = Utf8Length(text);
    if (length <= characters) return std::string(text);
    return Utf8Left(text, characters) + "\u2026 (ingekort, " + std::to_string(length) + " tekens)";
}

}  // namespace fenk

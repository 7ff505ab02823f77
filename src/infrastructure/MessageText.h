#pragma once
// A received message text, held once. The parser parses in a buffer of its
// own; a large text is handed to it whole, after being packed, so that it is
// not held a second time beside the parse. A small one stays and is packed
// only when asked (most messages are never kept and never packed).
#include <optional>
#include <string>
#include <string_view>

namespace fenk {

class TMessageText {
public:
    // From here on the text is handed over instead of copied.
    static constexpr std::size_t kHandOverBytes = 1 << 20;

    TMessageText() = default;
    explicit TMessageText(std::string text);

    // The text; empty once a large one was handed over.
    std::string_view Text() const { return text_; }
    // Blanks and control characters only (or nothing), as received.
    bool Blank() const { return blank_; }
    // zlib and Base64 of the whole text (CompressText); empty for an empty text.
    const std::string& Packed() const;
    // The text for the parser: a large one itself (packed first), a small one as a copy.
    std::string TakeForParsing();

private:
    std::string text_;
    bool blank_ = true;
    mutable std::optional<std::string> packed_;
};

}  // namespace fenk

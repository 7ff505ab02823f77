#pragma once
// A received message text, held once. The parser parses in a buffer of its
// own; a large text is handed to it whole, so that it is not held a second
// time beside the parse, and kept quickly packed (TQuickPackedText) for what
// may still need it whole: its packed form for storage (CompressText), worked
// out only when asked. Most messages are never kept and never packed. Copies
// share the text, its packed forms and its hand-over.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fenk {

class TQuickPackedText;
class TTextPacker;

class TMessageText {
public:
    // From here on the text is handed over instead of copied.
    static constexpr std::size_t kHandOverBytes = 1 << 20;

    TMessageText() = default;
    explicit TMessageText(std::string text);

    // The text; empty once a large one was handed over.
    std::string_view Text() const { return held_ ? std::string_view(held_->text) : std::string_view(); }
    // Blanks and control characters only (or nothing), as received.
    bool Blank() const { return !held_ || held_->blank; }
    // Whether there was no text at all.
    bool Empty() const { return !held_ || held_->empty; }
    // zlib and Base64 of the whole text (CompressText); empty for an empty text.
    const std::string& Packed() const;
    // Packed() when it has at most limit characters (line breaks counted),
    // else empty: packing stops as soon as it is known to be longer.
    std::string PackedUpTo(std::size_t limit) const;
    // The text for the parser: a large one itself, a small one as a copy.
    std::string TakeForParsing();

private:
    // Gives the whole text to packer; false when it could not be read back.
    bool Feed(TTextPacker& packer) const;

    struct THeld {
        std::string text;
        bool blank = true;
        bool empty = true;
        std::shared_ptr<const TQuickPackedText> handedOver;  // a large text once handed over
        std::optional<std::string> packed;
    };
    std::shared_ptr<THeld> held_;  // absent: no text
};

}  // namespace fenk

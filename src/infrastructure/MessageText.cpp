#include "infrastructure/MessageText.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "infrastructure/QuickPackedText.h"
#include "infrastructure/TextPacker.h"

namespace fenk {

TMessageText::TMessageText(std::string text) : held_(std::make_shared<THeld>()) {
    held_->text = std::move(text);
    const std::string& held = held_->text;
    held_->blank =
        std::all_of(held.begin(), held.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    held_->empty = held.empty();
}

bool TMessageText::Feed(TTextPacker& packer) const {
    if (!held_->handedOver) {
        packer.Add(held_->text);
        return true;
    }
    return held_->handedOver->Unpack([&](std::string_view piece) { return packer.Add(piece); });
}

const std::string& TMessageText::Packed() const {
    static const std::string kNone;
    if (Empty()) return kNone;
    std::optional<std::string>& packed = held_->packed;
    if (packed) return *packed;
    TTextPacker packer;
    // Only memory exhaustion keeps the stream from its end.
    packed = Feed(packer) ? packer.Finish().value_or(std::string()) : std::string();
    return *packed;
}

std::string TMessageText::PackedUpTo(std::size_t limit) const {
    if (Empty()) return std::string();
    std::optional<std::string>& packed = held_->packed;
    if (packed) return packed->size() <= limit ? *packed : std::string();
    TTextPacker packer(limit);
    if (!Feed(packer)) return std::string();
    std::optional<std::string> whole = packer.Finish();
    if (!whole) return std::string();
    packed = *whole;  // the whole packed text: kept for Packed()
    return *std::move(whole);
}

std::string TMessageText::TakeForParsing() {
    if (!held_ || held_->text.size() < kHandOverBytes) return std::string(Text());
    try {
        held_->handedOver = std::make_shared<const TQuickPackedText>(held_->text);
    } catch (const std::exception&) {
        // Without room for the quick form the text is packed for storage at once.
        Packed();
    }
    return std::exchange(held_->text, std::string());
}

}  // namespace fenk

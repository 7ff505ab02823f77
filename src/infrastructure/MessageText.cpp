/*
 * Holds a received text with its packed form, made on first request and then kept.
 */
#include "infrastructure/MessageText.h"

#include <algorithm>
#include <utility>

#include "infrastructure/TextHelpers.h"

namespace fenk {

TMessageText::TMessageText(std::string text)
    : text_(std::move(text)), blank_(std::all_of(text_.begin(), text_.end(), [](char c) {
          return static_cast<unsigned char>(c) <= ' ';
      })) {}

const std::string& TMessageText::Packed() const {
    if (!packed_) packed_ = text_.empty() ? std::string() : CompressText(text_);
    return *packed_;
}

std::string TMessageText::TakeForParsing() {
    if (text_.size() < kHandOverBytes) return text_;
    // Must come before text_ is given away: packing afterwards would store an empty result for
    // good.
    Packed();
    return std::exchange(text_, std::string());
}

}  // namespace fenk

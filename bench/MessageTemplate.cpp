/*
 * Splits a text at its placeholders once, so that rendering only joins pieces and digits.
 */
#include "MessageTemplate.h"

#include <cstdio>
#include <cstring>

namespace fenk::bench {

TMessageTemplate::TMessageTemplate(const std::string& text) {
    const std::size_t width = std::strlen(kPlaceholder);
    std::size_t from = 0;
    for (std::size_t at = text.find(kPlaceholder); at != std::string::npos;
         at = text.find(kPlaceholder, from)) {
        pieces_.push_back(text.substr(from, at - from));
        from = at + width;
    }
    // Kept even when empty, so there is one piece more than placeholders: "A@NR@B@NR@" gives "A",
    // "B" and "", and Render(42) gives "A000000042B000000042".
    pieces_.push_back(text.substr(from));
}

std::string TMessageTemplate::Render(long long number) const {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%09lld", number);
    std::string body = pieces_.front();
    for (std::size_t i = 1; i < pieces_.size(); ++i) body.append(digits).append(pieces_[i]);
    return body;
}

}  // namespace fenk::bench

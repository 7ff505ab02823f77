/*
 * Turns form text into name and value pairs and encodes single values for use in a URL.
 * ParseFormFields splits first and decodes each part after that; FormValue then searches the pairs
 * in the order they arrived.
 */
#include "intake/FormFields.h"

#include <cctype>

namespace fenk {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass, so output is not decoded again: "%2541" gives "%41". A % without two hex
// digits after it stays as it is.
std::string Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

TFormFields ParseFormFields(std::string_view text) {
    TFormFields fields;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        // Split before decoding, so an encoded separator stays in its value: "a=x%26y&b" gives a
        // with "x&y" and b with "".
        const std::string_view pair = text.substr(0, amp);
        const std::size_t equals = pair.find('=');
        if (!pair.empty())
            fields.emplace_back(Decode(pair.substr(0, equals)), equals == std::string_view::npos
                                                                    ? std::string()
                                                                    : Decode(pair.substr(equals + 1)));
        if (amp == std::string_view::npos) break;
        text.remove_prefix(amp + 1);
    }
    return fields;
}

std::string FormValue(const TFormFields& fields, std::string_view name) {
    // The first of several fields with the same name wins.
    for (const auto& [key, value] : fields)
        if (key == name) return value;
    return std::string();
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and the shift below must give 0
    // to 15. A space becomes %20, a plus %2B, so Decode restores both.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace fenk

// Message identity, by its promises: the kept key of an identity is its whole
// text (blanks at both ends aside) or a prefixed digest; the same text always
// gives the same key, two different texts never the same, and no text passes
// for the digest of another.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/ElementTree.h"
#include "infrastructure/TextHelpers.h"
#include "intake/MessageIdentity.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// The identity of an envelope whose MessageID is text; nullopt when the
// envelope did not parse.
std::optional<std::optional<std::string>> KeyOf(std::string_view text) {
    fenk::TElementTreeParser parser;
    parser.KeepWholeTextOf(fenk::IdentityElementNames());
    parser.Parse("<s:Envelope xmlns:s=\"e\"><s:Header><wsa:MessageID>" + Escaped(text) +
                 "</wsa:MessageID></s:Header><s:Body><LVO:aanvraag/></s:Body></s:Envelope>");
    if (!parser.WellFormed()) return std::nullopt;
    const fenk::TXMLItem* body = parser.Root().ItemOfName("s:Body");
    return fenk::MessageIdentity(parser, body ? body->SubItems(0) : nullptr);
}

// Text the reader gives back exactly as written: printable ASCII, spaces, tabs and line feeds.
bool Plain(std::string_view text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x7F) return false;
    return true;
}

void CheckKey(std::string_view identity, const std::string& key) {
    const bool hashed = key.starts_with(fenk::kHashedIdentityPrefix);
    Check(fenk::Utf8Length(key) <= fenk::kIdentityLength);
    if (hashed) {
        Check(key == std::string(fenk::kHashedIdentityPrefix) + fenk::Sha256Hex(identity));
    } else {
        Check(key == identity);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string a = input.ConsumeRandomLengthString(600);
    std::string b = input.ConsumeRandomLengthString(600);
    // Often one text with a change, so near misses (one more space, a digest of the other) are tried.
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            b = a + b;
            break;
        case 1:
            b = fenk::Sha256Hex(a);
            break;
        case 2:
            b = std::string(fenk::kHashedIdentityPrefix) + fenk::Sha256Hex(a);
            break;
        default:
            break;
    }

    const std::string trimmedA = fenk::Trim(a), trimmedB = fenk::Trim(b);
    // The stored key, on its own: one text one key, two texts two keys.
    const std::string keyA = fenk::StoredIdentity(trimmedA), keyB = fenk::StoredIdentity(trimmedB);
    CheckKey(trimmedA, keyA);
    CheckKey(trimmedB, keyB);
    Check(fenk::StoredIdentity(trimmedA) == keyA);
    Check((keyA == keyB) == (trimmedA == trimmedB));

    // Through the parser: the same text twice gives the same identity, and a
    // plain text's identity is its whole text's key.
    const auto parsedA = KeyOf(a);
    if (!parsedA) return 0;
    Check(KeyOf(a) == parsedA);
    if (Plain(a)) {
        if (trimmedA.empty()) {
            Check(!parsedA->has_value());
        } else {
            Check(*parsedA == keyA);
        }
    }
    const auto parsedB = KeyOf(b);
    if (parsedB && Plain(a) && Plain(b) && !trimmedA.empty() && !trimmedB.empty())
        Check((*parsedA == *parsedB) == (trimmedA == trimmedB));
    return 0;
}

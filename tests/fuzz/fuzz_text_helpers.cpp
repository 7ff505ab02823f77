// The text helpers, by their round trips and promises: encoding credentials
// and decoding them again, cutting in characters, escaping for the log, and
// masking personal data.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "infrastructure/PersonalDataMask.h"
#include "infrastructure/TextHelpers.h"

namespace {

// The input is split into three 16-bit cipher numbers, a cut length of 0 to 300 and a text made of
// all remaining bytes. That text goes through each helper in turn, and a broken promise aborts, so
// the fuzzer keeps the input. The text may hold NUL bytes and invalid UTF-8, so every promise has
// to hold for those too.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Beyond the ASCII control bytes this also refuses the UTF-8 forms of U+2028, U+2029 and U+0085,
// which some readers treat as line ends.
bool IsOneLine(std::string_view text) {
    // The bytes are read as unsigned char because a signed char would make 0xE2 negative, and it
    // would then count as below 0x20.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return text.find("\xE2\x80\xA8") == std::string_view::npos &&
           text.find("\xE2\x80\xA9") == std::string_view::npos &&
           text.find("\xC2\x85") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    fenk::TCryptKeys keys;
    keys.key = input.ConsumeIntegral<std::uint16_t>();
    keys.multiplier = input.ConsumeIntegral<std::uint16_t>();
    keys.addend = input.ConsumeIntegral<std::uint16_t>();
    const std::size_t cut = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::string encoded = fenk::Encrypt(text, keys);
    Check(fenk::IsHexText(encoded) || encoded.empty());
    Check(fenk::Decrypt(encoded, keys) == text);

    const std::string escaped = fenk::EscapeControlCharacters(text);
    Check(IsOneLine(escaped));
    // Escaping twice must equal escaping once, so the characters that make up an escape may not be
    // escaped themselves.
    Check(fenk::EscapeControlCharacters(escaped) == escaped);
    Check(IsOneLine(fenk::EscapeControlCharacters(fenk::MaskPersonalData(text))));

    const std::string left = fenk::Utf8Left(text, cut);
    // The cut text must match the start of the original byte for byte; the next check counts
    // characters, so a cut of 0 must give a length of 0.
    Check(text.compare(0, left.size(), left) == 0);
    Check(fenk::Utf8Length(left) <= cut);

    const std::string normalized = fenk::NormalizeWhitespace(text);
    Check(fenk::NormalizeWhitespace(normalized) == normalized);
    // Lowering the text first may not lose anything that raising it needs.
    Check(fenk::UpperCase(fenk::LowerCase(text)) == fenk::UpperCase(text));
    (void)fenk::ParseIntegerText(text);
    (void)fenk::ParseFloatText(text);
    (void)fenk::HexToText(text);
    (void)fenk::EscapeMarkup(text, true);
    for (std::size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 1))
        (void)fenk::ReadCharacterReference(text, at);
    return 0;
}

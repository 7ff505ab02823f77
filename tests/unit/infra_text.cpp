/*
 * Pins the exact results of the text helpers: replacing, padding, hex, the running-key cipher,
 * packing to Base64, whitespace, UTF-8 cutting, number parsing and log escaping. Several tests
 * keep input and expected result side by side in a table and stream the input into the failure
 * message. Packing is checked against separate code: DecodeBase64 and Inflate undo CompressText
 * step by step, ExpectLinesOf76 checks the line layout, and zlib's own compress2 supplies
 * reference bytes. The tests share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "infrastructure/BoundedText.h"
#include "infrastructure/TextHelpers.h"
#include "infrastructure/XmlHelpers.h"

namespace fenk {
namespace {

TEST(TextHelpers, ReplaceAllIsExactNonOverlappingAndNeverRescans) {
    const std::string crLf = ReplaceAll("a\r\nb", "\n", "");
    EXPECT_EQ(crLf, "a\rb");
    EXPECT_EQ(ReplaceAll(crLf, "\r", ""), "ab");
    // The leftmost match wins: the first two letters become "b" and the third is left over, hence
    // "ba" and not "ab".
    EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
    // The replacement contains the pattern, so a search that looked at its own output again would
    // not end.
    EXPECT_EQ(ReplaceAll("ab", "a", "aa"), "aab");
    EXPECT_EQ(ReplaceAll("Ab", "a", "x"), "Ab");
    // An empty pattern matches nothing and leaves the text as it is.
    EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(TextHelpers, ReplaceTextReplacesOnlyTheFirstMatchIgnoringCase) {
    EXPECT_EQ(ReplaceText("it's 'x'", "'", "''"), "it''s 'x'");
    // The upper-case placeholder matches the lower-case pattern and is used up first; the second
    // one stays although it matches exactly.
    EXPECT_EQ(ReplaceText("D:\\%ZAAKNR%\\%zaaknr%", "%zaaknr%", "2009-001"), "D:\\2009-001\\%zaaknr%");
    EXPECT_EQ(ReplaceText("abc", "x", "y"), "abc");
}

TEST(TextHelpers, Padding) {
    struct Case {
        long long number;
        int width;
        const char* expected;
    };
    // The width is a minimum: 12345 at width 4 keeps its five digits, and width 0 adds nothing.
    for (const Case& c :
         {Case{7, 2, "07"}, Case{2009, 4, "2009"}, Case{12345, 4, "12345"}, Case{5, 0, "5"}}) {
        EXPECT_EQ(ZeroPadInt(c.number, c.width), c.expected) << c.number << " width " << c.width;
    }
    // Trimming comes before padding: " 42 " shrinks to two characters, so three zeros are added to
    // reach five.
    EXPECT_EQ(ZeroPadText(" 42 ", 5), "00042");
    EXPECT_EQ(ZeroPadText("\t42", 5), "00\t42");  // only spaces are trimmed
    // The padded result stops at 255 characters, even when 300 are asked for.
    EXPECT_EQ(PadLeft("x", '*', 300).size(), 255u);
    EXPECT_EQ(PadLeft("toolong", '0', 3), "toolong");
    EXPECT_EQ(PadLeft("\xC3\xA9", '0', 3), "00\xC3\xA9");  // counts characters, not bytes
    // Stripping ends at the first other character, so the run of x at the far end survives.
    EXPECT_EQ(StripLeading("xxaxx", 'x'), "axx");
    EXPECT_EQ(StripTrailing("xxaxx", 'x'), "xxa");
    EXPECT_EQ(TrimSpaces("   "), "");
    EXPECT_EQ(Trim(" \t\r\nab \r\n"), "ab");
}

TEST(TextHelpers, HexDecoding) {
    EXPECT_TRUE(IsHexText(""));
    EXPECT_TRUE(IsHexText("09afAF"));
    EXPECT_FALSE(IsHexText("4G"));
    // A trailing odd digit is dropped: 41 gives "A" and the lone 4 gives nothing.
    EXPECT_EQ(HexToText("414"), "A");
    EXPECT_EQ(HexToText("4142"), "AB");
    // Bad digits give no value at all, which callers can tell apart from the empty text that empty
    // input decodes to.
    EXPECT_EQ(HexToText("4G"), std::nullopt);
    EXPECT_EQ(HexToText(""), "");
}

// The vectors fit this schedule: each encoded byte is XORed with the high byte of the key, then
// the key becomes (encoded byte + key) * multiplier + addend, cut to 16 bits. With the defaults
// 0x5C ^ 0x3A is 'f'; the next key is 0x0524, and 0x60 ^ 0x05 is 'e'.
TEST(TextHelpers, DecryptUsesTheRunningKeyOfTheEncodedBytes) {
    const TCryptKeys defaults;
    EXPECT_EQ(defaults.key, 0x3A7D);
    EXPECT_EQ(defaults.multiplier, 52845);
    EXPECT_EQ(defaults.addend, 22719);
    // Computed independently from the key schedule.
    EXPECT_EQ(Decrypt("5C608731", defaults), "fenk");
    // Lower-case digits decode too, although Encrypt writes upper case.
    EXPECT_EQ(Decrypt("5c608731", defaults), "fenk");
    EXPECT_EQ(Decrypt("741FE457", TCryptKeys{0x1234, 52845, 22719}), "fenk");
    // A value that was never encoded decodes to nothing, not to some text.
    EXPECT_EQ(Decrypt("5C6087 1", defaults), std::nullopt);
    EXPECT_EQ(Decrypt("Decryption-Error", defaults), std::nullopt);
    EXPECT_EQ(Decrypt("", defaults), "");
}

TEST(TextHelpers, EncryptIsTheInverseOfDecrypt) {
    // Besides the defaults, the extremes: with key 0 the first byte passes through unchanged, and
    // with 0xFFFF everywhere the product runs far past 16 bits, so both directions must cut it off
    // alike.
    const std::vector<TCryptKeys> keySets = {TCryptKeys{}, TCryptKeys{0, 1, 0},
                                             TCryptKeys{0xFFFF, 0xFFFF, 0xFFFF}};
    // The explicit length of 4 keeps the leading NUL byte, which would otherwise end the string at
    // once.
    const std::vector<std::string> texts = {"", "fenk", "p@ss w0rd!", std::string("\x00\xFF\x80z", 4),
                                            "w\xC3\xA9lkom"};
    for (const TCryptKeys& keys : keySets) {
        for (const std::string& text : texts) {
            const std::string encoded = Encrypt(text, keys);
            EXPECT_EQ(encoded.size(), text.size() * 2);
            EXPECT_EQ(encoded.find_first_not_of("0123456789ABCDEF"), std::string::npos) << encoded;
            EXPECT_EQ(Decrypt(encoded, keys), text);
        }
    }
    // A round trip would also pass if both directions were wrong in the same way; the fixed vector
    // rules that out.
    EXPECT_EQ(Encrypt("fenk", TCryptKeys{}), "5C608731");
}

// Collects six bits per character and writes a byte as soon as eight are waiting. For "eNoD", e =
// 30 and N = 13 make twelve bits: 0x78 goes out and four bits stay; o = 40 completes 0xDA.
std::string DecodeBase64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos) continue;  // line breaks and padding
        // Bits already written shift off the top of the unsigned buffer; at most six unread bits
        // are kept between characters, so none of those get lost.
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Bits still waiting here are the filler of the last group and belong to no byte.
    return out;
}

// The size must be at least the unpacked length, because zlib takes it as the room available and
// then overwrites it with the length really written.
std::string Inflate(const std::string& packed, std::size_t size) {
    std::string out(size, '\0');
    uLongf length = static_cast<uLongf>(size);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                         reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size())),
              Z_OK);
    out.resize(length);
    return out;
}

void ExpectLinesOf76(const std::string& encoded) {
    std::size_t start = 0;
    while (start < encoded.size()) {
        const std::size_t end = encoded.find("\r\n", start);
        if (end == std::string::npos) {
            EXPECT_LT(encoded.size() - start, 76u);
            EXPECT_GT(encoded.size() - start, 0u);
            return;
        }
        EXPECT_EQ(end - start, 76u);
        start = end + 2;
    }
}

TEST(TextHelpers, CompressTextIsALevel9ZlibStreamInBase64Lines) {
    // Even no text gives a complete zlib stream of eight bytes, not an empty result.
    EXPECT_EQ(CompressText(""), "eNoDAAAAAAE=");
    std::string text;
    // Multiplying by 7919 modulo 1000 makes the numbers jump about, so the lines are not plain
    // repeats and the packed form needs more than one line.
    for (int i = 0; i < 3000; ++i) text += "regel " + std::to_string(i * 7919 % 1000) + " \xC3\xA9\r\n";
    const std::string encoded = CompressText(text);
    ExpectLinesOf76(encoded);
    const std::string packed = DecodeBase64(encoded);
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0xDA);  // best compression
    EXPECT_EQ(Inflate(packed, text.size()), text);
}

TEST(TextHelpers, CompressTextOfManyPiecesIsTheStreamCompress2Writes) {
    // Random bytes pack to more than their own size: the packed text spans pieces.
    std::string text;
    unsigned seed = 777;
    for (int i = 0; i < 300000; ++i) {
        // Unsigned overflow wraps by definition, so the fixed seed gives the same bytes on every
        // run and a failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        text.push_back(static_cast<char>(seed >> 24));
    }
    // The long run of one letter packs to almost nothing, so one stream covers both growing and
    // shrinking data.
    text += std::string(200000, 'x');
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string expected(size, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(expected.data()), &size,
                        reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                        Z_BEST_COMPRESSION),
              Z_OK);
    // compressBound gave the worst-case room; the unused tail must go before the comparison.
    expected.resize(size);
    // Comparing bytes is stricter than unpacking: a stream with other settings could still unpack
    // correctly but would fail here.
    EXPECT_EQ(DecodeBase64(CompressText(text)), expected);
}

TEST(TextHelpers, CompressTextEndsAFullLastLineWithCrLf) {
    // Find an input whose Base64 form is an exact number of lines.
    unsigned seed = 12345;
    for (int length = 1; length < 400; ++length) {
        std::string text;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text.push_back(static_cast<char>(seed >> 24));
        }
        const std::string encoded = CompressText(text);
        const std::string plain = ReplaceAll(encoded, "\r\n", "");
        // A line of 76 characters is 19 groups of four, so 55, 56 or 57 packed bytes fill it,
        // padding included.
        if (plain.size() % 76 != 0) continue;
        // With fewer than two characters the subtraction below would wrap around and substr would
        // throw.
        ASSERT_GE(encoded.size(), 2u);
        EXPECT_EQ(encoded.substr(encoded.size() - 2), "\r\n");
        ExpectLinesOf76(encoded);
        EXPECT_EQ(Inflate(DecodeBase64(encoded), text.size()), text);
        return;
    }
    // Without this the test would pass without having checked anything.
    FAIL() << "no input gave a whole number of lines";
}

TEST(TextHelpers, NormalizeWhitespace) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A run of mixed whitespace counts as one: the five characters between a and b in the fifth
    // case become a single space.
    for (const Case& c : {Case{"", ""}, Case{" \r\n\t ", ""}, Case{"  a  ", "a"}, Case{"a\r\nb", "a b"},
                          Case{"a \n\n  b\tc", "a b c"}, Case{"\xC3\xA9 \xC3\xA9", "\xC3\xA9 \xC3\xA9"},
                          Case{"a b c", "a b c"}, Case{"a  b", "a b"}, Case{"a b ", "a b"},
                          Case{"a\tb", "a b"}, Case{"a \tb", "a b"}, Case{"x", "x"}}) {
        EXPECT_EQ(NormalizeWhitespace(c.in), c.out) << c.in;
    }
}

TEST(TextHelpers, Utf8CountsAndCutsWholeCharacters) {
    const std::string text = "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80";  // héllo € 😀
    // Nine characters in fifteen bytes; the first seven characters end after the euro sign, at
    // byte ten.
    EXPECT_EQ(Utf8Length(text), 9u);
    EXPECT_EQ(Utf8Left(text, 2), "h\xC3\xA9");
    EXPECT_EQ(Utf8Left(text, 7), "h\xC3\xA9llo \xE2\x82\xAC");
    EXPECT_EQ(Utf8Left(text, 9), text);
    EXPECT_EQ(Utf8Left(text, 100), text);
    EXPECT_EQ(Utf8Left(text, 0), "");
}

TEST(TextHelpers, AsciiCaseFunctions) {
    EXPECT_EQ(UpperCase("soap-Env:\xC3\xA9"), "SOAP-ENV:\xC3\xA9");
    EXPECT_EQ(LowerCase("LVO:Aanvraag"), "lvo:aanvraag");
    EXPECT_TRUE(SameText("LVO:stuurgegevens", "lvo:STUURGEGEVENS"));
    EXPECT_FALSE(SameText("abc", "abcd"));
    // Mind the argument order: ContainsText takes the searched text first, StartsText takes the
    // prefix first.
    EXPECT_TRUE(ContainsText("SOAP-ENV:Envelope", ":envelope"));
    EXPECT_FALSE(ContainsText("Envelope", ":envelope"));
    EXPECT_TRUE(StartsText("lvo:", "LVO:aanvraag"));
    EXPECT_FALSE(StartsText("lvo:", "LV"));
}

TEST(TextHelpers, ParseIntegerText) {
    struct Case {
        const char* text;
        std::optional<long long> value;
    };
    // The whole text must be a number, so a blank or a trailing letter gives no value, and too
    // large a number is refused rather than clamped. The lowest long long has no positive
    // counterpart, so reading the digits first and negating afterwards would overflow.
    for (const Case& c :
         {Case{"12", 12}, Case{"-3", -3}, Case{"+4", 4}, Case{"0x1F", 31}, Case{"0X1f", 31}, Case{"0", 0},
          Case{"", std::nullopt}, Case{"0x", std::nullopt}, Case{"abc", std::nullopt},
          Case{"12a", std::nullopt}, Case{"True", std::nullopt}, Case{" 1", std::nullopt},
          Case{"--1", std::nullopt}, Case{"99999999999999999999", std::nullopt},
          Case{"-9223372036854775808", std::numeric_limits<long long>::min()}}) {
        EXPECT_EQ(ParseIntegerText(c.text), c.value) << c.text;
    }
}

TEST(TextHelpers, DecimalTextUsesAPointAndNothingElse) {
    struct Case {
        const char* text;
        double value;
    };
    for (const Case& c :
         {Case{"12.5", 12.5}, Case{"-0.25", -0.25}, Case{"+3", 3.0}, Case{"1e3", 1000.0}, Case{"12,5", 0.0},
          Case{"1,000.5", 0.0}, Case{"", 0.0}, Case{"abc", 0.0}, Case{"12.5x", 0.0}, Case{"inf", 0.0},
          Case{"nan", 0.0}, Case{"1e400", 0.0}, Case{"0x10", 0.0}}) {
        EXPECT_EQ(XmlTextToFloat(c.text), c.value) << c.text;
    }
    // XmlTextToFloat turns failure into 0.0; ParseFloatText is the one that tells a real "0" from
    // unreadable text.
    EXPECT_FALSE(ParseFloatText("12,5").has_value());
    EXPECT_EQ(ParseFloatText("0"), 0.0);
}

TEST(EscapeControlCharacters, EveryLineBreakingOrControlCharacterIsWrittenOut) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"plain text, D:\\zaken\\%zaaknr%", "plain text, D:\\zaken\\%zaaknr%"},
        {"a\r\n12:00:00 ! TOloWorker - fake", "a\\r\\n12:00:00 ! TOloWorker - fake"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0bel\x07"
                     "esc\x1b"
                     "del\x7f",
                     16),
         "nul\\x00bel\\x07esc\\x1bdel\\x7f"},
        {"nel\xC2\x85"
         "c1\xC2\x80\xC2\x9F",
         "nel\\u0085c1\\u0080\\u009f"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
        // not UTF-8: a lone byte, an overlong NUL, a surrogate, a cut-off sequence
        {"\x85|\xC0\x80|\xED\xA0\x80|\xE2\x80", "\\x85|\\xc0\\x80|\\xed\\xa0\\x80|\\xe2\\x80"},
        {"Ĳsselmuïden \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
         "Ĳsselmuïden \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace fenk

namespace fenk {

TEST(BoundedText, CutsWholeCharactersAndSaysHowLongTheTextWas) {
    EXPECT_EQ(CutWithMark("abc", 3), "abc");
    EXPECT_EQ(CutWithMark("\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u00e9");  // six bytes, three characters
    // The limit covers the kept text alone; the mark comes on top, so the result is longer than
    // the limit.
    EXPECT_EQ(CutWithMark("abcd", 3), "abc\u2026 (ingekort, 4 tekens)");
    EXPECT_EQ(CutWithMark("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026 (ingekort, 4 tekens)");
    // Both sides count bytes: Q takes one byte per character, and the ellipsis in the mark takes
    // three.
    EXPECT_EQ(LoggedValue(std::string(20 * 1024 * 1024, 'Q')).size(),
              kLoggedValueCharacters + std::string_view("\u2026 (ingekort, 20971520 tekens)").size());
}

}  // namespace fenk

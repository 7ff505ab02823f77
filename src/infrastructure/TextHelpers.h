#pragma once
// Small text functions shared by several units. Texts are UTF-8; "characters"
// are code points, so cutting never splits one in half.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fenk {

std::string StripLeading(std::string_view text, char c);
std::string StripTrailing(std::string_view text, char c);
std::string TrimSpaces(std::string_view text);  // spaces only
std::string Trim(std::string_view text);        // blanks and control characters at both ends
std::string PadLeft(std::string_view text, char c, int length);
std::string ZeroPadText(std::string_view text, int width);
std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
std::string ReplaceText(std::string_view text, std::string_view pattern, std::string_view replacement);
std::string ZeroPadInt(long long number, int width);

// The text as XML or HTML character data: &, < and > escaped, double quotes
// as well when quotes is set (for attribute values).
std::string EscapeMarkup(std::string_view text, bool quotes);
// Whether XML 1.0 allows the code point as a character of a document.
bool IsXmlChar(unsigned long code);
// A numeric character reference ("&#65;", "&#x41;") at text[start]: its code
// point, 0x110000 for any beyond Unicode however many digits, and its length
// up to and including the ';'. nullopt when no well-formed reference is there.
struct TCharacterReference {
    unsigned long code = 0;
    std::size_t length = 0;
};
std::optional<TCharacterReference> ReadCharacterReference(std::string_view text, std::size_t start);

bool IsHexText(std::string_view text);
// One byte per pair of hex digits (a last single digit is ignored); nullopt
// when the text is not hex text.
std::optional<std::string> HexToText(std::string_view text);

// The running-key constants with which the installation encoded its credentials.
struct TCryptKeys {
    std::uint16_t key = 0x3A7D;
    std::uint16_t multiplier = 52845;
    std::uint16_t addend = 22719;
};
// The decoded text; nullopt when the text is not hex text, i.e. was never
// encoded (a value written plain where an encoded one belongs).
std::optional<std::string> Decrypt(std::string_view text, const TCryptKeys& keys);
std::string Encrypt(std::string_view text, const TCryptKeys& keys);  // inverse of Decrypt, hex output

std::string CompressText(std::string_view text);  // zlib level 9, Base64 with CR LF every 76

// Every run of white space (line breaks included) becomes one space; trimmed.
std::string NormalizeWhitespace(std::string_view text);

std::size_t Utf8Length(std::string_view text);
std::string Utf8Left(std::string_view text, std::size_t characters);

std::string UpperCase(std::string_view text);  // ASCII letters
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool ContainsText(std::string_view text, std::string_view part);
bool StartsText(std::string_view prefix, std::string_view text);

// The text on one line, for the log and fault texts: CR, LF and tab as \r, \n
// and \t, other C0 controls, DEL and bytes that are not UTF-8 as \xNN, C1
// controls and the line and paragraph separators as \u0085, \u2028, \u2029.
// A backslash stays as it is, so Windows paths read as written.
std::string EscapeControlCharacters(std::string_view text);

// Decimal integer, or hexadecimal with 0x/0X; nullopt when not a number.
std::optional<long long> ParseIntegerText(std::string_view text);
// Decimal with '.' as separator, no thousands separators; nullopt when not a number.
std::optional<double> ParseFloatText(std::string_view text);

}  // namespace fenk

/*
 * Stateless functions that trim, pad, replace, convert, parse and escape text, returning new
 * values and leaving their input alone. Case is folded for ASCII letters only, through SameText
 * and FindText, while lengths and cuts go by UTF-8 lead bytes. Parsers and decoders report bad
 * input as nullopt instead of throwing. Encrypt and Decrypt share NextKey and must step it in the
 * same way; the escaping of control characters rests on a strict UTF-8 reader near the end.
 */
#include "infrastructure/TextHelpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "infrastructure/TextPacker.h"

namespace fenk {

namespace {

// Independent of the locale; bytes of multi-byte characters are not blank.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Continuation bytes have the bit form 10xxxxxx: in "é" (C3 A9) only A9 matches, since A9 & C0 is
// 80.
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Position of the first case-insensitive match of pattern in text, or npos.
std::size_t FindText(std::string_view text, std::string_view pattern) {
    // An empty pattern is found at the start, so ContainsText is true for an empty part.
    if (pattern.empty()) return 0;
    if (pattern.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        if (SameText(text.substr(i, pattern.size()), pattern)) return i;
    }
    return std::string_view::npos;
}

// The next key depends on the encoded byte, which both directions have at hand: Encrypt has just
// made it and Decrypt has just read it. The product may wrap around 32 bits, which is harmless
// because only the low 16 bits are kept.
std::uint16_t NextKey(std::uint16_t key, unsigned char encoded, const TCryptKeys& keys) {
    const std::uint32_t sum = static_cast<std::uint32_t>(encoded) + key;
    return static_cast<std::uint16_t>((sum * keys.multiplier + keys.addend) & 0xFFFFu);
}

}  // namespace

std::string StripLeading(std::string_view text, char c) {
    const std::size_t first = text.find_first_not_of(c);
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

std::string StripTrailing(std::string_view text, char c) {
    const std::size_t last = text.find_last_not_of(c);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

std::string TrimSpaces(std::string_view text) { return StripTrailing(StripLeading(text, ' '), ' '); }

std::string Trim(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, and parts
    // of UTF-8 characters would be trimmed away.
    auto isBlankOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlankOrControl(text[begin])) ++begin;
    while (end > begin && isBlankOrControl(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// Counts characters, not bytes: "é" padded with '0' to 3 becomes "00é". A text already long enough
// comes back whole, never cut.
std::string PadLeft(std::string_view text, char c, int length) {
    // A negative length becomes 0 before the cast, which would otherwise turn it into a huge size;
    // more than 255 counts as 255.
    const std::size_t wanted = static_cast<std::size_t>(std::clamp(length, 0, 255));
    const std::size_t current = Utf8Length(text);
    if (current >= wanted) return std::string(text);
    return std::string(wanted - current, c) + std::string(text);
}

std::string ZeroPadText(std::string_view text, int width) { return PadLeft(TrimSpaces(text), '0', width); }

std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    // An empty pattern would match without moving the position, and the loop would not end.
    if (pattern.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t found = text.find(pattern, position);
        if (found == std::string_view::npos) {
            result.append(text.substr(position));
            break;
        }
        result.append(text.substr(position, found - position));
        result.append(replacement);
        // The search goes on behind the match in the source text, so a replacement is not searched
        // again: replacing "a" by "aa" in "aba" gives "aabaa".
        position = found + pattern.size();
    }
    return result;
}

// Unlike ReplaceAll, this replaces only the first match and ignores ASCII case.
std::string ReplaceText(std::string_view text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) return std::string(text);
    const std::size_t found = FindText(text, pattern);
    if (found == std::string_view::npos) return std::string(text);
    std::string result(text.substr(0, found));
    result.append(replacement);
    result.append(text.substr(found + pattern.size()));
    return result;
}

std::string ZeroPadInt(long long number, int width) {
    std::string digits = std::to_string(number);
    // The test for a width of 0 or less comes before the cast to an unsigned type.
    if (width <= 0 || static_cast<std::size_t>(width) <= digits.size()) return digits;
    return std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits;
}

bool IsHexText(std::string_view text) {
    // True for an empty text as well, so HexToText and Decrypt turn an empty text into an empty
    // result, not into nullopt.
    return std::all_of(text.begin(), text.end(), [](char c) { return HexDigitValue(c) >= 0; });
}

std::optional<std::string> HexToText(std::string_view text) {
    if (!IsHexText(text)) return std::nullopt;
    std::string result;
    result.reserve(text.size() / 2);
    // Stepping only while a full pair is left drops a last single digit: "4A4" gives the one byte
    // 4A.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        result.push_back(static_cast<char>(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1])));
    }
    return result;
}

std::optional<std::string> Decrypt(std::string_view text, const TCryptKeys& keys) {
    std::optional<std::string> decoded = HexToText(text);
    if (!decoded) return std::nullopt;
    std::string& bytes = *decoded;
    std::uint16_t key = keys.key;
    for (char& c : bytes) {
        // Copied before c is overwritten, because c refers into the buffer and NextKey needs the
        // encoded byte, not the decoded one.
        const auto encoded = static_cast<unsigned char>(c);
        c = static_cast<char>(encoded ^ (key >> 8));
        key = NextKey(key, encoded, keys);
    }
    return decoded;
}

std::string Encrypt(std::string_view text, const TCryptKeys& keys) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size() * 2);
    std::uint16_t key = keys.key;
    for (char c : text) {
        // Only the high byte of the key is mixed in. The result is held as unsigned so that the
        // shift below gives an index from 0 to 15.
        const auto encoded = static_cast<unsigned char>(static_cast<unsigned char>(c) ^ (key >> 8));
        result.push_back(kHex[encoded >> 4]);
        result.push_back(kHex[encoded & 0x0F]);
        key = NextKey(key, encoded, keys);
    }
    return result;
}

std::string CompressText(std::string_view text) {
    TTextPacker packer;
    packer.Add(text);
    // Only memory exhaustion keeps the stream from its end.
    return packer.Finish().value_or(std::string());
}

namespace {

// Whether NormalizeWhitespace would return the text as it is: no blank at
// either end, and only single spaces between words.
bool IsNormalWhitespace(std::string_view text) {
    if (text.empty()) return true;
    if (IsBlank(text.front()) || IsBlank(text.back())) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Reading text[i + 1] stays in range: the last character is known not to be blank, so a
        // blank has a successor.
        if (IsBlank(text[i]) && (text[i] != ' ' || IsBlank(text[i + 1]))) return false;
    }
    return true;
}

}  // namespace

std::string NormalizeWhitespace(std::string_view text) {
    // Most texts need no change: one copy, not one push per character.
    if (IsNormalWhitespace(text)) return std::string(text);
    std::string result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (IsBlank(c)) {
            // A space is only noted here and written before the next word. Leading blanks note
            // none because the result is still empty, and trailing ones are never written: " a \n
            // b " becomes "a b".
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) result.push_back(' ');
        pendingSpace = false;
        result.push_back(c);
    }
    return result;
}

// Counts the bytes that are not continuation bytes, one for each character of well-formed text:
// "aé" has three bytes and length 2.
std::size_t Utf8Length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuationByte(c); }));
}

std::string Utf8Left(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuationByte(text[i])) continue;
        // The cut falls at the lead byte of the first character too many. For "aéb" and 2
        // characters that is byte 3, which leaves "aé" whole.
        if (seen == characters) return std::string(text.substr(0, i));
        ++seen;
    }
    return std::string(text);
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiUpper);
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), AsciiLower);
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool ContainsText(std::string_view text, std::string_view part) {
    return FindText(text, part) != std::string_view::npos;
}

// The prefix comes first here, whereas ContainsText takes the text first.
bool StartsText(std::string_view prefix, std::string_view text) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// The sign is taken off first, then the 0x, and the rest is read as an unsigned magnitude, so
// "-0x10" gives -16. Blanks are not skipped; a caller with padded text has to trim it.
std::optional<long long> ParseIntegerText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Needs at least one character after the prefix; a bare "0x" stays decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // The whole text must be used up, so "12a" is no number; ec also reports a magnitude too large
    // for the type.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // only with a minus sign.
    if (magnitude > kMax + (negative ? 1u : 0u)) return std::nullopt;
    // The lowest value is returned by name, because its magnitude does not fit in long long and
    // could not be negated there.
    if (negative)
        return magnitude == kMax + 1 ? std::numeric_limits<long long>::min()
                                     : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

std::optional<double> ParseFloatText(std::string_view text) {
    // std::from_chars does not accept a leading plus sign.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // std::from_chars also reads "inf" and "nan", which the finite test turns away.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Escapes every ampersand, also one that already begins an entity: "&lt;" becomes "&amp;lt;", so a
// text must pass here only once. Single quotes stay, so an attribute value has to stand between
// double quotes.
std::string EscapeMarkup(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (quotes) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default:
                out.push_back(c);
        }
    }
    return out;
}

bool IsXmlChar(unsigned long code) {
    // The gaps between the ranges leave out the surrogates D800 to DFFF and the code points FFFE
    // and FFFF.
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// For "&#x41;" the code is 65 and the length 6. The code point is not judged here: "&#0;" comes
// back with code 0, and IsXmlChar can tell whether a document may hold it.
std::optional<TCharacterReference> ReadCharacterReference(std::string_view text, std::size_t start) {
    // start may equal the size of the text, but substr throws std::out_of_range beyond it.
    if (text.substr(start, 2) != "&#") return std::nullopt;
    std::size_t i = start + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const std::size_t digitsStart = i;
    unsigned long code = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) break;
        // Leading zeros add nothing; a value past Unicode stays past it.
        code = std::min<unsigned long>(code * (hex ? 16 : 10) + static_cast<unsigned long>(digit), 0x110000);
    }
    // Refuses "&#;" and "&#x;", which have no digits, and a reference without its closing
    // semicolon.
    if (i == digitsStart || i >= text.size() || text[i] != ';') return std::nullopt;
    return TCharacterReference{code, i + 1 - start};
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when
// the byte there starts none (overlong forms and surrogates included).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, unsigned long& code) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 110 for two bytes, 1110 for three, 11110 for
    // four. A continuation byte gives 0.
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (length == 0 || i + length > text.size()) return 0;
    code = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 82 and ends as 20AC,
        // the euro sign.
        code = (code << 6) | (next & 0x3Fu);
    }
    static constexpr unsigned long kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    // A code too small for its length is an overlong form: C0 80 decodes to 0, below the 80 that
    // two bytes require. On a result of 0, code may hold a partial value and must not be used.
    if (code < kMinForLength[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

void AppendHexEscape(std::string& out, const char* prefix, unsigned long value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    // Goes from the highest digit to the lowest and keeps leading zeros: 85 in four digits is
    // written as 0085.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// The escaped form of the character at text[i], empty when it stays; length
// is set to the bytes it takes.
std::string ControlEscape(std::string_view text, std::size_t i, std::size_t& length) {
    unsigned long code = 0;
    length = Utf8SequenceAt(text, i, code);
    std::string escape;
    if (length == 0) {
        // Only the one bad byte is consumed, so the next byte gets its own chance to start a
        // character: C3 followed by "A" becomes \xc3A.
        length = 1;
        AppendHexEscape(escape, "\\x", static_cast<unsigned char>(text[i]), 2);
    } else if (code == '\r') {
        escape = "\\r";
    } else if (code == '\n') {
        escape = "\\n";
    } else if (code == '\t') {
        escape = "\\t";
    } else if (code < 0x20 || code == 0x7F) {
        AppendHexEscape(escape, "\\x", code, 2);
    } else if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029) {
        AppendHexEscape(escape, "\\u", code, 4);
    }
    return escape;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t plainFrom = 0;  // start of the run of characters that stay
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Printable ASCII stays without a closer look; anything else goes through ControlEscape.
        if (byte >= 0x20 && byte < 0x7F) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        const std::string escape = ControlEscape(text, i, length);
        if (!escape.empty()) {
            // Copies the waiting run before the escape. In "a", tab, "b" the tab at 1 appends "a"
            // and then \t, and the run starts again at 2.
            out.append(text.substr(plainFrom, i - plainFrom));
            out += escape;
            plainFrom = i + length;
        }
        // The length is at least 1, so the loop moves on. A character such as "é" has an empty
        // escape and simply stays in the run.
        i += length;
    }
    // Appends the last run, which is the whole text when nothing was escaped.
    out.append(text.substr(plainFrom));
    return out;
}

}  // namespace fenk

/*
 * Handles SQL as plain text and converts strings between UTF-8 and UTF-16, without a database
 * session. The statement functions make one pass from left to right instead of parsing, and both
 * step over quoted runs with the same helper, so a colon or keyword inside a literal is never
 * taken for a marker or a table clause. The other functions judge or reshape single values: a
 * server message, a declared column type, a text, a name. No state is kept between calls, so they
 * need no order among themselves.
 */
#include "database/DbStatementText.h"

#include <cctype>
#include <charconv>

#include "infrastructure/TextHelpers.h"

namespace fenk::platform {

namespace {

// ASCII letters and digits, as the C locale's isalpha and isalnum have them,
// without a library call per character.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
// A digit cannot start a name, so the colon in [1:2] is copied as it stands and not read as a
// marker.
bool IsNameStart(char c) { return IsAsciiLetter(c) || c == '_'; }
bool IsNameChar(char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; }

// Index just past the quoted run starting at i (quote doubled = escaped).
size_t SkipQuoted(std::string_view sql, size_t i) {
    // sql[i] must be the opening quote, and only the same character closes the run: a " inside
    // '...' is plain text. For 'it''s' at index 0 the doubled quote is stepped over and the result
    // is 7.
    const char quote = sql[i];
    for (++i; i < sql.size(); ++i) {
        if (sql[i] != quote) continue;
        if (i + 1 < sql.size() && sql[i + 1] == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    // An unclosed quote runs to the end of the text, which also ends the caller's loop.
    return sql.size();
}

}  // namespace

// Each marker gets its own number, also when a name repeats: "a = :X or b = :x" becomes "a = $1 or
// b = $2" in the Numbered style, with names {x, x} and distinctNames false. Values must therefore
// be bound once per entry of names, in that order.
TRewrittenStatement RewriteParamMarkers(std::string_view sql, TMarkerStyle style) {
    TRewrittenStatement out;
    out.text.reserve(sql.size() + 16);
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const size_t end = SkipQuoted(sql, i);
            out.text.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // Copied unread up to the line break, so an apostrophe or a :name in a comment neither
            // opens a quoted run nor counts as a parameter.
            const size_t end = sql.find('\n', i);
            const size_t stop = end == std::string_view::npos ? sql.size() : end;
            out.text.append(sql.substr(i, stop - i));
            i = stop;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            // Both colons are taken together; one at a time, the second colon of "x::text" would
            // start a marker named text.
            out.text.append("::");
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() && IsNameStart(sql[i + 1])) {
            size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end])) ++end;
            out.names.push_back(LowerCase(sql.substr(i + 1, end - i - 1)));
            if (style == TMarkerStyle::Positional) {
                out.text.push_back('?');
            } else if (style == TMarkerStyle::Numbered) {
                // The name is already in the list, so its size is this marker's number, counted
                // from 1.
                out.text.append("$" + std::to_string(out.names.size()));
            } else {
                out.text.append(":p" + std::to_string(out.names.size()));
            }
            i = end;
        } else {
            out.text.push_back(c);
            ++i;
        }
    }
    for (size_t n = 0; n < out.names.size() && out.distinctNames; ++n) {
        for (size_t m = 0; m < n && out.distinctNames; ++m) out.distinctNames = out.names[m] != out.names[n];
    }
    return out;
}

// Gives the name after the first from, into or update that has one directly behind it, else an
// empty string. In "select a from (select b from T)" the first from meets a parenthesis, so the
// scan goes on and finds T.
std::string StatementTable(std::string_view sql) {
    static constexpr std::string_view kKeywords[] = {"from", "into", "update"};
    size_t i = 0;
    while (i < sql.size()) {
        if (sql[i] == '\'' || sql[i] == '"') {
            i = SkipQuoted(sql, i);
            continue;
        }
        if (!IsNameStart(sql[i])) {
            ++i;
            continue;
        }
        // The whole word is read before it is compared, so a column such as from_date is not
        // mistaken for the keyword.
        size_t end = i;
        while (end < sql.size() && IsNameChar(sql[end])) ++end;
        const std::string_view word = sql.substr(i, end - i);
        i = end;
        for (std::string_view keyword : kKeywords) {
            if (!SameText(word, keyword)) continue;
            while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
            // Schema dots and double quotes belong to the name and stay in the result, as in
            // dbo.T.
            size_t stop = i;
            while (stop < sql.size() && (IsNameChar(sql[stop]) || sql[stop] == '.' || sql[stop] == '"'))
                ++stop;
            if (stop > i) return std::string(sql.substr(i, stop - i));
        }
    }
    return {};
}

std::string ServerMessageLine(std::string_view message) {
    // Drop everything from the first line break: PostgreSQL puts the failing
    // row's values in DETAIL lines, drivers append their own context.
    std::string_view line = message.substr(0, message.find_first_of("\r\n"));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    constexpr size_t kMax = 300;
    // The limit counts bytes and can fall inside a UTF-8 character. The continuation bytes at the
    // end are dropped first, then their lead byte, so that no partial character is left before the
    // dots.
    std::string out(line.substr(0, kMax));
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    if (line.size() > kMax) out += "...";
    return out;
}

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence must fit in the text; a lead byte too near the end is refused before the
        // bytes behind it are read.
        if (i + extra >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        // The smallest code point for each count of extra bytes, which refuses overlong forms: C0
        // 80 decodes to 0, below the 0x80 that two bytes must reach. Surrogates and values above
        // 0x10FFFF are refused too.
        static constexpr unsigned int kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

std::string UnstorableTextReason(std::string_view text) {
    if (!IsValidUtf8(text)) return "the text is not valid UTF-8";
    // NUL is valid UTF-8 and passes the test above, so it needs its own. An empty result means
    // that no reason was found.
    if (text.find('\0') != std::string_view::npos) return "the text contains a NUL character";
    return {};
}

// "varchar(40)" gives 40. A type without a length, a length of zero, one too large for size_t, or
// anything besides digits in the parentheses, as in "VARCHAR2(20 CHAR)", gives nullopt: no width
// is known.
std::optional<std::size_t> DeclaredTextWidth(std::string_view declaredType) {
    const std::string type = UpperCase(Trim(declaredType));
    const std::size_t open = type.find('(');
    if (open == std::string::npos || type.back() != ')') return std::nullopt;
    const std::string name = Trim(type.substr(0, open));
    if (name.find("CHAR") == std::string::npos) return std::nullopt;  // NUMERIC(10,2) and the like
    const std::string digits = Trim(type.substr(open + 1, type.size() - open - 2));
    std::size_t width = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), width);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() ||
        width == 0)
        return std::nullopt;
    return width;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, four bytes give two.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Stands for a byte that starts no sequence or whose sequence is cut off by the end; only
        // that byte is consumed, so the loop always advances.
        unsigned int cp = 0xFFFD;
        int len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < text.size()) {
            cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
                 (text[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
            // whose upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned int cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The reverse of the split in Utf8ToUtf16: D83D DE00 gives 0x1F600. The low half is
            // consumed here as well, or it would be met again as a lone surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form, so U+FFFD takes its place.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Accepts ASCII letters, digits, underscore, $ and dots, so dbo.T passes; an empty name, a leading
// digit, quotes, spaces and bytes outside ASCII are refused.
bool IsPlainIdentifier(std::string_view name) {
    if (name.empty() || IsAsciiDigit(name[0])) return false;
    for (char c : name) {
        if (!IsNameChar(c) && c != '$' && c != '.') return false;
    }
    return true;
}

}  // namespace fenk::platform

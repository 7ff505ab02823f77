/*
 * Turns message texts into the packed form the register stores and back, and blanks out values in
 * error texts. Packing is left to CompressText; unpacking runs the two steps in reverse, first
 * Base64 and then zlib, and gives nullopt as soon as one of them fails. Masking stands apart from
 * this: it walks the text once, from left to right, and builds a new string.
 */
#include "intake/KeptText.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cctype>
#include <vector>

#include "infrastructure/TextHelpers.h"

namespace fenk {

namespace {

constexpr std::string_view kMask = "***";

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    // Base64 comes in groups of four characters, so any other length is refused before decoding.
    // Line breaks no longer count here.
    if (clean.size() % 4 != 0) return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as decoded zero bytes.
    std::size_t padding = 0;
    while (padding < 2 && !clean.empty() && clean[clean.size() - 1 - padding] == '=') ++padding;
    // "QUI=" decodes to 3 bytes of which 1 is padding, so 2 bytes remain: "AB".
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

namespace {

std::optional<std::string> Inflate(const std::string& packed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    std::vector<char> buffer(64 * 1024);
    int result = Z_OK;
    // Each round empties the 64 KB buffer into out. Input that stops too early ends the loop as
    // well: without progress inflate answers Z_BUF_ERROR.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    // Z_STREAM_END is the one proof that the whole stream was read; a partly unpacked text is
    // dropped.
    if (result != Z_STREAM_END) return std::nullopt;
    return out;
}

// Length of the quoted piece starting at text[start] (the quote), or 0 when it does not close.
std::size_t QuotedLength(std::string_view text, std::size_t start, char close) {
    const std::size_t end = text.find(close, start + 1);
    return end == std::string_view::npos ? 0 : end - start + 1;
}

}  // namespace

std::string PackKeptText(std::string_view text) { return CompressText(text); }

std::optional<std::string> UnpackKeptText(std::string_view packed) {
    const auto bytes = DecodeBase64(packed);
    if (!bytes) return std::nullopt;
    return Inflate(*bytes);
}

std::string MaskErrorValues(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        std::size_t quoted = 0;
        if (c == '\'' || c == '"') quoted = QuotedLength(text, i, c);
        // For "Key (id)=(42)" the name in the first parentheses stays and the second becomes
        // "(***)".
        if (c == '(' && i > 0 && text[i - 1] == '=') quoted = QuotedLength(text, i, ')');
        if (quoted > 0) {
            out += c;
            out += kMask;
            out += text[i + quoted - 1];
            i += quoted;
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            // Digit runs of six or more are masked: "12345" stays, "123456" becomes "***".
            out += end - i >= 6 ? std::string(kMask) : std::string(text.substr(i, end - i));
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace fenk

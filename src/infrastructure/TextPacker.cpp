#include "infrastructure/TextPacker.h"

#include <algorithm>
#include <cstdint>

namespace fenk {

namespace {

constexpr std::size_t kLineLength = 76;
// Room for deflate's output of one call.
constexpr std::size_t kOutputPiece = 64 * 1024;
// avail_in is 32 bits wide.
constexpr std::size_t kMostInput = std::size_t{1} << 30;

std::string Base64WithLineBreaks(const unsigned char* data, std::size_t size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(TTextPacker::PackedLength(size));
    std::size_t column = 0;
    auto put = [&](char c) {
        out.push_back(c);
        if (++column == kLineLength) {
            out += "\r\n";
            column = 0;
        }
    };
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t n = std::min<std::size_t>(3, size - i);
        std::uint32_t triple = static_cast<std::uint32_t>(data[i]) << 16;
        if (n > 1) triple |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (n > 2) triple |= data[i + 2];
        put(kAlphabet[(triple >> 18) & 0x3F]);
        put(kAlphabet[(triple >> 12) & 0x3F]);
        put(n > 1 ? kAlphabet[(triple >> 6) & 0x3F] : '=');
        put(n > 2 ? kAlphabet[triple & 0x3F] : '=');
    }
    return out;
}

}  // namespace

std::size_t TTextPacker::PackedLength(std::size_t streamBytes) {
    const std::size_t characters = (streamBytes + 2) / 3 * 4;
    return characters + 2 * (characters / kLineLength);
}

TTextPacker::TTextPacker(std::optional<std::size_t> limit) : limit_(limit), room_(kOutputPiece) {
    open_ = deflateInit(&stream_, Z_BEST_COMPRESSION) == Z_OK;
    stopped_ = !open_;
}

TTextPacker::~TTextPacker() {
    if (open_) deflateEnd(&stream_);
}

// Deflated through a piece of room into the stream's bytes, which grow with
// the packed text: a buffer of compressBound would cost a large message's
// size once more, although its packed text is a fraction of it.
bool TTextPacker::Deflate(std::string_view piece, int flush) {
    std::size_t consumed = 0;
    for (;;) {
        if (stream_.avail_in == 0 && consumed < piece.size()) {
            const std::size_t part = std::min(kMostInput, piece.size() - consumed);
            stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data() + consumed));
            stream_.avail_in = static_cast<uInt>(part);
            consumed += part;
        }
        const int mode = consumed == piece.size() ? flush : Z_NO_FLUSH;
        stream_.next_out = room_.data();
        stream_.avail_out = static_cast<uInt>(room_.size());
        const int rc = deflate(&stream_, mode);
        deflated_.insert(deflated_.end(), room_.data(), room_.data() + (room_.size() - stream_.avail_out));
        if (limit_ && PackedLength(deflated_.size()) > *limit_) return false;
        if (rc == Z_STREAM_END) return true;
        // Only memory exhaustion stops the stream short of its end.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && mode == Z_NO_FLUSH)) return false;
        // Everything given was taken, and no output waits for room.
        if (mode == Z_NO_FLUSH && consumed == piece.size() && stream_.avail_in == 0 && stream_.avail_out != 0)
            return true;
    }
}

bool TTextPacker::Add(std::string_view piece) {
    if (stopped_) return false;
    if (piece.empty()) return true;
    if (!Deflate(piece, Z_NO_FLUSH)) stopped_ = true;
    return !stopped_;
}

std::optional<std::string> TTextPacker::Finish() {
    if (stopped_) return std::nullopt;
    stopped_ = true;
    if (!Deflate(std::string_view(), Z_FINISH)) return std::nullopt;
    return Base64WithLineBreaks(deflated_.data(), deflated_.size());
}

}  // namespace fenk

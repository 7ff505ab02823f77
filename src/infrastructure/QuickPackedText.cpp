/*
 * Packs a text into a single LZ4 frame in memory and streams it back out. The constructor appends
 * the frame header, the compressed pieces and the end mark to packed_ in that order. Unpack reads
 * them through a context of its own and leaves packed_ as it is, so the text can be read back more
 * than once.
 */
#include "infrastructure/QuickPackedText.h"

#include <lz4frame.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace fenk {

namespace {

struct TCompressionFree {
    void operator()(LZ4F_cctx* context) const { LZ4F_freeCompressionContext(context); }
};
struct TDecompressionFree {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

void Check(std::size_t code) {
    if (LZ4F_isError(code)) throw std::runtime_error(std::string("LZ4: ") + LZ4F_getErrorName(code));
}

}  // namespace

// Packed piece by piece, so that no buffer of the text's size is needed beside it.
TQuickPackedText::TQuickPackedText(std::string_view text) {
    LZ4F_cctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createCompressionContext(&raw, LZ4F_VERSION))) throw std::bad_alloc();
    const std::unique_ptr<LZ4F_cctx, TCompressionFree> context(raw);
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.blockSizeID = LZ4F_max64KB;
    preferences.frameInfo.blockMode = LZ4F_blockLinked;
    // LZ4F_compressEnd fails when the bytes fed in differ from a declared size; 0 declares none,
    // which suits an empty text.
    preferences.frameInfo.contentSize = text.size();
    // Worst-case output of one piece plus the header, because the same buffer serves begin, update
    // and end.
    std::vector<char> room(LZ4F_compressBound(kPieceBytes, &preferences) + LZ4F_HEADER_SIZE_MAX);
    std::size_t written = LZ4F_compressBegin(context.get(), room.data(), room.size(), &preferences);
    Check(written);
    packed_.append(room.data(), written);
    for (std::size_t from = 0; from < text.size(); from += kPieceBytes) {
        const std::string_view piece = text.substr(from, kPieceBytes);
        // May return 0 when LZ4 keeps the input in its own buffer; the bytes then come out with a
        // later call.
        written =
            LZ4F_compressUpdate(context.get(), room.data(), room.size(), piece.data(), piece.size(), nullptr);
        Check(written);
        packed_.append(room.data(), written);
    }
    written = LZ4F_compressEnd(context.get(), room.data(), room.size(), nullptr);
    Check(written);
    packed_.append(room.data(), written);
    packed_.shrink_to_fit();
}

bool TQuickPackedText::Unpack(const std::function<bool(std::string_view)>& take) const {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION))) return false;
    const std::unique_ptr<LZ4F_dctx, TDecompressionFree> context(raw);
    std::vector<char> piece(kPieceBytes);
    const char* next = packed_.data();
    const char* const end = packed_.data() + packed_.size();
    for (;;) {
        std::size_t outSize = piece.size();
        // Goes in as the bytes on offer and comes back as the bytes consumed, which is how far
        // next may move.
        std::size_t inSize = static_cast<std::size_t>(end - next);
        const std::size_t hint =
            LZ4F_decompress(context.get(), piece.data(), &outSize, next, &inSize, nullptr);
        if (LZ4F_isError(hint)) return false;
        next += inSize;
        // A caller that has seen enough is a success, not a failed read.
        if (outSize > 0 && !take(std::string_view(piece.data(), outSize))) return true;
        if (hint == 0) return true;                     // the frame is complete
        if (next == end && outSize == 0) return false;  // cut short: cannot be, it is our own
    }
}

}  // namespace fenk

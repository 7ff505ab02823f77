#pragma once
// A large text held packed for a while, fast (LZ4 frames of 64 KiB blocks)
// rather than small: what it takes is a fraction of the text, and reading it
// back, piece by piece, costs a fraction of packing it for storage.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace fenk {

class TQuickPackedText {
public:
    // Throws std::bad_alloc, or std::runtime_error when the packer fails.
    explicit TQuickPackedText(std::string_view text);

    // Hands the text to take in pieces of at most kPieceBytes, in order, until
    // take returns false. False when the text could not be read back (memory).
    bool Unpack(const std::function<bool(std::string_view)>& take) const;

    std::size_t PackedBytes() const { return packed_.size(); }

    static constexpr std::size_t kPieceBytes = 64 * 1024;

private:
    std::string packed_;
};

}  // namespace fenk

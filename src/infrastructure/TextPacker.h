#pragma once
// The packed form of a text (CompressText): deflate at level 9 into a zlib
// stream, in Base64 with CR LF after every 76 characters. The text may come
// in pieces; the stream is the same as when it comes whole. With a limit,
// packing stops as soon as the packed text is known to be longer: deflate's
// output only grows, and so does its Base64 length.
#include <zlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenk {

class TTextPacker {
public:
    // limit: the longest packed text wanted, in characters (line breaks counted).
    explicit TTextPacker(std::optional<std::size_t> limit = std::nullopt);
    TTextPacker(const TTextPacker&) = delete;
    TTextPacker& operator=(const TTextPacker&) = delete;
    ~TTextPacker();

    // The next piece of the text; false once packing has stopped (the packed
    // text is longer than the limit, or memory ran out): the rest is not needed.
    bool Add(std::string_view piece);
    // The packed text; nullopt when it is longer than the limit. Once only.
    std::optional<std::string> Finish();

    // Characters of the packed form of a stream of that many bytes.
    static std::size_t PackedLength(std::size_t streamBytes);

private:
    bool Deflate(std::string_view piece, int flush);

    std::optional<std::size_t> limit_;
    z_stream stream_{};
    bool open_ = false;
    bool stopped_ = false;
    std::vector<unsigned char> room_;
    std::vector<unsigned char> deflated_;
};

}  // namespace fenk

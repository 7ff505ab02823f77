#pragma once
// The parser's own copy of a message, parsed in place. Kept in malloc'd
// memory so that, once the tree's texts are packed at its front, the rest can
// be given back without a copy (realloc shrinks a large block where it lies).
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace fenk {

class TParseBuffer {
public:
    TParseBuffer() = default;
    // A copy of text with a terminating NUL behind it; throws std::bad_alloc.
    explicit TParseBuffer(std::string_view text);

    char* Data() { return data_.get(); }
    const char* Data() const { return data_.get(); }
    // Without the terminating NUL.
    std::size_t Size() const { return size_; }
    // Keeps the first size bytes (no NUL behind them) and gives the rest
    // back. The bytes may move: views into the buffer must be taken again.
    void Shrink(std::size_t size);

private:
    struct TFree {
        void operator()(char* data) const { std::free(data); }
    };
    std::unique_ptr<char, TFree> data_;
    std::size_t size_ = 0;
};

}  // namespace fenk

#include "infrastructure/ParseBuffer.h"

#include <cstring>
#include <new>

namespace fenk {

TParseBuffer::TParseBuffer(std::string_view text) : data_(static_cast<char*>(std::malloc(text.size() + 1))) {
    if (!data_) throw std::bad_alloc();
    if (!text.empty()) std::memcpy(data_.get(), text.data(), text.size());
    data_.get()[text.size()] = '\0';
    size_ = text.size();
}

void TParseBuffer::Shrink(std::size_t size) {
    if (size >= size_) return;
    if (size == 0) {
        data_.reset();
        size_ = 0;
        return;
    }
    // A failed shrink keeps the block as it was, which is no harm.
    if (char* shrunk = static_cast<char*>(std::realloc(data_.get(), size))) {
        (void)data_.release();
        data_.reset(shrunk);
    }
    size_ = size;
}

}  // namespace fenk

/*
 * Grows by copying the bytes into a larger block, so a pointer from room is good only until a
 * later call has to grow the buffer.
 */
#include "exchange/byte_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace exchange {

char* byte_buffer::room(std::size_t size) {
    if (capacity_ - size_ < size) {
        // At least doubles: 4000 bytes in a capacity of 4096, asked for 200 more, give 8192.
        const std::size_t capacity = std::max({capacity_ * 2, size_ + size, std::size_t{4096}});
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) {
            std::memcpy(grown.get(), data_.get(), size_);
        }
        data_ = std::move(grown);
        capacity_ = capacity;
    }
    return data_.get() + size_;
}

void byte_buffer::append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    keep(bytes.size());
}

}  // namespace exchange

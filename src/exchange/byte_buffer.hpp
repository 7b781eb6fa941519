#pragma once
// A growing run of bytes that is written into directly: room is asked for, filled, then kept.
// Nothing is zeroed or copied byte by byte, which keeps the export's hot path to plain stores.

#include <cstddef>
#include <memory>
#include <string_view>

namespace exchange {

class byte_buffer {
  public:
    // A place for at least `size` more bytes; what is written there counts once kept.
    char* room(std::size_t size);
    void keep(std::size_t size) noexcept { size_ += size; }
    void append(std::string_view bytes);

    std::string_view view() const noexcept { return {data_.get(), size_}; }
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept { size_ = 0; }

  private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace exchange

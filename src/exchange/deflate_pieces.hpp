#pragma once
// A long run of bytes compressed in pieces that zlib deflates one by one, each on its own and so
// on any thread, into raw deflate data. Every piece but the last ends on a byte boundary with an
// empty stored block (a sync flush), the last one ends the stream; joined in order, the pieces
// are one deflate stream of the whole run, as a zip archive holds it. The CRC-32 and the sizes
// of the whole are summed from the pieces'.

#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

// How hard zlib tries (1 to 9): the fastest; it still makes the sheet some seven times smaller.
inline constexpr int piece_compression_level = 1;

struct deflated_piece {
    std::string bytes;       // raw deflate data
    std::uint32_t crc = 0;   // the CRC-32 of the piece's bytes before compression
    std::uint64_t size = 0;  // their number
};

// Compresses `bytes` as a piece of a stream, `last` its end; throws std::bad_alloc.
deflated_piece deflate_piece(std::string_view bytes, bool last,
                             int level = piece_compression_level);

// What a stream's pieces sum up to, added in their order.
class deflated_sum {
  public:
    void add(const deflated_piece& piece) noexcept;
    void add(const deflated_sum& following) noexcept;  // the pieces summed in `following`

    std::uint32_t crc() const noexcept { return crc_; }
    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t compressed_size() const noexcept { return compressed_size_; }

  private:
    std::uint32_t crc_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t compressed_size_ = 0;
};

}  // namespace exchange

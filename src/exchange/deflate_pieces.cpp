#include "exchange/deflate_pieces.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace exchange {
namespace {

constexpr int raw_window_bits = -15;  // a 32 KB window, no zlib header or trailer
constexpr int memory_level = 8;
constexpr std::size_t flush_room = 64;  // a block's end, the empty block of a sync flush
constexpr std::size_t usual_ratio = 4;

// A deflate stream that is ended however its use ends.
class deflater {
  public:
    explicit deflater(int level) {
        if (deflateInit2(&stream_, level, Z_DEFLATED, raw_window_bits, memory_level,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();  // zlib fails here only for want of memory
        }
    }
    ~deflater() { deflateEnd(&stream_); }
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;

    z_stream& operator*() noexcept { return stream_; }

  private:
    z_stream stream_{};
};

// zlib counts in 32-bit units: a piece larger than that is taken in several steps.
constexpr std::size_t most_per_step = std::numeric_limits<uInt>::max();

std::uint32_t crc_of(std::string_view bytes) noexcept {
    uLong crc = crc32(0, nullptr, 0);
    while (!bytes.empty()) {
        const std::size_t step = std::min(bytes.size(), most_per_step);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(step));
        bytes.remove_prefix(step);
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace

deflated_piece deflate_piece(std::string_view bytes, bool last, int level) {
    deflater compressing(level);
    z_stream& stream = *compressing;
    deflated_piece piece;
    piece.crc = crc_of(bytes);
    piece.size = bytes.size();
    // Room for what the sheet's text usually comes to, made more should a piece need it.
    piece.bytes.resize(bytes.size() / usual_ratio + flush_room);
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    const auto* next = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    for (;;) {
        if (stream.avail_in == 0 && left > 0) {
            const std::size_t step = std::min(left, most_per_step);
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = static_cast<uInt>(step);
            next += step;
            left -= step;
        }
        const std::size_t written = stream.total_out;
        if (written == piece.bytes.size()) {
            piece.bytes.resize(piece.bytes.size() * 2);
        }
        stream.next_out = reinterpret_cast<Bytef*>(piece.bytes.data() + written);
        stream.avail_out = static_cast<uInt>(std::min(piece.bytes.size() - written, most_per_step));
        const bool all_in = left == 0;
        const int done = deflate(&stream, all_in ? flush : Z_NO_FLUSH);
        if (done != Z_OK && done != Z_STREAM_END) {
            throw std::bad_alloc();  // no other failure can come of a stream used as here
        }
        // A flush is whole once deflate leaves room unused; the last piece once the stream ends.
        if (all_in && stream.avail_in == 0 &&
            (last ? done == Z_STREAM_END : stream.avail_out != 0)) {
            break;
        }
    }
    piece.bytes.resize(stream.total_out);
    piece.bytes.shrink_to_fit();  // it waits its turn in the room it takes
    return piece;
}

void deflated_sum::add(const deflated_piece& piece) noexcept {
    crc_ = static_cast<std::uint32_t>(
        crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.size)));
    size_ += piece.size;
    compressed_size_ += piece.bytes.size();
}

void deflated_sum::add(const deflated_sum& following) noexcept {
    crc_ = static_cast<std::uint32_t>(
        crc32_combine(crc_, following.crc_, static_cast<z_off_t>(following.size_)));
    size_ += following.size_;
    compressed_size_ += following.compressed_size_;
}

}  // namespace exchange

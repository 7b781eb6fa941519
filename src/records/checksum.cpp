#include "records/checksum.hpp"

#include <cstring>

namespace records {
namespace {

constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;

std::uint64_t mixed(std::uint64_t running, std::uint64_t word) noexcept {
    running = (running ^ word) * multiplier;
    return running ^ (running >> 29);
}

std::uint64_t word_at(const std::byte* bytes) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    return word;
}

}  // namespace

std::uint64_t checksum(std::span<const std::byte> bytes, std::uint64_t running) noexcept {
    // Four lanes of 8-byte words side by side, so that no multiplication waits for the one
    // before it; they are folded into one at the end.
    std::uint64_t lanes[4] = {running, running ^ 1, running ^ 2, running ^ 3};
    std::size_t at = 0;
    for (; at + 32 <= bytes.size(); at += 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes[lane] = mixed(lanes[lane], word_at(bytes.data() + at + 8 * lane));
        }
    }
    std::uint64_t folded = mixed(mixed(mixed(lanes[0], lanes[1]), lanes[2]), lanes[3]);
    for (; at + 8 <= bytes.size(); at += 8) {
        folded = mixed(folded, word_at(bytes.data() + at));
    }
    // The last bytes, with their count, so that trailing zero bytes still count.
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    return mixed(folded, tail ^ (std::uint64_t{bytes.size() - at} << 56) ^ bytes.size());
}

}  // namespace records

#include "records/checksum.hpp"

#include <cstring>

namespace records {
namespace {

constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15u;

std::uint64_t mixed(std::uint64_t running, std::uint64_t word) noexcept {
    running = (running ^ word) * multiplier;
    return running ^ (running >> 29);
}

}  // namespace

std::uint64_t checksum(std::span<const std::byte> bytes, std::uint64_t running) noexcept {
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + at, 8);
        running = mixed(running, word);
    }
    if (at == bytes.size()) {
        return running;
    }
    // The last bytes, with their count, so that trailing zero bytes still count.
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
    return mixed(running, tail ^ (std::uint64_t{bytes.size() - at} << 56));
}

}  // namespace records

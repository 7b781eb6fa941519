#include "operations/sort_keys.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace operations {
namespace {

// which they differ: the byte's place, and how many keys have each value of it. A place of
// length_byte means that the prefix tells none of them apart.
struct dealt_keys {
    std::size_t depth;
    std::array<std::uint32_t, 256> counts;
};

dealt_keys deal_by_byte(sort_key* first, sort_key* last, std::size_t depth) {
    const auto size = static_cast<std::size_t>(last - first);
    for (; depth < length_byte; ++depth) {
        dealt_keys dealt{depth, {}};
        for (const sort_key* key = first; key != last; ++key) {
            ++dealt.counts[key->prefix[depth]];
        }
        if (std::find(dealt.counts.begin(), dealt.counts.end(), size) != dealt.counts.end()) {
            continue;  // all alike in this byte too
        }
        std::array<std::uint32_t, 256> next{};
        std::array<std::uint32_t, 256> end{};
        std::uint32_t at = 0;
        for (std::size_t byte = 0; byte < 256; ++byte) {
            next[byte] = at;
            at += dealt.counts[byte];
            end[byte] = at;
        }
        // Each key is swapped straight into the bucket its byte names.
        for (std::size_t byte = 0; byte < 256; ++byte) {
            while (next[byte] < end[byte]) {
                sort_key moving = first[next[byte]];
                for (std::uint8_t to = moving.prefix[depth]; to != byte;
                     to = moving.prefix[depth]) {
                    std::swap(moving, first[next[to]++]);
                }
                first[next[byte]++] = moving;
            }
        }
        return dealt;
    }
    return {length_byte, {}};
}

}  // namespace

// Below this many keys a comparison sort is cheaper than dealing them by a byte.
constexpr std::size_t comparison_sort_below = 256;

void sort_alike(sort_key* first, sort_key* last, std::size_t depth, const name_then_place& before) {
    if (static_cast<std::size_t>(last - first) < comparison_sort_below) {
        std::sort(first, last, before);
        return;
    }
    const dealt_keys dealt = deal_by_byte(first, last, depth);
    if (dealt.depth == length_byte) {
        std::sort(first, last, before);
        return;
    }
    for (const std::uint32_t count : dealt.counts) {
        if (count > 1) {
            sort_alike(first, first + count, dealt.depth + 1, before);
        }
        first += count;
    }
}

}  // namespace operations

#pragma once
// The sort's keys: a name's first bytes, its length and its place in the file, 32 bytes each, in
// an order that is the names' code page 866 byte order and then the file order; and their sort,
// an in-place MSD radix sort (American flag sort) that leaves small buckets to a comparison sort.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "records/patient_record.hpp"

namespace operations {

// A name's first 27 bytes, zero-padded, then its length, and its place in the file: 32 bytes,
// two to a line of the cache. Compared as bytes, keys order names as the full byte comparison
// does wherever their first 27 bytes differ or one name is no longer than that (a name that ends
// early pads with the smallest byte, and the length then puts the shorter first), so nearly
// every comparison stays inside the keys.
struct sort_key {
    std::array<std::uint8_t, 28> prefix;
    std::uint32_t place;
};
static_assert(sizeof(sort_key) == 32);

constexpr std::size_t prefix_bytes = 27;
constexpr std::size_t length_byte = prefix_bytes;

inline sort_key key_of(const records::patient_record& record, std::uint32_t place) noexcept {
    const std::string_view name = records::full_name(record);
    sort_key key{};
    std::memcpy(key.prefix.data(), name.data(), std::min(name.size(), prefix_bytes));
    key.prefix[length_byte] = static_cast<std::uint8_t>(name.size());
    key.place = place;
    return key;
}

// Eight bytes of a prefix as a big-endian number, so that numbers compare as the bytes do.
inline std::uint64_t word_at(const sort_key& key, std::size_t word) noexcept {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, key.prefix.data() + word * 8, sizeof bytes);
    if constexpr (std::endian::native == std::endian::little) {
        bytes = __builtin_bswap64(bytes);
    }
    return bytes;
}

// The prefix's last four bytes (name bytes 24 .. 26 and the length) the same way.
inline std::uint32_t last_bytes(const sort_key& key) noexcept {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, key.prefix.data() + 24, sizeof bytes);
    if constexpr (std::endian::native == std::endian::little) {
        bytes = __builtin_bswap32(bytes);
    }
    return bytes;
}

// The code page 866 byte order of the names, then the file order: a total order, so the
// unstable sorts of the keys give the stable result.
class name_then_place {
  public:
    explicit name_then_place(std::span<const records::patient_record> loaded) : loaded_(loaded) {}

    bool operator()(const sort_key& left, const sort_key& right) const noexcept {
        for (std::size_t word = 0; word < 3; ++word) {
            const std::uint64_t left_word = word_at(left, word);
            const std::uint64_t right_word = word_at(right, word);
            if (left_word != right_word) {
                return left_word < right_word;
            }
        }
        const std::uint32_t left_last = last_bytes(left);
        const std::uint32_t right_last = last_bytes(right);
        if ((left_last ^ right_last) >> 8 != 0) {
            return left_last < right_last;
        }
        const unsigned left_length = left.prefix[length_byte];
        const unsigned right_length = right.prefix[length_byte];
        if (std::min(left_length, right_length) <= prefix_bytes) {
            // The shorter name is the start of the other one, or the names are the same.
            return left_length != right_length ? left_length < right_length
                                               : left.place < right.place;
        }
        const std::string_view left_rest = rest_of(left);
        const std::string_view right_rest = rest_of(right);
        if (left_rest != right_rest) {
            return records::name_less(left_rest, right_rest);
        }
        return left.place < right.place;
    }

  private:
    std::string_view rest_of(const sort_key& key) const noexcept {
        return records::full_name(loaded_[key.place]).substr(prefix_bytes);
    }

    std::span<const records::patient_record> loaded_;
};

// Keys alike in their first `depth` bytes, dealt in place by the first byte from `depth` on in

// Sorts keys alike in their first `depth` bytes (0: any keys): dealt in place by their first
// differing byte (American flag sort) and each bucket sorted on from the next byte, until a
// bucket is small enough for a comparison sort to be cheaper, or only the length and what lies
// beyond the prefix are left to tell the keys apart.
void sort_alike(sort_key* first, sort_key* last, std::size_t depth, const name_then_place& before);

}  // namespace operations

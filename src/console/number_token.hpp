#pragma once
// The integer syntax of read_number, apart from the reading.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace console {

// Longest token read_number takes; characters beyond it stay in the line.
inline constexpr std::size_t max_number_token = 32;

// An optional "+" or "-", then decimal digits within -2147483648..2147483647, or "$" and
// hexadecimal digits (either case) that fit in 32 bits, taken as two's complement. A leading
// "-" negates either form. Anything else, or a token not used up whole, has no value.
std::optional<std::int32_t> parse_number(std::string_view token) noexcept;

}  // namespace console

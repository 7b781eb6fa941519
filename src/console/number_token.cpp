/*
 * Converts a whole token to a signed 32-bit value or to nothing. The sign and the "$" prefix are
 * stripped first, then the remaining digits are gathered as an unsigned 64-bit magnitude under a
 * limit chosen for that form, and the sign is applied last.
 */
#include "console/number_token.hpp"

namespace console {
namespace {

int digit_value(char character, int base) noexcept {
    // Starting at the base makes any other character fail the final range check, as 'a' (10) does
    // in base 10.
    int value = base;
    if (character >= '0' && character <= '9') {
        value = character - '0';
    } else if (character >= 'a' && character <= 'f') {
        value = character - 'a' + 10;
    } else if (character >= 'A' && character <= 'F') {
        value = character - 'A' + 10;
    }
    return value < base ? value : -1;
}

// The digits as an unsigned magnitude, or nothing when empty, not digits, or above `limit`.
std::optional<std::uint64_t> magnitude(std::string_view digits, int base,
                                       std::uint64_t limit) noexcept {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char character : digits) {
        const int digit = digit_value(character, base);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checking after every digit keeps the value within 32 bits before the next
        // multiplication, so a long token cannot overflow the 64-bit sum.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::optional<std::int32_t> parse_number(std::string_view token) noexcept {
    bool negative = false;
    if (!token.empty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token.remove_prefix(1);
    }
    if (!token.empty() && token.front() == '$') {
        const auto bits = magnitude(token.substr(1), 16, 0xFFFFFFFFu);
        if (!bits) {
            return std::nullopt;
        }
        // The cast reinterprets the bits: "$FFFFFFFF" gives -1.
        const auto value = static_cast<std::uint32_t>(*bits);
        // Negation in 32-bit two's complement, so "-$80000000" stays -2147483648.
        return static_cast<std::int32_t>(negative ? 0u - value : value);
    }
    // The negative range reaches one further, so "-2147483648" passes and "2147483648" does not.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    const auto value = magnitude(token, 10, limit);
    if (!value) {
        return std::nullopt;
    }
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*value))
                    : static_cast<std::int32_t>(*value);
}

}  // namespace console

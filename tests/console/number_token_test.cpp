/*
 * Runs console::parse_number over tables of tokens and compares the result with an expected value
 * or with nothing. The tables cover decimal tokens, hexadecimal ones marked by $, and tokens that
 * must be refused. GoogleTest finds PrintTo through the type of its argument and uses it to print
 * a token_case.
 */
#include "console/number_token.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct token_case {
    std::string token;
    std::optional<std::int32_t> value;  // nothing: not an integer
};

// Bytes outside printable ASCII shown as \xNN, so test names stay readable.
void PrintTo(const token_case& sample, std::ostream* out) {
    *out << '"';
    for (const char character : sample.token) {
        // Plain char may be signed; without the cast a byte such as 0xB2 would be negative and
        // byte >> 4 would index before the hex digits.
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte < 0x7F) {
            *out << character;
        } else {
            constexpr char hex[] = "0123456789ABCDEF";
            *out << "\\x" << hex[byte >> 4] << hex[byte & 0x0F];
        }
    }
    *out << '"';
}

class ParseNumber : public ::testing::TestWithParam<token_case> {};

// Both sides are optionals, so a refused token never compares equal to a parsed 0.
TEST_P(ParseNumber, GivesTheTokensValueOrNothing) {
    EXPECT_EQ(console::parse_number(GetParam().token), GetParam().value);
}

constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::nullopt_t invalid = std::nullopt;

// The range depends on the sign: 2147483648 is accepted with a minus and refused without.
// 4294967296 is 2 to the 32nd and would wrap to 0 if overflow went unnoticed. Leading zeros do not
// count, however many there are.
INSTANTIATE_TEST_SUITE_P(
    Decimal, ParseNumber,
    ::testing::Values(token_case{"42", 42}, token_case{"0", 0}, token_case{"-7", -7},
                      token_case{"+7", 7}, token_case{"-0", 0}, token_case{"007", 7},
                      token_case{"-2147483648", int32_min}, token_case{"2147483647", int32_max},
                      token_case{"+2147483647", int32_max}, token_case{"2147483648", invalid},
                      token_case{"-2147483649", invalid}, token_case{"4294967296", invalid},
                      token_case{"99999999999999999999", invalid},
                      token_case{"00000000000000000000002147483647", int32_max},
                      token_case{"-0000000000000000000002147483648", int32_min},
                      token_case{"00000000000000000000002147483648", invalid}));

// Hexadecimal digits give a 32-bit pattern read as two's complement, so $FFFFFFFF is -1 and its
// negation 1. Negating $80000000 gives the same value again. A ninth significant digit is refused.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, ParseNumber,
    ::testing::Values(token_case{"$1F", 31}, token_case{"$1f", 31}, token_case{"$aBcD", 0xABCD},
                      token_case{"$0", 0}, token_case{"$7FFFFFFF", int32_max},
                      token_case{"$80000000", int32_min}, token_case{"$FFFFFFFF", -1},
                      token_case{"$ffffffff", -1}, token_case{"$100000000", invalid},
                      token_case{"-$1", -1}, token_case{"+$10", 16},
                      token_case{"-$80000000", int32_min}, token_case{"-$FFFFFFFF", 1},
                      token_case{"$0000000000000000000000000000001", 1},
                      token_case{"$00000000000000000000000FFFFFFFF", -1},
                      token_case{"$00000000000000000000001FFFFFFFF", invalid}));

// One sign at most, and it stands before the $. At least one digit must follow, and the whole
// token has to be used up: 12abc is refused, not read as 12.
INSTANTIATE_TEST_SUITE_P(NotIntegers, ParseNumber,
                         ::testing::Values(token_case{"", invalid}, token_case{"+", invalid},
                                           token_case{"-", invalid}, token_case{"$", invalid},
                                           token_case{"-$", invalid}, token_case{"+-5", invalid},
                                           token_case{"--5", invalid}, token_case{"$-5", invalid},
                                           token_case{"$$5", invalid}, token_case{"$g", invalid},
                                           token_case{"$1G", invalid}, token_case{"12abc", invalid},
                                           token_case{"1F", invalid}, token_case{"1$F", invalid},
                                           token_case{"5-", invalid}, token_case{"1.5", invalid},
                                           token_case{"1e3", invalid}, token_case{"0x1F", invalid},
                                           token_case{std::string("4\xB2"), invalid}));

}  // namespace

// Typed lines through console::read_number, checked against a reference reading of the integer
// syntax written here from scratch (std::from_chars does the digit work).
//
// The input is split at '\n' into typed lines. The lines the console will hold are modelled
// (bytes of 0x20 and above, at most 126 per line, then CR LF), cut into tokens the way
// read_number does (blanks and control bytes separate, at most 32 bytes a token), and
// read_number is called once per token while the reference accepts them: a token it rejects
// would stop the process, so such a token is checked through console::parse_number instead.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/number_token.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::size_t longest_line = 126;
constexpr std::size_t longest_token = 32;

// Optional sign, then decimal digits within int32, or "$" and hexadecimal digits within 32 bits
// read as two's complement; a "-" negates either. All of the token must be used.
std::optional<std::int32_t> reference_value(std::string_view token) {
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    const bool hexadecimal = !token.empty() && token[0] == '$';
    if (hexadecimal) {
        token.remove_prefix(1);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), magnitude,
                                              hexadecimal ? 16 : 10);
    if (token.empty() || error != std::errc{} || end != token.data() + token.size()) {
        return std::nullopt;
    }
    if (hexadecimal) {
        if (magnitude > 0xFFFF'FFFFu) {
            return std::nullopt;
        }
        const auto bits = static_cast<std::uint32_t>(magnitude);
        return static_cast<std::int32_t>(negative ? ~bits + 1u : bits);
    }
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (magnitude > 2'147'483'648u || value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// What line entry stores for one typed line, line end included.
std::string stored_line(std::string_view typed) {
    std::string line;
    for (const char byte : typed) {
        if (static_cast<unsigned char>(byte) >= 0x20 && line.size() < longest_line) {
            line.push_back(byte);
        }
    }
    return line + "\r\n";
}

std::vector<std::string> tokens_of(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) <= 0x20) {
            ++at;
            continue;
        }
        std::string token;
        while (at < text.size() && static_cast<unsigned char>(text[at]) > 0x20 &&
               token.size() < longest_token) {
            token.push_back(text[at++]);
        }
        tokens.push_back(token);
    }
    return tokens;
}

void check_parse(std::string_view token) {
    if (console::parse_number(token) != reference_value(token)) {
        fuzzing::fail("parse_number and the reference disagree on a token");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::treat_program_stop_as_crash();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The whole input as one token too: long, and with any bytes in it.
    check_parse(input);

    console::scripted_port& port = fuzzing::scripted_port();
    port.discard_pending_keys();
    const auto attached = console::attach(port);
    std::string stored;
    std::size_t line_start = 0;
    while (line_start <= input.size()) {
        const std::size_t line_end = std::min(input.find('\n', line_start), input.size());
        const std::string_view typed = input.substr(line_start, line_end - line_start);
        port.type(typed);
        port.type("\n");
        stored += stored_line(typed);
        line_start = line_end + 1;
    }

    for (const std::string& token : tokens_of(stored)) {
        check_parse(token);
        const auto expected = reference_value(token);
        if (!expected) {
            break;
        }
        if (console::read_number() != *expected) {
            fuzzing::fail("read_number returned another value than the reference");
        }
    }
    return 0;
}

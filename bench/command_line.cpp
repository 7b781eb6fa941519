/*
 * Turns `--name=value` arguments into numbers, or ends the program when a value is faulty.
 * take_option compacts argv in place and returns a view into the argument's own characters, which
 * the parsers split at commas without copying. Each item goes through integer or positive_integer,
 * whose empty result the callers answer with refuse.
 */
#include "command_line.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {
namespace {

[[noreturn]] void refuse(std::string_view option, std::string_view value, const char* why) {
    // A string_view need not end in a null character, so each is printed with its length, which
    // `%.*s` takes as an int.
    std::fprintf(stderr, "--%.*s=%.*s: %s\n", static_cast<int>(option.size()), option.data(),
                 static_cast<int>(value.size()), value.data(), why);
    std::exit(2);
}

std::optional<std::int32_t> integer(std::string_view text) {
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character that doesn't fit, so "12x" is caught only by
    // comparing `end`; empty and overflowing text set `error`.
    if (error != std::errc{} || end != text.data() + text.size() || number < 0) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int32_t> positive_integer(std::string_view text) {
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size() || number <= 0) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::optional<std::string_view> take_option(int& argc, char** argv, std::string_view name) {
    const std::string prefix = "--" + std::string(name) + "=";
    std::optional<std::string_view> value;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(prefix)) {
            value = argument.substr(prefix.size());
        } else {
            // `kept` never passes `i`, so no argument is overwritten before it has been read, and
            // the rest keep their order.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return value;
}

std::vector<std::int32_t> parse_record_counts(std::string_view value) {
    std::vector<std::int32_t> counts;
    std::string_view rest = value;
    for (;;) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr(0, npos) takes all that is left. A trailing comma leaves an
        // empty item, which is refused.
        const auto count = positive_integer(rest.substr(0, comma));
        if (!count) {
            refuse("records", value, "expected record counts such as 1000,30000,1000000");
        }
        counts.push_back(*count);
        if (comma == std::string_view::npos) {
            return counts;
        }
        rest.remove_prefix(comma + 1);
    }
}

std::vector<int> parse_processors(std::string_view value) {
    std::vector<int> processors;
    std::string_view rest = value;
    for (;;) {
        const std::string_view item = rest.substr(0, rest.find(','));
        const std::size_t dash = item.find('-');
        const auto first = integer(item.substr(0, dash));
        // A lone number is a range of one: "0-2,5" gives 0, 1, 2, 5.
        const auto last = dash == std::string_view::npos ? first : integer(item.substr(dash + 1));
        if (!first || !last || *last < *first) {
            refuse("cpus", value, "expected processor numbers such as 0,1 or 0-3");
        }
        for (int processor = *first; processor <= *last; ++processor) {
            processors.push_back(processor);
        }
        // Equal sizes mean no comma followed the item.
        if (item.size() == rest.size()) {
            return processors;
        }
        rest.remove_prefix(item.size() + 1);
    }
}

int parse_positive(std::string_view option, std::string_view value) {
    const auto number = positive_integer(value);
    if (!number) {
        refuse(option, value, "expected a positive integer");
    }
    return *number;
}

std::vector<std::int32_t> take_record_counts(int& argc, char** argv,
                                             std::vector<std::int32_t> defaults) {
    const auto value = take_option(argc, argv, "records");
    // `--records=` counts as given, so its empty value is refused instead of selecting the
    // defaults.
    return value ? parse_record_counts(*value) : defaults;
}

}  // namespace bench

#pragma once
// The benchmarks' own options, taken out of the command line before Google Benchmark reads the
// rest of it:
//
//   --records=1000,30000,300000,1000000   the file sizes, in records
//   --runs=5                              program runs per measurement (the session benchmark)
//   --cpus=0,1  or  --cpus=0-3            the processors to run on (the session benchmark)

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bench {

// Removes `--name=value` from argv (the last one given wins) and returns its value.
std::optional<std::string_view> take_option(int& argc, char** argv, std::string_view name);

// The record counts of a `--records` value: positive integers separated by commas. A faulty
// value ends the program with a message and exit code 2.
std::vector<std::int32_t> parse_record_counts(std::string_view value);

// A positive count, such as the value of `--runs`; a faulty one ends the program like above.
int parse_positive(std::string_view option, std::string_view value);

// The processor numbers of a `--cpus` value: numbers and ranges "a-b" separated by commas. A
// faulty value ends the program like above.
std::vector<int> parse_processors(std::string_view value);

// The record counts named on the command line, or `defaults`.
std::vector<std::int32_t> take_record_counts(int& argc, char** argv,
                                             std::vector<std::int32_t> defaults);

}  // namespace bench

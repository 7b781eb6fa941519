// The sort against the plain stable sort by the code page 866 byte order of the names, on files
// large enough to be sorted in parts side by side, with names built to tie on long prefixes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "operations/operations.hpp"
#include "records/patient_record.hpp"
#include "support/scratch_directory.hpp"
#include "support/scripted_terminal.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t record_size = records::record_size;

// Names of few distinct beginnings, so that whole 32-byte prefixes tie and only the bytes after
// them, the lengths or the file order decide; some hold zero bytes, some a damaged length byte.
std::string random_record(std::mt19937& random) {
    static const std::string_view beginnings[] = {
        "Константинопольский Александр Владимирович",  // longer than any key prefix
        "Константинопольский Александр Владимировна", "Иванов Иван", "Иванов Иван Иванович", "ab",
    };
    records::patient_record record{};
    std::string name(beginnings[random() % std::size(beginnings)]);
    name = testing_support::cp866_from_utf8(name);
    switch (random() % 5) {
        case 0:
            name += static_cast<char>('a' + random() % 3);
            break;
        case 1:
            name += std::string(random() % 3, '\0');  // ties with the zero padding of a key
            break;
        case 2:
            name.resize(std::min<std::size_t>(name.size(), 24 + random() % 16));
            break;
        default:
            break;
    }
    records::set_full_name(record, name);
    records::set_birth_year(record, static_cast<std::int16_t>(random()));
    records::set_district(record, static_cast<std::int8_t>(random()));
    records::set_diagnosis(record, std::to_string(random()));
    if (random() % 50 == 0) {
        record.bytes[records::full_name_offset] = 0xEE;  // read as 100
    }
    return {reinterpret_cast<const char*>(record.bytes.data()), record_size};
}

std::string_view name_in(std::string_view record) {
    const std::size_t length =
        std::min<std::size_t>(static_cast<unsigned char>(record[0]), records::full_name_max);
    return record.substr(1, length);
}

// The plain stable sort of the whole records; a partial last record stays behind them.
std::string stably_sorted(const std::string& file) {
    std::vector<std::string_view> all;
    for (std::size_t at = 0; at + record_size <= file.size(); at += record_size) {
        all.push_back(std::string_view(file).substr(at, record_size));
    }
    std::stable_sort(all.begin(), all.end(), [](std::string_view left, std::string_view right) {
        return name_in(left) < name_in(right);  // unsigned bytes, shorter prefix first
    });
    std::string sorted;
    for (const std::string_view record : all) {
        sorted += record;
    }
    return sorted + file.substr(all.size() * record_size);
}

class Sort : public testing::TestWithParam<int> {
  protected:
    static std::string bol() {
        std::ifstream in("bol", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    testing_support::current_scratch_directory scratch_;
};

TEST_P(Sort, GivesTheBytesOfThePlainStableSort) {
    std::mt19937 random(static_cast<unsigned>(GetParam()));
    std::string file;
    for (int i = 0; i < GetParam(); ++i) {
        file += random_record(random);
    }
    file += "partial";
    std::ofstream("bol", std::ios::binary) << file;

    testing_support::scripted_terminal terminal;
    terminal.type("\n");  // the listing's closing prompt
    operations::sort_by_name();
    EXPECT_TRUE(bol() == stably_sorted(file)) << "the sorted file differs";
}

// One part, and several sorted side by side.
INSTANTIATE_TEST_SUITE_P(Sizes, Sort, testing::Values(1000, 300'000));

}  // namespace

// The sort against the plain stable sort by the code page 866 byte order of the names, on files
// large enough to be sorted in parts side by side, with names built to tie on long prefixes; a
// file with two names rewritten in place, and a file already in order left alone.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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

// Names of few distinct beginnings, so that whole key prefixes tie and only the bytes after
// them, the lengths or the file order decide; some hold zero bytes, some a damaged length byte.
std::string random_record(std::mt19937& random) {
    static const std::string_view beginnings[] = {
        "Константинопольский Александр Владимирович",  // longer than any key prefix
        "Константинопольский Александр Владимировна",
        "Константинопольский Алексей",  // parts from the others inside the key prefix's last bytes
        "Иванов Иван",
        "Иванов Иван Иванович",
        "ab",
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

// `count` random records, then a partial one.
std::string random_file(int count) {
    std::mt19937 random(static_cast<unsigned>(count));
    std::string file;
    for (int i = 0; i < count; ++i) {
        file += random_record(random);
    }
    return file + "partial";
}

std::string file_named(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct stat status_of(const fs::path& path) {
    struct stat found {};
    EXPECT_EQ(::stat(path.c_str(), &found), 0) << path;
    return found;
}

void sort_with_closing_prompt() {
    testing_support::scripted_terminal terminal;
    terminal.type("\n");  // the listing's closing prompt
    operations::sort_by_name();
}

class Sort : public testing::TestWithParam<int> {
  protected:
    testing_support::current_scratch_directory scratch_;
};

TEST_P(Sort, GivesTheBytesOfThePlainStableSort) {
    const std::string file = random_file(GetParam());
    std::ofstream("bol", std::ios::binary) << file;

    sort_with_closing_prompt();
    EXPECT_TRUE(file_named("bol") == stably_sorted(file)) << "the sorted file differs";
}

// One part; two parts merged; four.
INSTANTIATE_TEST_SUITE_P(Sizes, Sort, testing::Values(1000, 140'000, 300'000));

class SortOfLikeNames : public testing::Test {
  protected:
    testing_support::current_scratch_directory scratch_;
};

// A record named "Patient " and the number, in seven digits.
void append_patient(std::string& file, int number) {
    records::patient_record record{};
    char name[24];  // "Patient ", any int, the terminating zero
    std::snprintf(name, sizeof name, "Patient %07d", number);
    records::set_full_name(record, name);
    file.append(reinterpret_cast<const char*>(record.bytes.data()), record_size);
}

// Names that all begin alike, numbered backwards, in two parts: every key moves, and every run
// of the sorted file comes from the second part first, then from the first.
TEST_F(SortOfLikeNames, OrdersNamesThatAllBeginAlike) {
    std::string file;
    for (int number = 150'000; number > 0; --number) {
        append_patient(file, number);
    }
    std::ofstream("bol", std::ios::binary) << file;

    sort_with_closing_prompt();
    EXPECT_TRUE(file_named("bol") == stably_sorted(file)) << "the sorted file differs";
}

// Two halves, each in order, read as two parts: neither part needs sorting, but the two are
// merged, and each name of the first half stays before the same name in the second.
TEST_F(SortOfLikeNames, MergesPartsThatAreEachInOrder) {
    constexpr int half = 17 * 4096;
    std::string file;
    for (int number = 0; number < 2 * half; ++number) {
        append_patient(file, number % half);
    }
    std::ofstream("bol", std::ios::binary) << file;

    sort_with_closing_prompt();
    EXPECT_TRUE(file_named("bol") == stably_sorted(file)) << "the sorted file differs";
}

class SortInPlace : public testing::Test {
  protected:
    testing_support::current_scratch_directory scratch_;
};

// Rewritten where it stands while its records are still being gathered from the file's old
// contents: the sort must hold them apart from the file.
TEST_F(SortInPlace, RewritesAFileWithTwoNamesAsThePlainStableSort) {
    const std::string file = random_file(300'000);
    std::ofstream("bol", std::ios::binary) << file;
    fs::create_hard_link("bol", "copy");
    const ino_t inode = status_of("bol").st_ino;

    sort_with_closing_prompt();
    EXPECT_EQ(status_of("bol").st_ino, inode);
    EXPECT_TRUE(file_named("bol") == stably_sorted(file)) << "the sorted file differs";
    EXPECT_TRUE(file_named("copy") == stably_sorted(file)) << "the other name differs";
}

TEST_F(SortInPlace, LeavesAFileAlreadyInOrderAsItWas) {
    const std::string file = stably_sorted(random_file(300'000));
    std::ofstream("bol", std::ios::binary) << file;
    const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "bol", long_ago, 0), 0);
    const struct stat before = status_of("bol");

    sort_with_closing_prompt();
    const struct stat after = status_of("bol");
    EXPECT_EQ(after.st_ino, before.st_ino) << "a file in order was replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "a file in order was written";
    EXPECT_TRUE(file_named("bol") == file);
}

}  // namespace

#include "records/record_memory.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// The flags that the kernel shows for the mapping holding `at` ("VmFlags: rd wr mr mw me ac
// hg"), or nothing when no mapping holds it.
std::optional<std::string> mapping_flags(const void* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        // A mapping's first line starts with its range, such as "7f00-7f10", with the end
        // exclusive. The detail lines below it do not parse this way, so `inside` keeps its value
        // until the next range.
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= address && address < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            // The 8 characters of "VmFlags:" go, the space after them stays, and one is added
            // behind, so " hg " is found even as the last flag.
            return line.substr(8) + " ";
        }
    }
    return std::nullopt;
}

struct page_case {
    const char* name;
    std::size_t size;
    records::bulk_use use;
    const char* advice;  // "hg": large pages asked for; "nh": small pages only
};

void PrintTo(const page_case& c, std::ostream* out) {
    *out << c.name;
}

class BulkMemoryPages : public testing::TestWithParam<page_case> {};

TEST_P(BulkMemoryPages, AreAdvisedByUseAndSize) {
    const page_case& row = GetParam();
    const records::bulk memory = records::bulk_memory(row.size, row.use);
    ASSERT_NE(memory, nullptr);
    const std::optional<std::string> flags = mapping_flags(memory.get());
    ASSERT_TRUE(flags.has_value());
    EXPECT_NE(flags->find(std::string(" ") + row.advice + " "), std::string::npos) << *flags;
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(Blocks, BulkMemoryPages,
                         testing::Values(page_case{"LargeBlockHeldWhileWriting", 320 * mebibyte,
                                                   records::bulk_use::held_while_writing, "hg"},
                                         page_case{"SmallBlockHeldWhileWriting", 32 * mebibyte,
                                                   records::bulk_use::held_while_writing, "nh"},
                                         page_case{"LargeCopyOfAFile", 320 * mebibyte,
                                                   records::bulk_use::file_copy, "nh"}),
                         [](const testing::TestParamInfo<page_case>& info) {
                             return info.param.name;
                         });

}  // namespace

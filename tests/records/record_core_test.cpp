#include "records/record_core.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scratch_directory.hpp"

namespace records {
namespace {

namespace fs = std::filesystem;

class RecordCore : public testing::Test {
  protected:
    RecordCore() {
        std::ofstream("bol", std::ios::binary) << std::string(310, 'r');
        // What a sort killed while it wrote its new file leaves: a new file nobody holds locked.
        std::ofstream(".bol.new-0123456789abcdef0123456789abcdef", std::ios::binary) << "half";
    }
    static bool leftover_there() {
        return fs::exists(".bol.new-0123456789abcdef0123456789abcdef");
    }
    testing_support::current_scratch_directory scratch_;
};

TEST_F(RecordCore, ALeftoverOfAKilledReplacementGoesWithTheNextChange) {
    record_core file;
    ASSERT_FALSE(file.open("bol", O_RDWR, lock_kind::exclusive));
    EXPECT_FALSE(leftover_there());
    EXPECT_FALSE(file.close());
}

TEST_F(RecordCore, AReaderLeavesALeftoverAlone) {
    record_core file;
    ASSERT_FALSE(file.open("bol", O_RDONLY, lock_kind::shared));
    EXPECT_TRUE(leftover_there());
    EXPECT_FALSE(file.close());
}

}  // namespace
}  // namespace records

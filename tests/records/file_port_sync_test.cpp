// The POSIX port's sync is the system's own fdatasync: linked with --wrap=fdatasync, this test
// sees every call the port makes, and makes one fail.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "records/file_port.hpp"
#include "support/scratch_directory.hpp"

namespace {

std::vector<int> synced;
int fail_with = 0;

}  // namespace

extern "C" int __real_fdatasync(int descriptor);

extern "C" int __wrap_fdatasync(int descriptor) {
    synced.push_back(descriptor);
    if (fail_with != 0) {
        errno = fail_with;
        return -1;
    }
    return __real_fdatasync(descriptor);
}

namespace records {
namespace {

TEST(PosixFilePortSync, IsTheSystemsFdatasyncOfThatDescriptor) {
    const testing_support::current_scratch_directory scratch;
    const int descriptor = ::open("bol", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(descriptor, 0);
    synced.clear();
    fail_with = 0;
    EXPECT_FALSE(posix_files().sync(descriptor).failed());
    EXPECT_EQ(synced, std::vector<int>{descriptor});

    fail_with = EIO;
    const call_result failed = posix_files().sync(descriptor);
    fail_with = 0;
    EXPECT_EQ(failed.error, EIO);
    ::close(descriptor);
}

}  // namespace
}  // namespace records

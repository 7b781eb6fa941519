/*
 * Checks that the file calls behind posix_files() hide the half-done results of the system calls
 * beneath them: an interrupted open is retried, a read goes on until the file ends, and a write
 * that cannot finish is a failure. The tests prepare their files with raw system calls in a
 * scratch directory, then inspect a call_result, where failed() tells error from success and value
 * carries the descriptor or the byte count.
 */
#include "records/file_port.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_directory.hpp"

namespace records {
namespace {

extern "C" void note_signal(int) {}

class PosixFilePort : public testing::Test {
  protected:
    testing_support::current_scratch_directory scratch_;
};

TEST_F(PosixFilePort, OpenInterruptedBySignalsIsMadeAgainUntilItSucceeds) {
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    // A handler without SA_RESTART: the blocked open returns EINTR to whoever called it.
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &noting, &before), 0);

    std::atomic<bool> done = false;
    call_result opened;
    // `opened` is a plain object, so it is read only after join(); `done` merely lets the
    // signalling loop stop early.
    std::thread reader([&] {
        opened = posix_files().open("pipe", O_RDONLY, 0);  // blocks until a writer comes
        done = true;
    });
    // Twenty signals 5 ms apart cover about 100 ms, so that some arrive while the thread is
    // blocked inside the open and not merely before it.
    for (int i = 0; i < 20 && !done; ++i) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int writer = ::open("pipe", O_WRONLY | O_NONBLOCK);  // ENXIO once nobody waits
    reader.join();
    ::sigaction(SIGUSR1, &before, nullptr);

    EXPECT_FALSE(opened.failed()) << "failed with errno " << opened.error;
    ::close(writer);
    if (!opened.failed()) {
        ::close(static_cast<int>(opened.value));
    }
}

TEST_F(PosixFilePort, ReadIsShortOnlyWhereTheFileEnds) {
    const int descriptor = ::open("bol", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(descriptor, 0);
    const std::string bytes(1000, 'x');
    ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), 1000);
    std::vector<char> into(600);
    // 600 bytes are asked for at offset 700 of 1000, so only 1000 - 700 = 300 are left to give.
    const call_result got = posix_files().read_at(descriptor, into.data(), into.size(), 700);
    EXPECT_FALSE(got.failed());
    EXPECT_EQ(got.value, 300);
    ::close(descriptor);
}

// A write that the file-size limit stops part way is a failure, never a short count: what it
// wrote up to the limit stays.
TEST_F(PosixFilePort, WriteStoppedByTheFileSizeLimitFailsWithEfbig) {
    // The size limit and the ignored signal stay in the child, which leaves through _exit so that
    // it runs neither the fixture's destructor nor the rest of the test.
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{500, 500};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int descriptor = ::open("bol", O_RDWR | O_CREAT, 0600);
        const std::string bytes(1000, 'x');
        const call_result put = posix_files().write_at(descriptor, bytes.data(), bytes.size(), 0);
        ::_exit(put.failed() && put.error == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat written {};
    ASSERT_EQ(::stat("bol", &written), 0);
    EXPECT_EQ(written.st_size, 500);
}

}  // namespace
}  // namespace records

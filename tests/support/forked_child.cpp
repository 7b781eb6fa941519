/*
 * Forks a child joined to the parent by a pipe, collects what it writes until the pipe closes,
 * then reaps it and returns both report and wait status. Trouble before the child exists is
 * reported as a test failure and leaves `ran` false.
 */
#include "support/forked_child.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

// Threads of this process, the caller's own among them.
std::size_t threads_running() {
    std::size_t count = 0;
    std::error_code failed;
    for (std::filesystem::directory_iterator task("/proc/self/task", failed), end;
         !failed && task != end; task.increment(failed)) {
        ++count;
    }
    return count;
}

}  // namespace

bool child_outcome::exited_with(int code) const noexcept {
    // `ran` is needed because the initial wait_status of 0 would read as a normal exit with code
    // 0.
    return ran && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

int child_outcome::code() const noexcept {
    // A child ended by SIGKILL, signal 9, gives -9.
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -WTERMSIG(wait_status);
}

child_outcome run_forked(const std::function<void(int report_descriptor)>& child) {
    child_outcome outcome;
    if (const std::size_t threads = threads_running(); threads > 1) {
        ADD_FAILURE() << threads
                      << " threads run: a fork now could leave the child waiting forever";
        return outcome;
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "pipe failed";
        return outcome;
    }
    const pid_t forked = ::fork();
    if (forked < 0) {
        ADD_FAILURE() << "fork failed";
        ::close(ends[0]);
        ::close(ends[1]);
        return outcome;
    }
    if (forked == 0) {
        ::close(ends[0]);
        child(ends[1]);
        ::_exit(127);  // the child must end itself; this one did not
    }
    ::close(ends[1]);
    char buffer[65536];
    // Reading comes before waitpid because a child with more to say than the pipe holds blocks
    // until someone reads. The read returns 0 only once every write end is closed, the parent's
    // own included.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) {
            outcome.report.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(ends[0]);
    while (::waitpid(forked, &outcome.wait_status, 0) < 0 && errno == EINTR) {
    }
    outcome.ran = true;
    return outcome;
}

void write_report(int descriptor, const std::string& bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes also stops here, so the loop cannot spin without progress.
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace testing_support

#pragma once
// Work side by side on the processors at hand. The one place that counts the processors, and the
// one way to run work beside the caller: where no thread can be had (a process or memory limit),
// the caller does the work itself, later, and the outcome is the same.

#include <cstddef>
#include <future>
#include <latch>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace threads {

// The processors this process may run on (sched_getaffinity: a taskset or a container may allow
// fewer than the machine has); at least 1.
unsigned processors_at_hand() noexcept;

// Threads started one by one and all joined before the group is gone.
class thread_group {
  public:
    explicit thread_group(std::size_t most) { threads_.reserve(most); }
    ~thread_group() { join(); }
    thread_group(const thread_group&) = delete;
    thread_group& operator=(const thread_group&) = delete;

    // Starts `work` on a thread of its own; false when no thread can be had (or `most` run).
    template <typename Work>
    bool start(Work work) {
        if (threads_.size() == threads_.capacity()) {
            return false;  // growing would move threads that run
        }
        try {
            threads_.emplace_back(std::move(work));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void join() noexcept {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        threads_.clear();
    }

  private:
    std::vector<std::thread> threads_;
};

// Runs `work(part)` for parts 0 .. parts - 1 side by side, part 0 on this thread (and any part
// that gets no thread of its own, after the others), and returns once all are done. The work
// begins once every thread is started: a thread is started under the same lock of the process's
// memory map that the work's page faults take, so a thread started while others fault would
// wait for them.
template <typename Work>
void side_by_side(unsigned parts, const Work& work) {
    std::latch all_started(1);
    std::vector<unsigned> without_thread;
    {
        thread_group group(parts);
        for (unsigned part = 1; part < parts; ++part) {
            if (!group.start([&work, &all_started, part] {
                    all_started.wait();
                    work(part);
                })) {
                without_thread.push_back(part);
            }
        }
        all_started.count_down();
        work(0);
    }
    for (const unsigned part : without_thread) {
        work(part);
    }
}

// Runs `work` beside the caller and hands its result over through the future, which waits for
// the work when it goes. Where no thread can be had the caller does the work itself, at once,
// and the future is ready.
template <typename Work>
auto beside(Work work) -> std::future<decltype(work())> {
    // Held apart from the thread, so that it is still whole when the thread cannot start.
    auto held = std::make_shared<Work>(std::move(work));
    try {
        return std::async(std::launch::async, [held] { return (*held)(); });
    } catch (const std::system_error&) {
        std::packaged_task<decltype(work())()> here([held] { return (*held)(); });
        std::future<decltype(work())> done = here.get_future();
        here();
        return done;
    }
}

// Starts `work` on a thread of its own that nobody waits for; false when no thread can be had.
template <typename Work>
bool start_detached(Work work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Runs `work` on a thread of its own that nobody waits for, or on the caller's where no thread
// can be had: for work whose end nothing needs to know (a close that may take long).
template <typename Work>
void run_detached(Work work) {
    auto held = std::make_shared<Work>(std::move(work));
    if (!start_detached([held] { (*held)(); })) {
        (*held)();
    }
}

}  // namespace threads

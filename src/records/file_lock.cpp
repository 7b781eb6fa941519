#include "records/file_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>

namespace records {
namespace {

// How long the program's thread lets a waiter that is being given up take before interrupting
// it again: the interrupt may arrive before the waiter has begun its wait.
constexpr std::chrono::milliseconds between_interrupts{5};

lock_wait* wait_in_force = nullptr;

lock_wait& waiting() {
    static uninterrupted_wait unattended;
    return wait_in_force != nullptr ? *wait_in_force : unattended;
}

bool held_elsewhere(const call_result& tried) noexcept {
    return tried.error == EAGAIN || tried.error == EACCES;
}

call_result try_once(int descriptor, lock_kind kind) {
    return retry_interrupted([&] { return files().try_lock(descriptor, kind); });
}

call_result try_turnstile(int descriptor, lock_kind kind) {
    return retry_interrupted([&] { return files().try_turnstile(descriptor, kind); });
}

void leave_turnstile(int descriptor) {
    // A turnstile that cannot be left now is left with the lock on the records, at the latest
    // when the file is closed.
    retry_interrupted([&] { return files().leave_turnstile(descriptor); });
}

// One desk's wait for its turn: the waiting thread's part and what it hands back.
class turn {
  public:
    turn(int descriptor, lock_kind kind, lock_kind turnstile_kind, bool in_turnstile)
        : descriptor_(descriptor),
          kind_(kind),
          turnstile_kind_(turnstile_kind),
          in_turnstile_(in_turnstile) {}

    // On the waiting thread: through the turnstile to the lock on the records.
    void wait(lock_wait& wait) {
        keep_signals_off();
        call_result result = call_result::success();
        if (!in_turnstile_) {
            result = interruptible(
                [&] { return files().wait_for_turnstile(descriptor_, turnstile_kind_); });
        }
        if (!result.failed()) {
            result = interruptible([&] { return files().wait_for_lock(descriptor_, kind_); });
            leave_turnstile(descriptor_);
        }
        {
            const std::lock_guard guard(mutex_);
            result_ = result;
            back_ = true;
        }
        returned_.notify_all();
        wait.wake();
    }

    bool back() {
        const std::lock_guard guard(mutex_);
        return back_;
    }

    // On the program's thread: ends the wait of `waiter`, at once if it is in a call, or when it
    // reaches one.
    void give_up(std::thread& waiter) {
        given_up_ = true;
        std::unique_lock guard(mutex_);
        while (!back_) {
            guard.unlock();
            files().interrupt_wait(waiter.native_handle());
            guard.lock();
            returned_.wait_for(guard, between_interrupts, [&] { return back_; });
        }
    }

    call_result result() {
        const std::lock_guard guard(mutex_);
        return result_;
    }

  private:
    // The signals meant for the program go to its own thread, never to this one, so that none
    // of them ends a wait by accident; the port lets its interrupt through. A fault of this
    // thread's own is still its own, so the program's handler sees it.
    static void keep_signals_off() {
        sigset_t others;
        sigfillset(&others);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
            sigdelset(&others, fault);
        }
        ::pthread_sigmask(SIG_BLOCK, &others, nullptr);
    }

    // A wait begun again after a stray EINTR would start at the end of the line; only an
    // interrupt that gives the wait up may end it.
    template <typename Call>
    call_result interruptible(Call call) {
        for (;;) {
            if (given_up_) {
                return call_result::failure(wait_given_up);
            }
            const call_result result = call();
            if (result.error != EINTR) {
                return result;
            }
        }
    }

    int descriptor_;
    lock_kind kind_;
    lock_kind turnstile_kind_;
    bool in_turnstile_;
    std::atomic<bool> given_up_{false};
    std::mutex mutex_;
    std::condition_variable returned_;
    bool back_ = false;
    call_result result_;
};

// Ends the wait of `waiter` and lets nothing of it stay held, even a lock that came at the last
// moment.
void abandon(turn& mine, std::thread& waiter, int descriptor) {
    mine.give_up(waiter);
    waiter.join();
    retry_interrupted([&] { return files().unlock(descriptor); });
}

// Waits in line for the lock, `in_turnstile` when the desk already holds the turnstile.
call_result wait_in_turn(int descriptor, lock_kind kind, lock_kind turnstile_kind,
                         bool in_turnstile) {
    lock_wait& wait = waiting();
    wait.begin();
    turn mine(descriptor, kind, turnstile_kind, in_turnstile);
    std::thread waiter([&] { mine.wait(wait); });
    try {
        while (!mine.back()) {
            if (!wait.pause()) {
                abandon(mine, waiter, descriptor);
                wait.end();
                return call_result::failure(wait_given_up);
            }
        }
    } catch (...) {
        abandon(mine, waiter, descriptor);
        throw;
    }
    waiter.join();
    wait.end();
    return mine.result();
}

locked_file failure_at(locked_file::step step, call_result failure) {
    locked_file failed;
    failed.failed_step = step;
    failed.failure = failure;
    return failed;
}

// Whether `path` still names the file open at `descriptor`, or the status that failed.
call_result still_named(const std::string& path, int descriptor, bool& same) {
    const call_result opened =
        retry_interrupted([&] { return files().open(path, O_RDONLY | O_NONBLOCK, 0); });
    if (opened.failed()) {
        same = true;  // gone or unreadable now: the open file is the one to work on
        return call_result::success();
    }
    const int named = static_cast<int>(opened.value);
    file_status named_status;
    file_status open_status;
    call_result asked = retry_interrupted([&] { return files().status(named, named_status); });
    if (!asked.failed()) {
        asked = retry_interrupted([&] { return files().status(descriptor, open_status); });
    }
    files().close(named);
    same = named_status.same_file(open_status);
    return asked;
}

}  // namespace

bool uninterrupted_wait::pause() {
    std::unique_lock guard(mutex_);
    woken_.wait(guard, [&] { return wake_pending_; });
    wake_pending_ = false;
    return true;
}

void uninterrupted_wait::wake() noexcept {
    {
        const std::lock_guard guard(mutex_);
        wake_pending_ = true;
    }
    woken_.notify_all();
}

lock_wait_in_force::lock_wait_in_force(lock_wait& waiting) noexcept : previous_(wait_in_force) {
    wait_in_force = &waiting;
}

lock_wait_in_force::~lock_wait_in_force() {
    wait_in_force = previous_;
}

call_result take_lock(int descriptor, lock_kind kind) {
    lock_kind turnstile_kind = lock_kind::exclusive;
    call_result entered = try_turnstile(descriptor, turnstile_kind);
    if (entered.error == EBADF) {
        // Open only for reading: an exclusive lock cannot be had on it.
        turnstile_kind = lock_kind::shared;
        entered = try_turnstile(descriptor, turnstile_kind);
    }
    if (entered.failed()) {
        return held_elsewhere(entered) ? wait_in_turn(descriptor, kind, turnstile_kind, false)
                                       : entered;
    }
    const call_result tried = try_once(descriptor, kind);
    if (held_elsewhere(tried)) {
        return wait_in_turn(descriptor, kind, turnstile_kind, true);
    }
    leave_turnstile(descriptor);
    return tried;
}

locked_file open_locked(const std::string& path, int flags, std::uint32_t mode, lock_kind kind) {
    for (;;) {
        const call_result opened =
            retry_interrupted([&] { return files().open(path, flags, mode); });
        if (opened.failed()) {
            return failure_at(locked_file::step::open, opened);
        }
        const int descriptor = static_cast<int>(opened.value);
        const call_result locked = take_lock(descriptor, kind);
        if (locked.failed()) {
            files().close(descriptor);
            return failure_at(locked_file::step::lock, locked);
        }
        bool same = false;
        const call_result checked = still_named(path, descriptor, same);
        if (checked.failed()) {
            files().close(descriptor);
            return failure_at(locked_file::step::status, checked);
        }
        if (same) {
            locked_file granted;
            granted.descriptor = descriptor;
            return granted;
        }
        files().close(descriptor);
    }
}

}  // namespace records

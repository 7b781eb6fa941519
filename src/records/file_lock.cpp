#include "records/file_lock.hpp"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "signals/signals.hpp"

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

void leave_turnstile(int descriptor) {
    // A turnstile that cannot be left now is left with the lock on the records, at the latest
    // when the file is closed.
    files().leave_turnstile(descriptor);
}

// ---- The first try, on the program's thread ----

// Where a desk stands in line for the records.
enum class place_in_line {
    before_turnstile,
    in_turnstile,    // holding it exclusively until it has the records
    past_turnstile,  // passed with a shared lock, given back at once: it waits for the records
};

// How far a desk got without waiting.
struct first_try {
    call_result failure;  // a failure other than a busy lock
    bool granted = false;
    place_in_line place = place_in_line::before_turnstile;
};

// A file open only for reading cannot take an exclusive lock (EBADF): it passes the turnstile
// with a shared one instead, which it gives back as soon as it has it. `entered` is what the
// exclusive try or wait gave; `again` tries or waits for the shared one.
template <typename Again>
call_result entered_turnstile(int descriptor, call_result entered, place_in_line& place,
                              Again again) {
    if (entered.error == EBADF) {
        entered = again();
        if (!entered.failed()) {
            leave_turnstile(descriptor);
            place = place_in_line::past_turnstile;
            return entered;
        }
    }
    if (!entered.failed()) {
        place = place_in_line::in_turnstile;
    }
    return entered;
}

// Through the turnstile (taken on `turnstile`, a descriptor of the same file) to the records of
// the file open at `descriptor`, without waiting.
first_try try_without_waiting(int descriptor, int turnstile, lock_kind kind) {
    const auto try_turnstile = [&](lock_kind turnstile_kind) {
        return files().try_turnstile(turnstile, turnstile_kind);
    };
    first_try tried;
    const call_result entered =
        entered_turnstile(turnstile, try_turnstile(lock_kind::exclusive), tried.place,
                          [&] { return try_turnstile(lock_kind::shared); });
    if (entered.failed()) {
        tried.failure = held_elsewhere(entered) ? call_result::success() : entered;
        return tried;
    }
    const call_result locked = files().try_lock(descriptor, kind);
    if (held_elsewhere(locked)) {
        return tried;
    }
    if (tried.place == place_in_line::in_turnstile) {
        leave_turnstile(turnstile);
    }
    tried.failure = locked;
    tried.granted = !locked.failed();
    return tried;
}

// ---- The wait, on a thread of its own ----

// One desk's wait for its turn: what the waiting thread does, and how the program's thread ends
// it early.
class turn {
  public:
    using job = std::function<call_result(turn&)>;

    // On the waiting thread.
    void run(lock_wait& wait, const job& work) {
        keep_signals_off();
        const call_result result = work(*this);
        {
            const std::lock_guard guard(mutex_);
            result_ = result;
            back_ = true;
        }
        returned_.notify_all();
        wait.wake();
    }

    // From `place` through the turnstile (taken on `turnstile`) to the records of `descriptor`,
    // waiting in line at each; the turnstile is left behind, whatever came of the wait for the
    // records.
    call_result queue_through(int descriptor, int turnstile, lock_kind kind, place_in_line place) {
        if (place == place_in_line::before_turnstile) {
            const auto wait_for_turnstile = [&](lock_kind turnstile_kind) {
                return interruptible(
                    [&] { return files().wait_for_turnstile(turnstile, turnstile_kind); });
            };
            const call_result entered =
                entered_turnstile(turnstile, wait_for_turnstile(lock_kind::exclusive), place,
                                  [&] { return wait_for_turnstile(lock_kind::shared); });
            if (entered.failed()) {
                return entered;
            }
        }
        const call_result locked =
            interruptible([&] { return files().wait_for_lock(descriptor, kind); });
        if (place == place_in_line::in_turnstile) {
            leave_turnstile(turnstile);
        }
        return locked;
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
    // of them ends a wait by accident; a fault of this thread's own is still its own, so the
    // program's handler sees it, and the port's interrupt comes through.
    static void keep_signals_off() { signals::keep_signals_off_this_thread(); }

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

    std::atomic<bool> given_up_{false};
    std::mutex mutex_;
    std::condition_variable returned_;
    bool back_ = false;
    call_result result_;
};

// Ends the wait of `waiter`; `undo` then lets nothing of it stay held, even a lock that came at
// the last moment.
void abandon(turn& mine, std::thread& waiter, const std::function<void()>& undo) {
    mine.give_up(waiter);
    waiter.join();
    undo();
}

// Runs `work` on a waiting thread while the wait in force shows the wait and may give it up:
// what `work` returned, or wait_given_up once `undo` has put back what it took.
call_result wait_in_turn(const turn::job& work, const std::function<void()>& undo) {
    lock_wait& wait = waiting();
    wait.begin();
    turn mine;
    std::thread waiter([&] { mine.run(wait, work); });
    try {
        while (!mine.back()) {
            if (!wait.pause()) {
                abandon(mine, waiter, undo);
                wait.end();
                return call_result::failure(wait_given_up);
            }
        }
    } catch (...) {
        abandon(mine, waiter, undo);
        throw;
    }
    waiter.join();
    wait.end();
    return mine.result();
}

// ---- Opening ----

file_failure failure_at(file_step step, const call_result& failure) {
    return {step, failure.error};
}

// The call a file opened under a lock stands for, for the waiting thread.
call_result call_of(const result<int>& opened) {
    return opened.failed() ? call_result::failure(opened.failure()->error) : call_result::success();
}

// Whether `path` still names the file open at `descriptor`, or the status that failed.
call_result still_named(const std::string& path, int descriptor, bool& same) {
    const call_result opened = files().open(path, O_RDONLY | O_NONBLOCK, 0);
    if (opened.failed()) {
        same = true;  // gone or unreadable now: the open file is the one to work on
        return call_result::success();
    }
    const int named = static_cast<int>(opened.value);
    file_status named_status;
    file_status open_status;
    call_result asked = files().status(named, named_status);
    if (!asked.failed()) {
        asked = files().status(descriptor, open_status);
    }
    files().close(named);
    same = named_status.same_file(open_status);
    return asked;
}

// What opening one file under its lock came to.
struct opening {
    result<int> outcome;
    bool replaced = false;  // locked, but `path` names another file now: it was closed
};

// With the lock held on `descriptor`: the file, unless `path` names another one by now.
opening check_name(const std::string& path, int descriptor) {
    bool same = false;
    const call_result checked = still_named(path, descriptor, same);
    if (checked.failed() || !same) {
        files().close(descriptor);
        if (checked.failed()) {
            return {failure_at(file_step::status, checked), false};
        }
        return {-1, true};
    }
    return {descriptor, false};
}

call_result open_file(const std::string& path, int flags, std::uint32_t mode) {
    return files().open(path, flags, mode);
}

// Where a desk that opened `path` at `descriptor` with `flags` takes the turnstile. One that only
// reads may take no exclusive lock there, so it takes it on a second descriptor of the same
// file, open for writing, where it may; else (no right to write, a file that is not a regular
// one) it passes the turnstile with a shared lock.
int turnstile_descriptor(const std::string& path, int flags, int descriptor) {
    if ((flags & O_ACCMODE) != O_RDONLY) {
        return descriptor;
    }
    file_status reading;
    if (files().status(descriptor, reading).failed() || !reading.is_regular()) {
        return descriptor;
    }
    const call_result opened = open_file(path, O_RDWR | O_NONBLOCK, 0);
    if (opened.failed()) {
        return descriptor;
    }
    const int writing = static_cast<int>(opened.value);
    file_status written;
    if (files().status(writing, written).failed() || !written.same_file(reading)) {
        files().close(writing);
        return descriptor;
    }
    return writing;
}

// Gives up the second descriptor the turnstile was taken on, if there was one.
void done_with_turnstile(int turnstile, int descriptor) {
    if (turnstile != descriptor) {
        files().close(turnstile);
    }
}

// The wait for `descriptor`, begun by `first`, on the waiting thread. When the file is
// replaced meanwhile, the waiting thread opens the new one and goes straight into its line, so
// no desk that came later slips in while it changes files.
result<int> open_in_turn(const std::string& path, int flags, std::uint32_t mode, lock_kind kind,
                         int descriptor, int turnstile, const first_try& first) {
    result<int> outcome = -1;
    const auto work = [&](turn& mine) -> call_result {
        int open = descriptor;
        int gate = turnstile;
        place_in_line place = first.place;
        for (;;) {
            const call_result locked = mine.queue_through(open, gate, kind, place);
            done_with_turnstile(gate, open);
            if (locked.failed()) {
                files().close(open);
                outcome = failure_at(file_step::lock, locked);
                return locked;
            }
            const opening named = check_name(path, open);
            if (!named.replaced) {
                outcome = named.outcome;
                return call_of(outcome);
            }
            const call_result reopened = open_file(path, flags, mode);
            if (reopened.failed()) {
                outcome = failure_at(file_step::open, reopened);
                return reopened;
            }
            open = static_cast<int>(reopened.value);
            gate = turnstile_descriptor(path, flags, open);
            place = place_in_line::before_turnstile;
        }
    };
    const call_result waited = wait_in_turn(work, [&] {
        if (!outcome.failed() && *outcome >= 0) {
            files().close(*outcome);
        }
    });
    if (waited.error == wait_given_up) {
        return failure_at(file_step::lock, waited);
    }
    return outcome;
}

}  // namespace

bool sleeping_wait::pause() {
    std::unique_lock guard(mutex_);
    const auto woken = [&] { return wake_pending_; };
    if (!deadline_) {
        woken_.wait(guard, woken);
    } else if (!woken_.wait_until(guard, *deadline_, woken)) {
        return false;
    }
    wake_pending_ = false;
    return true;
}

void sleeping_wait::wake() noexcept {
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
    const first_try first = try_without_waiting(descriptor, descriptor, kind);
    if (first.granted || first.failure.failed()) {
        return first.failure;
    }
    return wait_in_turn(
        [&](turn& mine) { return mine.queue_through(descriptor, descriptor, kind, first.place); },
        [&] { files().unlock(descriptor); });
}

result<int> open_locked(const std::string& path, int flags, std::uint32_t mode, lock_kind kind) {
    for (;;) {
        const call_result opened = open_file(path, flags, mode);
        if (opened.failed()) {
            return failure_at(file_step::open, opened);
        }
        const int descriptor = static_cast<int>(opened.value);
        const int turnstile = turnstile_descriptor(path, flags, descriptor);
        const first_try first = try_without_waiting(descriptor, turnstile, kind);
        if (!first.granted && !first.failure.failed()) {
            return open_in_turn(path, flags, mode, kind, descriptor, turnstile, first);
        }
        done_with_turnstile(turnstile, descriptor);
        if (first.failure.failed()) {
            files().close(descriptor);
            return failure_at(file_step::lock, first.failure);
        }
        const opening named = check_name(path, descriptor);
        if (!named.replaced) {
            return named.outcome;
        }
    }
}

}  // namespace records

#pragma once
// Locks that let several desks share one record file: each holds an open-file-description lock
// on the records while it works on them, shared to read and exclusive to change.
//
// Desks are served in the order they began to wait, and readers never keep a writer out. The
// kernel grants the waiters for one exclusive lock in the order they asked (each new waiter
// queues behind the last), but a shared lock is granted at once beside other shared ones, even
// past a waiting writer. So every desk passes a turnstile first: an exclusive lock on a byte far
// beyond the records (file_port.hpp), held from its arrival until it has the records' lock. The
// desk in the turnstile is the only one waiting for the records; all who came after it wait in
// line for the turnstile, readers included. A descriptor open only for reading (the exchange
// tool's export) cannot take an exclusive lock: open_locked then takes the turnstile on a second
// descriptor of the file open for writing. Where it may not (no right to write, not a regular
// file, or take_lock given such a descriptor), the reader passes the turnstile with a shared
// lock, which keeps it behind the desks in line before it, gives the turnstile back as soon as
// it has it and waits for the records from there; a shared request the kernel queues, though,
// may go in beside another shared one ahead of it.
//
// While the line moves, the waiting runs on a thread of its own, so the program's own thread
// stays free to show the wait and to hear the operator give it up.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "records/file_failure.hpp"
#include "records/file_port.hpp"

namespace records {

// What the program does while its turn for the file comes.
class lock_wait {
  public:
    virtual ~lock_wait() = default;
    // Another desk holds the file: the wait begins.
    virtual void begin() = 0;
    // Lets time pass until wake() is called or a while has passed; false when the wait is to be
    // given up. It may end the program, as Ctrl-Break does.
    virtual bool pause() = 0;
    // Called from the waiting thread when the turn has come (or the wait failed): the pause
    // under way, or the next one, returns at once. Safe on any thread.
    virtual void wake() noexcept = 0;
    // The wait is over, however it ended.
    virtual void end() = 0;
};

// A wait whose pauses sleep until the turn comes, or until a deadline, when it has one, passes.
class sleeping_wait : public lock_wait {
  public:
    void begin() override {}
    bool pause() override;
    void wake() noexcept override;
    void end() override {}

  protected:
    sleeping_wait() = default;
    explicit sleeping_wait(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

  private:
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_pending_ = false;
};

// A wait nobody gives up: each pause sleeps until the turn comes. Taken when no other wait is in
// force.
class uninterrupted_wait : public sleeping_wait {};

// A wait given up once `limit` has passed since the wait was made (the line it stands in is
// kept meanwhile): for a job that must not hang behind a desk holding the file for long.
class time_limited_wait : public sleeping_wait {
  public:
    explicit time_limited_wait(std::chrono::milliseconds limit)
        : sleeping_wait(std::chrono::steady_clock::now() + limit) {}
};

// Puts a way of waiting in force for as long as the guard lives.
class lock_wait_in_force {
  public:
    explicit lock_wait_in_force(lock_wait& waiting) noexcept;
    ~lock_wait_in_force();
    lock_wait_in_force(const lock_wait_in_force&) = delete;
    lock_wait_in_force& operator=(const lock_wait_in_force&) = delete;

  private:
    lock_wait* previous_;
};

// The failure take_lock and open_locked report when the wait in force gave up.
inline constexpr int wait_given_up = ECANCELED;

// Takes the lock of `kind` on the records of the file open at `descriptor`, which holds no lock
// yet, through the turnstile: at once when the file is free and nobody waits, otherwise in turn.
// wait_given_up when the wait was given up, with no lock left held; any other failure is
// returned as it came.
call_result take_lock(int descriptor, lock_kind kind);

// Opens `path` with `flags` (a file it creates gets `mode`, less the umask) and takes a lock of
// `kind` on it, waiting in turn while another holds one that conflicts. When another desk put a
// new file in place of `path` meanwhile (its sort), that one is opened and locked instead. Gives
// the descriptor, or the failure at file_step open, lock (wait_given_up when the wait was given
// up) or status (asking whether `path` still names the file).
result<int> open_locked(const std::string& path, int flags, std::uint32_t mode, lock_kind kind);

}  // namespace records

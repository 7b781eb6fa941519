#pragma once
// Locks that let several desks share one record file: each holds an open-file-description lock
// on the whole file while it works on it, shared to read and exclusive to change.

#include <cstdint>
#include <string>

#include "records/file_port.hpp"

namespace records {

// What the program does while another desk holds a lock it needs: told when the wait begins,
// asked to let a moment pass between two tries (it may end the program, as Ctrl-Break does),
// told when the lock is granted.
class lock_wait {
  public:
    virtual ~lock_wait() = default;
    virtual void begin() = 0;
    virtual void pause() = 0;
    virtual void end() = 0;
};

// Puts a way of waiting in force for as long as the guard lives; without one, a wait just
// sleeps between tries.
class lock_wait_in_force {
  public:
    explicit lock_wait_in_force(lock_wait& waiting) noexcept;
    ~lock_wait_in_force();
    lock_wait_in_force(const lock_wait_in_force&) = delete;
    lock_wait_in_force& operator=(const lock_wait_in_force&) = delete;

  private:
    lock_wait* previous_;
};

// Takes the lock on `descriptor`, waiting as long as another holds one that conflicts. Any
// other failure is returned.
call_result take_lock(int descriptor, lock_kind kind);

// A file opened under a lock, or the call that failed.
struct locked_file {
    enum class step { open, lock, status };

    int descriptor = -1;
    step failed_step = step::open;
    call_result failure;

    bool failed() const noexcept { return failure.failed(); }
};

// Opens `path` with `flags` (a file it creates gets `mode`, less the umask) and takes a lock of
// `kind` on it, waiting while another holds one that conflicts. When another desk put a new
// file in place of `path` meanwhile (its sort), that one is opened and locked instead.
locked_file open_locked(const std::string& path, int flags, std::uint32_t mode, lock_kind kind);

}  // namespace records

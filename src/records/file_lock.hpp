#pragma once
// Locks that let several desks share one record file: each holds an open-file-description lock
// on the whole file while it works on it, shared to read and exclusive to change.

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

}  // namespace records

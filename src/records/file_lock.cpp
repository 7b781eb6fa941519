#include "records/file_lock.hpp"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace records {
namespace {

class sleeping_wait final : public lock_wait {
  public:
    void begin() override {}
    void pause() override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    void end() override {}
};

lock_wait* wait_in_force = nullptr;

lock_wait& waiting() noexcept {
    static sleeping_wait sleeping;
    return wait_in_force != nullptr ? *wait_in_force : sleeping;
}

bool held_elsewhere(const call_result& tried) noexcept {
    return tried.error == EAGAIN || tried.error == EACCES;
}

call_result try_once(int descriptor, lock_kind kind) {
    return files().try_lock(descriptor, kind);
}

locked_file failure_at(locked_file::step step, call_result failure) {
    locked_file failed;
    failed.failed_step = step;
    failed.failure = failure;
    return failed;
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

}  // namespace

lock_wait_in_force::lock_wait_in_force(lock_wait& waiting) noexcept : previous_(wait_in_force) {
    wait_in_force = &waiting;
}

lock_wait_in_force::~lock_wait_in_force() {
    wait_in_force = previous_;
}

call_result take_lock(int descriptor, lock_kind kind) {
    call_result tried = try_once(descriptor, kind);
    if (!held_elsewhere(tried)) {
        return tried;
    }
    lock_wait& wait = waiting();
    wait.begin();
    while (held_elsewhere(tried)) {
        wait.pause();
        tried = try_once(descriptor, kind);
    }
    wait.end();
    return tried;
}

locked_file open_locked(const std::string& path, int flags, std::uint32_t mode, lock_kind kind) {
    for (;;) {
        const call_result opened = files().open(path, flags, mode);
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

#include "records/file_lock.hpp"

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
    return retry_interrupted([&] { return files().try_lock(descriptor, kind); });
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

}  // namespace records

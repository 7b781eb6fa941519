#pragma once
// A file port for tests and fuzz targets: it passes every call on to the operating system,
// records the calls it saw, and makes one chosen call fail. Calls may come from several threads
// (a wait for a lock runs on a thread of its own, and the sort reads side by side); they are
// counted one at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/file_port.hpp"

namespace records {

enum class file_call {
    open,
    read_at,
    write_at,
    status,
    try_lock,
    wait_for_lock,
    try_turnstile,
    wait_for_turnstile,
    leave_turnstile,
    interrupt_wait,
    unlock,
    truncate,
    sync,
    close,
    set_owner_and_mode,
    rename,
    remove,
    resolve,
    list_directory,
    drop_cached,
};

std::string_view call_name(file_call call) noexcept;

struct injected_fault {
    enum class kind {
        error,        // the call does nothing and fails with `error`
        short_count,  // a write does half its bytes and fails with ENOSPC, and every later write
                      // finds the disk full
        interrupted,  // the call does nothing and fails with EINTR, as only a wait for a lock
                      // may (every other call is made again inside the port)
        end_of_file,  // a read finds the end of the file, as when another program just cut it
    };
    std::size_t call_number = 0;  // 1-based, counting every call the port sees
    kind how = kind::error;
    int error = 0;
};

class faulty_file_port final : public file_port {
  public:
    // Fails the call the fault names; calls are counted from 1 on, from now. With `only` set,
    // only the calls of that kind are counted: the n-th read, however the threads that read
    // side by side take their turns.
    void inject(injected_fault fault, std::optional<file_call> only = std::nullopt) noexcept;

    // Runs `action` once, just before the first call of kind `call` from now on: what another
    // program does to the files meanwhile.
    void before_first(file_call call, std::function<void()> action);
    // Runs `action` with the path before every open from now on (another program making that
    // name first).
    void before_each_open(std::function<void(const std::string& path)> action);

    // The calls seen so far; read it while no other thread makes calls.
    const std::vector<file_call>& calls() const noexcept { return calls_; }
    // Whether the injected fault has been met.
    bool fault_met() const noexcept { return fault_met_; }
    // The call the fault met, once it has.
    std::optional<file_call> failed_call() const noexcept { return failed_call_; }
    // The path the failed call opened, when it was an open.
    const std::string& failed_path() const noexcept { return failed_path_; }

    call_result open(const std::string& path, int flags, std::uint32_t mode) override;
    call_result read_at(int descriptor, void* into, std::size_t size, std::int64_t offset) override;
    call_result write_at(int descriptor, const void* from, std::size_t size,
                         std::int64_t offset) override;
    call_result status(int descriptor, file_status& into) override;
    call_result try_lock(int descriptor, lock_kind kind) override;
    call_result wait_for_lock(int descriptor, lock_kind kind) override;
    call_result try_turnstile(int descriptor, lock_kind kind) override;
    call_result wait_for_turnstile(int descriptor, lock_kind kind) override;
    call_result leave_turnstile(int descriptor) override;
    call_result interrupt_wait(std::thread::native_handle_type waiter) override;
    call_result unlock(int descriptor) override;
    call_result truncate(int descriptor, std::int64_t size) override;
    call_result sync(int descriptor) override;
    call_result close(int descriptor) override;
    call_result set_owner_and_mode(int descriptor, std::uint32_t owner, std::uint32_t group,
                                   std::uint32_t mode) override;
    call_result rename(const std::string& from, const std::string& to) override;
    call_result remove(const std::string& path) override;
    call_result resolve(const std::string& path, std::string& target) override;
    call_result list_directory(const std::string& directory,
                               std::vector<std::string>& names) override;
    call_result drop_cached(int descriptor, std::int64_t offset, std::int64_t size) override;

  private:
    // Counts the call; the fault it meets, if this is the call the fault names.
    std::optional<injected_fault> meet(file_call call) noexcept;

    std::mutex mutex_;
    std::optional<injected_fault> fault_;
    std::optional<file_call> only_;
    std::vector<file_call> calls_;
    std::size_t counted_ = 0;  // calls of the fault's kind since it was injected
    bool fault_met_ = false;
    bool disk_full_ = false;
    std::optional<file_call> failed_call_;
    std::string failed_path_;
    std::optional<file_call> action_call_;
    std::function<void()> action_;
    std::function<void(const std::string& path)> open_action_;
};

}  // namespace records

#pragma once
// The records module's one road to the operating system. Every file call of the module goes
// through the port in force: the POSIX port, unless a test puts another in force to watch the
// calls or make one of them fail.
//
// A call reports its outcome as a value (a descriptor, a byte count, 0) or the errno it failed
// with; turning an errno into an exit code is dos_error_code's job alone. A call interrupted by
// a signal is made again inside the port, so no caller ever sees EINTR (save from the waits for a
// lock, which interrupt_wait ends on purpose), and reads and writes are whole: a caller never
// loops over short counts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace records {

struct call_result {
    std::int64_t value = 0;
    int error = 0;  // the errno of a failed call; 0 when it succeeded

    bool failed() const noexcept { return error != 0; }
    static call_result success(std::int64_t value = 0) noexcept { return {value, 0}; }
    static call_result failure(int error) noexcept { return {-1, error}; }
};

// What fstat tells about an open file.
struct file_status {
    std::int64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;
    std::uint32_t mode = 0;  // type and permission bits, as st_mode
    std::uint32_t owner = 0;
    std::uint32_t group = 0;

    bool is_regular() const noexcept;
    bool is_directory() const noexcept;
    bool same_file(const file_status& other) const noexcept {
        return device == other.device && inode == other.inode;
    }
};

enum class lock_kind { shared, exclusive };

// Where the turnstile stands: one byte far beyond any record a file can hold. The lock on the
// records covers every byte before it, so the two never meet; every desk passes the turnstile on
// its way to the records, which serves the desks in the order they came (see file_lock.hpp).
inline constexpr std::int64_t turnstile_offset = std::int64_t{1} << 62;

class file_port {
  public:
    virtual ~file_port() = default;

    // open(2) with O_CLOEXEC added; the value is the descriptor.
    virtual call_result open(const std::string& path, int flags, std::uint32_t mode) = 0;
    // pread(2) until `size` bytes are in or the file ends: the value is the byte count, short
    // only where the file ends.
    virtual call_result read_at(int descriptor, void* into, std::size_t size,
                                std::int64_t offset) = 0;
    // pwrite(2) until all `size` bytes are written: the value is `size`. A write that takes
    // nothing fails with ENOSPC (a full disk); what a failing write put there before it stays.
    virtual call_result write_at(int descriptor, const void* from, std::size_t size,
                                 std::int64_t offset) = 0;
    virtual call_result status(int descriptor, file_status& into) = 0;
    // An open-file-description lock on the records (every byte before turnstile_offset), taken
    // without waiting: EAGAIN (or EACCES) while another open file description holds a lock that
    // conflicts with it.
    virtual call_result try_lock(int descriptor, lock_kind kind) = 0;
    // The same lock, waited for as long as another holds one that conflicts: the kernel grants
    // the waiters for one range in the order they began to wait. EINTR when interrupt_wait
    // ended the wait.
    virtual call_result wait_for_lock(int descriptor, lock_kind kind) = 0;
    // The turnstile: a lock on the byte at turnstile_offset, exclusive unless the file is open
    // only for reading (EBADF for an exclusive one then), taken without waiting (EAGAIN while
    // another has one that conflicts) or waited for (EINTR as above), and given back.
    virtual call_result try_turnstile(int descriptor, lock_kind kind) = 0;
    virtual call_result wait_for_turnstile(int descriptor, lock_kind kind) = 0;
    virtual call_result leave_turnstile(int descriptor) = 0;
    // Ends the wait_for_lock or wait_for_turnstile that thread `waiter` of this process is in:
    // it returns EINTR. A wait the thread has not begun yet is not ended, so the caller repeats
    // this until the waiter is back.
    virtual call_result interrupt_wait(std::thread::native_handle_type waiter) = 0;
    // Gives up every lock of this open file description, the turnstile too. Closing the
    // descriptor does so as well, but only once nothing else refers to that open file.
    virtual call_result unlock(int descriptor) = 0;
    virtual call_result truncate(int descriptor, std::int64_t size) = 0;
    // fdatasync(2): what was written is on the disk once this returns.
    virtual call_result sync(int descriptor) = 0;
    virtual call_result close(int descriptor) = 0;
    // fchown(2) where the owner or group differ, then fchmod(2) with the permission bits.
    virtual call_result set_owner_and_mode(int descriptor, std::uint32_t owner, std::uint32_t group,
                                           std::uint32_t mode) = 0;
    virtual call_result rename(const std::string& from, const std::string& to) = 0;
    virtual call_result remove(const std::string& path) = 0;
    // The path with every symbolic link followed (realpath(3)) into `target`.
    virtual call_result resolve(const std::string& path, std::string& target) = 0;
    // posix_fadvise(2) POSIX_FADV_DONTNEED: the cached pages of bytes offset .. offset + size - 1
    // are not needed again soon (the caller holds a copy), so the memory they take can be used
    // for something else at once; pages not yet written out are kept, and their writing out is
    // started without waiting for it. Advice only: a port that passes it over loses nothing.
    virtual call_result drop_cached(int descriptor, std::int64_t offset, std::int64_t size);
    // sync_file_range(2) SYNC_FILE_RANGE_WRITE: the writing out of bytes offset .. offset +
    // size - 1 starts now, without waiting for it, so that a sync later finds little left to
    // do. No promise that anything reaches the disk: only a sync makes one. Advice only, as above.
    virtual call_result start_writeback(int descriptor, std::int64_t offset, std::int64_t size);
    // Whether the writes through `descriptor` go past the cache (O_DIRECT, fcntl(2) F_SETFL):
    // a file written once and not read soon then takes no cached pages, whose taking costs more
    // than the writing on a long file. Such writes must start, end and lie in memory on
    // direct_write_alignment. EINVAL where the file system (tmpfs) or the port cannot: the
    // caller writes through the cache as before. Here EINVAL.
    virtual call_result write_past_cache(int descriptor, bool past);
    // Closes a descriptor whose close may take long (the last one of a replaced file, whose
    // cached pages the kernel frees then) without waiting for it. Its outcome is not known, so
    // it is only for a file with nothing left to sync. Here it simply closes; the POSIX port
    // closes on a thread of its own.
    virtual void close_in_background(int descriptor);
    // For a stream (a pipe, a terminal, a device) that has no offsets: writes `size` bytes at
    // its current position, whole, and reads up to `size` bytes, fewer only at its end (the
    // value is the byte count). Here the system's own calls: a stream is not a file of the disk.
    virtual call_result write_stream(int descriptor, const void* from, std::size_t size);
    virtual call_result read_stream(int descriptor, void* into, std::size_t size);
    // A file of `directory` for scratch work, open for reading and writing, that has no name
    // there (O_TMPFILE, or a name removed at once where the file system cannot do that), so that
    // nothing of it is left however the work ends, a power cut included.
    virtual call_result create_nameless(const std::string& directory);
    // The names in a directory, "." and ".." left out.
    virtual call_result list_directory(const std::string& directory,
                                       std::vector<std::string>& names) = 0;
    // Copies `size` bytes of the file at `from` from `from_offset` on into the file at `to` at
    // `to_offset`, whole, through memory with read_at and write_at: the value is the byte count,
    // short only where `from` ends. A failure says whether it was reading `from` (`reading`).
    // (copy_file_range(2) was measured slower here: it copies a page at a time.)
    virtual call_result copy(int from, std::int64_t from_offset, int to, std::int64_t to_offset,
                             std::size_t size, bool& reading);
};

// What writes past the cache are aligned on: a page, which every block size divides.
inline constexpr std::size_t direct_write_alignment = 4096;

// The operating system's own calls.
file_port& posix_files() noexcept;

// The signal the operating system's port sends to end a wait for a lock (signals::wait_interrupt,
// where its number and its handling are explained).
int wait_interrupt_signal() noexcept;

// The port every file call of the module goes through.
file_port& files() noexcept;

// Puts a port in force for as long as the guard lives, then the previous one again.
class files_in_force {
  public:
    explicit files_in_force(file_port& port) noexcept;
    ~files_in_force();
    files_in_force(const files_in_force&) = delete;
    files_in_force& operator=(const files_in_force&) = delete;

  private:
    file_port* previous_;
};

}  // namespace records

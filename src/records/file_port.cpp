/*
 * Makes the Linux system calls behind the port's operations and turns their outcomes into
 * call_result values. An ordinary call passes through retried, which repeats it after EINTR, and
 * outcome, which reads errno; whole_transfer adds the loop that makes reads and writes whole. The
 * waits for a lock leave retried out, so that a signal can end them. Requests to start writing
 * pages out go through a queue served by one detached thread. Callers reach the current port
 * through files(), which a files_in_force guard redirects by way of the shared port_in_force
 * pointer.
 */
#include "records/file_port.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "records/record_memory.hpp"
#include "signals/signals.hpp"
#include "threads/threads.hpp"

namespace records {
namespace {

struct directory_closer {
    void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};

// errno is read here, so nothing that could overwrite it may run between the system call and this.
call_result outcome(std::int64_t value) noexcept {
    return value < 0 ? call_result::failure(errno) : call_result::success(value);
}

// Makes a system call again for as long as a signal interrupts it.
template <typename Call>
call_result retried(Call call) {
    call_result result = outcome(call());
    while (result.error == EINTR) {
        result = outcome(call());
    }
    return result;
}

// What the system's read or write `step(done)` moves over `size` bytes, call after call, each
// retried after a signal. A call that moves nothing is the end of the file for a read
// (`at_end::stops`: fewer bytes are told) and a full disk for a write (`at_end::is_full`).
enum class at_end { stops, is_full };

// Each step is told the count so far and continues from there. With size 10 and steps that move 4
// and then 6, `done` goes 0, 4, 10 and the result is 10; if a read moves 4 and then 0, the result
// is 4. A size of 0 makes no call and succeeds with 0.
template <typename Step>
call_result whole_transfer(std::size_t size, at_end end, Step step) {
    std::size_t done = 0;
    while (done < size) {
        const call_result moved = retried([&] { return step(done); });
        // The failure alone is returned: the count from earlier steps is dropped, though their
        // bytes have already been moved.
        if (moved.failed()) {
            return moved;
        }
        if (moved.value == 0) {
            if (end == at_end::stops) {
                break;
            }
            return call_result::failure(ENOSPC);
        }
        done += static_cast<std::size_t>(moved.value);
    }
    return call_result::success(static_cast<std::int64_t>(done));
}

// ---- Locks ----

call_result lock_range(int descriptor, int command, short type, std::int64_t start,
                       std::int64_t length) {
    // The empty braces zero l_pid as well, which Linux requires for the F_OFD commands; they fail
    // with EINVAL otherwise.
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(start);
    range.l_len = static_cast<off_t>(length);
    // Not wrapped in retried: EINTR from a waiting command has to reach the caller, since that is
    // how interrupt_wait ends a wait.
    return outcome(::fcntl(descriptor, command, &range));
}

short lock_type(lock_kind kind) {
    return kind == lock_kind::shared ? F_RDLCK : F_WRLCK;
}

// The length equals turnstile_offset, so the range runs from byte 0 to byte 2^62 - 1 and stops
// just short of the turnstile. A lock may reach beyond the end of the file, so records appended
// later are covered too.
call_result lock_records(int descriptor, int command, lock_kind kind) {
    return lock_range(descriptor, command, lock_type(kind), 0, turnstile_offset);
}

call_result lock_turnstile(int descriptor, int command, short type) {
    return lock_range(descriptor, command, type, turnstile_offset, 1);
}

// Starts writebacks on a thread of its own, so that whoever writes goes on writing while the
// kernel gathers the pages to send. Each range holds a descriptor of its own for the file, so
// that the file's own may be closed meanwhile; where none can be had, it is started at once.
class writeback_starter {
  public:
    // Never destroyed, because the detached thread goes on using the mutex, the condition variable
    // and the queue; a destructor run at exit would take them from under it.
    static writeback_starter& the_one() {
        static writeback_starter* const starter = new writeback_starter;  // lives to the exit
        return *starter;
    }

    void start(int descriptor, std::int64_t offset, std::int64_t size) {
        // The duplicate shares the open file description of `descriptor`. While a range waits
        // here, closing the original therefore does not release its locks; an explicit unlock
        // does.
        const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        // Without a duplicate or a thread, the caller makes the request itself. The duplicate is
        // tested first, so a failed one does not start the thread.
        if (own < 0 || !running()) {
            write_out(own < 0 ? descriptor : own, offset, size);
            if (own >= 0) {
                ::close(own);
            }
            return;
        }
        {
            const std::lock_guard guard(mutex_);
            waiting_.push_back({own, offset, size});
        }
        wake_.notify_one();
    }

  private:
    struct range {
        int descriptor;
        std::int64_t offset;
        std::int64_t size;
    };

    static void write_out(int descriptor, std::int64_t offset, std::int64_t size) {
        retried([&] {
            return ::sync_file_range(descriptor, static_cast<off_t>(offset),
                                     static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
        });
    }

    // The thread is started with the first range, and never where none can be had.
    bool running() {
        // The mutex lets only one caller start the thread when several arrive together. started_
        // is set whatever the outcome, so a failed start is not tried again and later ranges are
        // written out by their callers.
        const std::lock_guard guard(mutex_);
        if (!started_) {
            started_ = true;
            running_ = threads::start_detached([this] { serve(); });
        }
        return running_;
    }

    void serve() {
        for (;;) {
            range next{};
            {
                std::unique_lock lock(mutex_);
                // The condition is checked before sleeping, so a range queued before this thread
                // got here is not missed.
                wake_.wait(lock, [this] { return !waiting_.empty(); });
                next = waiting_.front();
                waiting_.pop_front();
            }
            // Done with the mutex released, so that start can queue further ranges meanwhile.
            write_out(next.descriptor, next.offset, next.size);
            ::close(next.descriptor);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<range> waiting_;
    bool started_ = false;
    bool running_ = false;
};

class posix_file_port final : public file_port {
  public:
    call_result open(const std::string& path, int flags, std::uint32_t mode) override {
        return retried(
            [&] { return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
    }

    call_result read_at(int descriptor, void* into, std::size_t size,
                        std::int64_t offset) override {
        auto* bytes = static_cast<char*>(into);
        // pread takes its offset with the call and leaves the descriptor's position alone. Buffer
        // and file offset move on by the same `done`, so a short read is continued exactly where
        // it stopped.
        return whole_transfer(size, at_end::stops, [&](std::size_t done) {
            return ::pread(descriptor, bytes + done, size - done,
                           static_cast<off_t>(offset) + static_cast<off_t>(done));
        });
    }

    call_result write_at(int descriptor, const void* from, std::size_t size,
                         std::int64_t offset) override {
        const auto* bytes = static_cast<const char*>(from);
        return whole_transfer(size, at_end::is_full, [&](std::size_t done) {
            return ::pwrite(descriptor, bytes + done, size - done,
                            static_cast<off_t>(offset) + static_cast<off_t>(done));
        });
    }

    call_result status(int descriptor, file_status& into) override {
        struct stat found {};
        const call_result asked = retried([&] { return ::fstat(descriptor, &found); });
        if (asked.failed()) {
            return asked;
        }
        into.size = static_cast<std::int64_t>(found.st_size);
        into.device = static_cast<std::uint64_t>(found.st_dev);
        into.inode = static_cast<std::uint64_t>(found.st_ino);
        into.links = static_cast<std::uint64_t>(found.st_nlink);
        into.mode = static_cast<std::uint32_t>(found.st_mode);
        into.owner = static_cast<std::uint32_t>(found.st_uid);
        into.group = static_cast<std::uint32_t>(found.st_gid);
        return call_result::success();
    }

    call_result try_lock(int descriptor, lock_kind kind) override {
        return lock_records(descriptor, F_OFD_SETLK, kind);
    }

    // Both signal steps have to come before the fcntl, which may not return until the lock is
    // granted or interrupt_wait sends its signal.
    call_result wait_for_lock(int descriptor, lock_kind kind) override {
        signals::arm_wait_interrupt();
        signals::let_wait_interrupt_in();
        return lock_records(descriptor, F_OFD_SETLKW, kind);
    }

    call_result try_turnstile(int descriptor, lock_kind kind) override {
        return lock_turnstile(descriptor, F_OFD_SETLK, lock_type(kind));
    }

    call_result wait_for_turnstile(int descriptor, lock_kind kind) override {
        signals::arm_wait_interrupt();
        signals::let_wait_interrupt_in();
        return lock_turnstile(descriptor, F_OFD_SETLKW, lock_type(kind));
    }

    call_result leave_turnstile(int descriptor) override {
        return lock_turnstile(descriptor, F_OFD_SETLK, F_UNLCK);
    }

    call_result interrupt_wait(std::thread::native_handle_type waiter) override {
        signals::arm_wait_interrupt();
        const int error = signals::send_wait_interrupt(waiter);
        return error == 0 ? call_result::success() : call_result::failure(error);
    }

    call_result unlock(int descriptor) override {
        return lock_range(descriptor, F_OFD_SETLK, F_UNLCK, 0, 0);  // to the end, however far
    }

    call_result truncate(int descriptor, std::int64_t size) override {
        return retried([&] { return ::ftruncate(descriptor, static_cast<off_t>(size)); });
    }

    // The data and the size, all that reading the file back needs; a change of times alone is
    // not worth a second disk write.
    call_result sync(int descriptor) override {
        return retried([&] { return ::fdatasync(descriptor); });
    }

    call_result close(int descriptor) override {
        // After EINTR the descriptor is gone all the same on Linux; it must not be closed twice.
        if (::close(descriptor) != 0 && errno != EINTR) {
            return call_result::failure(errno);
        }
        return call_result::success();
    }

    call_result set_owner_and_mode(int descriptor, std::uint32_t owner, std::uint32_t group,
                                   std::uint32_t mode) override {
        struct stat found {};
        const call_result asked = retried([&] { return ::fstat(descriptor, &found); });
        if (asked.failed()) {
            return asked;
        }
        // fchown comes before fchmod because changing the owner or group can clear the set-user-ID
        // and set-group-ID bits, which fchmod then sets again. Where both already match, the call
        // is left out, so it cannot be refused for a change nobody asked for.
        if (found.st_uid != owner || found.st_gid != group) {
            const call_result owned = retried([&] {
                return ::fchown(descriptor, static_cast<uid_t>(owner), static_cast<gid_t>(group));
            });
            if (owned.failed()) {
                return owned;
            }
        }
        // The mask removes the file type, so an st_mode can be passed as it is: 0100644 becomes
        // 0644.
        return retried([&] { return ::fchmod(descriptor, static_cast<mode_t>(mode & 07777)); });
    }

    call_result rename(const std::string& from, const std::string& to) override {
        return retried([&] { return ::rename(from.c_str(), to.c_str()); });
    }

    call_result remove(const std::string& path) override {
        return retried([&] { return ::unlink(path.c_str()); });
    }

    call_result resolve(const std::string& path, std::string& target) override {
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(path.c_str(), nullptr), &std::free);
        if (resolved == nullptr) {
            return call_result::failure(errno);
        }
        target = resolved.get();
        return call_result::success();
    }

    call_result drop_cached(int descriptor, std::int64_t offset, std::int64_t size) override {
        // posix_fadvise returns its error instead of setting errno.
        const int error = ::posix_fadvise(descriptor, static_cast<off_t>(offset),
                                          static_cast<off_t>(size), POSIX_FADV_DONTNEED);
        return error == 0 ? call_result::success() : call_result::failure(error);
    }

    call_result start_writeback(int descriptor, std::int64_t offset, std::int64_t size) override {
        writeback_starter::the_one().start(descriptor, offset, size);
        return call_result::success();
    }

    call_result write_past_cache(int descriptor, bool past) override {
        // F_SETFL replaces the changeable status flags together, so the current ones are read
        // first and only O_DIRECT is altered. The flag belongs to the open file description, so
        // duplicates of the descriptor are affected too.
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags < 0) {
            return call_result::failure(errno);
        }
        return outcome(::fcntl(descriptor, F_SETFL, past ? flags | O_DIRECT : flags & ~O_DIRECT));
    }

    void close_in_background(int descriptor) override {
        threads::run_detached([descriptor] { ::close(descriptor); });
    }

    call_result list_directory(const std::string& directory,
                               std::vector<std::string>& names) override {
        const std::unique_ptr<DIR, directory_closer> listing(::opendir(directory.c_str()));
        if (listing == nullptr) {
            return call_result::failure(errno);
        }
        names.clear();
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // has to be 0 before the loop.
        errno = 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        return errno != 0 ? call_result::failure(errno) : call_result::success();
    }
};

// Null stands for the POSIX port. This is a plain pointer without a lock, so change it only while
// no other thread calls files().
file_port* port_in_force = nullptr;

constexpr std::size_t copy_piece = std::size_t{1} << 20;

}  // namespace

call_result file_port::copy(int from, std::int64_t from_offset, int to, std::int64_t to_offset,
                            std::size_t size, bool& reading) {
    // The buffer takes at most 1 MiB, less for a smaller copy. A copy of 2.5 MiB goes in pieces of
    // 1, 1 and 0.5 MiB; a size of 0 skips the loop and returns 0.
    std::vector<char> piece(std::min(size, copy_piece));
    std::size_t done = 0;
    while (done < size) {
        const std::size_t wanted = std::min(size - done, piece.size());
        const auto at = static_cast<std::int64_t>(done);
        const call_result got = read_at(from, piece.data(), wanted, from_offset + at);
        // Set before the read's outcome is looked at, and cleared below before the write's is, so
        // whichever failure is returned leaves the flag naming the right side. After a success it
        // means nothing.
        reading = true;
        if (got.failed() || got.value == 0) {
            return got.failed() ? got : call_result::success(at);
        }
        const auto size_got = static_cast<std::size_t>(got.value);
        const call_result put = write_at(to, piece.data(), size_got, to_offset + at);
        reading = false;
        if (put.failed()) {
            return put;
        }
        done += size_got;
        // read_at comes back short only at the end of the file, so another read would bring
        // nothing.
        if (size_got < wanted) {
            break;
        }
    }
    return call_result::success(static_cast<std::int64_t>(done));
}

call_result file_port::drop_cached(int, std::int64_t, std::int64_t) {
    return call_result::success();
}

call_result file_port::start_writeback(int, std::int64_t, std::int64_t) {
    return call_result::success();
}

call_result file_port::write_past_cache(int, bool) {
    return call_result::failure(EINVAL);
}

call_result file_port::write_stream(int descriptor, const void* from, std::size_t size) {
    const auto* bytes = static_cast<const char*>(from);
    return whole_transfer(size, at_end::is_full, [&](std::size_t done) {
        return ::write(descriptor, bytes + done, size - done);
    });
}

call_result file_port::read_stream(int descriptor, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    return whole_transfer(size, at_end::stops, [&](std::size_t done) {
        return ::read(descriptor, bytes + done, size - done);
    });
}

call_result file_port::create_nameless(const std::string& directory) {
    const call_result nameless =
        retried([&] { return ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
    // EOPNOTSUPP comes from a file system without O_TMPFILE, EISDIR from a kernel that does not
    // know the flag and sees a directory opened for writing. Only these two lead to the named
    // file; any other failure is returned.
    if (!nameless.failed() || (nameless.error != EOPNOTSUPP && nameless.error != EISDIR)) {
        return nameless;
    }
    std::string path = directory + "/.registratura-scratch-XXXXXX";
    // mkostemp writes the letters it chose over the six X's in `path`, and the unlink needs that
    // finished name.
    const int named = ::mkostemp(path.data(), O_CLOEXEC);
    if (named < 0) {
        return call_result::failure(errno);
    }
    ::unlink(path.c_str());
    return call_result::success(named);
}

void file_port::close_in_background(int descriptor) {
    close(descriptor);
}

bool file_status::is_regular() const noexcept {
    return S_ISREG(static_cast<mode_t>(mode));
}

bool file_status::is_directory() const noexcept {
    return S_ISDIR(static_cast<mode_t>(mode));
}

int wait_interrupt_signal() noexcept {
    return signals::wait_interrupt();
}

file_port& posix_files() noexcept {
    static posix_file_port port;
    return port;
}

file_port& files() noexcept {
    return port_in_force != nullptr ? *port_in_force : posix_files();
}

// Guards nest, each remembering the port it displaced, so they must end in the reverse order of
// their making. The port is held by address and must outlive the guard.
files_in_force::files_in_force(file_port& port) noexcept : previous_(port_in_force) {
    port_in_force = &port;
}

files_in_force::~files_in_force() {
    port_in_force = previous_;
}

}  // namespace records

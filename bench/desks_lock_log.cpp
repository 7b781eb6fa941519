// A library the desk driver preloads into the programs it runs: it passes every fcntl and close
// on to the C library and writes one line for each lock call (and each close of a descriptor
// that held a lock) to the file named by REGISTRATURA_LOCK_LOG, so the driver learns when each
// desk asked for "bol", got it and gave it back, without the programs knowing anything of it.
//
// A line: pid, thread, descriptor, what (try, wait, unlock, close), l_type, l_start, l_len, the
// result, errno, and the monotonic clock in nanoseconds when the call began and when it returned.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using fcntl_function = int (*)(int, int, ...);
using close_function = int (*)(int);

// Descriptors this process took a lock on; only their closes are worth a line.
constexpr int watched_descriptors = 4096;
std::array<std::atomic<bool>, watched_descriptors> locked_descriptor{};

std::atomic<int> log_descriptor{-2};  // -2: not opened yet; -1: no log wanted

fcntl_function real_fcntl() {
    static const auto found = reinterpret_cast<fcntl_function>(::dlsym(RTLD_NEXT, "fcntl"));
    return found;
}

close_function real_close() {
    static const auto found = reinterpret_cast<close_function>(::dlsym(RTLD_NEXT, "close"));
    return found;
}

std::int64_t now_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int log_file() {
    int descriptor = log_descriptor.load();
    if (descriptor != -2) {
        return descriptor;
    }
    const char* path = std::getenv("REGISTRATURA_LOCK_LOG");
    int opened = -1;
    if (path != nullptr && *path != '\0') {
        opened = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    if (!log_descriptor.compare_exchange_strong(descriptor, opened) && opened >= 0) {
        real_close()(opened);  // another thread opened it first
        return descriptor;
    }
    return opened;
}

struct lock_call {
    int descriptor;
    const char* what;
    const struct flock* range;
    int result;
    int error;
    std::int64_t began;
    std::int64_t returned;
};

void write_line(const lock_call& call) {
    const int log = log_file();
    if (log < 0) {
        return;
    }
    std::array<char, 256> line{};
    const int type = call.range != nullptr ? call.range->l_type : -1;
    const long long start = call.range != nullptr ? call.range->l_start : 0;
    const long long length = call.range != nullptr ? call.range->l_len : 0;
    const int size =
        std::snprintf(line.data(), line.size(), "%d %ld %d %s %d %lld %lld %d %d %lld %lld\n",
                      ::getpid(), static_cast<long>(::syscall(SYS_gettid)), call.descriptor,
                      call.what, type, start, length, call.result, call.error,
                      static_cast<long long>(call.began), static_cast<long long>(call.returned));
    if (size > 0) {
        [[maybe_unused]] const ssize_t written =
            ::write(log, line.data(), static_cast<std::size_t>(size));
    }
}

const char* lock_call_name(int command, const struct flock* range) {
    if (range->l_type == F_UNLCK) {
        return "unlock";
    }
    return command == F_OFD_SETLKW || command == F_SETLKW ? "wait" : "try";
}

bool is_lock_command(int command) {
    return command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_SETLK ||
           command == F_SETLKW;
}

int logged_fcntl(int descriptor, int command, void* argument) {
    if (!is_lock_command(command)) {
        return real_fcntl()(descriptor, command, argument);
    }
    const auto* range = static_cast<const struct flock*>(argument);
    const std::int64_t began = now_nanoseconds();
    const int result = real_fcntl()(descriptor, command, argument);
    const int error = result < 0 ? errno : 0;
    const std::int64_t returned = now_nanoseconds();
    if (result == 0 && range->l_type != F_UNLCK && descriptor >= 0 &&
        descriptor < watched_descriptors) {
        locked_descriptor[static_cast<std::size_t>(descriptor)] = true;
    }
    write_line({descriptor, lock_call_name(command, range), range, result, error, began, returned});
    errno = error;
    return result;
}

void* third_argument(va_list& arguments) {
    return va_arg(arguments, void*);
}

}  // namespace

extern "C" int fcntl(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = third_argument(arguments);
    va_end(arguments);
    return logged_fcntl(descriptor, command, argument);
}

extern "C" int fcntl64(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    void* argument = third_argument(arguments);
    va_end(arguments);
    return logged_fcntl(descriptor, command, argument);
}

extern "C" int close(int descriptor) {
    const bool held = descriptor >= 0 && descriptor < watched_descriptors &&
                      locked_descriptor[static_cast<std::size_t>(descriptor)].exchange(false);
    const std::int64_t began = held ? now_nanoseconds() : 0;
    const int result = real_close()(descriptor);
    if (held) {
        const int error = result < 0 ? errno : 0;
        write_line({descriptor, "close", nullptr, result, error, began, now_nanoseconds()});
        errno = error;
    }
    return result;
}

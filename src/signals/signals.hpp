#pragma once
// The signals both programs use, and who owns each: one table, and the one place where a handler
// is put in (and a thread's mask changed). Whatever an action replaces is kept and given back
// when the guard of its installation goes.
//
//   signal                   owner      what the program does with it
//   SIGINT, SIGTERM          terminal   Ctrl-Break: ends the program at once, exit code 255
//   SIGHUP                   terminal   the terminal is gone: the same end
//   SIGWINCH                 terminal   the window changed size: taken where keys are read
//   SIGSEGV SIGBUS SIGFPE    terminal   a crash: the terminal given back, then the default course
//   SIGILL SIGABRT
//   every other signal whose terminal   the terminal given back, then the default course; one
//   default ends the process            the program was started with ignored stays ignored
//   SIGRTMIN + 6             lock wait  ends a thread's wait for a lock (see wait_interrupt);
//                                       sent from outside, it is an ending signal as above
//   SIGPIPE                  ignored    a closed standard output fails the report's write
//   SIGXFSZ                  ignored    a file-size limit fails the write (code 101)

#include <csignal>
#include <span>
#include <utility>
#include <vector>

namespace signals {

enum class owner { terminal, lock_wait, ignored };

struct signal_use {
    int number;
    owner by;
};

// The table above, one row a signal, with the real-time numbers as this system has them.
const std::vector<signal_use>& table();

// The crash signals: raised by a thread's own fault, so that thread takes them even where its
// other signals are kept off.
inline constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// The real-time signal that ends a thread's wait for a lock. Real-time, so that it is queued and
// never merged with one sent from outside, and none that the C library or the terminal library
// uses: glibc keeps the two below SIGRTMIN for its threads (SIGRTMIN counts them out already),
// and +6 keeps clear of the first few, which other libraries and programs (timers, profilers,
// debuggers) take first when they want one of their own.
int wait_interrupt() noexcept;

using handler = void (*)(int);

struct action {
    int number;
    handler run;  // or SIG_IGN
    int flags;    // sa_flags; never SA_RESTART here, so that a signal also ends a wait
};

// The actions an installation replaced, given back in reverse order when this goes.
class installed {
  public:
    installed() = default;
    ~installed();
    installed(installed&& other) noexcept : kept_(std::exchange(other.kept_, {})) {}
    installed& operator=(installed&& other) noexcept;
    installed(const installed&) = delete;
    installed& operator=(const installed&) = delete;

  private:
    friend installed install(owner who, std::span<const action> actions);
    std::vector<std::pair<int, struct sigaction>> kept_;
};

// Puts `actions` in place for `who`, each for a signal the table gives to `who`. One for the
// wait interrupt (the terminal's ending handler) is what the signal does when sent from outside.
[[nodiscard]] installed install(owner who, std::span<const action> actions);

// Whether the program was started with `number` ignored (as nohup or a shell's background job
// starts it): then that is its course.
bool ignored_from_start(int number) noexcept;

// Puts the wait interrupt's handler in place, once: an interrupt this process sends to one of
// its threads only ends the call it lands in, with EINTR; one sent from outside takes the course
// it had before (or the one the terminal installs for it). Kept for the life of the process.
void arm_wait_interrupt();

// Sends the wait interrupt to thread `waiter` of this process; the pthread_kill error, or 0.
int send_wait_interrupt(pthread_t waiter) noexcept;

// Lets the wait interrupt in on this thread, which may have every other signal blocked.
void let_wait_interrupt_in() noexcept;

// From a handler: `number` takes its default course once the handler returns (the process
// ends). Safe in a signal handler.
void take_default_course(int number) noexcept;

// For a thread that waits on the program's behalf: every signal kept off it (the program's own
// thread takes them) but the crash signals, which stay its own, and the wait interrupt.
void keep_signals_off_this_thread() noexcept;

}  // namespace signals

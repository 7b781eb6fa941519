/*
 * Keeps one table of signals and their owners, against which install() checks each action before
 * putting it in place. The action it replaces goes into the returned guard, whose destructor puts
 * it back. The wait interrupt has two users: once armed, on_wait_interrupt stays its handler, and
 * installing or giving back only swaps from_outside, the course of a signal this process did not
 * send to its own thread.
 */
#include "signals/signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace signals {
namespace {

std::vector<signal_use> make_table() {
    std::vector<signal_use> rows;
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) {
        rows.push_back({number, owner::terminal});
    }
    for (const int number : crash_signals) {
        rows.push_back({number, owner::terminal});
    }
    for (const int number : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU, SIGVTALRM,
                             SIGPROF, SIGIO, SIGPWR}) {
        rows.push_back({number, owner::terminal});
    }
    // glibc works these bounds out at run time, hence a loop: with SIGRTMIN at 34, number 40 goes
    // to the lock wait and the others to the terminal.
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
        rows.push_back({number, number == wait_interrupt() ? owner::lock_wait : owner::terminal});
    }
    rows.push_back({SIGPIPE, owner::ignored});
    rows.push_back({SIGXFSZ, owner::ignored});
    return rows;
}

// A signal without a row, such as SIGCHLD, belongs to nobody, so install() refuses it.
bool owned_by(int number, owner who) {
    const std::vector<signal_use>& rows = table();
    return std::any_of(rows.begin(), rows.end(), [&](const signal_use& row) {
        return row.number == number && row.by == who;
    });
}

// The wait interrupt: whether its handler is in place, and what a signal sent from outside does.
std::mutex interrupt_mutex;
bool interrupt_armed = false;
struct sigaction from_outside {};

void take_course(int number, siginfo_t* info, void* context) {
    // The flag tells which member of the handler union is valid, so it is tested first. SIG_DFL
    // and SIG_IGN are markers and must not be called.
    if ((from_outside.sa_flags & SA_SIGINFO) != 0) {
        from_outside.sa_sigaction(number, info, context);
    } else if (from_outside.sa_handler == SIG_DFL) {
        take_default_course(number);
    } else if (from_outside.sa_handler != SIG_IGN) {
        from_outside.sa_handler(number);
    }
}

void on_wait_interrupt(int number, siginfo_t* info, void* context) {
    // pthread_kill arrives as SI_TKILL with our own pid, whereas kill() gives SI_USER. For our
    // own, returning is enough: the interrupted call fails with EINTR.
    const bool own = info != nullptr && info->si_code == SI_TKILL && info->si_pid == ::getpid();
    if (!own) {
        take_course(number, info, context);
    }
}

// Puts `wanted` in place for `number`, or, for an armed wait interrupt, makes it the course of
// one sent from outside; `replaced` receives what stood there before.
void put_in_place(int number, const struct sigaction& wanted, struct sigaction& replaced) {
    if (number == wait_interrupt()) {
        const std::lock_guard guard(interrupt_mutex);
        if (interrupt_armed) {
            replaced = from_outside;
            from_outside = wanted;
            return;
        }
    }
    ::sigaction(number, &wanted, &replaced);
}

}  // namespace

const std::vector<signal_use>& table() {
    static const std::vector<signal_use> rows = make_table();
    return rows;
}

int wait_interrupt() noexcept {
    return SIGRTMIN + 6;
}

installed::~installed() {
    // Backwards matters when a signal was installed twice: with B put over A, then C over B, this
    // restores B, then A; forwards would leave B.
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
        struct sigaction ignored {};
        put_in_place(kept->first, kept->second, ignored);
    }
}

installed& installed::operator=(installed&& other) noexcept {
    if (this != &other) {
        // The destructor of `gone` gives the old actions back at the end of this block;
        // overwriting kept_ alone would lose them.
        installed gone(std::move(*this));
        kept_ = std::exchange(other.kept_, {});
    }
    return *this;
}

installed install(owner who, std::span<const action> actions) {
    // If a later action is refused, unwinding destroys this guard and takes out those already put
    // in.
    installed done;
    for (const action& wanted : actions) {
        const bool ending_from_outside =
            wanted.number == wait_interrupt() && who == owner::terminal;
        if (!owned_by(wanted.number, who) && !ending_from_outside) {
            throw std::logic_error("a signal installed by another than its owner");
        }
        struct sigaction put {};
        put.sa_handler = wanted.run;
        put.sa_flags = wanted.flags;
        sigemptyset(&put.sa_mask);
        struct sigaction replaced {};
        put_in_place(wanted.number, put, replaced);
        done.kept_.emplace_back(wanted.number, replaced);
    }
    return done;
}

bool ignored_from_start(int number) noexcept {
    struct sigaction found {};
    // A null new action only queries. The answer is the current course, so ask before installing
    // anything for `number`.
    return ::sigaction(number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN;
}

void arm_wait_interrupt() {
    const std::lock_guard guard(interrupt_mutex);
    // Arming twice would store on_wait_interrupt in from_outside, and it would then call itself
    // without end.
    if (interrupt_armed) {
        return;
    }
    struct sigaction handler {};
    handler.sa_sigaction = on_wait_interrupt;
    handler.sa_flags = SA_SIGINFO;  // and no SA_RESTART: the wait must return
    sigemptyset(&handler.sa_mask);
    ::sigaction(wait_interrupt(), &handler, &from_outside);
    interrupt_armed = true;
}

int send_wait_interrupt(pthread_t waiter) noexcept {
    return ::pthread_kill(waiter, wait_interrupt());
}

void let_wait_interrupt_in() noexcept {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, wait_interrupt());
    ::pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

void take_default_course(int number) noexcept {
    struct sigaction by_default {};
    // Set before the raise: the signal is normally blocked while its handler runs, so the raised
    // one stays pending and meets this course on return.
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(number, &by_default, nullptr);
    ::raise(number);
}

void keep_signals_off_this_thread() noexcept {
    sigset_t others;
    sigfillset(&others);
    // A fault whose signal is blocked kills the process without running the crash handler.
    for (const int crash : crash_signals) {
        sigdelset(&others, crash);
    }
    sigdelset(&others, wait_interrupt());
    ::pthread_sigmask(SIG_BLOCK, &others, nullptr);
}

}  // namespace signals

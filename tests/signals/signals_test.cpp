// The table of the signals' owners and the one place their handlers go in: what an installation
// replaces comes back with its guard, a signal is installed by its owner alone, and the wait
// interrupt sent from outside takes the course its last installer gave it, whichever came first.

#include "signals/signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

void handler_a(int) {}
void handler_b(int) {}
void leave_with_4(int) {
    std::_Exit(4);
}

signals::handler current_handler(int number) {
    struct sigaction found {};
    ::sigaction(number, nullptr, &found);
    return found.sa_handler;
}

TEST(SignalTable, GivesEverySignalOneOwner) {
    std::set<int> seen;
    for (const signals::signal_use& row : signals::table()) {
        EXPECT_TRUE(seen.insert(row.number).second) << "signal " << row.number << " twice";
    }
    EXPECT_TRUE(seen.contains(SIGINT));
    EXPECT_TRUE(seen.contains(signals::wait_interrupt()));
    EXPECT_TRUE(seen.contains(SIGPIPE));
}

TEST(SignalInstallation, GivesBackWhatItReplacedWhenItsGuardGoes) {
    const signals::action first[] = {{SIGUSR1, handler_a, 0}};
    const signals::action second[] = {{SIGUSR1, handler_b, 0}};
    const signals::handler before = current_handler(SIGUSR1);
    {
        const signals::installed outer = signals::install(signals::owner::terminal, first);
        EXPECT_EQ(current_handler(SIGUSR1), handler_a);
        {
            const signals::installed inner = signals::install(signals::owner::terminal, second);
            EXPECT_EQ(current_handler(SIGUSR1), handler_b);
        }
        EXPECT_EQ(current_handler(SIGUSR1), handler_a);
    }
    EXPECT_EQ(current_handler(SIGUSR1), before);
}

TEST(SignalInstallation, RefusesASignalThatAnotherOwns) {
    const signals::action wrong[] = {{SIGINT, SIG_IGN, 0}};
    EXPECT_THROW((void)signals::install(signals::owner::ignored, wrong), std::logic_error);
}

// The terminal's course for the interrupt, put in place before the lock wait arms the signal
// or after; then the interrupt is sent from outside, or by this process to its own thread. The
// child ends with 4 where the terminal's course was taken, with 0 where it was not.
void interrupt(bool terminal_first, bool from_outside) {
    const signals::action ending[] = {{signals::wait_interrupt(), leave_with_4, 0}};
    if (!terminal_first) {
        signals::arm_wait_interrupt();
    }
    const signals::installed in_place = signals::install(signals::owner::terminal, ending);
    signals::arm_wait_interrupt();
    if (from_outside) {
        ::kill(::getpid(), signals::wait_interrupt());
    } else {
        signals::send_wait_interrupt(::pthread_self());
    }
    std::_Exit(0);
}

TEST(WaitInterrupt, FromOutsideTakesTheTerminalsCourseInstalledAfterTheArming) {
    EXPECT_EXIT(interrupt(false, true), testing::ExitedWithCode(4), "");
}

TEST(WaitInterrupt, FromOutsideTakesTheTerminalsCourseInstalledBeforeTheArming) {
    EXPECT_EXIT(interrupt(true, true), testing::ExitedWithCode(4), "");
}

TEST(WaitInterrupt, FromThisProcessToOneOfItsThreadsOnlyInterrupts) {
    EXPECT_EXIT(interrupt(false, false), testing::ExitedWithCode(0), "");
}

}  // namespace

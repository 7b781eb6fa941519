// Signals whose default action ends the process: the program gives the terminal back (its modes
// and the normal screen) and then dies by the signal. SIGPIPE is ignored, so a closed standard
// output keeps the exit code of a failure.

#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

using namespace testing_support::exit_codes;
constexpr int choice_list = 2;

using FatalSignalTest = program_test;

class FatalSignal : public program_test, public testing::WithParamInterface<int> {};

TEST_P(FatalSignal, AtTheMenuRestoresTheTerminalAndDiesByTheSignal) {
    ASSERT_TRUE(start_at_menu());
    session->send_signal(GetParam());
    EXPECT_EQ(session->wait_for_exit(), exit_status::killed_by(GetParam()));
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_TRUE(session->last_alternate_screen().has_value())
        << "the program never left the alternate screen";
}

// While the program waits at the title screen, before any menu was drawn.
TEST_P(FatalSignal, AtTheTitleScreenRestoresTheTerminalAndDiesByTheSignal) {
    start();
    ASSERT_TRUE(session->wait_for_text_at(34, 23, "нажмите ENTER"));
    session->send_signal(GetParam());
    EXPECT_EQ(session->wait_for_exit(), exit_status::killed_by(GetParam()));
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_TRUE(session->last_alternate_screen().has_value());
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal,
                         testing::Values(SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                         SIGXCPU, SIGTRAP, SIGSYS, SIGPWR, SIGIO, SIGSTKFLT),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(FatalSignalTest, RealTimeSignalRestoresTheTerminalAndDiesByIt) {
    ASSERT_TRUE(start_at_menu());
    session->send_signal(SIGRTMIN + 3);
    EXPECT_EQ(session->wait_for_exit(), exit_status::killed_by(SIGRTMIN + 3));
    EXPECT_TRUE(terminal_restored(*session));
}

// Started with a signal ignored, as nohup or a shell's background job does it: it stays ignored.
TEST_F(FatalSignalTest, SignalIgnoredFromTheStartStaysIgnored) {
    launch_options options = in_directory();
    options.ignored_signals = {SIGQUIT, SIGUSR1};
    ASSERT_TRUE(start_at_menu(options));
    session->send_signal(SIGQUIT);
    session->send_signal(SIGUSR1);
    session->type("1");
    ASSERT_TRUE(session->wait_for_text("ENTER - 1"));
    session->type("\x7f");
    ASSERT_TRUE(leave());
}

TEST_F(FatalSignalTest, SigpipeIsIgnored) {
    ASSERT_TRUE(start_at_menu());
    session->send_signal(SIGPIPE);
    session->type("1");
    ASSERT_TRUE(session->wait_for_text("ENTER - 1"));
    session->type("\x7f");
    ASSERT_TRUE(leave());
}

// A missing "bol" with standard output a pipe nobody reads: the report cannot be written, and
// the code is still the failure's.
TEST_F(FatalSignalTest, ClosedStandardOutputKeepsTheErrorCode) {
    launch_options options = in_directory();
    options.stdout_closed_pipe = true;
    ASSERT_TRUE(start_at_menu(options));
    choose(choice_list);
    EXPECT_EQ(session->wait_for_exit(), exit_status::exited_with(code_file_not_found));
    EXPECT_TRUE(terminal_restored(*session));
}

// Nothing to report: leaving through the menu with a closed standard output ends with 0.
TEST_F(FatalSignalTest, ClosedStandardOutputAtTheExitChoiceStillEndsWithZero) {
    launch_options options = in_directory();
    options.stdout_closed_pipe = true;
    ASSERT_TRUE(start_at_menu(options));
    ASSERT_TRUE(leave());
}

}  // namespace
}  // namespace e2e

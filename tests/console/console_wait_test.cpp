// Waiting for Esc while the program waits for something else: Esc ends the wait, every other key
// typed meanwhile is thrown away, a wake from another thread ends it early, and Ctrl-Break ends
// the program as at every console call.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "console/console.hpp"
#include "console/key.hpp"
#include "console/terminal_port.hpp"
#include "support/scripted_terminal.hpp"

namespace {

using console::key_kind;
using namespace std::chrono_literals;

// Far longer than any test may take: a wait that ends is ended by what the test does.
constexpr std::chrono::milliseconds forever = std::chrono::hours(1);

class EscapeWait : public ::testing::Test {
  protected:
    testing_support::scripted_terminal terminal;
};

TEST_F(EscapeWait, EscEndsItAndTheKeysBeforeItAreThrownAway) {
    terminal.type("абв\n12\n");
    terminal.press(key_kind::escape);
    terminal.type("где\n");
    EXPECT_TRUE(console::wait_for_escape(forever));
    // The keys after Esc are the next line's; none of those before it is.
    EXPECT_EQ(testing_support::utf8_from_cp866(console::read_text(10)), "где");
    EXPECT_EQ(testing_support::shown_row(1), "где");
}

TEST_F(EscapeWait, WithoutEscItEndsAfterItsLimitHavingThrownAwayEveryKey) {
    terminal.type("12\n");
    terminal.press(key_kind::erase_line);  // Ctrl-A erases a line but gives no wait up
    terminal.press(key_kind::enter);
    EXPECT_FALSE(console::wait_for_escape(10ms));
    EXPECT_FALSE(terminal.keys_left());
    terminal.type("7\n");
    EXPECT_EQ(console::read_number(), 7);
    EXPECT_EQ(testing_support::shown_row(1), "7");
}

TEST_F(EscapeWait, PaintsTheScreenFirst) {
    const int before = terminal.paints();
    EXPECT_FALSE(console::wait_for_escape(1ms));
    EXPECT_GT(terminal.paints(), before);
}

TEST_F(EscapeWait, AWakeFromAnotherThreadEndsIt) {
    std::thread waker([] { console::wake_escape_wait(); });
    EXPECT_FALSE(console::wait_for_escape(forever));
    waker.join();
}

TEST_F(EscapeWait, TypedKeysCanBeThrownAwayAtTheEnd) {
    terminal.type("12\n");
    console::discard_typed_keys();
    terminal.type("34\n");
    EXPECT_EQ(console::read_number(), 34);
}

TEST_F(EscapeWait, CtrlBreakDuringItEndsTheProgramWith255) {
    terminal.type("12");
    terminal.press(key_kind::ctrl_break);
    terminal.press(key_kind::escape);
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            ::dup2(STDERR_FILENO, STDOUT_FILENO);
            console::wait_for_escape(forever);
        },
        ::testing::ExitedWithCode(255), "");
}

}  // namespace

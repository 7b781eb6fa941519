// console::attach: the guard it returns puts the console back on the port it had before.

#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "console/scripted_port.hpp"
#include "console/terminal_port.hpp"
#include "support/scripted_terminal.hpp"

namespace {

using testing_support::shown_row;

// Returns a key in name only, to fit what the scripted port is given: throwing makes a read beyond
// the typed keys fail the test instead of waiting.
[[noreturn]] console::key no_more_keys() {
    throw testing_support::script_exhausted();
}

TEST(Attachment, GivesBackThePreviousPortWithItsScreenAndInputLine) {
    testing_support::scripted_terminal outer;
    outer.type("first second\n");
    console::write_text("outer ");
    // Takes five characters of a longer line, so that " second" is pending while the other port is
    // attached.
    EXPECT_EQ(console::read_text(5), "first");
    {
        // Declared before the guard and so destroyed after it: the port still exists while the
        // guard detaches it.
        console::scripted_port inner(no_more_keys);
        const auto attached = console::attach(inner, 0x1F);
        inner.type("inner\n");
        EXPECT_EQ(console::current_screen().attribute(), 0x1F);
        EXPECT_EQ(console::read_text(10), "inner");
        EXPECT_EQ(shown_row(1), "inner");
    }
    EXPECT_EQ(console::current_screen().attribute(), 0x07);
    // The whole line was echoed when it was typed in, although only "first" had been taken from
    // it.
    EXPECT_EQ(shown_row(1), "outer first second");
    EXPECT_EQ(console::read_text(10), " second") << "the rest of the outer line is still pending";
}

TEST(Attachment, ForgetsACtrlBreakNotedWhileItLived) {
    testing_support::scripted_terminal outer;
    {
        console::scripted_port inner(no_more_keys);
        const auto attached = console::attach(inner);
        console::note_break();
        console::note_hangup();
    }
    // A break or hangup still noted here would end the process inside `read_number` instead of
    // giving 42.
    outer.type("42\n");
    EXPECT_EQ(console::read_number(), 42) << "no Ctrl-Break acted on after the guard went";
}

TEST(Attachment, MovedGuardRestoresOnceWhenTheLastOneGoes) {
    testing_support::scripted_terminal outer;
    console::write_text("kept");
    {
        console::scripted_port inner(no_more_keys);
        auto first = console::attach(inner);
        console::write_text("inner");
        {
            // Lives in a block of its own, so it goes while `first`, now moved from, is still
            // there; the two destructors can be checked one after the other.
            const console::attachment moved = std::move(first);
            EXPECT_EQ(shown_row(1), "inner");
        }
        EXPECT_EQ(shown_row(1), "kept") << "the moved guard restored when it went";
        // Changes the outer screen between the two destructors, so the last check can tell whether
        // the second one disturbed it.
        console::write_text("!");
    }
    EXPECT_EQ(shown_row(1), "kept!") << "the moved-from guard restored nothing more";
}

}  // namespace

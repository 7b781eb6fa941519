// The harness itself, driven by small shell scripts whose output is known exactly, so that a
// fault in the harness is not mistaken for one in the program.

#include "e2e/terminal_session.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace e2e {
namespace {

// Runs short shell scripts, and in two tests the default program, inside a terminal_session, then
// compares the screen, exit status, terminal modes and written files with values known beforehand.
// A test fills launch_options, usually through shell(), starts the session and waits for an exit
// or a screen before it reads results, since output arrives asynchronously. Waits that later
// checks rely on are mostly asserted, so a failed one stops the test instead of leaving it to read
// a half-drawn screen. The scratch directory is the working directory of every child and receives
// its redirected output; googletest builds a new fixture for each test, so no files carry over.
class TerminalSessionTest : public testing::Test {
  protected:
    // Sets only the folder, the program and its arguments; everything else keeps its default, so a
    // script gets an 80 by 25 controlling terminal unless the test changes the returned options.
    launch_options shell(std::string script) const {
        launch_options options;
        options.working_directory = directory.path();
        options.program = "/bin/sh";
        options.arguments = {"-c", std::move(script)};
        return options;
    }

    // Sessions are locals of the test bodies, so they are destroyed, and their children ended,
    // before this folder goes.
    scratch_directory directory;
};

TEST_F(TerminalSessionTest, TerminalColoursAreReadAsPcPaletteNumbers) {
    struct case_row {
        const char* sequence;
        int foreground;
        int background;
    };
    // Terminal colour codes count red as 1 and blue as 4, the PC palette the other way round, so
    // 31 must read as 4 and 34 as 1. Codes from 90 add 8: 93 is bright 3, which gives 8 + 6 = 14.
    // The doubled backslash leaves the escape for the shell's printf to decode.
    const case_row cases[] = {
        {"\\033[31;44m", 4, 1},   // red on blue
        {"\\033[34;41m", 1, 4},   // blue on red
        {"\\033[33;46m", 6, 3},   // brown on cyan
        {"\\033[36;43m", 3, 6},   // cyan on brown
        {"\\033[92;40m", 10, 0},  // light green
        {"\\033[93;40m", 14, 0},  // yellow
        {"\\033[96;40m", 11, 0},  // light cyan
        {"\\033[91;40m", 12, 0},  // light red
        {"\\033[94;40m", 9, 0},   // light blue
        {"\\033[0m", 7, 0},       // the terminal's defaults
    };
    std::string script = "printf '";
    for (const case_row& row : cases) {
        // Each case prints one X, so case n lands in column n of row 1. Every sequence settles
        // both colours, so none inherits from the case before.
        script += std::string(row.sequence) + "X";
    }
    script += "\\033[0m'";
    terminal_session session(shell(script));
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    int column = 1;
    for (const case_row& row : cases) {
        SCOPED_TRACE(row.sequence);
        // The parentheses keep the macro from splitting the braced cell at its commas.
        EXPECT_EQ(session.cell(column++, 1), (screen_cell{"X", row.foreground, row.background}));
    }
}

TEST_F(TerminalSessionTest, LastPictureOfTheAlternateScreenIsKeptWhenTheProgramLeavesIt) {
    // The switch back arrives split over two writes, as it may from any program.
    terminal_session session(
        shell("printf '\\033[?1049h\\033[2;3Hinside'; sleep 0.2; printf '\\033[?10'; "
              "sleep 0.2; printf '49l\\033[Houtside'"));
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    ASSERT_TRUE(session.last_alternate_screen().has_value());
    EXPECT_EQ(session.last_alternate_screen()->row_text(2), "  inside");
    // The escape gives row 2, column 3, while place is (column, row). Six letters from column 3
    // leave the cursor at column 9.
    EXPECT_EQ(session.last_alternate_screen()->cursor(), (place{9, 2}));
    EXPECT_EQ(session.row_text(1), "outside");
    EXPECT_FALSE(session.screen().contains("inside"));
}

TEST_F(TerminalSessionTest, ModesAfterExitAreThoseTheProgramLeft) {
    terminal_session session(shell("stty raw -echo"));
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    // "stty raw" clears ICANON and ISIG, and "-echo" clears ECHO, so all three must be set before
    // the start and none afterwards.
    const tcflag_t line_modes = ICANON | ECHO | ISIG;
    EXPECT_EQ(session.modes_before_start().c_lflag & line_modes, line_modes);
    ASSERT_TRUE(session.modes_after_exit().has_value());
    EXPECT_EQ(session.modes_after_exit()->c_lflag & line_modes, 0u);
}

TEST_F(TerminalSessionTest, ExitCodesAndSignalsAreTold) {
    terminal_session exits(shell("exit 3"));
    EXPECT_EQ(exits.wait_for_exit(), exit_status::exited_with(3));

    // $$ is the shell's own process id, so the child itself dies of the signal rather than
    // returning an exit code.
    terminal_session killed(shell("kill -TERM $$"));
    EXPECT_EQ(killed.wait_for_exit(), exit_status::killed_by(SIGTERM));
}

TEST_F(TerminalSessionTest, SignalReachesTheProgram) {
    terminal_session session(
        shell("trap 'echo caught; exit 4' HUP; echo ready; "
              "while :; do sleep 0.05; done"));
    // "ready" is printed after the trap is set; a SIGHUP sent earlier could kill the shell by its
    // default action. The shell runs a trap only between commands, hence the short sleeps in its
    // loop.
    ASSERT_TRUE(session.wait_for_row(1, "ready"));
    session.send_signal(SIGHUP);
    EXPECT_EQ(session.wait_for_exit(), exit_status::exited_with(4));
    EXPECT_EQ(session.row_text(2), "caught");
}

TEST_F(TerminalSessionTest, WaitFailsWithTheScreenWhenTheProgramEndsFirst) {
    terminal_session session(shell("echo finished"));
    const testing::AssertionResult result = session.wait_for_text("never shown");
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("ended (exit code 0)"), std::string::npos);
    // The bar is the frame of the dumped screen, so this match shows that the message includes the
    // screen and not just the reason.
    EXPECT_NE(std::string(result.message()).find("|finished "), std::string::npos);
}

TEST_F(TerminalSessionTest, WaitTimesOutWhileTheProgramRuns) {
    terminal_session session(shell("sleep 30"));
    // The script outlasts this short timeout and never waits for a key, so only the timeout can
    // end the wait.
    const testing::AssertionResult result =
        session.wait_for_text("never shown", std::chrono::milliseconds(200));
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("timed out"), std::string::npos);
}

// The program's title screen waits for Enter: a wait for anything else cannot be met.
TEST_F(TerminalSessionTest, WaitForAScreenEndsOnceTheProgramWaitsForAKeyOnAnother) {
    launch_options options;
    options.working_directory = directory.path();
    terminal_session session(options);
    ASSERT_TRUE(session.wait_for_text("нажмите ENTER"));
    const auto started = std::chrono::steady_clock::now();
    const testing::AssertionResult result = session.wait_for_text("never shown");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    // The wait had the full 10 seconds; ending within 5 shows that it was cut short and did not
    // time out.
    EXPECT_LT(waited, default_timeout / 2);
    EXPECT_NE(std::string(result.message()).find("waits for a key on another screen"),
              std::string::npos)
        << result.message();
    EXPECT_NE(std::string(result.message()).find("нажмите ENTER"), std::string::npos)
        << "the screen shown is not printed";
    EXPECT_TRUE(session.settled());
    session.press_enter();
    // A key counts as activity, so the quiet period has to start again before the program can
    // count as settled.
    EXPECT_FALSE(session.settled()) << "settled at once after a key";
}

// A wait for something other than the screen (a file, time to pass) is not cut short.
TEST_F(TerminalSessionTest, WaitForAnyConditionRunsToItsTimeoutWhileTheProgramWaitsForAKey) {
    launch_options options;
    options.working_directory = directory.path();
    terminal_session session(options);
    ASSERT_TRUE(session.wait_for_text("нажмите ENTER"));
    // The timeout must outlast the time the program takes to settle, or the test would pass
    // without showing that settling is ignored here.
    const testing::AssertionResult result =
        session.wait_until([] { return false; }, "time to pass", std::chrono::milliseconds(600));
    ASSERT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("timed out"), std::string::npos);
}

TEST_F(TerminalSessionTest, TypedKeysReachTheProgram) {
    terminal_session session(
        shell("stty raw -echo; printf 'ready\\r\\n'; "
              "printf '%s' \"$(dd bs=1 count=6 2>/dev/null | od -An -tx1 | tr -d ' \\n')\"; "
              "stty sane"));
    // Raw mode is on before "ready" appears. Without it Ctrl-C would raise a signal and Enter
    // would arrive as 0a instead of 0d.
    ASSERT_TRUE(session.wait_for_row(1, "ready"));
    session.type("я");
    session.press_ctrl('c');
    session.press_escape();
    session.press_enter();
    session.type("a");
    EXPECT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    // Six bytes, as many as dd reads: d1 8f for the Cyrillic letter, 03 for Ctrl-C, 1b for Escape,
    // 0d for Enter and 61 for "a".
    EXPECT_EQ(session.row_text(2), "d18f031b0d61");
}

TEST_F(TerminalSessionTest, EnvironmentIsPinned) {
    // ${ESCDELAY-none} gives "none" only when the variable is unset; an empty value would print as
    // nothing.
    const std::string script = "echo \"$TERM $LANG $LC_ALL ${ESCDELAY-none} $(pwd)\"";
    terminal_session plain(shell(script));
    ASSERT_EQ(plain.wait_for_exit(), exit_status::exited_with(0));
    EXPECT_EQ(plain.row_text(1),
              "xterm-256color C.UTF-8 C.UTF-8 none " + directory.path().string());

    launch_options options = shell(script);
    options.environment = {{"ESCDELAY", "100"}, {"LANG", std::nullopt}};
    terminal_session changed(options);
    ASSERT_EQ(changed.wait_for_exit(), exit_status::exited_with(0));
    // The removed LANG expands to nothing, which leaves two blanks in a row.
    EXPECT_EQ(changed.row_text(1), "xterm-256color  C.UTF-8 100 " + directory.path().string());
}

TEST_F(TerminalSessionTest, TerminalHasTheSizeAsked) {
    launch_options options = shell("stty size");
    // Both sizes differ from the defaults of 80 and 25, so ignored options cannot pass. stty
    // prints the rows first.
    options.columns = 79;
    options.rows = 24;
    terminal_session session(options);
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    EXPECT_EQ(session.row_text(1), "24 79");
    EXPECT_EQ(session.screen().columns(), 79);
    EXPECT_EQ(session.screen().rows(), 24);
}

TEST_F(TerminalSessionTest, RedirectedStreamsLeaveTheTerminalAsControllingTerminal) {
    const std::string script =
        "read line; echo \"[$line]\"; echo warning >&2; if true </dev/tty; then echo tty "
        ">/dev/tty; "
        "fi";
    directory.write_file("input", "from a file\n");
    launch_options options = shell(script);
    options.stdin_path = directory / "input";
    options.stdout_path = directory / "output";
    options.stderr_path = directory / "errors";
    terminal_session session(options);
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    EXPECT_EQ(directory.read_file("output"), "[from a file]\n");
    EXPECT_EQ(directory.read_file("errors"), "warning\n");
    // With all three streams in files, only the write to /dev/tty reaches the screen, so it stands
    // in row 1.
    EXPECT_EQ(session.row_text(1), "tty");
}

TEST_F(TerminalSessionTest, WithoutTerminalThereIsNoControllingTerminal) {
    launch_options options =
        shell("if true </dev/tty; then echo tty; else echo none; fi 2>/dev/null");
    options.controlling_terminal = false;
    // Without a terminal, output that is not redirected goes to /dev/null, so the answer has to be
    // read from a file.
    options.stdout_path = directory / "output";
    terminal_session session(options);
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    EXPECT_EQ(directory.read_file("output"), "none\n");
}

TEST_F(TerminalSessionTest, FileSizeLimitCutsWrites) {
    // exec puts head in the shell's place, so its death by signal is the child's own status; a
    // shell waiting for it would turn that into an exit code.
    launch_options options = shell("exec head -c 3000 /dev/zero > big");
    options.file_size_limit = 1000;
    terminal_session session(options);
    EXPECT_EQ(session.wait_for_exit(), exit_status::killed_by(SIGXFSZ));
    EXPECT_EQ(directory.read_file("big").size(), 1000u);
}

TEST_F(TerminalSessionTest, ProgramCanRunAsAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can change the user";
    }
    launch_options options = shell("id -u; id -g; touch made");
    options.run_as = nobody;
    options.stdout_path = directory / "output";
    terminal_session session(options);
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    EXPECT_EQ(directory.read_file("output"), "65534\n65534\n");
    // The file shows that the other user can also write in the working directory, not merely run
    // there.
    EXPECT_TRUE(directory.exists("made"));
}

TEST_F(TerminalSessionTest, ProgramInAPrivateFolderRunsAsAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can change the user";
    }
    // As a build inside a home folder of mode 0700 is: nobody may not even look inside.
    const std::filesystem::path private_folder = directory / "private";
    std::filesystem::create_directory(private_folder);
    directory.write_file("private/whoami", "#!/bin/sh\nid -u\n");
    std::filesystem::permissions(private_folder / "whoami", std::filesystem::perms::owner_all);
    // With the folder closed to all but its owner, the script can run as nobody only from a copy
    // made elsewhere.
    std::filesystem::permissions(private_folder, std::filesystem::perms::owner_all);

    launch_options options;
    options.working_directory = directory.path();
    options.program = private_folder / "whoami";
    options.run_as = nobody;
    options.stdout_path = directory / "output";
    terminal_session session(options);
    ASSERT_EQ(session.wait_for_exit(), exit_status::exited_with(0));
    EXPECT_EQ(directory.read_file("output"), "65534\n");
}

TEST_F(TerminalSessionTest, DestructorEndsAProgramStillRunning) {
    // Declared outside the block so that the process id outlives the session.
    pid_t child = 0;
    {
        terminal_session session(shell("echo $$; sleep 30"));
        ASSERT_TRUE(session.wait_until([&] { return !session.row_text(1).empty(); }, "the pid"));
        child = std::stoi(session.row_text(1));
    }
    // Signal 0 only tests whether the process exists. A killed child that has not been reaped
    // still counts, so this also requires the destructor to have collected it.
    EXPECT_NE(::kill(child, 0), 0);
}

}  // namespace
}  // namespace e2e

// Start-up on terminals the program cannot use: refused on standard error, in Russian, naming
// what is wrong, with exit code 1 and nothing sent to the terminal.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

using namespace testing_support::exit_codes;

// One refused start: the TERM value and the exact text expected on standard error. The optional
// keeps two cases apart, nullopt for Unset and "" for Empty, and both expect the same message.
struct refused_type {
    const char* name;
    std::optional<std::string> term;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Failures then print the case name.
void PrintTo(const refused_type& c, std::ostream* out) {
    *out << c.name;
}

using TerminalTypeTest = program_test;

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// test base class of its own.
class RefusedTerminalType : public program_test,
                            public testing::WithParamInterface<refused_type> {};

TEST_P(RefusedTerminalType, IsRefusedBeforeTheScreenIsTouched) {
    launch_options options = in_directory();
    options.environment["TERM"] = GetParam().term;
    // With standard error in a file, the message can be compared exactly and whatever reaches the
    // terminal is seen separately.
    options.stderr_path = directory / "stderr";
    start(options);
    // The wait comes before the other checks because the file and the received bytes are final
    // only once the program has ended.
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    EXPECT_EQ(directory.read_file("stderr"), GetParam().message);
    EXPECT_EQ(session->received(), "") << "the terminal is left untouched";
    EXPECT_TRUE(terminal_restored(*session));
    // A normal run leaves a bol file, as the setsid test below reads one back. A refused start
    // must not get as far as creating it.
    EXPECT_FALSE(directory.exists("bol"));
}

INSTANTIATE_TEST_SUITE_P(
    Types, RefusedTerminalType,
    testing::Values(
        refused_type{"Dumb", "dumb",
                     "registratura: терминал типа dumb не умеет ставить курсор в нужное место "
                     "экрана\n"},
        refused_type{"Unknown", "foo",
                     "registratura: тип терминала foo неизвестен: его нет в базе terminfo\n"},
        refused_type{"Unset", std::nullopt,
                     "registratura: тип терминала не задан (переменная TERM пуста)\n"},
        refused_type{"Empty", "",
                     "registratura: тип терминала не задан (переменная TERM пуста)\n"}),
    [](const testing::TestParamInfo<refused_type>& info) { return std::string(info.param.name); });

// In the C locale the messages are still the Russian ones, in UTF-8.
TEST_F(TerminalTypeTest, RefusalInTheCLocaleIsInUtf8) {
    launch_options options = in_directory();
    options.environment["TERM"] = "foo";
    // LC_ALL overrides LANG and the single LC_ variables, so C is the locale in force whatever the
    // machine running the tests has set.
    options.environment["LANG"] = std::nullopt;
    options.environment["LC_ALL"] = "C";
    options.stderr_path = directory / "stderr";
    start(options);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    EXPECT_EQ(directory.read_file("stderr"),
              "registratura: тип терминала foo неизвестен: его нет в базе terminfo\n");
}

TEST_F(TerminalTypeTest, TooSmallTerminalIsRefusedInRussianNamingBothSizes) {
    launch_options options = in_directory();
    // Both sizes are below the minimum of 80 x 25, and the message gives columns first, then rows.
    // TERM is left as in_directory() sets it, so the size is what causes the refusal.
    options.columns = 60;
    options.rows = 20;
    options.stderr_path = directory / "stderr";
    start(options);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    EXPECT_EQ(directory.read_file("stderr"),
              "registratura: терминал 60 x 20 (столбцов x строк) слишком мал: нужно не меньше "
              "80 x 25\n");
    EXPECT_EQ(session->received(), "");
}

const std::string no_terminal_message =
    "registratura: нет терминала: у программы нет своего терминала (/dev/tty не открывается), а "
    "её стандартные ввод и вывод — не терминал; запустите её в окне терминала (с другой машины — "
    "ssh -t), а через su -c или setsid — не перенаправляя ввод и вывод\n";

TEST_F(TerminalTypeTest, WithoutATerminalTheRefusalSaysWhyAndHowToStartInRussian) {
    launch_options options = in_directory();
    // Both settings are needed. Without a controlling terminal alone the program can still work on
    // the terminal of its standard input and output, as the setsid test shows.
    options.controlling_terminal = false;
    options.stdin_path = "/dev/null";
    options.stderr_path = directory / "stderr";
    start(options);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    EXPECT_EQ(directory.read_file("stderr"), no_terminal_message);
}

// Started the way su -c and setsid start programs: in a session of its own, with no controlling
// terminal, but with the terminal on standard input and output.
launch_options under_setsid(launch_options options) {
    // This must run before program is replaced, since it copies the old path into the arguments:
    // they become --wait, the program, then its own arguments. With --wait, setsid stays until the
    // program ends and passes on its exit status, which the refusal test compares.
    options.arguments.insert(options.arguments.begin(), {"--wait", options.program.string()});
    options.program = "/usr/bin/setsid";
    return options;
}

TEST_F(TerminalTypeTest, UnderSetsidItWorksOnTheTerminalOfItsStandardInputAndOutput) {
    if (!std::filesystem::exists("/usr/bin/setsid")) {
        GTEST_SKIP() << "no setsid on this machine";
    }
    // A full session, not just a start: item 1 is chosen, 0 patients are entered and the closing
    // prompt is confirmed. Zero patients leave bol present but empty.
    ASSERT_TRUE(start_at_menu(under_setsid(in_directory())));
    choose(1);
    ASSERT_TRUE(session->wait_for_text("укажите количество больных"));
    session->type_line("0");
    ASSERT_TRUE(wait_for_closing_prompt());
    session->press_enter();
    ASSERT_TRUE(leave());
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_EQ(directory.read_file("bol"), "");
}

// Under setsid with standard input taken from a file there is no terminal to work on at all.
TEST_F(TerminalTypeTest, UnderSetsidWithInputRedirectedTheRefusalSaysWhy) {
    if (!std::filesystem::exists("/usr/bin/setsid")) {
        GTEST_SKIP() << "no setsid on this machine";
    }
    launch_options options = in_directory();
    options.stdin_path = "/dev/null";
    options.stderr_path = directory / "stderr";
    // Compared with the working setsid start, standard input no longer leads to the terminal, and
    // that is enough for a refusal.
    start(under_setsid(options));
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    EXPECT_EQ(directory.read_file("stderr"), no_terminal_message);
    EXPECT_EQ(session->received(), "") << "the terminal is left untouched";
}

// Types that can address the cursor start as usual.
class UsableTerminalType : public program_test, public testing::WithParamInterface<const char*> {};

TEST_P(UsableTerminalType, StartsAndLeaves) {
    launch_options options = in_directory();
    options.environment["TERM"] = GetParam();
    ASSERT_TRUE(start_at_menu(options));
    ASSERT_TRUE(leave());
    EXPECT_TRUE(terminal_restored(*session));
}

INSTANTIATE_TEST_SUITE_P(Types, UsableTerminalType,
                         testing::Values("xterm-256color", "tmux-256color", "screen", "linux",
                                         "vt100"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows only ASCII letters, digits and underscores in
                             // these names, so xterm-256color becomes xterm256color.
                             std::string name = info.param;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
}  // namespace e2e

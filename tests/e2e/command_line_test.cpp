// The program's command line end to end: --help (-h) and --version (-V) answer on standard output
// and exit 0, a wrong argument is refused in one line on standard error with exit code 64, and none
// of them touches the terminal or the register.

#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

#ifndef REGISTRATURA_VERSION
#error "REGISTRATURA_VERSION must give the version the program is built with"
#endif
#ifndef REGISTRATURA_COPYRIGHT
#error "REGISTRATURA_COPYRIGHT must give the copyright line the program is built with"
#endif

namespace e2e {
namespace {

using namespace testing_support::exit_codes;

// Where the program runs: with no terminal at all, or in a terminal it would refuse (too small,
// of a type that cannot place the cursor), so that any use of it shows.
enum class surroundings { no_terminal, unusable_terminal };

std::string surroundings_name(surroundings where) {
    return where == surroundings::no_terminal ? "NoTerminal" : "UnusableTerminal";
}

void PrintTo(surroundings where, std::ostream* out) {
    *out << surroundings_name(where);
}

// `text` with each run of blanks and line ends made one blank, so a phrase is found wherever
// the lines break.
std::string joined(std::string_view text) {
    std::string result;
    for (const char c : text) {
        const bool blank = c == ' ' || c == '\n';
        if (!blank) {
            result += c;
        } else if (!result.empty() && result.back() != ' ') {
            result += ' ';
        }
    }
    return result;
}

class CommandLineTest : public program_test {
  protected:
    // Runs the program with `arguments`, its standard output and error in files of their own,
    // and waits for its exit.
    exit_status run(const std::vector<std::string>& arguments, surroundings where) {
        launch_options options = in_directory();
        options.arguments = arguments;
        options.stdin_path = "/dev/null";
        options.stdout_path = streams / "stdout";
        options.stderr_path = streams / "stderr";
        if (where == surroundings::no_terminal) {
            options.controlling_terminal = false;
        } else {
            options.columns = 40;
            options.rows = 10;
            options.environment["TERM"] = "dumb";
        }
        start(options);
        return session->wait_for_exit();
    }

    std::string output() const { return streams.read_file("stdout"); }
    std::string errors() const { return streams.read_file("stderr"); }

    // Nothing reached the terminal, its modes are as they were, and no file was made.
    testing::AssertionResult left_everything_alone() const {
        if (!session->received().empty()) {
            return testing::AssertionFailure()
                   << "the terminal got " << session->received().size() << " bytes";
        }
        if (session->modes_after_exit() && !terminal_restored(*session)) {
            return testing::AssertionFailure() << "the terminal's modes changed";
        }
        if (directory.exists("bol")) {
            return testing::AssertionFailure() << "\"bol\" was created";
        }
        return testing::AssertionSuccess();
    }

    scratch_directory streams;
};

class InSurroundings : public CommandLineTest, public testing::WithParamInterface<surroundings> {};

TEST_P(InSurroundings, HelpIsTheUsageInRussianThenInEnglish) {
    ASSERT_EQ(run({"--help"}, GetParam()), exit_status::exited_with(0));
    EXPECT_EQ(errors(), "");
    EXPECT_TRUE(left_everything_alone());

    const std::string help = output();
    const std::size_t russian = help.find("Использование: registratura");
    const std::size_t english = help.find("Usage: registratura");
    ASSERT_NE(russian, std::string::npos) << help;
    ASSERT_NE(english, std::string::npos) << help;
    EXPECT_LT(russian, english);
    // Each half names the register's file, the keys of line entry and the manual.
    const std::string in_russian = joined(help.substr(russian, english - russian));
    const std::string in_english = joined(help.substr(english));
    for (const std::string_view wanted :
         {"файле bol в текущей папке", "Ctrl-F", "Ctrl-C", "Backspace", "man -L ru registratura",
          "Об ошибках сообщайте администратору картотеки или сопровождающему пакета"}) {
        EXPECT_NE(in_russian.find(wanted), std::string::npos) << wanted << " in\n" << in_russian;
    }
    for (const std::string_view wanted :
         {"file bol in the current directory", "Ctrl-F", "Ctrl-C", "Backspace", "registratura(1)",
          "Report problems to the register's administrator or to the package's maintainer"}) {
        EXPECT_NE(in_english.find(wanted), std::string::npos) << wanted << " in\n" << in_english;
    }
    EXPECT_TRUE(help.ends_with(".\n"));
}

TEST_P(InSurroundings, VersionIsTheProgramsNameAndTheBuiltVersionThenTheCopyright) {
    for (const char* asked : {"--version", "-V"}) {
        SCOPED_TRACE(asked);
        ASSERT_EQ(run({asked}, GetParam()), exit_status::exited_with(0));
        EXPECT_EQ(output(), std::string("registratura ") + REGISTRATURA_VERSION + "\n" +
                                REGISTRATURA_COPYRIGHT + "\n");
        EXPECT_EQ(errors(), "");
        EXPECT_TRUE(left_everything_alone());
    }
}

TEST_P(InSurroundings, ShortHelpIsTheHelp) {
    ASSERT_EQ(run({"--help"}, GetParam()), exit_status::exited_with(0));
    const std::string help = output();
    ASSERT_EQ(run({"-h"}, GetParam()), exit_status::exited_with(0));
    EXPECT_EQ(output(), help);
    EXPECT_EQ(errors(), "");
    EXPECT_TRUE(left_everything_alone());
}

INSTANTIATE_TEST_SUITE_P(Where, InSurroundings,
                         testing::Values(surroundings::no_terminal,
                                         surroundings::unusable_terminal),
                         [](const testing::TestParamInfo<surroundings>& info) {
                             return surroundings_name(info.param);
                         });

// The help is read in the terminal the program itself needs: no line is wider than 80 columns.
TEST_F(CommandLineTest, HelpFitsEightyColumns) {
    ASSERT_EQ(run({"--help"}, surroundings::no_terminal), exit_status::exited_with(0));
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(characters_in(line), 80u) << line;
    }
}

struct wrong_command_line {
    const char* name;
    std::vector<std::string> arguments;
    std::string_view named;  // the argument the refusal names
};

void PrintTo(const wrong_command_line& c, std::ostream* out) {
    *out << c.name;
}

class WrongCommandLine : public CommandLineTest,
                         public testing::WithParamInterface<wrong_command_line> {};

TEST_P(WrongCommandLine, IsRefusedInOneLineWithCode64InAnyTerminal) {
    for (const surroundings where : {surroundings::no_terminal, surroundings::unusable_terminal}) {
        SCOPED_TRACE(surroundings_name(where));
        ASSERT_EQ(run(GetParam().arguments, where), exit_status::exited_with(exit_usage));
        const std::string refusal = errors();
        EXPECT_TRUE(refusal.starts_with("registratura: ")) << refusal;
        EXPECT_NE(refusal.find(std::string("«") + std::string(GetParam().named) + "»"),
                  std::string::npos)
            << refusal;
        EXPECT_NE(refusal.find("registratura --help"), std::string::npos) << refusal;
        EXPECT_EQ(refusal.find('\n'), refusal.size() - 1) << "one line: " << refusal;
        EXPECT_EQ(output(), "");
        EXPECT_TRUE(left_everything_alone());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, WrongCommandLine,
    testing::Values(wrong_command_line{"UnknownOption", {"-x"}, "-x"},
                    wrong_command_line{"ShortHelpWithMore", {"-h", "-V"}, "-V"},
                    wrong_command_line{"MisspeltVersion", {"--versio"}, "--versio"},
                    wrong_command_line{"FileName", {"bol"}, "bol"},
                    wrong_command_line{"EmptyWord", {""}, ""},
                    wrong_command_line{"EndOfOptions", {"--"}, "--"},
                    wrong_command_line{"HelpWithMore", {"--help", "extra"}, "extra"},
                    wrong_command_line{"VersionThenHelp", {"--version", "--help"}, "--help"}),
    [](const testing::TestParamInfo<wrong_command_line>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace e2e

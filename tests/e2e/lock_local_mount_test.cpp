// A folder on a file system that keeps its locks inside one mount (here a real bindfs mount,
// named by its FUSE subtype) is refused: the program before it touches the terminal, with exit
// code 1 and a Russian message, and the exchange tool with its file-error code 2, leaving "bol"
// as it was.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "exchange/tool_run.hpp"

namespace e2e {
namespace {

constexpr int exit_no_terminal = 1;
constexpr int exit_file_error = 2;

bool succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The scratch directory's folder "data" mounted again at "desk" through bindfs.
class LockLocalMount : public program_test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || !succeeds("command -v bindfs")) {
            GTEST_SKIP() << "bindfs and root are needed to mount a folder through FUSE";
        }
        std::filesystem::create_directory(directory / "data");
        std::filesystem::create_directory(directory / "desk");
        mount_point = (directory / "desk").string();
        if (!succeeds("bindfs -o subtype=bindfs '" + (directory / "data").string() + "' '" +
                      mount_point + "'")) {
            mount_point.clear();
            GTEST_SKIP() << "bindfs cannot mount here (no /dev/fuse?)";
        }
    }

    void TearDown() override {
        if (!mount_point.empty() && !succeeds("umount '" + mount_point + "'")) {
            succeeds("umount -l '" + mount_point + "'");
        }
    }

    std::string mount_point;
};

const std::string refusal_tail =
    " лежит на файловой системе fuse.bindfs, блокировки которой не видны с других подключений: "
    "рабочие места затёрли бы изменения друг друга";

TEST_F(LockLocalMount, TheProgramIsRefusedBeforeTheTerminalIsTouched) {
    launch_options options = in_directory();
    options.working_directory = mount_point;
    options.stderr_path = directory / "stderr";
    start(options);
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_no_terminal));
    EXPECT_EQ(directory.read_file("stderr"),
              "registratura: папка " + mount_point + refusal_tail + "\n");
    EXPECT_EQ(session->received(), "") << "the terminal is left untouched";
    EXPECT_TRUE(terminal_restored(*session));
    EXPECT_FALSE(directory.exists("data/bol"));
}

TEST_F(LockLocalMount, TheExchangeToolIsRefusedForEveryCommandLeavingBolAlone) {
    directory.write_file("data/bol", std::string(155, 'x'));
    const std::string tail = refusal_tail + "; файл не тронут\n";
    struct tool_case {
        std::vector<std::string> arguments;
        std::string named;
    };
    const tool_case cases[] = {
        {{"export"}, "bol"},
        {{"check", "desk/bol"}, "desk/bol"},
        {{"import", "-o", "desk/bol"}, "desk/bol"},
    };
    for (const tool_case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        exchange::testing::tool_options options;
        options.directory = c.named == "bol" ? mount_point : directory.path().string();
        options.input = "Ф.И.О.,год рождения,участок,диагноз\nИванов,1950,1,грипп\n";
        const exchange::testing::tool_result result =
            exchange::testing::run_tool(c.arguments, options);
        EXPECT_EQ(result.exit_code, exit_file_error);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors,
                  "registratura-csv: папка " + mount_point + " файла " + c.named + tail);
    }
    EXPECT_EQ(directory.read_file("data/bol"), std::string(155, 'x'));
}

// The same folder through its own path is an ordinary local folder.
TEST_F(LockLocalMount, TheFolderItselfIsUsable) {
    launch_options options = in_directory();
    options.working_directory = directory / "data";
    ASSERT_TRUE(start_at_menu(options));
    ASSERT_TRUE(leave());
}

}  // namespace
}  // namespace e2e

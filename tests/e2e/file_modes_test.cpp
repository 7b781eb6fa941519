// Who may read the register: a "bol" that the program (menu choice 1) or registratura-csv
// import makes gets mode 0660 less the umask, so no user outside the owner and the desks' group
// reads a patient; a "bol" that exists keeps its own mode through creation, sort and import.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

#ifndef REGISTRATURA_CSV_PATH
#error "REGISTRATURA_CSV_PATH must name the exchange tool under test"
#endif

namespace e2e {
namespace {

constexpr int choice_create = 1;
constexpr int choice_sort = 6;

const patient_answers ivanov{"Иванов Иван", 1950, 3, "грипп"};
const patient_answers abramova{"Абрамова Анна", 1987, 12, "ангина"};

const std::string csv_of_ivanov =
    "№,Ф.И.О.,год рождения,участок,диагноз\r\n1,Иванов Иван,1950,3,грипп\r\n";

// The process's umask set for as long as the object lives; the program started meanwhile
// inherits it.
class umask_in_force {
  public:
    explicit umask_in_force(mode_t mask) : previous_(::umask(mask)) {}
    ~umask_in_force() { ::umask(previous_); }
    umask_in_force(const umask_in_force&) = delete;
    umask_in_force& operator=(const umask_in_force&) = delete;

  private:
    mode_t previous_;
};

struct stat status_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        ADD_FAILURE() << "cannot stat " << path;
    }
    return status;
}

mode_t mode_of(const std::filesystem::path& path) {
    return status_of(path).st_mode & 07777;
}

class FileModesTest : public program_test {
  protected:
    // Creates "bol" through menu choice 1 with one patient, under `mask`, and leaves.
    testing::AssertionResult create_through_the_menu(mode_t mask) {
        return create_through_the_menu(mask, in_directory());
    }
    testing::AssertionResult create_through_the_menu(mode_t mask, launch_options options) {
        {
            const umask_in_force masked(mask);
            if (auto menu = start_at_menu(std::move(options)); !menu) {
                return menu;
            }
        }
        choose(choice_create);
        session->type_line("1");
        type_lines({ivanov.name, std::to_string(ivanov.year), std::to_string(ivanov.district),
                    ivanov.diagnosis});
        if (auto prompt = wait_for_closing_prompt(); !prompt) {
            return prompt;
        }
        if (auto menu = back_to_menu(); !menu) {
            return menu;
        }
        return leave();
    }

    // Sorts "bol" through menu choice 6 under `mask`, and leaves.
    testing::AssertionResult sort_through_the_menu(mode_t mask) {
        {
            const umask_in_force masked(mask);
            if (auto menu = start_at_menu(); !menu) {
                return menu;
            }
        }
        choose(choice_sort);
        if (auto prompt = wait_for_closing_prompt(); !prompt) {
            return prompt;
        }
        if (auto menu = back_to_menu(); !menu) {
            return menu;
        }
        return leave();
    }

    // Runs `registratura-csv import` with Ivanov's CSV on standard input, under `mask`.
    testing::AssertionResult import_ivanov(mode_t mask) {
        inputs.write_file("in.csv", csv_of_ivanov);
        launch_options options = in_directory();
        options.program = REGISTRATURA_CSV_PATH;
        options.arguments = {"import"};
        options.controlling_terminal = false;
        options.stdin_path = inputs / "in.csv";
        options.stderr_path = inputs / "stderr";
        {
            const umask_in_force masked(mask);
            start(options);
        }
        const exit_status status = session->wait_for_exit();
        if (status != exit_status::exited_with(0)) {
            return testing::AssertionFailure()
                   << "the import ended with " << status << ": " << inputs.read_file("stderr");
        }
        return testing::AssertionSuccess();
    }

    // Where the CSV and the tool's messages are kept, apart from "bol".
    scratch_directory inputs;
};

struct mask_case {
    mode_t umask;
    mode_t new_file_mode;
};

void PrintTo(const mask_case& c, std::ostream* out) {
    *out << "umask 0" << std::oct << c.umask << ", new file 0" << c.new_file_mode << std::dec;
}

std::string mask_name(const testing::TestParamInfo<mask_case>& info) {
    return "Umask0" + std::to_string(info.param.umask >> 6) +
           std::to_string((info.param.umask >> 3) & 7) + std::to_string(info.param.umask & 7);
}

class NewFileUnderUmask : public FileModesTest, public testing::WithParamInterface<mask_case> {};

TEST_P(NewFileUnderUmask, MadeByTheMenuIsMode0660LessTheUmask) {
    ASSERT_TRUE(create_through_the_menu(GetParam().umask));
    EXPECT_EQ(read_bol(), ivanov.record());
    EXPECT_EQ(mode_of(directory / "bol"), GetParam().new_file_mode);
}

TEST_P(NewFileUnderUmask, MadeByTheImportIsMode0660LessTheUmask) {
    ASSERT_TRUE(import_ivanov(GetParam().umask));
    EXPECT_EQ(read_bol(), ivanov.record());
    EXPECT_EQ(mode_of(directory / "bol"), GetParam().new_file_mode);
}

// 022, the usual one, and 002, a group's own, both keep others out; 077 keeps the group out too.
INSTANTIATE_TEST_SUITE_P(Umasks, NewFileUnderUmask,
                         testing::Values(mask_case{022, 0640}, mask_case{002, 0660},
                                         mask_case{077, 0600}),
                         mask_name);

// An existing file readable by anyone stays so, even under a umask that would close it: its
// owner chose that mode.
constexpr mode_t chosen_mode = 0644;
constexpr mode_t closing_umask = 077;

TEST_F(FileModesTest, AFileThatExistsKeepsItsModeWhenCreatedAnew) {
    write_bol(abramova.record());
    ASSERT_EQ(::chmod((directory / "bol").c_str(), chosen_mode), 0);
    ASSERT_TRUE(create_through_the_menu(closing_umask));
    EXPECT_EQ(read_bol(), ivanov.record());
    EXPECT_EQ(mode_of(directory / "bol"), chosen_mode);
    // What it held is kept beside it, as readable as it was and no more.
    EXPECT_EQ(directory.read_file("bol.bak"), abramova.record());
    EXPECT_EQ(mode_of(directory / "bol.bak"), chosen_mode);
}

// The backup of another desk's register, made by a desk of its group, stays in that group with
// its mode; made by a desk outside the group, it goes to nobody else.
struct backup_owner_case {
    const char* name;
    gid_t group_of_bol;
    mode_t mode_of_bol;
    gid_t group_of_backup;
    mode_t mode_of_backup;
};

class BackupOfAnotherDesksFile : public FileModesTest,
                                 public testing::WithParamInterface<backup_owner_case> {};

TEST_P(BackupOfAnotherDesksFile, KeepsTheGroupAndModeWhereTheDeskMay) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    const backup_owner_case& row = GetParam();
    write_bol(abramova.record());
    ASSERT_EQ(::chown((directory / "bol").c_str(), 0, row.group_of_bol), 0);
    ASSERT_EQ(::chmod((directory / "bol").c_str(), row.mode_of_bol), 0);
    ASSERT_TRUE(create_through_the_menu(closing_umask, as_nobody()));
    EXPECT_EQ(directory.read_file("bol.bak"), abramova.record());
    const struct stat backup = status_of(directory / "bol.bak");
    EXPECT_EQ(backup.st_uid, nobody.uid) << "only root gives a file to another user";
    EXPECT_EQ(backup.st_gid, row.group_of_backup);
    EXPECT_EQ(backup.st_mode & 07777, row.mode_of_backup);
}

INSTANTIATE_TEST_SUITE_P(
    Desks, BackupOfAnotherDesksFile,
    testing::Values(backup_owner_case{"OfTheGroup", nobody.gid, 0660, nobody.gid, 0660},
                    backup_owner_case{"OutsideTheGroup", 0, 0666, nobody.gid, 0600}),
    [](const testing::TestParamInfo<backup_owner_case>& info) { return info.param.name; });

TEST_F(FileModesTest, AFileThatExistsKeepsItsModeThroughTheSort) {
    write_bol(ivanov.record() + abramova.record());
    ASSERT_EQ(::chmod((directory / "bol").c_str(), chosen_mode), 0);
    const ino_t before = status_of(directory / "bol").st_ino;
    ASSERT_TRUE(sort_through_the_menu(closing_umask));
    EXPECT_EQ(read_bol(), abramova.record() + ivanov.record());
    EXPECT_NE(status_of(directory / "bol").st_ino, before) << "a new file took the old one's place";
    EXPECT_EQ(mode_of(directory / "bol"), chosen_mode);
}

TEST_F(FileModesTest, AFileThatExistsKeepsItsModeThroughTheImport) {
    write_bol(abramova.record());
    ASSERT_EQ(::chmod((directory / "bol").c_str(), chosen_mode), 0);
    const ino_t before = status_of(directory / "bol").st_ino;
    ASSERT_TRUE(import_ivanov(closing_umask));
    EXPECT_EQ(read_bol(), ivanov.record());
    EXPECT_NE(status_of(directory / "bol").st_ino, before) << "a new file took the old one's place";
    EXPECT_EQ(mode_of(directory / "bol"), chosen_mode);
    EXPECT_EQ(directory.read_file("bol.bak"), abramova.record());
    EXPECT_EQ(mode_of(directory / "bol.bak"), chosen_mode);
}

}  // namespace
}  // namespace e2e

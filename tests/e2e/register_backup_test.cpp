// What a creation or an import replaces is kept as "bol.bak", and one documented command,
// `registratura-csv restore`, puts it back byte for byte: after a stray creation cut short by
// Ctrl-C, and after an import of the wrong sheet. The import says what it changed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

#ifndef REGISTRATURA_CSV_PATH
#error "REGISTRATURA_CSV_PATH must name the exchange tool"
#endif

namespace e2e {
namespace {

constexpr int exit_ctrl_break = 255;

const patient_answers ivanov{"Иванов Иван", 1961, 4, "ангина"};
const patient_answers petrov{"Петров Пётр", 1950, 3, "грипп"};
const patient_answers sidorov{"Сидоров Сидор", 1972, 5, "корь"};

// Three patients and a part of a fourth behind them: a restore gives back every byte.
std::string register_bytes() {
    return ivanov.record() + petrov.record() + sidorov.record() + std::string(70, '\x5a');
}

class RegisterBackupTest : public program_test {
  protected:
    // Runs the exchange tool with `arguments` in the register's folder, standard input from
    // `input` (a file of the inputs folder) or nothing; its messages are kept.
    exit_status run_tool(const std::vector<std::string>& arguments, const std::string& input = "") {
        launch_options options = in_directory();
        options.program = REGISTRATURA_CSV_PATH;
        options.arguments = arguments;
        options.controlling_terminal = false;
        options.stdin_path = input.empty() ? std::filesystem::path("/dev/null") : inputs / input;
        options.stderr_path = inputs / "stderr";
        start(options);
        return session->wait_for_exit();
    }

    std::string tool_messages() const { return inputs.read_file("stderr"); }

    // The documented restore, and that it gave back `expected` byte for byte.
    testing::AssertionResult restored_to(const std::string& expected) {
        if (const exit_status status = run_tool({"restore"});
            status != exit_status::exited_with(0)) {
            return testing::AssertionFailure()
                   << "the restore ended with " << status << ": " << tool_messages();
        }
        return same_bytes(read_bol(), expected);
    }

    scratch_directory inputs;
};

TEST_F(RegisterBackupTest, AStrayCreationEndedByCtrlCIsUndoneByTheRestore) {
    const std::string before = register_bytes();
    write_bol(before);
    ASSERT_TRUE(start_at_menu());
    choose(1);
    ASSERT_TRUE(session->wait_for_text("укажите количество больных"));
    session->press_ctrl('C');
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(exit_ctrl_break));
    ASSERT_EQ(read_bol(), "") << "the creation empties the file before its first question";
    EXPECT_TRUE(same_bytes(directory.read_file("bol.bak"), before));

    ASSERT_TRUE(restored_to(before));
    EXPECT_EQ(
        tool_messages(),
        "registratura-csv: файл bol восстановлен из bol.bak: в нём теперь 3 больных, было 0\n");
}

TEST_F(RegisterBackupTest, AWrongImportIsUndoneByTheRestoreAndTheRestoreByAnother) {
    const std::string before = register_bytes();
    write_bol(before);
    inputs.write_file("wrong.csv", "1,???? ????,1990,1,?????\n");
    ASSERT_EQ(run_tool({"import", "-"}, "wrong.csv"), exit_status::exited_with(0))
        << tool_messages();
    const std::string imported = read_bol();
    ASSERT_EQ(imported.size(), record_size);

    ASSERT_TRUE(restored_to(before));
    EXPECT_EQ(tool_messages(),
              "registratura-csv: файл bol восстановлен из bol.bak: в нём теперь 3 больных, было "
              "1; прежнее содержимое теперь в bol.bak\n");
    // The import it undid is kept in turn: restoring again brings it back.
    EXPECT_TRUE(same_bytes(directory.read_file("bol.bak"), imported));
    EXPECT_TRUE(restored_to(imported));
}

TEST_F(RegisterBackupTest, RestoreWithoutABackupChangesNothing) {
    write_bol(register_bytes());
    EXPECT_EQ(run_tool({"restore"}), exit_status::exited_with(2));
    EXPECT_EQ(tool_messages(),
              "registratura-csv: bol.bak: не удаётся открыть: нет такого файла или папки; "
              "прежнего содержимого нет, восстанавливать нечего\n");
    EXPECT_EQ(read_bol(), register_bytes());
}

// A sheet with one patient added, one removed and one changed, and a fourth as it was.
TEST_F(RegisterBackupTest, TheImportSaysWhoIsNewWhoIsGoneAndWhoChanged) {
    const patient_answers orlova{"Орлова Анна", 1980, 2, "бронхит"};
    write_bol(ivanov.record() + petrov.record() + sidorov.record() + orlova.record());
    inputs.write_file("sheet.csv",
                      "№,Ф.И.О.,год рождения,участок,диагноз\n"
                      "1,Иванов Иван,1962,4,ангина\n"
                      "2,Сидоров Сидор,1972,5,корь\n"
                      "3,Новиков Олег,1955,2,бронхит\n"
                      "4,Орлова Анна,1980,7,астма\n");
    ASSERT_EQ(run_tool({"import", (inputs / "sheet.csv").string()}), exit_status::exited_with(0))
        << tool_messages();
    EXPECT_EQ(tool_messages(),
              "registratura-csv: в файле bol теперь 4 больных, было 4\n"
              "registratura-csv: по сравнению с прежним содержимым (bol.bak): новых 1, "
              "исчезнувших 1, изменённых 2, без изменений 1\n"
              "registratura-csv: новый: Новиков Олег, 1955, участок 2, бронхит\n"
              "registratura-csv: исчез: Петров Пётр, 1950, участок 3, грипп\n"
              "registratura-csv: изменён: Иванов Иван: год рождения 1961 -> 1962\n"
              "registratura-csv: изменён: Орлова Анна: участок 2 -> 7; диагноз «бронхит» -> "
              "«астма»\n");
}

// Two patients of one name: the one alike in both is paired first, so only the other changed.
TEST_F(RegisterBackupTest, PatientsOfOneNameArePairedAlikeFirst) {
    const patient_answers first{"Ким Ли", 1950, 1, "грипп"};
    const patient_answers second{"Ким Ли", 1990, 2, "корь"};
    write_bol(first.record() + second.record());
    inputs.write_file("sheet.csv",
                      "№,Ф.И.О.,год рождения,участок,диагноз\n"
                      "1,Ким Ли,1991,2,корь\n"
                      "2,Ким Ли,1950,1,грипп\n"
                      "3,Ким Ли,2000,3,\n");
    ASSERT_EQ(run_tool({"import", (inputs / "sheet.csv").string()}), exit_status::exited_with(0))
        << tool_messages();
    EXPECT_EQ(tool_messages(),
              "registratura-csv: в файле bol теперь 3 больных, было 2\n"
              "registratura-csv: по сравнению с прежним содержимым (bol.bak): новых 1, "
              "исчезнувших 0, изменённых 1, без изменений 1\n"
              "registratura-csv: новый: Ким Ли, 2000, участок 3\n"
              "registratura-csv: изменён: Ким Ли: год рождения 1990 -> 1991\n");
}

}  // namespace
}  // namespace e2e

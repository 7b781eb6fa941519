// Real faults end to end: files that cannot be opened, created, written whole or read, and
// answers that are not numbers. Each stops the program with its code and the report on standard
// output, gives the terminal back, and leaves "bol" holding exactly what was written before.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/exit_codes.hpp"

namespace e2e {
namespace {

using namespace testing_support::exit_codes;

// These three patients serve both as the answers typed into the program and, through record(), as
// the bytes expected in "bol", so a changed value moves both sides of a comparison together.
// Sidorov's district is -1, so a negative number goes through the dialogue as well.
const patient_answers ivanov{"Иванов Иван Иванович", 1950, 3, "грипп"};
const patient_answers petrova{"Петрова Анна", 1961, 12, "ангина"};
const patient_answers sidorov{"Сидоров Пётр", 1977, -1, "бронхит"};

// Records are joined with no separator, so record n begins at (n - 1) * record_size. Tests cut and
// compare "bol" on that basis. An empty list gives an empty string.
std::string records_of(const std::vector<patient_answers>& patients) {
    std::string bytes;
    for (const patient_answers& one : patients) {
        bytes += one.record();
    }
    return bytes;
}

// What stands at `path`, summed up so that two summaries differ whenever anything about it
// changed: its kind, a link's target, a directory's entries, a file's mode and bytes.
std::string what_stands_at(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    // symlink_status looks at the link itself, not at its target. Following it would turn the
    // self-referring link into an error and the link to /dev/full into a device. With the
    // error_code overload a failed lookup does not throw but falls through to the switch.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    switch (status.type()) {
        case fs::file_type::not_found:
            return "nothing";
        case fs::file_type::symlink:
            // read_symlink returns the stored target without resolving it, so this also works for
            // a link that leads nowhere or to itself.
            return "a link to " + fs::read_symlink(path).string();
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::directory: {
            std::string summary = "a directory holding";
            for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
                summary.append(" ").append(entry.path().filename().string());
                // The recursion describes a link instead of entering it, so a loop of links inside
                // the directory cannot make it endless.
                summary.append(" (").append(what_stands_at(entry.path())).append(")");
            }
            return summary;
        }
        case fs::file_type::regular: {
            std::ifstream file(path, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
            char mode[8];
            // The mask leaves at most 0777, so three octal digits and the terminator fit the
            // buffer: a file readable by all and writable by nobody gives "444".
            std::snprintf(mode, sizeof mode, "%03o",
                          static_cast<unsigned>(status.permissions()) & 0777u);
            std::string summary = "a file of mode ";
            summary.append(mode).append(" holding ").append(std::to_string(bytes.size()));
            return summary.append(" bytes: ").append(bytes);
        }
        default:
            return "something else";
    }
}

// Standard output goes to a scratch directory of its own, so the caught report never lies beside
// "bol" and is not affected when a test changes the mode of the program's directory. A test that
// ends with stops_with() has to start the program with reporting(), or there is no report to read.
class FaultTest : public program_test {
  protected:
    // The program in the scratch directory with its standard output caught in a file.
    launch_options reporting() const {
        launch_options options = in_directory();
        options.stdout_path = output / "stdout";
        return options;
    }

    // Waits for the end and checks the exit code, the report on standard output (exactly one
    // report line and nothing else) and that the terminal was given back.
    testing::AssertionResult stops_with(int code) {
        // The exit comes first: until the process has ended, the file may hold only part of the
        // report.
        const exit_status status = session->wait_for_exit();
        if (status != exit_status::exited_with(code)) {
            return testing::AssertionFailure()
                   << "expected exit code " << code << ", got " << status << "\n"
                   << session->dump();
        }
        const std::string report = output.read_file("stdout");
        // The ending is tested first because the subtraction relies on it. With empty output,
        // size() - 2 would wrap around to a huge number; here the || stops before substr is
        // reached. is_report then gets the line without its "\r\n".
        if (!report.ends_with("\r\n") || !is_report(report.substr(0, report.size() - 2), code)) {
            return testing::AssertionFailure() << "standard output holds \"" << report << "\"";
        }
        if (!session->last_alternate_screen()) {
            return testing::AssertionFailure() << "the program never left the alternate screen";
        }
        return terminal_restored(*session);
    }

    // Goes through the four questions about one patient, where `number` is the patient's number as
    // the questions show it, counted from 1. Success means that the last answer was typed, not
    // that the record was written, so the caller still has to wait for what follows.
    testing::AssertionResult answer(const patient_answers& answers, int number) {
        const std::string year = std::to_string(answers.year);
        const std::string district = std::to_string(answers.district);
        // The views refer to the two local strings and to the caller's `answers`, which outlive
        // the loop. Passing a temporary to_string() result here would leave a view of freed
        // memory.
        const std::pair<const char*, std::string_view> steps[] = {
            {"укажите Ф.И.О.", answers.name},
            {"укажите год рождения", year},
            {"укажите участок", district},
            {"укажите диагноз", answers.diagnosis},
        };
        for (const auto& [text, typed] : steps) {
            // Typing waits until the question is on the screen. If it never appears, the failed
            // wait is returned as it is, so the test reports which question was missing.
            if (auto asked = session->wait_for_text(question(text, number)); !asked) {
                return asked;
            }
            session->type_line(typed);
        }
        return testing::AssertionSuccess();
    }

    // Choice 1: a new file of these patients.
    testing::AssertionResult create(const std::vector<patient_answers>& patients) {
        choose(1);
        if (auto asked = session->wait_for_text("укажите количество больных"); !asked) {
            return asked;
        }
        session->type_line(std::to_string(patients.size()));
        for (std::size_t i = 0; i < patients.size(); ++i) {
            // The index counts from 0 and the questions from 1: with three patients the loop waits
            // for questions numbered 1, 2 and 3. All of them must be asked, so a write that stops
            // the program before the last patient makes this fail.
            if (auto answered = answer(patients[i], static_cast<int>(i) + 1); !answered) {
                return answered;
            }
        }
        return testing::AssertionSuccess();
    }

    // Choice 5: one patient added behind `records_before` records.
    testing::AssertionResult add(const patient_answers& patient, int records_before) {
        choose(5);
        // The new patient is numbered after the existing ones: with two records in "bol" the
        // questions carry the number 3. A wrong `records_before` shows up as a question that never
        // appears.
        return answer(patient, records_before + 1);
    }

    scratch_directory output;
};

// ---- Opening and creating ----

enum class standing {
    nothing,
    directory,
    read_only_file,
    link_through_a_file,
    link_loop,
    socket,
    nothing_in_a_read_only_directory,
};

// One situation at "bol" combined with one menu choice. `name` and `choice` together form the
// test's name, so that pair must be unique, and `name` may hold only letters, digits and
// underscores.
struct opening_case {
    const char* name;
    standing at_bol;
    int choice;
    int code;
    bool unprivileged;  // run as nobody, so that permissions count
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// opening_case. Without it a failure would print the raw bytes of the row.
void PrintTo(const opening_case& c, std::ostream* out) {
    *out << c.name;
}

class OpeningFails : public FaultTest, public testing::WithParamInterface<opening_case> {
  protected:
    // Must run before the program starts and before the summary of "bol" is taken, since both
    // depend on what it puts there.
    void prepare(standing at_bol) {
        const std::filesystem::path bol = directory / "bol";
        switch (at_bol) {
            case standing::nothing:
                break;
            case standing::directory:
                std::filesystem::create_directory(bol);
                // The file inside makes a loss visible: if the directory were emptied or replaced,
                // the summary would no longer match.
                directory.write_file("bol/inside", "kept");
                break;
            case standing::read_only_file:
                write_bol(records_of({ivanov, petrova}));
                // permissions() replaces the whole mode by default, so this leaves exactly 0444.
                // Root may write to such a file regardless, which is why these rows run
                // unprivileged.
                std::filesystem::permissions(bol, std::filesystem::perms::owner_read |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::others_read);
                break;
            case standing::link_through_a_file:
                directory.write_file("plain", "not a directory");
                // A relative target is resolved from the link's own directory, so the path leads
                // through "plain", which is a regular file. The lookup therefore fails on a path
                // component and not on a missing last name.
                std::filesystem::create_symlink("plain/bol", bol);
                break;
            case standing::link_loop:
                // The link names itself, so resolving it ends in the system's "too many levels of
                // symbolic links" error.
                std::filesystem::create_symlink("bol", bol);
                break;
            case standing::socket:
                bind_socket(bol);
                break;
            case standing::nothing_in_a_read_only_directory:
                // This is mode 0755: users other than the owner can enter and list the directory
                // but cannot create "bol" in it.
                std::filesystem::permissions(
                    directory.path(),
                    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                        std::filesystem::perms::others_exec);
                break;
        }
    }

    // Returns void because the ASSERT macros leave the function with a plain return. They end only
    // this function, so the test wraps prepare() in ASSERT_NO_FATAL_FAILURE to stop as well.
    static void bind_socket(const std::filesystem::path& at) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // Zeroed from the start because string::copy writes no terminator. The strict size check
        // below leaves at least one zero byte after the path.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(at.string().size(), sizeof address.sun_path);
        at.string().copy(address.sun_path, sizeof address.sun_path - 1);
        // The result is kept and checked only after close(), so a failed bind does not leak the
        // descriptor.
        const int bound =
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::close(listener);  // the socket file stays behind
        ASSERT_EQ(bound, 0);
    }
};

TEST_P(OpeningFails, StopsBeforeAnyQuestionAndLeavesWhatStandsAtBol) {
    const opening_case& row = GetParam();
    // Only root can start the program as another user. The skip comes before prepare(), so nothing
    // is set up for a row that cannot run.
    if (row.unprivileged && ::geteuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    ASSERT_NO_FATAL_FAILURE(prepare(row.at_bol));
    // Taken after the set-up and before the start, so any difference found at the end arose while
    // the program ran.
    const std::string before = what_stands_at(directory / "bol");
    launch_options options = reporting();
    if (row.unprivileged) {
        options.run_as = nobody;
    }
    ASSERT_TRUE(start_at_menu(options));
    choose(row.choice);
    EXPECT_TRUE(stops_with(row.code));
    EXPECT_EQ(what_stands_at(directory / "bol"), before);
}

std::vector<opening_case> opening_cases() {
    std::vector<opening_case> cases;
    // Choice 1 is absent because a missing "bol" is no fault for it: it creates the file.
    for (const int choice : {2, 3, 4, 5, 6}) {
        cases.push_back({"Missing", standing::nothing, choice, code_file_not_found, false});
    }
    // The read-only file must be refused even by choices that need not change it: its mode 0444
    // would let nobody read it, yet choice 2, the list, is expected to end with access denied too.
    for (const int choice : {1, 2, 3, 4, 5, 6}) {
        cases.push_back({"Directory", standing::directory, choice, code_access_denied, false});
        cases.push_back(
            {"ReadOnlyFile", standing::read_only_file, choice, code_access_denied, true});
    }
    for (const int choice : {1, 2}) {
        cases.push_back({"LinkThroughAFile", standing::link_through_a_file, choice,
                         code_path_not_found, false});
        cases.push_back({"LinkLoop", standing::link_loop, choice, code_general_failure, false});
        cases.push_back({"Socket", standing::socket, choice, code_device_not_ready, false});
    }
    // Only creation belongs here. For the other choices nothing stands at "bol", which is the
    // Missing case above.
    cases.push_back({"NothingInAReadOnlyDirectory", standing::nothing_in_a_read_only_directory, 1,
                     code_access_denied, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Bol, OpeningFails, testing::ValuesIn(opening_cases()),
                         [](const testing::TestParamInfo<opening_case>& info) {
                             // Gives names such as "MissingChoice2" or "SocketChoice1". GoogleTest
                             // refuses duplicates, and the same situation occurs with several
                             // choices, so the number is needed.
                             return std::string(info.param.name) + "Choice" +
                                    std::to_string(info.param.choice);
                         });

// ---- Writes that cannot be whole ----

class WriteToAFullDevice : public FaultTest, public testing::WithParamInterface<int> {};

TEST_P(WriteToAFullDevice, StopsWith101AndLeavesTheLink) {
    // /dev/full opens normally and fails writes with "no space left", so the fault comes at the
    // write, after the questions, and not at the opening.
    std::filesystem::create_symlink("/dev/full", directory / "bol");
    ASSERT_TRUE(start_at_menu(reporting()));
    if (GetParam() == 1) {
        ASSERT_TRUE(create({ivanov}));
    } else {
        // The device counts as holding no records, so the added patient is asked for as number 1.
        ASSERT_TRUE(add(ivanov, 0));
    }
    EXPECT_TRUE(stops_with(code_write_incomplete));
    // The link must still be there: a program that put a new regular file in its place would fail
    // here.
    EXPECT_EQ(what_stands_at(directory / "bol"), "a link to /dev/full");
}

INSTANTIATE_TEST_SUITE_P(Choices, WriteToAFullDevice, testing::Values(1, 5),
                         [](const testing::TestParamInfo<int>& info) {
                             // Any value but 1 is named "Addition", so a third choice in the list
                             // would need a name of its own.
                             return info.param == 1 ? "Creation" : "Addition";
                         });

// An empty `existing` selects creation, otherwise the test adds a patient. The addition types only
// the first of `answered` while the expected bytes include them all, so such a row must hold
// exactly one.
struct limit_case {
    const char* name;
    std::vector<patient_answers> existing;  // in "bol" before; empty with creation
    std::vector<patient_answers> answered;  // created, or the one added
    std::size_t limit;                      // the largest file the program may make, in bytes
};

void PrintTo(const limit_case& c, std::ostream* out) {
    *out << c.name;
}

class FileSizeLimit : public FaultTest, public testing::WithParamInterface<limit_case> {};

// The file may end anywhere between the last record that fits whole and the limit (a write is
// cut at the limit), but it only ever holds what the answers make, in order.
TEST_P(FileSizeLimit, KeepsEveryRecordThatFitsWholeAndStopsWith101) {
    const limit_case& row = GetParam();
    const std::string before = records_of(row.existing);
    const std::string intended = before + records_of(row.answered);
    // Guards the table: with a limit at or above the full size no write would be cut, and the test
    // would wait for a failure that never comes.
    ASSERT_LT(row.limit, intended.size()) << "the last record must cross the limit";
    if (!row.existing.empty()) {
        write_bol(before);
    }
    launch_options options = reporting();
    options.file_size_limit = row.limit;
    ASSERT_TRUE(start_at_menu(options));
    if (row.existing.empty()) {
        ASSERT_TRUE(create(row.answered));
    } else {
        ASSERT_TRUE(add(row.answered.front(), static_cast<int>(row.existing.size())));
    }
    EXPECT_TRUE(stops_with(code_write_incomplete));

    const std::string bol = read_bol();
    // Integer division drops the partial record: a limit of 2 * record_size + 100 gives 2 *
    // record_size. "bol" must then be between that and 100 bytes longer. With a limit of exactly 2
    // * record_size both bounds meet, so the two existing records must remain with nothing added.
    const std::size_t whole_records = row.limit / record_size * record_size;
    EXPECT_GE(bol.size(), whole_records);
    EXPECT_LE(bol.size(), row.limit);
    EXPECT_EQ(bol, intended.substr(0, bol.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FileSizeLimit,
    testing::Values(
        limit_case{"CreationOfThreeWithRoomForTwoAndAPart",
                   {},
                   {ivanov, petrova, sidorov},
                   2 * record_size + 100},
        limit_case{"AdditionToAFileAtTheLimit", {ivanov, petrova}, {sidorov}, 2 * record_size},
        limit_case{
            "AdditionWithRoomForAPart", {ivanov, petrova}, {sidorov}, 2 * record_size + 100}),
    [](const testing::TestParamInfo<limit_case>& info) { return info.param.name; });

// ---- Reads past the end ----

// A record number that names no record of the three, with each of the four fields.
class EditOfNoRecord : public FaultTest,
                       public testing::WithParamInterface<std::tuple<const char*, int>> {};

// With three records, 4 is the first number past the end and 1000 lies far beyond it, while 0 and
// -5 fall before the start. The number alone does not stop the program: the field menu still
// appears, and the end comes after a field is chosen.
TEST_P(EditOfNoRecord, StopsWith100AndChangesNothing) {
    const auto& [number, field] = GetParam();
    const std::string before = records_of({ivanov, petrova, sidorov});
    write_bol(before);
    ASSERT_TRUE(start_at_menu(reporting()));
    ASSERT_TRUE(edit_up_to_field_menu(*session, number));
    session->type_line(std::to_string(field));
    EXPECT_TRUE(stops_with(code_read_past_end));
    EXPECT_EQ(read_bol(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, EditOfNoRecord,
    testing::Combine(testing::Values("4", "1000", "0", "-5"), testing::Values(1, 2, 3, 4)),
    [](const auto& info) {
        // A test name cannot contain a hyphen, so "-5" with field 1 becomes "RecordMinus5Field1".
        const std::string number = std::get<0>(info.param);
        return "Record" + (number.starts_with('-') ? "Minus" + number.substr(1) : number) +
               "Field" + std::to_string(std::get<1>(info.param));
    });

// Unlike the other faults here, this one does not end the program: it shows a message and the
// closing prompt, so stops_with() is not used. Writing at the old place of record 3 would make the
// file three records long again, which the last comparison rules out.
TEST_F(FaultTest, EditOfARecordCutOffAfterItsNumberIsRefusedWithoutLengtheningTheFile) {
    write_bol(records_of({ivanov, petrova, sidorov}));
    ASSERT_TRUE(start_at_menu(reporting()));
    ASSERT_TRUE(edit_up_to_field_menu(*session, "3"));
    // Record 3 was read when its number was answered; it goes before the new name is written.
    std::filesystem::resize_file(directory / "bol", 2 * record_size);
    session->type_line("1");
    ASSERT_TRUE(session->wait_for_text("укажите Ф.И.О."));
    session->type_line("Новое Имя");
    ASSERT_TRUE(wait_for_closing_prompt());
    EXPECT_TRUE(
        session->wait_for_text_at(1, 25, "файл bol изменён другим рабочим местом, повторите"));
    EXPECT_EQ(read_bol(), records_of({ivanov, petrova}));
}

// ---- Answers that are not numbers ----

TEST_F(FaultTest, YearThatIsNotANumberInAnAdditionStopsWith106AndAddsNothing) {
    const std::string before = records_of({ivanov, petrova});
    write_bol(before);
    ASSERT_TRUE(start_at_menu(reporting()));
    choose(5);
    ASSERT_TRUE(session->wait_for_text(question("укажите Ф.И.О.", 3)));
    session->type_line("Сидоров Пётр");
    ASSERT_TRUE(session->wait_for_text(question("укажите год рождения", 3)));
    // The answer is typed in two parts, and the wait shows that the first has reached the screen.
    // Together they make "197x", which begins like a valid year, so reading only the leading
    // digits would wrongly accept it.
    session->type("19");
    ASSERT_TRUE(session->wait_for_row(4, "19"));
    session->type_line("7x");
    EXPECT_TRUE(stops_with(code_not_a_number));
    EXPECT_EQ(read_bol(), before);
}

// Three patients are announced but only the first is answered in full. "bol" must hold exactly
// that one record: the first is not lost, and nothing of the second, whose name and year were
// already given, is written.
TEST_F(FaultTest, DistrictThatIsNotANumberInACreationKeepsThePatientsWrittenBefore) {
    ASSERT_TRUE(start_at_menu(reporting()));
    choose(1);
    ASSERT_TRUE(session->wait_for_text("укажите количество больных"));
    session->type_line("3");
    ASSERT_TRUE(answer(ivanov, 1));
    ASSERT_TRUE(session->wait_for_text(question("укажите Ф.И.О.", 2)));
    session->type_line(petrova.name);
    ASSERT_TRUE(session->wait_for_text(question("укажите год рождения", 2)));
    session->type_line("1961");
    ASSERT_TRUE(session->wait_for_text(question("укажите участок", 2)));
    session->type_line("двенадцать");
    EXPECT_TRUE(stops_with(code_not_a_number));
    EXPECT_EQ(read_bol(), ivanov.record());
}

}  // namespace
}  // namespace e2e

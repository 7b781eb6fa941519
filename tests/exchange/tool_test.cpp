// The tool end to end: the built registratura-csv run in a scratch directory, its exit codes,
// its standard output and error, and the bytes of the files it reads and writes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "encoded_as.hpp"
#include "record_samples.hpp"
#include "support/scratch_directory.hpp"
#include "text/cp866.hpp"
#include "tool_run.hpp"
#include "workbook_parts.hpp"

namespace exchange {
namespace {

namespace fs = std::filesystem;
using namespace text::literals;
using testing::encoded_as;
using testing::file_image;
using testing::patient;
using testing::run_tool;
using testing::tool_options;
using testing::tool_result;
using testing::zipped;

// The user and group id that the tests started as root hand to the child, so that file
// permissions, which root passes over, take effect.
constexpr uid_t nobody = 65534;

// Must stay above two_patients_csv, which is built from it: constants at namespace scope in one
// file are initialized in the order they are written.
const std::string header = "№,Ф.И.О.,год рождения,участок,диагноз\r\n";

// GoogleTest builds a new fixture for each test, so each has a scratch folder of its own and finds
// there only the files it wrote itself or had the tool write.
class Tool : public ::testing::Test {
  protected:
    Tool() : directory_(folder_.path()) {}

    fs::path at(const std::string& name) const { return folder_ / name; }

    void write_file(const std::string& name, const std::string& bytes) const {
        folder_.write_file(name, bytes);
    }

    // A missing file reads as an empty string. Comparing with non-empty bytes therefore also
    // proves that the file exists, but an empty file and an absent one look alike here; names_here
    // tells them apart.
    std::string read_file(const std::string& name) const {
        return folder_.exists(name) ? folder_.read_file(name) : std::string();
    }

    // The tests compare the whole list, in alphabetical order, so a temporary file or an
    // unexpected backup left in the folder fails them.
    std::vector<std::string> names_here() const { return folder_.names(); }

    // Runs the tool to its end inside the scratch folder, so relative names such as bol resolve
    // there. The exit codes the tests expect are 0 for success, 1 for bad data or damage found, 2
    // for a file that cannot be used and 64 for a wrong command line.
    tool_result run(const std::vector<std::string>& arguments, const std::string& input = {},
                    tool_options options = {}) const {
        // These two fields are overwritten whatever the caller put in them; the user, the size
        // limit and the umask pass through as given.
        options.directory = directory_.string();
        options.input = input;
        return run_tool(arguments, options);
    }

    // So that nobody may work in it too.
    testing_support::scratch_folder folder_{testing_support::scratch_folder::access::everyone};
    // Initialized from folder_, so it has to be declared after it: members are built in the order
    // of declaration.
    const fs::path directory_;
};

// The first name holds a comma and quotes, which CSV has to quote. The second record holds the
// lowest values of a 16-bit and an 8-bit signed number, and pseudographics that Windows-1251 has
// no place for.
const std::vector<records::patient_record> two_patients = {
    patient("Иванов, Иван \"Ёж\""_cp866, 1950, 3, "грипп"_cp866),
    patient("Петрова Анна"_cp866, -32768, -128, "╬═╬ ░▒▓"_cp866)};

// The form export writes: rows numbered from 1, text cells quoted even when they need not be,
// quotes inside them doubled, numbers bare, and CR LF after each row.
const std::string two_patients_csv = header +
                                     "1,\"Иванов, Иван \"\"Ёж\"\"\",1950,3,\"грипп\"\r\n"
                                     "2,\"Петрова Анна\",-32768,-128,\"╬═╬ ░▒▓\"\r\n";

// No file is named, so the tool falls back on bol in its working directory.
TEST_F(Tool, ExportWritesEachRecordOfBolAsARow) {
    write_file("bol", file_image(two_patients));
    const tool_result result = run({"export"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, two_patients_csv);
    EXPECT_EQ(result.errors, "");
}

TEST_F(Tool, ExportLeavesOutAPartialLastRecordAndSaysSo) {
    // Two records of 155 bytes and 90 stray bytes make 400. The whole records are exported, the
    // rest is reported as record 3, and the exit code is still 0.
    write_file("copy", file_image(two_patients) + std::string(90, 'x'));
    const tool_result result = run({"export", "copy"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, two_patients_csv);
    EXPECT_EQ(result.errors,
              "registratura-csv: copy: неполная запись 3 в конце файла (90 байт из 155) не "
              "выгружена\n");
}

TEST_F(Tool, ExportOfAMissingFileIsAFileError) {
    const tool_result result = run({"export"});
    EXPECT_EQ(result.exit_code, 2);
    // Not even the header row may come out before the register has been opened.
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors,
              "registratura-csv: bol: не удаётся открыть: нет такого файла или папки\n");
}

TEST_F(Tool, ImportFromStandardInputMakesANewBolWithTheUsualMode) {
    const tool_result result = run({"import"}, two_patients_csv);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.errors, "registratura-csv: в файле bol теперь 2 больных, было 0\n");
    EXPECT_EQ(read_file("bol"), file_image(two_patients));
    // With the default umask 022, 0660 comes down to 0640: the group may read, others get nothing.
    EXPECT_EQ(fs::status(at("bol")).permissions(), static_cast<fs::perms>(0640));
    // There was no earlier register, so no bol.bak is made.
    EXPECT_EQ(names_here(), std::vector<std::string>{"bol"});
}

TEST_F(Tool, ImportReplacesTheTargetOfALinkAndKeepsItsMode) {
    // 400 bytes are not a whole number of records (2 × 155 + 90), so the import has to replace and
    // back up a register whose old content is itself incomplete.
    write_file("register", std::string(400, 'o'));
    fs::permissions(at("register"), static_cast<fs::perms>(0640));
    // The target is a relative name, which the system resolves from the folder holding the link.
    fs::create_symlink("register", at("bol"));
    write_file("in.csv", two_patients_csv);
    const tool_result result = run({"import", "in.csv"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_TRUE(fs::is_symlink(at("bol")));
    EXPECT_EQ(read_file("register"), file_image(two_patients));
    EXPECT_EQ(fs::status(at("register")).permissions(), static_cast<fs::perms>(0640));
    // What it held is kept beside the link, where the restore looks for it.
    EXPECT_EQ(read_file("bol.bak"), std::string(400, 'o'));
    EXPECT_EQ(names_here(), (std::vector<std::string>{"bol", "bol.bak", "in.csv", "register"}));
}

TEST_F(Tool, BadRowsAreAllReportedAndTheTargetStaysAsItWas) {
    // The four extra bytes make the old file 314 bytes long, a length that no rewriting from whole
    // records would give, so even an otherwise faithful rewrite would show.
    const std::string before = file_image(two_patients) + "tail";
    write_file("bol", before);
    write_file("in.csv", header +
                             "1,\"Иванов\",1950,3,\"грипп\"\r\n"
                             "2,\"Café\",1950,3,\"\"\r\n"
                             "3,\"две\r\nстроки\",1950,300,\"\"\r\n"
                             "4,\"Сидоров\",1950,3\r\n"
                             "5,\"Ким\",1950,3,\"ОРЗ");
    const tool_result result = run({"import", "in.csv"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.errors,
              "registratura-csv: in.csv:3: Ф.И.О.: знака «é» (U+00E9) нет в кодовой странице 866\n"
              "registratura-csv: in.csv:4: Ф.И.О.: возврат каретки внутри ячейки (в записи он "
              "пишется знаком «♪»)\n"
              "registratura-csv: in.csv:4: участок «300» вне пределов от -128 до 127\n"
              "registratura-csv: in.csv:6: столбцов 4, а нужно 5\n"
              "registratura-csv: in.csv:7: кавычка не закрыта до конца файла\n"
              "registratura-csv: in.csv: строк с ошибками: 4; файл bol не изменён\n");
    EXPECT_EQ(read_file("bol"), before);
    // No bol.bak either: the rows are refused before the register is touched.
    EXPECT_EQ(names_here(), (std::vector<std::string>{"bol", "in.csv"}));
}

TEST_F(Tool, AFailedImportCreatesNoFile) {
    // Three columns make neither a header nor a record of 4 or 5 columns, so the first row is
    // refused before the file named by -o comes into being.
    const tool_result result = run({"import", "-o", "new"}, "А,1950,3\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(names_here().empty());
}

// Makes varied records that still fit their fields. The name is 9 characters plus up to 89, so at
// most 98 of the 100 allowed; the diagnosis is 1 to 50 bytes of one value, which runs through all
// 256 as i grows. The third number wraps when narrowed to 8 bits: i = 127 gives 127 and i = 128
// gives -128.
std::vector<records::patient_record> many_patients(std::size_t count) {
    std::vector<records::patient_record> records;
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back(patient(std::string("Пациент №"_cp866) + std::string(i % 90, '\xF0'),
                                  static_cast<std::int16_t>(1900 + i), static_cast<std::int8_t>(i),
                                  std::string(1 + i % 50, static_cast<char>(i % 256))));
    }
    return records;
}

TEST_F(Tool, ExportThenImportGivesBackTheSameBytes) {
    // 3000 records of 155 bytes make 465,000. Their diagnoses include zero, line feed and carriage
    // return bytes, so the round trip holds only if control bytes survive as glyphs in the CSV.
    const std::string image = file_image(many_patients(3000));
    write_file("bol", image);
    const tool_result exported = run({"export"});
    ASSERT_EQ(exported.exit_code, 0) << exported.errors;
    // The lone "-" names standard input explicitly; the target comes from -o, so bol stays out of
    // it.
    const tool_result imported = run({"import", "-o", "copy", "-"}, exported.output);
    ASSERT_EQ(imported.exit_code, 0) << imported.errors;
    EXPECT_EQ(read_file("copy"), image);
}

TEST_F(Tool, AWriteThatDoesNotFitLeavesTheTargetAsItWas) {
    const std::string before = file_image(two_patients);
    write_file("bol", before);
    write_file(
        "in.csv", header + [] {
            std::string rows;
            for (int i = 1; i <= 20; ++i) {
                rows += std::to_string(i) + ",\"Иванов\",1950,3,\"грипп\"\r\n";
            }
            return rows;
        }());
    tool_options options;
    // The limit holds for each file the tool writes. The backup of the old register, 2 × 155 = 310
    // bytes, fits under it, but the new register does not. That is why bol.bak exists afterwards
    // while bol is unchanged.
    options.size_limit = 1000;  // 20 records take 3,100 bytes
    const tool_result result = run({"import", "in.csv"}, {}, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.errors,
              "registratura-csv: bol: не удаётся записать новый файл: файл больше допустимого "
              "размера\n");
    EXPECT_EQ(read_file("bol"), before);
    EXPECT_EQ(read_file("bol.bak"), before);
    // The half-written new file must be gone as well.
    EXPECT_EQ(names_here(), (std::vector<std::string>{"bol", "bol.bak", "in.csv"}));
}

// Neither a backup, a new file nor a journal may be made there: no import can be whole, so
// none is made.
TEST_F(Tool, WhereNoNewFileMayBeMadeTheImportIsRefusedAndTheTargetLeftAsItWas) {
    // Only root may change user and groups. Without it the child would stop before exec with code
    // 127 and tell nothing about the tool, so the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const std::string before(1000, 'o');
    write_file("bol", before);
    // The file itself is open to everyone, so opening it succeeds and it is the folder alone that
    // stands in the way of the backup.
    fs::permissions(at("bol"), fs::perms::all);
    fs::permissions(directory_, static_cast<fs::perms>(0755));  // nobody may not create here
    tool_options options;
    options.run_as = nobody;
    const tool_result result = run({"import"}, two_patients_csv, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.errors,
              "registratura-csv: bol: не удаётся сохранить прежнее содержимое в bol.bak, файл не "
              "изменён: нет прав доступа\n");
    EXPECT_EQ(read_file("bol"), before);
    EXPECT_EQ(names_here(), std::vector<std::string>{"bol"});
}

TEST_F(Tool, ATargetThatMayNotBeWrittenIsAFileError) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const std::string before = file_image(two_patients);
    write_file("bol", before);
    // Root could write to the file in spite of this mode, hence the change of user. The folder
    // stays open to everyone, so new files could be made there and the refusal comes from the
    // file's own mode.
    fs::permissions(at("bol"), static_cast<fs::perms>(0444));
    tool_options options;
    options.run_as = nobody;
    const tool_result result = run({"import"}, two_patients_csv, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.errors, "registratura-csv: bol: не удаётся открыть: нет прав доступа\n");
    EXPECT_EQ(read_file("bol"), before);
}

// Holds an exclusive lock on a file, as a desk in the middle of an operation does.
class desk_lock {
  public:
    // Write access is needed because an exclusive lock is granted only on a descriptor open for
    // writing. Close-on-exec matters too: the lock lasts while any copy of the descriptor is open,
    // and a tool started meanwhile would otherwise inherit one and keep the lock past release().
    explicit desk_lock(const fs::path& path)
        : descriptor_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        // Zeroed start and length, counted from the start of the file, cover the whole of it
        // however long it grows. An open-file-description lock also requires l_pid to be 0.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        // This kind of lock belongs to the open file, not to the process. A classic record lock
        // would be lost as soon as this process closed another descriptor of the same file, as
        // reading bol in the middle of a test does.
        EXPECT_EQ(::fcntl(descriptor_, F_OFD_SETLK, &whole), 0);
    }
    ~desk_lock() { release(); }
    // Closing the descriptor drops the lock. A test may release early, and the destructor then
    // finds -1 and does nothing.
    void release() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

  private:
    int descriptor_;
};

TEST_F(Tool, ImportWaitsWhileADeskHoldsTheFile) {
    const std::string before = std::string(155, 'o');
    write_file("bol", before);
    write_file("in.csv", two_patients_csv);
    // Taken before the tool starts, so the tool is certain to meet a locked file.
    desk_lock desk(at("bol"));
    tool_options options;
    // running_tool is used directly here, because run() would not return until the tool had ended;
    // the working directory therefore has to be set by hand.
    options.directory = directory_.string();
    testing::running_tool tool({"import", "in.csv"}, options);
    // The message proves that the tool has reached the lock. Only after it does an unchanged
    // register mean that the tool is waiting rather than not yet started.
    ASSERT_TRUE(tool.wait_for_error_text("файл bol занят другим рабочим местом, подождите\n"));
    EXPECT_EQ(read_file("bol"), before);
    desk.release();
    // The result includes the error text already read while waiting, and finish reads on until the
    // child closes its outputs.
    const tool_result result = tool.finish();
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(read_file("bol"), file_image(two_patients));
}

// A backup job must not hang behind a desk that holds the file: with --wait it gives up once
// that time has passed, exit 2, saying so; nothing is written.
TEST_F(Tool, ExportAndCheckGiveUpAfterTheirWaitWhileADeskHoldsTheFile) {
    write_file("bol", file_image(two_patients));
    desk_lock desk(at("bol"));
    // Export to standard output, export to a file and check: three ways of reading the register
    // that have to respect the same lock.
    const std::vector<std::vector<std::string>> commands = {
        {"export", "--wait=1"}, {"export", "-o", "list.xlsx", "--wait=1"}, {"check", "--wait=1"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[1]);
        // The steady clock cannot jump when the system time is set, so the difference is a true
        // duration.
        const auto start = std::chrono::steady_clock::now();
        const tool_result result = run(command);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors,
                  "registratura-csv: файл bol занят другим рабочим местом, подождите\n"
                  "registratura-csv: bol: не удаётся заблокировать: файл занят другим рабочим "
                  "местом дольше 1 с (--wait=1)\n");
        // The lower bound shows that the tool did wait, the upper one that it gave up by itself;
        // the gap between one and ten seconds leaves room for a slow machine.
        EXPECT_GE(waited, std::chrono::seconds(1));
        EXPECT_LT(waited, std::chrono::seconds(10));
    }
    // The export to list.xlsx must leave no file behind, not even an empty one.
    EXPECT_EQ(names_here(), std::vector<std::string>{"bol"});
    // Zero is a valid limit: the lock is still held here, and the tool fails without waiting for
    // it.
    const tool_result at_once = run({"check", "--wait=0"});
    EXPECT_EQ(at_once.exit_code, 2);
}

TEST_F(Tool, AWaitWithinItsLimitEndsAsUsual) {
    write_file("bol", file_image(two_patients));
    desk_lock desk(at("bol"));
    tool_options options;
    options.directory = directory_.string();
    // The limit is far longer than the test needs, so the export can succeed only because the lock
    // is released below.
    testing::running_tool tool({"export", "--wait=60"}, options);
    ASSERT_TRUE(tool.wait_for_error_text("файл bol занят другим рабочим местом, подождите\n"));
    desk.release();
    const tool_result result = tool.finish();
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, header + two_patients_csv.substr(header.size()));
    // With the lock gone, a limit makes no difference to the outcome.
    EXPECT_EQ(run({"check", "--wait=5"}).exit_code, 0);
}

TEST_F(Tool, AWaitIsWholeSecondsUpToADayForExportAndCheckOnly) {
    write_file("bol", file_image(two_patients));
    // In turn: nothing after the sign, a negative number, a fraction, one second more than a day
    // (24 × 60 × 60 = 86400), a unit after the digits, and a number too large for 64 bits, which
    // must be refused rather than wrap into the range.
    for (const char* wrong : {"--wait=", "--wait=-1", "--wait=1.5", "--wait=86401", "--wait=5s",
                              "--wait=99999999999999999999"}) {
        SCOPED_TRACE(wrong);
        const tool_result result = run({"export", wrong});
        EXPECT_EQ(result.exit_code, 64);
        EXPECT_NE(result.errors.find("в --wait: нужно целое число секунд от 0 до 86400"),
                  std::string::npos)
            << result.errors;
    }
    // Import does not take the option at all, so even a value good for export is a command-line
    // error.
    EXPECT_EQ(run({"import", "--wait=5"}, two_patients_csv).exit_code, 64);
    // The upper limit itself is allowed. Nobody holds the file, so the test does not wait.
    EXPECT_EQ(run({"export", "--wait=86400"}).exit_code, 0);
}

TEST_F(Tool, CheckFindsNothingInASoundFile) {
    write_file("bol", file_image(two_patients));
    // --strict also looks at the bytes behind the text in a field, so this shows that the sample
    // records are padded with zeros.
    const tool_result result = run({"check", "--strict"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
}

TEST_F(Tool, CheckReportsEachDamageByRecordNumber) {
    // A copy, so that damaging it leaves the shared samples alone.
    std::vector<records::patient_record> records = two_patients;
    records::set_full_name(records[0], std::string(100, 'N'));
    // A text field begins with its length byte. The name is first filled to its full 100
    // characters, so raising this byte to 120 is the only fault in record 1 and no stray padding
    // is reported with it.
    records[0].bytes[records::full_name_offset] = 120;
    // Offset 0 is the length byte, so offset 2 is the second character, which the report calls
    // place 2. The diagnosis is 7 characters long, and offset 40 therefore lies in the 50 - 7 = 43
    // bytes of padding.
    records[1].bytes[records::diagnosis_offset + 2] = '\n';
    records[1].bytes[records::diagnosis_offset + 40] = 'x';
    write_file("copy", file_image(records) + std::string(10, '\0'));
    const std::string lax =
        "запись 1: длина текста «Ф.И.О.» 120 больше 100\n"
        "запись 2: «диагноз»: управляющие байты (1), первый 0x0A на месте 2\n"
        "запись 3: неполная запись в конце файла: 10 байт из 155\n";
    const tool_result result = run({"check", "copy"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.output, lax);
    // Strict adds just the line about the padding, set between the other findings of its record;
    // the exit code is 1 in both cases.
    const tool_result strict = run({"check", "--strict", "copy"});
    EXPECT_EQ(strict.exit_code, 1);
    EXPECT_EQ(strict.output,
              "запись 1: длина текста «Ф.И.О.» 120 больше 100\n"
              "запись 2: «диагноз»: управляющие байты (1), первый 0x0A на месте 2\n"
              "запись 2: «диагноз»: ненулевые байты за длиной текста (1 из 43)\n"
              "запись 3: неполная запись в конце файла: 10 байт из 155\n");
}

// `errors` holds the whole of standard error, so an extra message fails the case as surely as a
// wrong one.
struct refused_case {
    const char* name;
    std::string input;
    std::string errors;
};

// GoogleTest finds this function by its argument type and prints the case by name; the inputs hold
// raw bytes that would make a failure hard to read.
void PrintTo(const refused_case& c, std::ostream* out) {
    *out << c.name;
}

// Tool is already a test class, so the parameter comes in through WithParamInterface.
// TestWithParam would bring in a second ::testing::Test base.
class RefusedInput : public Tool, public ::testing::WithParamInterface<refused_case> {};

// What a desk may feed the import by mistake: the register stays as it was, and one message says
// why.
TEST_P(RefusedInput, LeavesTheRegisterAsItWasWithOneMessage) {
    const std::string before = file_image(two_patients);
    write_file("bol", before);
    const tool_result result = run({"import"}, GetParam().input);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.errors, GetParam().errors);
    EXPECT_EQ(read_file("bol"), before);
    // An import refused for its content leaves no backup.
    EXPECT_EQ(names_here(), std::vector<std::string>{"bol"});
}

// The tool writes "-" in its messages where the name of the input file would stand.
const std::string no_records =
    "registratura-csv: -: нет ни одной записи (файл пуст или в нём одна строка заголовка); файл "
    "bol не изменён\n";
// Ends the message about a first row that is neither a header nor a record; two of the cases share
// it.
const std::string first_row_expected =
    "нужна строка заголовка «№, Ф.И.О., год рождения, участок, диагноз» (№ можно опустить) или "
    "запись из 4 или 5 столбцов через запятую, точку с запятой или табуляцию";

// UTF-16 without a mark is read byte by byte: № (U+2116) is stored as 16 21 and shown as "?!",
// since 0x21 is the exclamation mark. Each tab is 09 00, so columns are still found, but the zero
// byte opens the next cell. In the last case Ќ exists in Windows-1251, so the text is decoded
// properly and the character is refused only when it has to go into code page 866. Its row is the
// third line, after the header and one good record.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    ::testing::Values(
        refused_case{"empty", "", no_records}, refused_case{"header_only", header, no_records},
        refused_case{"excel_header_only", "\xEF\xBB\xBF№;Ф.И.О.;год рождения;участок;диагноз\r\n",
                     no_records},
        refused_case{"blank_lines", "\r\n\r\n\n", no_records},
        refused_case{"another_separator",
                     "№|Ф.И.О.|год рождения|участок|диагноз\n1|Иванов|1950|3|грипп\n",
                     "registratura-csv: -:1: первая строка — не заголовок и не запись: в ней 1 "
                     "столбец: «№|Ф.И.О.|год рождения|участок|диагноз»; " +
                         first_row_expected + "\nregistratura-csv: -: файл bol не изменён\n"},
        refused_case{
            "utf16_without_a_mark",
            encoded_as("UTF-16LE", "№\tФ.И.О.\tгод рождения\tучасток\tдиагноз\r\n"),
            "registratura-csv: -:1: первая строка — не заголовок и не запись: в ней 5 столбцов: "
            "«?!», «?$?.???.???.?», «?3?>?4? ?@?>?6?4?5?=?8?O?», «?C?G?0?A?B?>?:?», "
            "«?4?8?0?3?=?>?7?»; как запись: год рождения «?3?>?4? ?@?>?6?4?5?=?8?O?» — не целое "
            "число; " +
                first_row_expected +
                "; в строке нулевые байты: похоже на UTF-16 без метки порядка байтов"
                "\nregistratura-csv: -: файл bol не изменён\n"},
        refused_case{"windows1251_outside_code_page_866",
                     encoded_as("WINDOWS-1251",
                                "Ф.И.О.;год рождения;участок;диагноз\r\n"
                                "Иванов;1950;3;грипп\r\nЌирил;1950;3;ОРЗ\r\n"),
                     "registratura-csv: -:3: Ф.И.О.: знака «Ќ» (U+040C) нет в кодовой странице "
                     "866\nregistratura-csv: -: строк с ошибками: 1; файл bol не изменён\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tool, AnEmptyFileLeftByAFailedExportIsNotImported) {
    const tool_result exported = run({"export", "-o", "list.csv"});
    EXPECT_EQ(exported.exit_code, 2);
    EXPECT_TRUE(names_here().empty());  // no bol, so no list.csv either
    write_file("list.csv", "");         // as `export > list.csv` leaves it
    write_file("bol", file_image(two_patients));
    // Taken as a table without rows, the empty list would wipe out the register; it has to be
    // refused as bad data instead.
    const tool_result imported = run({"import", "list.csv"});
    EXPECT_EQ(imported.exit_code, 1);
    EXPECT_EQ(read_file("bol"), file_image(two_patients));
}

struct desktop_case {
    const char* name;
    std::string input;
};

void PrintTo(const desktop_case& c, std::ostream* out) {
    *out << c.name;
}

// Tool supplies the scratch folder and run(), the interface supplies GetParam().
class DesktopInput : public Tool, public ::testing::WithParamInterface<desktop_case> {};

// As a Russian-locale desktop's spreadsheet saves the table: each gives the same register.
TEST_P(DesktopInput, IsImportedWithTheCountsSaid) {
    // The old register holds one patient who is absent from the input. That gives the counts
    // below: two new, one gone, none changed and none the same.
    write_file("bol", file_image({patient("Старый"_cp866, 1, 1, "")}));
    write_file("in.csv", GetParam().input);
    const tool_result result = run({"import", "in.csv"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // Only the start is compared, so further lines may follow the counts.
    EXPECT_TRUE(result.errors.starts_with(
        "registratura-csv: в файле bol теперь 2 больных, было 1\n"
        "registratura-csv: по сравнению с прежним содержимым (bol.bak): новых 2, исчезнувших 1, "
        "изменённых 0, без изменений 0\n"))
        << result.errors;
    EXPECT_EQ(read_file("bol"), file_image(two_patients));
}

// Unlike the tool's own export, cells are quoted only where their content needs it: the first name
// has quotes of its own, and the rest stand bare.
const std::string semicolons =
    "№;Ф.И.О.;год рождения;участок;диагноз\r\n1;\"Иванов, Иван \"\"Ёж\"\"\";1950;3;грипп\r\n"
    "2;Петрова Анна;-32768;-128;╬═╬ ░▒▓\r\n";
const std::string tabs =
    "№\tФ.И.О.\tгод рождения\tучасток\tдиагноз\r\n1\t\"Иванов, Иван "
    "\"\"Ёж\"\"\"\t1950\t3\tгрипп\r\n"
    "2\tПетрова Анна\t-32768\t-128\t╬═╬ ░▒▓\r\n";
// Leaves out the number column, which is optional, and the second patient, whose diagnosis cannot
// be written in this encoding.
const std::string semicolons_in_1251 =
    "Ф.И.О.;год рождения;участок;диагноз\r\n\"Иванов, Иван \"\"Ёж\"\"\";1950;3;грипп\r\n";

// The cases differ in encoding, byte order and separator but carry the same table. The byte order
// mark stands before the encoded text, and the header has to be recognized right behind it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DesktopInput,
    ::testing::Values(desktop_case{"utf8_mark_semicolons", "\xEF\xBB\xBF" + semicolons},
                      desktop_case{"utf16_tabs", testing::utf16_little_endian_mark +
                                                     encoded_as("UTF-16LE", tabs)},
                      desktop_case{
                          "utf16_big_endian_semicolons",
                          testing::utf16_big_endian_mark + encoded_as("UTF-16BE", semicolons)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tool, Windows1251IsConvertedAndWhatItCannotHoldIsNotInvented) {
    // Windows-1251 has no pseudographics, so its register holds letters only.
    write_file("in.csv",
               encoded_as("WINDOWS-1251", semicolons_in_1251 + "Петрова Анна;-32768;-128;\r\n"));
    const tool_result result = run({"import", "in.csv"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(read_file("bol"),
              file_image({two_patients[0], patient("Петрова Анна"_cp866, -32768, -128, "")}));
}

TEST_F(Tool, BadRowsAreShownUpToABoundAndTheRestCounted) {
    std::string input = header;
    for (int row = 1; row <= 25; ++row) {
        // The letter makes the year unreadable, so each of the 25 rows yields exactly one message.
        input += std::to_string(row) + ",\"Иванов\",19x0,3,\"грипп\"\r\n";
    }
    const tool_result result = run({"import"}, input);
    EXPECT_EQ(result.exit_code, 1);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < result.errors.size();) {
        const std::size_t end = result.errors.find('\n', at);
        lines.push_back(result.errors.substr(at, end - at));
        at = end + 1;
    }
    // Twenty messages, one line counting the other 25 - 20 = 5, and the closing summary make 22.
    ASSERT_EQ(lines.size(), 22u) << result.errors;
    EXPECT_EQ(lines[19], "registratura-csv: -:21: год рождения «19x0» — не целое число");
    // The summary after it still counts all 25 rows: the bound limits what is shown, not what is
    // checked.
    EXPECT_EQ(lines[20], "registratura-csv: … и ещё 5 строк с ошибками");
    EXPECT_EQ(lines[21], "registratura-csv: -: строк с ошибками: 25; файл bol не изменён");
}

TEST_F(Tool, ExcelFormIsSemicolonsUtf8WithAMarkAndCrLf) {
    write_file("bol", file_image(two_patients));
    const tool_result result = run({"export", "--excel"});
    EXPECT_EQ(result.exit_code, 0);
    // The three bytes in front are the UTF-8 byte order mark. Only the mark and the separator
    // differ from the plain export.
    EXPECT_EQ(result.output,
              "\xEF\xBB\xBF№;Ф.И.О.;год рождения;участок;диагноз\r\n"
              "1;\"Иванов, Иван \"\"Ёж\"\"\";1950;3;\"грипп\"\r\n"
              "2;\"Петрова Анна\";-32768;-128;\"╬═╬ ░▒▓\"\r\n");
    // The output goes back in with no option to describe it: import has to notice the mark and the
    // semicolons by itself.
    const tool_result imported = run({"import", "-o", "copy"}, result.output);
    EXPECT_EQ(imported.exit_code, 0) << imported.errors;
    EXPECT_EQ(read_file("copy"), file_image(two_patients));
}

// `file` is the name the arguments should produce, and `workbook` says whether a zip-based form is
// expected there instead of CSV.
struct output_case {
    const char* name;
    std::vector<std::string> arguments;
    std::string file;
    bool workbook;
};

void PrintTo(const output_case& c, std::ostream* out) {
    *out << c.name;
}

class ExportToFile : public Tool, public ::testing::WithParamInterface<output_case> {};

TEST_P(ExportToFile, WritesTheFormItsNameOrFormatSaysWithTheModeOfPatientsData) {
    write_file("bol", file_image(two_patients));
    tool_options options;
    options.umask_value = 002;  // as the desks of one group work
    const tool_result result = run(GetParam().arguments, {}, options);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "");
    const std::string written = read_file(GetParam().file);
    // Both xlsx and ods are zip archives, and these four bytes open the first entry of one.
    EXPECT_EQ(written.starts_with("PK\x03\x04"), GetParam().workbook);
    // A workbook's bytes are not compared; its content is checked by importing it again below.
    if (!GetParam().workbook) {
        EXPECT_EQ(written, two_patients_csv);
    }
    // 0660 with the umask 002 stays 0660. A file asked for with the common 0666 would come out as
    // 0664 and be readable by others.
    EXPECT_EQ(fs::status(at(GetParam().file)).permissions(), static_cast<fs::perms>(0660));
    EXPECT_EQ(names_here(), (std::vector<std::string>{"bol", GetParam().file}));
    const tool_result imported = run({"import", "-o", "copy", GetParam().file});
    EXPECT_EQ(imported.exit_code, 0) << imported.errors;
    EXPECT_EQ(read_file("copy"), file_image(two_patients));
}

// Covers the ways of naming the output: -o apart from its name or joined to it, --output=, an
// ending in capitals or mixed case, and names whose ending says nothing, where --format decides.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExportToFile,
    ::testing::Values(
        output_case{"csv", {"export", "-o", "list.csv"}, "list.csv", false},
        output_case{"xlsx_by_name", {"export", "-o", "list.XLSX"}, "list.XLSX", true},
        output_case{
            "csv_by_format", {"export", "--format=csv", "--output=list.txt"}, "list.txt", false},
        output_case{
            "xlsx_by_format", {"export", "--format=xlsx", "-olist.dat", "bol"}, "list.dat", true},
        output_case{"ods_by_name", {"export", "-o", "list.ods"}, "list.ods", true},
        output_case{"ods_by_format_and_name",
                    {"export", "--format=ods", "-o", "list.Ods"},
                    "list.Ods",
                    true},
        output_case{
            "ods_by_format", {"export", "--format=ods", "-o", "register"}, "register", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tool, AnExportOverAnExistingFileKeepsItsModeAndLeavesNothingBeside) {
    write_file("bol", file_image(two_patients));
    write_file("list.xlsx", "old backup");
    // An unusual mode that no default here would produce, so finding it again proves that it was
    // carried over from the old file.
    fs::permissions(at("list.xlsx"), static_cast<fs::perms>(0604));
    const tool_result result = run({"export", "-o", "list.xlsx"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(fs::status(at("list.xlsx")).permissions(), static_cast<fs::perms>(0604));
    // Export keeps no backup of what it replaces, unlike import.
    EXPECT_EQ(names_here(), (std::vector<std::string>{"bol", "list.xlsx"}));
    const tool_result imported = run({"import", "-o", "copy", "list.xlsx"});
    EXPECT_EQ(imported.exit_code, 0) << imported.errors;
    EXPECT_EQ(read_file("copy"), file_image(two_patients));
}

TEST_F(Tool, AnExportThroughALinkReplacesItsTargetAndKeepsTheLink) {
    write_file("bol", file_image(two_patients));
    write_file("backup.csv", "old");
    fs::create_symlink("backup.csv", at("latest.csv"));
    const tool_result result = run({"export", "-o", "latest.csv"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    // Replacing the name that was given, rather than what it leads to, would turn the link into a
    // plain file and leave backup.csv old.
    EXPECT_TRUE(fs::is_symlink(at("latest.csv")));
    EXPECT_EQ(read_file("backup.csv"), two_patients_csv);
    EXPECT_EQ(names_here(), (std::vector<std::string>{"backup.csv", "bol", "latest.csv"}));
}

TEST_F(Tool, WhereNoNewFileMayBeMadeTheExportIsWrittenInPlace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    write_file("bol", file_image(two_patients));
    write_file("list.csv", "old");
    // The file may be written by anyone while the folder accepts no new names, so the one way left
    // is to overwrite the file itself. An import is refused in the same position, but an export
    // goes ahead.
    fs::permissions(at("list.csv"), fs::perms::all);
    fs::permissions(directory_, static_cast<fs::perms>(0755));  // nobody may not create here
    tool_options options;
    options.run_as = nobody;
    const tool_result result = run({"export", "-o", "list.csv"}, {}, options);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(read_file("list.csv"), two_patients_csv);
    EXPECT_EQ(names_here(), (std::vector<std::string>{"bol", "list.csv"}));
}

// A workbook is put together elsewhere first (a zip archive is written at offsets of its own),
// so that the file there is emptied only once the whole workbook is at hand.
TEST_F(Tool, WhereNoNewFileMayBeMadeAWorkbookIsWrittenInPlaceOnceWhole) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    write_file("bol", file_image(two_patients));
    write_file("list.xlsx", "old");
    fs::permissions(at("list.xlsx"), fs::perms::all);
    fs::permissions(directory_, static_cast<fs::perms>(0755));  // nobody may not create here
    tool_options options;
    options.run_as = nobody;
    const tool_result result = run({"export", "-o", "list.xlsx"}, {}, options);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(names_here(), (std::vector<std::string>{"bol", "list.xlsx"}));
    // Run without run_as, so as root, who may create "back" in the closed folder. Reading the
    // workbook again shows that the copy made in place is complete.
    const tool_result back = run({"import", "-o", "back", "list.xlsx"});
    EXPECT_EQ(back.exit_code, 0) << back.errors;
    EXPECT_EQ(read_file("back"), file_image(two_patients));
}

TEST_F(Tool, WhereNoNewFileMayBeMadeAWorkbookThatFailsLeavesTheOldFileAsItWas) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    write_file("bol", file_image(many_patients(3000)));
    write_file("backup.xlsx", "yesterday's backup");
    fs::permissions(at("backup.xlsx"), fs::perms::all);
    fs::permissions(directory_, static_cast<fs::perms>(0755));  // nobody may not create here
    tool_options options;
    options.run_as = nobody;
    // 64 << 10 is 65,536 bytes, so the workbook cannot be completed anywhere. The old content
    // survives only if the failure comes before the existing file is emptied.
    options.size_limit = 64 << 10;  // the workbook takes several hundred KB
    const tool_result result = run({"export", "-o", "backup.xlsx"}, {}, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(read_file("backup.xlsx"), "yesterday's backup");
}

struct failed_export_case {
    const char* name;
    std::string file;
};

void PrintTo(const failed_export_case& c, std::ostream* out) {
    *out << c.name;
}

class FailedExport : public Tool, public ::testing::WithParamInterface<failed_export_case> {};

// Here the folder is open, so the new file can be made beside the old one. When it hits the size
// limit it has to be removed and the old one left in place.
TEST_P(FailedExport, LeavesTheOldFileAsItWasAndNoNewFileBeside) {
    write_file("bol", file_image(many_patients(3000)));
    write_file(GetParam().file, "yesterday's backup");
    tool_options options;
    options.size_limit = 64 << 10;  // the table takes several hundred KB
    const tool_result result = run({"export", "-o", GetParam().file}, {}, options);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_TRUE(result.errors.starts_with("registratura-csv: ")) << result.errors;
    // Searched for anywhere in the text, since the wording around it is not fixed by this test.
    EXPECT_NE(result.errors.find("файл больше допустимого размера"), std::string::npos)
        << result.errors;
    EXPECT_EQ(read_file(GetParam().file), "yesterday's backup");
    // backup.csv and backup.xlsx both sort before bol, hence this order.
    EXPECT_EQ(names_here(), (std::vector<std::string>{GetParam().file, "bol"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, FailedExport,
                         ::testing::Values(failed_export_case{"csv", "backup.csv"},
                                           failed_export_case{"xlsx", "backup.xlsx"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tool, AWorkbookGoesToAPipeOrDeviceToo) {
    write_file("bol", file_image(two_patients));
    // Standard output is a pipe here, where seeking is impossible, so the archive has to arrive in
    // one forward stream. Naming the device satisfies the rule that a workbook needs a file;
    // without -o the same format is refused with 64.
    const tool_result result = run({"export", "--format=xlsx", "-o", "/dev/stdout"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_TRUE(result.output.starts_with("PK\x03\x04"));
    // Standard input has no file name, so the import must recognize the workbook by its content.
    const tool_result imported = run({"import", "-o", "copy"}, result.output);
    EXPECT_EQ(imported.exit_code, 0) << imported.errors;
    EXPECT_EQ(read_file("copy"), file_image(two_patients));
}

TEST_F(Tool, ADamagedWorkbookIsRefusedAsBadData) {
    write_file("bol", file_image(two_patients));
    ASSERT_EQ(run({"export", "-o", "list.xlsx"}).exit_code, 0);
    const std::string whole = read_file("list.xlsx");
    // A zip archive keeps its directory at the end, so the first half still begins like one but
    // can no longer be opened as one.
    write_file("cut.xlsx", whole.substr(0, whole.size() / 2));
    const tool_result result = run({"import", "cut.xlsx"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.errors,
              "registratura-csv: cut.xlsx: файл не читается как книга: это не архив zip; "
              "файл bol не изменён\n");
    EXPECT_EQ(read_file("bol"), file_image(two_patients));
}

// `refusal` is only the middle of the message; the test adds the file name before it and the note
// about the unchanged register after it.
struct foreign_file_case {
    const char* name;
    std::string file;
    std::string bytes;
    std::string refusal;
};

class ForeignFile : public Tool, public ::testing::WithParamInterface<foreign_file_case> {};

TEST_P(ForeignFile, IsRefusedByItsFormat) {
    write_file("bol", file_image(two_patients));
    write_file(GetParam().file, GetParam().bytes);
    const tool_result result = run({"import", GetParam().file});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.errors, "registratura-csv: " + GetParam().file + ": " + GetParam().refusal +
                                 "; файл bol не изменён\n");
    EXPECT_EQ(read_file("bol"), file_image(two_patients));
}

// The first three are known formats that the tool does not read, and the message names the format.
// The last is a sound zip archive, so only a look at its parts shows that it is no workbook.
INSTANTIATE_TEST_SUITE_P(
    Formats, ForeignFile,
    ::testing::Values(
        foreign_file_case{
            "xls", "list.xls",
            std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
            "формат xls не поддерживается: сохраните лист как xlsx или ods"},
        foreign_file_case{"fods", "list.fods",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<office:document "
                          "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                          "office:version=\"1.3\" office:mimetype=\"application/"
                          "vnd.oasis.opendocument.spreadsheet\">",
                          "формат fods не поддерживается: сохраните лист как xlsx или ods"},
        foreign_file_case{"pdf", "list.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n",
                          "формат pdf не поддерживается: сохраните лист как xlsx или ods"},
        foreign_file_case{"zip_of_no_workbook", "photos.zip",
                          zipped({{"photo.jpg", "\xFF\xD8\xFF"}}),
                          "файл — архив zip, но не книга xlsx или ods"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tool, TheSheetReadIsNamedWhenTheWorkbookHasOthers) {
    write_file("bol", file_image(two_patients));
    ASSERT_EQ(run({"export", "-o", "list.ods"}).exit_code, 0);
    // Starting from the tool's own sheet keeps the first table valid; only the second has to be
    // written by hand.
    const std::string content = testing::part_of(at("list.ods").string(), "content.xml");
    const std::size_t end = content.find("</office:spreadsheet>");
    const std::string second =
        "<table:table table:name=\"Прошлый год\"><table:table-row>"
        "<table:table-cell office:value-type=\"string\"><text:p>x"
        "</text:p></table:table-cell></table:table-row></table:table>";
    // The second sheet is spliced in just before the closing tag, so it comes after the exported
    // one. The new archive carries only these two parts, which is enough for the import.
    write_file("two.ods",
               zipped({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                       {"content.xml", content.substr(0, end) + second + content.substr(end)}}));
    const tool_result result = run({"import", "-o", "copy", "two.ods"});
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.errors,
              "registratura-csv: two.ods: в книге 2 листа, прочитан первый: «Картотека»\n"
              "registratura-csv: в файле copy теперь 2 больных, было 0\n");
    // The cell "x" of the second sheet must not find its way into the records.
    EXPECT_EQ(read_file("copy"), file_image(two_patients));
}

TEST_F(Tool, AFolderGivenAsTheInputIsAFileError) {
    fs::create_directory(at("folder"));
    // On Linux a folder can be opened for reading and only the read fails, which is why the
    // message speaks of reading rather than opening.
    const tool_result result = run({"import", "folder"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.errors,
              "registratura-csv: folder: не удаётся прочитать: это папка, а не файл\n");
}

// `error_start` is a prefix: whatever the tool prints after it is not compared.
struct command_line_case {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    std::string error_start;
};

void PrintTo(const command_line_case& c, std::ostream* out) {
    *out << c.name;
}

class CommandLine : public Tool, public ::testing::WithParamInterface<command_line_case> {};

TEST_P(CommandLine, IsRefusedWithAMessageOrAnswered) {
    const command_line_case& row = GetParam();
    const tool_result result = run(row.arguments, "x");
    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_EQ(result.errors.substr(0, row.error_start.size()), row.error_start);
    // Several rows name an output file with -o, so this also shows that the command line is
    // checked before a file is made.
    EXPECT_TRUE(names_here().empty());
}

// missing_csv is the one row with exit code 2: its command line is correct and it fails only on
// opening the file. In the other rows the command line itself is at fault, which gives 64.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        command_line_case{"no_command", {}, 64, "registratura-csv: не указана команда"},
        command_line_case{
            "unknown_command", {"sort"}, 64, "registratura-csv: неизвестная команда «sort»"},
        command_line_case{"unknown_option",
                          {"export", "-x"},
                          64,
                          "registratura-csv: неизвестный параметр «-x» команды export"},
        command_line_case{"strict_is_for_check",
                          {"export", "--strict"},
                          64,
                          "registratura-csv: неизвестный параметр «--strict»"},
        command_line_case{
            "two_files", {"check", "a", "b"}, 64, "registratura-csv: лишнее имя файла «b»"},
        command_line_case{"output_without_name",
                          {"import", "-o"},
                          64,
                          "registratura-csv: после -o нужно имя файла"},
        command_line_case{"missing_csv",
                          {"import", "absent.csv"},
                          2,
                          "registratura-csv: absent.csv: не удаётся открыть: нет такого файла или "
                          "папки"},
        command_line_case{"xlsx_needs_a_file",
                          {"export", "--format=xlsx"},
                          64,
                          "registratura-csv: книга xlsx пишется только в файл"},
        command_line_case{"excel_is_csv",
                          {"export", "--excel", "-o", "list.xlsx"},
                          64,
                          "registratura-csv: --excel — вид CSV, а выбрана книга xlsx"},
        command_line_case{"unknown_format",
                          {"export", "--format=xls", "-o", "list.xls"},
                          64,
                          "registratura-csv: неизвестный вид таблицы «xls»: нужен csv, xlsx или "
                          "ods"},
        command_line_case{"name_disagrees_with_the_format",
                          {"export", "--format=csv", "-o", "list.ods"},
                          64,
                          "registratura-csv: --format=csv, а файл назван .ods: имя файла должно "
                          "говорить о его виде"},
        command_line_case{"a_workbook_named_as_csv",
                          {"export", "--format=xlsx", "-o", "list.csv"},
                          64,
                          "registratura-csv: --format=xlsx, а файл назван .csv"},
        command_line_case{"a_form_not_written",
                          {"export", "-o", "list.xls"},
                          64,
                          "registratura-csv: в файл .xls таблица не выгружается: назовите его "
                          ".xlsx, .ods или .csv"},
        command_line_case{"ods_needs_a_file",
                          {"export", "--format=ods"},
                          64,
                          "registratura-csv: книга ods пишется только в файл"},
        command_line_case{"excel_is_not_ods",
                          {"export", "--excel", "-o", "list.ods"},
                          64,
                          "registratura-csv: --excel — вид CSV, а выбрана книга ods"},
        command_line_case{"excel_is_for_export",
                          {"import", "--excel"},
                          64,
                          "registratura-csv: неизвестный параметр «--excel» команды import"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tool, HelpAndVersionGoToStandardOutput) {
    const tool_result help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("Использование: registratura-csv КОМАНДА"), std::string::npos);
    EXPECT_NE(help.output.find("Usage: registratura-csv COMMAND"), std::string::npos);
    const tool_result version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(version.output.rfind("registratura-csv ", 0), 0u);
    EXPECT_NE(version.output.find("\nCopyright (C) "), std::string::npos) << version.output;
    // The short forms answer the same.
    EXPECT_EQ(run({"-h"}).output, help.output);
    EXPECT_EQ(run({"-V"}).output, version.output);
    // At most 80 columns, naming the manual page and where to report a problem.
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);) {
        std::size_t columns = 0;
        for (const char byte : line) {
            // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and
            // are passed over. КОМАНДА takes 14 bytes but 7 columns.
            columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
        }
        EXPECT_LE(columns, 80u) << line;
    }
    EXPECT_NE(help.output.find("man -L ru registratura-csv"), std::string::npos);
    EXPECT_NE(help.output.find("See registratura-csv(1)"), std::string::npos);
    EXPECT_NE(help.output.find("dpkg -s registratura"), std::string::npos);
}

}  // namespace
}  // namespace exchange

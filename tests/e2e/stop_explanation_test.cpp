// Every run-time error stop the program can be brought to here, end to end: standard output
// holds its report and nothing else, exactly as ever, and standard error, after it, the one or
// two Russian lines that say what happened and what to do, naming the file or folder involved.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "support/file_system.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The result is a
// constant, so the test can ask for it in a plain if.
constexpr bool built_with_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature is asked for in an #if of its own, because a preprocessor that lacks __has_feature
// could not parse the call on the #elif line.
constexpr bool built_with_sanitizer = true;
#else
constexpr bool built_with_sanitizer = false;
#endif
#else
constexpr bool built_with_sanitizer = false;
#endif

// Most rows expect this as their second line. It must stay above stop_cases, which copies it while
// the file's constants are set up in order.
const std::string saved = "записи, сохранённые до этого, остались в файле bol";
// Three records of 155 bytes, numbered 1 to 3, so asking for number 4 is the mistake that the
// stops with code 100 rest on.
const std::string three_patients = patient("Иванов Иван", 1961, 4, "ангина") +
                                   patient("Петров Пётр", 1950, 3, "грипп") +
                                   patient("Сидоров Сидор", 1972, 5, "корь");

// Where the program runs and what stands there.
enum class setting {
    plain,           // the scratch folder as it is
    // Rows with this setting are skipped unless the tests run as root, since only root can start
    // the program as another user.
    as_nobody,       // the program runs as nobody, so that permissions count
    // The limit comes to 3 * 155 - 5 = 460 bytes, so a full copy of the register lacks room for
    // its last 5.
    size_limit,      // a file-size limit below the three patients' 465 bytes
    memory_limit,    // an address-space limit of 64 MB
    read_only_disk,  // a read-only tmpfs holding the register
};

struct answer {
    const char* question;  // waited for first; empty: typed at once
    const char* typed;
};

// One row is one run of the program: the folder is prepared, the setting applied, the answers
// typed in turn, and then the exit code and both output streams are compared.
struct stop_case {
    const char* name;
    // Runs in the test's own process before the program starts. Under read_only_disk the disk is
    // already read-only by then, so such a row must create nothing here.
    std::function<void(const fs::path& folder)> prepare;
    setting where;
    // After the last answer the test only waits for the exit, so that answer has to be the one
    // that brings the stop about.
    std::vector<answer> answers;  // the menu choice first
    int code;
    // Each string is one line of standard error, without the "registratura: " in front and the
    // line feed behind, which the test adds.
    std::vector<std::string> explanation;  // "DIR" stands for the register's folder
};

// GoogleTest finds this function through the row's type and prints the name in place of the raw
// bytes of the struct.
void PrintTo(const stop_case& row, std::ostream* out) {
    *out << row.name;
}

void write(const fs::path& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
    // the bytes are in the file before the caller changes its size or permissions.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Binding creates a socket node at the path, and the node stays when the descriptor is closed.
// Opening such a node as a file fails with ENXIO.
void bind_socket(const fs::path& at) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() adds no terminator. The address starts out as zeros and the last byte is never
    // filled, so the path always ends in a zero.
    at.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(listener);
}

// The question is empty because start_at_menu() has already succeeded when the answers begin.
const answer menu_listing{"", "2"};

// The lambdas run only when their row's test does; the texts are put together as the test program
// loads. FullDevice relies on /dev/full, where a write fails with ENOSPC, and LinkLoop on a link
// to itself, which the system gives up following with ELOOP.
const std::vector<stop_case> stop_cases = {
    {"NoBol",
     [](const fs::path&) {},
     setting::plain,
     {menu_listing},
     2,
     {"в каталоге DIR нет файла bol: выберите 1, чтобы создать его, или запустите программу в "
      "каталоге картотеки"}},
    {"LinkThroughAFile",
     [](const fs::path& folder) {
         // "plain" is a regular file, so following the link to plain/bol fails with ENOTDIR and
         // not as a missing file would.
         write(folder / "plain", "not a folder");
         fs::create_symlink("plain/bol", folder / "bol");
     },
     setting::plain,
     {menu_listing},
     3,
     {"путь к DIR/bol проходит через файл, а не через каталог: запустите программу в каталоге "
      "картотеки",
      saved}},
    {"BolIsAFolder",
     [](const fs::path& folder) { fs::create_directory(folder / "bol"); },
     setting::plain,
     {menu_listing},
     5,
     {"DIR/bol — каталог, а не файл картотеки: запустите программу в каталоге картотеки или "
      "обратитесь к администратору",
      saved}},
    {"BolMayOnlyBeRead",
     [](const fs::path& folder) {
         // Written first and restricted afterwards: with mode 0444 already set, a test run without
         // root could not fill the file.
         write(folder / "bol", three_patients);
         fs::permissions(folder / "bol", static_cast<fs::perms>(0444));
     },
     setting::as_nobody,
     {menu_listing},
     5,
     {"этому рабочему месту нельзя записывать в файл DIR/bol: попросите администратора дать "
      "права на запись в него",
      saved}},
    // Neither the journal nor the backup could be made there: the creation is refused first.
    {"CreationInAFolderOfOthers",
     [](const fs::path& folder) {
         write(folder / "bol", three_patients);
         fs::permissions(folder / "bol", static_cast<fs::perms>(0666));
         // The file itself is open to everyone, but only its owner may add names to the folder.
         // That leaves the making of new files as the one thing refused to nobody.
         fs::permissions(folder, static_cast<fs::perms>(0755));
     },
     setting::as_nobody,
     {{"", "1"}},
     5,
     {"этому рабочему месту нельзя создавать файлы в каталоге DIR, а без этого изменение не "
      "сделать надёжно: попросите администратора дать права на запись в этот каталог",
      saved}},
    {"SortTooLargeForMemory",
     [](const fs::path& folder) {
         write(folder / "bol", three_patients);
         // Growing the file adds zeros and takes next to no disk space. 100 MB cannot fit into an
         // address space of 64 MB, however the program holds the records.
         fs::resize_file(folder / "bol", 100 * 1024 * 1024);
     },
     setting::memory_limit,
     {{"", "6"}},
     8,
     {"не хватило памяти (сортировке нужна в памяти вся картотека): закройте другие программы и "
      "запустите программу снова",
      saved}},
    {"NoSuchRecord",
     [](const fs::path& folder) { write(folder / "bol", three_patients); },
     setting::plain,
     {{"", "3"}, {"какой номер хотите изменить?", "4"}, {"Что хотите изменить?", "1"}},
     100,
     {"записи с таким номером нет: номера идут с 1 до последней записи списка (пункт 2 меню)",
      saved}},
    {"FullDevice",
     [](const fs::path& folder) { fs::create_symlink("/dev/full", folder / "bol"); },
     setting::plain,
     {{"", "5"},
      {"укажите Ф.И.О.", "Новиков Олег"},
      {"укажите год рождения", "1955"},
      {"укажите участок", "2"},
      {"укажите диагноз", "бронхит"}},
     101,
     {"запись не поместилась: диск заполнен (или достигнут предел размера файла, исчерпана "
      "квота); освободите место на диске или обратитесь к администратору",
      saved}},
    {"BackupOverTheFileSizeLimit",
     [](const fs::path& folder) { write(folder / "bol", three_patients); },
     setting::size_limit,
     {{"", "1"}},
     101,
     {"прежнее содержимое картотеки не поместилось в DIR/bol.bak: диск заполнен (или исчерпана "
      "квота); освободите место на диске или обратитесь к администратору",
      "файл bol не изменён"}},
    {"NotANumber",
     [](const fs::path&) {},
     setting::plain,
     {{"", "abc"}},
     106,
     {"ответ — не целое число; " + saved,
      "запустите программу снова и набирайте числа одними цифрами, например 1961"}},
    {"ReadOnlyDisk",
     [](const fs::path&) {},
     setting::read_only_disk,
     {menu_listing},
     150,
     {"диск с файлом DIR/bol доступен только для чтения: изменить картотеку нельзя, обратитесь "
      "к администратору",
      saved}},
    {"Socket",
     [](const fs::path& folder) { bind_socket(folder / "bol"); },
     setting::plain,
     {menu_listing},
     152,
     {"диск или сетевая папка с файлом DIR/bol недоступны: проверьте подключение и запустите "
      "программу снова",
      saved}},
    {"LinkLoop",
     [](const fs::path& folder) { fs::create_symlink("bol", folder / "bol"); },
     setting::plain,
     {menu_listing},
     162,
     {"непредвиденный сбой системы: запустите программу снова; если он повторится, перепишите "
      "сообщение целиком и передайте его администратору",
      saved}},
};

class StopExplanation : public program_test, public testing::WithParamInterface<stop_case> {
  protected:
    // Kept apart from the register's folder, so the captured output adds no files there and can
    // still be written when the register's disk is read-only.
    scratch_directory streams;
};

TEST_P(StopExplanation, FollowsTheReportOnStandardError) {
    const stop_case& row = GetParam();
    if (row.where == setting::as_nobody && ::geteuid() != 0) {
        GTEST_SKIP() << "running the program as another user needs root";
    }
    // The address sanitizer reserves far more address space than 64 MB for its own bookkeeping
    // before the program proper begins.
    if (row.where == setting::memory_limit && built_with_sanitizer) {
        GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
    }
    launch_options options = in_directory();
    fs::path folder = directory.path();
    // Declared outside the if so that the mount object lives to the end of the test; the folder's
    // path is still resolved when the expected text is built.
    std::optional<testing_support::small_tmpfs> disk;
    if (row.where == setting::read_only_disk) {
        folder = directory.path() / "disk";
        disk.emplace(folder, 64 * 1024);
        if (!disk->mounted()) {
            GTEST_SKIP() << "mounting a small tmpfs is not permitted here: "
                         << std::strerror(disk->error());
        }
        // The register has to be written between these two steps: before the mount it would be
        // hidden beneath it, and after make_read_only() the write would be refused.
        write(folder / "bol", three_patients);
        ASSERT_TRUE(disk->make_read_only()) << std::strerror(errno);
        options.working_directory = folder;
    }
    // Comes after the folder is settled, since the row must prepare the place where the program
    // will really run.
    row.prepare(folder);
    if (row.where == setting::as_nobody) {
        options.run_as = nobody;
    } else if (row.where == setting::size_limit) {
        // Room for the messages on standard error (a file, under the same limit), not for a
        // copy of the register.
        options.file_size_limit = 3 * record_size - 5;
    } else if (row.where == setting::memory_limit) {
        options.address_space_limit = 64 * 1024 * 1024;
    }
    // Each stream gets a file of its own, while the questions are still awaited through the
    // session. So the first file can be required to hold the report alone.
    options.stdout_path = streams / "stdout";
    options.stderr_path = streams / "stderr";
    ASSERT_TRUE(start_at_menu(options));
    for (const answer& step : row.answers) {
        if (*step.question != '\0') {
            ASSERT_TRUE(session->wait_for_text(step.question));
        }
        session->type_line(step.typed);
    }
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(row.code)) << session->dump();

    const std::string report = streams.read_file("stdout");
    // Checked before the next line cuts off these two characters, because is_report() gets the
    // report without its line end.
    ASSERT_TRUE(report.ends_with("\r\n")) << report;
    EXPECT_TRUE(is_report(report.substr(0, report.size() - 2), row.code)) << report;
    std::string expected;
    for (std::string line : row.explanation) {
        // The line is a copy, as the row is shared and constant. Each search starts from the
        // beginning again, so the loop ends only if the folder's own path does not contain "DIR".
        for (std::size_t at; (at = line.find("DIR")) != std::string::npos;) {
            // canonical() resolves links on the way to the scratch folder; the program is expected
            // to name the folder by its resolved path.
            line.replace(at, 3, fs::canonical(folder).string());
        }
        expected += "registratura: " + line + "\n";
    }
    // Compared as a whole, so an extra line or another order of the lines fails too.
    EXPECT_EQ(streams.read_file("stderr"), expected);
    EXPECT_TRUE(terminal_restored(*session));
}

class StopAfterARefusedJournal : public program_test {
  protected:
    scratch_directory streams;
};

// A journal that the opening refused and put aside is named after the explanation, for the
// operator to pass on to the administrator.
TEST_F(StopAfterARefusedJournal, NamesTheJournalPutAside) {
    write(directory.path() / "bol", three_patients);
    write(directory.path() / "elsewhere", "not a journal");
    // The link bears the journal's name but leads to an ordinary file, so the program finds
    // something there that it has to refuse.
    fs::create_symlink("elsewhere", directory.path() / ".bol.journal");  // no journal of bol's
    launch_options options = in_directory();
    options.stdout_path = streams / "stdout";
    options.stderr_path = streams / "stderr";
    ASSERT_TRUE(start_at_menu(options));
    // The same dialogue as in the NoSuchRecord row: number 4 of three records stops the program
    // with code 100 and so brings out the explanation.
    session->type_line("3");
    ASSERT_TRUE(session->wait_for_text("какой номер хотите изменить?"));
    session->type_line("4");
    ASSERT_TRUE(session->wait_for_text("Что хотите изменить?"));
    session->type_line("1");
    ASSERT_EQ(session->wait_for_exit(), exit_status::exited_with(100)) << session->dump();

    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(directory.path())) {
        // Only the beginning of the new name is fixed, so the folder is searched for it and the
        // name found is used in the expected message.
        if (entry.path().filename().string().starts_with(".bol.journal.refused-")) {
            aside.push_back(entry.path().filename().string());
        }
    }
    // Must hold before aside.front() is used below, and it also rules out a second file put aside.
    ASSERT_EQ(aside.size(), 1u);
    const std::string errors = streams.read_file("stderr");
    // Only the beginning and the end are compared: the explanation has to come first and the
    // journal's line last.
    EXPECT_TRUE(errors.starts_with("registratura: записи с таким номером нет")) << errors;
    EXPECT_TRUE(
        errors.ends_with("registratura: журнал незаконченного изменения не применён, он "
                         "оставлен как " +
                         (fs::canonical(directory.path()) / aside.front()).string() +
                         ": покажите его администратору\n"))
        << errors;
    // Neither the refused journal nor the mistaken number may have changed the register.
    EXPECT_EQ(read_bol(), three_patients);
}

INSTANTIATE_TEST_SUITE_P(Codes, StopExplanation, testing::ValuesIn(stop_cases),
                         [](const testing::TestParamInfo<stop_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e

// Every operation run with each of its file calls failing in turn, through the test file port.
// Each run happens in a child process, since a failure ends the program; the child tells the
// parent what it saw through a pipe.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/scripted_port.hpp"
#include "operations/operations.hpp"
#include "records/patient_record.hpp"
#include "records/record_core.hpp"
#include "stop/program_stop.hpp"
#include "support/faulty_file_port.hpp"
#include "support/forked_child.hpp"
#include "support/scratch_directory.hpp"
#include "support/scripted_terminal.hpp"

namespace {

namespace fs = std::filesystem;
using records::file_call;
using records::injected_fault;
using fault_kind = injected_fault::kind;

// A scripted terminal that notes, at every key it hands out, how many file calls had been made.
class watching_terminal final : public console::scripted_port {
  public:
    explicit watching_terminal(const records::faulty_file_port& files)
        : scripted_port([]() -> console::key { return console::key{console::key_kind::hangup}; }),
          files_(files),
          attached_(console::attach(*this)) {}
    void type_utf8(std::string_view utf8) { type(testing_support::cp866_from_utf8(utf8)); }
    console::key read_key() override {
        calls_at_keys.push_back(files_.calls().size());
        return scripted_port::read_key();
    }
    std::vector<std::size_t> calls_at_keys;

  private:
    const records::faulty_file_port& files_;
    console::attachment attached_;
};

// What a child saw.
struct child_report {
    int exit_code = -1;
    bool fault_met = false;
    std::string failed_call;
    std::string failed_path;  // for a failed open
    std::vector<std::string> calls;
    std::vector<std::size_t> calls_at_keys;
};

struct operation_case {
    const char* name;
    void (*run)();
    const char* keys;  // UTF-8, '\n' for Enter, the closing prompt's Enter included
    bool changes_file;
};

// A file of three records whose names are out of order.
std::string starting_file() {
    std::string bytes;
    const char* const names[] = {"Петров", "Иванов", "Сидоров"};
    std::int16_t year = 1950;
    for (const char* name : names) {
        records::patient_record record{};
        records::set_full_name(record, testing_support::cp866_from_utf8(name));
        records::set_diagnosis(record, testing_support::cp866_from_utf8("грипп"));
        records::set_birth_year(record, year++);
        records::set_district(record, 3);
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), records::record_size);
    }
    return bytes;
}

const operation_case operation_cases[] = {
    {"Creation", operations::create_file, "2\nИванов\n1950\n3\nгрипп\nПетров\n1960\n4\nангина\n\n",
     true},
    {"Listing", operations::list_file, "\n", false},
    {"Editing", operations::edit_record, "2\n1\nНовиков\n\n", true},
    {"Deletion", operations::delete_record, "1\n\n", true},
    {"Addition", operations::add_record, "Сидоров\n1970\n5\nкорь\n\n", true},
    {"Sorting", operations::sort_by_name, "\n", true},
};

// The child's end: what it saw goes to the parent before it exits, however it exits.
int report_pipe = -1;
const records::faulty_file_port* child_files = nullptr;
const watching_terminal* child_terminal = nullptr;

void send_report() noexcept {
    std::string text = child_files->fault_met() ? "met\n" : "unmet\n";
    text += child_files->failed_call() ? std::string(call_name(*child_files->failed_call()))
                                       : std::string("-");
    text += "\n" + child_files->failed_path() + "\n";
    for (const file_call call : child_files->calls()) {
        text += std::string(call_name(call)) + " ";
    }
    text += "\n";
    for (const std::size_t at : child_terminal->calls_at_keys) {
        text += std::to_string(at) + " ";
    }
    text += "\n";
    testing_support::write_report(report_pipe, text);
}

[[noreturn]] void run_child(const operation_case& operation,
                            const std::optional<injected_fault>& fault) {
    records::faulty_file_port files;
    const records::files_in_force in_force(files);
    watching_terminal terminal(files);
    terminal.type_utf8(operation.keys);
    child_files = &files;
    child_terminal = &terminal;
    stop::set_cleanup(send_report);
    if (fault) {
        files.inject(*fault);
    }
    operation.run();
    stop::end_program(0);
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

child_report run_in_child(const operation_case& operation,
                          const std::optional<injected_fault>& fault) {
    const testing_support::child_outcome child = testing_support::run_forked([&](int report) {
        report_pipe = report;
        run_child(operation, fault);
    });
    const std::string& text = child.report;
    const int status = child.wait_status;

    child_report report;
    report.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    report.fault_met = line == "met";
    std::getline(lines, report.failed_call);
    std::getline(lines, report.failed_path);
    std::getline(lines, line);
    report.calls = words_of(line);
    std::getline(lines, line);
    for (const std::string& word : words_of(line)) {
        report.calls_at_keys.push_back(std::stoul(word));
    }
    return report;
}

// The exit code a failure of `call` with `error` must end with. Creating the sort's new file is
// a write: a full disk there is 101, as it is for the records themselves.
int documented_code(int error, const child_report& run) {
    const std::string_view call = run.failed_call;
    const bool creates_new_file = call == "open" && run.failed_path != "bol";
    switch (error) {
        case EIO:
            return call == "read_at" ? 161 : 160;
        case ENOSPC:
            return call == "write_at" || call == "sync" || creates_new_file ? 101 : 162;
        case EROFS:
            return 150;
        case EACCES:
            return 5;
        default:
            return 162;
    }
}

// Calls whose failure can never be passed over: the data itself goes through them.
bool carries_data(std::string_view call) {
    return call == "read_at" || call == "write_at" || call == "sync" || call == "truncate";
}

struct fault_case {
    const char* name;
    fault_kind how;
    int error;
};

const fault_case fault_cases[] = {
    {"EIO", fault_kind::error, EIO},
    {"ENOSPC", fault_kind::error, ENOSPC},
    {"EROFS", fault_kind::error, EROFS},
    {"EACCES", fault_kind::error, EACCES},
    {"ShortCount", fault_kind::short_count, 0},
};

void PrintTo(const operation_case& operation, std::ostream* out) {
    *out << operation.name;
}
void PrintTo(const fault_case& fault, std::ostream* out) {
    *out << fault.name;
}

class InjectedFault : public testing::TestWithParam<std::tuple<operation_case, fault_case>> {
  protected:
    static void put_bol(const std::string& bytes) {
        fs::remove("bol.bak");
        std::ofstream("bol", std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string contents_of(const char* name) {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::string bol() { return contents_of("bol"); }
    // What was kept of the file as it was before a creation emptied it; nothing when none was.
    static std::optional<std::string> backup() {
        if (!fs::exists("bol.bak")) {
            return std::nullopt;
        }
        return contents_of("bol.bak");
    }
    // What the next desk's opening does first: a change cut part way is rolled back.
    static void open_as_the_next_desk() {
        records::record_core file;
        ASSERT_FALSE(file.open("bol", O_RDWR, records::lock_kind::shared));
        ASSERT_FALSE(file.close());
    }
    // "bol", and the copy a creation keeps of it.
    bool only_bol_left() const {
        for (const auto& entry : fs::directory_iterator(scratch_.path())) {
            if (entry.path().filename() != "bol" && entry.path().filename() != "bol.bak") {
                return false;
            }
        }
        return true;
    }

    testing_support::current_scratch_directory scratch_;
};

// Whether `shown` is what the operation may leave after a failure part way, once the next
// opener has repaired what it left: the file before or after the change, or, for the creation,
// the records written before the failure after the file was emptied.
testing::AssertionResult allowed_after_failure(std::string_view operation, const std::string& shown,
                                               const std::string& original,
                                               const std::string& final) {
    if (shown == original || shown == final) {
        return testing::AssertionSuccess();
    }
    const std::string_view name = operation;
    if (name == "Creation") {
        // The records written before the failure, after the file was emptied.
        if (final.starts_with(shown)) {
            return testing::AssertionSuccess();
        }
    }
    return testing::AssertionFailure()
           << shown.size() << " bytes that the " << name << " cannot have left";
}

TEST_P(InjectedFault, EachCallFailingInTurnEndsWithItsCodeAndKeepsTheFileWhole) {
    const auto& [operation, fault] = GetParam();
    const std::string original = starting_file();
    put_bol(original);
    const child_report clean = run_in_child(operation, std::nullopt);
    ASSERT_EQ(clean.exit_code, 0);
    const std::string final = bol();
    ASSERT_TRUE(only_bol_left());
    std::size_t rename_at = clean.calls.size();
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        if (clean.calls[i] == "rename") {
            rename_at = i + 1;
        }
    }

    for (std::size_t number = 1; number <= clean.calls.size(); ++number) {
        put_bol(original);
        const child_report run =
            run_in_child(operation, injected_fault{number, fault.how, fault.error});
        SCOPED_TRACE(testing::Message() << "call " << number << " (" << run.failed_call << " "
                                        << run.failed_path << ")");
        ASSERT_TRUE(run.fault_met);
        open_as_the_next_desk();
        const std::string shown = bol();
        if (run.failed_call != "remove") {
            EXPECT_TRUE(only_bol_left()) << "a new file was left beside \"bol\"";
        }

        if (fault.how == fault_kind::short_count && run.failed_call != "write_at") {
            EXPECT_EQ(run.exit_code, 0) << "a short read is read on";
            EXPECT_TRUE(shown == final);
            continue;
        }
        if (run.exit_code == 0) {
            // A failure the operation may work around (a busy lock, a directory that takes no
            // new file): the result must then be whole.
            EXPECT_FALSE(carries_data(run.failed_call)) << "a data call's failure passed over";
            EXPECT_TRUE(shown == final);
            continue;
        }
        const int expected =
            fault.how == fault_kind::short_count ? 101 : documented_code(fault.error, run);
        EXPECT_EQ(run.exit_code, expected);
        EXPECT_TRUE(allowed_after_failure(operation.name, shown, original, final));
        if (std::string_view(operation.name) == "Sorting" && number < rename_at) {
            EXPECT_TRUE(shown == original) << "a sort that failed changed \"bol\"";
        }
        if (std::string_view(operation.name) == "Listing") {
            EXPECT_TRUE(shown == original);
        }
        // A creation touches "bol" only once what it held is kept whole beside it.
        if (std::string_view(operation.name) == "Creation" && shown != original) {
            EXPECT_EQ(backup(), std::optional(original)) << "\"bol\" emptied without its copy";
        }
    }
}

class ChangingOperation : public InjectedFault {};

TEST_P(ChangingOperation, SyncsItsChangesBeforeTheClosingPrompt) {
    const operation_case& operation = std::get<0>(GetParam());
    put_bol(starting_file());
    const child_report clean = run_in_child(operation, std::nullopt);
    ASSERT_EQ(clean.exit_code, 0);
    std::size_t last_change = 0;
    std::size_t last_sync = 0;
    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        const std::string& call = clean.calls[i];
        if (call == "write_at" || call == "truncate" || call == "rename") {
            last_change = i + 1;
        } else if (call == "sync") {
            last_sync = i + 1;
        }
    }
    ASSERT_GT(last_change, 0u) << "the operation changed nothing";
    EXPECT_GT(last_sync, last_change) << "no sync after the last change";
    ASSERT_FALSE(clean.calls_at_keys.empty());
    EXPECT_GE(clean.calls_at_keys.back(), last_sync) << "the closing prompt waited before the sync";
}

std::string case_name(const testing::TestParamInfo<std::tuple<operation_case, fault_case>>& info) {
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, InjectedFault,
                         testing::Combine(testing::ValuesIn(operation_cases),
                                          testing::ValuesIn(fault_cases)),
                         case_name);

std::string operation_name(
    const testing::TestParamInfo<std::tuple<operation_case, fault_case>>& info) {
    return std::get<0>(info.param).name;
}

// The operations that change "bol"; the fault plays no part here.
std::vector<operation_case> changing_operations() {
    std::vector<operation_case> changing;
    for (const operation_case& operation : operation_cases) {
        if (operation.changes_file) {
            changing.push_back(operation);
        }
    }
    return changing;
}

INSTANTIATE_TEST_SUITE_P(EveryChange, ChangingOperation,
                         testing::Combine(testing::ValuesIn(changing_operations()),
                                          testing::Values(fault_cases[0])),
                         operation_name);

}  // namespace

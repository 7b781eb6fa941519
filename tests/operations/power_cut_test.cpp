// Every operation that changes "bol", cut by a power failure at each of its file calls, through
// the crash model of the test file port (support/crash_file_port.hpp). Whatever the disk kept of
// what was not synced, the next start finds "bol" as it was before the operation or as the
// operation leaves it, and once that start has repaired it and the next change has cleared away
// what a cut change left, nothing else beside it. A cut while the closing prompt waits keeps the
// change. A repair cut by a second power failure is repaired the same way by the start after.
//
// Each operation runs in a child process, which hands over the image of the disk at the cut and
// ends at once; the parent writes each state the disk may be left in and starts on it.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/scripted_port.hpp"
#include "exchange/commands.hpp"
#include "operations/operations.hpp"
#include "records/file_replacement.hpp"
#include "records/patient_record.hpp"
#include "records/record_core.hpp"
#include "records/register_backup.hpp"
#include "stop/program_stop.hpp"
#include "support/crash_file_port.hpp"
#include "support/file_system.hpp"
#include "support/forked_child.hpp"
#include "support/scratch_directory.hpp"
#include "support/scripted_terminal.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::cp866_from_utf8;
using testing_support::names_in;

constexpr std::uint32_t subset_seeds[] = {1, 2, 3, 4};
constexpr int dead_disk_error = EIO;

// --- Starting files

std::string record_bytes(std::string_view name, std::int16_t year, std::int8_t district,
                         std::string_view diagnosis) {
    records::patient_record record{};
    records::set_full_name(record, cp866_from_utf8(name));
    records::set_birth_year(record, year);
    records::set_district(record, district);
    records::set_diagnosis(record, cp866_from_utf8(diagnosis));
    return {reinterpret_cast<const char*>(record.bytes.data()), records::record_size};
}

// Three patients whose names are out of order.
std::string three_records() {
    return record_bytes("Петров Пётр", 1950, 3, "грипп") +
           record_bytes("Иванов Иван", 1961, 4, "ангина") +
           record_bytes("Сидоров Сидор", 1972, 5, "корь");
}

// Enough records that deleting the first or the middle one moves most or many of them (a new
// file), and deleting one from the last third or the end moves few (the journal).
std::string many_records() {
    std::string bytes;
    for (int number = 1; number <= 2000; ++number) {
        bytes += record_bytes(
            "Больной " + std::to_string(number), static_cast<std::int16_t>(1900 + number % 100),
            static_cast<std::int8_t>(number % 20), "диагноз " + std::to_string(number));
    }
    return bytes;
}

std::optional<std::string> three_patients() {
    return three_records();
}
std::optional<std::string> three_patients_and_part_of_one() {
    return three_records() + std::string(70, '\x5a');
}
std::optional<std::string> two_thousand_patients() {
    return many_records();
}
std::optional<std::string> no_file() {
    return std::nullopt;
}

// What a wrong import left: two patients of another sheet, and the register kept beside it.
std::optional<std::string> two_imported_patients() {
    return record_bytes("Новиков Олег", 1955, 2, "бронхит") +
           record_bytes("Орлов Юрий", 1966, 7, "ангина");
}

// --- Operations

[[noreturn]] void cut_because(const char* cause) noexcept;

// The exchange tool's import of two patients, read from a pipe. A failure is the tool's end
// without its success.
void import_two_patients() {
    const std::string csv = "1,Новиков Олег,1955,2,бронхит\n2,Орлов Юрий,1966,7,ангина\n";
    int ends[2];
    if (::pipe(ends) != 0 ||
        ::write(ends[1], csv.data(), csv.size()) != static_cast<ssize_t>(csv.size())) {
        std::abort();
    }
    ::close(ends[1]);
    std::ostringstream errors;
    const int exit_code =
        exchange::import_table(ends[0], "-", exchange::default_record_file, errors);
    ::close(ends[0]);
    if (exit_code != exchange::exit_success) {
        cut_because("stop");
    }
}

// The exchange tool's restore of "bol" from "bol.bak". A failure is the tool's end without its
// success.
void restore_the_backup() {
    if (records::restore_backup("bol").failed()) {
        cut_because("stop");
    }
}

// The exchange tool's export of "bol" to a backup, over the backup of the day before. A failure
// is the tool's end without its success.
constexpr const char* backup_name = "backup.csv";

std::optional<std::string> yesterdays_backup() {
    return std::string(
        "№,Ф.И.О.,год рождения,участок,диагноз\r\n\"1\",\"Вчерашний\",1900,1,\"\"\r\n");
}

void export_backup() {
    exchange::export_request request;
    request.output = backup_name;
    std::ostringstream errors;
    if (exchange::export_table(request, errors) != exchange::exit_success) {
        cut_because("stop");
    }
}

struct operation_case {
    const char* name;
    std::optional<std::string> (*starting_bol)();
    void (*run)();
    const char* keys;  // UTF-8, '\n' for Enter, the closing prompt's Enter last; none for the tool
    bool keeps_typed_records;   // creation: each patient on the disk before the next is asked
    bool keeps_backup = false;  // what it replaces is kept as "bol.bak" before "bol" is touched
    // A restore: "bol.bak" before it, whose bytes it puts in place of "bol".
    std::optional<std::string> (*starting_backup)() = nullptr;
    // The file the change is made to, when it is not "bol" (which it must then leave as it was),
    // and what that file holds before.
    const char* subject = nullptr;
    std::optional<std::string> (*starting_subject)() = nullptr;

    std::string changed_file() const { return subject != nullptr ? subject : "bol"; }
};

// Each edit changes several bytes where it can, so that a torn write shows: the year both of its
// bytes (1961 is A9 07, 2100 is 34 08); a district is one byte, which no cut tears.
const operation_case operation_cases[] = {
    {"Creation", three_patients, operations::create_file,
     "2\nИванов\n1950\n3\nгрипп\nПетров\n1960\n4\nангина\n\n", true, true},
    {"CreationOfNone", three_patients, operations::create_file, "0\n\n", true, true},
    {"EditOfTheName", three_patients, operations::edit_record, "2\n1\nНовиков Олег\n\n", false},
    {"EditOfTheYear", three_patients, operations::edit_record, "2\n2\n2100\n\n", false},
    {"EditOfTheDistrict", three_patients, operations::edit_record, "2\n3\n9\n\n", false},
    {"EditOfTheDiagnosis", three_patients, operations::edit_record, "2\n4\nбронхит\n\n", false},
    {"DeletionOfTheFirst", two_thousand_patients, operations::delete_record, "1\n\n", false},
    {"DeletionOfTheMiddle", two_thousand_patients, operations::delete_record, "1000\n\n", false},
    {"DeletionInTheLastThird", two_thousand_patients, operations::delete_record, "1500\n\n", false},
    {"DeletionOfTheLast", two_thousand_patients, operations::delete_record, "2000\n\n", false},
    {"Addition", three_patients, operations::add_record, "Сидоров\n1970\n5\nкорь\n\n", false},
    {"AdditionOverAPartialRecord", three_patients_and_part_of_one, operations::add_record,
     "Сидоров\n1970\n5\nкорь\n\n", false},
    {"Sort", three_patients, operations::sort_by_name, "\n", false},
    {"SortWithAPartialRecord", three_patients_and_part_of_one, operations::sort_by_name, "\n",
     false},
    {"Import", three_patients, import_two_patients, "", false, true},
    {"ImportIntoNoFile", no_file, import_two_patients, "", false},
    {"Restore", two_imported_patients, restore_the_backup, "", false, true,
     three_patients_and_part_of_one},
    {"ExportToAFile", three_patients, export_backup, "", false, false, nullptr, backup_name,
     yesterdays_backup},
    {"ExportToANewFile", three_patients, export_backup, "", false, false, nullptr, backup_name,
     no_file},
};

// The next start's listing, which repairs a change cut part way before it reads.
const operation_case next_listing{"Listing", nullptr, operations::list_file, "\n", false};

void PrintTo(const operation_case& operation, std::ostream* out) {
    *out << operation.name;
}

// --- The child

// How a run in the child is cut: at a call, or with the disk dead from a call on and the power
// cut when the program ends; otherwise at the closing prompt (or, for the tool, its end).
struct cut_plan {
    std::size_t cut_call = 0;
    std::size_t dead_from = 0;
};

// What the child handed over.
struct child_run {
    // Where the cut came: "call", "prompt", "stop" or "end"; empty when the child died otherwise.
    std::string ended;
    std::vector<std::string> calls;
    records::crash_image image;
};

int image_pipe = -1;
records::crash_file_port* child_files = nullptr;
const char* cut_cause = "call";

[[noreturn]] void send_image(const records::crash_image& image) {
    std::string report =
        std::string(cut_cause) + "\n" + std::to_string(child_files->calls().size()) + "\n";
    for (const std::string& call : child_files->calls()) {
        report += call + "\n";
    }
    report += image.serialised();
    testing_support::write_report(image_pipe, report);
    ::_exit(0);
}

void cut_because(const char* cause) noexcept {
    cut_cause = cause;
    child_files->cut_now();
}

void cut_at_stop() noexcept {
    cut_because("stop");
}

// A scripted terminal that cuts the power while the closing prompt waits for its Enter.
class prompt_cutting_terminal final : public console::scripted_port {
  public:
    explicit prompt_cutting_terminal(std::string_view keys_utf8)
        : scripted_port([]() -> console::key { return console::key{console::key_kind::hangup}; }),
          attached_(console::attach(*this)) {
        const std::string keys = cp866_from_utf8(keys_utf8);
        keys_left_ = keys.size();
        type(keys);
    }
    console::key read_key() override {
        note_key();
        return scripted_port::read_key();
    }
    std::optional<console::key> read_key_within(std::chrono::milliseconds limit) override {
        std::optional<console::key> typed = scripted_port::read_key_within(limit);
        if (typed) {
            note_key();
        }
        return typed;
    }

  private:
    void note_key() {
        if (keys_left_-- == 1) {
            cut_because("prompt");
        }
    }

    std::size_t keys_left_ = 0;
    console::attachment attached_;
};

[[noreturn]] void run_child(const operation_case& operation, const cut_plan& plan) {
    records::crash_file_port files({"."});
    child_files = &files;
    files.on_cut(send_image);
    if (plan.cut_call != 0) {
        files.cut_at(plan.cut_call);
    }
    if (plan.dead_from != 0) {
        files.fail_from(plan.dead_from, dead_disk_error);
    }
    const records::files_in_force in_force(files);
    prompt_cutting_terminal terminal(operation.keys);
    stop::set_cleanup(cut_at_stop);
    operation.run();
    cut_because("end");
}

std::vector<std::string> lines_of(std::string_view& text, std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

child_run run_in_child(const operation_case& operation, const cut_plan& plan) {
    const testing_support::child_outcome child = testing_support::run_forked([&](int report) {
        image_pipe = report;
        run_child(operation, plan);
    });
    const std::string& text = child.report;
    const int status = child.wait_status;
    child_run run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.find('\n') == std::string::npos) {
        return run;
    }
    std::string_view left = text;
    run.ended = lines_of(left, 1).front();
    const std::size_t calls = std::stoul(lines_of(left, 1).front());
    run.calls = lines_of(left, calls);
    run.image = records::crash_image::parse(left);
    return run;
}

// --- The next start

// "bol" as the next start finds it (nothing when there is none), and what is left beside it
// once the next change has cleared away the new files that cut replacements left.
struct start_result {
    std::optional<std::string> bol;
    std::optional<std::string> backup;  // "bol.bak"
    std::vector<std::string> left_beside;
    std::string failure;  // what the start failed with, if it did
};

start_result next_start(const std::string& directory);

// The changed file other than "bol" as the next start finds it, with "bol" as it was, and what
// is left beside them once the next change to it (another export) has cleared away the new
// files that cut replacements left.
start_result next_start_for(const operation_case& operation, const std::string& directory,
                            const std::optional<std::string>& old_bol) {
    if (operation.subject == nullptr) {
        return next_start(directory);
    }
    start_result result;
    const start_result records_start = next_start(directory);
    if (!records_start.failure.empty() || records_start.bol != old_bol) {
        result.failure = "\"bol\" changed: " + records_start.failure;
    }
    const fs::path subject = fs::path(directory) / operation.subject;
    if (fs::exists(subject)) {
        std::ifstream file(subject, std::ios::binary);
        result.bol = std::string(std::istreambuf_iterator<char>(file), {});
    }
    records::remove_leftovers(subject.string());
    for (const std::string& name : names_in(directory)) {
        if (name != "bol" && name != operation.subject) {
            result.left_beside.push_back(name);
        }
    }
    return result;
}

start_result next_start(const std::string& directory) {
    start_result result;
    // Through the crash model too, only so that its syncs cost no time on the test machine.
    records::crash_file_port files({directory});
    const records::files_in_force in_force(files);
    records::record_core file;
    if (const records::file_outcome failure =
            file.open("bol", O_RDONLY, records::lock_kind::shared)) {
        if (failure->step != records::file_step::open || failure->error != ENOENT) {
            result.failure = "the start failed: step " +
                             std::to_string(static_cast<int>(failure->step)) + ", " +
                             std::strerror(failure->error);
        }
    } else {
        const records::result<records::file_status> status = file.status();
        std::string bytes;
        if (!status.failed()) {
            bytes.resize(static_cast<std::size_t>(status->size));
            const records::result<std::size_t> got =
                file.read_bytes(0, std::as_writable_bytes(std::span(bytes)));
            if (got.failed()) {
                result.failure = "the start could not read \"bol\"";
            }
            bytes.resize(got.failed() ? 0 : *got);
        }
        file.close();
        result.bol = std::move(bytes);
    }
    records::remove_leftovers(directory + "/bol");
    // The next backup clears away what a cut one left.
    records::remove_leftovers(directory + "/bol.bak");
    for (const std::string& name : names_in(directory)) {
        if (name == "bol.bak") {
            std::ifstream in(directory + "/bol.bak", std::ios::binary);
            result.backup.emplace(std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>());
        } else if (name != "bol") {
            result.left_beside.push_back(name);
        }
    }
    return result;
}

std::string shown(const std::optional<std::string>& bytes) {
    return bytes ? std::to_string(bytes->size()) + " bytes" : "no file";
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

bool has_journal(const records::disk_state& state) {
    for (const auto& [directory, files] : state) {
        if (files.contains(".bol.journal")) {
            return true;
        }
    }
    return false;
}

// Every file of `directory` made anew with its bytes, as a copy of the folder (cp -a, rsync, a
// disk reached from another machine) has them: the same bytes under other inode numbers.
void as_copied(const std::string& directory) {
    for (const auto& [name, contents] : records::files_in(directory)) {
        const fs::path path = fs::path(directory) / name;
        const fs::path copy = fs::path(directory) / ("copy-of" + name);
        std::ofstream(copy, std::ios::binary) << contents;
        fs::permissions(copy, fs::status(path).permissions());
        fs::rename(copy, path);
    }
}

// --- The table

class cut_table {
  public:
    // With `copied`, every state the disk is left in is looked at as a copy of the folder.
    cut_table(const operation_case& operation, std::string directory, bool copied = false)
        : operation_(operation), directory_(std::move(directory)), copied_(copied) {}

    // Runs the operation once uncut and takes what it leaves as the new state; false (with a
    // failure added) when the uncut run went wrong.
    bool learn() {
        old_bol_ = operation_.starting_bol();
        old_ = operation_.subject != nullptr ? operation_.starting_subject() : old_bol_;
        prepare();
        const child_run clean = run_in_child(operation_, {});
        if (clean.ended != "prompt" && clean.ended != "end") {
            ADD_FAILURE() << "the uncut run ended with \"" << clean.ended << "\"";
            return false;
        }
        calls_ = clean.calls;
        const std::map<std::string, std::string> left = records::files_in(directory_);
        const std::string changed = operation_.changed_file();
        const std::size_t expected_files =
            (backup_expected() ? 2 : 1) + (operation_.subject != nullptr ? 1 : 0);
        if (!left.contains(changed) || left.size() != expected_files ||
            (backup_expected() && left.at("bol.bak") != *old_bol_)) {
            ADD_FAILURE() << "the uncut run left " << left.size() << " files";
            return false;
        }
        new_ = left.at(changed);
        // The model's own check: with every change kept, its disk is the one the calls made.
        const records::disk_state all =
            records::surviving_state(clean.image, {records::kept_changes::kind::all});
        std::map<std::string, std::string> modelled;
        for (const auto& [name, file] : all.at(directory_)) {
            modelled[name] = file.contents;
        }
        if (modelled != left) {
            ADD_FAILURE() << "the crash model's disk differs from the real one";
            return false;
        }
        return true;
    }

    std::size_t call_count() const noexcept { return calls_.size(); }
    const std::string& call(std::size_t number) const { return calls_.at(number - 1); }

    // Every state the disk may be left in by a run with `plan`; the first fault found.
    testing::AssertionResult check_cut(const cut_plan& plan) {
        prepare();
        const child_run run = run_in_child(operation_, plan);
        if (run.ended.empty()) {
            return testing::AssertionFailure() << "the child died without its image";
        }
        // A cut while the closing prompt waits, or after the tool said it was done: the change
        // was reported made, so it must be kept.
        const bool reported_done = run.ended == "prompt" || run.ended == "end";
        return check_image(run.image, reported_done);
    }

  private:
    // Whether the operation keeps what "bol" held as "bol.bak": it replaces a file that holds a
    // record.
    bool backup_expected() const {
        return operation_.keeps_backup && old_ && old_->size() >= records::record_size;
    }

    // The starting files; "bol" written over where it stands, so it stays the same file from
    // one run to the next and the states of different runs can be told apart by their bytes.
    void prepare() const {
        for (const std::string& name : names_in(directory_)) {
            if (name != "bol" || !old_bol_) {
                fs::remove(fs::path(directory_) / name);
            }
        }
        if (old_bol_) {
            std::ofstream("bol", std::ios::binary | std::ios::trunc) << *old_bol_;
        }
        if (operation_.subject != nullptr && old_) {
            std::ofstream(operation_.subject, std::ios::binary | std::ios::trunc) << *old_;
        }
        if (operation_.starting_backup != nullptr) {
            std::ofstream("bol.bak", std::ios::binary) << *operation_.starting_backup();
        }
    }

    testing::AssertionResult acceptable(const std::optional<std::string>& bol,
                                        bool must_be_new) const {
        if (bol == new_) {
            return testing::AssertionSuccess();
        }
        if (must_be_new) {
            return testing::AssertionFailure()
                   << "the change, reported done, was lost: " << shown(bol);
        }
        if (bol == old_) {
            return testing::AssertionSuccess();
        }
        if (operation_.keeps_typed_records && bol && new_.starts_with(*bol)) {
            return testing::AssertionSuccess();  // the patients typed so far, the last maybe cut
        }
        if (!old_ && bol && bol->empty()) {
            return testing::AssertionSuccess();  // made empty and locked first, as a creation is
        }
        return testing::AssertionFailure()
               << "neither the old file nor the new one: " << shown(bol);
    }

    testing::AssertionResult check_image(const records::crash_image& image, bool must_be_new) {
        for (const records::kept_changes& kept : records::loss_choices(image, subset_seeds)) {
            const records::disk_state state = records::surviving_state(image, kept);
            if (!first_time(state, must_be_new ? "new" : "")) {
                continue;
            }
            write_state(state);
            const start_result started = next_start_for(operation_, directory_, old_bol_);
            testing::AssertionResult verdict = judged(started, must_be_new);
            // A repair cut in turn: from the states where the disk kept nothing or everything.
            const bool either_end = kept.how == records::kept_changes::kind::none ||
                                    kept.how == records::kept_changes::kind::all;
            if (verdict && either_end && started.bol && has_journal(state)) {
                verdict = check_repair_cuts(state, *started.bol);
            }
            if (!verdict) {
                return verdict << " (" << kept.description() << ")";
            }
        }
        return testing::AssertionSuccess();
    }

    testing::AssertionResult judged(const start_result& started, bool must_be_new) const {
        if (!started.failure.empty()) {
            return testing::AssertionFailure() << started.failure;
        }
        if (!started.left_beside.empty()) {
            return testing::AssertionFailure()
                   << "left beside \"bol\": " << joined(started.left_beside);
        }
        // A restore never loses what it restores: it is in "bol" or still in "bol.bak".
        if (operation_.starting_backup != nullptr) {
            if (started.bol != new_ && started.backup != new_) {
                return testing::AssertionFailure()
                       << "what was restored is neither in \"bol\" nor in \"bol.bak\": "
                       << shown(started.bol) << ", " << shown(started.backup);
            }
            return acceptable(started.bol, must_be_new);
        }
        // Once "bol" is touched, what it held is on the disk beside it.
        if (backup_expected() && started.bol != old_ && started.backup != old_) {
            return testing::AssertionFailure() << "\"bol\" changed to " << shown(started.bol)
                                               << " without its backup: " << shown(started.backup);
        }
        return acceptable(started.bol, must_be_new);
    }

    // The repair of `state` cut at each of its calls, and while the listing's closing prompt
    // waits after it: the start after that must find what the uncut repair left, `repaired`.
    testing::AssertionResult check_repair_cuts(const records::disk_state& state,
                                               const std::string& repaired) {
        for (std::size_t number = 1;; ++number) {
            write_state(state);
            const child_run run = run_in_child(next_listing, {number, 0});
            if (run.ended.empty()) {
                return testing::AssertionFailure() << "the repair's child died without its image";
            }
            for (const records::kept_changes& kept :
                 records::loss_choices(run.image, subset_seeds)) {
                const records::disk_state after = records::surviving_state(run.image, kept);
                if (!first_time(after, repaired)) {
                    continue;
                }
                write_state(after);
                const start_result started = next_start_for(operation_, directory_, old_bol_);
                testing::AssertionResult verdict = judged(started, false);
                if (verdict && started.bol != repaired) {
                    verdict = testing::AssertionFailure()
                              << "not what the repair makes of it: " << shown(started.bol);
                }
                if (!verdict) {
                    return verdict << " after the repair was cut at call " << number << " ("
                                   << (number <= run.calls.size() ? run.calls.at(number - 1)
                                                                  : "the closing prompt")
                                   << ", " << kept.description() << ")";
                }
            }
            if (run.ended == "prompt") {
                return testing::AssertionSuccess();
            }
        }
    }

    void write_state(const records::disk_state& state) const {
        records::write_disk_state(state);
        if (copied_) {
            as_copied(directory_);
        }
    }

    // Whether `state` with what is asked of it has not been checked yet.
    bool first_time(const records::disk_state& state, const std::string& asked) {
        // Which names are the same file counts, not the number the file system gave it.
        std::map<std::uint64_t, std::size_t> labels;
        std::string key = asked;
        for (const auto& [directory, files] : state) {
            for (const auto& [name, file] : files) {
                const std::size_t label =
                    labels.try_emplace(file.identity.inode, labels.size()).first->second;
                key += '\0' + name + '\0' + std::to_string(label) + '\0' +
                       std::to_string(file.contents.size()) + '\0' + file.contents;
            }
        }
        return checked_.insert(std::hash<std::string>{}(key)).second;
    }

    const operation_case& operation_;
    std::string directory_;
    bool copied_ = false;
    std::optional<std::string> old_bol_;
    std::optional<std::string> old_;  // the changed file before: "bol", or the subject
    std::string new_;
    std::vector<std::string> calls_;
    std::set<std::size_t> checked_;
};

class PowerCut : public testing::TestWithParam<operation_case> {
  protected:
    std::string directory() const { return fs::canonical(scratch_.path()).string(); }

    testing_support::current_scratch_directory scratch_;
};

TEST_P(PowerCut, AtEachCallLeavesTheOldFileOrTheNewOneWhole) {
    cut_table table(GetParam(), directory());
    ASSERT_TRUE(table.learn());
    // One cut more than there are calls: the one while the closing prompt waits.
    for (std::size_t number = 1; number <= table.call_count() + 1; ++number) {
        const bool at_a_call = number <= table.call_count();
        ASSERT_TRUE(table.check_cut({number, 0}))
            << "cut at "
            << (at_a_call ? "call " + std::to_string(number) + " (" + table.call(number) + ")"
                          : std::string("the closing prompt"));
    }
}

// The journal follows its file: a folder copied after the cut is repaired as the folder itself.
TEST_P(PowerCut, AtEachCallLeavesTheOldFileOrTheNewOneWholeInACopyOfTheFolder) {
    cut_table table(GetParam(), directory(), true);
    ASSERT_TRUE(table.learn());
    for (std::size_t number = 1; number <= table.call_count() + 1; ++number) {
        ASSERT_TRUE(table.check_cut({number, 0})) << "cut at call " << number;
    }
}

TEST_P(PowerCut, AfterTheDiskDiesAtEachCallLeavesTheOldFileOrTheNewOneWhole) {
    cut_table table(GetParam(), directory());
    ASSERT_TRUE(table.learn());
    for (std::size_t number = 1; number <= table.call_count(); ++number) {
        ASSERT_TRUE(table.check_cut({0, number}))
            << "the disk dead from call " << number << " (" << table.call(number) << ")";
    }
}

std::string case_name(const testing::TestParamInfo<operation_case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryChange, PowerCut, testing::ValuesIn(operation_cases), case_name);

}  // namespace

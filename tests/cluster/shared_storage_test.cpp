// Desks on two computers sharing one "bol" on a distributed file system: the real program in
// pseudo-terminals on two mounts of one GlusterFS volume (REGISTRATURA_MOUNT_A and _B, made by
// gluster-sandbox), at a quick typing pace, with the exchange tool's exports beside them.
//
// The history must be serial: replaying every change in the order its desk got the file
// exclusively (from the lock calls the preloaded lock log notes) gives exactly the final "bol",
// and every export is one of the states of that replay. A change lost to a client's cache, a
// patient brought back or doubled, a torn record: each breaks the replay.
//
// A desk killed part way through a deletion on one mount is then repaired from the other: the
// next opener there finds "bol" as it was before the deletion or after it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bench/desks_lock_log.hpp"
#include "e2e/desk_steps.hpp"
#include "e2e/listing_screens.hpp"
#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"
#include "exchange/byte_buffer.hpp"
#include "exchange/csv_export.hpp"
#include "exchange/tool_run.hpp"
#include "records/patient_record.hpp"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using records::patient_record;
using records::record_size;

constexpr std::chrono::seconds screen_timeout{120};
constexpr std::string_view changed_text = "файл bol изменён другим рабочим местом, повторите";
constexpr int first_records = 40;
// Edits and deletions name one of the first records, which the file always holds: it starts
// with 40 and gains about two additions for each deletion.
constexpr int highest_named = 12;

std::int64_t nanoseconds_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               clock_type::now().time_since_epoch())
        .count();
}

std::chrono::seconds run_length() {
    const char* set = std::getenv("REGISTRATURA_DESKS_SECONDS");
    return std::chrono::seconds(set != nullptr ? std::atoi(set) : 40);
}

void require(const testing::AssertionResult& result) {
    if (!result) {
        throw std::runtime_error(result.message());
    }
}

// ---- The changes and their replay ----

enum class change_kind { addition, edit, deletion, sort };

struct change {
    pid_t pid = 0;
    change_kind kind = change_kind::addition;
    std::int64_t began = 0;
    std::int64_t ended = 0;
    int number = 0;          // the record an edit or a deletion names
    std::string text_cp866;  // an addition's name, an edit's diagnosis
    bool refused = false;    // "changed by another desk": nothing written
    std::int64_t granted = 0;
};

patient_record record_from(const std::string& bytes) {
    patient_record record{};
    std::copy_n(bytes.data(), record_size, reinterpret_cast<char*>(record.bytes.data()));
    return record;
}

// A text in code page 866, as the program stores what is typed.
std::string cp866_of(const std::string& utf8) {
    return std::string(records::full_name(record_from(e2e::patient(utf8, 0, 0, ""))));
}

// A patient as the desks add them: the name typed, born 1960, district 7, "грипп".
patient_record added_patient(const std::string& name_cp866) {
    patient_record record = record_from(e2e::patient("", 1960, 7, "грипп"));
    records::set_full_name(record, name_cp866);
    return record;
}

void apply(const change& done, std::vector<patient_record>& file) {
    if (done.refused) {
        return;
    }
    const auto at = static_cast<std::size_t>(done.number - 1);
    switch (done.kind) {
        case change_kind::addition:
            file.push_back(added_patient(done.text_cp866));
            break;
        case change_kind::edit:
            if (at < file.size()) {
                records::set_diagnosis(file[at], done.text_cp866);
            }
            break;
        case change_kind::deletion:
            if (at < file.size()) {
                file.erase(file.begin() + static_cast<std::ptrdiff_t>(at));
            }
            break;
        case change_kind::sort:
            std::stable_sort(
                file.begin(), file.end(), [](const patient_record& a, const patient_record& b) {
                    return records::name_less(records::full_name(a), records::full_name(b));
                });
            break;
    }
}

std::string image_of(const std::vector<patient_record>& file) {
    std::string bytes;
    for (const patient_record& record : file) {
        bytes.append(reinterpret_cast<const char*>(record.bytes.data()), record_size);
    }
    return bytes;
}

std::vector<patient_record> records_of(const std::string& bytes) {
    std::vector<patient_record> file;
    for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size) {
        file.push_back(record_from(bytes.substr(at, record_size)));
    }
    return file;
}

// What the exchange tool's export writes for `file`.
std::string csv_of(const std::vector<patient_record>& file) {
    exchange::csv_writer writer;
    exchange::byte_buffer out;
    writer.header(out);
    writer.rows(file, 1, out);
    return std::string(out.view());
}

// When each change held the file exclusively: the last exclusive lock its desk was granted on
// the records while the change was under way. That one lies inside the change's exclusive
// hold: the lock on "bol" that it writes under, or on its new file while it holds "bol". An
// earlier grant may be on a file another desk's sort replaced meanwhile, given up for the new
// one, and then another change may come between.
void find_grants(std::vector<change>& changes, const std::vector<lock_event>& events) {
    for (change& done : changes) {
        for (const lock_event& event : events) {
            if (event.pid == done.pid && (event.what == "try" || event.what == "wait") &&
                event.result == 0 && event.start == 0 && event.type == F_WRLCK &&
                event.returned >= done.began && event.returned <= done.ended) {
                done.granted = std::max(done.granted, event.returned);
            }
        }
    }
}

// Where the file and the replay part first: the record number and the two names there.
std::string first_difference(const std::string& file, const std::vector<patient_record>& model) {
    const std::vector<patient_record> found = records_of(file);
    for (std::size_t at = 0; at < std::max(found.size(), model.size()); ++at) {
        const std::string in_file =
            at < found.size() ? std::string(records::full_name(found[at])) : "(none)";
        const std::string in_model =
            at < model.size() ? std::string(records::full_name(model[at])) : "(none)";
        if (at >= found.size() || at >= model.size() || found[at].bytes != model[at].bytes) {
            return "record " + std::to_string(at + 1) + " of " + std::to_string(found.size()) +
                   " (replay: " + std::to_string(model.size()) + "), names in code page 866: \"" +
                   in_file + "\" against \"" + in_model + "\"";
        }
    }
    return "none";
}

// ---- One desk ----

class journal {
  public:
    void add(const change& done) {
        const std::lock_guard guard(mutex_);
        changes_.push_back(done);
    }
    void add_export(std::string csv) {
        const std::lock_guard guard(mutex_);
        exports_.push_back(std::move(csv));
    }
    void fail(const std::string& why) {
        const std::lock_guard guard(mutex_);
        failures_.push_back(why);
    }
    std::vector<change> changes() const {
        const std::lock_guard guard(mutex_);
        return changes_;
    }
    std::vector<std::string> exports() const {
        const std::lock_guard guard(mutex_);
        return exports_;
    }
    std::vector<std::string> failures() const {
        const std::lock_guard guard(mutex_);
        return failures_;
    }
    std::map<std::string, int> counts;  // operations done, by name; written by one desk at a time
    std::mutex counts_mutex;

  private:
    mutable std::mutex mutex_;
    std::vector<change> changes_;
    std::vector<std::string> exports_;
    std::vector<std::string> failures_;
};

class desk {
  public:
    desk(const fs::path& folder, const fs::path& log, int index, journal& notes)
        : folder_(folder), index_(index), notes_(notes), random_(29u * 7919u + index * 104729u) {
        e2e::launch_options launch;
        launch.working_directory = folder;
        launch.environment["LD_PRELOAD"] = std::string(REGISTRATURA_LOCK_LOG);
        launch.environment["REGISTRATURA_LOCK_LOG"] = log.string();
        session_.emplace(launch);
    }

    void start() { require(e2e::at_menu(*session_)); }

    void work(clock_type::time_point until) {
        try {
            while (clock_type::now() < until) {
                pause(0.2, 1.0);
                one_operation();
            }
            session_->type_line("7");
            if (session_->wait_for_exit(screen_timeout) != e2e::exit_status::exited_with(0)) {
                throw std::runtime_error("choice 7 did not end the program");
            }
        } catch (const std::exception& failure) {
            notes_.fail("desk " + std::to_string(index_) + ": " + failure.what() + "\n" +
                        session_->dump());
        }
    }

  private:
    void pause(double low, double high) {
        const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(std::uniform_real_distribution<>(low, high)(random_)));
        (void)session_->wait_until([] { return false; }, "time to pass", length);
        if (session_->status().has_ended()) {
            throw std::runtime_error("the program ended");
        }
    }

    void answer(std::string_view typed) {
        pause(0.05, 0.3);
        session_->type_line(typed);
    }

    void wait_for(std::string_view text) { require(session_->wait_for_text(text, screen_timeout)); }

    // Enter at the closing prompt, back at the menu; whether row 25 said the change was refused.
    bool close() {
        const auto shown = [&] {
            const std::string text = session_->text_at(34, 23, 13);
            return text == "нажмите enter" || text == "нажмите ENTER";
        };
        require(session_->wait_until(shown, "the closing prompt", screen_timeout));
        // Row 25 may reach the terminal a moment after row 23: the operator reads the screen
        // for a while before the Enter.
        const bool refused = session_->wait_until(
            [&] { return session_->row_text(25).find(changed_text) != std::string::npos; },
            "the refusal", std::chrono::milliseconds(700));
        session_->type_line("");
        require(session_->wait_for_text_at(45, 18, " укажите цифру", screen_timeout));
        return refused;
    }

    void count(const std::string& name) {
        const std::lock_guard guard(notes_.counts_mutex);
        ++notes_.counts[name];
    }

    int some_number() { return std::uniform_int_distribution<>(1, highest_named)(random_); }

    void one_operation() {
        const int choice = std::discrete_distribution<>({25, 25, 15, 12, 10, 13})(random_);
        change done;
        done.pid = session_->process_id();
        done.began = nanoseconds_now();
        switch (choice) {
            case 0:
                session_->type_line("2");
                close();
                count("listing");
                return;
            case 1: {
                done.kind = change_kind::addition;
                const std::string name =
                    "Пациент " + std::to_string(index_) + "-" + std::to_string(++made_);
                done.text_cp866 = cp866_of(name);
                session_->type_line("5");
                for (const auto& [question, reply] :
                     std::vector<std::pair<std::string, std::string>>{
                         {"укажите Ф.И.О.", name},
                         {"укажите год рождения", "1960"},
                         {"укажите участок", "7"},
                         {"укажите диагноз", "грипп"}}) {
                    wait_for(question);
                    answer(reply);
                }
                close();
                count("addition");
                break;
            }
            case 2: {
                done.kind = change_kind::edit;
                done.number = some_number();
                const std::string diagnosis =
                    "правка " + std::to_string(index_) + "-" + std::to_string(++made_);
                done.text_cp866 = cp866_of(diagnosis);
                session_->type_line("3");
                wait_for("какой номер хотите изменить?");
                answer(std::to_string(done.number));
                require(session_->wait_for_text_at(45, 13, "4 - диагноз", screen_timeout));
                answer("4");
                wait_for("укажите диагноз");
                answer(diagnosis);
                done.refused = close();
                count(done.refused ? "edit refused" : "edit");
                break;
            }
            case 3:
                done.kind = change_kind::deletion;
                done.number = some_number();
                session_->type_line("4");
                wait_for("какой номер удалить?");
                answer(std::to_string(done.number));
                done.refused = close();
                count(done.refused ? "deletion refused" : "deletion");
                break;
            case 4:
                done.kind = change_kind::sort;
                session_->type_line("6");
                close();
                count("sort");
                break;
            default:
                export_here();
                return;
        }
        done.ended = nanoseconds_now();
        notes_.add(done);
    }

    // The operator goes to a shell and exports the register.
    void export_here() {
        exchange::testing::tool_options options;
        options.directory = folder_.string();
        const exchange::testing::tool_result exported =
            exchange::testing::run_tool({"export"}, options);
        if (exported.exit_code != 0) {
            throw std::runtime_error("export ended with " + std::to_string(exported.exit_code) +
                                     ": " + exported.errors);
        }
        notes_.add_export(exported.output);
        count("export");
    }

    fs::path folder_;
    int index_;
    journal& notes_;
    std::mt19937 random_;
    std::optional<e2e::terminal_session> session_;
    int made_ = 0;
};

// ---- The fixture ----

class SharedStorage : public testing::Test {
  protected:
    void SetUp() override {
        const char* a = std::getenv("REGISTRATURA_MOUNT_A");
        const char* b = std::getenv("REGISTRATURA_MOUNT_B");
        if (a == nullptr || b == nullptr) {
            GTEST_SKIP() << "no shared storage: run through tests/cluster/gluster-sandbox";
        }
        const std::string name = "registry-" + std::to_string(::getpid()) + "-" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name();
        on_a = fs::path(a) / name;
        on_b = fs::path(b) / name;
        fs::create_directory(on_a);
    }
    void TearDown() override {
        if (!on_a.empty()) {
            std::error_code ignored;
            fs::remove_all(on_a, ignored);
        }
    }

    std::string read(const fs::path& path) const {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    void write(const fs::path& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path on_a;
    fs::path on_b;
    e2e::scratch_directory local;  // the lock log: on this machine's own disk
};

TEST_F(SharedStorage, DesksOnTwoMountsMakeASerialHistory) {
    const std::string first = e2e::file_of(e2e::numbered_records(first_records));
    write(on_a / "bol", first);
    ASSERT_EQ(read(on_b / "bol"), first) << "the second mount sees the file";

    const fs::path log = local / "locks.log";
    journal notes;
    std::vector<std::unique_ptr<desk>> desks;
    for (int index = 0; index < 4; ++index) {
        desks.push_back(std::make_unique<desk>(index % 2 == 0 ? on_a : on_b, log, index, notes));
    }
    for (auto& one : desks) {
        one->start();
    }
    const auto began = clock_type::now();
    const auto until = began + run_length();
    std::vector<std::thread> threads;
    for (auto& one : desks) {
        threads.emplace_back([&one, until] { one->work(until); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - began).count();
    for (const std::string& failure : notes.failures()) {
        ADD_FAILURE() << failure;
    }

    std::vector<change> changes = notes.changes();
    find_grants(changes, read_lock_log(log));
    for (const change& done : changes) {
        ASSERT_NE(done.granted, 0) << "a change whose desk never held the file exclusively";
    }
    std::sort(changes.begin(), changes.end(),
              [](const change& x, const change& y) { return x.granted < y.granted; });
    std::vector<patient_record> model = records_of(first);
    std::set<std::string> states{csv_of(model)};
    for (const change& done : changes) {
        apply(done, model);
        states.insert(csv_of(model));
    }
    const std::string final_a = read(on_a / "bol");
    const std::string final_b = read(on_b / "bol");
    EXPECT_EQ(final_a, final_b) << "both mounts see the same file";
    EXPECT_EQ(final_b.size(), model.size() * record_size);
    EXPECT_TRUE(final_b == image_of(model))
        << "the final bol is not the serial replay's: " << first_difference(final_b, model);
    std::size_t exact_exports = 0;
    for (const std::string& exported : notes.exports()) {
        exact_exports += states.count(exported);
    }
    EXPECT_EQ(exact_exports, notes.exports().size()) << "exports that match no serial state";

    std::ostringstream figures;
    figures << "4 desks (2 on each mount), " << static_cast<int>(seconds) << " s: ";
    for (const auto& [name, number] : notes.counts) {
        figures << name << " " << number << ", ";
    }
    figures << "changes replayed " << changes.size() << ", exports exact " << exact_exports
            << " of " << notes.exports().size() << ", records " << first_records << " -> "
            << model.size();
    std::printf("%s\n", figures.str().c_str());
    RecordProperty("figures", figures.str());
}

// Spins until `done` holds, or `timeout` has passed.
template <typename Done>
void spin_until(Done done, std::chrono::milliseconds timeout) {
    const auto deadline = clock_type::now() + timeout;
    while (clock_type::now() < deadline && !done()) {
    }
}

// Where a deletion is killed: as soon as its journal appears (before "bol" is touched, most
// often), or as soon as "bol" reads otherwise than before (its writes done, mostly, with the
// journal still there: the test then puts back the moment between the write and the cut).
enum class kill_point { journal_appears, bol_changes };

TEST_F(SharedStorage, ADeskKilledPartWayThroughADeletionIsRepairedFromTheOtherMount) {
    const std::vector<e2e::listed_record> patients = e2e::numbered_records(first_records);
    const std::string before = e2e::file_of(patients);
    std::vector<e2e::listed_record> remaining = patients;
    remaining.erase(remaining.end() - 2);
    const std::string after = e2e::file_of(remaining);
    int journals_left = 0;
    int torn_left = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        const kill_point point =
            attempt % 3 == 0 ? kill_point::journal_appears : kill_point::bol_changes;
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        write(on_a / "bol", before);
        e2e::launch_options launch;
        launch.working_directory = on_a;
        e2e::terminal_session deleting(launch);
        ASSERT_TRUE(e2e::at_menu(deleting));
        deleting.type_line("4");
        ASSERT_TRUE(deleting.wait_for_text("какой номер удалить?", screen_timeout));
        // The last but one: a deletion near the end, which saves what it changes in the journal.
        deleting.type_line(std::to_string(first_records - 1));
        if (point == kill_point::journal_appears) {
            spin_until([&] { return fs::exists(on_a / ".bol.journal"); }, std::chrono::seconds(20));
        } else {
            spin_until([&] { return read(on_a / "bol") != before; }, std::chrono::seconds(20));
        }
        deleting.send_signal(SIGKILL);
        ASSERT_EQ(deleting.wait_for_exit(screen_timeout), e2e::exit_status::killed_by(SIGKILL));
        const bool journal_left = fs::exists(on_b / ".bol.journal");
        if (journal_left && read(on_a / "bol") == after) {
            // Killed once its writes were done but before its journal was gone: put back the
            // moment between its write and its cut, the last patient twice, as a kill a little
            // earlier leaves it.
            write(on_a / "bol", after + before.substr(before.size() - record_size));
        }
        const std::string left = read(on_b / "bol");
        journals_left += journal_left ? 1 : 0;
        torn_left += left != before && left != after ? 1 : 0;

        // The next opener is on the other computer: an export there repairs before it reads.
        exchange::testing::tool_options options;
        options.directory = on_b.string();
        const exchange::testing::tool_result exported =
            exchange::testing::run_tool({"export"}, options);
        EXPECT_EQ(exported.exit_code, 0) << exported.errors;
        const std::string now = read(on_b / "bol");
        EXPECT_TRUE(now == before || now == after)
            << "neither the file before the deletion nor the one after it ("
            << now.size() / record_size
            << " records; left by the kill: " << left.size() / record_size << " records, "
            << (left == before  ? "as before"
                : left == after ? "as after"
                                : "torn")
            << ", journal " << (journal_left ? "left" : "gone") << ")";
        std::printf("  kill %s: left %s (journal %s), repaired to %s\n",
                    point == kill_point::journal_appears ? "at the journal" : "at a change",
                    left == before  ? "as before"
                    : left == after ? "as after"
                                    : "torn",
                    journal_left ? "left" : "gone",
                    now == before  ? "before"
                    : now == after ? "after"
                                   : "neither");
        EXPECT_FALSE(fs::exists(on_b / ".bol.journal")) << "the journal was not dealt with";
        EXPECT_EQ(read(on_a / "bol"), now) << "both mounts see the repaired file";
    }
    RecordProperty("journals_left", journals_left);
    RecordProperty("torn_left", torn_left);
    std::printf("deletions killed: 12, with a journal left %d, with bol neither old nor new %d\n",
                journals_left, torn_left);
}

// The network between a desk's computer and the servers is cut while the desk lists: the desk
// waits for the client's ping time-out and then stops with 152, the drive not ready, its file
// as it was.
TEST_F(SharedStorage, ADeskWhoseNetworkIsCutStopsWithDriveNotReady) {
    const char* link_down = std::getenv("REGISTRATURA_CUT_NETWORK_A");
    const char* link_up = std::getenv("REGISTRATURA_MEND_NETWORK_A");
    if (link_down == nullptr || link_up == nullptr) {
        GTEST_SKIP() << "the sandbox names no way to cut the network";
    }
    const std::string first = e2e::file_of(e2e::numbered_records(first_records));
    write(on_a / "bol", first);
    e2e::launch_options launch;
    launch.working_directory = on_a;
    launch.stdout_path = local / "stdout";
    e2e::terminal_session desk(launch);
    ASSERT_TRUE(e2e::at_menu(desk));
    ASSERT_EQ(std::system(link_down), 0);
    const auto cut = clock_type::now();
    desk.type_line("2");
    const e2e::exit_status ended = desk.wait_for_exit(std::chrono::minutes(4));
    const double frozen = std::chrono::duration<double>(clock_type::now() - cut).count();
    ASSERT_EQ(std::system(link_up), 0);
    EXPECT_EQ(ended, e2e::exit_status::exited_with(152));
    EXPECT_NE(local.read_file("stdout").find("Runtime error 152 at "), std::string::npos)
        << local.read_file("stdout");
    EXPECT_EQ(read(on_b / "bol"), first);
    std::printf("the desk whose network was cut stopped after %.0f s\n", frozen);
    RecordProperty("seconds_frozen", static_cast<int>(frozen));
}

}  // namespace

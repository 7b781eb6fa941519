// Desks at typing pace: several copies of the real program, each in its own pseudo-terminal
// behind the end-to-end tests' terminal emulator, share one "bol" the way a registry's operators
// do. Each operator thinks 1 to 6 s between operations and 0.3 to 1.5 s before each answer, and
// chooses listings, additions, edits, deletions and sorts, or runs the exchange tool's export or
// import from a shell. Everything random comes from the seed, so a run can be repeated.
//
// The programs run with a small library preloaded (desks_lock_log.cpp) that notes every lock call
// with the time, so the driver knows, for every time a desk asked for the file: when it asked
// (right after the Enter that needs the file), when it got it and when it gave it back. It
// prints for each file size and number of desks the waits (median, longest), how many desks that
// asked later got the file first, the longest stretch a desk waited while nobody held the file,
// and how long the file was held.
//
//   registratura_desks_driver --desks=4,8,16 --records=2000,1000000 --seconds=30 --seed=1
//
// --program, --exchange and --lock-log name other builds of the program, the exchange tool and
// the library, so the same driver measures an older build too; --keep-logs=FOLDER keeps each
// run's lock log there; --only=listing,sort,export,import leaves the other operations out (so
// that no desk holds the file while its operator types).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "desks_lock_log.hpp"
#include "e2e/terminal_session.hpp"
#include "sample_file.hpp"

extern char** environ;

namespace bench {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using seconds_fraction = std::chrono::duration<double>;

// Long enough for the longest waits the slowest build shows with 16 desks on a million records.
constexpr std::chrono::minutes screen_timeout{15};

constexpr std::string_view menu_prompt = " укажите цифру и нажмите  ENTER - ";
constexpr e2e::place menu_prompt_place{45, 18};
constexpr e2e::place closing_prompt_place{34, 23};

struct driver_options {
    std::vector<std::int32_t> records{2'000, 1'000'000};
    std::vector<std::int32_t> desks{4, 8, 16};
    int seconds = 30;
    unsigned seed = 1;
    fs::path program = REGISTRATURA_DESKS_PROGRAM;
    fs::path exchange = REGISTRATURA_DESKS_EXCHANGE;
    fs::path lock_log = REGISTRATURA_DESKS_LOCK_LOG;
    fs::path keep_logs;  // a folder for each run's lock log, or nothing
    // How often each operation is chosen: listings most often, the exchange tool now and then.
    std::array<double, 7> weights{30, 20, 15, 10, 10, 10, 5};
};

enum class operation { listing, addition, edit, deletion, sort, csv_export, csv_import };

constexpr std::array<std::string_view, 7> operation_names{
    "listing", "addition", "edit", "deletion", "sort", "export", "import",
};

std::string_view name_of(operation chosen) {
    return operation_names[static_cast<std::size_t>(chosen)];
}

std::int64_t nanoseconds_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               clock_type::now().time_since_epoch())
        .count();
}

// One operation as an operator did it: who, what, from its first Enter to its closing one.
struct operation_span {
    pid_t pid = 0;
    operation kind = operation::listing;
    std::int64_t began = 0;
    std::int64_t ended = 0;
};

// What all desks of a run report, under one mutex.
class run_journal {
  public:
    void add(const operation_span& span) {
        const std::lock_guard guard(mutex_);
        spans_.push_back(span);
    }
    void fail(const std::string& why) {
        const std::lock_guard guard(mutex_);
        failures_.push_back(why);
    }
    std::vector<operation_span> spans() const {
        const std::lock_guard guard(mutex_);
        return spans_;
    }
    std::vector<std::string> failures() const {
        const std::lock_guard guard(mutex_);
        return failures_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<operation_span> spans_;
    std::vector<std::string> failures_;
};

void require(const testing::AssertionResult& result) {
    if (!result) {
        throw std::runtime_error(result.message());
    }
}

// The environment of every program the driver starts: its own, with the lock log preloaded.
std::map<std::string, std::optional<std::string>> logging_environment(const driver_options& options,
                                                                      const fs::path& log) {
    return {{"LD_PRELOAD", options.lock_log.string()}, {"REGISTRATURA_LOCK_LOG", log.string()}};
}

struct exchange_run {
    pid_t pid = 0;
    int code = 0;
};

// Runs the exchange tool in `directory` and waits for it.
exchange_run run_exchange(const driver_options& options, const fs::path& directory,
                          const fs::path& log, const std::vector<std::string>& arguments,
                          const fs::path& output, const fs::path& errors) {
    std::vector<std::string> words{options.exchange.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);
    }
    for (const auto& [name, value] : logging_environment(options, log)) {
        variables.push_back(name + "=" + *value);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + options.exchange.string());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return {child, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// One operator at one desk.
class desk_operator {
  public:
    desk_operator(const driver_options& options, const fs::path& directory, const fs::path& log,
                  int index, std::int32_t records, run_journal& journal)
        : options_(options),
          directory_(directory),
          log_(log),
          index_(index),
          records_(records),
          journal_(journal),
          random_(options.seed * 7919u + static_cast<unsigned>(index) * 104729u +
                  static_cast<unsigned>(records)) {
        e2e::launch_options launch;
        launch.working_directory = directory;
        launch.program = options.program;
        for (const auto& [name, value] : logging_environment(options, log)) {
            launch.environment[name] = value;
        }
        desk_.emplace(launch);
    }

    // Past the title screen, at the menu.
    void start() {
        require(desk_->wait_for_text_at(closing_prompt_place.column, closing_prompt_place.row,
                                        "нажмите ENTER", screen_timeout));
        desk_->press_enter();
        at_menu();
    }

    // Works until `until`, then leaves through choice 7.
    void work(clock_type::time_point until) {
        try {
            while (clock_type::now() < until) {
                think(1.0, 6.0);
                run(choose());
            }
            desk_->type_line("7");
            if (desk_->wait_for_exit(screen_timeout) != e2e::exit_status::exited_with(0)) {
                throw std::runtime_error("choice 7 did not end the program");
            }
        } catch (const std::exception& failure) {
            journal_.fail("desk " + std::to_string(index_) + ": " + failure.what());
        }
    }

  private:
    operation choose() {
        std::discrete_distribution<int> pick(options_.weights.begin(), options_.weights.end());
        return static_cast<operation>(pick(random_));
    }

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }

    // Lets `low` to `high` seconds pass, the screen kept up to date meanwhile.
    void think(double low, double high) {
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(
            seconds_fraction(uniform(low, high)));
        (void)desk_->wait_until([] { return false; }, "time to pass", pause);
        if (desk_->status().has_ended()) {
            throw std::runtime_error("the program ended: " + desk_->dump());
        }
    }

    // An answer: a moment to think, then the line and Enter.
    void answer(std::string_view typed) {
        think(0.3, 1.5);
        desk_->type_line(typed);
    }

    void wait_for(std::string_view text) { require(desk_->wait_for_text(text, screen_timeout)); }

    void at_menu() {
        require(desk_->wait_for_text_at(menu_prompt_place.column, menu_prompt_place.row,
                                        menu_prompt, screen_timeout));
    }

    void closing_prompt() {
        const auto shown = [&] {
            const std::string text =
                desk_->text_at(closing_prompt_place.column, closing_prompt_place.row, 13);
            return text == "нажмите enter" || text == "нажмите ENTER";
        };
        require(desk_->wait_until(shown, "the closing prompt", screen_timeout));
        answer("");
        at_menu();
    }

    // A patient number the file surely holds: deletions never take it below a quarter.
    std::string some_number() {
        const std::int32_t highest = std::max<std::int32_t>(1, records_ / 4);
        return std::to_string(std::uniform_int_distribution<std::int32_t>(1, highest)(random_));
    }

    void run(operation chosen) {
        if (chosen == operation::csv_import && !fs::exists(exported_file())) {
            chosen = operation::csv_export;  // nothing of this desk's to import yet
        }
        operation_span span;
        span.pid = desk_->process_id();
        span.kind = chosen;
        span.began = nanoseconds_now();
        switch (chosen) {
            case operation::listing:
                desk_->type_line("2");
                closing_prompt();
                break;
            case operation::addition:
                add_patient();
                break;
            case operation::edit:
                edit_diagnosis();
                break;
            case operation::deletion:
                desk_->type_line("4");
                wait_for("какой номер удалить?");
                answer(some_number());
                closing_prompt();
                break;
            case operation::sort:
                desk_->type_line("6");
                closing_prompt();
                break;
            case operation::csv_export:
            case operation::csv_import:
                span.pid = run_exchange_tool(chosen);
                break;
        }
        span.ended = nanoseconds_now();
        journal_.add(span);
    }

    void add_patient() {
        desk_->type_line("5");
        ++added_;
        const std::string year =
            std::to_string(std::uniform_int_distribution<int>(1930, 2020)(random_));
        const std::string district =
            std::to_string(std::uniform_int_distribution<int>(1, 99)(random_));
        const std::string name = "Пациент " + std::to_string(index_) + "-" + std::to_string(added_);
        const std::array<std::pair<std::string_view, std::string>, 4> questions{{
            {"укажите Ф.И.О.", name},
            {"укажите год рождения", year},
            {"укажите участок", district},
            {"укажите диагноз", "грипп"},
        }};
        for (const auto& [question, reply] : questions) {
            wait_for(question);
            answer(reply);
        }
        closing_prompt();
    }

    void edit_diagnosis() {
        desk_->type_line("3");
        wait_for("какой номер хотите изменить?");
        answer(some_number());
        require(desk_->wait_for_text_at(45, 13, "4 - диагноз", screen_timeout));
        answer("4");
        wait_for("укажите диагноз");
        answer("ангина");
        closing_prompt();
    }

    // The operator goes to a shell: an export to this desk's own file, or an import of the last
    // one it exported. The tool's process id, which its lock calls bear.
    pid_t run_exchange_tool(operation chosen) {
        const fs::path exported = exported_file();
        const fs::path errors = directory_ / ("exchange-" + std::to_string(index_) + ".txt");
        const exchange_run run =
            chosen == operation::csv_import
                ? run_exchange(options_, directory_, log_, {"import", exported.string()},
                               "/dev/null", errors)
                : run_exchange(options_, directory_, log_, {"export", "bol"}, exported, errors);
        if (run.code != 0) {
            throw std::runtime_error("registratura-csv " + std::string(name_of(chosen)) +
                                     " ended with " + std::to_string(run.code));
        }
        return run.pid;
    }

    fs::path exported_file() const {
        return directory_ / ("export-" + std::to_string(index_) + ".csv");
    }

    const driver_options& options_;
    fs::path directory_;
    fs::path log_;
    int index_;
    std::int32_t records_;
    run_journal& journal_;
    std::mt19937 random_;
    std::optional<e2e::terminal_session> desk_;
    int added_ = 0;
};

// ---- What the lock log tells ----

// One time a desk asked for the file: when it asked, got it and gave it back.
struct file_request {
    pid_t pid = 0;
    std::int64_t asked = 0;
    std::int64_t granted = 0;
    std::int64_t released = 0;
    bool given_up = false;
    bool closed = false;  // given back by closing the file rather than unlocking it
    std::string kind;
};

// Follows each process through its lock calls: it asks with its first lock call while holding
// nothing, has the file when a lock on the records (from byte 0) is granted, and gives it back
// when it holds none any more (an unlock from byte 0, or the close of the last descriptor that
// held one). Locks beyond the records (the turnstile) only count as asking. The programs give
// the file back by unlocking it, and the exchange tool ends once it has closed it, so a close
// followed by asking again is a desk that found "bol" replaced by another desk's file and opens
// that one: part of the same request.
std::vector<file_request> requests_of(std::vector<lock_event> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const lock_event& a, const lock_event& b) { return a.began < b.began; });
    struct process_state {
        bool asking = false;
        std::set<int> holding;
        file_request current;
    };
    std::map<pid_t, process_state> processes;
    std::map<pid_t, std::vector<file_request>> by_process;
    for (const lock_event& event : events) {
        process_state& state = processes[event.pid];
        std::vector<file_request>& requests = by_process[event.pid];
        const bool records_range = event.start == 0;
        if (event.what == "try" || event.what == "wait") {
            if (state.holding.empty() && !state.asking) {
                state.asking = true;
                const bool reopening = state.current.closed;
                const std::int64_t asked = reopening ? state.current.asked : event.began;
                if (reopening) {
                    requests.pop_back();
                }
                state.current = file_request{event.pid, asked, 0, 0, false, false, ""};
            }
            if (event.result == 0 && records_range) {
                if (state.holding.empty()) {
                    state.current.granted = event.returned;
                    state.asking = false;
                }
                state.holding.insert(event.descriptor);
            }
            continue;
        }
        if (event.what == "unlock" && !records_range) {
            continue;
        }
        const bool was_holding = !state.holding.empty();
        state.holding.erase(event.descriptor);
        if (was_holding && state.holding.empty()) {
            state.current.released = event.began;
            state.current.closed = event.what == "close";
            requests.push_back(state.current);
        } else if (!was_holding && state.asking && event.what == "unlock") {
            state.current.given_up = true;
            state.current.granted = state.current.released = event.began;
            requests.push_back(state.current);
            state.asking = false;
        }
    }
    std::vector<file_request> requests;
    for (const auto& [pid, own] : by_process) {
        requests.insert(requests.end(), own.begin(), own.end());
    }
    return requests;
}

double seconds_of(std::int64_t nanoseconds) {
    return static_cast<double>(nanoseconds) / 1e9;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double longest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The time within [from, to) when some request of another process held the file.
std::int64_t held_by_others(const std::vector<file_request>& requests, const file_request& own) {
    std::vector<std::pair<std::int64_t, std::int64_t>> parts;
    for (const file_request& other : requests) {
        if (other.pid == own.pid || other.given_up) {
            continue;
        }
        const std::int64_t from = std::max(other.granted, own.asked);
        const std::int64_t to = std::min(other.released, own.granted);
        if (from < to) {
            parts.emplace_back(from, to);
        }
    }
    std::sort(parts.begin(), parts.end());
    std::int64_t covered = 0;
    std::int64_t reached = own.asked;
    for (const auto& [from, to] : parts) {
        const std::int64_t start = std::max(from, reached);
        if (to > start) {
            covered += to - start;
            reached = to;
        }
    }
    return covered;
}

// Names each request after the operation of its process whose span holds its asking, so that
// the tables can tell listings from additions.
void name_requests(std::vector<file_request>& requests, const std::vector<operation_span>& spans) {
    for (file_request& request : requests) {
        request.kind = "?";
        for (const operation_span& span : spans) {
            if (span.pid == request.pid && span.began <= request.asked &&
                request.asked <= span.ended) {
                request.kind = name_of(span.kind);
            }
        }
    }
}

struct run_summary {
    std::int32_t records = 0;
    int desks = 0;
    std::size_t requests = 0;
    std::size_t waited = 0;  // longer than 10 ms
    double median_wait = 0;
    double longest_wait = 0;
    std::size_t passed = 0;  // requests that a later one overtook
    std::size_t most_passed = 0;
    double longest_idle = 0;
    double median_hold = 0;
    double longest_hold = 0;
    std::map<std::string, std::vector<double>> waits_by_kind;
    std::map<std::string, std::vector<double>> holds_by_kind;
};

run_summary summarise(std::int32_t records, int desks, const std::vector<file_request>& requests) {
    run_summary summary;
    summary.records = records;
    summary.desks = desks;
    summary.requests = requests.size();
    std::vector<double> waits;
    std::vector<double> holds;
    for (const file_request& request : requests) {
        const double wait = seconds_of(request.granted - request.asked);
        waits.push_back(wait);
        summary.waited += wait > 0.010 ? 1 : 0;
        summary.waits_by_kind[request.kind].push_back(wait);
        if (!request.given_up) {
            const double hold = seconds_of(request.released - request.granted);
            holds.push_back(hold);
            summary.holds_by_kind[request.kind].push_back(hold);
        }
        std::size_t overtaken = 0;
        for (const file_request& later : requests) {
            overtaken += later.asked > request.asked && later.granted < request.granted ? 1 : 0;
        }
        summary.passed += overtaken > 0 ? 1 : 0;
        summary.most_passed = std::max(summary.most_passed, overtaken);
        const double idle =
            seconds_of(request.granted - request.asked - held_by_others(requests, request));
        summary.longest_idle = std::max(summary.longest_idle, idle);
    }
    summary.median_wait = median(waits);
    summary.longest_wait = longest(waits);
    summary.median_hold = median(holds);
    summary.longest_hold = longest(holds);
    return summary;
}

void print_summary_header() {
    std::printf(
        "| records | desks | requests | waited >10 ms | median wait s | longest wait s | "
        "overtaken | most overtakers | longest idle wait s | median hold s | longest hold s |\n"
        "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
}

void print_summary(const run_summary& s) {
    std::printf("| %d | %d | %zu | %zu | %.3f | %.3f | %zu | %zu | %.3f | %.3f | %.3f |\n",
                s.records, s.desks, s.requests, s.waited, s.median_wait, s.longest_wait, s.passed,
                s.most_passed, s.longest_idle, s.median_hold, s.longest_hold);
    std::fflush(stdout);
}

void print_kinds(const run_summary& s) {
    std::printf(
        "  %d records, %d desks, by operation (count: median / longest wait; median / "
        "longest hold, s):\n",
        s.records, s.desks);
    for (const auto& [kind, waits] : s.waits_by_kind) {
        const auto holds = s.holds_by_kind.find(kind);
        const std::vector<double> none;
        const std::vector<double>& held = holds != s.holds_by_kind.end() ? holds->second : none;
        std::printf("    %-9s %4zu: %.3f / %.3f; %.3f / %.3f\n", kind.c_str(), waits.size(),
                    median(waits), longest(waits), median(held), longest(held));
    }
    std::fflush(stdout);
}

// ---- A run ----

run_summary run_desks(const driver_options& options, const fs::path& directory,
                      const fs::path& sample, std::int32_t records, int desks) {
    fs::copy_file(sample, directory / "bol", fs::copy_options::overwrite_existing);
    const fs::path log = directory / "locks.log";
    fs::remove(log);
    run_journal journal;
    std::vector<std::unique_ptr<desk_operator>> operators;
    for (int index = 0; index < desks; ++index) {
        operators.push_back(
            std::make_unique<desk_operator>(options, directory, log, index, records, journal));
    }
    for (auto& desk : operators) {
        desk->start();
    }
    // Only the desks' own actions are in the log from here on.
    fs::remove(log);
    const auto until = clock_type::now() + std::chrono::seconds(options.seconds);
    std::vector<std::thread> threads;
    for (auto& desk : operators) {
        threads.emplace_back([&desk, until] { desk->work(until); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::string& failure : journal.failures()) {
        std::cerr << records << " records, " << desks << " desks: " << failure << '\n';
    }
    if (!options.keep_logs.empty()) {
        fs::create_directories(options.keep_logs);
        fs::copy_file(log,
                      options.keep_logs / ("locks-" + std::to_string(records) + "-" +
                                           std::to_string(desks) + ".log"),
                      fs::copy_options::overwrite_existing);
    }
    std::vector<file_request> requests = requests_of(read_lock_log(log));
    name_requests(requests, journal.spans());
    return summarise(records, desks, requests);
}

// The weights of --only=listing,sort,...: the operations named, each as often as before.
std::array<double, 7> only_these(std::string_view names) {
    const std::array<double, 7> usual = driver_options{}.weights;
    std::array<double, 7> chosen{};
    for (std::size_t at = 0; at <= names.size();) {
        const std::size_t comma = std::min(names.find(',', at), names.size());
        const std::string_view name = names.substr(at, comma - at);
        const auto found = std::find(operation_names.begin(), operation_names.end(), name);
        if (found == operation_names.end()) {
            std::cerr << "--only: no operation named " << name << '\n';
            std::exit(2);
        }
        const auto index = static_cast<std::size_t>(found - operation_names.begin());
        chosen[index] = usual[index];
        at = comma + 1;
    }
    return chosen;
}

driver_options read_options(int argc, char** argv) {
    driver_options options;
    options.records = take_record_counts(argc, argv, options.records);
    if (const auto desks = take_option(argc, argv, "desks")) {
        options.desks = parse_record_counts(*desks);
    }
    if (const auto seconds = take_option(argc, argv, "seconds")) {
        options.seconds = parse_positive("seconds", *seconds);
    }
    if (const auto seed = take_option(argc, argv, "seed")) {
        options.seed = static_cast<unsigned>(parse_positive("seed", *seed));
    }
    if (const auto program = take_option(argc, argv, "program")) {
        options.program = *program;
    }
    if (const auto exchange = take_option(argc, argv, "exchange")) {
        options.exchange = *exchange;
    }
    if (const auto lock_log = take_option(argc, argv, "lock-log")) {
        options.lock_log = *lock_log;
    }
    if (const auto keep_logs = take_option(argc, argv, "keep-logs")) {
        options.keep_logs = *keep_logs;
    }
    if (const auto only = take_option(argc, argv, "only")) {
        options.weights = only_these(*only);
    }
    if (argc > 1) {
        std::cerr << "unknown argument: " << argv[1] << '\n';
        std::exit(2);
    }
    return options;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    const bench::driver_options options = bench::read_options(argc, argv);
    std::printf("desks at typing pace: %d s a run, seed %u, %s\n", options.seconds, options.seed,
                options.program.c_str());
    std::vector<bench::run_summary> summaries;
    for (const std::int32_t records : options.records) {
        const e2e::scratch_directory directory;
        const std::filesystem::path sample = directory / "sample-records";
        bench::write_sample_files(records, sample, directory / "sample-names");
        for (const std::int32_t desks : options.desks) {
            summaries.push_back(
                bench::run_desks(options, directory.path(), sample, records, desks));
            bench::print_kinds(summaries.back());
        }
    }
    bench::print_summary_header();
    for (const bench::run_summary& summary : summaries) {
        bench::print_summary(summary);
    }
    return 0;
}

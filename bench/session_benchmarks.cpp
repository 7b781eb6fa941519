// The program as its user meets it: the real executable in a pseudo-terminal behind the
// terminal emulator of the end-to-end tests, on generated files of any size. Each operation is
// timed from the Enter that starts it to its result on the screen, in a fresh run of the
// program, whose peak resident set is read when the result is shown (so it belongs to that
// operation, and to the start-up before it). In the same run and on the same bytes it times the
// limits (cat, sort, a copy, in-place dd shifts, a one-record write, an append) and then prints,
// for each size, the medians, their ratios and the goals, and the growth of each operation with
// the file. Every timed run begins once the writes before it have had time to reach the disk.
//
//   registratura_session_bench --records=1000,30000,300000,1000000 --runs=5
//   registratura_session_bench --records=1000000,10000000 --cpus=0,1
//
// --cpus holds the benchmark, and so the program and every limit it starts, to those
// processors (as taskset would); the goals of a run on two processors or fewer are the looser
// ones.
//
// Google Benchmark's own options (--benchmark_filter=...) work as usual.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "command_line.hpp"
#include "e2e/terminal_session.hpp"
#include "records/patient_record.hpp"
#include "session_report.hpp"
#include "session_workspace.hpp"
#include "timed_commands.hpp"

namespace bench {
namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view title_prompt = "нажмите ENTER";
constexpr e2e::place closing_prompt_place{34, 23};

// Text that an Enter brings onto the screen: at a place, or anywhere.
struct screen_mark {
    std::string text;
    std::optional<e2e::place> at;
};

// An answer typed, then Enter, and what that brings up; or a key alone (no Enter).
struct step {
    std::string typed;
    screen_mark shown;
    bool enter = true;
};

// What a run leaves to put right afterwards, so that every run starts on the sample file.
enum class tidying { none, restore_file, cut_file };

struct program_script {
    std::vector<step> steps;  // after the title screen
    // The step whose Enter starts the clock; none for the start-up, timed to the title screen.
    std::optional<std::size_t> timed;
    tidying after = tidying::none;
};

// Long enough for the slowest operation on a file of `count` records.
std::chrono::milliseconds timeout_for(std::int32_t count) {
    return 10s + std::chrono::duration_cast<std::chrono::milliseconds>(count * 60us);
}

std::string patient_question(std::string_view text, std::int32_t number) {
    return std::string(text) + "    " + std::to_string(number) + "-го    больного";
}

// The record numbers the deletions are timed at, 1-based.
std::int32_t middle_number(std::int32_t count) {
    return (count + 1) / 2;
}
std::int32_t near_end_number(std::int32_t count) {
    return std::max(1, count - 999);
}

const screen_mark closing_prompt{"нажмите enter", closing_prompt_place};

const step to_menu{"", {" укажите цифру и нажмите  ENTER - ", e2e::place{45, 18}}};

// The numbers line of the page from record `first` on (1-based).
screen_mark numbers_line(std::int32_t first, std::int32_t count) {
    return {"записи " + std::to_string(first) + "-" + std::to_string(first + 10) + " из " +
                std::to_string(count),
            e2e::place{1, 25}};
}

std::vector<step> to_the_first_page(std::int32_t count) {
    return {to_menu, {"2", closing_prompt}, {"\x1BOH", numbers_line(1, count), false}};
}

std::vector<step> up_to_field_menu(std::int32_t count) {
    return {to_menu,
            {"3", {"какой номер хотите изменить?", {}}},
            {std::to_string(count), {"4 - диагноз", e2e::place{45, 13}}}};
}

std::vector<step> addition(std::int32_t count) {
    const std::int32_t number = count + 1;
    return {to_menu,
            {"5", {patient_question("укажите Ф.И.О.", number), {}}},
            {"Новиков Пётр Сергеевич", {patient_question("укажите год рождения", number), {}}},
            {"1970", {patient_question("укажите участок", number), {}}},
            {"7", {patient_question("укажите диагноз", number), {}}},
            {"ОРВИ", {"нажмите ENTER", closing_prompt_place}}};
}

program_script deletion_of(std::int32_t number) {
    return {
        {to_menu, {"4", {"какой номер удалить?", {}}}, {std::to_string(number), closing_prompt}},
        2,
        tidying::restore_file};
}

program_script script_for(measure what, std::int32_t count) {
    switch (what) {
        case measure::start_up:
            return {{}, std::nullopt};
        case measure::listing:
            return {{to_menu, {"2", closing_prompt}}, 1};
        case measure::first_page:
            return {to_the_first_page(count), 2};
        case measure::next_page: {
            std::vector<step> steps = to_the_first_page(count);
            steps.push_back({"\x1B[6~", numbers_line(12, count), false});
            return {steps, 3};
        }
        case measure::finding_last: {
            std::vector<step> steps = to_the_first_page(count);
            steps.push_back({"\x1BOR", {"найти:", e2e::place{1, 25}}, false});
            steps.push_back({"zZYzx", numbers_line(count - 10, count)});  // any letter case
            return {steps, 4};
        }
        case measure::sort:
            return {{to_menu, {"6", closing_prompt}}, 1, tidying::restore_file};
        case measure::deletion:
            return deletion_of(1);
        case measure::deletion_middle:
            return deletion_of(middle_number(count));
        case measure::deletion_near_end:
            return deletion_of(near_end_number(count));
        case measure::addition_question: {
            std::vector<step> steps = addition(count);
            steps.resize(2);
            return {steps, 1};
        }
        case measure::addition_saved:
            return {addition(count), 5, tidying::cut_file};
        case measure::editing_field_menu:
            return {up_to_field_menu(count), 2};
        case measure::editing_saved: {
            std::vector<step> steps = up_to_field_menu(count);
            steps.push_back({"4", {"укажите диагноз", {}}});
            steps.push_back({"ОРВИ", closing_prompt});
            return {steps, 4, tidying::restore_file};
        }
        default:
            throw std::logic_error("not a measurement of the program");
    }
}

// The peak resident set of a running process, in KiB.
std::optional<std::int64_t> peak_resident_kib(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stoll(line.substr(6));
        }
    }
    return std::nullopt;
}

testing::AssertionResult wait_for(e2e::terminal_session& session, const screen_mark& mark,
                                  std::chrono::milliseconds timeout) {
    return mark.at ? session.wait_for_text_at(mark.at->column, mark.at->row, mark.text, timeout)
                   : session.wait_for_text(mark.text, timeout);
}

// One run of the program through the script; the program is killed afterwards.
std::optional<sample> run_program(const session_workspace& workspace, const program_script& script,
                                  std::string& error) {
    const auto timeout = timeout_for(workspace.count());
    e2e::launch_options options;
    options.working_directory = workspace.directory();
    auto started = clock_type::now();
    e2e::terminal_session session(options);
    if (auto shown = session.wait_for_text_at(34, 23, title_prompt, timeout); !shown) {
        error = shown.message();
        return std::nullopt;
    }
    auto ended = clock_type::now();
    for (std::size_t index = 0; index < script.steps.size(); ++index) {
        const step& next = script.steps[index];
        // An answer is typed first and timed from its Enter; a key is timed from itself.
        if (next.enter) {
            session.type(next.typed);
        }
        const auto entered = clock_type::now();
        session.type(next.enter ? std::string_view("\r") : std::string_view(next.typed));
        if (auto shown = wait_for(session, next.shown, timeout); !shown) {
            error = shown.message();
            return std::nullopt;
        }
        if (script.timed == index) {
            started = entered;
            ended = clock_type::now();
        }
    }
    return sample{std::chrono::duration<double>(ended - started).count(),
                  peak_resident_kib(session.process_id())};
}

void tidy(tidying after, const session_workspace& workspace) {
    switch (after) {
        case tidying::none:
            return;
        case tidying::restore_file:
            workspace.restore(workspace.record_file());
            return;
        case tidying::cut_file:
            workspace.cut_record_file();
            return;
    }
}

// The files a limit works on, by name, and their size in records.
struct limit_files {
    std::string record_file;
    std::string names;
    std::string sorted_names;
    std::string shift_copy;
    std::string copy_of_bol;
    std::string one_record;
    std::int32_t count;
};

limit_files files_of(const session_workspace& workspace) {
    return {workspace.record_file(), workspace.names(),       workspace.sorted_names(),
            workspace.shift_copy(),  workspace.copy_of_bol(), workspace.one_record(),
            workspace.count()};
}

// The processors this process may run on, as the programs it starts inherit them.
unsigned processors_at_hand() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return std::max(1u, std::thread::hardware_concurrency());
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Holds this process, and every process it starts from now on, to `processors`.
void hold_to_processors(const std::vector<int>& processors) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int processor : processors) {
        if (processor >= CPU_SETSIZE) {
            throw std::invalid_argument("--cpus: no processor " + std::to_string(processor));
        }
        CPU_SET(processor, &set);
    }
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        throw std::system_error(errno, std::generic_category(), "--cpus");
    }
}

std::string all_threads() {
    return "--parallel=" + std::to_string(processors_at_hand());
}

std::string bytes_of_records(std::int64_t records) {
    return std::to_string(records * static_cast<std::int64_t>(records::record_size));
}

// dd moving the records behind record `number` (1-based) one record down in place, in large
// blocks, the fastest way dd shifts in place; then the file cut by one record.
std::vector<command> shift_behind(std::int32_t number, const std::string& file) {
    return {{"dd", "if=" + file, "of=" + file, "bs=1M", "skip=" + bytes_of_records(number),
             "seek=" + bytes_of_records(number - 1), "iflag=skip_bytes", "oflag=seek_bytes",
             "conv=notrunc,fsync", "status=none"},
            {"truncate", "-s", "-" + bytes_of_records(1), file}};
}

std::vector<command> commands_for(measure what, const limit_files& files) {
    const std::string record_bytes = std::to_string(records::record_size);
    switch (what) {
        case measure::cat:
            return {{"cat", files.record_file}};
        case measure::sort_single_synced:
            return {{"sort", "-s", "--parallel=1", "-o", files.sorted_names, files.names},
                    {"sync", files.sorted_names}};
        case measure::sort_all_threads:
            return {{"sort", "-s", all_threads(), "-o", files.sorted_names, files.names}};
        case measure::copy_synced:
            return {{"cp", files.record_file, files.copy_of_bol}, {"sync", files.copy_of_bol}};
        case measure::shift:
            return shift_behind(1, files.shift_copy);
        case measure::shift_middle:
            return shift_behind(middle_number(files.count), files.shift_copy);
        case measure::shift_near_end:
            return shift_behind(near_end_number(files.count), files.shift_copy);
        case measure::write_one_record:
            // The record that the edit rewrites: the last one.
            return {{"dd", "if=" + files.one_record, "of=" + files.shift_copy, "bs=" + record_bytes,
                     "seek=" + std::to_string(files.count - 1), "count=1", "conv=notrunc,fsync",
                     "status=none"}};
        case measure::grep_count:
            return {{"grep", "-F", "-c", std::string(last_record_name), files.record_file}};
        case measure::append:
        case measure::append_synced:
            return {{"dd", "if=" + files.one_record, "of=" + files.record_file,
                     "bs=" + record_bytes, "count=1", "oflag=append",
                     what == measure::append ? "conv=notrunc" : "conv=notrunc,fsync",
                     "status=none"}};
        default:
            throw std::logic_error("not a limit");
    }
}

void prepare_limit(measure what, const session_workspace& workspace) {
    switch (what) {
        case measure::sort_single_synced:
        case measure::sort_all_threads:
            std::filesystem::remove(workspace.sorted_names());
            return;
        case measure::copy_synced:
            std::filesystem::remove(workspace.copy_of_bol());
            return;
        case measure::shift:
        case measure::shift_middle:
        case measure::shift_near_end:
        case measure::write_one_record:
            workspace.restore(workspace.shift_copy());
            return;
        default:
            return;
    }
}

void tidy_limit(measure what, const session_workspace& workspace) {
    if (what == measure::append || what == measure::append_synced) {
        workspace.cut_record_file();
    } else if (what == measure::copy_synced) {
        std::filesystem::remove(workspace.copy_of_bol());  // no second copy on the disk for long
    }
}

std::optional<session_results> results;
std::unique_ptr<session_workspace> workspace;

// The sample files of one size at a time: the benchmarks run size by size.
const session_workspace& workspace_for(std::int32_t count) {
    if (!workspace || workspace->count() != count) {
        workspace.reset();
        workspace = std::make_unique<session_workspace>(count);
    }
    return *workspace;
}

// The writes of the run before (a restored file, a copy) may still be on their way to the disk
// beneath this virtual machine's after their sync, and slow down whatever writes next for
// seconds. So every timed run begins once the machine's writes are synced and a file's worth has
// had time to reach that disk: the program and its limits start alike.
void let_the_disk_settle(const session_workspace& files) {
    constexpr double settling_bytes_per_second = 256.0 * 1024 * 1024;
    ::sync();
    const double seconds = 0.2 + static_cast<double>(files.file_size()) / settling_bytes_per_second;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// One run of `what`: the program or a limit.
std::optional<sample> run_once(measure what, const session_workspace& files, std::string& error) {
    let_the_disk_settle(files);
    if (is_limit(what)) {
        prepare_limit(what, files);
        const auto seconds = time_commands(commands_for(what, files_of(files)), error);
        tidy_limit(what, files);
        return seconds ? std::optional<sample>(sample{*seconds, std::nullopt}) : std::nullopt;
    }
    const program_script script = script_for(what, files.count());
    const auto taken = run_program(files, script, error);
    tidy(script.after, files);
    return taken;
}

// The limits a program measurement is held against. Each program run is followed by a run of
// each, so that a burst of load on the machine weighs on both sides of a ratio alike.
std::vector<measure> limits_beside(measure what) {
    switch (what) {
        case measure::listing:
        case measure::first_page:
        case measure::next_page:
            return {measure::cat};
        case measure::finding_last:
            return {measure::grep_count};
        case measure::sort:
            return {measure::sort_single_synced, measure::sort_all_threads, measure::copy_synced};
        case measure::deletion:
            return {measure::shift};
        case measure::deletion_middle:
            return {measure::shift_middle};
        case measure::deletion_near_end:
            return {measure::shift_near_end};
        case measure::addition_question:
        case measure::addition_saved:
        case measure::editing_field_menu:
            return {measure::append, measure::append_synced};
        case measure::editing_saved:
            return {measure::append, measure::append_synced, measure::write_one_record};
        default:
            return {};
    }
}

// Runs `what` once and keeps the sample; false with `error` set when it fails.
bool take_sample(measure what, std::int32_t count, std::optional<double>& seconds,
                 std::string& error) {
    std::optional<sample> taken;
    try {
        taken = run_once(what, workspace_for(count), error);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (!taken) {
        return false;
    }
    results->add(what, count, *taken);
    seconds = taken->seconds;
    return true;
}

void measure_runs(benchmark::State& state, measure what, std::int32_t count) {
    for (auto _ : state) {
        std::string error;
        std::optional<double> seconds;
        bool taken = take_sample(what, count, seconds, error);
        for (const measure limit : limits_beside(what)) {
            std::optional<double> ignored;
            taken = taken && take_sample(limit, count, ignored, error);
        }
        if (!taken) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(*seconds);
    }
    if (const auto peak = results->median_peak_kib(what, count)) {
        state.counters["peak_RSS_MiB"] = *peak / 1024;
    }
}

constexpr measure order_of_runs[] = {
    measure::start_up,
    measure::listing,
    measure::first_page,
    measure::next_page,
    measure::cat,
    measure::finding_last,
    measure::grep_count,
    measure::sort,
    measure::sort_single_synced,
    measure::sort_all_threads,
    measure::copy_synced,
    measure::deletion,
    measure::shift,
    measure::deletion_middle,
    measure::shift_middle,
    measure::deletion_near_end,
    measure::shift_near_end,
    measure::addition_question,
    measure::addition_saved,
    measure::editing_field_menu,
    measure::editing_saved,
    measure::write_one_record,
    measure::append,
    measure::append_synced,
};

void register_benchmarks(const std::vector<std::int32_t>& counts, int runs) {
    for (const std::int32_t count : counts) {
        for (const measure what : order_of_runs) {
            const std::string name = std::string(is_limit(what) ? "limit/" : "program/") +
                                     std::string(name_of(what)) + "/" + std::to_string(count);
            benchmark::RegisterBenchmark(name.c_str(), measure_runs, what, count)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(runs);
        }
    }
}

// The limits as run on the largest file, its record numbers in them.
void print_limits(std::ostream& out, std::int32_t count) {
    const limit_files files{"bol", "names", "sorted", "shifted", "copy", "record", count};
    out << "\nlimits, each timed as whole processes (LC_ALL=C; names: the records' names one a"
        << " line; shifted: a copy of bol), at " << count << " records:\n";
    for (const measure what : {measure::cat, measure::sort_single_synced, measure::sort_all_threads,
                               measure::copy_synced, measure::shift, measure::shift_middle,
                               measure::shift_near_end, measure::write_one_record, measure::append,
                               measure::append_synced, measure::grep_count}) {
        std::string line;
        for (const command& part : commands_for(what, files)) {
            std::string words;
            for (const std::string& word : part) {
                words += (words.empty() ? "" : " ") + word;
            }
            line += (line.empty() ? "" : "; ") + words;
        }
        out << "  " << name_of(what) << ": " << line << "\n";
    }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    const std::vector<std::int32_t> counts = bench::take_record_counts(argc, argv, {1'000, 30'000});
    const auto runs_option = bench::take_option(argc, argv, "runs");
    const int runs = runs_option ? bench::parse_positive("runs", *runs_option) : 3;
    if (const auto cpus = bench::take_option(argc, argv, "cpus")) {
        try {
            bench::hold_to_processors(bench::parse_processors(*cpus));
        } catch (const std::exception& refused) {
            std::cerr << refused.what() << "\n";
            return 2;
        }
    }
    bench::results.emplace(bench::processors_at_hand());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }
    bench::register_benchmarks(counts, runs);
    benchmark::RunSpecifiedBenchmarks();
    bench::workspace.reset();
    bench::results->print(std::cout);
    bench::print_limits(std::cout, *std::max_element(counts.begin(), counts.end()));
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}

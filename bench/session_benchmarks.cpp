// The program as its user meets it: the real executable in a pseudo-terminal behind the
// terminal emulator of the end-to-end tests. It measures the start-up to the title screen, and
// for each operation on a file of 30,000 records the time from the Enter that starts it to its
// closing prompt on the screen.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/terminal_session.hpp"
#include "sample_file.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::int32_t record_count = 30'000;
constexpr std::string_view title_prompt = "нажмите ENTER";
constexpr std::string_view menu_prompt = " укажите цифру и нажмите  ENTER - ";

std::string record_file_bytes() {
    const auto& patients = bench::sample_patients(record_count);
    return std::string(reinterpret_cast<const char*>(patients.data()),
                       patients.size() * sizeof(records::patient_record));
}

void require(const testing::AssertionResult& result) {
    if (!result) {
        std::cerr << result.message() << '\n';
        std::abort();
    }
}

e2e::launch_options options_for(const e2e::scratch_directory& directory) {
    e2e::launch_options options;
    options.working_directory = directory.path();
    return options;
}

void start_up_to_title(benchmark::State& state) {
    const e2e::scratch_directory directory;
    for (auto _ : state) {
        const auto started = clock_type::now();
        e2e::terminal_session session(options_for(directory));
        require(session.wait_for_text_at(34, 23, title_prompt));
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - started).count());
    }
}

// A question the program shows and the answer typed once it is on the screen.
struct answer {
    std::string_view question;
    std::string_view typed;
};

// One menu choice on a fresh copy of the file, its questions answered as they appear; the
// clock runs from the Enter that starts the work (the last one) to `closing_prompt` on the
// screen.
void time_operation(benchmark::State& state, std::string_view choice, std::vector<answer> answers,
                    std::string_view closing_prompt) {
    const e2e::scratch_directory directory;
    const std::string bytes = record_file_bytes();
    for (auto _ : state) {
        directory.write_file("bol", bytes);
        e2e::terminal_session session(options_for(directory));
        require(session.wait_for_text_at(34, 23, title_prompt));
        session.press_enter();
        require(session.wait_for_text_at(45, 18, menu_prompt));
        session.type(choice);
        for (const answer& next : answers) {
            session.press_enter();
            require(session.wait_for_text(next.question, std::chrono::seconds(30)));
            session.type(next.typed);
        }
        const auto started = clock_type::now();
        session.press_enter();
        require(session.wait_for_text_at(34, 23, closing_prompt, std::chrono::seconds(30)));
        state.SetIterationTime(std::chrono::duration<double>(clock_type::now() - started).count());
    }
}

void list_file(benchmark::State& state) {
    time_operation(state, "2", {}, "нажмите enter");
}
void sort_by_name(benchmark::State& state) {
    time_operation(state, "6", {}, "нажмите enter");
}

// Deleting record 1: the clock starts at the Enter after the record number.
void delete_first_record(benchmark::State& state) {
    time_operation(state, "4", {{"какой номер удалить?", "1"}}, "нажмите enter");
}

// Appending: the clock starts at the Enter after the last answer (the diagnosis).
void add_record(benchmark::State& state) {
    time_operation(state, "5",
                   {{"укажите Ф.И.О.", "Новый Пациент"},
                    {"укажите год рождения", "1970"},
                    {"укажите участок", "5"},
                    {"укажите диагноз", "ОРВИ"}},
                   "нажмите ENTER");
}

BENCHMARK(start_up_to_title)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(list_file)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(sort_by_name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(delete_first_record)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(add_record)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();

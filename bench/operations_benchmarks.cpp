// The record operations on generated files (by default 1,000 to 30,000 records), console
// attached to a port that paints nothing, so what is measured is file work and the screen model.

#include <benchmark/benchmark.h>

#include <span>

#include "bench_registry.hpp"
#include "operations/operations.hpp"
#include "quiet_port.hpp"
#include "records/record_file.hpp"
#include "sample_file.hpp"
#include "text/cp866.hpp"

namespace bench {
namespace {

using namespace text::literals;

void apply_counts(benchmark::internal::Benchmark* benchmark,
                  std::span<const std::int32_t> record_counts) {
    for (const std::int32_t count : record_counts) {
        benchmark->Arg(count);
    }
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Complexity();
}

std::int32_t count_of(const benchmark::State& state) {
    return static_cast<std::int32_t>(state.range(0));
}

// Records handled per second, for the operations that go through the whole file.
void count_records(benchmark::State& state) {
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void list_rows(benchmark::State& state) {
    attach_quiet_port();
    write_record_file(sample_patients(count_of(state)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(operations::list_rows(records::lock_kind::shared));
        records::close_file();
    }
    count_records(state);
}

// The whole of menu choice 6: load, sort, write back, then the listing and its prompt. The
// file goes back to its unsorted order before each run.
void sort_by_name(benchmark::State& state) {
    console::scripted_port& port = attach_quiet_port();
    const auto& patients = sample_patients(count_of(state));
    for (auto _ : state) {
        state.PauseTiming();
        write_record_file(patients);
        port.press(console::key_kind::enter);
        state.ResumeTiming();
        operations::sort_by_name();
    }
    count_records(state);
}

// Deleting record 1 moves every other record; the full file is put back before each run.
void delete_first_record(benchmark::State& state) {
    console::scripted_port& port = attach_quiet_port();
    const auto& patients = sample_patients(count_of(state));
    for (auto _ : state) {
        state.PauseTiming();
        write_record_file(patients);
        port.type("1\n");
        port.press(console::key_kind::enter);
        state.ResumeTiming();
        operations::delete_record();
    }
    count_records(state);
}

// One patient appended; the file is cut back to its size before each run.
void add_record(benchmark::State& state) {
    console::scripted_port& port = attach_quiet_port();
    const std::int32_t count = count_of(state);
    write_record_file(sample_patients(count));
    for (auto _ : state) {
        state.PauseTiming();
        cut_record_file(count);
        port.type("Петров Иван Сергеевич\n1950\n12\nгрипп\n"_cp866);
        port.press(console::key_kind::enter);
        state.ResumeTiming();
        operations::add_record();
    }
    state.SetComplexityN(state.range(0));
}

}  // namespace

void register_operation_benchmarks(std::span<const std::int32_t> record_counts) {
    apply_counts(benchmark::RegisterBenchmark("list_rows", list_rows), record_counts);
    apply_counts(benchmark::RegisterBenchmark("sort_by_name", sort_by_name), record_counts);
    apply_counts(benchmark::RegisterBenchmark("delete_first_record", delete_first_record),
                 record_counts);
    apply_counts(benchmark::RegisterBenchmark("add_record", add_record), record_counts);
}

}  // namespace bench

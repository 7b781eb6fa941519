#pragma once
// The sort's pipeline: the parts' sorted keys merged a run at a time (a k-way merge through a
// binary heap of the parts), each run's records gathered in name order into a ring of slots by
// worker threads and by the writer's own thread. Workers gather the next run as soon as its slot
// is free; the writer takes the runs in order, frees each slot by asking for the next run, and
// gathers a run itself when no worker has taken it yet. Gathering copies from memory only, so it
// cannot fail.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "operations/sort_keys.hpp"
#include "operations/sort_run_plan.hpp"
#include "records/patient_record.hpp"
#include "records/record_memory.hpp"
#include "stop/program_stop.hpp"
#include "threads/threads.hpp"

namespace operations {

class run_pipeline {
  public:
    // Starts up to `workers` gatherers on `loaded` (the records in file order); memory for the
    // slots that cannot be had stops with 8, naming `where`.
    run_pipeline(std::span<const sort_key> keys, std::span<const records::patient_record> loaded,
                 const run_plan& plan, unsigned workers, stop::source_place where);
    ~run_pipeline();
    run_pipeline(const run_pipeline&) = delete;
    run_pipeline& operator=(const run_pipeline&) = delete;

    // For the writer: the run that begins with record `first` of the name order.
    std::span<const records::patient_record> run_from(std::int64_t first);

    // Every worker stopped: from now on this thread alone gathers.
    void finish();

    // Records `first` .. `first + into.size() - 1` of the name order, once finished.
    void fetch(std::int64_t first, std::span<records::patient_record> into);

  private:
    static constexpr std::size_t no_run = std::numeric_limits<std::size_t>::max();

    records::patient_record* slot_records(std::size_t run) const noexcept;
    std::uint32_t* slot_places(std::size_t run) const noexcept;
    std::span<const records::patient_record> slot_of(std::size_t run) const noexcept;
    bool ready_to_gather(std::size_t run) const noexcept;
    bool gathered(std::size_t run) const noexcept;
    void free_slots_before(std::size_t run);
    bool gathered_soon(std::size_t run) const noexcept;
    void gather(std::size_t run) const;
    std::span<std::uint32_t> merge_places(std::size_t run) const;
    void copy_records(std::size_t run, std::span<const std::uint32_t> places) const;
    void work();
    void wait_for_slot(std::unique_lock<std::mutex>& lock);
    void stop_workers();

    std::span<const sort_key> keys_;
    std::span<const records::patient_record> loaded_;
    const run_plan& plan_;
    name_then_place before_;
    const std::size_t run_count_;
    const unsigned gatherers_;
    const std::size_t slot_count_;
    records::bulk slot_memory_;
    std::span<records::patient_record> slots_;
    mutable std::vector<std::uint32_t> slot_places_;  // each slot's places, as merged

    // Under the mutex, except where atomic.
    std::mutex mutex_;
    std::condition_variable progress_;   // the gatherers wait for a free slot
    std::condition_variable run_ready_;  // the writer waits for its run
    bool writer_waits_ = false;
    // The run gathered into each slot, stored once its records are in it.
    std::vector<std::atomic<std::size_t>> slot_run_;
    std::atomic<std::size_t> next_run_ = 0;  // the runs before it are taken; under the mutex
    std::atomic<std::size_t> consumed_ = 0;  // the runs before it are written
    std::atomic<unsigned> gatherers_waiting_ = 0;
    bool stopping_ = false;

    // The writer's own.
    std::size_t writer_next_ = 0;  // the run the writer asks for next
    bool stopped_ = false;         // every worker has stopped

    threads::thread_group threads_;
};

}  // namespace operations

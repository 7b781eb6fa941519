#pragma once
// The sort's run plan: where each run of the name order begins in the sorted keys of every part,
// chosen by regular sampling (the splitters of parallel sorting by regular sampling), so that
// the parts can be merged a run at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "operations/sort_keys.hpp"

namespace operations {

// Records a run holds about; none holds more than twice this many.
constexpr std::size_t run_records = 4096;
constexpr std::size_t most_run_records = 2 * run_records;

// Every part offers a sample key at every `spacing`-th of its keys, and every `parts`-th of the
// samples in name order begins a run: between two of those, each part has fewer keys than
// `spacing` times one more than its samples there, so a run holds at most twice `run_records`.
class run_plan {
  public:
    // `keys` holds each part's keys sorted, part p at bounds[p] .. bounds[p + 1] - 1; the plan
    // is found in every part side by side.
    run_plan(std::span<const sort_key> keys, std::span<const std::size_t> bounds,
             const name_then_place& before);

    std::size_t parts() const noexcept { return parts_; }
    std::size_t run_count() const noexcept { return beginnings_.size() + 1; }

    // The keys of `run` in `part`: from start(run, part) up to start(run + 1, part).
    std::size_t start(std::size_t run, std::size_t part) const noexcept {
        return starts_[run * parts_ + part];
    }

    std::int64_t first_record(std::size_t run) const noexcept {
        return static_cast<std::int64_t>(firsts_[run]);
    }

    std::size_t records_in(std::size_t run) const noexcept {
        return firsts_[run + 1] - firsts_[run];
    }

    // The run that holds record `record` of the name order.
    std::size_t run_holding(std::int64_t record) const noexcept;

  private:
    struct run_beginning {
        sort_key first_key;
        std::vector<std::uint32_t> samples_seen;  // per part: its samples up to the first key
    };

    std::size_t part_of(const sort_key& key) const noexcept;
    void choose_run_starts();
    void find_starts_in(std::size_t part);
    void count_records();

    std::span<const sort_key> keys_;
    std::vector<std::size_t> bounds_;
    std::size_t parts_;
    std::size_t spacing_;
    name_then_place before_;
    std::vector<run_beginning> beginnings_;  // of every run but the first
    std::vector<std::size_t> starts_;        // per run and part, and the parts' ends
    std::vector<std::size_t> firsts_;        // per run, and the count at the end
};

}  // namespace operations

#include "operations/sort_run_plan.hpp"

#include <algorithm>

#include "threads/threads.hpp"

namespace operations {

run_plan::run_plan(std::span<const sort_key> keys, std::span<const std::size_t> bounds,
                   const name_then_place& before)
    : keys_(keys),
      bounds_(bounds.begin(), bounds.end()),
      parts_(bounds.size() - 1),
      spacing_(std::max<std::size_t>(1, run_records / parts_)),
      before_(before) {
    choose_run_starts();
    starts_.assign((run_count() + 1) * parts_, 0);
    for (std::size_t part = 0; part < parts_; ++part) {
        starts_[part] = bounds_[part];
        starts_[run_count() * parts_ + part] = bounds_[part + 1];
    }
    threads::side_by_side(static_cast<unsigned>(parts_),
                          [this](unsigned part) { find_starts_in(part); });
    count_records();
}

std::size_t run_plan::run_holding(std::int64_t record) const noexcept {
    const auto after =
        std::upper_bound(firsts_.begin(), firsts_.end(), static_cast<std::size_t>(record));
    return static_cast<std::size_t>(after - firsts_.begin()) - 1;
}

std::size_t run_plan::part_of(const sort_key& key) const noexcept {
    return static_cast<std::size_t>(
               std::upper_bound(bounds_.begin(), bounds_.end(), std::size_t{key.place}) -
               bounds_.begin()) -
           1;
}

// The samples in name order, and every `parts`-th of them a run's beginning.
void run_plan::choose_run_starts() {
    std::vector<sort_key> samples;
    for (std::size_t part = 0; part < parts_; ++part) {
        for (std::size_t at = bounds_[part] + spacing_; at < bounds_[part + 1]; at += spacing_) {
            samples.push_back(keys_[at]);
        }
    }
    if (!samples.empty()) {
        sort_alike(samples.data(), samples.data() + samples.size(), 0, before_);
    }
    std::vector<std::uint32_t> seen(parts_, 0);
    for (std::size_t sample = 0; sample < samples.size(); ++sample) {
        ++seen[part_of(samples[sample])];
        if ((sample + 1) % parts_ == 0) {
            beginnings_.push_back({samples[sample], seen});
            // The beginning's own sample lies in its run, not before it.
            --beginnings_.back().samples_seen[part_of(samples[sample])];
        }
    }
}

// Where every run begins among the keys of `part`; each part may be done on a thread of its own.
void run_plan::find_starts_in(std::size_t part) {
    const sort_key* part_keys = keys_.data() + bounds_[part];
    const std::size_t part_size = bounds_[part + 1] - bounds_[part];
    for (std::size_t run = 1; run < run_count(); ++run) {
        const run_beginning& beginning = beginnings_[run - 1];
        // The part's samples up to the run's first key bracket where its keys of the run begin.
        const std::size_t seen = beginning.samples_seen[part];
        const std::size_t from = seen * spacing_;
        const std::size_t to = std::min((seen + 1) * spacing_, part_size);
        const sort_key* start =
            std::lower_bound(part_keys + from, part_keys + to, beginning.first_key, before_);
        starts_[run * parts_ + part] = static_cast<std::size_t>(start - keys_.data());
    }
}

// Once every part's starts are found: where each run begins in the name order.
void run_plan::count_records() {
    firsts_.assign(run_count() + 1, 0);
    for (std::size_t run = 0; run <= run_count(); ++run) {
        for (std::size_t part = 0; part < parts_; ++part) {
            firsts_[run] += start(run, part) - bounds_[part];
        }
    }
}

}  // namespace operations

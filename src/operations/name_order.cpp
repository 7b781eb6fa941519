/*
 * Puts a file's records in name order, doing the merge only when they are out of order. The
 * constructor reads sorted parts, then builds a run plan and a pipeline on top of them; with no
 * records or names already in order it stops early, and the null pipeline makes later fetches copy
 * straight from the loaded records.
 */
#include "operations/name_order.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "operations/sort_keys.hpp"
#include "operations/sort_pipeline.hpp"
#include "operations/sort_reading.hpp"
#include "operations/sort_run_plan.hpp"
#include "threads/threads.hpp"

namespace operations {

// Members are destroyed in reverse, so the pipeline goes before the plan and records it was built
// from.
struct name_order::state {
    sorted_parts sorted;
    std::unique_ptr<run_plan> plan;
    std::unique_ptr<run_pipeline> pipeline;
};

name_order::name_order(std::int64_t count, stop::source_place where)
    : state_(std::make_unique<state>()) {
    if (count == 0) {
        return;
    }
    state& order = *state_;
    order.sorted = read_sorted_parts(count, where);
    if (order.sorted.in_order) {
        return;
    }
    const sorted_parts& sorted = order.sorted;
    order.plan =
        std::make_unique<run_plan>(sorted.keys, sorted.bounds, name_then_place(sorted.records));
    // One worker fewer than parts: 8 parts give 7.
    const auto workers = static_cast<unsigned>(sorted.parts() - 1);
    order.pipeline =
        std::make_unique<run_pipeline>(sorted.keys, sorted.records, *order.plan, workers, where);
}

name_order::~name_order() = default;

memory_return name_order::give_back() {
    // The pipeline ends on the calling thread; only the rest is freed beside it. The move leaves
    // state_ null, so no other method may follow.
    state_->pipeline.reset();
    return threads::beside([held = std::move(state_)]() mutable { held.reset(); });
}

bool name_order::in_file_order() const noexcept {
    return state_->sorted.in_order;
}

// Needs a pipeline, so call it only when in_file_order() is false; the returned function must not
// outlive this object.
records::record_runs name_order::runs() {
    return [this](std::int64_t first) { return state_->pipeline->run_from(first); };
}

records::record_fetch name_order::in_name_order() {
    if (state_->pipeline) {
        state_->pipeline->finish();
    }
    return [this](std::int64_t first, std::span<records::patient_record> into) {
        const state& order = *state_;
        if (order.pipeline) {
            order.pipeline->fetch(first, into);
            return;
        }
        std::copy_n(order.sorted.records.begin() + first, into.size(), into.begin());
    };
}

}  // namespace operations

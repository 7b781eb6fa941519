#include "operations/sort_pipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "operations/sort_memory.hpp"
#include "operations/sort_reading.hpp"

namespace operations {
namespace {

using records::patient_record;

// Workers that gather at once. Merging a run and gathering its records takes a worker about
// three times as long as the writer takes to write it (at ten million records), so four keep
// the writer fed; more would only fetch from memory beside its copying.
constexpr unsigned most_gatherers = 4;

// A moment's pause in a spin, which leaves the processor's other thread its share.
void pause_briefly() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The top of a binary heap of `size` moved down to where it belongs.
template <typename Stream, typename Later>
void sift_down(Stream* heap, std::size_t size, const Later& later) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t left = 2 * at + 1;
        if (left >= size) {
            return;
        }
        const std::size_t right = left + 1;
        const std::size_t lower = right < size && later(heap[left], heap[right]) ? right : left;
        if (!later(heap[at], heap[lower])) {
            return;
        }
        std::swap(heap[at], heap[lower]);
        at = lower;
    }
}

}  // namespace

run_pipeline::run_pipeline(std::span<const sort_key> keys, std::span<const patient_record> loaded,
                           const run_plan& plan, unsigned workers, stop::source_place where)
    : keys_(keys),
      loaded_(loaded),
      plan_(plan),
      before_(loaded),
      run_count_(plan.run_count()),
      gatherers_(std::min(workers, most_gatherers)),
      slot_count_(gatherers_ + 2),
      slot_run_(slot_count_),
      threads_(gatherers_) {
    for (std::atomic<std::size_t>& gathered : slot_run_) {
        gathered.store(no_run, std::memory_order_relaxed);
    }
    // Each slot's pages are mapped by the thread that first gathers into it.
    slots_ = allocate_or_stop<patient_record>(
        slot_memory_, static_cast<std::int64_t>(slot_count_ * most_run_records),
        records::bulk_use::held_while_writing, where);
    slot_places_.resize(slot_count_ * most_run_records);
    for (unsigned worker = 0; worker < gatherers_; ++worker) {
        if (!threads_.start([this] { work(); })) {
            break;  // the writer's thread gathers what the missing workers would have
        }
    }
}

run_pipeline::~run_pipeline() {
    stop_workers();
}

std::span<const patient_record> run_pipeline::run_from(std::int64_t first) {
    const std::size_t run = plan_.run_holding(first);
    if (run < writer_next_ || stopped_) {
        // The writing starts over: the runs are gathered anew here, one by one.
        finish();
        gather(run);
        return slot_of(run);
    }
    writer_next_ = run + 1;
    free_slots_before(run);
    if (gathered_soon(run)) {
        return slot_of(run);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (gathered(run)) {
            return slot_of(run);
        }
        if (next_run_ == run) {
            next_run_.store(run + 1, std::memory_order_relaxed);
            lock.unlock();
            gather(run);
            slot_run_[run % slot_count_].store(run, std::memory_order_release);
            return slot_of(run);
        }
        writer_waits_ = true;
        run_ready_.wait(lock);
        writer_waits_ = false;
    }
}

void run_pipeline::finish() {
    if (!stopped_) {
        stop_workers();
        stopped_ = true;
    }
}

void run_pipeline::fetch(std::int64_t first, std::span<patient_record> into) {
    finish();
    for (std::size_t done = 0; done < into.size();) {
        const std::int64_t at = first + static_cast<std::int64_t>(done);
        const std::size_t run = plan_.run_holding(at);
        gather(run);
        const std::span<const patient_record> gathered =
            slot_of(run).subspan(static_cast<std::size_t>(at - plan_.first_record(run)));
        const std::size_t taken = std::min(gathered.size(), into.size() - done);
        std::copy_n(gathered.begin(), taken, into.begin() + static_cast<std::ptrdiff_t>(done));
        done += taken;
    }
}

// Where the records of `run`, and their places as merged, are gathered.
patient_record* run_pipeline::slot_records(std::size_t run) const noexcept {
    return slots_.data() + (run % slot_count_) * most_run_records;
}

std::uint32_t* run_pipeline::slot_places(std::size_t run) const noexcept {
    return slot_places_.data() + (run % slot_count_) * most_run_records;
}

std::span<const patient_record> run_pipeline::slot_of(std::size_t run) const noexcept {
    return {slot_records(run), plan_.records_in(run)};
}

bool run_pipeline::ready_to_gather(std::size_t run) const noexcept {
    return run < run_count_ && run < consumed_.load() + slot_count_;
}

bool run_pipeline::gathered(std::size_t run) const noexcept {
    return slot_run_[run % slot_count_].load(std::memory_order_acquire) == run;
}

// The runs before `run` are written: their slots are free for the gatherers, and any that waits
// for one is woken.
void run_pipeline::free_slots_before(std::size_t run) {
    consumed_.store(run);
    if (gatherers_waiting_.load() > 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        progress_.notify_all();
    }
}

// Whether a run that a gatherer has taken is ready within a short while. Waiting for it on the
// lock would cost the writer a wake-up for every run, as long as a good part of a run's writing;
// the spin ends early when the run is not taken yet, so that the writer gathers it.
bool run_pipeline::gathered_soon(std::size_t run) const noexcept {
    constexpr auto longest_spin = std::chrono::microseconds(200);
    const auto spin_ends = std::chrono::steady_clock::now() + longest_spin;
    for (unsigned tries = 0;; ++tries) {
        if (gathered(run)) {
            return true;
        }
        if (next_run_.load(std::memory_order_relaxed) <= run) {
            return false;
        }
        if (tries % 64 == 63 && std::chrono::steady_clock::now() > spin_ends) {
            return false;
        }
        pause_briefly();
    }
}

// Gathers a run into its slot.
void run_pipeline::gather(std::size_t run) const {
    copy_records(run, merge_places(run));
}

// The places of the run's records in name order: the parts' sorted keys of the run merged, the
// part with the lowest next key on top of a binary heap.
std::span<std::uint32_t> run_pipeline::merge_places(std::size_t run) const {
    struct stream {
        const sort_key* next;
        const sort_key* end;
    };
    std::array<stream, most_parts> heap{};
    std::size_t streams = 0;
    for (std::size_t part = 0; part < plan_.parts(); ++part) {
        const sort_key* from = keys_.data() + plan_.start(run, part);
        const sort_key* to = keys_.data() + plan_.start(run + 1, part);
        if (from != to) {
            heap[streams++] = {from, to};
        }
    }
    const auto later = [this](const stream& left, const stream& right) {
        return before_(*right.next, *left.next);
    };
    std::make_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(streams), later);
    std::uint32_t* places = slot_places(run);
    std::size_t placed = 0;
    while (streams > 1) {
        stream& lowest = heap[0];
        places[placed++] = lowest.next->place;
        if (++lowest.next == lowest.end) {
            heap[0] = heap[--streams];
        }
        sift_down(heap.data(), streams, later);
    }
    if (streams == 1) {
        for (const sort_key* key = heap[0].next; key != heap[0].end; ++key) {
            places[placed++] = key->place;
        }
    }
    return {places, placed};
}

void run_pipeline::copy_records(std::size_t run, std::span<const std::uint32_t> places) const {
    // The records lie all over memory: each is asked for a few records ahead of its copy.
    constexpr std::size_t look_ahead = 12;
    patient_record* into = slot_records(run);
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (i + look_ahead < places.size()) {
            // A record spans three or four lines of the cache: its first byte's, the next two,
            // and its last byte's.
            const auto* ahead = loaded_[places[i + look_ahead]].bytes.data();
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + 128);
            __builtin_prefetch(ahead + records::record_size - 1);
        }
        into[i] = loaded_[places[i]];
    }
}

// A worker leaves once every run is taken, or once the pipeline stops.
void run_pipeline::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_) {
            return;
        }
        if (ready_to_gather(next_run_)) {
            const std::size_t run = next_run_.load(std::memory_order_relaxed);
            next_run_.store(run + 1, std::memory_order_relaxed);
            lock.unlock();
            gather(run);
            slot_run_[run % slot_count_].store(run, std::memory_order_release);
            lock.lock();
            if (writer_waits_) {
                run_ready_.notify_one();
            }
        } else if (next_run_ >= run_count_) {
            return;
        } else {
            wait_for_slot(lock);
        }
    }
}

// A gatherer that waits says so first, so that the writer wakes it when it frees a slot; it looks
// once more after saying so, as the writer may have freed one meanwhile.
void run_pipeline::wait_for_slot(std::unique_lock<std::mutex>& lock) {
    gatherers_waiting_.fetch_add(1);
    if (!ready_to_gather(next_run_) && !stopping_) {
        progress_.wait(lock);
    }
    gatherers_waiting_.fetch_sub(1);
}

void run_pipeline::stop_workers() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    progress_.notify_all();
    threads_.join();
}

}  // namespace operations

#include "operations/name_order.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <queue>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "records/record_memory.hpp"

namespace operations {
namespace {

using records::patient_record;

// ---- Threads ----

// Never more threads than this, and none for fewer records than this each: below that a
// thread costs more than it saves.
constexpr unsigned most_threads = 16;
constexpr std::int64_t smallest_share = 1 << 16;

// The processors this process may run on (a taskset or a container may allow fewer than the
// machine has).
unsigned processors_at_hand() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned thread_count(std::int64_t count) noexcept {
    const std::int64_t most = std::min(processors_at_hand(), most_threads);
    return static_cast<unsigned>(std::clamp<std::int64_t>(count / smallest_share, 1, most));
}

// A moment's pause in a spin, which leaves the processor's other thread its share.
void pause_briefly() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Threads started one by one and all joined before the object is gone.
class thread_group {
  public:
    explicit thread_group(std::size_t most) { threads_.reserve(most); }
    ~thread_group() { join(); }
    thread_group(const thread_group&) = delete;
    thread_group& operator=(const thread_group&) = delete;

    // Starts `work` on a thread of its own; false when no thread can be had.
    template <typename Work>
    bool start(Work work) {
        if (threads_.size() == threads_.capacity()) {
            return false;  // growing would move threads that run
        }
        try {
            threads_.emplace_back(std::move(work));
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void join() {
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        threads_.clear();
    }

  private:
    std::vector<std::thread> threads_;
};

// Runs `work(part)` for parts 0 .. parts - 1 side by side, part 0 on this thread (and any part
// that gets no thread of its own), and returns once all are done.
template <typename Work>
void side_by_side(unsigned parts, const Work& work) {
    thread_group threads(parts);
    for (unsigned part = 1; part < parts; ++part) {
        if (!threads.start([&work, part] { work(part); })) {
            work(part);
        }
    }
    work(0);
}

// Memory for `count` objects of type T, uninitialised; when it cannot be had the program stops
// with 8 before anything is written.
template <typename T>
std::span<T> allocate_or_stop(records::bulk& memory, std::int64_t count, records::first_touch touch,
                              stop::source_place where,
                              records::page_size pages = records::page_size::large) {
    if (count < 0 ||
        static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        stop::run_time_error(stop::code_out_of_memory, where);
    }
    memory = records::bulk_memory(static_cast<std::size_t>(count) * sizeof(T), touch, pages);
    if (memory == nullptr) {
        stop::run_time_error(stop::code_out_of_memory, where);
    }
    // Fresh memory from the system: the objects begin their lives in it, to be filled.
    return {static_cast<T*>(memory.get()), static_cast<std::size_t>(count)};
}

// ---- Keys ----

// A name's first 27 bytes, zero-padded, then its length, and its place in the file: 32 bytes,
// two to a line of the cache. Compared as bytes, keys order names as the full byte comparison
// does wherever their first 27 bytes differ or one name is no longer than that (a name that ends
// early pads with the smallest byte, and the length then puts the shorter first), so nearly
// every comparison stays inside the keys.
struct sort_key {
    std::array<std::uint8_t, 28> prefix;
    std::uint32_t place;
};
static_assert(sizeof(sort_key) == 32);

constexpr std::size_t prefix_bytes = 27;
constexpr std::size_t length_byte = prefix_bytes;

sort_key key_of(const patient_record& record, std::uint32_t place) noexcept {
    const std::string_view name = records::full_name(record);
    sort_key key{};
    std::memcpy(key.prefix.data(), name.data(), std::min(name.size(), prefix_bytes));
    key.prefix[length_byte] = static_cast<std::uint8_t>(name.size());
    key.place = place;
    return key;
}

// The keys' first two bytes, the buckets the keys are first dealt into.
constexpr std::size_t bucket_count = 1 << 16;

std::size_t bucket_of(const patient_record& record) noexcept {
    const std::string_view name = records::full_name(record);
    const auto byte = [&](std::size_t at) -> std::size_t {
        return at < name.size() ? static_cast<unsigned char>(name[at]) : 0u;
    };
    return byte(0) << 8 | byte(1);
}

// Eight bytes of a prefix as a big-endian number, so that numbers compare as the bytes do.
std::uint64_t word_at(const sort_key& key, std::size_t word) noexcept {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, key.prefix.data() + word * 8, sizeof bytes);
    if constexpr (std::endian::native == std::endian::little) {
        bytes = __builtin_bswap64(bytes);
    }
    return bytes;
}

// The prefix's last four bytes (name bytes 24 .. 26 and the length) the same way.
std::uint32_t last_bytes(const sort_key& key) noexcept {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, key.prefix.data() + 24, sizeof bytes);
    if constexpr (std::endian::native == std::endian::little) {
        bytes = __builtin_bswap32(bytes);
    }
    return bytes;
}

// The code page 866 byte order of the names, then the file order: a total order, so the
// unstable sorts below give the stable result.
class name_then_place {
  public:
    explicit name_then_place(std::span<const patient_record> loaded) : loaded_(loaded) {}

    bool operator()(const sort_key& left, const sort_key& right) const noexcept {
        for (std::size_t word = 0; word < 3; ++word) {
            const std::uint64_t left_word = word_at(left, word);
            const std::uint64_t right_word = word_at(right, word);
            if (left_word != right_word) {
                return left_word < right_word;
            }
        }
        const std::uint32_t left_last = last_bytes(left);
        const std::uint32_t right_last = last_bytes(right);
        if ((left_last ^ right_last) >> 8 != 0) {
            return left_last < right_last;
        }
        const unsigned left_length = left.prefix[length_byte];
        const unsigned right_length = right.prefix[length_byte];
        if (std::min(left_length, right_length) <= prefix_bytes) {
            // The shorter name is the start of the other one, or the names are the same.
            return left_length != right_length ? left_length < right_length
                                               : left.place < right.place;
        }
        const std::string_view left_rest = rest_of(left);
        const std::string_view right_rest = rest_of(right);
        if (left_rest != right_rest) {
            return records::name_less(left_rest, right_rest);
        }
        return left.place < right.place;
    }

  private:
    std::string_view rest_of(const sort_key& key) const noexcept {
        return records::full_name(loaded_[key.place]).substr(prefix_bytes);
    }

    std::span<const patient_record> loaded_;
};

// Keys alike in their first `depth` bytes, dealt in place by the first byte from `depth` on in
// which they differ: the byte's place, and how many keys have each value of it. A place of
// length_byte means that the prefix tells none of them apart.
struct dealt_keys {
    std::size_t depth;
    std::array<std::uint32_t, 256> counts;
};

dealt_keys deal_by_byte(sort_key* first, sort_key* last, std::size_t depth) {
    const auto size = static_cast<std::size_t>(last - first);
    for (; depth < length_byte; ++depth) {
        dealt_keys dealt{depth, {}};
        for (const sort_key* key = first; key != last; ++key) {
            ++dealt.counts[key->prefix[depth]];
        }
        if (std::find(dealt.counts.begin(), dealt.counts.end(), size) != dealt.counts.end()) {
            continue;  // all alike in this byte too
        }
        std::array<std::uint32_t, 256> next{};
        std::array<std::uint32_t, 256> end{};
        std::uint32_t at = 0;
        for (std::size_t byte = 0; byte < 256; ++byte) {
            next[byte] = at;
            at += dealt.counts[byte];
            end[byte] = at;
        }
        // Each key is swapped straight into the bucket its byte names.
        for (std::size_t byte = 0; byte < 256; ++byte) {
            while (next[byte] < end[byte]) {
                sort_key moving = first[next[byte]];
                for (std::uint8_t to = moving.prefix[depth]; to != byte;
                     to = moving.prefix[depth]) {
                    std::swap(moving, first[next[to]++]);
                }
                first[next[byte]++] = moving;
            }
        }
        return dealt;
    }
    return {length_byte, {}};
}

// Keys alike in their first `depth` bytes, sorted: dealt by byte and each bucket sorted on from
// the next byte, until a bucket is small enough for a comparison sort to be cheaper, or only the
// length and what lies beyond the prefix are left to tell the keys apart.
constexpr std::size_t comparison_sort_below = 256;

void sort_alike(sort_key* first, sort_key* last, std::size_t depth, const name_then_place& before) {
    if (static_cast<std::size_t>(last - first) < comparison_sort_below) {
        std::sort(first, last, before);
        return;
    }
    const dealt_keys dealt = deal_by_byte(first, last, depth);
    if (dealt.depth == length_byte) {
        std::sort(first, last, before);
        return;
    }
    for (const std::uint32_t count : dealt.counts) {
        if (count > 1) {
            sort_alike(first, first + count, dealt.depth + 1, before);
        }
        first += count;
    }
}

// ---- Ordering and gathering, a run at a time ----

// Records handed out per run.
constexpr std::size_t run_records = 4096;

// Workers that gather at once. The writer takes a run about as fast as one worker gathers one,
// so a few keep it fed; more would only slow its copying down, all of them fetching from memory
// at once.
constexpr unsigned most_gatherers = 3;

// Keys alike in their first `depth` bytes, still to be sorted, and the group they belong to.
struct sort_task {
    std::size_t first;
    std::size_t last;
    std::size_t depth;
    std::size_t group;
};

// Tasks are taken from the lowest keys on, the order in which the writer needs them.
struct later_task {
    bool operator()(const sort_task& left, const sort_task& right) const noexcept {
        return left.first > right.first;
    }
};

// The keys the pipeline counts as one: consecutive buckets, which the writer may take once all
// their keys are sorted.
struct key_group {
    std::size_t end_key;   // the group's keys end here
    std::size_t unsorted;  // how many of them are still to be sorted
};

// The keys sorted and the records gathered in name order into a ring of slots, one run a slot,
// by worker threads and by the writer's own thread. The buckets are sorted as tasks, lowest keys
// first; a bucket too large for one thread to sort before the writer needs it is dealt by one
// byte and its parts left to all. Workers gather a run as soon as its keys are sorted and its
// slot is free, and otherwise take the next task; the writer takes the runs in order, frees
// each slot by asking for the next run, and sorts while its run is not ready. Whoever finds
// nothing to do waits for whatever another one finishes.
class run_pipeline {
  public:
    // `mapping` is the one `loaded` lies in, or an empty one when the records are in memory of
    // the order's own.
    run_pipeline(std::span<sort_key> keys, std::span<const patient_record> loaded,
                 const records::record_mapping& mapping, std::span<const std::size_t> bucket_starts,
                 unsigned workers, stop::source_place where)
        : keys_(keys),
          loaded_(loaded),
          mapping_(mapping),
          before_(loaded),
          where_(where),
          split_above_(std::max<std::size_t>(4096, keys.size() / ((workers + 1) * 64))),
          run_count_((keys.size() + run_records - 1) / run_records),
          slot_count_(std::min(workers, most_gatherers) + 2),
          slot_run_(slot_count_),
          threads_(workers) {
        for (std::atomic<std::size_t>& gathered : slot_run_) {
            gathered.store(no_run, std::memory_order_relaxed);
        }
        slots_ = allocate_or_stop<patient_record>(
            slot_memory_, static_cast<std::int64_t>(slot_count_ * run_records),
            records::first_touch::at_once, where);
        plan(bucket_starts, std::max<std::size_t>(1, keys.size() / ((workers + 1) * 64)));
        for (unsigned worker = 0; worker < workers; ++worker) {
            if (!threads_.start([this, worker] { work(worker < most_gatherers); })) {
                break;  // the writer's thread does what the missing workers would have done
            }
        }
    }

    ~run_pipeline() { stop_workers(); }
    run_pipeline(const run_pipeline&) = delete;
    run_pipeline& operator=(const run_pipeline&) = delete;

    // For the writer: the run that begins with record `first`.
    std::span<const patient_record> run_from(std::int64_t first) {
        const auto run = static_cast<std::size_t>(first) / run_records;
        if (run < writer_next_ || replaying_) {
            // The writing starts over: every run is ordered by now, and gathered anew here.
            replay();
            gather_or_stop(run);
            return slot_of(run);
        }
        writer_next_ = run + 1;
        free_slots_before(run);
        if (gathered_soon(run)) {
            return slot_of(run);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (cut_short_) {
                stop_cut_short();
            }
            if (gathered(run)) {
                return slot_of(run);
            }
            if (next_run_ == run && ready_to_gather(run)) {
                next_run_.store(run + 1, std::memory_order_relaxed);
                lock.unlock();
                gather_or_stop(run);
                slot_run_[run % slot_count_].store(run, std::memory_order_release);
                return slot_of(run);
            }
            // Rather than wait, the writer sorts: with few processors every one is needed.
            if (!tasks_.empty()) {
                if (!do_next_task(lock)) {
                    stop_cut_short();
                }
                continue;
            }
            writer_waits_ = true;
            run_ready_.wait(lock);
            writer_waits_ = false;
        }
    }

    // Every key sorted and every thread joined: for the listing.
    void finish() { replay(); }

    // The records now lie in memory of the order's own, as they did in the mapping (which is
    // then emptied); every thread is joined.
    void records_moved_to(std::span<const patient_record> loaded) {
        replay();
        loaded_ = loaded;
        before_ = name_then_place(loaded);
    }

  private:
    static constexpr std::size_t no_run = std::numeric_limits<std::size_t>::max();

    // The buckets in groups of about `group_size` keys (a larger bucket a group of its own), and
    // a task for every bucket of more than one key.
    void plan(std::span<const std::size_t> bucket_starts, std::size_t group_size) {
        std::size_t group_start = 0;
        for (std::size_t bucket = 0; bucket < bucket_count; ++bucket) {
            const std::size_t from = bucket_starts[bucket];
            const std::size_t to = bucket_starts[bucket + 1];
            if (groups_.empty() || groups_.back().end_key - group_start >= group_size) {
                group_start = from;
                groups_.push_back({from, 0});
            }
            groups_.back().end_key = to;
            if (to - from > 1) {
                groups_.back().unsorted += to - from;
                tasks_.push({from, to, 2, groups_.size() - 1});
            }
        }
        note_sorted_groups();
    }

    void note_sorted_groups() {
        while (sorted_groups_ < groups_.size() && groups_[sorted_groups_].unsorted == 0) {
            ++sorted_groups_;
        }
    }

    std::size_t records_in(std::size_t run) const noexcept {
        return std::min(run_records, keys_.size() - run * run_records);
    }

    std::size_t last_key_of(std::size_t run) const noexcept {
        return run * run_records + records_in(run) - 1;
    }

    std::span<const patient_record> slot_of(std::size_t run) const noexcept {
        return {slots_.data() + (run % slot_count_) * run_records, records_in(run)};
    }

    // How many groups, from the first, hold the keys of runs 0 .. run.
    std::size_t groups_needed(std::size_t run) const noexcept {
        const auto holding = std::upper_bound(
            groups_.begin(), groups_.end(), last_key_of(run),
            [](std::size_t key, const key_group& group) { return key < group.end_key; });
        return static_cast<std::size_t>(holding - groups_.begin()) + 1;
    }

    bool ready_to_gather(std::size_t run) const noexcept {
        return run < run_count_ && run < consumed_.load() + slot_count_ &&
               sorted_groups_ >= groups_needed(run);
    }

    // Sorts the keys of a task, or, when they are too many, deals them by one byte and leaves
    // the buckets of more than one key as new tasks. Returns how many keys were sorted.
    std::size_t do_task(const sort_task& task, std::vector<sort_task>& left) const {
        sort_key* first = keys_.data() + task.first;
        sort_key* last = keys_.data() + task.last;
        const std::size_t size = task.last - task.first;
        if (size <= split_above_) {
            sort_alike(first, last, task.depth, before_);
            return size;
        }
        const dealt_keys dealt = deal_by_byte(first, last, task.depth);
        if (dealt.depth == length_byte) {
            std::sort(first, last, before_);
            return size;
        }
        std::size_t sorted = 0;
        std::size_t from = task.first;
        for (const std::uint32_t count : dealt.counts) {
            if (count > 1) {
                left.push_back({from, from + count, dealt.depth + 1, task.group});
            } else {
                sorted += count;
            }
            from += count;
        }
        return sorted;
    }

    bool gathered(std::size_t run) const noexcept {
        return slot_run_[run % slot_count_].load(std::memory_order_acquire) == run;
    }

    // The runs before `run` are written: their slots are free for the gatherers, and any that
    // waits for one is woken.
    void free_slots_before(std::size_t run) {
        consumed_.store(run);
        if (gatherers_waiting_.load() > 0) {
            const std::lock_guard<std::mutex> lock(mutex_);
            progress_.notify_all();
        }
    }

    // Whether a run that a gatherer has taken is ready within a short while. Waiting for it on
    // the lock would cost the writer a wake-up for every run, as long as a good part of a run's
    // writing; the spin ends early when the run is not taken yet, so that the writer sorts
    // meanwhile instead.
    bool gathered_soon(std::size_t run) const noexcept {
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

    // Wakes the workers, and the writer when it waits, after a change they may act on.
    void tell_all() {
        progress_.notify_all();
        if (writer_waits_) {
            run_ready_.notify_one();
        }
    }

    [[noreturn]] void stop_cut_short() const {
        stop::run_time_error(stop::code_read_past_end, where_);
    }

    // Takes the lowest task and does it with the lock given up; false when the records could
    // not be read.
    bool do_next_task(std::unique_lock<std::mutex>& lock) {
        const sort_task task = tasks_.top();
        tasks_.pop();
        ++tasks_under_way_;
        lock.unlock();
        std::vector<sort_task> left;
        std::size_t sorted = 0;
        auto sort_task_keys = [&] { sorted = do_task(task, left); };
        const bool read = mapping_.read_guarded(sort_task_keys);
        lock.lock();
        --tasks_under_way_;
        if (!read) {
            cut_short_ = true;
            tell_all();
            return false;
        }
        for (const sort_task& part : left) {
            tasks_.push(part);
        }
        groups_[task.group].unsorted -= sorted;
        note_sorted_groups();
        tell_all();
        return true;
    }

    // Gathers a run, on the writer's thread, which stops the program when it cannot.
    void gather_or_stop(std::size_t run) const {
        if (!gather(run)) {
            stop_cut_short();
        }
    }

    // Gathers a run into its slot; false when the records could not be read.
    bool gather(std::size_t run) const {
        auto copy_run = [&] { copy_records(run); };
        return mapping_.read_guarded(copy_run);
    }

    void copy_records(std::size_t run) const {
        // The records lie all over memory: each is asked for a few records ahead of its copy.
        constexpr std::size_t look_ahead = 12;
        const std::span<const sort_key> keys = keys_.subspan(run * run_records, records_in(run));
        patient_record* into = slots_.data() + (run % slot_count_) * run_records;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + look_ahead < keys.size()) {
                // A record spans three or four lines of the cache: its first byte's, the next
                // two, and its last byte's.
                const auto* ahead = loaded_[keys[i + look_ahead].place].bytes.data();
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
                __builtin_prefetch(ahead + 128);
                __builtin_prefetch(ahead + records::record_size - 1);
            }
            into[i] = loaded_[keys[i].place];
        }
    }

    // A worker that does not gather leaves once no task is left or under way, and every worker
    // once the records cannot be read.
    void work(bool gathers) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_ || cut_short_) {
                return;
            }
            if (gathers && ready_to_gather(next_run_)) {
                const std::size_t run = next_run_.load(std::memory_order_relaxed);
                next_run_.store(run + 1, std::memory_order_relaxed);
                lock.unlock();
                if (!gather(run)) {
                    lock.lock();
                    cut_short_ = true;
                    tell_all();
                    return;
                }
                slot_run_[run % slot_count_].store(run, std::memory_order_release);
                lock.lock();
                if (writer_waits_) {
                    run_ready_.notify_one();
                }
            } else if (!tasks_.empty()) {
                if (!do_next_task(lock)) {
                    return;
                }
            } else if (gathers ? next_run_ >= run_count_ : tasks_under_way_ == 0) {
                return;
            } else {
                wait_for_progress(lock, gathers);
            }
        }
    }

    // A gatherer that waits says so first, so that the writer wakes it when it frees a slot; it
    // looks once more after saying so, as the writer may have freed one meanwhile.
    void wait_for_progress(std::unique_lock<std::mutex>& lock, bool gathers) {
        if (!gathers) {
            progress_.wait(lock);
            return;
        }
        gatherers_waiting_.fetch_add(1);
        if (!ready_to_gather(next_run_)) {
            progress_.wait(lock);
        }
        gatherers_waiting_.fetch_sub(1);
    }

    void stop_workers() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        progress_.notify_all();
        threads_.join();
    }

    // Stops the workers and sorts whatever they left, so that this thread alone gathers on.
    void replay() {
        if (replaying_) {
            return;
        }
        stop_workers();
        std::unique_lock<std::mutex> lock(mutex_);
        if (cut_short_) {
            stop_cut_short();
        }
        while (!tasks_.empty()) {
            if (!do_next_task(lock)) {
                stop_cut_short();
            }
        }
        replaying_ = true;
    }

    std::span<sort_key> keys_;
    std::span<const patient_record> loaded_;
    const records::record_mapping& mapping_;
    name_then_place before_;
    const stop::source_place where_;
    const std::size_t split_above_;
    records::bulk slot_memory_;
    std::span<patient_record> slots_;

    // Under the mutex, except where atomic.
    std::mutex mutex_;
    std::condition_variable progress_;   // the workers wait for something to do
    std::condition_variable run_ready_;  // the writer waits for its run
    bool writer_waits_ = false;
    std::vector<key_group> groups_;
    std::size_t sorted_groups_ = 0;  // the groups before it are sorted
    std::priority_queue<sort_task, std::vector<sort_task>, later_task> tasks_;
    std::size_t tasks_under_way_ = 0;
    const std::size_t run_count_;
    const std::size_t slot_count_;
    // The run gathered into each slot, stored once its records are in it.
    std::vector<std::atomic<std::size_t>> slot_run_;
    std::atomic<std::size_t> next_run_ =
        0;  // the runs before it are taken, changed under the mutex
    std::atomic<std::size_t> consumed_ = 0;  // the runs before it are written
    std::atomic<unsigned> gatherers_waiting_ = 0;
    std::size_t writer_next_ = 0;  // the run the writer asks for next: the writer's own
    bool stopping_ = false;
    bool replaying_ = false;
    bool cut_short_ = false;  // a page of the mapped records was lost

    thread_group threads_;
};

// ---- Reading ----

// Records read per call: 4096 records are 155 whole pages, so the reads begin on pages.
constexpr std::size_t read_records = 4096;

// The parts of the file read side by side, each beginning on a read of its own.
std::vector<std::size_t> read_bounds(std::size_t count, unsigned parts) {
    std::vector<std::size_t> bounds;
    for (unsigned part = 0; part < parts; ++part) {
        bounds.push_back(count * part / parts / read_records * read_records);
    }
    bounds.push_back(count);
    return bounds;
}

// What reading one part of the file found.
struct part_read {
    bool memory = true;          // its memory could be had
    bool brought_in = true;      // the pages of its mapped records could be read
    records::records_read read;  // the first read that was not whole, if any
    bool in_order = true;        // its names stand in order
};

}  // namespace

struct name_order::state {
    std::int64_t count = 0;
    // The records where they lie in the file's cache, or a copy of them in memory of the order's
    // own (where the file cannot be mapped, or is about to be rewritten where it stands).
    records::record_mapping mapping;
    records::bulk record_memory;
    std::span<const patient_record> loaded;
    bool in_order = true;
    records::bulk key_memory;
    std::span<sort_key> keys;
    std::unique_ptr<run_pipeline> pipeline;
};

namespace {

// Counts the keys of each bucket among the records first .. first + size - 1 of a part that
// begins at `part_start`, and checks the order of their names.
void count_run(std::span<const patient_record> loaded, std::size_t first, std::size_t size,
               std::size_t part_start, std::span<std::uint32_t> bucket_sizes, bool& in_order) {
    for (std::size_t i = first; i < first + size; ++i) {
        ++bucket_sizes[bucket_of(loaded[i])];
        if (in_order && i > part_start &&
            records::name_less(records::full_name(loaded[i]), records::full_name(loaded[i - 1]))) {
            in_order = false;
        }
    }
}

// Reads part `part` of the file into `into`, counting the keys of each bucket and checking the
// order of the names as the records arrive. The pages of the keys that the records will have are
// mapped as they go, so that this costs no time of its own later.
void read_part(std::span<patient_record> into, std::span<sort_key> keys,
               std::span<const std::size_t> bounds, std::size_t part,
               std::span<std::uint32_t> bucket_sizes, part_read& found) {
    for (std::size_t first = bounds[part]; first < bounds[part + 1]; first += read_records) {
        const std::size_t size = std::min(read_records, bounds[part + 1] - first);
        const std::span<patient_record> run = into.subspan(first, size);
        const std::span<sort_key> run_keys = keys.subspan(first, size);
        // Run by run, so that the pages the file's cache gave back for the run before fill it.
        if (!records::make_present(run.data(), run.size_bytes()) ||
            !records::make_present(run_keys.data(), run_keys.size_bytes())) {
            found.memory = false;
            return;
        }
        found.read = records::read_records_at(static_cast<std::int64_t>(first), run);
        if (!found.read.whole()) {
            return;
        }
        // The copy holds the records now: the file's cached pages of them can serve the next run.
        records::drop_cached_records(static_cast<std::int64_t>(first),
                                     static_cast<std::int64_t>(size));
        count_run(into, first, size, bounds[part], bucket_sizes, found.in_order);
    }
}

// The same through the mapping: the part's pages are read in before they are touched, and a part
// whose pages cannot all be read says so (the records are then read into memory instead).
void read_mapped_part(const records::record_mapping& mapping, std::span<sort_key> keys,
                      std::span<const std::size_t> bounds, std::size_t part,
                      std::span<std::uint32_t> bucket_sizes, part_read& found) {
    const std::size_t part_size = bounds[part + 1] - bounds[part];
    if (!mapping.bring_in(static_cast<std::int64_t>(bounds[part]),
                          static_cast<std::int64_t>(part_size))) {
        found.brought_in = false;
        return;
    }
    for (std::size_t first = bounds[part]; first < bounds[part + 1]; first += read_records) {
        const std::size_t size = std::min(read_records, bounds[part + 1] - first);
        const std::span<sort_key> run_keys = keys.subspan(first, size);
        if (!records::make_present(run_keys.data(), run_keys.size_bytes())) {
            found.memory = false;
            return;
        }
        auto count = [&] {
            count_run(mapping.records(), first, size, bounds[part], bucket_sizes, found.in_order);
        };
        if (!mapping.read_guarded(count)) {
            found.read = {records::records_read::outcome::past_end, 0};
            return;
        }
    }
}

// Deals the keys of part `part` into their buckets, from `next`: where each bucket's keys of
// this part go.
void deal_part(std::span<const patient_record> loaded, std::span<sort_key> keys,
               std::span<const std::size_t> bounds, std::size_t part,
               std::span<std::uint32_t> next) {
    for (std::size_t place = bounds[part]; place < bounds[part + 1]; ++place) {
        const patient_record& record = loaded[place];
        keys[next[bucket_of(record)]++] = key_of(record, static_cast<std::uint32_t>(place));
    }
}

// Where each bucket begins once every part's keys of it follow those of the parts before; each
// part's counts become where its keys of the bucket go.
std::vector<std::size_t> bucket_places(std::vector<std::vector<std::uint32_t>>& bucket_sizes) {
    std::vector<std::size_t> starts(bucket_count + 1);
    std::size_t at = 0;
    for (std::size_t bucket = 0; bucket < bucket_count; ++bucket) {
        starts[bucket] = at;
        for (std::vector<std::uint32_t>& part : bucket_sizes) {
            const std::uint32_t size = part[bucket];
            part[bucket] = static_cast<std::uint32_t>(at);
            at += size;
        }
    }
    starts[bucket_count] = at;
    return starts;
}

}  // namespace

memory_return::memory_return(std::thread giving_back) noexcept : thread_(std::move(giving_back)) {}

memory_return::~memory_return() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

namespace {

// Reads every part side by side: through the mapping where there is one, into memory of the
// order's own otherwise.
std::vector<part_read> read_parts(name_order::state& order, std::span<const std::size_t> bounds,
                                  std::vector<std::vector<std::uint32_t>>& bucket_sizes,
                                  std::span<patient_record> into) {
    std::vector<part_read> found(bucket_sizes.size());
    side_by_side(static_cast<unsigned>(found.size()), [&](unsigned part) {
        if (!order.mapping.empty()) {
            read_mapped_part(order.mapping, order.keys, bounds, part, bucket_sizes[part],
                             found[part]);
        } else {
            read_part(into, order.keys, bounds, part, bucket_sizes[part], found[part]);
        }
    });
    return found;
}

// The records copied into memory of the order's own (small pages: the file's cached pages,
// handed back as each run is read, fill the copy).
std::span<patient_record> own_memory_for(name_order::state& order, stop::source_place where) {
    const std::span<patient_record> copy = allocate_or_stop<patient_record>(
        order.record_memory, order.count, records::first_touch::when_used, where,
        records::page_size::small);
    order.loaded = copy;
    return copy;
}

}  // namespace

name_order::name_order(std::int64_t count, stop::source_place where)
    : state_(std::make_unique<state>()) {
    state& order = *state_;
    order.count = count;
    if (count == 0) {
        return;
    }
    // Small pages for the keys too: fresh large ones cost more to get than they save here.
    order.keys = allocate_or_stop<sort_key>(
        order.key_memory, count, records::first_touch::when_used, where, records::page_size::small);
    const unsigned parts = thread_count(count);
    const std::vector<std::size_t> bounds = read_bounds(static_cast<std::size_t>(count), parts);
    std::vector<std::vector<std::uint32_t>> bucket_sizes(parts,
                                                         std::vector<std::uint32_t>(bucket_count));
    // The file's cached pages, mapped, serve as the records where they can: no copy to make.
    order.mapping = records::map_records(count);
    order.loaded = order.mapping.records();
    std::span<patient_record> copy;
    if (order.mapping.empty()) {
        copy = own_memory_for(order, where);
    }
    std::vector<part_read> found = read_parts(order, bounds, bucket_sizes, copy);
    if (std::any_of(found.begin(), found.end(),
                    [](const part_read& part) { return !part.brought_in; })) {
        // A page of the file cannot be read through the mapping: read it, which tells why.
        order.mapping = {};
        copy = own_memory_for(order, where);
        bucket_sizes.assign(parts, std::vector<std::uint32_t>(bucket_count));
        found = read_parts(order, bounds, bucket_sizes, copy);
    }
    for (unsigned part = 0; part < parts; ++part) {
        if (!found[part].memory) {
            stop::run_time_error(stop::code_out_of_memory, where);
        }
        records::stop_unless_whole(found[part].read, where);
        const std::size_t first = bounds[part];
        bool in_order_across = true;
        auto compare_across = [&] {
            in_order_across = first == 0 || first == bounds[part + 1] ||
                              !records::name_less(records::full_name(order.loaded[first]),
                                                  records::full_name(order.loaded[first - 1]));
        };
        if (!order.mapping.read_guarded(compare_across)) {
            stop::run_time_error(stop::code_read_past_end, where);
        }
        order.in_order = order.in_order && found[part].in_order && in_order_across;
    }
    if (order.in_order) {
        return;
    }
    const std::vector<std::size_t> bucket_starts = bucket_places(bucket_sizes);
    std::vector<char> dealt(parts, 0);
    side_by_side(parts, [&](unsigned part) {
        auto deal = [&] { deal_part(order.loaded, order.keys, bounds, part, bucket_sizes[part]); };
        dealt[part] = order.mapping.read_guarded(deal) ? 1 : 0;
    });
    if (std::find(dealt.begin(), dealt.end(), 0) != dealt.end()) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    bucket_sizes = {};  // a quarter of a megabyte a part, not to be held beside the slots
    order.pipeline = std::make_unique<run_pipeline>(order.keys, order.loaded, order.mapping,
                                                    bucket_starts, parts - 1, where);
}

name_order::~name_order() = default;

memory_return name_order::give_back() {
    state_->pipeline.reset();
    try {
        return memory_return(std::thread([held = std::move(state_)]() mutable { held.reset(); }));
    } catch (const std::system_error&) {
        // No thread to be had: the memory went back here, with the work that held it.
        return {};
    }
}

bool name_order::in_file_order() const noexcept {
    return state_->in_order;
}

records::record_runs name_order::runs() {
    return [this](std::int64_t first) { return state_->pipeline->run_from(first); };
}

records::record_fetch name_order::in_name_order(stop::source_place where) {
    if (state_->pipeline) {
        state_->pipeline->finish();
    }
    return [this, where](std::int64_t first, std::span<patient_record> into) {
        const state& order = *state_;
        auto fetch = [&] {
            for (std::size_t i = 0; i < into.size(); ++i) {
                const auto at = static_cast<std::size_t>(first) + i;
                into[i] = order.in_order ? order.loaded[at] : order.loaded[order.keys[at].place];
            }
        };
        if (!order.mapping.read_guarded(fetch)) {
            stop::run_time_error(stop::code_read_past_end, where);
        }
    };
}

std::function<void()> name_order::before_writing_in_place(stop::source_place where) {
    return [this, where] {
        state& order = *state_;
        if (order.mapping.empty()) {
            return;
        }
        // The file is about to be written where it stands: the records leave it first.
        if (order.pipeline) {
            order.pipeline->finish();
        }
        const std::span<patient_record> copy = own_memory_for(order, where);
        const std::span<const patient_record> mapped = order.mapping.records();
        auto take = [&] { std::copy(mapped.begin(), mapped.end(), copy.begin()); };
        if (!order.mapping.read_guarded(take)) {
            stop::run_time_error(stop::code_read_past_end, where);
        }
        if (order.pipeline) {
            order.pipeline->records_moved_to(copy);
        }
        order.mapping = {};
    };
}

}  // namespace operations

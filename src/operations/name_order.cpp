#include "operations/name_order.hpp"

#include <sched.h>

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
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

    std::size_t size() const noexcept { return threads_.size(); }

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
                              stop::source_place where) {
    if (count < 0 ||
        static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        stop::run_time_error(stop::code_out_of_memory, where);
    }
    memory = records::bulk_memory(static_cast<std::size_t>(count) * sizeof(T), touch);
    if (memory == nullptr) {
        stop::run_time_error(stop::code_out_of_memory, where);
    }
    // Fresh memory from the system: the objects begin their lives in it, to be filled.
    return {static_cast<T*>(memory.get()), static_cast<std::size_t>(count)};
}

// The parts [bounds[p], bounds[p + 1]) of `count` items, one a thread.
std::vector<std::size_t> part_bounds(std::size_t count, unsigned parts) {
    std::vector<std::size_t> bounds;
    for (unsigned part = 0; part <= parts; ++part) {
        bounds.push_back(count * part / parts);
    }
    return bounds;
}

// ---- Keys ----

// A name's first 31 bytes, zero-padded, then its length, and its place in the file. Compared as
// bytes, keys order names as the full byte comparison does wherever their first 31 bytes differ
// or one name is no longer than that (a name that ends early pads with the smallest byte, and
// the length then puts the shorter first), so nearly every comparison stays inside the keys.
struct sort_key {
    std::array<std::uint8_t, 32> prefix;
    std::uint32_t place;
};

constexpr std::size_t prefix_bytes = 31;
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
        // The last word holds bytes 24 .. 30 and the length.
        const std::uint64_t left_last = word_at(left, 3);
        const std::uint64_t right_last = word_at(right, 3);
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

// Keys alike in their first `depth` bytes, sorted: dealt in place into 256 buckets by the byte
// at `depth` and each bucket sorted on from the next byte, until a bucket is small enough for a
// comparison sort to be cheaper, or only the length and what lies beyond the prefix are left.
constexpr std::size_t comparison_sort_below = 256;

void sort_alike(sort_key* first, sort_key* last, std::size_t depth, const name_then_place& before) {
    for (;;) {
        const auto size = static_cast<std::size_t>(last - first);
        if (size < comparison_sort_below || depth >= length_byte) {
            std::sort(first, last, before);
            return;
        }
        std::array<std::uint32_t, 256> counts{};
        for (const sort_key* key = first; key != last; ++key) {
            ++counts[key->prefix[depth]];
        }
        if (std::find(counts.begin(), counts.end(), size) != counts.end()) {
            ++depth;  // all alike in this byte too
            continue;
        }
        std::array<std::uint32_t, 256> next{};
        std::array<std::uint32_t, 256> end{};
        std::uint32_t at = 0;
        for (std::size_t byte = 0; byte < 256; ++byte) {
            next[byte] = at;
            at += counts[byte];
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
        std::uint32_t from = 0;
        for (std::size_t byte = 0; byte < 256; ++byte) {
            if (counts[byte] > 1) {
                sort_alike(first + from, first + from + counts[byte], depth + 1, before);
            }
            from += counts[byte];
        }
        return;
    }
}

// ---- Ordering and gathering, a run at a time ----

// Records handed out per run.
constexpr std::size_t run_records = 4096;

// Consecutive buckets sorted by one thread in one go.
struct bucket_group {
    std::size_t first_bucket;
    std::size_t end_bucket;
    std::size_t end_key;  // the keys of the group end here
};

// The buckets in groups of about `size` keys, in order; a bucket larger than that is a group of
// its own, and empty groups are left out.
std::vector<bucket_group> groups_of(std::span<const std::size_t> bucket_starts, std::size_t size) {
    std::vector<bucket_group> groups;
    std::size_t first = 0;
    for (std::size_t bucket = 0; bucket < bucket_count; ++bucket) {
        if (bucket_starts[bucket + 1] - bucket_starts[first] >= size ||
            bucket + 1 == bucket_count) {
            if (bucket_starts[bucket + 1] > bucket_starts[first]) {
                groups.push_back({first, bucket + 1, bucket_starts[bucket + 1]});
            }
            first = bucket + 1;
        }
    }
    return groups;
}

// The buckets sorted and the records gathered in name order into a ring of slots, one run a
// slot, by worker threads and by the writer's own thread. Workers gather a run as soon as its
// keys are sorted and its slot is free, and otherwise sort the next group of buckets; the writer
// takes the runs in order and frees each slot by asking for the next run. Whoever finds nothing
// to do waits for whatever another one finishes.
class run_pipeline {
  public:
    run_pipeline(std::span<sort_key> keys, std::span<const patient_record> loaded,
                 std::vector<std::size_t> bucket_starts, unsigned workers, stop::source_place where)
        : keys_(keys),
          loaded_(loaded),
          before_(loaded),
          bucket_starts_(std::move(bucket_starts)),
          groups_(groups_of(bucket_starts_,
                            std::max<std::size_t>(1, keys.size() / (std::max(workers, 1u) * 64)))),
          group_sorted_(groups_.size(), false),
          run_count_((keys.size() + run_records - 1) / run_records),
          slot_count_(workers + 2),
          slot_run_(slot_count_, no_run),
          threads_(workers) {
        slots_ = allocate_or_stop<patient_record>(
            slot_memory_, static_cast<std::int64_t>(slot_count_ * run_records),
            records::first_touch::at_once, where);
        for (unsigned worker = 0; worker < workers; ++worker) {
            if (!threads_.start([this] { work(); })) {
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
        std::unique_lock<std::mutex> lock(mutex_);
        if (run < writer_next_ || replaying_) {
            // The writing starts over: every run is ordered by now, and gathered anew here.
            lock.unlock();
            replay();
            gather(run);
            return slot_of(run);
        }
        writer_next_ = run + 1;
        consumed_ = run;  // the runs before it are written: their slots are free
        progress_.notify_all();
        for (;;) {
            if (slot_run_[run % slot_count_] == run) {
                return slot_of(run);
            }
            if (next_run_ == run && ready_to_gather(run)) {
                ++next_run_;
                lock.unlock();
                gather(run);
                lock.lock();
                slot_run_[run % slot_count_] = run;
                continue;
            }
            // With too few workers the writer sorts what its run still waits for.
            if (next_group_ < groups_.size() && next_group_ < groups_needed(run)) {
                sort_next_group(lock);
                continue;
            }
            progress_.wait(lock);
        }
    }

    // Every key sorted and every thread joined: for the listing.
    void finish() { replay(); }

  private:
    static constexpr std::size_t no_run = std::numeric_limits<std::size_t>::max();

    std::size_t records_in(std::size_t run) const noexcept {
        return std::min(run_records, keys_.size() - run * run_records);
    }

    std::span<const patient_record> slot_of(std::size_t run) const noexcept {
        return {slots_.data() + (run % slot_count_) * run_records, records_in(run)};
    }

    // How many groups, from the first, hold the keys of runs 0 .. run.
    std::size_t groups_needed(std::size_t run) const noexcept {
        const std::size_t last_key = run * run_records + records_in(run) - 1;
        const auto holding = std::upper_bound(
            groups_.begin(), groups_.end(), last_key,
            [](std::size_t key, const bucket_group& group) { return key < group.end_key; });
        return static_cast<std::size_t>(holding - groups_.begin()) + 1;
    }

    bool ready_to_gather(std::size_t run) const noexcept {
        return run < run_count_ && run < consumed_ + slot_count_ &&
               sorted_groups_ >= groups_needed(run);
    }

    void sort_group(std::size_t index) const {
        const bucket_group& group = groups_[index];
        for (std::size_t bucket = group.first_bucket; bucket < group.end_bucket; ++bucket) {
            const std::size_t from = bucket_starts_[bucket];
            const std::size_t to = bucket_starts_[bucket + 1];
            if (to - from > 1) {
                sort_alike(keys_.data() + from, keys_.data() + to, 2, before_);
            }
        }
    }

    // Takes the next group, sorts it with the lock given up, and notes it sorted.
    void sort_next_group(std::unique_lock<std::mutex>& lock) {
        const std::size_t index = next_group_++;
        lock.unlock();
        sort_group(index);
        lock.lock();
        group_sorted_[index] = true;
        while (sorted_groups_ < groups_.size() && group_sorted_[sorted_groups_]) {
            ++sorted_groups_;
        }
        progress_.notify_all();
    }

    void gather(std::size_t run) const {
        // The records lie all over memory: each is asked for a few records ahead of its copy.
        constexpr std::size_t look_ahead = 12;
        const std::span<const sort_key> keys = keys_.subspan(run * run_records, records_in(run));
        patient_record* into = slots_.data() + (run % slot_count_) * run_records;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + look_ahead < keys.size()) {
                const auto* ahead = loaded_[keys[i + look_ahead].place].bytes.data();
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
                __builtin_prefetch(ahead + 128);
            }
            into[i] = loaded_[keys[i].place];
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_) {
                return;
            }
            if (ready_to_gather(next_run_)) {
                const std::size_t run = next_run_++;
                lock.unlock();
                gather(run);
                lock.lock();
                slot_run_[run % slot_count_] = run;
                progress_.notify_all();
            } else if (next_group_ < groups_.size()) {
                sort_next_group(lock);
            } else if (next_run_ >= run_count_) {
                return;
            } else {
                progress_.wait(lock);
            }
        }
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
        while (next_group_ < groups_.size()) {
            sort_next_group(lock);
        }
        replaying_ = true;
    }

    std::span<sort_key> keys_;
    std::span<const patient_record> loaded_;
    name_then_place before_;
    std::vector<std::size_t> bucket_starts_;
    std::vector<bucket_group> groups_;
    records::bulk slot_memory_;
    std::span<patient_record> slots_;

    // Under the mutex.
    std::mutex mutex_;
    std::condition_variable progress_;
    std::vector<bool> group_sorted_;
    std::size_t next_group_ = 0;     // the groups before it are taken
    std::size_t sorted_groups_ = 0;  // the groups before it are sorted
    const std::size_t run_count_;
    const std::size_t slot_count_;
    std::vector<std::size_t> slot_run_;  // the run gathered into each slot
    std::size_t next_run_ = 0;           // the runs before it are taken
    std::size_t consumed_ = 0;           // the runs before it are written
    std::size_t writer_next_ = 0;        // the run the writer asks for next
    bool stopping_ = false;
    bool replaying_ = false;

    thread_group threads_;
};

// ---- Reading ----

// Records read per call.
constexpr std::size_t read_records = 4096;

// What reading one part of the file found.
struct part_read {
    bool memory = true;          // its memory could be had
    records::records_read read;  // the first read that was not whole, if any
    bool in_order = true;        // its names stand in order
};

}  // namespace

struct name_order::state {
    std::int64_t count = 0;
    records::bulk record_memory;
    std::span<patient_record> loaded;
    bool in_order = true;
    records::bulk key_memory;
    std::span<sort_key> keys;
    std::unique_ptr<run_pipeline> pipeline;
};

namespace {

// Reads part `part` of the file into `loaded`, counting the keys of each bucket and checking the
// order of the names as the records arrive.
void read_part(std::span<patient_record> loaded, std::span<const std::size_t> bounds,
               std::size_t part, std::span<std::uint32_t> bucket_sizes, part_read& found) {
    const std::span<patient_record> mine =
        loaded.subspan(bounds[part], bounds[part + 1] - bounds[part]);
    if (!records::make_present(mine.data(), mine.size_bytes())) {
        found.memory = false;
        return;
    }
    for (std::size_t from = 0; from < mine.size(); from += read_records) {
        const std::span<patient_record> run =
            mine.subspan(from, std::min(read_records, mine.size() - from));
        found.read = records::read_records_at(static_cast<std::int64_t>(bounds[part] + from), run);
        if (!found.read.whole()) {
            return;
        }
        for (std::size_t i = 0; i < run.size(); ++i) {
            ++bucket_sizes[bucket_of(run[i])];
            if (found.in_order && from + i > 0 &&
                records::name_less(records::full_name(run[i]),
                                   records::full_name(mine[from + i - 1]))) {
                found.in_order = false;
            }
        }
    }
}

}  // namespace

name_order::name_order(std::int64_t count, stop::source_place where)
    : state_(std::make_unique<state>()) {
    state& order = *state_;
    order.count = count;
    if (count == 0) {
        return;
    }
    order.loaded = allocate_or_stop<patient_record>(order.record_memory, count,
                                                    records::first_touch::when_used, where);
    const unsigned parts = thread_count(count);
    const std::vector<std::size_t> bounds = part_bounds(order.loaded.size(), parts);
    std::vector<std::vector<std::uint32_t>> bucket_sizes(parts,
                                                         std::vector<std::uint32_t>(bucket_count));
    std::vector<part_read> found(parts);
    side_by_side(parts, [&](unsigned part) {
        read_part(order.loaded, bounds, part, bucket_sizes[part], found[part]);
    });
    for (unsigned part = 0; part < parts; ++part) {
        if (!found[part].memory) {
            stop::run_time_error(stop::code_out_of_memory, where);
        }
        records::stop_unless_whole(found[part].read, where);
        const std::size_t first = bounds[part];
        order.in_order = order.in_order && found[part].in_order &&
                         (first == 0 || first == bounds[part + 1] ||
                          !records::name_less(records::full_name(order.loaded[first]),
                                              records::full_name(order.loaded[first - 1])));
    }
    if (order.in_order) {
        return;
    }

    // The keys dealt into their buckets: each part's keys of a bucket go after those of the
    // parts before it.
    order.keys =
        allocate_or_stop<sort_key>(order.key_memory, count, records::first_touch::when_used, where);
    std::vector<std::size_t> bucket_starts(bucket_count + 1);
    std::size_t at = 0;
    for (std::size_t bucket = 0; bucket < bucket_count; ++bucket) {
        bucket_starts[bucket] = at;
        for (unsigned part = 0; part < parts; ++part) {
            const std::uint32_t size = bucket_sizes[part][bucket];
            bucket_sizes[part][bucket] = static_cast<std::uint32_t>(at);  // where its keys go
            at += size;
        }
    }
    bucket_starts[bucket_count] = at;
    const std::vector<std::size_t> key_bounds = part_bounds(order.keys.size(), parts);
    std::vector<char> key_memory_had(parts, 1);
    side_by_side(parts, [&](unsigned part) {
        const std::span<sort_key> mine =
            order.keys.subspan(key_bounds[part], key_bounds[part + 1] - key_bounds[part]);
        if (!records::make_present(mine.data(), mine.size_bytes())) {
            key_memory_had[part] = 0;
            return;
        }
        std::span<std::uint32_t> next = bucket_sizes[part];
        for (std::size_t place = bounds[part]; place < bounds[part + 1]; ++place) {
            const patient_record& record = order.loaded[place];
            order.keys[next[bucket_of(record)]++] =
                key_of(record, static_cast<std::uint32_t>(place));
        }
    });
    if (std::find(key_memory_had.begin(), key_memory_had.end(), 0) != key_memory_had.end()) {
        stop::run_time_error(stop::code_out_of_memory, where);
    }
    order.pipeline = std::make_unique<run_pipeline>(order.keys, order.loaded,
                                                    std::move(bucket_starts), parts - 1, where);
}

name_order::~name_order() = default;

bool name_order::in_file_order() const noexcept {
    return state_->in_order;
}

records::record_runs name_order::runs() {
    return [this](std::int64_t first) { return state_->pipeline->run_from(first); };
}

records::record_fetch name_order::in_name_order() {
    if (state_->pipeline) {
        state_->pipeline->finish();
    }
    return [this](std::int64_t first, std::span<patient_record> into) {
        const state& order = *state_;
        for (std::size_t i = 0; i < into.size(); ++i) {
            const auto at = static_cast<std::size_t>(first) + i;
            into[i] = order.in_order ? order.loaded[at] : order.loaded[order.keys[at].place];
        }
    };
}

}  // namespace operations

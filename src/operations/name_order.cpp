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
#include <latch>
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
// that gets no thread of its own), and returns once all are done. The work begins once every
// thread is started: a thread is started under the same lock of the process's memory map that
// the work's page faults take, so a thread started while others fault would wait for them.
template <typename Work>
void side_by_side(unsigned parts, const Work& work) {
    std::latch all_started(1);
    std::vector<unsigned> without_thread;
    {
        thread_group threads(parts);
        for (unsigned part = 1; part < parts; ++part) {
            if (!threads.start([&work, &all_started, part] {
                    all_started.wait();
                    work(part);
                })) {
                without_thread.push_back(part);
            }
        }
        all_started.count_down();
        work(0);
    }
    for (const unsigned part : without_thread) {
        work(part);
    }
}

// Memory for `count` objects of type T, uninitialised; when it cannot be had the program stops
// with 8 before anything is written.
template <typename T>
std::span<T> allocate_or_stop(records::bulk& memory, std::int64_t count, records::bulk_use use,
                              stop::source_place where) {
    if (count < 0 ||
        static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        stop::run_time_error(stop::code_out_of_memory, where);
    }
    memory = records::bulk_memory(static_cast<std::size_t>(count) * sizeof(T), use);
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

// ---- Reading: each part's keys in file order, then sorted where they lie ----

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

    bool whole() const noexcept { return memory && brought_in && read.whole(); }
};

// The keys of records first .. first + size - 1, at their own places, noting whether their names
// stand in order from the part's first record on.
void make_keys(std::span<const patient_record> loaded, std::span<sort_key> keys, std::size_t first,
               std::size_t size, std::size_t part_start, bool& in_order) {
    const name_then_place before(loaded);
    for (std::size_t i = first; i < first + size; ++i) {
        keys[i] = key_of(loaded[i], static_cast<std::uint32_t>(i));
        if (in_order && i > part_start && !before(keys[i - 1], keys[i])) {
            in_order = false;
        }
    }
}

// Reads part `part` of the file into `into`, making its keys as the records arrive.
void read_part(std::span<patient_record> into, std::span<sort_key> keys,
               std::span<const std::size_t> bounds, std::size_t part, part_read& found) {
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
        make_keys(into, keys, first, size, bounds[part], found.in_order);
    }
}

// The same through the mapping: the part's pages are read in before they are touched, and a part
// whose pages cannot all be read says so (the records are then read into memory instead).
void read_mapped_part(const records::record_mapping& mapping, std::span<sort_key> keys,
                      std::span<const std::size_t> bounds, std::size_t part, part_read& found) {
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
        auto make = [&] {
            make_keys(mapping.records(), keys, first, size, bounds[part], found.in_order);
        };
        if (!mapping.read_guarded(make)) {
            found.read = {records::records_read::outcome::past_end, 0};
            return;
        }
    }
}

// Sorts the keys of a part that was read whole and is not in order already.
void sort_part(const records::record_mapping& mapping, std::span<const patient_record> loaded,
               std::span<sort_key> keys, std::span<const std::size_t> bounds, std::size_t part,
               part_read& found) {
    if (!found.whole() || found.in_order) {
        return;
    }
    const name_then_place before(loaded);
    auto sort = [&] {
        sort_alike(keys.data() + bounds[part], keys.data() + bounds[part + 1], 0, before);
    };
    if (!mapping.read_guarded(sort)) {
        found.read = {records::records_read::outcome::past_end, 0};
    }
}

// ---- Runs: the sorted parts merged a run at a time ----

// Records a run holds about; none holds more than twice this many.
constexpr std::size_t run_records = 4096;
constexpr std::size_t most_run_records = 2 * run_records;

// Where each run of the name order begins in the sorted keys of every part. Every part offers a
// sample key at every `spacing`-th of its keys, and every `parts`-th of the samples in name order
// begins a run: between two of those, each part has fewer keys than `spacing` times one more than
// its samples there, so a run holds at most twice `run_records`.
class run_plan {
  public:
    run_plan(std::span<const sort_key> keys, std::span<const std::size_t> bounds,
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
    }

    std::size_t parts() const noexcept { return parts_; }
    std::size_t run_count() const noexcept { return beginnings_.size() + 1; }

    // Finds where every run begins among the keys of `part`; once every part is done, the runs
    // can be merged. Each part may be done on a thread of its own.
    void find_starts_in(std::size_t part) {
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
    void count_records() {
        firsts_.assign(run_count() + 1, 0);
        for (std::size_t run = 0; run <= run_count(); ++run) {
            for (std::size_t part = 0; part < parts_; ++part) {
                firsts_[run] += start(run, part) - bounds_[part];
            }
        }
    }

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
    std::size_t run_holding(std::int64_t record) const noexcept {
        const auto after =
            std::upper_bound(firsts_.begin(), firsts_.end(), static_cast<std::size_t>(record));
        return static_cast<std::size_t>(after - firsts_.begin()) - 1;
    }

  private:
    struct run_beginning {
        sort_key first_key;
        std::vector<std::uint32_t> samples_seen;  // per part: its samples up to the first key
    };

    std::size_t part_of(const sort_key& key) const noexcept {
        return static_cast<std::size_t>(
                   std::upper_bound(bounds_.begin(), bounds_.end(), std::size_t{key.place}) -
                   bounds_.begin()) -
               1;
    }

    void choose_run_starts() {
        std::vector<sort_key> samples;
        for (std::size_t part = 0; part < parts_; ++part) {
            for (std::size_t at = bounds_[part] + spacing_; at < bounds_[part + 1];
                 at += spacing_) {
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

    std::span<const sort_key> keys_;
    std::vector<std::size_t> bounds_;
    std::size_t parts_;
    std::size_t spacing_;
    name_then_place before_;
    std::vector<run_beginning> beginnings_;  // of every run but the first
    std::vector<std::size_t> starts_;        // per run and part, and the parts' ends
    std::vector<std::size_t> firsts_;        // per run, and the count at the end
};

// Workers that gather at once. Merging a run and gathering its records takes a worker about
// three times as long as the writer takes to write it (at ten million records), so four keep
// the writer fed; more would only fetch from memory beside its copying.
constexpr unsigned most_gatherers = 4;

// The runs merged and their records gathered in name order into a ring of slots, one run a slot,
// by worker threads and by the writer's own thread. Workers gather the next run as soon as its
// slot is free; the writer takes the runs in order, frees each slot by asking for the next run,
// and gathers a run itself when no worker has taken it yet.
class run_pipeline {
  public:
    // `mapping` is the one `loaded` lies in, or an empty one when the records are in memory of
    // the order's own.
    run_pipeline(std::span<const sort_key> keys, std::span<const patient_record> loaded,
                 const records::record_mapping& mapping, const run_plan& plan, unsigned workers,
                 stop::source_place where)
        : keys_(keys),
          loaded_(loaded),
          mapping_(mapping),
          plan_(plan),
          before_(loaded),
          where_(where),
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

    ~run_pipeline() { stop_workers(); }
    run_pipeline(const run_pipeline&) = delete;
    run_pipeline& operator=(const run_pipeline&) = delete;

    // For the writer: the run that begins with record `first`.
    std::span<const patient_record> run_from(std::int64_t first) {
        const std::size_t run = plan_.run_holding(first);
        if (run < writer_next_ || stopped_) {
            // The writing starts over: the runs are gathered anew here, one by one.
            finish();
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
            if (next_run_ == run) {
                next_run_.store(run + 1, std::memory_order_relaxed);
                lock.unlock();
                gather_or_stop(run);
                slot_run_[run % slot_count_].store(run, std::memory_order_release);
                return slot_of(run);
            }
            writer_waits_ = true;
            run_ready_.wait(lock);
            writer_waits_ = false;
        }
    }

    // Every worker stopped: from now on this thread alone gathers.
    void finish() {
        if (stopped_) {
            return;
        }
        stop_workers();
        if (cut_short_) {
            stop_cut_short();
        }
        stopped_ = true;
    }

    // Records `first` .. `first + into.size() - 1` of the name order, once finished.
    void fetch(std::int64_t first, std::span<patient_record> into) {
        finish();
        for (std::size_t done = 0; done < into.size();) {
            const std::int64_t at = first + static_cast<std::int64_t>(done);
            const std::size_t run = plan_.run_holding(at);
            gather_or_stop(run);
            const std::span<const patient_record> gathered =
                slot_of(run).subspan(static_cast<std::size_t>(at - plan_.first_record(run)));
            const std::size_t taken = std::min(gathered.size(), into.size() - done);
            std::copy_n(gathered.begin(), taken, into.begin() + static_cast<std::ptrdiff_t>(done));
            done += taken;
        }
    }

    // The records now lie in memory of the order's own, as they did in the mapping (which is
    // then emptied); every worker has stopped.
    void records_moved_to(std::span<const patient_record> loaded) {
        finish();
        loaded_ = loaded;
        before_ = name_then_place(loaded);
    }

  private:
    static constexpr std::size_t no_run = std::numeric_limits<std::size_t>::max();

    // Where the records of `run`, and their places as merged, are gathered.
    patient_record* slot_records(std::size_t run) const noexcept {
        return slots_.data() + (run % slot_count_) * most_run_records;
    }

    std::uint32_t* slot_places(std::size_t run) const noexcept {
        return slot_places_.data() + (run % slot_count_) * most_run_records;
    }

    std::span<const patient_record> slot_of(std::size_t run) const noexcept {
        return {slot_records(run), plan_.records_in(run)};
    }

    bool ready_to_gather(std::size_t run) const noexcept {
        return run < run_count_ && run < consumed_.load() + slot_count_;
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
    // writing; the spin ends early when the run is not taken yet, so that the writer gathers it.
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

    [[noreturn]] void stop_cut_short() const {
        stop::run_time_error(stop::code_read_past_end, where_);
    }

    // Gathers a run, on the writer's thread, which stops the program when it cannot.
    void gather_or_stop(std::size_t run) const {
        if (!gather(run)) {
            stop_cut_short();
        }
    }

    // Gathers a run into its slot; false when the records could not be read.
    bool gather(std::size_t run) const {
        auto copy_run = [&] { copy_records(run, merge_places(run)); };
        return mapping_.read_guarded(copy_run);
    }

    // The places of the run's records in name order: the parts' sorted keys of the run merged.
    std::span<std::uint32_t> merge_places(std::size_t run) const {
        struct stream {
            const sort_key* next;
            const sort_key* end;
        };
        std::array<stream, most_threads> heap{};
        std::size_t streams = 0;
        for (std::size_t part = 0; part < plan_.parts(); ++part) {
            const sort_key* from = keys_.data() + plan_.start(run, part);
            const sort_key* to = keys_.data() + plan_.start(run + 1, part);
            if (from != to) {
                heap[streams++] = {from, to};
            }
        }
        // A heap with the stream of the lowest next key on top.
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

    // The top of a heap of `size` moved down to where it belongs.
    template <typename Stream, typename Later>
    static void sift_down(Stream* heap, std::size_t size, const Later& later) {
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

    void copy_records(std::size_t run, std::span<const std::uint32_t> places) const {
        // The records lie all over memory: each is asked for a few records ahead of its copy.
        constexpr std::size_t look_ahead = 12;
        patient_record* into = slot_records(run);
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (i + look_ahead < places.size()) {
                // A record spans three or four lines of the cache: its first byte's, the next
                // two, and its last byte's.
                const auto* ahead = loaded_[places[i + look_ahead]].bytes.data();
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 64);
                __builtin_prefetch(ahead + 128);
                __builtin_prefetch(ahead + records::record_size - 1);
            }
            into[i] = loaded_[places[i]];
        }
    }

    // A worker leaves once every run is taken, and once the records cannot be read.
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_ || cut_short_) {
                return;
            }
            if (ready_to_gather(next_run_)) {
                const std::size_t run = next_run_.load(std::memory_order_relaxed);
                next_run_.store(run + 1, std::memory_order_relaxed);
                lock.unlock();
                if (!gather(run)) {
                    lock.lock();
                    cut_short_ = true;
                    run_ready_.notify_all();
                    return;
                }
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

    // A gatherer that waits says so first, so that the writer wakes it when it frees a slot; it
    // looks once more after saying so, as the writer may have freed one meanwhile.
    void wait_for_slot(std::unique_lock<std::mutex>& lock) {
        gatherers_waiting_.fetch_add(1);
        if (!ready_to_gather(next_run_) && !stopping_) {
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

    std::span<const sort_key> keys_;
    std::span<const patient_record> loaded_;
    const records::record_mapping& mapping_;
    const run_plan& plan_;
    name_then_place before_;
    const stop::source_place where_;
    const std::size_t run_count_;
    const unsigned gatherers_;
    const std::size_t slot_count_;
    records::bulk slot_memory_;
    std::span<patient_record> slots_;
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
    bool cut_short_ = false;  // a page of the mapped records was lost

    // The writer's own.
    std::size_t writer_next_ = 0;  // the run the writer asks for next
    bool stopped_ = false;         // every worker has stopped

    thread_group threads_;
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
    std::unique_ptr<run_plan> plan;
    std::unique_ptr<run_pipeline> pipeline;
};

memory_return::memory_return(std::thread giving_back) noexcept : thread_(std::move(giving_back)) {}

memory_return::~memory_return() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

namespace {

// Reads every part side by side, through the mapping where there is one and into memory of the
// order's own otherwise, and sorts each part's keys where it has read them.
std::vector<part_read> read_parts(name_order::state& order, std::span<const std::size_t> bounds,
                                  std::span<patient_record> into) {
    std::vector<part_read> found(bounds.size() - 1);
    side_by_side(static_cast<unsigned>(found.size()), [&](unsigned part) {
        if (!order.mapping.empty()) {
            read_mapped_part(order.mapping, order.keys, bounds, part, found[part]);
        } else {
            read_part(into, order.keys, bounds, part, found[part]);
        }
        sort_part(order.mapping, order.loaded, order.keys, bounds, part, found[part]);
    });
    return found;
}

// The records copied into memory of the order's own.
std::span<patient_record> own_memory_for(name_order::state& order, stop::source_place where) {
    const std::span<patient_record> copy = allocate_or_stop<patient_record>(
        order.record_memory, order.count, records::bulk_use::file_copy, where);
    order.loaded = copy;
    return copy;
}

// Stops with the report of a part that could not be read; otherwise tells whether the names of
// the whole file stand in order.
bool check_parts(const name_order::state& order, std::span<const std::size_t> bounds,
                 std::span<const part_read> found, stop::source_place where) {
    bool in_order = true;
    for (std::size_t part = 0; part < found.size(); ++part) {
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
        in_order = in_order && found[part].in_order && in_order_across;
    }
    return in_order;
}

// Where the runs begin, found in every part side by side.
std::unique_ptr<run_plan> plan_runs(const name_order::state& order,
                                    std::span<const std::size_t> bounds, stop::source_place where) {
    std::unique_ptr<run_plan> plan;
    auto choose = [&] {
        plan = std::make_unique<run_plan>(order.keys, bounds, name_then_place(order.loaded));
    };
    if (!order.mapping.read_guarded(choose)) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    std::vector<char> found(plan->parts(), 0);
    side_by_side(static_cast<unsigned>(plan->parts()), [&](unsigned part) {
        auto find = [&] { plan->find_starts_in(part); };
        found[part] = order.mapping.read_guarded(find) ? 1 : 0;
    });
    if (std::find(found.begin(), found.end(), 0) != found.end()) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    plan->count_records();
    return plan;
}

}  // namespace

name_order::name_order(std::int64_t count, stop::source_place where)
    : state_(std::make_unique<state>()) {
    state& order = *state_;
    order.count = count;
    if (count == 0) {
        return;
    }
    order.keys = allocate_or_stop<sort_key>(order.key_memory, count,
                                            records::bulk_use::held_while_writing, where);
    const unsigned parts = thread_count(count);
    const std::vector<std::size_t> bounds = read_bounds(static_cast<std::size_t>(count), parts);
    // The file's cached pages, mapped, serve as the records where they can: no copy to make.
    order.mapping = records::map_records(count);
    order.loaded = order.mapping.records();
    std::span<patient_record> copy;
    if (order.mapping.empty()) {
        copy = own_memory_for(order, where);
    }
    std::vector<part_read> found = read_parts(order, bounds, copy);
    if (std::any_of(found.begin(), found.end(),
                    [](const part_read& part) { return !part.brought_in; })) {
        // A page of the file cannot be read through the mapping: read it, which tells why.
        order.mapping = {};
        copy = own_memory_for(order, where);
        found = read_parts(order, bounds, copy);
    }
    order.in_order = check_parts(order, bounds, found, where);
    if (order.in_order) {
        return;
    }
    order.plan = plan_runs(order, bounds, where);
    order.pipeline = std::make_unique<run_pipeline>(order.keys, order.loaded, order.mapping,
                                                    *order.plan, parts - 1, where);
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
        if (order.pipeline) {
            order.pipeline->fetch(first, into);
            return;
        }
        auto fetch = [&] { std::copy_n(order.loaded.begin() + first, into.size(), into.begin()); };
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

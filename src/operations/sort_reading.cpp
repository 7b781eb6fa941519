#include "operations/sort_reading.hpp"

#include <algorithm>
#include <utility>

#include "operations/sort_memory.hpp"
#include "records/record_file.hpp"
#include "threads/threads.hpp"

namespace operations {
namespace {

using records::patient_record;

// No part for fewer records than this: below that a thread costs more than it saves.
constexpr std::int64_t smallest_part = 1 << 16;

unsigned part_count(std::int64_t count) noexcept {
    const std::int64_t most = std::min(threads::processors_at_hand(), most_parts);
    return static_cast<unsigned>(std::clamp<std::int64_t>(count / smallest_part, 1, most));
}

// Records read per call: 4096 records are 155 whole pages, so the reads begin on pages.
constexpr std::size_t read_records = 4096;

// Records whose cached pages are given back at once, once copied: some 20 MB.
constexpr std::size_t drop_records = 32 * read_records;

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
    records::file_outcome read;  // the first read that was not whole, if any
    bool in_order = true;        // its names stand in order

    bool whole() const noexcept { return memory && !read; }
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
    std::size_t undropped = bounds[part];  // the records from here on are still in the cache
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
        if (found.read) {
            return;
        }
        // The copy holds the records now: the file's cached pages of them can serve the runs
        // that follow, given back a batch at a time (a call for every run costs more than the
        // copy on two processors).
        if (first + size - undropped >= drop_records || first + size == bounds[part + 1]) {
            records::drop_cached_records(static_cast<std::int64_t>(undropped),
                                         static_cast<std::int64_t>(first + size - undropped));
            undropped = first + size;
        }
        make_keys(into, keys, first, size, bounds[part], found.in_order);
    }
}

// Sorts the keys of a part that was read whole and is not in order already.
void sort_part(std::span<const patient_record> loaded, std::span<sort_key> keys,
               std::span<const std::size_t> bounds, std::size_t part, const part_read& found) {
    if (found.whole() && !found.in_order) {
        sort_alike(keys.data() + bounds[part], keys.data() + bounds[part + 1], 0,
                   name_then_place(loaded));
    }
}

// Stops with the report of a part that could not be read; otherwise tells whether the names of
// the whole file stand in order.
bool check_parts(const sorted_parts& sorted, std::span<const part_read> found,
                 stop::source_place where) {
    bool in_order = true;
    for (std::size_t part = 0; part < found.size(); ++part) {
        if (!found[part].memory) {
            stop::run_time_error(stop::code_out_of_memory, where);
        }
        records::stop_unless_whole(found[part].read, where);
        const std::size_t first = sorted.bounds[part];
        const bool in_order_across =
            first == 0 || first == sorted.bounds[part + 1] ||
            !records::name_less(records::full_name(sorted.records[first]),
                                records::full_name(sorted.records[first - 1]));
        in_order = in_order && found[part].in_order && in_order_across;
    }
    return in_order;
}

}  // namespace

sorted_parts read_sorted_parts(std::int64_t count, stop::source_place where) {
    sorted_parts sorted;
    sorted.keys = allocate_or_stop<sort_key>(sorted.key_memory, count,
                                             records::bulk_use::held_while_writing, where);
    const std::span<patient_record> copy = allocate_or_stop<patient_record>(
        sorted.record_memory, count, records::bulk_use::file_copy, where);
    sorted.records = copy;
    const unsigned parts = part_count(count);
    sorted.bounds = read_bounds(static_cast<std::size_t>(count), parts);
    std::vector<part_read> found(parts);
    threads::side_by_side(parts, [&](unsigned part) {
        read_part(copy, sorted.keys, sorted.bounds, part, found[part]);
        sort_part(copy, sorted.keys, sorted.bounds, part, found[part]);
    });
    sorted.in_order = check_parts(sorted, found, where);
    return sorted;
}

}  // namespace operations

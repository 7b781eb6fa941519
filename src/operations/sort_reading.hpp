#pragma once
// The sort's reading: the records of the open "bol" read in parts side by side into memory of
// the sort's own (a copy, never a mapping, so that a failing disk or a file that another program
// cuts short meanwhile ends in a report, never in a signal), each part's keys made as its
// records arrive and then sorted where they lie.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "operations/sort_keys.hpp"
#include "records/patient_record.hpp"
#include "records/record_memory.hpp"
#include "stop/program_stop.hpp"

namespace operations {

// Never more parts than this, each read by a thread of its own.
constexpr unsigned most_parts = 16;

struct sorted_parts {
    records::bulk record_memory;
    std::span<const records::patient_record> records;  // in file order
    records::bulk key_memory;
    std::span<sort_key> keys;  // each part's keys in name order, at the part's places
    // Part p holds records bounds[p] .. bounds[p + 1] - 1.
    std::vector<std::size_t> bounds;
    bool in_order = true;  // the names of the whole file already stand in order

    std::size_t parts() const noexcept { return bounds.size() - 1; }
};

// Reads the `count` (> 0) whole records of the open file in parts and sorts each part's keys. A
// read that fails stops with its report, one cut short by the end of the file with 100, memory
// that cannot be had with 8; all name `where`.
sorted_parts read_sorted_parts(std::int64_t count, stop::source_place where);

}  // namespace operations

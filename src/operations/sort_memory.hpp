#pragma once
// The sort's bulk memory: taken whole before anything is written, or the program stops with 8.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "records/record_memory.hpp"
#include "stop/program_stop.hpp"

namespace operations {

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

}  // namespace operations

#pragma once
// The sort's engine: the records of the open "bol" read in parts side by side on the processors
// at hand into memory of the sort's own (sort_reading.hpp), each part's keys put in stable code
// page 866 byte order of their names where they were read by an MSD radix sort (sort_keys.hpp),
// the runs of the name order chosen by regular sampling (sort_run_plan.hpp), and the parts merged
// and handed out in that order a run at a time (sort_pipeline.hpp), the later runs gathered while
// the first ones are written.

#include <cstdint>
#include <future>
#include <memory>

#include "records/record_core.hpp"
#include "stop/program_stop.hpp"

namespace operations {

// Memory being given back beside the caller, waited for when this goes.
using memory_return = std::future<void>;

class name_order {
  public:
    // Reads the `count` whole records of the open file and begins ordering them. A read that
    // fails stops with its report, a file cut short meanwhile with 100, memory that cannot be
    // had with 8; all name `where`.
    explicit name_order(std::int64_t count,
                        stop::source_place where = stop::source_place::current());
    // Every thread of the order is joined here, and its memory given back unless it has been.
    ~name_order();
    name_order(const name_order&) = delete;
    name_order& operator=(const name_order&) = delete;

    // Whether the names already stand in order, so that the sort would move nothing.
    bool in_file_order() const noexcept;

    // The records in name order, for writing them: each call hands out the next run, as soon as
    // it is ordered and gathered (see records::record_runs). It never fails.
    records::record_runs runs();

    // The records in name order, handed out by place, for listing them once every run has been
    // handed out (or when the file was already in order).
    records::record_fetch in_name_order();

    // Gives the order's memory back while the caller goes on (a file's worth of small pages
    // takes a while); the order holds nothing afterwards.
    memory_return give_back();

    struct state;

  private:
    std::unique_ptr<state> state_;
};

}  // namespace operations

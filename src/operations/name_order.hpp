#pragma once
// The sort's algorithm: the records of the open "bol", read in parts side by side on the
// processors at hand straight from the file's cache through a mapping (or, where a page of it
// cannot be read that way, into memory of the program's own), each part's keys put in stable code
// page 866 byte order of their names where they were read, and the parts merged and handed out
// in that order a run at a time, the later runs gathered while the first ones are written.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "records/patient_record.hpp"
#include "records/record_file.hpp"
#include "stop/program_stop.hpp"

namespace operations {

// Memory being given back on a thread of its own, which is waited for when this goes.
class memory_return {
  public:
    memory_return() = default;
    explicit memory_return(std::thread giving_back) noexcept;
    ~memory_return();
    memory_return(memory_return&&) noexcept = default;
    memory_return& operator=(memory_return&&) = delete;

  private:
    std::thread thread_;
};

class name_order {
  public:
    // Reads the `count` whole records of the open file and begins ordering them. A read that
    // fails stops with its report, memory that cannot be had with 8, a file that another
    // program cuts short meanwhile (now or while the runs are handed out) with 100; all name
    // `where`.
    explicit name_order(std::int64_t count,
                        stop::source_place where = stop::source_place::current());
    // Every thread of the order is joined here, and its memory given back unless it has been.
    ~name_order();
    name_order(const name_order&) = delete;
    name_order& operator=(const name_order&) = delete;

    // Whether the names already stand in order, so that the sort would move nothing.
    bool in_file_order() const noexcept;

    // The records in name order, for writing them: each call hands out the next run, as soon as
    // it is ordered and gathered (see records::record_runs).
    records::record_runs runs();

    // The records in name order, handed out by place, for listing them once every run has been
    // handed out (or when the file was already in order).
    records::record_fetch in_name_order(stop::source_place where = stop::source_place::current());

    // For replace_contents: takes the records into memory of the order's own before the file
    // they are read from is written where it stands.
    std::function<void()> before_writing_in_place(
        stop::source_place where = stop::source_place::current());

    // Gives the order's memory back while the caller goes on (a file's worth of small pages
    // takes a while); the order holds nothing afterwards.
    memory_return give_back();

    struct state;

  private:
    std::unique_ptr<state> state_;
};

}  // namespace operations

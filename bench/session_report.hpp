#pragma once
// What the session benchmark measured, kept run by run, and its summary: for each size a table
// of the program's medians beside the limits timed in the same run, their ratios and peak
// memory, each against its goal (some looser when the run is held to few processors); then the
// growth of each operation with the file, fitted as time = a * n^k over the sizes measured.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

enum class measure {
    // The program, each from the Enter that starts the step to its result on the screen.
    start_up,            // from the start to the title screen
    listing,             // menu 2, to the closing prompt
    sort,                // menu 6, to the closing prompt of the listing after it
    deletion,            // menu 4, from the Enter after record number 1 to the closing prompt
    deletion_middle,     // the same for the middle record
    deletion_near_end,   // the same for the 1,000th record from the end
    addition_question,   // menu 5, from the Enter of the choice to the first question
    addition_saved,      // menu 5, from the Enter after the diagnosis to the closing prompt
    editing_field_menu,  // menu 3, from the Enter after the record number to the field menu
    editing_saved,       // menu 3, from the Enter after the new value to the closing prompt
    first_page,          // Home at the listing's closing prompt, to the first page drawn
    next_page,           // PgDn after it, to the second page drawn
    finding_last,        // F3 on the first page, from the Enter after a name only the last
                         // record holds to the last page drawn
    // The limits, on the same bytes.
    cat,                 // cat bol > /dev/null
    sort_single_synced,  // LC_ALL=C sort -s --parallel=1 of the names, then sync of its output
    sort_all_threads,    // the same sort with a thread for every processor, no sync
    copy_synced,         // cp of the record file, then sync of the copy
    shift,               // dd shifting the file one record down in place with fsync, truncate
    shift_middle,        // the same for the records behind the middle one
    shift_near_end,      // the same for the 999 records behind the 1,000th from the end
    write_one_record,    // dd writing one record in place with fsync
    append,              // a process appending one record
    append_synced,       // the same with fsync
    grep_count,          // grep -F -c of the name only the last record holds
};

// Whether `what` is one of the limits rather than the program.
constexpr bool is_limit(measure what) {
    return what >= measure::cat;
}

// A name for measurement `what`, as the benchmarks are called.
std::string_view name_of(measure what);

struct sample {
    double seconds = 0;
    std::optional<std::int64_t> peak_kib;  // the program's peak resident set; none for a limit
};

class session_results {
  public:
    // `cores`: the processors the program and its limits may run on, which some goals depend on.
    explicit session_results(unsigned cores) : cores_(cores) {}

    void add(measure what, std::int32_t count, sample taken);

    // The median of the runs of `what` at `count`, if any was measured.
    std::optional<double> median_seconds(measure what, std::int32_t count) const;
    std::optional<double> median_peak_kib(measure what, std::int32_t count) const;

    // The tables for every size measured, then the growth fit.
    void print(std::ostream& out) const;

  private:
    void print_size(std::ostream& out, std::int32_t count) const;
    void print_growth(std::ostream& out) const;
    void print_sort_memory(std::ostream& out, std::int32_t count) const;
    std::vector<std::int32_t> counts() const;

    unsigned cores_;
    std::map<std::pair<measure, std::int32_t>, std::vector<sample>> samples_;
};

}  // namespace bench

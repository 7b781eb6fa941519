/*
 * Stores timed runs under a measurement and a record count, and reduces them to printed tables
 * with verdicts. Runs enter through add(), and print() works from whatever has been stored by
 * then, so the runs must be added first. Medians are worked out from the samples on each request
 * and nothing is cached, so printing changes no state. Two constant tables drive the output: one
 * pairs program figures with limits and goals for the per-size tables, the other names the growth
 * expected of each measurement for the fit across sizes. Times stay in seconds and memory in KiB
 * until they are formatted, and goals are checked on the unrounded values.
 */
#include "session_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "records/patient_record.hpp"

namespace bench {
namespace {

constexpr double kib_in_mib = 1024.0;
// Kept in KiB, 16384, because the recorded peaks are compared with it directly.
constexpr double bounded_peak_kib = 16 * kib_in_mib;  // 16 MiB
// The sort holds the file's records; beyond them it may take this share of the file's size.
constexpr double sort_memory_beyond_file = 0.3;
// A run held to this many processors or fewer is held to the looser goals.
constexpr unsigned few_cores = 2;

// bounded: 16 MiB; times_file: the file and 0.3 times the file, at least 16 MiB.
enum class memory_goal { none, baseline, bounded, times_file };

// One row of a size's table: a program figure, the limit it is held against and the goals.
struct comparison {
    // Empty in a row that holds the operation above it against a further limit, which leaves the
    // first column blank.
    std::string_view operation;
    measure program;
    // Without a limit the row shows only the program's time and memory: no ratio is formed, so a
    // ratio goal would have no effect.
    std::optional<measure> limit;
    std::string_view limit_label;
    double ratio_goal;  // 0: no goal
    // Chooses < instead of <= for the ratio goal, both in the check and in the printed goal.
    bool strictly_below;
    memory_goal memory;
    // Last and with a default, so that rows with a single goal can leave it out.
    double few_cores_ratio_goal = 0;  // 0: the same goal on few cores
};

// Rows print in this order, so a row with an empty operation must stay directly below the one it
// continues. Those rows carry memory_goal::none, because the peak belongs to the operation and
// already stands in its first row. The sort, for example, is held to 0.5 times the single-threaded
// sort, to less than the sort on all threads, and to 1.3 times the copy, or 2.0 times on few
// cores.
constexpr comparison comparisons[] = {
    {"start-up to the title screen", measure::start_up, {}, "", 0, false, memory_goal::baseline},
    {"listing (menu 2): its last page", measure::listing, measure::cat, "cat", 0.1, false,
     memory_goal::bounded},
    {"page: Home, the first page", measure::first_page, measure::cat, "cat", 0.1, false,
     memory_goal::bounded},
    {"page: PgDn, the next page", measure::next_page, measure::cat, "cat", 0.1, false,
     memory_goal::bounded},
    {"F3: the last record's name", measure::finding_last, measure::grep_count, "grep -F -c", 1.0,
     false, memory_goal::bounded},
    {"sort (menu 6) and its listing", measure::sort, measure::sort_single_synced,
     "sort -s -j1 + sync", 0.5, false, memory_goal::times_file},
    {"", measure::sort, measure::sort_all_threads, "sort, all threads", 1.0, true,
     memory_goal::none},
    {"", measure::sort, measure::copy_synced, "cp + sync", 1.3, false, memory_goal::none, 2.0},
    {"deletion of record 1: the move", measure::deletion, measure::shift, "dd shift + fsync", 2.0,
     false, memory_goal::bounded},
    {"deletion of the middle record", measure::deletion_middle, measure::shift_middle,
     "dd shift + fsync", 2.0, false, memory_goal::bounded},
    {"deletion, 1,000th from the end", measure::deletion_near_end, measure::shift_near_end,
     "dd shift + fsync", 3.0, false, memory_goal::bounded},
    {"addition: choice to 1st question", measure::addition_question, measure::append,
     "append a record", 1.0, false, memory_goal::bounded},
    {"addition: diagnosis to saved", measure::addition_saved, measure::append, "append a record",
     1.0, false, memory_goal::bounded},
    {"editing: number to field menu", measure::editing_field_menu, measure::append,
     "append a record", 1.0, false, memory_goal::bounded},
    {"editing: new value to saved", measure::editing_saved, measure::append, "append a record", 1.0,
     false, memory_goal::bounded},
    {"", measure::editing_saved, measure::write_one_record, "dd 1 record + fsync", 5.0, false,
     memory_goal::none},
};

// How time grows with the file; `sublinear` is what a fit shows when fixed costs (a process, a
// terminal, an fsync) outweigh the growth over the small sizes.
enum class growth { constant, sublinear, linear, n_log_n, faster };

// Pairs a measurement with the growth its fitted exponent is judged against; the tables per size
// don't use it.
struct expected_growth {
    measure what;
    std::string_view operation;
    growth expected;
};

// The program's operations, then the limits, whose growth tells what the machine itself does.
constexpr expected_growth growths[] = {
    {measure::start_up, "start-up", growth::constant},
    {measure::listing, "listing", growth::constant},
    {measure::sort, "sort and its listing", growth::n_log_n},
    {measure::deletion, "deletion of record 1: the move", growth::linear},
    {measure::deletion_middle, "deletion of the middle record", growth::linear},
    {measure::deletion_near_end, "deletion, 1,000th from the end", growth::constant},
    {measure::addition_question, "addition: choice to 1st question", growth::constant},
    {measure::addition_saved, "addition: diagnosis to saved", growth::constant},
    {measure::editing_field_menu, "editing: number to field menu", growth::constant},
    {measure::editing_saved, "editing: new value to saved", growth::constant},
    {measure::first_page, "page: Home", growth::constant},
    {measure::next_page, "page: PgDn", growth::constant},
    {measure::finding_last, "F3: the last record's name", growth::linear},
    {measure::cat, "limit: cat", growth::linear},
    {measure::sort_single_synced, "limit: sort -s -j1 + sync", growth::n_log_n},
    {measure::sort_all_threads, "limit: sort, all threads", growth::n_log_n},
    {measure::copy_synced, "limit: cp + sync", growth::linear},
    {measure::shift, "limit: dd shift + fsync", growth::linear},
    {measure::shift_middle, "limit: dd shift of half + fsync", growth::linear},
    {measure::shift_near_end, "limit: dd shift of 999 + fsync", growth::constant},
    {measure::write_one_record, "limit: dd 1 record + fsync", growth::constant},
    {measure::append, "limit: append a record", growth::constant},
    {measure::append_synced, "limit: append + fsync", growth::constant},
    {measure::grep_count, "limit: grep -F -c", growth::linear},
};

// Takes its own copy because it sorts. The values must not be empty: with none, the even branch
// would read before the start, so both callers check first. An even number gives the mean of the
// two middle values: 1, 2, 4, 9 has middle 2 and gives (2 + 4) / 2 = 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string with_thousands(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets
        // one before index 1 (six left) and index 4 (three left). The test on at keeps 300000 from
        // starting with a comma.
        if (at > 0 && (digits.size() - at) % 3 == 0) {
            grouped.push_back(',');
        }
        grouped.push_back(digits[at]);
    }
    return grouped;
}

std::string milliseconds(std::optional<double> seconds) {
    // A figure that wasn't measured becomes an empty cell, so callers can pass a median on without
    // checking it.
    if (!seconds) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", *seconds * 1000);
    return text;
}

std::string mebibytes(double kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", kib / kib_in_mib);
    return text;
}

std::string_view verdict(bool met) {
    return met ? "met" : "MISSED";
}

std::string ratio_goal_text(const comparison& row, double goal) {
    char text[16];
    // The goal is printed with one decimal while the check uses the full value, so a goal such as
    // 0.25 would be shown rounded.
    std::snprintf(text, sizeof text, "%s %.1f", row.strictly_below ? "<" : "<=", goal);
    return text;
}

// The fitted k of time = a * n^k, least squares on the logarithms.
double fitted_exponent(const std::vector<std::pair<double, double>>& count_and_seconds) {
    // Taking logarithms turns the curve into the line log t = log a + k log n, and k is its slope.
    // Counts and seconds must be above zero for the logarithm, and at least two counts must
    // differ, or the variance is zero and the division has no meaning. The points (1000, 0.01 s)
    // and (10000, 0.1 s) rise by the same factor of ten on both axes and give k = 1.
    double mean_x = 0;
    double mean_y = 0;
    for (const auto& [count, seconds] : count_and_seconds) {
        mean_x += std::log(count);
        mean_y += std::log(seconds);
    }
    const auto points = static_cast<double>(count_and_seconds.size());
    mean_x /= points;
    mean_y /= points;
    double covariance = 0;
    double variance = 0;
    for (const auto& [count, seconds] : count_and_seconds) {
        covariance += (std::log(count) - mean_x) * (std::log(seconds) - mean_y);
        variance += (std::log(count) - mean_x) * (std::log(count) - mean_x);
    }
    // Both are plain sums; dividing each by the number of points would cancel out. The intercept,
    // log a, isn't needed because only the growth is reported.
    return covariance / variance;
}

// How k reads: n log n over these sizes shows as a little above 1 (1 + 1 / ln n).
growth growth_of(double k) {
    // The bounds are tested from the bottom up, so each test relies on the ones before it. A
    // negative k, a time that falls as the file grows, also counts as constant. By the formula
    // above, n log n shows as about 1.14 near 1,000 records and 1.07 near 1,000,000, on either
    // side of the bound of 1.1 between linear and n log n.
    if (k < 0.2) {
        return growth::constant;
    }
    if (k < 0.85) {
        return growth::sublinear;
    }
    if (k <= 1.1) {
        return growth::linear;
    }
    return k <= 1.25 ? growth::n_log_n : growth::faster;
}

std::string_view name_of(growth kind) {
    switch (kind) {
        case growth::constant:
            return "constant";
        case growth::sublinear:
            return "sublinear";
        case growth::linear:
            return "linear";
        case growth::n_log_n:
            return "n log n";
        case growth::faster:
            return "faster";
    }
    return "";
}

// Over a thousandfold range of sizes n log n and linear differ by less than the noise (k of 1.08
// against 1), so either shows the growth of a sort.
bool shows_as(growth shown, growth expected) {
    // The allowance goes one way: where linear is expected, a fit that shows n log n doesn't
    // match.
    return shown == expected || (expected == growth::n_log_n && shown == growth::linear);
}

// Judges the fit over all sizes first and turns to the last two sizes only when that fit is slower
// than expected. With linear expected, k = 0.6 reads as sublinear; if the last two sizes give
// 0.95, the verdict is a match over the large sizes, and if they give 0.7, it is that fixed costs
// outweigh the growth.
std::string growth_verdict(double k, double large_size_k, growth expected) {
    const growth shown = growth_of(k);
    if (shows_as(shown, expected)) {
        return "matches";
    }
    // Compares by the order in which growth declares its values, slowest to fastest; a new value
    // must be put in its place in that order.
    if (shown > expected) {
        return "grows faster than expected";
    }
    // Only a growth slower than expected gets this far. Where constant is expected that can't
    // happen, as nothing ranks below it.
    const growth at_large_sizes = growth_of(large_size_k);
    if (shows_as(at_large_sizes, expected)) {
        return "matches over the large sizes; fixed costs flatten the small ones";
    }
    if (at_large_sizes > expected) {
        return "flat over the small sizes, faster than expected over the large ones";
    }
    return "no faster than expected; fixed costs outweigh the growth";
}

}  // namespace

// These names are not always the enumerators' own: deletion is called deletion_move, for instance.
// With no default case, a compiler can warn when a new measurement is missing here; the empty
// result below covers only values outside the enumeration.
std::string_view name_of(measure what) {
    switch (what) {
        case measure::start_up:
            return "start_up";
        case measure::listing:
            return "listing";
        case measure::sort:
            return "sort";
        case measure::deletion:
            return "deletion_move";
        case measure::deletion_middle:
            return "deletion_of_the_middle";
        case measure::deletion_near_end:
            return "deletion_1000th_from_the_end";
        case measure::addition_question:
            return "addition_to_first_question";
        case measure::addition_saved:
            return "addition_to_closing_prompt";
        case measure::editing_field_menu:
            return "editing_to_field_menu";
        case measure::editing_saved:
            return "editing_to_closing_prompt";
        case measure::first_page:
            return "first_page";
        case measure::next_page:
            return "next_page";
        case measure::finding_last:
            return "finding_the_last_record";
        case measure::cat:
            return "cat";
        case measure::sort_single_synced:
            return "sort_single_thread_and_sync";
        case measure::sort_all_threads:
            return "sort_all_threads";
        case measure::copy_synced:
            return "copy_and_sync";
        case measure::shift:
            return "dd_shift";
        case measure::shift_middle:
            return "dd_shift_behind_the_middle";
        case measure::shift_near_end:
            return "dd_shift_of_999";
        case measure::write_one_record:
            return "dd_one_record_and_fsync";
        case measure::append:
            return "append";
        case measure::append_synced:
            return "append_and_fsync";
        case measure::grep_count:
            return "grep_count";
    }
    return "";
}

void session_results::add(measure what, std::int32_t count, sample taken) {
    // The first run of a measurement at a count creates its list, and later runs are appended, so
    // repeated calls add samples and replace none.
    samples_[{what, count}].push_back(taken);
}

std::optional<double> session_results::median_seconds(measure what, std::int32_t count) const {
    // Looks up with find, which doesn't insert, so asking for something unmeasured leaves no empty
    // entry behind that counts() would pick up.
    const auto found = samples_.find({what, count});
    if (found == samples_.end() || found->second.empty()) {
        return std::nullopt;
    }
    std::vector<double> seconds;
    for (const sample& taken : found->second) {
        seconds.push_back(taken.seconds);
    }
    return median(seconds);
}

std::optional<double> session_results::median_peak_kib(measure what, std::int32_t count) const {
    const auto found = samples_.find({what, count});
    if (found == samples_.end()) {
        return std::nullopt;
    }
    // Only the runs that recorded a peak take part, so this median may rest on fewer runs than the
    // one of the seconds. If none did, the result is empty, which also keeps median() from getting
    // an empty list.
    std::vector<double> peaks;
    for (const sample& taken : found->second) {
        if (taken.peak_kib) {
            peaks.push_back(static_cast<double>(*taken.peak_kib));
        }
    }
    return peaks.empty() ? std::nullopt : std::optional<double>(median(peaks));
}

std::vector<std::int32_t> session_results::counts() const {
    // The map is ordered by measurement first, so the same count turns up once for each
    // measurement and not in rising order overall. The set removes the repeats and sorts;
    // print_growth relies on the rising order to find the largest sizes at the end.
    std::set<std::int32_t> seen;
    for (const auto& [key, taken] : samples_) {
        seen.insert(key.second);
    }
    return {seen.begin(), seen.end()};
}

void session_results::print(std::ostream& out) const {
    for (const std::int32_t count : counts()) {
        print_size(out, count);
    }
    print_growth(out);
}

void session_results::print_size(std::ostream& out, std::int32_t count) const {
    // The count is widened before the multiplication so that the size in bytes of a large file
    // isn't computed in 32 bits.
    const std::uint64_t file_size = static_cast<std::uint64_t>(count) * records::record_size;
    const auto runs = [&] {
        std::size_t most = 0;
        // Takes the largest number of runs among the program's measurements at this size. A
        // measurement with fewer runs still stands under that heading, and limits are left out
        // even if they ran more often.
        for (const auto& [key, taken] : samples_) {
            most =
                key.second == count && !is_limit(key.first) ? std::max(most, taken.size()) : most;
        }
        return most;
    }();
    out << "\n== " << with_thousands(static_cast<std::uint64_t>(count)) << " records ("
        << with_thousands(file_size) << " bytes), medians of " << runs
        << " runs of the program (its limits run beside each), on " << cores_ << " processor"
        << (cores_ == 1 ? "" : "s") << "\n";
    char line[256];
    // The 30 columns of the limit heading cover two cells in the rows below, the label of 18 and
    // the time of 11 with a space between; the two formats must be changed together.
    std::snprintf(line, sizeof line, "%-33s %11s   %-30s %6s %7s %-7s %10s %14s %-7s\n",
                  "operation", "program", "limit", "ratio", "goal", "verdict", "peak RSS", "goal",
                  "verdict");
    out << line;
    for (const comparison& row : comparisons) {
        const auto program = median_seconds(row.program, count);
        // Operations that weren't measured at this size leave out their row, so a partial run
        // prints a shorter table.
        if (!program) {
            continue;
        }
        const auto limit = row.limit ? median_seconds(*row.limit, count) : std::nullopt;
        std::string ratio;
        std::string goal;
        std::string_view time_verdict;
        // The looser goal needs both few processors and a value of its own: the copy row is held
        // to 2.0 on two processors and to 1.3 on three, while a row that leaves the value at 0
        // keeps its usual goal.
        const double ratio_goal = cores_ <= few_cores && row.few_cores_ratio_goal > 0
                                      ? row.few_cores_ratio_goal
                                      : row.ratio_goal;
        // A limit that is unmeasured or has a median of zero gives no ratio, so the goal and
        // verdict cells stay empty too.
        if (limit && *limit > 0) {
            const double value = *program / *limit;
            char text[16];
            // Rounding affects only the text. A ratio of 1.304 prints as 1.30 and still misses a
            // goal of 1.3.
            std::snprintf(text, sizeof text, "%.2f", value);
            ratio = text;
            if (ratio_goal > 0) {
                goal = ratio_goal_text(row, ratio_goal);
                time_verdict =
                    verdict(row.strictly_below ? value < ratio_goal : value <= ratio_goal);
            }
        }
        std::string peak;
        std::string memory;
        std::string_view memory_verdict;
        const auto peak_kib = median_peak_kib(row.program, count);
        if (peak_kib && row.memory != memory_goal::none) {
            peak = mebibytes(*peak_kib);
            // The baseline shows its peak for comparison only and gets no verdict.
            if (row.memory == memory_goal::baseline) {
                memory = "(baseline)";
            } else {
                // The sort's share grows with the file; where that is less than the bound of
                // the other operations, that bound holds instead.
                const double most =
                    row.memory == memory_goal::bounded
                        ? bounded_peak_kib
                        : std::max(bounded_peak_kib, (1 + sort_memory_beyond_file) *
                                                         static_cast<double>(file_size) / 1024.0);
                // For a sort of a 100 MiB file the bound is 1.3 times the file, 130 MiB; for 10
                // MiB that would be 13 MiB, so 16 MiB holds.
                memory = "<= " + mebibytes(most);
                memory_verdict = verdict(*peak_kib <= most);
            }
        }
        // A string_view need not end in a null character, which %s requires, so each is copied
        // into a string. These temporaries last until the call has finished, which keeps their
        // c_str() pointers valid.
        std::snprintf(line, sizeof line, "%-33s %11s   %-18s %11s %6s %7s %-7s %10s %14s %-7s\n",
                      std::string(row.operation).c_str(), milliseconds(program).c_str(),
                      std::string(row.limit_label).c_str(), milliseconds(limit).c_str(),
                      ratio.c_str(), goal.c_str(), std::string(time_verdict).c_str(), peak.c_str(),
                      memory.c_str(), std::string(memory_verdict).c_str());
        out << line;
    }
    print_sort_memory(out, count);
    // This measurement has no row in the table above and no goal; its median is given only as a
    // yardstick.
    if (const auto synced = median_seconds(measure::append_synced, count)) {
        out << "(for reference: appending one record with fsync takes " << milliseconds(synced)
            << ")\n";
    }
}

// The sort's peak beside the file it holds: what it takes beyond the file's own size.
void session_results::print_sort_memory(std::ostream& out, std::int32_t count) const {
    const auto peak_kib = median_peak_kib(measure::sort, count);
    // No recorded peak for the sort at this size means no line at all.
    if (!peak_kib) {
        return;
    }
    const double file_kib = static_cast<double>(count) * records::record_size / 1024.0;
    // Becomes negative when the peak is smaller than the file, and then meets the goal. The
    // allowance is 30 MiB for a file of 100 MiB, and the 16 MiB bound takes over below about 53
    // MiB, where 0.3 times the file is less.
    const double beyond = *peak_kib - file_kib;
    // A small file's sort is held to the bound of the other operations instead.
    const double most = std::max(bounded_peak_kib, sort_memory_beyond_file * file_kib);
    char line[200];
    std::snprintf(line, sizeof line,
                  "(the sort's peak: the file's %s and %s beyond it, %.2f times the file; goal "
                  "<= %.1f times, at least %s: %s)\n",
                  mebibytes(file_kib).c_str(), mebibytes(beyond).c_str(), beyond / file_kib,
                  sort_memory_beyond_file, mebibytes(bounded_peak_kib).c_str(),
                  std::string(verdict(beyond <= most)).c_str());
    out << line;
}

void session_results::print_growth(std::ostream& out) const {
    const std::vector<std::int32_t> sizes = counts();
    out << "\n== growth with the file, time = a * n^k fitted on the logarithms (least squares)\n";
    // A slope needs two different sizes, so with one the section ends after a hint on how to get
    // more.
    if (sizes.size() < 2) {
        out << "(needs two sizes or more: --records=1000,30000,300000,1000000)\n";
        return;
    }
    std::string over;
    for (const std::int32_t count : sizes) {
        over += (over.empty() ? "" : ", ") + with_thousands(static_cast<std::uint64_t>(count));
    }
    out << "over " << over << " records; k is about 0 for constant, 1 for linear, a little above"
        << " 1 for n log n\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-33s %6s %16s   %-10s %-10s %s\n", "operation", "k",
                  "k (last 2 sizes)", "expected", "shown", "verdict");
    out << line;
    for (const expected_growth& row : growths) {
        std::vector<std::pair<double, double>> points;
        for (const std::int32_t count : sizes) {
            // Sizes where the operation wasn't measured are passed over, as are medians of zero,
            // whose logarithm is not finite. The points keep the rising order of the sizes.
            if (const auto seconds = median_seconds(row.what, count); seconds && *seconds > 0) {
                points.emplace_back(static_cast<double>(count), *seconds);
            }
        }
        // Checked for each operation, since it may have been measured at fewer sizes than the
        // whole session; it also makes stepping back two points below valid.
        if (points.size() < 2) {
            continue;
        }
        const double k = fitted_exponent(points);
        // Fits the operation's own two largest sizes, where fixed costs weigh least. With just two
        // points this equals k, so the second look in growth_verdict can't change the outcome.
        const double last_k = fitted_exponent({points.end() - 2, points.end()});
        // The shown growth comes from the fit over all sizes, so a row may read sublinear and
        // still have a verdict that matches over the large sizes.
        std::snprintf(line, sizeof line, "%-33s %6.2f %16.2f   %-10s %-10s %s\n",
                      std::string(row.operation).c_str(), k, last_k,
                      std::string(name_of(row.expected)).c_str(),
                      std::string(name_of(growth_of(k))).c_str(),
                      growth_verdict(k, last_k, row.expected).c_str());
        out << line;
    }
}

}  // namespace bench

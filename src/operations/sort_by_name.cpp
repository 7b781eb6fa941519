#include <cstdint>
#include <limits>
#include <vector>

#include "console/console.hpp"
#include "operations/listing_pages.hpp"
#include "operations/name_order.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/patient_record.hpp"
#include "records/record_file.hpp"
#include "stop/program_stop.hpp"
#include "text/cp866.hpp"

namespace operations {
namespace {

using namespace text::literals;

// The sort up to its closing prompt: the file is given back before the prompt waits, the sort's
// memory while it does.
memory_return sort_and_list(listing_pages& pages) {
    console::clear_screen();
    records::open_existing();
    const std::int64_t count = records::record_count();
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        stop::run_time_error(stop::code_out_of_memory);  // more places than a key can name
    }
    const std::vector<std::uint8_t> partial = records::read_partial_record();
    name_order order(count);
    if (!order.in_file_order()) {
        records::replace_contents(count, order.runs(), partial);
    }
    // The sorted file, listed from the records in memory while the file is still held.
    list_records(count, order.in_name_order(), pages);
    records::close_file();
    return order.give_back();
}

}  // namespace

void sort_by_name() {
    listing_pages pages;
    const memory_return returning = sort_and_list(pages);
    pages.wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations

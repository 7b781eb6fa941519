#include <algorithm>
#include <numeric>
#include <vector>

#include "console/console.hpp"
#include "operations/operations.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"

namespace operations {
namespace {

// The stable order of the records by name: order[i] is the index of the record that belongs at
// place i. Equal names keep their file order.
std::vector<std::size_t> name_order(std::span<const records::patient_record> slots) {
    std::vector<std::size_t> order(slots.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
        return records::name_less(records::full_name(slots[left]),
                                  records::full_name(slots[right]));
    });
    return order;
}

// Puts every record at its place in `order`, following each cycle of the permutation with the
// spare record as the one buffer; every record moves once.
void rearrange(std::span<records::patient_record> slots, const std::vector<std::size_t>& order) {
    std::vector<bool> placed(slots.size(), false);
    records::patient_record& spare = records::swap_record();
    for (std::size_t start = 0; start < slots.size(); ++start) {
        if (placed[start] || order[start] == start) {
            continue;
        }
        spare = slots[start];
        std::size_t place = start;
        while (order[place] != start) {
            slots[place] = slots[order[place]];
            placed[place] = true;
            place = order[place];
        }
        slots[place] = spare;
        placed[place] = true;
    }
}

}  // namespace

void sort_by_name() {
    console::clear_screen();
    records::open_existing();
    const std::int32_t count = records::record_count();
    const auto slots = records::working_table().slots(1, count);
    records::read_records(slots);
    rearrange(slots, name_order(slots));
    records::seek_record(0);
    records::write_records(slots);
    records::close_file();
    list_file();
}

}  // namespace operations

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "console/console.hpp"
#include "operations/operations.hpp"
#include "records/patient_table.hpp"
#include "records/record_file.hpp"
#include "stop/program_stop.hpp"

namespace operations {
namespace {

// A name with its first eight bytes as one big-endian number, zero-padded. Two prefixes that
// differ order their names as the full byte comparison would (a name that ends early pads with
// the smallest byte), so most comparisons never touch the record table.
struct sort_key {
    std::uint64_t prefix;
    std::string_view name;
    std::size_t index;
};

sort_key key_of(const records::patient_record& record, std::size_t index) {
    const std::string_view name = records::full_name(record);
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < sizeof prefix; ++i) {
        const auto byte = i < name.size() ? static_cast<unsigned char>(name[i]) : 0u;
        prefix = (prefix << 8) | byte;
    }
    return {prefix, name, index};
}

bool sorts_before(const sort_key& left, const sort_key& right) {
    if (left.prefix != right.prefix) {
        return left.prefix < right.prefix;
    }
    return records::name_less(left.name, right.name);
}

// The stable order of the records by name: order[i] is the index of the record that belongs at
// place i. Equal names keep their file order.
std::vector<std::size_t> name_order(std::span<const records::patient_record> slots) {
    std::vector<sort_key> keys;
    keys.reserve(slots.size());
    for (std::size_t index = 0; index < slots.size(); ++index) {
        keys.push_back(key_of(slots[index], index));
    }
    std::stable_sort(keys.begin(), keys.end(), sorts_before);
    std::vector<std::size_t> order(keys.size());
    std::transform(keys.begin(), keys.end(), order.begin(),
                   [](const sort_key& key) { return key.index; });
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

// Every record of the open file, in file order. The sort is the one operation that holds the
// whole file; when it does not fit in memory the program stops with code 8 before anything is
// written.
std::vector<records::patient_record> all_records(std::int64_t count) {
    std::vector<records::patient_record> loaded;
    try {
        loaded.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        stop::run_time_error(stop::code_out_of_memory);
    } catch (const std::length_error&) {
        stop::run_time_error(stop::code_out_of_memory);
    }
    records::read_records(loaded);
    return loaded;
}

bool in_order(const std::vector<std::size_t>& order) {
    for (std::size_t place = 0; place < order.size(); ++place) {
        if (order[place] != place) {
            return false;
        }
    }
    return true;
}

}  // namespace

void sort_by_name() {
    console::clear_screen();
    records::open_existing();
    const std::int64_t count = records::record_count();
    std::vector<records::patient_record> loaded = all_records(count);
    const std::vector<std::uint8_t> partial = records::read_partial_record();
    try {
        const std::vector<std::size_t> order = name_order(loaded);
        if (in_order(order)) {
            records::close_file();
            list_file();
            return;
        }
        rearrange(loaded, order);
    } catch (const std::bad_alloc&) {
        stop::run_time_error(stop::code_out_of_memory);
    }
    records::replace_contents(loaded, partial);
    records::close_file();
    list_file();
}

}  // namespace operations

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "console/console.hpp"
#include "operations/operations.hpp"
#include "operations/wait_for_enter.hpp"
#include "records/patient_record.hpp"
#include "records/record_file.hpp"
#include "records/record_memory.hpp"
#include "stop/program_stop.hpp"
#include "text/cp866.hpp"

namespace operations {
namespace {

using namespace text::literals;

// A name's first 32 bytes as four big-endian numbers, zero-padded, with its length and its
// place in the file. Names whose prefixes differ are ordered by the prefixes alone, as the full
// byte comparison would order them (a name that ends early pads with the smallest byte), so most
// comparisons never touch the records; equal names keep their file order through the place.
struct sort_key {
    std::uint64_t prefix[4];
    std::uint32_t place;
    std::uint8_t length;
};

constexpr std::size_t prefix_bytes = sizeof(sort_key::prefix);

std::uint64_t big_endian_word(std::string_view name, std::size_t from) {
    std::uint64_t word = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        word = (word << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return word;
}

sort_key key_of(const records::patient_record& record, std::uint32_t place) {
    const std::string_view name = records::full_name(record);
    return {{big_endian_word(name, 0), big_endian_word(name, 8), big_endian_word(name, 16),
             big_endian_word(name, 24)},
            place,
            static_cast<std::uint8_t>(name.size())};
}

// The code page 866 byte order of the names, then the file order: a total order, so an unstable
// sort gives the stable result.
class name_then_place {
  public:
    explicit name_then_place(std::span<const records::patient_record> loaded) : loaded_(loaded) {}

    bool operator()(const sort_key& left, const sort_key& right) const {
        for (std::size_t word = 0; word < std::size(left.prefix); ++word) {
            if (left.prefix[word] != right.prefix[word]) {
                return left.prefix[word] < right.prefix[word];
            }
        }
        if (left.length != right.length || left.length > prefix_bytes) {
            // Equal prefixes: a name shorter than the prefix is the start of the other one.
            if (std::min(left.length, right.length) <= prefix_bytes) {
                return left.length < right.length;
            }
            const std::string_view left_rest = rest_of(left);
            const std::string_view right_rest = rest_of(right);
            if (left_rest != right_rest) {
                return records::name_less(left_rest, right_rest);
            }
        }
        return left.place < right.place;
    }

  private:
    std::string_view rest_of(const sort_key& key) const {
        return records::full_name(loaded_[key.place]).substr(prefix_bytes);
    }

    std::span<const records::patient_record> loaded_;
};

// Memory for `count` objects of type T that the sort cannot do without, uninitialised: when it
// cannot be had, the program stops with code 8 before anything is written.
template <typename T>
std::span<T> allocate_or_stop(records::bulk& memory, std::int64_t count,
                              records::first_touch touch = records::first_touch::at_once) {
    if (count < 0 ||
        static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        stop::run_time_error(stop::code_out_of_memory);
    }
    const std::size_t size = static_cast<std::size_t>(count) * sizeof(T);
    memory = records::bulk_memory(size, touch);
    if (memory == nullptr) {
        stop::run_time_error(stop::code_out_of_memory);
    }
    // Fresh memory from the system: the objects begin their lives in it, to be filled.
    return {static_cast<T*>(memory.get()), static_cast<std::size_t>(count)};
}

// Parts of the file sorted side by side, one thread a part, when the file is large enough for
// that to pay; every thread is joined before the sort goes on.
constexpr std::size_t smallest_part = 1 << 16;
constexpr unsigned most_parts = 16;

std::size_t part_count(std::size_t records) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(records / smallest_part, 1, std::min(cores, most_parts));
}

// The keys of records first .. end - 1, sorted.
void sort_part(std::span<sort_key> keys, std::span<const records::patient_record> loaded,
               std::size_t first, std::size_t end) {
    for (std::size_t place = first; place < end; ++place) {
        keys[place] = key_of(loaded[place], static_cast<std::uint32_t>(place));
    }
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(first),
              keys.begin() + static_cast<std::ptrdiff_t>(end), name_then_place(loaded));
}

void sort_parts(std::span<sort_key> keys, std::span<const records::patient_record> loaded,
                std::span<const std::size_t> bounds) {
    std::vector<std::thread> workers;
    workers.reserve(bounds.size());  // no growing once threads run: each must be joined
    for (std::size_t part = 1; part + 1 < bounds.size(); ++part) {
        try {
            workers.emplace_back(sort_part, keys, loaded, bounds[part], bounds[part + 1]);
        } catch (const std::system_error&) {
            sort_part(keys, loaded, bounds[part], bounds[part + 1]);  // no thread to be had
        }
    }
    sort_part(keys, loaded, bounds[0], bounds[1]);
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// The places of the records in name order, merged from the sorted parts of `keys`.
void merge_parts(std::span<const sort_key> keys, std::span<const records::patient_record> loaded,
                 std::span<const std::size_t> bounds, std::span<std::uint32_t> order) {
    const name_then_place before(loaded);
    std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
    // A heap of the parts that have keys left, the smallest next key on top.
    std::vector<std::size_t> parts;
    const auto later = [&](std::size_t left, std::size_t right) {
        return before(keys[next[right]], keys[next[left]]);
    };
    for (std::size_t part = 0; part < next.size(); ++part) {
        if (next[part] < bounds[part + 1]) {
            parts.push_back(part);
        }
    }
    std::make_heap(parts.begin(), parts.end(), later);
    for (std::uint32_t& place : order) {
        std::pop_heap(parts.begin(), parts.end(), later);
        const std::size_t part = parts.back();
        place = keys[next[part]++].place;
        if (next[part] < bounds[part + 1]) {
            std::push_heap(parts.begin(), parts.end(), later);
        } else {
            parts.pop_back();
        }
    }
}

// The places of the records in stable name order: order[i] is the place in the file of the
// record that belongs at place i.
std::span<const std::uint32_t> name_order(records::bulk& key_memory, records::bulk& order_memory,
                                          std::span<const records::patient_record> loaded) {
    const auto count = static_cast<std::int64_t>(loaded.size());
    // The threads that fill the keys map their pages side by side.
    const auto keys =
        allocate_or_stop<sort_key>(key_memory, count, records::first_touch::when_used);
    const auto order = allocate_or_stop<std::uint32_t>(order_memory, count);
    const std::size_t parts = part_count(loaded.size());
    std::vector<std::size_t> bounds;
    for (std::size_t part = 0; part <= parts; ++part) {
        bounds.push_back(loaded.size() * part / parts);
    }
    sort_parts(keys, loaded, bounds);
    merge_parts(keys, loaded, bounds, order);
    return order;
}

bool in_file_order(std::span<const std::uint32_t> order) {
    for (std::size_t place = 0; place < order.size(); ++place) {
        if (order[place] != place) {
            return false;
        }
    }
    return true;
}

// The sort up to its closing prompt: the file and the sort's memory are given back before the
// prompt waits.
void sort_and_list() {
    console::clear_screen();
    records::open_existing();
    records::remove_abandoned_files();  // what a sort cut off by a kill left behind
    const std::int64_t count = records::record_count();
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        stop::run_time_error(stop::code_out_of_memory);  // more places than a key can name
    }
    const auto mapped = records::map_records();
    const std::span<const records::patient_record> loaded = mapped->records();
    const std::vector<std::uint8_t> partial = records::read_partial_record();
    records::bulk key_memory;
    records::bulk order_memory;
    const std::span<const std::uint32_t> order = name_order(key_memory, order_memory, loaded);

    const records::record_fetch in_name_order = [&](std::int64_t first,
                                                    std::span<records::patient_record> into) {
        const std::span<const std::uint32_t> places =
            order.subspan(static_cast<std::size_t>(first), into.size());
        constexpr std::size_t look_ahead = 16;
        for (std::size_t i = 0; i < into.size(); ++i) {
            if (i + look_ahead < into.size()) {
                __builtin_prefetch(&loaded[places[i + look_ahead]]);
            }
            into[i] = loaded[places[i]];
        }
    };
    if (!in_file_order(order)) {
        records::replace_contents(count, in_name_order, partial);
    }
    // The sorted file, listed from the records in memory while the file is still held.
    list_records(count, in_name_order);
    records::close_file();
}

}  // namespace

void sort_by_name() {
    sort_and_list();
    wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations

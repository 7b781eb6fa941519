#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "console/console.hpp"
#include "console/cp866.hpp"
#include "menu/wait_for_enter.hpp"
#include "operations/operations.hpp"
#include "records/record_file.hpp"
#include "stop/program_stop.hpp"

namespace operations {
namespace {

using namespace console::literals;

// A name's first 24 bytes as three big-endian numbers, zero-padded, with its length and its
// place in the file. Names whose prefixes differ are ordered by the prefixes alone, as the full
// byte comparison would order them (a name that ends early pads with the smallest byte), so most
// comparisons never touch the records; equal names keep their file order through the place.
struct sort_key {
    std::uint64_t prefix[3];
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
    return {{big_endian_word(name, 0), big_endian_word(name, 8), big_endian_word(name, 16)},
            place,
            static_cast<std::uint8_t>(name.size())};
}

// The code page 866 byte order of the names, then the file order: a total order, so an unstable
// sort gives the stable result.
class name_then_place {
  public:
    explicit name_then_place(std::span<const records::patient_record> loaded) : loaded_(loaded) {}

    bool operator()(const sort_key& left, const sort_key& right) const {
        for (std::size_t word = 0; word < 3; ++word) {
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

// Memory that the sort cannot do without: when it cannot be had, the program stops with code 8
// before anything is written.
template <typename T>
std::unique_ptr<T[]> allocate_or_stop(std::int64_t count) {
    if (count < 0 ||
        static_cast<std::uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        stop::run_time_error(stop::code_out_of_memory);
    }
    // Uninitialised: every element is filled before it is read.
    T* memory = new (std::nothrow) T[static_cast<std::size_t>(count)];
    if (memory == nullptr) {
        stop::run_time_error(stop::code_out_of_memory);
    }
    return std::unique_ptr<T[]>(memory);
}

// Every record of the open file, in file order.
std::span<records::patient_record> load_records(std::unique_ptr<std::byte[]>& memory,
                                                std::int64_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        stop::run_time_error(stop::code_out_of_memory);  // more places than a key can name
    }
    memory = allocate_or_stop<std::byte>(count * static_cast<std::int64_t>(records::record_size));
    // A byte array holds records as they lie on disk; the records begin their lives in it.
    const std::span loaded(reinterpret_cast<records::patient_record*>(memory.get()),
                           static_cast<std::size_t>(count));
    records::read_records(loaded);
    return loaded;
}

std::span<sort_key> sorted_keys(std::unique_ptr<sort_key[]>& memory,
                                std::span<const records::patient_record> loaded) {
    memory = allocate_or_stop<sort_key>(static_cast<std::int64_t>(loaded.size()));
    const std::span keys(memory.get(), loaded.size());
    for (std::size_t place = 0; place < loaded.size(); ++place) {
        keys[place] = key_of(loaded[place], static_cast<std::uint32_t>(place));
    }
    std::sort(keys.begin(), keys.end(), name_then_place(loaded));
    return keys;
}

bool in_file_order(std::span<const sort_key> keys) {
    for (std::size_t place = 0; place < keys.size(); ++place) {
        if (keys[place].place != place) {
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
    std::unique_ptr<std::byte[]> record_memory;
    std::unique_ptr<sort_key[]> key_memory;
    const std::span<const records::patient_record> loaded = load_records(record_memory, count);
    const std::vector<std::uint8_t> partial = records::read_partial_record();
    const std::span<const sort_key> keys = sorted_keys(key_memory, loaded);

    const records::record_fetch in_name_order = [&](std::int64_t first,
                                                    std::span<records::patient_record> into) {
        for (std::size_t i = 0; i < into.size(); ++i) {
            into[i] = loaded[keys[static_cast<std::size_t>(first) + i].place];
        }
    };
    if (!in_file_order(keys)) {
        records::replace_contents(count, in_name_order, partial);
    }
    // The sorted file, listed from the records in memory while the file is still held.
    list_records(count, in_name_order);
    records::close_file();
    menu::wait_for_enter("нажмите enter"_cp866);
}

}  // namespace operations

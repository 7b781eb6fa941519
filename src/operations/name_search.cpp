#include "operations/name_search.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <limits>
#include <mutex>
#include <vector>

#include "records/patient_record.hpp"
#include "records/record_file.hpp"
#include "threads/threads.hpp"

namespace operations {
namespace {

// Code page 866: А-П 0x80-0x8F, Р-Я 0x90-0x9F, а-п 0xA0-0xAF, р-я 0xE0-0xEF, Ё ё 0xF0 0xF1,
// then Є є Ї ї Ў ў in pairs.
constexpr std::array<std::uint8_t, 256> fold_table = [] {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        int small = byte;
        if (byte >= 'A' && byte <= 'Z') {
            small = byte - 'A' + 'a';
        } else if (byte >= 0x80 && byte <= 0x8F) {
            small = byte + 0x20;
        } else if (byte >= 0x90 && byte <= 0x9F) {
            small = byte + 0x50;
        } else if (byte == 0xF0 || byte == 0xF1) {
            small = 0xA5;  // е
        } else if (byte >= 0xF2 && byte <= 0xF7) {
            small = byte | 1;
        }
        table[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(small);
    }
    // Е itself folds through the first Cyrillic range: 0x85 to 0xA5.
    return table;
}();

// Records read and searched at a time by one thread: small enough that many threads stay well
// inside the program's memory, large enough that a read costs little per record.
constexpr std::int64_t chunk_records = 2048;
// No more threads than this, and one only for a short file.
constexpr unsigned most_threads = 16;
constexpr std::int64_t chunks_per_thread = 8;

// The chunks in search order: those from `start` to the end, then those from the first record.
class search_chunks {
  public:
    search_chunks(std::int64_t count, std::int64_t start)
        : count_(count),
          start_(start),
          behind_((count - start + chunk_records - 1) / chunk_records),
          total_(behind_ + (start + chunk_records - 1) / chunk_records) {}

    std::int64_t total() const noexcept { return total_; }
    // The first record and the size of chunk `index`.
    std::pair<std::int64_t, std::int64_t> chunk(std::int64_t index) const noexcept {
        if (index < behind_) {
            const std::int64_t first = start_ + index * chunk_records;
            return {first, std::min(chunk_records, count_ - first)};
        }
        const std::int64_t first = (index - behind_) * chunk_records;
        return {first, std::min(chunk_records, start_ - first)};
    }

  private:
    std::int64_t count_;
    std::int64_t start_;
    std::int64_t behind_;
    std::int64_t total_;
};

bool holds(const records::patient_record& record, std::string_view text) noexcept {
    const std::string_view name = records::full_name(record);
    std::array<char, records::full_name_max> small{};
    for (std::size_t i = 0; i < name.size(); ++i) {
        small[i] = static_cast<char>(fold_table[static_cast<unsigned char>(name[i])]);
    }
    return std::string_view(small.data(), name.size()).find(text) != std::string_view::npos;
}

// The threads' shared state: chunks handed out in search order, and the earliest found.
class search {
  public:
    search(std::string_view text, const search_chunks& chunks) : text_(text), chunks_(chunks) {}

    void run() {
        std::vector<records::patient_record> buffer(static_cast<std::size_t>(chunk_records));
        for (;;) {
            const std::int64_t index = next_.fetch_add(1);
            if (index >= chunks_.total() || index > found_chunk_.load()) {
                return;
            }
            const auto [first, size] = chunks_.chunk(index);
            const std::span<records::patient_record> run(buffer.data(),
                                                         static_cast<std::size_t>(size));
            const records::file_outcome read = records::read_records_at(first, run);
            if (read) {
                note(index, read, -1);
                return;
            }
            for (std::size_t i = 0; i < run.size(); ++i) {
                if (holds(run[i], text_)) {
                    note(index, read, first + static_cast<std::int64_t>(i));
                    return;
                }
            }
        }
    }

    // What the earliest chunk with a match or a failed read gave.
    std::optional<std::int64_t> outcome(stop::source_place where) const {
        records::stop_unless_whole(failure_, where);
        return position_ >= 0 ? std::optional(position_) : std::nullopt;
    }

  private:
    void note(std::int64_t index, const records::file_outcome& read, std::int64_t position) {
        const std::scoped_lock hold(mutex_);
        if (index < found_chunk_.load()) {
            found_chunk_ = index;
            failure_ = read;
            position_ = position;
        }
    }

    std::string_view text_;
    const search_chunks& chunks_;
    std::atomic<std::int64_t> next_{0};
    std::atomic<std::int64_t> found_chunk_{std::numeric_limits<std::int64_t>::max()};
    std::mutex mutex_;
    records::file_outcome failure_;
    std::int64_t position_ = -1;
};

}  // namespace

std::string folded(std::string_view text) {
    std::string small(text);
    for (char& byte : small) {
        byte = static_cast<char>(fold_table[static_cast<unsigned char>(byte)]);
    }
    return small;
}

std::optional<std::int64_t> find_name(std::string_view text, std::int64_t count, std::int64_t start,
                                      stop::source_place where) {
    if (count <= 0) {
        return std::nullopt;
    }
    const std::string small = folded(text);
    const search_chunks chunks(count, std::clamp<std::int64_t>(start, 0, count - 1));
    search shared(small, chunks);
    const auto searchers = static_cast<unsigned>(
        std::clamp<std::int64_t>(chunks.total() / chunks_per_thread, 1,
                                 std::min(threads::processors_at_hand(), most_threads)));
    threads::side_by_side(searchers, [&shared](unsigned) { shared.run(); });
    return shared.outcome(where);
}

}  // namespace operations

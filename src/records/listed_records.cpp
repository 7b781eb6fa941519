/*
 * Keeps one checksum per shown position in an ordered map, which lets still_as_shown walk upward
 * from the lowest position, gather neighbours into runs and compare freshly read bytes with what
 * note stored last.
 */
#include "records/listed_records.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "records/checksum.hpp"

namespace records {
namespace {

std::uint64_t checksum_of(const patient_record& record) noexcept {
    // All 155 bytes count, so a change in the unused tail of a text field also makes a record
    // differ.
    return checksum(std::as_bytes(std::span(&record, 1)));
}

// Records read per call while checking a long run.
constexpr std::int64_t records_per_read = 2048;

}  // namespace

void listed_records::note(std::int64_t first, std::span<const patient_record> shown) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        checksums_.insert_or_assign(first + static_cast<std::int64_t>(i), checksum_of(shown[i]));
    }
}

std::int64_t listed_records::last_noted() const noexcept {
    return checksums_.empty() ? -1 : checksums_.rbegin()->first;
}

result<bool> listed_records::still_as_shown(std::int64_t last, const record_reader& read) const {
    std::vector<patient_record> buffer;
    auto at = checksums_.begin();
    while (at != checksums_.end() && at->first <= last) {
        // A run of consecutive positions, read in one go.
        auto end = std::next(at);
        std::int64_t length = 1;
        // A run ends at a gap, past `last` or at 2048 records: positions 0, 1, 2 and 7 with `last`
        // 7 take two reads, three records at 0 and one at 7.
        while (end != checksums_.end() && end->first <= last && end->first == at->first + length &&
               length < records_per_read) {
            ++end;
            ++length;
        }
        buffer.resize(static_cast<std::size_t>(length));
        if (file_outcome failure = read(at->first, buffer)) {
            if (failure->past_end()) {
                return false;  // a record shown is gone
            }
            return *failure;
        }
        // `at` moves in step with the buffer, so after a full match it stands where the next run
        // starts.
        for (const patient_record& record : buffer) {
            if (checksum_of(record) != at->second) {
                return false;
            }
            ++at;
        }
    }
    return true;
}

}  // namespace records

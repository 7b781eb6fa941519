#pragma once
// What a desk remembers of the records its screens showed, to tell later whether a number the
// operator typed still names what they saw: the checksum of every record shown, by position.
// Its memory grows with the records shown, never with the length of the file.
//
// The rule (docs/record-format.md): a change by number goes through only while the record at
// that number and every record before it that the screens showed are as they were shown. A
// record behind the number, one never shown, or one added behind the last does not matter.

#include <cstdint>
#include <functional>
#include <map>
#include <span>

#include "records/file_failure.hpp"
#include "records/patient_record.hpp"

namespace records {

class listed_records {
  public:
    // Records first .. first + shown.size() - 1 (0-based) as a screen showed them. A record
    // shown again is remembered as it was shown last.
    void note(std::int64_t first, std::span<const patient_record> shown);

    bool empty() const noexcept { return checksums_.empty(); }
    // How many records are remembered.
    std::size_t size() const noexcept { return checksums_.size(); }
    // The furthest position remembered, -1 when none is.
    std::int64_t last_noted() const noexcept;

    // Reads records position .. position + into.size() - 1 into `into`; past_end where the file
    // holds fewer.
    using record_reader =
        std::function<file_outcome(std::int64_t position, std::span<patient_record> into)>;

    // Whether every remembered record at or before `last` is as it was shown, reading them
    // through `read` (in runs of consecutive positions, so a page costs one read). A record the
    // file no longer holds is not as shown. The failure is a failed read.
    result<bool> still_as_shown(std::int64_t last, const record_reader& read) const;

  private:
    std::map<std::int64_t, std::uint64_t> checksums_;
};

}  // namespace records

#pragma once
// What a record file holds that the program silently works around: length bytes above their
// field's maximum, control bytes (0x00 to 0x1F, 0x7F) inside a text, a partial last record, and,
// when asked for, bytes beyond a text's length that are not zero.
//
// Each finding is one line "запись N: what is wrong", N counting records from 1.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "records/patient_record.hpp"

namespace exchange {

class record_check {
  public:
    using finding_report = std::function<void(std::string_view line)>;

    record_check(bool strict, finding_report report);

    // The next whole records of the file, in order.
    void check(std::span<const records::patient_record> records);
    // The bytes after the last whole record (none in a sound file).
    void check_tail(std::size_t tail_size);

    std::uint64_t findings() const noexcept { return findings_; }

  private:
    void check_text(std::uint64_t number, std::string_view field_name,
                    const records::patient_record& record, std::size_t offset, std::size_t maximum,
                    std::string_view text);
    void report(std::uint64_t number, std::string_view what);

    bool strict_;
    finding_report report_;
    std::uint64_t checked_ = 0;
    std::uint64_t findings_ = 0;
};

}  // namespace exchange

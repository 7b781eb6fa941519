#pragma once
// The working table: a window of a fixed number of record slots through which the operations
// read and write the file, so memory never grows with the file. Record k is worked on in the
// slot `slot(k)`; a run of records goes through the first slots of the window, at most
// `window_records` at a time. Slots never used hold zero bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "records/patient_record.hpp"

namespace records {

class patient_table {
  public:
    static constexpr std::size_t window_records = 1024;

    // The slot for record `number` (1-based): slot ((number - 1) mod window_records) + 1.
    patient_record& slot(std::int64_t number) noexcept;

    // The first `count` slots of the window, for a run of records; count is at most
    // window_records.
    std::span<patient_record> run(std::size_t count) noexcept;

  private:
    std::array<patient_record, window_records> slots_{};
};

// The program-wide table.
patient_table& working_table() noexcept;

}  // namespace records

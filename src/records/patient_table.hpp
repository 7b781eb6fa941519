#pragma once
// The working table: slot k holds record k of the file (1-based). It lives for the whole run and
// grows with the file, so any number of records fits; slots never used hold zero bytes.

#include <cstdint>
#include <span>
#include <vector>

#include "records/patient_record.hpp"

namespace records {

class patient_table {
  public:
    // Slot `number` (1 or more), growing the table when it does not reach that far yet.
    patient_record& slot(std::int32_t number);

    // Slots first .. first + count - 1 as one contiguous run, growing the table as needed.
    std::span<patient_record> slots(std::int32_t first, std::int32_t count);

    // How many slots the table holds now.
    std::int32_t size() const noexcept { return static_cast<std::int32_t>(slots_.size()); }

  private:
    void reach(std::int64_t last_number);

    std::vector<patient_record> slots_;
};

// The program-wide table and the one spare record used while reordering it.
patient_table& working_table() noexcept;
patient_record& swap_record() noexcept;

}  // namespace records

/*
 * Lends slots of one shared array; slot and run overlap, so either may overwrite the other's
 * records.
 */
#include "records/patient_table.hpp"

#include <algorithm>

namespace records {

patient_record& patient_table::slot(std::int64_t number) noexcept {
    constexpr auto size = static_cast<std::int64_t>(window_records);
    // Record 1025 shares index 0 with record 1; adding `size` keeps number 0 at 1023, not -1.
    const std::int64_t index = ((number - 1) % size + size) % size;
    return slots_[static_cast<std::size_t>(index)];
}

std::span<patient_record> patient_table::run(std::size_t count) noexcept {
    return std::span(slots_).first(std::min(count, window_records));
}

patient_table& working_table() noexcept {
    static patient_table table;
    return table;
}

}  // namespace records

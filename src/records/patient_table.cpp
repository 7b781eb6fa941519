#include "records/patient_table.hpp"

#include <stdexcept>

namespace records {

void patient_table::reach(std::int64_t last_number) {
    if (last_number > static_cast<std::int64_t>(slots_.size())) {
        slots_.resize(static_cast<std::size_t>(last_number));
    }
}

patient_record& patient_table::slot(std::int32_t number) {
    if (number < 1) {
        throw std::out_of_range("patient_table slots are numbered from 1");
    }
    reach(number);
    return slots_[static_cast<std::size_t>(number - 1)];
}

std::span<patient_record> patient_table::slots(std::int32_t first, std::int32_t count) {
    if (first < 1 || count < 0) {
        throw std::out_of_range("patient_table slots are numbered from 1");
    }
    if (count == 0) {
        return {};
    }
    reach(static_cast<std::int64_t>(first) + count - 1);
    return std::span(slots_).subspan(static_cast<std::size_t>(first - 1),
                                     static_cast<std::size_t>(count));
}

patient_table& working_table() noexcept {
    static patient_table table;
    return table;
}

patient_record& swap_record() noexcept {
    static patient_record spare;
    return spare;
}

}  // namespace records

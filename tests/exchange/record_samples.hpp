/*
 * Builds patient records and the file bytes they make up, for comparison in tests.
 */
#pragma once
// Records for the exchange tests, made through the record accessors.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/patient_record.hpp"

namespace exchange::testing {

// Both texts must already be CP866 bytes, not UTF-8.
inline records::patient_record patient(std::string_view name_cp866, std::int16_t year,
                                       std::int8_t district, std::string_view diagnosis_cp866) {
    records::patient_record record;
    records::set_full_name(record, name_cp866);
    records::set_birth_year(record, year);
    records::set_district(record, district);
    records::set_diagnosis(record, diagnosis_cp866);
    return record;
}

// Records follow one another with no header or separator, so an empty list gives an empty image.
inline std::string file_image(const std::vector<records::patient_record>& records) {
    std::string image;
    for (const records::patient_record& record : records) {
        image.append(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    }
    return image;
}

}  // namespace exchange::testing

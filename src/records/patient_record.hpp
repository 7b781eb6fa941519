#pragma once
// The 155-byte patient record, kept exactly as it lies on disk.
//
//   offset  size  field       encoding
//        0   101  full_name   length byte (0..100), then 100 code page 866 bytes
//      101    51  diagnosis   length byte (0..50), then 50 code page 866 bytes
//      152     2  birth_year  signed 16-bit, little-endian
//      154     1  district    signed 8-bit
//
// The record is a plain byte array, so memory and file hold the same bytes whatever the host's
// own layout and byte order; the accessors below do all the decoding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace records {

inline constexpr std::size_t record_size = 155;

inline constexpr std::size_t full_name_offset = 0;
inline constexpr std::size_t full_name_max = 100;
inline constexpr std::size_t diagnosis_offset = 101;
inline constexpr std::size_t diagnosis_max = 50;
inline constexpr std::size_t birth_year_offset = 152;
inline constexpr std::size_t district_offset = 154;

struct patient_record {
    std::array<std::uint8_t, record_size> bytes{};

    friend bool operator==(const patient_record&, const patient_record&) = default;
};
static_assert(sizeof(patient_record) == record_size,
              "records must pack into a contiguous file image");

// Texts are code page 866 bytes. A length byte above its field's maximum (a damaged file) is
// read as the maximum, so nothing outside the field is ever seen.
std::string_view full_name(const patient_record& record) noexcept;
std::string_view diagnosis(const patient_record& record) noexcept;
std::int16_t birth_year(const patient_record& record) noexcept;
std::int8_t district(const patient_record& record) noexcept;

// Storing a text cuts it to the field's maximum and zeroes the field's bytes beyond the new
// length, so no earlier text lingers in the record.
void set_full_name(patient_record& record, std::string_view text) noexcept;
void set_diagnosis(patient_record& record, std::string_view text) noexcept;
void set_birth_year(patient_record& record, std::int16_t year) noexcept;
void set_district(patient_record& record, std::int8_t district) noexcept;

// Code page 866 byte order of two names: unsigned bytes over the shorter length, then the
// shorter name first. No case folding, no collation.
bool name_less(std::string_view left, std::string_view right) noexcept;

}  // namespace records

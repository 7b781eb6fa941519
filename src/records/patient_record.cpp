/*
 * Decodes and encodes a record's fields directly in its byte array, and orders names by their
 * bytes. Both texts go through one pair of helpers that differ only in offset and maximum. The
 * text getters return views into the record, not copies, so a view must not outlive its record and
 * shows what a later setter writes there.
 */
#include "records/patient_record.hpp"

#include <algorithm>
#include <cstring>

namespace records {
namespace {

std::string_view read_short_string(const patient_record& record, std::size_t offset,
                                   std::size_t max) noexcept {
    // A diagnosis length byte of 200 is read as 50, so the view ends at byte 151, just before
    // birth_year.
    const std::size_t length = std::min<std::size_t>(record.bytes[offset], max);
    return {reinterpret_cast<const char*>(record.bytes.data() + offset + 1), length};
}

void write_short_string(patient_record& record, std::size_t offset, std::size_t max,
                        std::string_view text) noexcept {
    // The cut counts bytes, and `max` must fit the single length byte: 120 bytes given for a name
    // are stored as 100.
    const std::size_t length = std::min(text.size(), max);
    std::uint8_t* field = record.bytes.data() + offset;
    field[0] = static_cast<std::uint8_t>(length);
    // std::copy_n, not memcpy: an empty view may have a null data pointer, which memcpy may
    // not be given even for zero bytes.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(text.data()), length, field + 1);
    // Records are compared byte by byte, so stale bytes here would make equal texts differ.
    std::memset(field + 1 + length, 0, max - length);
}

}  // namespace

std::string_view full_name(const patient_record& record) noexcept {
    return read_short_string(record, full_name_offset, full_name_max);
}

std::string_view diagnosis(const patient_record& record) noexcept {
    return read_short_string(record, diagnosis_offset, diagnosis_max);
}

std::int16_t birth_year(const patient_record& record) noexcept {
    const auto low = static_cast<std::uint16_t>(record.bytes[birth_year_offset]);
    const auto high = static_cast<std::uint16_t>(record.bytes[birth_year_offset + 1]);
    // Bytes C1 07 give 0xC1 + 0x700 = 1985; FF FF gives 65535, which becomes -1.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

std::int8_t district(const patient_record& record) noexcept {
    return static_cast<std::int8_t>(record.bytes[district_offset]);
}

void set_full_name(patient_record& record, std::string_view text) noexcept {
    write_short_string(record, full_name_offset, full_name_max, text);
}

void set_diagnosis(patient_record& record, std::string_view text) noexcept {
    write_short_string(record, diagnosis_offset, diagnosis_max, text);
}

void set_birth_year(patient_record& record, std::int16_t year) noexcept {
    const auto bits = static_cast<std::uint16_t>(year);
    record.bytes[birth_year_offset] = static_cast<std::uint8_t>(bits & 0xFFu);
    record.bytes[birth_year_offset + 1] = static_cast<std::uint8_t>(bits >> 8);
}

void set_district(patient_record& record, std::int8_t value) noexcept {
    record.bytes[district_offset] = static_cast<std::uint8_t>(value);
}

bool name_less(std::string_view left, std::string_view right) noexcept {
    const std::size_t common = std::min(left.size(), right.size());
    // memcmp compares as unsigned bytes; an empty name has no bytes to compare.
    const int order = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
    // "AB" comes before "ABC": two equal bytes, then 2 < 3. Equal names give false both ways, as
    // sorting requires.
    return order != 0 ? order < 0 : left.size() < right.size();
}

}  // namespace records

#pragma once
// Records as the listing shows them, and the screens built of the listing: the header, a row a
// record on every second row, and what the operation puts under it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/program_steps.hpp"
#include "e2e/terminal_session.hpp"

namespace e2e {

inline constexpr std::string_view listing_header =
    "             Ф.И.О.                    год рождения    участок       диагноз";

// A record as the fixture writes it and the listing shows it (UTF-8 texts).
struct listed_record {
    std::string name;
    std::int16_t year;
    std::int8_t district;
    std::string diagnosis;

    std::string bytes() const { return patient(name, year, district, diagnosis); }
};

// Records that differ in every field, so a record out of place shows in any of them: "Больной
// N", born 1900 + N, in district N % 100, with the diagnosis "диагноз N".
std::vector<listed_record> numbered_records(int count);

// The records one after the other, as "bol" holds them.
std::string file_of(const std::vector<listed_record>& records);

// One listing row: every field right-aligned in its width, 80 columns when the texts fit.
std::string listing_row(const listed_record& record);

// The listing of up to 11 records and the closing prompt on row 23.
screen_picture listing_at_closing_prompt(const std::vector<listed_record>& records);
// The listing of up to 10 records with `question` under it and an empty row between them; the
// cursor under the question, where the answer is typed.
screen_picture listing_with_question(const std::vector<listed_record>& records,
                                     std::string_view question);

}  // namespace e2e

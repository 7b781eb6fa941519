/*
 * Builds expected screens and the matching file bytes from the same list of records, so a fixture
 * and the picture it should give cannot drift apart. Both screens start with put_listing, which
 * paints the header and the rows made by listing_row and returns the row from which further text
 * can be placed.
 */
#include "e2e/listing_screens.hpp"

namespace e2e {
namespace {

std::string right_aligned(std::string_view utf8, std::size_t width) {
    // Width counts characters, not bytes: "Больной 1" is 9 characters in 16 bytes and gets 23
    // blanks in a width of 32. A longer text stays whole, and the comparison keeps the unsigned
    // subtraction from wrapping.
    const std::size_t length = characters_in(utf8);
    return std::string(length < width ? width - length : 0, ' ') + std::string(utf8);
}

// The header and the records' rows; returns the row under the last record's empty row.
int put_listing(screen_picture& picture, const std::vector<listed_record>& records) {
    picture.put_text(1, 1, listing_header, light_green);
    int row = 2;
    for (const listed_record& record : records) {
        picture.put_text(1, row, listing_row(record), yellow);
        row += 2;
    }
    return row;
}

}  // namespace

std::vector<listed_record> numbered_records(int count) {
    std::vector<listed_record> records;
    for (int i = 1; i <= count; ++i) {
        records.push_back({"Больной " + std::to_string(i), static_cast<std::int16_t>(1900 + i),
                           static_cast<std::int8_t>(i % 100), "диагноз " + std::to_string(i)});
    }
    return records;
}

std::string file_of(const std::vector<listed_record>& records) {
    std::string bytes;
    for (const listed_record& record : records) {
        bytes += record.bytes();
    }
    return bytes;
}

std::string listing_row(const listed_record& record) {
    return right_aligned(record.name, 32) + "    " +
           right_aligned(std::to_string(record.year), 11) + "    " +
           right_aligned(std::to_string(record.district), 9) + "    " +
           right_aligned(record.diagnosis, 12) + "    ";
}

screen_picture listing_at_closing_prompt(const std::vector<listed_record>& records) {
    screen_picture picture(80, 25);
    put_listing(picture, records);
    put_closing_prompt(picture);
    return picture;
}

screen_picture listing_with_question(const std::vector<listed_record>& records,
                                     std::string_view question) {
    screen_picture picture(80, 25);
    // Ten records end on row 20, so put_listing returns 22, the question lands on row 23 and the
    // cursor on row 24.
    const int row = put_listing(picture, records);
    picture.put_text(1, row + 1, question, light_cyan);
    picture.set_cursor({1, row + 2});
    return picture;
}

}  // namespace e2e

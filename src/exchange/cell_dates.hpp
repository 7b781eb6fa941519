#pragma once
// Dates and times in spreadsheet cells: which number formats show one, and the date as the
// operator typed it (dd.mm.yyyy, with hh:mm when it holds a time), so that a message can name
// it. A workbook stores a date as a number of days (a serial): in the 1900 date system day 1 is
// 1 January 1900 and day 60 the 29 February 1900 that never was, kept for old spreadsheets'
// sake; in the 1904 system day 0 is 1 January 1904.

#include <optional>
#include <string>
#include <string_view>

namespace exchange {

// The built-in number formats of xlsx that show a date or a time (14 to 22, 45 to 47, and the
// East Asian locale ones, 27 to 36 and 50 to 58).
bool is_builtin_date_format(unsigned id) noexcept;
// Whether a format code ("dd.mm.yyyy", "[$-419]d mmmm yyyy", "h:mm AM/PM") has a day, month,
// year, hour or second part outside quotes, brackets and escaped characters.
bool is_date_format_code(std::string_view code) noexcept;

// The serial `value` ("18264", "18264.5") as a date; nothing when it is not a number.
std::optional<std::string> serial_date_text(std::string_view value, bool date1904);
// An ISO 8601 date or date and time ("1950-01-01", "1950-01-01T10:30:00") as a date; the text
// as it is when it is not one.
std::string iso_date_text(std::string_view value);
// An ISO 8601 duration as OpenDocument stores a time ("PT10H30M00S") as hh:mm; the text as it is
// when it is not one.
std::string iso_time_text(std::string_view value);

// Whether a CSV field is a date as a spreadsheet writes one: d.m.yyyy, d/m/yyyy, d-m-yyyy (the
// year of two or four digits) or yyyy-mm-dd, perhaps followed by a time.
bool looks_like_date(std::string_view text) noexcept;

}  // namespace exchange

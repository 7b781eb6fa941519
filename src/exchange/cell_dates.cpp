/*
 * Turns the ways a spreadsheet holds a date into one text, and tells which number formats and CSV
 * fields show dates at all. Serial numbers go through whole days and minutes to civil_from_days,
 * while ISO texts are only cut up and put in another order, with no calendar check. The functions
 * share no state. A text without the expected shape comes back unchanged from the ISO functions
 * and as nothing from serial_date_text.
 */
#include "exchange/cell_dates.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace exchange {
namespace {

bool is_digit(char byte) noexcept {
    return byte >= '0' && byte <= '9';
}

// The proleptic Gregorian date of a day count from 1970-01-01 (Hinnant's civil_from_days).
struct civil_date {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Counts from 1 March of year 0, so that the leap day ends a year, in eras of 400 years (146097
// days). Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306 of a year begun in
// March, month index 10, which gives 1 January 1970.
civil_date civil_from_days(std::int64_t days) noexcept {
    days += 719468;
    // Division truncates towards zero, so a negative count is first moved back by 146096 to round
    // down; day_of_era then stays within 0 to 146096.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned month_index = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
    return {year, month, day};
}

std::string date_text(std::int64_t year, unsigned month, unsigned day) {
    char text[48];
    std::snprintf(text, sizeof text, "%02u.%02u.%04lld", day, month, static_cast<long long>(year));
    return text;
}

std::string time_text(unsigned hours, unsigned minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u", hours, minutes);
    return text;
}

// Days from 1970-01-01 to 1899-12-30 and to 1904-01-01.
constexpr std::int64_t days_to_1899_12_30 = -25569;
constexpr std::int64_t days_to_1904_01_01 = -24107;

std::size_t digits_at(std::string_view text, std::size_t at) noexcept {
    std::size_t count = 0;
    while (at + count < text.size() && is_digit(text[at + count])) {
        ++count;
    }
    return count;
}

}  // namespace

bool is_builtin_date_format(unsigned id) noexcept {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// Stops at the first date letter in the plain part. A bracket is skipped whole, so the d of [Red]
// does not count; a quote or bracket left open ends the search with false.
bool is_date_format_code(std::string_view code) noexcept {
    for (std::size_t at = 0; at < code.size(); ++at) {
        const char byte = code[at];
        if (byte == '"') {
            const std::size_t close = code.find('"', at + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            at = close;
        } else if (byte == '[') {
            const std::size_t close = code.find(']', at + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            at = close;
        } else if (byte == '\\' || byte == '_' || byte == '*') {
            ++at;  // the next character is shown as it is, or fills
        } else {
            switch (byte) {
                case 'd':
                case 'D':
                case 'm':
                case 'M':
                case 'y':
                case 'Y':
                case 'h':
                case 'H':
                case 's':
                case 'S':
                    return true;
                default:
                    break;
            }
        }
    }
    return false;
}

std::optional<std::string> serial_date_text(std::string_view value, bool date1904) {
    double serial = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), serial);
    // The whole text must be a number: from_chars also reads inf and nan, and stops quietly before
    // trailing text. The bound keeps the conversion to whole days well in range.
    if (error != std::errc() || stop != value.data() + value.size() || !std::isfinite(serial) ||
        std::fabs(serial) > 1e8) {
        return std::nullopt;
    }
    const double whole_days = std::floor(serial);
    // floor keeps the fraction positive before day 0 too: -0.25 is day -1 at 18:00.
    auto minutes = static_cast<unsigned>(std::lround((serial - whole_days) * 24 * 60));
    auto days = static_cast<std::int64_t>(whole_days);
    // Rounding can reach a full 1440 minutes: 1.9999 has 1439.856, which becomes midnight of day 2
    // rather than 24:00.
    if (minutes == 24 * 60) {
        minutes = 0;
        ++days;
    }
    const std::string time = time_text(minutes / 60, minutes % 60);
    // Day 0 of the 1900 system is no calendar date: 0.4375 is a time alone, 10:30, and a bare 0 is
    // written as day 00.
    if (days == 0 && !date1904) {
        return minutes == 0 ? std::string("00.01.1900") : time;
    }
    std::string date;
    if (date1904) {
        const civil_date civil = civil_from_days(days_to_1904_01_01 + days);
        date = date_text(civil.year, civil.month, civil.day);
    } else if (days == 60) {
        date = "29.02.1900";
    } else {
        // Before day 60 the serials count from 31 December 1899, from it on from the 30th.
        const civil_date civil = civil_from_days(days_to_1899_12_30 + days + (days < 60 ? 1 : 0));
        date = date_text(civil.year, civil.month, civil.day);
    }
    return minutes == 0 ? date : date + " " + time;
}

std::string iso_date_text(std::string_view value) {
    // [-]YYYY-MM-DD, then perhaps Thh:mm[:ss...]
    std::size_t at = value.starts_with('-') ? 1 : 0;
    const std::size_t year_digits = digits_at(value, at);
    // The size test comes before the indexing. Month and day need exactly two digits, so
    // 1950-01-011 comes back unchanged.
    if (year_digits < 4 || at + year_digits + 6 > value.size() || value[at + year_digits] != '-' ||
        digits_at(value, at + year_digits + 1) != 2 || value[at + year_digits + 3] != '-' ||
        digits_at(value, at + year_digits + 4) != 2) {
        return std::string(value);
    }
    const std::string_view year = value.substr(0, at + year_digits);
    const std::string_view month = value.substr(at + year_digits + 1, 2);
    const std::string_view day = value.substr(at + year_digits + 4, 2);
    std::string text = std::string(day) + "." + std::string(month) + "." + std::string(year);
    const std::size_t time = at + year_digits + 6;
    // A time that does not fit is dropped while the date stands. Midnight is left out, as in
    // serial_date_text: 1950-01-01T10:30:00 gives 01.01.1950 10:30, with T00:00:00 just
    // 01.01.1950.
    if (time + 6 <= value.size() && value[time] == 'T' && digits_at(value, time + 1) == 2 &&
        value[time + 3] == ':' && digits_at(value, time + 4) == 2) {
        const std::string_view clock = value.substr(time + 1, 5);
        if (clock != "00:00") {
            text.append(" ").append(clock);
        }
    }
    return text;
}

std::string iso_time_text(std::string_view value) {
    // PThhHmmMss[.fff]S, as OpenDocument writes a time
    if (!value.starts_with("PT")) {
        return std::string(value);
    }
    unsigned parts[2] = {0, 0};
    std::size_t at = 2;
    // Hours and minutes must both be there, in this order: PT10H30M00S gives 10:30, PT30M comes
    // back as it is. What follows the minutes is ignored.
    for (const char unit : {'H', 'M'}) {
        const std::size_t digits = digits_at(value, at);
        if (digits == 0 || at + digits >= value.size() || value[at + digits] != unit) {
            return std::string(value);
        }
        std::from_chars(value.data() + at, value.data() + at + digits, parts[unit == 'H' ? 0 : 1]);
        at += digits + 1;
    }
    return time_text(parts[0], parts[1]);
}

// Only the shape is judged, not the calendar: 99.99.9999 passes too.
bool looks_like_date(std::string_view text) noexcept {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    const std::size_t first = digits_at(text, 0);
    if (first == 0 || first >= text.size()) {
        return false;
    }
    const char separator = text[first];
    if (separator != '.' && separator != '/' && separator != '-') {
        return false;
    }
    const std::size_t second = digits_at(text, first + 1);
    const std::size_t after_second = first + 1 + second;
    if (second == 0 || second > 2 || after_second >= text.size() ||
        text[after_second] != separator) {
        return false;
    }
    const std::size_t third = digits_at(text, after_second + 1);
    const std::size_t end = after_second + 1 + third;
    // The lengths tell the order: 1.5.1950 is day first, 1950-1-5 year first, 1-2-3 neither.
    const bool day_first = first <= 2 && (third == 2 || third == 4);
    const bool year_first = first == 4 && separator == '-' && third >= 1 && third <= 2;
    if (!day_first && !year_first) {
        return false;
    }
    if (end == text.size()) {
        return true;
    }
    // A time after it: " 10:30" or " 10:30:00", or ISO's "T10:30".
    const std::string_view rest = text.substr(end + 1);
    return (text[end] == ' ' || text[end] == 'T') && digits_at(rest, 0) >= 1 &&
           digits_at(rest, 0) <= 2 && rest.size() > digits_at(rest, 0) &&
           rest[digits_at(rest, 0)] == ':';
}

}  // namespace exchange

/*
 * Applies console output to an in-memory grid of cells. Text is cut into runs that fit the
 * cursor's row, stored in the current attribute, and the cursor then advances, wrapping and
 * scrolling as needed. Rows are reached through a ring whose start moves on each scroll, so a
 * screen row has to be looked up again after a line feed. Between calls the cursor stays inside
 * the screen, which the run lengths depend on.
 */
#include "console/screen_model.hpp"

#include <algorithm>
#include <cstddef>

namespace console {
namespace {

constexpr std::uint8_t carriage_return = '\r';
constexpr std::uint8_t line_feed_byte = '\n';
constexpr std::uint8_t backspace = '\b';
constexpr std::uint8_t bell = '\a';

}  // namespace

// The mask drops the blink bit from both attributes.
screen_model::screen_model(std::uint8_t normal) noexcept
    : attribute_(static_cast<std::uint8_t>(normal & 0x7F)),
      normal_(static_cast<std::uint8_t>(normal & 0x7F)) {
    fill(cell{' ', normal_});
}

namespace {

// The ring index of screen row `row` (1-based) when the ring starts at `top`.
std::size_t ring_index(int top, int row) noexcept {
    // With top 3, row 25 gives 27, which wraps to index 2. One subtraction is enough because top
    // stays below 25.
    const int index = top + row - 1;
    return static_cast<std::size_t>(index < screen_rows ? index : index - screen_rows);
}

}  // namespace

screen_model::row_cells& screen_model::row_at(int row) noexcept {
    return rows_[ring_index(top_, row)];
}

const screen_model::row_cells& screen_model::row_at(int row) const noexcept {
    return rows_[ring_index(top_, row)];
}

// Once every row is alike the ring can start at 0 again. The current attribute is left alone.
void screen_model::fill(cell blank) noexcept {
    for (row_cells& row : rows_) {
        row.fill(blank);
    }
    top_ = 0;
    column_ = 1;
    row_ = 1;
}

void screen_model::clear_screen() noexcept {
    fill(cell{' ', attribute_});
}

void screen_model::go_to(int column, int row) noexcept {
    if (column >= 1 && column <= screen_columns && row >= 1 && row <= screen_rows) {
        column_ = column;
        row_ = row;
    }
}

void screen_model::set_text_color(int color) noexcept {
    // 0x70 keeps the background and drops blink: attribute 0x97 with colour 14 becomes 0x1E.
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (color & 0x0F));
}

void screen_model::reset_text_mode() noexcept {
    // The blanks are always 0x07, even when the normal attribute differs.
    fill(cell{' ', light_grey_on_black});
    attribute_ = normal_;
}

void screen_model::line_feed() noexcept {
    if (row_ < screen_rows) {
        ++row_;
        return;
    }
    // The old top row becomes row 25, so the start must move before that row is blanked. The
    // column stays as it was, since only CR or a wrap returns it to 1.
    top_ = top_ + 1 < screen_rows ? top_ + 1 : 0;
    row_at(screen_rows).fill(cell{' ', attribute_});
}

namespace {

constexpr std::uint32_t control_bytes =
    (1u << carriage_return) | (1u << line_feed_byte) | (1u << backspace) | (1u << bell);

bool is_control(std::uint8_t byte) noexcept {
    // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
    return byte < 32 && ((control_bytes >> byte) & 1u) != 0;
}

}  // namespace

void screen_model::put(std::uint8_t byte) noexcept {
    switch (byte) {
        case carriage_return:
            column_ = 1;
            return;
        case line_feed_byte:
            line_feed();
            return;
        case backspace:
            if (column_ > 1) {
                --column_;
            }
            return;
        case bell:
            ++bells_;
            return;
        default:
            place_run(&byte, 1);
            return;
    }
}

void screen_model::advance(int count) noexcept {
    // Callers pass no more than the room left in the row, so the column reaches 81 at most and one
    // wrap is enough. Filling column 80 wraps at once, not at the next character.
    column_ += count;
    if (column_ > screen_columns) {
        column_ = 1;
        line_feed();
    }
}

void screen_model::place_run(const std::uint8_t* characters, int count) noexcept {
    const std::uint8_t attribute = attribute_;
    cell* const start = row_at(row_).data() + (column_ - 1);
    for (int i = 0; i < count; ++i) {
        start[i] = cell{characters[i], attribute};
    }
    advance(count);
}

void screen_model::place_copies(std::uint8_t character, int count) noexcept {
    const cell blank{character, attribute_};
    cell* const start = row_at(row_).data() + (column_ - 1);
    for (int i = 0; i < count; ++i) {
        start[i] = blank;
    }
    advance(count);
}

void screen_model::write(std::string_view bytes) noexcept {
    const auto* next = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* const end = next + bytes.size();
    while (next != end) {
        if (is_control(*next)) {
            put(*next++);
            continue;
        }
        // Room counts the cursor's own cell: 3 at column 78. It is at least 1, and the byte here
        // is not a control, so each pass moves forward.
        const auto room = std::min<std::ptrdiff_t>(screen_columns - column_ + 1, end - next);
        const auto* const run_end = std::find_if(next, next + room, is_control);
        place_run(next, static_cast<int>(run_end - next));
        next = run_end;
    }
}

void screen_model::write_glyphs(std::string_view bytes) noexcept {
    const auto* next = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* const end = next + bytes.size();
    while (next != end) {
        const auto room = std::min<std::ptrdiff_t>(screen_columns - column_ + 1, end - next);
        place_run(next, static_cast<int>(room));
        next += room;
    }
}

void screen_model::put_repeated(std::uint8_t byte, int count) noexcept {
    if (is_control(byte)) {
        for (int i = 0; i < count; ++i) {
            put(byte);
        }
        return;
    }
    while (count > 0) {
        // From column 71, 100 copies go out as runs of 10, 80 and 10.
        const int run = std::min(count, screen_columns - column_ + 1);
        place_copies(byte, run);
        count -= run;
    }
}

// A place outside the screen reads as a default cell, a light grey space on black.
cell screen_model::at(int column, int row) const noexcept {
    if (column < 1 || column > screen_columns || row < 1 || row > screen_rows) {
        return cell{};
    }
    return row_at(row)[static_cast<std::size_t>(column - 1)];
}

void screen_model::set_cell(int column, int row, cell value) noexcept {
    if (column >= 1 && column <= screen_columns && row >= 1 && row <= screen_rows) {
        row_at(row)[static_cast<std::size_t>(column - 1)] = value;
    }
}

}  // namespace console

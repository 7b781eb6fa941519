#include "console/screen_model.hpp"

namespace console {
namespace {

constexpr std::uint8_t carriage_return = '\r';
constexpr std::uint8_t line_feed_byte = '\n';
constexpr std::uint8_t backspace = '\b';
constexpr std::uint8_t bell = '\a';

}  // namespace

screen_model::screen_model(std::uint8_t normal) noexcept
    : attribute_(static_cast<std::uint8_t>(normal & 0x7F)),
      normal_(static_cast<std::uint8_t>(normal & 0x7F)) {
    fill(cell{' ', normal_});
}

screen_model::row_cells& screen_model::row_at(int row) noexcept {
    return rows_[static_cast<std::size_t>((top_ + row - 1) % screen_rows)];
}

const screen_model::row_cells& screen_model::row_at(int row) const noexcept {
    return rows_[static_cast<std::size_t>((top_ + row - 1) % screen_rows)];
}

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
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (color & 0x0F));
}

void screen_model::reset_text_mode() noexcept {
    fill(cell{' ', light_grey_on_black});
    attribute_ = normal_;
}

void screen_model::line_feed() noexcept {
    if (row_ < screen_rows) {
        ++row_;
        return;
    }
    top_ = (top_ + 1) % screen_rows;
    row_at(screen_rows).fill(cell{' ', attribute_});
}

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
            break;
    }
    row_at(row_)[static_cast<std::size_t>(column_ - 1)] = cell{byte, attribute_};
    if (++column_ > screen_columns) {
        column_ = 1;
        line_feed();
    }
}

void screen_model::write(std::string_view bytes) noexcept {
    for (const char byte : bytes) {
        put(static_cast<std::uint8_t>(byte));
    }
}

cell screen_model::at(int column, int row) const noexcept {
    if (column < 1 || column > screen_columns || row < 1 || row > screen_rows) {
        return cell{};
    }
    return row_at(row)[static_cast<std::size_t>(column - 1)];
}

}  // namespace console

#pragma once
// The 80 x 25 colour text screen as plain data: cells of a code page 866 byte and an attribute
// byte, a cursor and a current attribute. Every screen rule (wrap, scroll, clear, colours) lives
// here; the terminal back end only copies this picture onto a real terminal.
//
// Places are (column, row) from (1, 1) at the top left. Attribute bits 0-3 are the foreground
// colour, 4-6 the background, 7 blink.

#include <array>
#include <cstdint>
#include <string_view>

namespace console {

inline constexpr int screen_columns = 80;
inline constexpr int screen_rows = 25;
inline constexpr std::uint8_t light_grey_on_black = 0x07;

struct cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = light_grey_on_black;

    friend bool operator==(const cell&, const cell&) = default;
};

class screen_model {
  public:
    // The screen as found at start-up: blank, cursor at (1, 1), both attributes `normal`.
    explicit screen_model(std::uint8_t normal = light_grey_on_black) noexcept;

    // Blanks in the current attribute; cursor to (1, 1).
    void clear_screen() noexcept;
    // A place outside the screen is ignored.
    void go_to(int column, int row) noexcept;
    // Foreground 0-15 into the current attribute; background kept, blink cleared.
    void set_text_color(int color) noexcept;
    // Blanks in light grey on black, cursor to (1, 1), current attribute back to normal.
    void reset_text_mode() noexcept;

    // One byte through the write rules: CR, LF, backspace and bell act; every other byte is a
    // character put at the cursor in the current attribute, wrapping after column 80 and
    // scrolling below row 25.
    void put(std::uint8_t byte) noexcept;
    void write(std::string_view bytes) noexcept;
    // Every byte as a character, control bytes included (shown as their glyphs): for texts read
    // from a file, which must keep to their row.
    void write_glyphs(std::string_view bytes) noexcept;
    // `count` copies of the character `byte`, as that many puts.
    void put_repeated(std::uint8_t byte, int count) noexcept;

    cell at(int column, int row) const noexcept;
    // The 80 cells of `row`, 1 to 25.
    const std::array<cell, screen_columns>& cells_of_row(int row) const noexcept {
        return row_at(row);
    }
    // Sets one cell without moving the cursor; a place outside the screen is ignored.
    void set_cell(int column, int row, cell value) noexcept;
    int cursor_column() const noexcept { return column_; }
    int cursor_row() const noexcept { return row_; }
    std::uint8_t attribute() const noexcept { return attribute_; }
    std::uint8_t normal_attribute() const noexcept { return normal_; }
    // How many times the bell has sounded since start-up.
    std::uint32_t bells() const noexcept { return bells_; }

  private:
    using row_cells = std::array<cell, screen_columns>;

    row_cells& row_at(int row) noexcept;
    const row_cells& row_at(int row) const noexcept;
    void fill(cell blank) noexcept;
    void line_feed() noexcept;
    // Puts characters (no control bytes) that fit in the cursor's row, then wraps if the row
    // is full. Listings write millions of cells, so whole runs are stored at once.
    void place_run(const std::uint8_t* characters, int count) noexcept;
    void place_copies(std::uint8_t character, int count) noexcept;
    void advance(int count) noexcept;

    // Rows form a ring: scrolling moves `top_` and blanks one row instead of copying the screen.
    std::array<row_cells, screen_rows> rows_{};
    int top_ = 0;
    int column_ = 1;
    int row_ = 1;
    std::uint8_t attribute_;
    std::uint8_t normal_;
    std::uint32_t bells_ = 0;
};

}  // namespace console

#pragma once
// The console: everything the program shows and everything it reads from the keyboard.
//
// Screen writes go to the screen model at once and reach the terminal at the next paint, which
// happens before every wait for a key and before the program ends. Keyboard input is taken one
// whole line at a time (see line_editor.hpp) and handed out piece by piece.
//
// Ctrl-Break, however it arrives, is acted on at the next of these calls: the pending keys are
// dropped, "^C" and a line end are written and the program ends with exit code 255.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "console/key.hpp"
#include "stop/program_stop.hpp"

namespace console {

inline constexpr int light_green = 10;
inline constexpr int light_cyan = 11;
inline constexpr int yellow = 14;

void clear_screen();
void go_to(int column, int row);
void set_text_color(int color);
void reset_text_mode();

// Code page 866 text, right-aligned in `width` columns (width 0 or a longer text: the text alone).
void write_text(std::string_view text, int width = 0);
// A text read from the file, right-aligned like write_text, every byte shown as its character:
// CR, LF, backspace and bell inside it show their glyphs instead of acting.
void write_stored_text(std::string_view text, int width = 0);
// Decimal, with "-" when negative, right-aligned like write_text.
void write_number(std::int64_t value, int width = 0);
// Carriage return, then line feed.
void end_line();

// Up to `maximum` characters of the current line, leaving its line end in place; reads a new
// line first when nothing is pending.
std::string read_text(std::size_t maximum);
// One integer token, skipping blanks and empty lines; a token that is not an integer ends the
// program with code 106, reported at the caller's place.
std::int32_t read_number(stop::source_place where = stop::source_place::current());
// Drops the rest of the current line and its line end; with nothing pending, waits for a line.
void skip_line();

// Where the cursor stands and the colour it writes in, to be put back after a redraw.
struct cursor_state {
    int column = 1;
    int row = 1;
    int color = 7;
};
cursor_state cursor();
void restore_cursor(const cursor_state& kept);

// Blanks the 80 cells of `row` in the current colour; the cursor stays.
void clear_row(int row);

// Hands the keys that move a listing (key_kind::page_up to key_kind::find), typed while a line
// is being taken, to a handler that may redraw the screen; the cursor, the colour and what is
// typed so far are put back after each, so the line goes on exactly as typed. Without a handler
// line entry ignores them, as it does every key that gives no character. One handler at a
// time; the previous one is back when the scope goes.
class [[nodiscard]] listing_keys_scope {
  public:
    explicit listing_keys_scope(std::function<void(key_kind)> handler);
    ~listing_keys_scope();
    listing_keys_scope(const listing_keys_scope&) = delete;
    listing_keys_scope& operator=(const listing_keys_scope&) = delete;

  private:
    std::function<void(key_kind)> previous_;
};

// A line typed at the cursor, for a line on the bottom row: up to `maximum` characters with the
// editing keys of line entry; Enter ends it without a line end, so nothing scrolls, and Esc
// gives it up (nothing). The listing keys do nothing here. Recall works on the previous such
// line.
std::optional<std::string> read_short_line(std::size_t maximum);

// A notice over the start of `row` in `color` (on the current background), for a wait the
// program cannot avoid; withdraw_notice puts back the cells it covered. The cursor and the
// current colour stay as they were. One notice at a time.
void show_notice(int row, std::string_view text, int color);
void withdraw_notice();

// Shows the screen and waits at most `limit` for Esc, throwing away every other key typed
// meanwhile; whether Esc came. It returns early when wake_escape_wait is called (or a resize
// needs a paint). Ctrl-Break, typed or signalled, is acted on as at every console call.
bool wait_for_escape(std::chrono::milliseconds limit);

// Makes the wait_for_escape under way, or the next one, return at once. Safe from any thread.
void wake_escape_wait() noexcept;

// Throws away the keys typed and not read yet.
void discard_typed_keys();

}  // namespace console

/*
 * Keeps one console's state in file-level variables: a screen model that output is written to, a
 * port that paints it and delivers keys, and the last typed line with a read position. Output
 * reaches the terminal only when the model is painted, as happens before a wait for keys and in
 * present. Reads take a whole line through the editor and consume it piece by piece, so what one
 * call leaves serves the next. Breaks and hangups are noted as flags, on which check_break later
 * ends the program. attach must supply a port before a line is read.
 */
#include "console/console.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "console/key.hpp"
#include "console/line_editor.hpp"
#include "console/number_token.hpp"
#include "console/screen_model.hpp"
#include "console/terminal_port.hpp"
#include "stop/program_stop.hpp"

namespace console {
namespace {

volatile std::sig_atomic_t break_noted = 0;
volatile std::sig_atomic_t hangup_noted = 0;

terminal_port* port = nullptr;
screen_model screen;
line_editor editor;
line_editor short_line_editor;
std::function<void(key_kind)> listing_handler;

// Relies on the listing keys standing together in key_kind from page_up to find; a kind added
// between them becomes a listing key.
bool moves_a_listing(key_kind kind) noexcept {
    return kind >= key_kind::page_up && kind <= key_kind::find;
}

// The cells under the notice on screen, with the row they came from.
struct covered_cells {
    int row = 0;
    std::vector<cell> cells;
};
covered_cells under_notice;

// The line being consumed, with its line end, and the read position in it.
std::string input_line;
std::size_t read_position = 0;

// After a hangup nothing is echoed, even if a break was noted as well; both end with the same exit
// code.
[[noreturn]] void act_on_break() {
    if (hangup_noted == 0 && port != nullptr) {
        port->discard_pending_keys();
        screen.write("^C\r\n");
    }
    stop::end_program(stop::exit_ctrl_break);
}

void check_break() {
    if (break_noted != 0 || hangup_noted != 0) {
        act_on_break();
    }
}

// Painting first shows what was written since the last key. Without a port the hangup key makes
// act_on_stop_keys end the program, where the caller's loop would otherwise go on forever.
key next_key() {
    check_break();
    if (port == nullptr) {
        return key{key_kind::hangup};
    }
    port->paint(screen);
    return port->read_key();
}

// Ctrl-Break and a lost terminal are acted on whenever their key comes.
void act_on_stop_keys(key typed) {
    if (typed.kind == key_kind::ctrl_break) {
        note_break();
    } else if (typed.kind == key_kind::hangup) {
        note_hangup();
    }
    check_break();
}

// Cursor and text colour are put back, so a half-typed line goes on where it stood. Calling a copy
// keeps the function alive if a listing_keys_scope replaces listing_handler meanwhile.
void hand_to_listing(key_kind kind) {
    const cursor_state kept = cursor();
    // The handler stays in place while it runs: it may wait for the file, which reads keys.
    const std::function<void(key_kind)> handler = listing_handler;
    handler(kind);
    restore_cursor(kept);
}

void take_line() {
    editor.begin_line();
    for (;;) {
        const key typed = next_key();
        act_on_stop_keys(typed);
        if (moves_a_listing(typed.kind) && listing_handler) {
            hand_to_listing(typed.kind);
            continue;
        }
        if (editor.accept(typed, screen)) {
            break;
        }
    }
    input_line.assign(editor.line());
    read_position = 0;
}

bool line_pending() noexcept {
    return read_position < input_line.size();
}

// Needs line_pending(). Unsigned, so that bytes from 0x80 compare above a space and are not
// skipped as blanks.
unsigned char pending_byte() noexcept {
    return static_cast<unsigned char>(input_line[read_position]);
}

// Right-aligns: 5 characters in width 8 get 3 spaces first. Longer text is not cut, and a width of
// 0 or less adds nothing.
void pad_to(std::size_t length, int width) {
    if (width > 0 && length < static_cast<std::size_t>(width)) {
        screen.put_repeated(' ', width - static_cast<int>(length));
    }
}

}  // namespace

struct attachment::saved_console {
    terminal_port* port;
    screen_model screen;
    line_editor editor;
    covered_cells under_notice;
    std::string input_line;
    std::size_t read_position;
};

attachment::attachment(std::unique_ptr<saved_console> previous) noexcept
    : previous_(std::move(previous)) {}

attachment::attachment(attachment&& other) noexcept = default;

attachment::~attachment() {
    if (!previous_) {
        return;
    }
    port = previous_->port;
    screen = previous_->screen;
    editor = previous_->editor;
    under_notice = std::move(previous_->under_notice);
    input_line = std::move(previous_->input_line);
    read_position = previous_->read_position;
    // A break noted for the attached console must not end the program on the restored one.
    break_noted = 0;
    hangup_noted = 0;
}

// Ports are held by plain pointer, so the new one must outlive its use here and the earlier one
// must still exist when the attachment ends. Nested attachments have to end in reverse order, as
// each restores the state it found.
attachment attach(terminal_port& new_port, std::uint8_t normal_attribute) {
    auto previous = std::make_unique<attachment::saved_console>(attachment::saved_console{
        port, screen, editor, std::move(under_notice), std::move(input_line), read_position});
    port = &new_port;
    screen = screen_model(normal_attribute);
    editor = line_editor();
    under_notice = {};
    input_line.clear();
    read_position = 0;
    return attachment(std::move(previous));
}

const screen_model& current_screen() noexcept {
    return screen;
}

void present() {
    if (port != nullptr) {
        port->paint(screen);
    }
}

void note_break() noexcept {
    break_noted = 1;
}
void note_hangup() noexcept {
    hangup_noted = 1;
}

void clear_screen() {
    check_break();
    screen.clear_screen();
}

void go_to(int column, int row) {
    check_break();
    screen.go_to(column, row);
}

void set_text_color(int color) {
    check_break();
    screen.set_text_color(color);
}

void reset_text_mode() {
    check_break();
    screen.reset_text_mode();
}

void write_text(std::string_view text, int width) {
    check_break();
    pad_to(text.size(), width);
    screen.write(text);
}

void write_stored_text(std::string_view text, int width) {
    check_break();
    pad_to(text.size(), width);
    screen.write_glyphs(text);
}

void write_number(std::int64_t value, int width) {
    // Twenty characters hold the longest value, -9223372036854775808, so to_chars cannot run out
    // of room.
    std::array<char, 20> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    write_text(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())),
               width);
}

void end_line() {
    check_break();
    screen.write("\r\n");
}

// Stops before the line end and leaves it pending. From "ABCDE" with a maximum of 3, calls return
// "ABC", "DE" and then empty text until skip_line or read_number moves past the line end.
std::string read_text(std::size_t maximum) {
    check_break();
    if (!line_pending()) {
        take_line();
    }
    std::string text;
    while (line_pending() && pending_byte() != '\r' && text.size() < maximum) {
        text.push_back(input_line[read_position++]);
    }
    return text;
}

// Blanks and line ends are skipped alike, so an empty line asks for another. From "12 7" two calls
// return 12 and 7 without a new line.
std::int32_t read_number(stop::source_place where) {
    check_break();
    for (;;) {
        if (!line_pending()) {
            take_line();
        }
        while (line_pending() && pending_byte() <= ' ') {
            ++read_position;
        }
        if (line_pending()) {
            break;
        }
    }
    std::string token;
    while (line_pending() && pending_byte() > ' ' && token.size() < max_number_token) {
        token.push_back(input_line[read_position++]);
    }
    const auto value = parse_number(token);
    if (!value) {
        // This call must not return: value is empty here and is dereferenced below.
        stop::run_time_error(stop::code_not_a_number, where);
    }
    return *value;
}

void skip_line() {
    check_break();
    if (!line_pending()) {
        take_line();
    }
    read_position = input_line.size();
}

cursor_state cursor() {
    return cursor_state{screen.cursor_column(), screen.cursor_row(), screen.attribute() & 0x0F};
}

void restore_cursor(const cursor_state& kept) {
    check_break();
    screen.go_to(kept.column, kept.row);
    screen.set_text_color(kept.color);
}

void clear_row(int row) {
    check_break();
    for (int column = 1; column <= screen_columns; ++column) {
        screen.set_cell(column, row, cell{' ', screen.attribute()});
    }
}

// Scopes must end in reverse order, as each restores the handler it replaced.
listing_keys_scope::listing_keys_scope(std::function<void(key_kind)> handler)
    : previous_(std::exchange(listing_handler, std::move(handler))) {}

listing_keys_scope::~listing_keys_scope() {
    listing_handler = std::move(previous_);
}

// Gives nothing on Escape and an empty string on a bare Enter. It uses its own editor and leaves
// input_line alone, so it can run from a listing handler while take_line holds a half-typed line.
std::optional<std::string> read_short_line(std::size_t maximum) {
    check_break();
    short_line_editor.begin_line();
    for (;;) {
        const key typed = next_key();
        act_on_stop_keys(typed);
        if (typed.kind == key_kind::escape) {
            return std::nullopt;
        }
        if (typed.kind == key_kind::enter) {
            short_line_editor.end_without_echo();
            const std::string_view line = short_line_editor.line();
            return std::string(line.substr(0, line.size() - 2));
        }
        // At the maximum, keys that add text are dropped, while the others still reach the editor.
        const bool full = short_line_editor.line().size() >= maximum;
        if (!full || (typed.kind != key_kind::character && typed.kind != key_kind::recall_char &&
                      typed.kind != key_kind::recall_rest)) {
            short_line_editor.accept(typed, screen);
        }
    }
}

void show_notice(int row, std::string_view text, int color) {
    check_break();
    // Comes first, or the old notice's cells would be saved as the screen beneath.
    withdraw_notice();
    // Keeps the background: attribute 0x1E with colour 12 gives 0x1C.
    const auto attribute = static_cast<std::uint8_t>((screen.attribute() & 0x70) | (color & 0x0F));
    under_notice.row = row;
    for (std::size_t i = 0; i < text.size() && i < screen_columns; ++i) {
        const int column = static_cast<int>(i) + 1;
        under_notice.cells.push_back(screen.at(column, row));
        screen.set_cell(column, row, cell{static_cast<std::uint8_t>(text[i]), attribute});
    }
}

void withdraw_notice() {
    for (std::size_t i = 0; i < under_notice.cells.size(); ++i) {
        screen.set_cell(static_cast<int>(i) + 1, under_notice.row, under_notice.cells[i]);
    }
    under_notice = {};
}

bool wait_for_escape(std::chrono::milliseconds limit) {
    check_break();
    if (port == nullptr) {
        return false;
    }
    using clock = std::chrono::steady_clock;
    // Fixed once, so that other keys, which are read and dropped, do not lengthen the wait.
    const auto deadline = clock::now() + limit;
    port->paint(screen);
    for (;;) {
        // Rounding up makes a remaining 0.4 ms count as 1; rounding down would end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const auto typed = port->read_key_within(left);
        if (!typed) {
            return false;
        }
        if (typed->kind == key_kind::escape) {
            return true;
        }
        act_on_stop_keys(*typed);
    }
}

void wake_escape_wait() noexcept {
    if (port != nullptr) {
        port->wake();
    }
}

// A line already taken into input_line stays and is still read.
void discard_typed_keys() {
    check_break();
    if (port != nullptr) {
        port->discard_pending_keys();
    }
}

}  // namespace console

#include "console/terminal.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <string_view>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "console/cp866.hpp"
#include "console/terminal_port.hpp"
#include "stop/program_stop.hpp"

namespace console {
namespace {

constexpr int key_poll_milliseconds = 200;
constexpr int default_escape_delay_milliseconds = 25;

// The PC palette numbers blue and red the other way round from terminal colours.
constexpr std::array<short, 8> curses_colour_of_pc{
    COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
};

int tty_descriptor = -1;
std::FILE* tty_stream = nullptr;
termios saved_modes{};
volatile std::sig_atomic_t terminal_active = 0;

// What the crash handler writes to give the terminal back; built at start-up, because a signal
// handler may not call into curses.
std::string emergency_reset;

[[noreturn]] void refuse(const std::string& message) {
    std::fprintf(stderr, "registratura: %s\n", message.c_str());
    std::exit(stop::exit_no_terminal);
}

class ncurses_terminal final : public terminal_port {
  public:
    void paint(const screen_model& screen) override;
    key read_key() override;
    std::optional<key> read_key_within(std::chrono::milliseconds limit) override;
    void discard_pending_keys() override { flushinp(); }

    void configure_colours();
    void note_resize() { resized_ = true; }

  private:
    struct look {
        attr_t attributes = A_NORMAL;
        short pair = 0;
    };

    look look_of(std::uint8_t attribute);
    key decode_function_key(wint_t code);

    bool colours_ = false;
    bool sixteen_colours_ = false;
    bool resized_ = false;
    std::map<std::uint8_t, look> looks_;
    std::uint32_t bells_rung_ = 0;
};

ncurses_terminal the_terminal;

void ncurses_terminal::configure_colours() {
    if (has_colors() != TRUE) {
        return;
    }
    start_color();
    colours_ = true;
    sixteen_colours_ = COLORS >= 16;
}

ncurses_terminal::look ncurses_terminal::look_of(std::uint8_t attribute) {
    const auto known = looks_.find(attribute);
    if (known != looks_.end()) {
        return known->second;
    }
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    look result;
    if (foreground >= 8 && !sixteen_colours_) {
        result.attributes = A_BOLD;  // bright colours as bold plus the base colour
    }
    if (colours_) {
        const short pair = static_cast<short>(looks_.size() + 1);
        if (pair < COLOR_PAIRS) {
            short curses_foreground = curses_colour_of_pc[static_cast<std::size_t>(foreground & 7)];
            if (foreground >= 8 && sixteen_colours_) {
                curses_foreground = static_cast<short>(curses_foreground + 8);
            }
            init_pair(pair, curses_foreground,
                      curses_colour_of_pc[static_cast<std::size_t>(background)]);
            result.pair = pair;
        }
    } else if (background != 0) {
        result.attributes |= A_REVERSE;
    }
    looks_.emplace(attribute, result);
    return result;
}

void ncurses_terminal::paint(const screen_model& screen) {
    if (resized_) {
        resized_ = false;
        werase(stdscr);
        clearok(curscr, TRUE);
    }
    const int rows = std::min(LINES, screen_rows);
    const int columns = std::min(COLS, screen_columns);
    std::array<cchar_t, screen_columns> line{};
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const cell shown = screen.at(column, row);
            const look style = look_of(shown.attribute);
            const wchar_t text[2] = {static_cast<wchar_t>(cp866::to_unicode(shown.character)),
                                     L'\0'};
            setcchar(&line[static_cast<std::size_t>(column - 1)], text, style.attributes,
                     style.pair, nullptr);
        }
        mvwadd_wchnstr(stdscr, row - 1, 0, line.data(), columns);
    }
    if (screen.cursor_row() <= rows && screen.cursor_column() <= columns) {
        wmove(stdscr, screen.cursor_row() - 1, screen.cursor_column() - 1);
    }
    if (screen.bells() != bells_rung_) {
        bells_rung_ = screen.bells();
        beep();
    }
    wrefresh(stdscr);
}

key ncurses_terminal::decode_function_key(wint_t code) {
    switch (code) {
        case KEY_ENTER:
            return key{key_kind::enter};
        case KEY_BACKSPACE:
            return key{key_kind::erase_char};
        case KEY_RESIZE:
            note_resize();
            return key{key_kind::ignored};
        default:
            return key{key_kind::ignored};
    }
}

key decode_character(wint_t character) {
    switch (character) {
        case L'\r':
        case L'\n':
            return key{key_kind::enter};
        case 0x08:
        case 0x7F:
        case 0x13:  // Ctrl-S
            return key{key_kind::erase_char};
        case 0x1B:  // Esc
        case 0x01:  // Ctrl-A
            return key{key_kind::erase_line};
        case 0x04:  // Ctrl-D
            return key{key_kind::recall_char};
        case 0x06:  // Ctrl-F
            return key{key_kind::recall_rest};
        case 0x03:  // Ctrl-C: the terminal's Ctrl-Break
            return key{key_kind::ctrl_break};
        default:
            break;
    }
    if (character < 0x20) {
        return key{key_kind::ignored};
    }
    const auto byte = cp866::from_unicode(static_cast<char32_t>(character));
    return byte ? key{key_kind::character, *byte} : key{key_kind::ignored};
}

bool terminal_gone() {
    pollfd watch{tty_descriptor, POLLIN, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

key ncurses_terminal::read_key() {
    wint_t code = 0;
    switch (wget_wch(stdscr, &code)) {
        case OK:
            return decode_character(code);
        case KEY_CODE_YES:
            return decode_function_key(code);
        default:
            // A timeout or an interrupting signal: the console looks at its flags and asks again.
            return terminal_gone() ? key{key_kind::hangup} : key{key_kind::ignored};
    }
}

std::optional<key> ncurses_terminal::read_key_within(std::chrono::milliseconds limit) {
    wtimeout(stdscr, static_cast<int>(limit.count()));
    wint_t code = 0;
    const int got = wget_wch(stdscr, &code);
    wtimeout(stdscr, key_poll_milliseconds);
    switch (got) {
        case OK:
            return decode_character(code);
        case KEY_CODE_YES:
            return decode_function_key(code);
        default:
            if (terminal_gone()) {
                return key{key_kind::hangup};
            }
            return std::nullopt;
    }
}

void on_break_signal(int) {
    note_break();
}
void on_hangup_signal(int) {
    note_hangup();
}

void emergency_restore() noexcept {
    if (terminal_active == 0) {
        return;
    }
    terminal_active = 0;
    [[maybe_unused]] const ssize_t ignored =
        ::write(tty_descriptor, emergency_reset.data(), emergency_reset.size());
    ::tcsetattr(tty_descriptor, TCSANOW, &saved_modes);
}

void on_crash_signal(int signal_number) {
    emergency_restore();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handler(int signal_number, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;  // no SA_RESTART: a signal wakes a waiting key read
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// Installed before curses starts, so curses keeps its hands off these signals.
void install_signal_handling() {
    install_handler(SIGINT, on_break_signal, 0);
    install_handler(SIGTERM, on_break_signal, 0);
    install_handler(SIGHUP, on_hangup_signal, 0);
    // A file-size limit must fail the write (code 101), not kill the program.
    install_handler(SIGXFSZ, SIG_IGN, 0);
    for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        install_handler(crash, on_crash_signal, SA_NODEFER);
    }
    std::set_terminate([] {
        restore_terminal();
        std::abort();
    });
}

void choose_locale() {
    std::setlocale(LC_ALL, "");
    const std::string_view code_set = nl_langinfo(CODESET);
    if (code_set == "ANSI_X3.4-1968" || code_set == "ASCII" || code_set == "US-ASCII") {
        // The C or POSIX locale says nothing about the terminal; take it to be UTF-8.
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

void check_size(int columns, int rows) {
    if (columns < screen_columns || rows < screen_rows) {
        refuse("the terminal is " + std::to_string(columns) + " x " + std::to_string(rows) +
               " (columns x rows); it must be at least " + std::to_string(screen_columns) + " x " +
               std::to_string(screen_rows));
    }
}

void append_capability(std::string& to, const char* name) {
    const char* value = tigetstr(name);
    if (value != nullptr && value != reinterpret_cast<const char*>(-1)) {
        to += value;
    }
}

}  // namespace

void start_terminal() {
    choose_locale();
    tty_descriptor = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_descriptor < 0) {
        refuse(std::string("no terminal to talk to (/dev/tty: ") + std::strerror(errno) + ")");
    }
    winsize size{};
    if (::ioctl(tty_descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0) {
        check_size(size.ws_col, size.ws_row);
    }
    ::tcgetattr(tty_descriptor, &saved_modes);
    install_signal_handling();

    tty_stream = ::fdopen(tty_descriptor, "r+");
    if (tty_stream == nullptr || newterm(nullptr, tty_stream, tty_stream) == nullptr) {
        refuse("cannot use this terminal (is TERM set?)");
    }
    if (std::getenv("ESCDELAY") == nullptr) {
        // curses's own default of a second makes Esc feel dead; one set by the user wins.
        set_escdelay(default_escape_delay_milliseconds);
    }
    terminal_active = 1;
    stop::set_cleanup(&restore_terminal);
    if (COLS < screen_columns || LINES < screen_rows) {
        const int columns = COLS;
        const int rows = LINES;
        restore_terminal();
        check_size(columns, rows);
    }

    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    wtimeout(stdscr, key_poll_milliseconds);
    the_terminal.configure_colours();

    append_capability(emergency_reset, "sgr0");
    append_capability(emergency_reset, "cnorm");
    append_capability(emergency_reset, "rmkx");
    append_capability(emergency_reset, "rmcup");

    attach(the_terminal, light_grey_on_black);
}

void restore_terminal() noexcept {
    if (terminal_active == 0) {
        return;
    }
    try {
        present();
    } catch (...) {
        // The picture is a courtesy; giving the terminal back is what matters.
    }
    terminal_active = 0;
    endwin();
    ::tcsetattr(tty_descriptor, TCSADRAIN, &saved_modes);
}

}  // namespace console

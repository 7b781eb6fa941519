#include "console/terminal.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include "console/key.hpp"
#include "console/key_decoder.hpp"
#include "console/screen_model.hpp"
#include "console/size_notice.hpp"
#include "console/terminal_port.hpp"
#include "console/terminfo.hpp"
#include "signals/signals.hpp"
#include "stop/error_explanation.hpp"
#include "stop/program_stop.hpp"
#include "text/cp866.hpp"
#include "text/utf8.hpp"

namespace console {
namespace {

constexpr int default_escape_delay_milliseconds = 25;
constexpr int wait_without_end = -1;

// The PC palette numbers blue and red the other way round from terminal colours.
constexpr std::array<short, 8> curses_colour_of_pc{
    COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
};

int tty_descriptor = -1;
std::FILE* tty_stream = nullptr;
termios saved_modes{};
volatile std::sig_atomic_t terminal_active = 0;
volatile std::sig_atomic_t resize_noted = 0;

// Signal handlers write a byte here, so a key wait that sleeps in poll wakes for them.
std::array<int, 2> wake_pipe{-1, -1};

// What the fatal-signal handler writes to give the terminal back; built at start-up, because a
// signal handler may not call into curses.
std::string emergency_reset;

// ---- Start-up messages ----

[[noreturn]] void refuse(const std::string& message_utf8) {
    stop::refuse(stop::in_locale_encoding("registratura: " + message_utf8));
}

std::string size_text(int columns, int rows) {
    return std::to_string(columns) + " x " + std::to_string(rows);
}

void check_size(int columns, int rows) {
    if (columns < screen_columns || rows < screen_rows) {
        refuse("терминал " + size_text(columns, rows) +
               " (столбцов x строк) слишком мал: нужно не меньше " +
               size_text(screen_columns, screen_rows));
    }
}

// A type the program cannot draw on is refused before curses writes anything.
void check_terminal_type() {
    const char* name = std::getenv("TERM");
    if (name == nullptr || *name == '\0') {
        refuse("тип терминала не задан (переменная TERM пуста)");
    }
    const std::string type = name;
    switch (terminfo::check_type(type, tty_descriptor)) {
        case terminfo::type_check::usable:
            return;
        case terminfo::type_check::unknown:
            refuse("тип терминала " + type + " неизвестен: его нет в базе terminfo");
        case terminfo::type_check::no_database:
            refuse("не найдена база terminfo, тип терминала " + type + " не проверить");
        case terminfo::type_check::cannot_address_cursor:
            refuse("терминал типа " + type + " не умеет ставить курсор в нужное место экрана");
    }
}

// Where the process has no controlling terminal (su -c, setsid): the terminal that standard
// input and standard output both are, opened anew for reading and writing; -1 when they are not
// one terminal.
int terminal_of_standard_streams() {
    struct stat input {};
    struct stat output {};
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1 ||
        ::fstat(STDIN_FILENO, &input) != 0 || ::fstat(STDOUT_FILENO, &output) != 0 ||
        !S_ISCHR(input.st_mode) || input.st_rdev != output.st_rdev) {
        return -1;
    }
    if (const char* name = ::ttyname(STDIN_FILENO); name != nullptr) {
        // O_NOCTTY: a session leader must not make it its controlling terminal by opening it.
        const int opened = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (opened >= 0) {
            return opened;
        }
    }
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
        return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    }
    return -1;
}

// The terminal the operator has: the controlling one (/dev/tty), so that redirected standard
// streams change nothing in the dialogue, or else the one standard input and output are.
int open_operator_terminal() {
    const int controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controlling >= 0) {
        return controlling;
    }
    const int standard = terminal_of_standard_streams();
    if (standard >= 0) {
        return standard;
    }
    refuse(
        "нет терминала: у программы нет своего терминала (/dev/tty не открывается), а её "
        "стандартные ввод и вывод — не терминал; запустите её в окне терминала (с другой "
        "машины — ssh -t), а через su -c или setsid — не перенаправляя ввод и вывод");
}

int escape_delay_milliseconds() {
    // A delay set by the user wins; curses's own default of a second makes Esc feel dead.
    if (const char* set = std::getenv("ESCDELAY"); set != nullptr && *set != '\0') {
        char* end = nullptr;
        const long value = std::strtol(set, &end, 10);
        if (*end == '\0' && value >= 0 && value <= INT_MAX) {
            return static_cast<int>(value);
        }
    }
    return default_escape_delay_milliseconds;
}

// ---- The back end ----

enum class input_event { bytes, timed_out, woken, gone };

class ncurses_terminal final : public terminal_port {
  public:
    void paint(const screen_model& screen) override;
    key read_key() override;
    std::optional<key> read_key_within(std::chrono::milliseconds limit) override;
    void wake() noexcept override;
    void discard_pending_keys() override;

    void start_input(std::vector<defined_key> terminal_keys, int escape_delay);
    void configure_colours();

  private:
    struct look {
        attr_t attributes = A_NORMAL;
        short pair = 0;
    };

    const look& look_of(std::uint8_t attribute);
    input_event wait_for_input(int timeout_milliseconds);
    void take_resize();
    void paint_row(const screen_model& screen, int row, int columns);

    bool colours_ = false;
    bool sixteen_colours_ = false;
    bool resized_ = false;
    int escape_delay_ = default_escape_delay_milliseconds;
    key_decoder decoder_;

    // The blink bit is not shown, so 128 attributes; their looks are made on first use.
    std::array<look, 128> looks_{};
    std::array<bool, 128> look_known_{};
    short next_pair_ = 1;

    // What the terminal shows, so a paint sends only the cells that changed.
    std::array<std::array<cell, screen_columns>, screen_rows> painted_{};
    bool painted_valid_ = false;
    std::uint32_t bells_rung_ = 0;
};

ncurses_terminal the_terminal;
// The console stays on the terminal until the process ends; never destroyed, so no exit path
// hands the console back to state that is already gone.
const attachment* terminal_attachment = nullptr;

void ncurses_terminal::start_input(std::vector<defined_key> terminal_keys, int escape_delay) {
    decoder_ = key_decoder(std::move(terminal_keys));
    escape_delay_ = escape_delay;
}

void ncurses_terminal::configure_colours() {
    if (has_colors() != TRUE) {
        return;
    }
    start_color();
    colours_ = true;
    sixteen_colours_ = COLORS >= 16;
}

const ncurses_terminal::look& ncurses_terminal::look_of(std::uint8_t attribute) {
    const std::size_t index = attribute & 0x7F;
    look& result = looks_[index];
    if (look_known_[index]) {
        return result;
    }
    look_known_[index] = true;
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    if (foreground >= 8 && !sixteen_colours_) {
        result.attributes = A_BOLD;  // bright colours as bold plus the base colour
    }
    if (colours_) {
        if (next_pair_ < COLOR_PAIRS) {
            short curses_foreground = curses_colour_of_pc[static_cast<std::size_t>(foreground & 7)];
            if (foreground >= 8 && sixteen_colours_) {
                curses_foreground = static_cast<short>(curses_foreground + 8);
            }
            init_pair(next_pair_, curses_foreground,
                      curses_colour_of_pc[static_cast<std::size_t>(background)]);
            result.pair = next_pair_++;
        }
    } else if (background != 0) {
        result.attributes |= A_REVERSE;
    }
    return result;
}

// Sends the run of cells in `row` that differs from what was painted there.
void ncurses_terminal::paint_row(const screen_model& screen, int row, int columns) {
    const auto& cells = screen.cells_of_row(row);
    auto& shown = painted_[static_cast<std::size_t>(row - 1)];
    int first = 0;
    int last = columns - 1;
    if (painted_valid_) {
        while (first < columns &&
               cells[static_cast<std::size_t>(first)] == shown[static_cast<std::size_t>(first)]) {
            ++first;
        }
        if (first == columns) {
            return;
        }
        while (cells[static_cast<std::size_t>(last)] == shown[static_cast<std::size_t>(last)]) {
            --last;
        }
    }
    std::array<cchar_t, screen_columns> line{};
    for (int column = first; column <= last; ++column) {
        const cell drawn = cells[static_cast<std::size_t>(column)];
        const look& style = look_of(drawn.attribute);
        const wchar_t text[2] = {static_cast<wchar_t>(text::cp866::to_unicode(drawn.character)),
                                 L'\0'};
        setcchar(&line[static_cast<std::size_t>(column)], text, style.attributes, style.pair,
                 nullptr);
        shown[static_cast<std::size_t>(column)] = drawn;
    }
    mvwadd_wchnstr(stdscr, row - 1, first, &line[static_cast<std::size_t>(first)],
                   last - first + 1);
}

// ---- A window too small ----

// Instead of a cut screen, what fits of a notice naming the size needed and the size it has;
// the screen model is painted whole again once the window is large enough.
void paint_too_small_notice() {
    werase(stdscr);
    const std::vector<std::wstring> lines = too_small_notice(COLS, LINES);
    for (int row = 0; row < LINES && row < static_cast<int>(lines.size()); ++row) {
        mvwaddnwstr(stdscr, row, 0, lines[static_cast<std::size_t>(row)].c_str(), COLS);
    }
    wmove(stdscr, 0, 0);
    wrefresh(stdscr);
}

void ncurses_terminal::paint(const screen_model& screen) {
    if (LINES < screen_rows || COLS < screen_columns) {
        paint_too_small_notice();
        painted_valid_ = false;
        resized_ = true;  // when it grows, everything is painted afresh
        return;
    }
    if (resized_) {
        resized_ = false;
        painted_valid_ = false;
        werase(stdscr);
        clearok(curscr, TRUE);
    }
    const int rows = std::min(LINES, screen_rows);
    const int columns = std::min(COLS, screen_columns);
    for (int row = 1; row <= rows; ++row) {
        paint_row(screen, row, columns);
    }
    painted_valid_ = rows == screen_rows && columns == screen_columns;
    if (screen.cursor_row() <= rows && screen.cursor_column() <= columns) {
        wmove(stdscr, screen.cursor_row() - 1, screen.cursor_column() - 1);
    }
    if (screen.bells() != bells_rung_) {
        bells_rung_ = screen.bells();
        beep();
    }
    wrefresh(stdscr);
}

// Wakes a key wait sleeping in poll; from a signal handler or another thread.
void wake_key_wait() noexcept {
    const int saved_errno = errno;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

void drain_wake_pipe() noexcept {
    std::array<char, 64> bytes{};
    while (::read(wake_pipe[0], bytes.data(), bytes.size()) > 0) {
    }
}

// Sleeps until the terminal sends bytes (fed to the decoder), a signal handler wakes it, the
// terminal is gone or the timeout passes; no timeout with wait_without_end.
input_event ncurses_terminal::wait_for_input(int timeout_milliseconds) {
    std::array<pollfd, 2> watch{
        {{tty_descriptor, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}},
    };
    const int ready = ::poll(watch.data(), watch.size(), timeout_milliseconds);
    if (ready < 0) {
        return errno == EINTR ? input_event::woken : input_event::gone;
    }
    if (ready == 0) {
        return input_event::timed_out;
    }
    if ((watch[1].revents & POLLIN) != 0) {
        drain_wake_pipe();
        return input_event::woken;
    }
    if ((watch[0].revents & POLLIN) != 0) {
        std::array<char, 256> bytes{};
        const ssize_t got = ::read(tty_descriptor, bytes.data(), bytes.size());
        if (got > 0) {
            decoder_.feed(std::string_view(bytes.data(), static_cast<std::size_t>(got)));
            return input_event::bytes;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            return input_event::woken;
        }
        return input_event::gone;
    }
    return input_event::gone;  // POLLHUP, POLLERR or POLLNVAL on the terminal
}

// A resize is taken here, where keys are read, never inside the signal handler.
void ncurses_terminal::take_resize() {
    if (resize_noted == 0) {
        return;
    }
    resize_noted = 0;
    winsize size{};
    if (::ioctl(tty_descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0) {
        resize_term(size.ws_row, size.ws_col);
    }
    resized_ = true;
}

key ncurses_terminal::read_key() {
    for (;;) {
        if (const auto decoded = decoder_.take()) {
            return *decoded;
        }
        const bool escape = decoder_.awaiting_escape();
        switch (wait_for_input(escape ? escape_delay_ : wait_without_end)) {
            case input_event::bytes:
                break;
            case input_event::timed_out:
                decoder_.expire();
                break;
            case input_event::woken:
                // The console looks at its flags and asks again; a resize repaints first.
                take_resize();
                return key{key_kind::ignored};
            case input_event::gone:
                return key{key_kind::hangup};
        }
    }
}

std::optional<key> ncurses_terminal::read_key_within(std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + limit;
    for (;;) {
        if (const auto decoded = decoder_.take()) {
            return *decoded;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        const bool escape = decoder_.awaiting_escape() && left.count() >= escape_delay_;
        switch (wait_for_input(escape ? escape_delay_ : static_cast<int>(left.count()))) {
            case input_event::bytes:
                break;
            case input_event::timed_out:
                if (escape) {
                    decoder_.expire();
                }
                break;
            case input_event::woken:
                take_resize();
                return std::nullopt;
            case input_event::gone:
                return key{key_kind::hangup};
        }
    }
}

void ncurses_terminal::wake() noexcept {
    wake_key_wait();
}

void ncurses_terminal::discard_pending_keys() {
    ::tcflush(tty_descriptor, TCIFLUSH);
    decoder_.clear();
}

// ---- Signals ----

void on_break_signal(int) {
    note_break();
    wake_key_wait();
}

void on_hangup_signal(int) {
    note_hangup();
    wake_key_wait();
}

void on_resize_signal(int) {
    resize_noted = 1;
    wake_key_wait();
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

// Gives the terminal back, then lets the signal take its default course.
void on_fatal_signal(int signal_number) {
    emergency_restore();
    signals::take_default_course(signal_number);
}

// The terminal's signals (see the table in signals.hpp), kept in place for the program's life.
signals::installed terminal_signals;

// Every signal whose default action ends the process, apart from those the program acts on: a
// crash always; any other unless the program was started with it ignored (as nohup or a shell's
// background job does), which is then its course.
std::vector<signals::action> ending_signal_actions() {
    std::vector<signals::action> actions;
    for (const int crash : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        actions.push_back({crash, on_fatal_signal, SA_NODEFER});
    }
    std::vector<int> others = {SIGQUIT, SIGTRAP,   SIGUSR1, SIGUSR2, SIGALRM, SIGSTKFLT,
                               SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) {
        others.push_back(real_time);
    }
    for (const int other : others) {
        if (!signals::ignored_from_start(other)) {
            actions.push_back({other, on_fatal_signal, SA_NODEFER});
        }
    }
    return actions;
}

// Installed before curses starts, so curses keeps its hands off these signals. No SA_RESTART:
// a signal also ends a wait.
void install_signal_handling() {
    if (::pipe2(wake_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_pipe = {-1, -1};
    }
    std::vector<signals::action> actions = {
        {SIGINT, on_break_signal, 0},
        {SIGTERM, on_break_signal, 0},
        {SIGHUP, on_hangup_signal, 0},
        {SIGWINCH, on_resize_signal, 0},
    };
    const std::vector<signals::action> ending = ending_signal_actions();
    actions.insert(actions.end(), ending.begin(), ending.end());
    terminal_signals = signals::install(signals::owner::terminal, actions);
    std::set_terminate([] {
        restore_terminal();
        std::abort();
    });
}

// A closed standard output must fail the report's write, never end the program; a file-size
// limit must fail the write (code 101), not kill the program.
signals::installed ignored_signals;

void ignore_signals() {
    const signals::action ignored[] = {{SIGPIPE, SIG_IGN, 0}, {SIGXFSZ, SIG_IGN, 0}};
    ignored_signals = signals::install(signals::owner::ignored, ignored);
}

void choose_locale() {
    std::setlocale(LC_ALL, "");
    const std::string_view code_set = nl_langinfo(CODESET);
    if (code_set == "ANSI_X3.4-1968" || code_set == "ASCII" || code_set == "US-ASCII") {
        // The C or POSIX locale says nothing about the terminal; take it to be UTF-8.
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

void append_capability(std::string& to, const char* name) {
    const char* value = tigetstr(name);
    if (value != nullptr && value != reinterpret_cast<const char*>(-1)) {
        to += value;
    }
}

void start_curses() {
    tty_stream = ::fdopen(tty_descriptor, "r+");
    if (tty_stream == nullptr || newterm(nullptr, tty_stream, tty_stream) == nullptr) {
        refuse("не удалось начать работу с терминалом типа " + std::string(std::getenv("TERM")));
    }
    append_capability(emergency_reset, "sgr0");
    append_capability(emergency_reset, "cnorm");
    append_capability(emergency_reset, "rmkx");
    append_capability(emergency_reset, "rmcup");
    terminal_active = 1;
    stop::set_cleanup(&restore_terminal);
    if (COLS < screen_columns || LINES < screen_rows) {
        check_size(COLS, LINES);
    }
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);  // the application keypad; its keys are decoded here, not by curses
    typeahead(-1);         // keys are read here, so curses must not wait for them to paint
    the_terminal.configure_colours();
}

}  // namespace

void start_terminal() {
    ignore_signals();
    choose_locale();
    tty_descriptor = open_operator_terminal();
    winsize size{};
    if (::ioctl(tty_descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 && size.ws_row != 0) {
        check_size(size.ws_col, size.ws_row);
    }
    check_terminal_type();
    ::tcgetattr(tty_descriptor, &saved_modes);
    install_signal_handling();
    start_curses();
    the_terminal.start_input(terminfo::defined_keys(), escape_delay_milliseconds());
    terminal_attachment = new attachment(attach(the_terminal, light_grey_on_black));
}

void refuse_to_start(const std::string& message_utf8) {
    choose_locale();
    refuse(message_utf8);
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

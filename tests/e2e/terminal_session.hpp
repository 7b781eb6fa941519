#pragma once
// End-to-end test harness: runs the real program in a pseudo-terminal behind the libvterm
// terminal emulator, types keys into it and reads back the emulated screen.
//
// Every wait polls the screen until a condition holds or a timeout passes; nothing sleeps for a
// fixed time. A wait for a screen also ends, failing at once, when the program settles on
// another one: it has shown everything and sleeps waiting for a key, so nothing it shows can
// change before the test types again. Places are (column, row) from (1, 1) at the top left; colours
// are PC palette numbers (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light
// grey, 8 to 15 the bright forms), so a test states exactly the colours the program means.

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_directory.hpp"

namespace e2e {

// Generous, so that a sanitizer build on a loaded machine still passes.
inline constexpr std::chrono::milliseconds default_timeout{10'000};

// The program under test, as built next to these tests.
std::filesystem::path program_path();

// A scratch folder open to every user, so a program running as an unprivileged user can work
// in it unless a test takes the rights away.
class scratch_directory : public testing_support::scratch_folder {
  public:
    scratch_directory() : scratch_folder(access::everyone) {}
};

struct place {
    int column = 0;
    int row = 0;
    friend bool operator==(const place&, const place&) = default;
    friend std::ostream& operator<<(std::ostream& out, const place& at);
};

// One character cell: the character as UTF-8 (a blank for an empty cell) and its colours.
// A colour the PC palette cannot name (a 256-colour or RGB one) is -1; the terminal's default
// colours count as light grey (7) on black (0).
struct screen_cell {
    std::string character;
    int foreground = 7;
    int background = 0;
    friend bool operator==(const screen_cell&, const screen_cell&) = default;
    friend std::ostream& operator<<(std::ostream& out, const screen_cell& cell);
};

// A copy of the emulated screen at one moment.
class screen_picture {
  public:
    screen_picture(int columns, int rows);

    int columns() const noexcept { return columns_; }
    int rows() const noexcept { return rows_; }

    // The whole row as UTF-8 with trailing blanks removed; rows outside the screen are empty.
    std::string row_text(int row) const;
    // `width` cells from (column, row) as UTF-8, blanks kept.
    std::string text_at(int column, int row, int width) const;
    bool contains(std::string_view utf8) const;
    const screen_cell& cell(int column, int row) const;
    place cursor() const noexcept { return cursor_; }
    // The screen framed and numbered, with the cursor's place, for failure messages.
    std::string dump() const;

    // Building a picture, for the emulator and for a test's expected screen: `utf8` is put
    // one character a cell from (column, row) rightwards, cut off at the row's end.
    void put_text(int column, int row, std::string_view utf8, int foreground, int background = 0);
    screen_cell& cell_to_fill(int column, int row);
    void set_cursor(place at) noexcept { cursor_ = at; }

  private:
    std::size_t index_of(int column, int row) const;

    int columns_;
    int rows_;
    std::vector<screen_cell> cells_;
    place cursor_{1, 1};
};

// Whether two pictures look the same, cell by cell: the same characters, the same backgrounds,
// and the same foregrounds except under blanks, where the foreground cannot be seen. The cursor
// is not compared. On a difference the message lists the first cells that differ and both
// screens.
testing::AssertionResult same_cells(const screen_picture& shown, const screen_picture& expected);
// The same cells and the cursor in the same place. Waiting for this rather than for the cells
// alone also waits out a paint that has drawn the cells but not yet placed the cursor.
testing::AssertionResult same_screen(const screen_picture& shown, const screen_picture& expected);

// How a child ended, or that it has not.
class exit_status {
  public:
    static exit_status running() { return exit_status(state::running, 0); }
    static exit_status exited_with(int code) { return exit_status(state::exited, code); }
    static exit_status killed_by(int signal) { return exit_status(state::killed, signal); }
    static exit_status from_wait_status(int status);

    bool has_ended() const noexcept { return state_ != state::running; }
    friend bool operator==(const exit_status&, const exit_status&) = default;
    friend std::ostream& operator<<(std::ostream& out, const exit_status& status);

  private:
    enum class state { running, exited, killed };
    exit_status(state how, int number) : state_(how), number_(number) {}

    state state_;
    int number_;
};

struct user_identity {
    uid_t uid;
    gid_t gid;
};
inline constexpr user_identity nobody{65534, 65534};

struct launch_options {
    std::filesystem::path working_directory;  // required: where "bol" lives
    // Added to (or, with nullopt, removed from) the pinned environment: TERM=xterm-256color,
    // LANG and LC_ALL C.UTF-8, PATH, HOME set to the working directory, and any sanitizer
    // options of the test's own environment. ESCDELAY is absent unless set here.
    std::map<std::string, std::optional<std::string>> environment;
    int columns = 80;
    int rows = 25;
    // false: no pseudo-terminal at all; the child starts a new session without a controlling
    // terminal, and every standard stream not redirected below goes to /dev/null.
    bool controlling_terminal = true;
    // Empty: the stream is the terminal. Output files are created or emptied.
    std::filesystem::path stdin_path;
    std::filesystem::path stdout_path;
    std::filesystem::path stderr_path;
    // Standard output a pipe whose reading end is already closed (stdout_path is then unused).
    bool stdout_closed_pipe = false;
    std::optional<rlim_t> file_size_limit;      // RLIMIT_FSIZE in bytes
    std::optional<rlim_t> address_space_limit;  // RLIMIT_AS in bytes
    // The program then runs from a copy that this user may execute, wherever the build lies.
    std::optional<user_identity> run_as;
    // Signals the program starts with ignored; every other one has its default action.
    std::vector<int> ignored_signals;
    std::filesystem::path program = program_path();
    std::vector<std::string> arguments;
};

// The running program and the terminal it sees. The destructor kills a child still running.
class terminal_session {
  public:
    explicit terminal_session(launch_options options);
    ~terminal_session();
    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    // Keys: bytes go to the terminal exactly as given (UTF-8 for text).
    void type(std::string_view bytes);
    void type_line(std::string_view text);  // the text, then Enter
    void press_enter() { type("\r"); }
    void press_escape() { type("\x1b"); }
    void press_ctrl(char letter);  // press_ctrl('C') sends 0x03
    void send_signal(int signal_number);
    // Changes the terminal's size, as a user resizing the window does (the program gets SIGWINCH).
    void resize(int columns, int rows);

    // Waits, feeding the program's output to the emulator, until `done` holds. Fails when the
    // timeout passes or the program has ended without `done` holding; the message names `what`
    // and shows the screen.
    [[nodiscard]] testing::AssertionResult wait_until(
        const std::function<bool()>& done, std::string_view what,
        std::chrono::milliseconds timeout = default_timeout);
    // The same for a check that explains itself (such as same_cells): a failure shows the
    // check's last message instead of the screen.
    [[nodiscard]] testing::AssertionResult wait_for_check(
        const std::function<testing::AssertionResult()>& check, std::string_view what,
        std::chrono::milliseconds timeout = default_timeout);
    // The same for a check of the screen alone: it fails as soon as the program has settled on
    // a screen that does not pass (see settled), showing the check's message, or the screen.
    // The waits for texts and rows below are such waits.
    [[nodiscard]] testing::AssertionResult wait_for_screen(
        const std::function<testing::AssertionResult()>& check, std::string_view what,
        std::chrono::milliseconds timeout = default_timeout);
    [[nodiscard]] testing::AssertionResult wait_for_text(
        std::string_view utf8, std::chrono::milliseconds timeout = default_timeout);
    // Until the row, trailing blanks removed, is exactly `utf8`.
    [[nodiscard]] testing::AssertionResult wait_for_row(
        int row, std::string_view utf8, std::chrono::milliseconds timeout = default_timeout);
    // Until `utf8` stands on the screen starting at (column, row).
    [[nodiscard]] testing::AssertionResult wait_for_text_at(
        int column, int row, std::string_view utf8,
        std::chrono::milliseconds timeout = default_timeout);

    // Whether the program has settled: it sleeps waiting for a key (its main thread in a poll
    // with no timeout) and has done so for a while with nothing shown, typed or sent meanwhile,
    // so its screen stays as it is until the test acts. Only the program's own process is seen
    // this way (not one started by a shell, nor one running as another user): for any other,
    // false.
    bool settled();

    // Waits for the program to end and for all its output; running() after the timeout.
    exit_status wait_for_exit(std::chrono::milliseconds timeout = default_timeout);
    exit_status status() const noexcept { return status_; }
    // The program's process id, so a benchmark can read its memory use from /proc while it waits
    // for a key.
    pid_t process_id() const noexcept { return child_; }

    // The screen as the emulator shows it now: the alternate screen while the program runs,
    // the normal one after it has given the terminal back.
    screen_picture screen() const;
    std::string row_text(int row) const { return screen().row_text(row); }
    std::string text_at(int column, int row, int width) const {
        return screen().text_at(column, row, width);
    }
    screen_cell cell(int column, int row) const { return screen().cell(column, row); }
    place cursor() const { return screen().cursor(); }
    std::string dump() const { return screen().dump(); }

    // The alternate screen as it was just before the program last left it: its last picture.
    // Its cursor is wherever the terminal library put it on the way out (ncurses moves it to
    // the bottom row first), so where the program's cursor was shows in the cells only.
    const std::optional<screen_picture>& last_alternate_screen() const noexcept {
        return last_alternate_screen_;
    }

    // Every byte the program wrote to the terminal.
    const std::string& received() const noexcept { return received_; }

    // The terminal's modes as set up before the start, and as the program left them (known
    // once wait_for_exit has returned an ended status).
    const termios& modes_before_start() const noexcept { return modes_before_start_; }
    const std::optional<termios>& modes_after_exit() const noexcept { return modes_after_exit_; }

  private:
    struct emulator;

    void pump(std::chrono::milliseconds wait);
    void read_terminal(std::chrono::milliseconds wait);
    bool read_available();
    void accept_output(std::string_view bytes);
    void feed_emulator(std::string_view bytes);
    void reap_if_ended();
    bool finished() const noexcept { return status_.has_ended() && output_drained_; }
    enum class wait_end { timed_out, program_ended, settled_elsewhere };
    testing::AssertionResult failure(std::string_view what, wait_end how,
                                     const char* last_check) const;
    testing::AssertionResult wait_for(const std::function<testing::AssertionResult()>& check,
                                      std::string_view what, std::chrono::milliseconds timeout,
                                      bool screen_only);
    bool sleeps_waiting_for_a_key() const;
    void note_activity() noexcept;

    pid_t child_ = -1;
    int master_ = -1;
    std::unique_ptr<emulator> emulator_;
    exit_status status_ = exit_status::running();
    bool output_drained_ = false;
    std::string received_;
    std::string held_back_;
    bool on_alternate_screen_ = false;
    std::optional<screen_picture> last_alternate_screen_;
    termios modes_before_start_{};
    std::optional<termios> modes_after_exit_;
    // The last output, key or signal; and since when the program has been seen waiting for a
    // key with none of them since.
    std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> waiting_since_;
};

}  // namespace e2e

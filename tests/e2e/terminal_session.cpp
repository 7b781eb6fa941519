/*
 * Runs a program as a child process on a pseudo-terminal and lets a test type to it, signal it,
 * resize its terminal and read its screen. Output from the master side goes through a libvterm
 * emulator, whose cells become a screen_picture with PC colour numbers. There is no background
 * reader: output is taken in when pump runs, so a picture shows what the last pump had read. The
 * waits share one loop that repeats a check and, until it holds, looks for the program's end, a
 * settled screen or the deadline before pumping again.
 */
#include "e2e/terminal_session.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/reachable_copy.hpp"

#ifndef REGISTRATURA_PROGRAM_PATH
#error "REGISTRATURA_PROGRAM_PATH must name the program under test"
#endif

extern char** environ;

namespace e2e {
namespace {

using clock = std::chrono::steady_clock;

// The alternate-screen switch as ncurses writes it for xterm: ESC [ ? 1049, then h to enter
// and l to leave.
constexpr std::string_view alternate_screen_switch = "\x1b[?1049";

// The longest a wait loop blocks in one pump, so a check is repeated about every 50 ms even when
// the program writes nothing.
constexpr std::chrono::milliseconds poll_slice{50};
// The sleep used when there is nothing to block on. Polling a master whose slave side is closed
// returns at once, so the wait loops would spin without it.
constexpr std::chrono::milliseconds idle_slice{10};
// How long the program must be seen waiting for a key, with nothing shown, typed or sent, before
// its screen counts as settled: long enough for output written just before the wait, and keys
// typed just before it, to have passed through the pseudo-terminal.
constexpr std::chrono::milliseconds settling_time{250};

// Takes the reason from errno at the moment of the throw. A caller that makes other system calls
// after the failed one must put errno back first, as the constructor does after fork.
[[noreturn]] void fail_system(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Chooses the length by the size of the code point and fills the following bytes with six bits
// apiece. For example 0x416 gives 0xC0 | 0x10 and 0x80 | 0x16, the bytes D0 96.
void append_utf8(std::string& to, std::uint32_t code) {
    if (code < 0x80) {
        to += static_cast<char>(code);
    } else if (code < 0x800) {
        to += static_cast<char>(0xC0 | (code >> 6));
        to += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        to += static_cast<char>(0xE0 | (code >> 12));
        to += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        to += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        to += static_cast<char>(0xF0 | (code >> 18));
        to += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        to += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        to += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Terminal colour numbers put red and blue (and so yellow and cyan) the other way round from
// the PC palette.
int pc_colour_of_terminal_index(int index) {
    // The low three bits pick the hue and bit 8, the bright half, is carried over: 1 becomes 4,
    // and 9 becomes 8 | 4 = 12. Indexes above 15 have no PC number and give -1.
    constexpr std::array<int, 8> pc_of_ansi{0, 4, 2, 6, 1, 5, 3, 7};
    if (index < 0 || index > 15) {
        return -1;
    }
    return (index & 8) | pc_of_ansi[static_cast<std::size_t>(index & 7)];
}

// The default flags are tested first because libvterm sets them on top of the indexed or RGB type.
// A direct RGB colour gives -1, which matches no palette number an expected picture would use.
int pc_colour(const VTermColor& colour, int default_colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
        return default_colour;
    }
    if (VTERM_COLOR_IS_INDEXED(&colour)) {
        return pc_colour_of_terminal_index(colour.indexed.idx);
    }
    return -1;
}

// The cell's character and any combining marks as UTF-8; a blank for an empty cell.
std::string character_of(const VTermScreenCell& cell) {
    if (cell.chars[0] == 0) {
        return " ";
    }
    std::string text;
    // The array has no closing zero when it is full, so both the count and the zero have to end
    // the loop.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        append_utf8(text, cell.chars[i]);
    }
    return text;
}

// Repeats until the whole text is accepted, dropping the written part from the front after each
// partial write. The master is non-blocking, so a full terminal buffer shows up here as EAGAIN and
// not as a hang.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // The program has not read what was typed before; give it time to.
            pollfd watch{fd, POLLOUT, 0};
            // The timeout starts afresh for each full buffer, so a long text may take longer than
            // default_timeout as long as the program keeps reading.
            if (::poll(&watch, 1, static_cast<int>(default_timeout.count())) > 0) {
                continue;
            }
            throw std::runtime_error("the program reads no more keys");
        }
        if (written <= 0) {
            fail_system("writing to the terminal");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The length of the longest end of `bytes` that could be the start of the screen switch, kept
// back until the next read shows whether it is one.
std::size_t partial_switch_length(std::string_view bytes) {
    // Tries the longest length first. The complete switch counts too, since its closing h or l is
    // still to come. Output ending in ESC [ ? gives 3, and output with no such ending gives 0.
    for (std::size_t length = std::min(bytes.size(), alternate_screen_switch.size()); length > 0;
         --length) {
        if (bytes.ends_with(alternate_screen_switch.substr(0, length))) {
            return length;
        }
    }
    return 0;
}

// Builds the child's whole environment, so apart from the sanitizer options nothing leaks in from
// the shell that runs the tests. The map keeps one entry per name, and later assignments win over
// earlier ones.
std::vector<std::string> pinned_environment(const launch_options& options) {
    std::map<std::string, std::optional<std::string>> variables{
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", options.working_directory.string()},
        {"TERM", "xterm-256color"},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
    };
    // Sanitizer settings are passed on so that an instrumented program obeys the same options as
    // the test run.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            variables[name] = value;
        }
    }
    // The caller's entries come last and so override the fixed ones. An entry without a value
    // removes the variable, because the loop below skips it.
    for (const auto& [name, value] : options.environment) {
        variables[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The pointers lead into the strings themselves, so the vector must outlive them and must not be
// changed afterwards. The closing null is the end mark execve needs.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int open_stream(const std::filesystem::path& path, int flags) {
    if (path.empty()) {
        return -1;
    }
    // Close-on-exec keeps this descriptor out of the program; the copy dup2 makes in the child
    // does not inherit the flag. The mode matters only when O_CREAT makes a new file, and the
    // umask still applies to it.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail_system("opening " + path.string());
    }
    return fd;
}

// Everything the child needs, prepared before the fork so the child only makes system calls.
struct child_plan {
    std::vector<std::string> argument_strings;
    std::vector<std::string> environment_strings;
    // These two arrays point into the string vectors above, which must stay untouched once the
    // pointers are taken.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string working_directory;
    std::array<int, 3> streams{-1, -1, -1};  // stdin, stdout, stderr; -1: the terminal
    int terminal = -1;                       // the pty's slave side, or -1 for none
    // Unset limits leave the child with those it inherits from the test process.
    std::optional<rlim_t> file_size_limit;
    std::optional<rlim_t> address_space_limit;
    std::optional<user_identity> run_as;
    // Ignored signals stay ignored across execve, so the program starts with them already set that
    // way.
    std::vector<int> ignored_signals;
};

// Fetches the reason before the first write, which could change errno. Until connect_streams has
// run the message goes to the test's own standard error, afterwards to the program's. Failed
// writes are dropped, as there is nowhere left to report them.
void write_child_error(const char* what) {
    const char* reason = std::strerror(errno);
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, "e2e harness: ", 13);
    ignored = ::write(STDERR_FILENO, what, std::strlen(what));
    ignored = ::write(STDERR_FILENO, ": ", 2);
    ignored = ::write(STDERR_FILENO, reason, std::strlen(reason));
    ignored = ::write(STDERR_FILENO, "\n", 1);
}

// Leaves through _exit so that the exit handlers and unflushed stdio buffers copied from the test
// process do not run a second time. The test sees exit code 127.
[[noreturn]] void child_fails(const char* what) {
    write_child_error(what);
    ::_exit(127);
}

void connect_streams(const child_plan& plan) {
    // Without a terminal, streams that were not redirected get /dev/null, so the program cannot
    // read from or write to the test's own streams.
    const int null_device = plan.terminal < 0 ? ::open("/dev/null", O_RDWR) : -1;
    for (int stream = 0; stream < 3; ++stream) {
        int source = plan.streams[static_cast<std::size_t>(stream)];
        if (source < 0) {
            source = plan.terminal >= 0 ? plan.terminal : null_device;
        }
        // dup2 closes whatever held the stream's number and leaves the new copy open across
        // execve, even when the source was opened close-on-exec.
        if (::dup2(source, stream) < 0) {
            child_fails("dup2");
        }
    }
    // A number of 2 or below is by now one of the standard streams and must stay open. A higher
    // one would be an extra descriptor on the terminal inside the program.
    if (plan.terminal > STDERR_FILENO) {
        ::close(plan.terminal);
    }
    if (null_device > STDERR_FILENO) {
        ::close(null_device);
    }
}

// Turns the forked child into the program and does not return. The steps depend on their order:
// the session comes before the terminal, the terminal is claimed before connect_streams closes its
// descriptor, and privileges are dropped last, so that the earlier steps still run with the test's
// own rights.
[[noreturn]] void run_child(const child_plan& plan) {
    sigset_t none;
    // A blocked signal mask survives both fork and execve, so without this the program could miss
    // signals the test process happens to block.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals would be inherited as well. SIGKILL and SIGSTOP refuse the call, which does
    // no harm, so the results are not looked at.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        ::signal(signal_number, SIG_DFL);
    }
    // Has to follow the reset above, which would otherwise undo it.
    for (const int ignored : plan.ignored_signals) {
        ::signal(ignored, SIG_IGN);
    }
    // A new session has no controlling terminal, which TIOCSCTTY requires. It also makes the child
    // the leader of a process group numbered like its pid, the group the destructor kills.
    if (::setsid() < 0) {
        child_fails("setsid");
    }
    if (plan.terminal >= 0 && ::ioctl(plan.terminal, TIOCSCTTY, 0) < 0) {
        child_fails("TIOCSCTTY");
    }
    connect_streams(plan);
    if (::chdir(plan.working_directory.c_str()) < 0) {
        child_fails("chdir");
    }
    if (plan.file_size_limit) {
        // The soft and the hard limit get the same value, so an unprivileged program cannot raise
        // it again.
        const rlimit limit{*plan.file_size_limit, *plan.file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) < 0) {
            child_fails("setrlimit");
        }
    }
    if (plan.address_space_limit) {
        const rlimit limit{*plan.address_space_limit, *plan.address_space_limit};
        if (::setrlimit(RLIMIT_AS, &limit) < 0) {
            child_fails("setrlimit");
        }
    }
    if (plan.run_as) {
        // The user id goes last because changing the groups needs the privilege that setuid gives
        // up. The chain stops at the first failure, so the program is not started with only part
        // of the change made.
        if (::setgroups(0, nullptr) < 0 || ::setgid(plan.run_as->gid) < 0 ||
            ::setuid(plan.run_as->uid) < 0) {
            child_fails("dropping privileges");
        }
    }
    ::execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    // Reached only if execve failed, since on success it does not return.
    child_fails("execve");
}

}  // namespace

std::filesystem::path program_path() {
    return REGISTRATURA_PROGRAM_PATH;
}

// ---- screen_picture ----

std::ostream& operator<<(std::ostream& out, const place& at) {
    return out << "(" << at.column << ", " << at.row << ")";
}

std::ostream& operator<<(std::ostream& out, const screen_cell& cell) {
    return out << "'" << cell.character << "' " << cell.foreground << " on " << cell.background;
}

// Cells start as blanks in colour 7 on 0, the same pair picture() uses for the terminal's default
// colours, so parts a test leaves unfilled match an untouched screen.
screen_picture::screen_picture(int columns, int rows)
    : columns_(columns),
      rows_(rows),
      cells_(static_cast<std::size_t>(columns * rows), screen_cell{" ", 7, 0}) {}

// Columns and rows count from 1 and the cells lie row by row: on 80 columns, column 3 of row 2 is
// (2 - 1) * 80 + 3 - 1 = 82. A position outside the picture throws before it can reach another
// row's cell.
std::size_t screen_picture::index_of(int column, int row) const {
    if (column < 1 || column > columns_ || row < 1 || row > rows_) {
        throw std::out_of_range("no cell at column " + std::to_string(column) + ", row " +
                                std::to_string(row));
    }
    return static_cast<std::size_t>((row - 1) * columns_ + column - 1);
}

screen_cell& screen_picture::cell_to_fill(int column, int row) {
    return cells_[index_of(column, row)];
}

const screen_cell& screen_picture::cell(int column, int row) const {
    return cells_[index_of(column, row)];
}

// Gives each code point one cell, so "Ким", six bytes long, fills three cells. Text past the right
// edge is cut and does not wrap to the next row.
void screen_picture::put_text(int column, int row, std::string_view utf8, int foreground,
                              int background) {
    while (!utf8.empty() && column <= columns_) {
        std::size_t length = 1;
        // Bytes of the form 10xxxxxx continue a character, so they are taken along with the byte
        // that starts it.
        while (length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
            ++length;
        }
        cell_to_fill(column++, row) =
            screen_cell{std::string(utf8.substr(0, length)), foreground, background};
        utf8.remove_prefix(length);
    }
}

// Stops at the right edge, so the result may hold fewer than `width` cells. A column or row before
// the first cell throws.
std::string screen_picture::text_at(int column, int row, int width) const {
    std::string text;
    for (int at = column; at < column + width && at <= columns_; ++at) {
        text += cell(at, row).character;
    }
    return text;
}

// Unlike text_at, a row outside the picture gives an empty text and no exception, so a wait for a
// row the screen does not have ends as an ordinary failure.
std::string screen_picture::row_text(int row) const {
    if (row < 1 || row > rows_) {
        return {};
    }
    std::string text = text_at(1, row, columns_);
    // On a row of blanks find_last_not_of returns npos, and adding 1 wraps it to 0, so the whole
    // text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Searches row by row, so a text that wraps from one row to the next is not found.
bool screen_picture::contains(std::string_view utf8) const {
    for (int row = 1; row <= rows_; ++row) {
        if (text_at(1, row, columns_).find(utf8) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string screen_picture::dump() const {
    std::ostringstream out;
    out << "     +" << std::string(static_cast<std::size_t>(columns_), '-') << "+\n";
    for (int row = 1; row <= rows_; ++row) {
        out << (row < 10 ? "   " : "  ") << row << " |" << text_at(1, row, columns_) << "|\n";
    }
    out << "     +" << std::string(static_cast<std::size_t>(columns_), '-') << "+\n";
    out << "cursor at " << cursor_ << "\n";
    return out.str();
}

namespace {

// The foreground of a blank cannot be seen, so it is not compared: a blank in 7 on 0 equals one in
// 14 on 0. The background does show and must match.
bool look_alike(const screen_cell& shown, const screen_cell& expected) {
    return shown.character == expected.character && shown.background == expected.background &&
           (shown.foreground == expected.foreground || shown.character == " ");
}

}  // namespace

testing::AssertionResult same_cells(const screen_picture& shown, const screen_picture& expected) {
    // The sizes must agree before the loops run, because cell() throws for a position the smaller
    // picture lacks.
    if (shown.columns() != expected.columns() || shown.rows() != expected.rows()) {
        return testing::AssertionFailure()
               << "the screen is " << shown.columns() << " x " << shown.rows() << ", not "
               << expected.columns() << " x " << expected.rows();
    }
    constexpr int differences_listed = 10;
    std::ostringstream differences;
    int count = 0;
    for (int row = 1; row <= shown.rows(); ++row) {
        for (int column = 1; column <= shown.columns(); ++column) {
            if (look_alike(shown.cell(column, row), expected.cell(column, row))) {
                continue;
            }
            // The count goes on past the listed differences, so the message gives the true total
            // while the list stays short.
            if (++count <= differences_listed) {
                differences << "  at " << place{column, row} << ": " << shown.cell(column, row)
                            << ", expected " << expected.cell(column, row) << "\n";
            }
        }
    }
    if (count == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << count << " cells differ:\n"
                                       << differences.str() << "shown:\n"
                                       << shown.dump() << "expected:\n"
                                       << expected.dump();
}

testing::AssertionResult same_screen(const screen_picture& shown, const screen_picture& expected) {
    // Cells come first, so a cursor difference is reported only when the cells already match.
    testing::AssertionResult cells = same_cells(shown, expected);
    if (!cells) {
        return cells;
    }
    if (shown.cursor() != expected.cursor()) {
        return testing::AssertionFailure() << "the cursor is at " << shown.cursor()
                                           << ", expected at " << expected.cursor() << "\n"
                                           << shown.dump();
    }
    return testing::AssertionSuccess();
}

// ---- exit_status ----

exit_status exit_status::from_wait_status(int status) {
    // waitpid is called here without asking for stopped or continued children, so a status that is
    // not an exit means death by a signal.
    if (WIFEXITED(status)) {
        return exited_with(WEXITSTATUS(status));
    }
    return killed_by(WTERMSIG(status));
}

std::ostream& operator<<(std::ostream& out, const exit_status& status) {
    switch (status.state_) {
        case exit_status::state::running:
            return out << "still running";
        case exit_status::state::exited:
            return out << "exit code " << status.number_;
        case exit_status::state::killed:
            return out << "killed by signal " << status.number_ << " ("
                       << ::strsignal(status.number_) << ")";
    }
    return out;
}

// ---- terminal_session ----

struct terminal_session::emulator {
    // libvterm takes the rows first, the reverse of the order used elsewhere here.
    emulator(int columns, int rows, int master) : terminal(vterm_new(rows, columns)) {
        vterm_set_utf8(terminal, 1);
        screen = vterm_obtain_screen(terminal);
        // Without this the emulator keeps a single buffer, and leaving the alternate screen would
        // not bring the normal one back.
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        // Answers to the program's queries (cursor reports and the like) go back to it.
        vterm_output_set_callback(
            terminal,
            [](const char* bytes, std::size_t length, void* user) {
                // The callback is handed the address of master_fd and reads it on each call, so
                // the constructor of the session can fill in the descriptor after the
                // pseudo-terminal is open.
                const int fd = *static_cast<int*>(user);
                [[maybe_unused]] const ssize_t ignored = ::write(fd, bytes, length);
            },
            &master_fd);
        master_fd = master;
    }
    ~emulator() { vterm_free(terminal); }
    // Copying is ruled out because libvterm holds the address of this object's master_fd, and
    // because the destructor frees the terminal.
    emulator(const emulator&) = delete;
    emulator& operator=(const emulator&) = delete;

    screen_picture picture() const {
        int rows = 0;
        int columns = 0;
        vterm_get_size(terminal, &rows, &columns);
        screen_picture result(columns, rows);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                VTermScreenCell source{};
                // libvterm counts rows and columns from 0 and the picture from 1, hence the added
                // ones here and for the cursor.
                vterm_screen_get_cell(screen, VTermPos{row, column}, &source);
                screen_cell& target = result.cell_to_fill(column + 1, row + 1);
                target.character = character_of(source);
                target.foreground = pc_colour(source.fg, 7);
                target.background = pc_colour(source.bg, 0);
            }
        }
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(terminal), &cursor);
        result.set_cursor(place{cursor.col + 1, cursor.row + 1});
        return result;
    }

    VTerm* terminal;
    // Belongs to the terminal and is released with it by vterm_free.
    VTermScreen* screen = nullptr;
    // Borrowed: the session opens and closes it. At -1 the emulator's answers fail to be written
    // and are dropped.
    int master_fd = -1;
};

// Prepares the plan, opens the streams and the pseudo-terminal, forks, and then closes the
// parent's copies of what the child uses.
terminal_session::terminal_session(launch_options options) {
    if (options.working_directory.empty()) {
        throw std::invalid_argument("a terminal session needs a working directory");
    }
    child_plan plan;
    const std::filesystem::path program =
        options.run_as ? testing_support::reachable_copy_of(options.program) : options.program;
    // The child passes this first argument to execve as the path as well. It does so after chdir
    // and without a PATH search, so a relative path would be looked up from the working directory.
    plan.argument_strings.push_back(program.string());
    plan.argument_strings.insert(plan.argument_strings.end(), options.arguments.begin(),
                                 options.arguments.end());
    plan.environment_strings = pinned_environment(options);
    // Taken once both string vectors are complete, since adding a string could move the text the
    // pointers lead to.
    plan.argv = pointers_to(plan.argument_strings);
    plan.envp = pointers_to(plan.environment_strings);
    plan.working_directory = options.working_directory.string();
    plan.file_size_limit = options.file_size_limit;
    plan.address_space_limit = options.address_space_limit;
    plan.run_as = options.run_as;
    plan.ignored_signals = options.ignored_signals;
    // The files are opened by the test process, with its rights and relative to its own directory,
    // whatever user and directory the program gets.
    plan.streams = {open_stream(options.stdin_path, O_RDONLY),
                    open_stream(options.stdout_path, O_WRONLY | O_CREAT | O_TRUNC),
                    open_stream(options.stderr_path, O_WRONLY | O_CREAT | O_TRUNC)};
    // With the reading end closed before the fork, the program's first write to stdout raises
    // SIGPIPE, or fails with EPIPE if that signal is ignored. This takes precedence over
    // stdout_path, whose file is still created and emptied.
    if (options.stdout_closed_pipe) {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) < 0) {
            fail_system("pipe2");
        }
        ::close(ends[0]);
        if (plan.streams[1] >= 0) {
            ::close(plan.streams[1]);
        }
        plan.streams[1] = ends[1];
    }

    // Made even without a terminal, so screen() then returns a blank picture and needs no special
    // case.
    emulator_ = std::make_unique<emulator>(options.columns, options.rows, -1);
    if (options.controlling_terminal) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(options.columns);
        size.ws_row = static_cast<unsigned short>(options.rows);
        // The size is set as the pair is opened, so the program already finds it at its first
        // query.
        if (::openpty(&master_, &plan.terminal, nullptr, nullptr, &size) < 0) {
            fail_system("openpty");
        }
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        ::tcgetattr(plan.terminal, &modes_before_start_);
        emulator_->master_fd = master_;
    } else {
        // Without a master there is nothing to poll, so pump goes straight to waiting for the
        // program's end.
        output_drained_ = true;
    }

    child_ = ::fork();
    if (child_ == 0) {
        run_child(plan);
    }
    // Saved because the close calls below may overwrite errno before the failure is reported.
    const int fork_error = errno;
    for (const int fd : plan.streams) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (plan.terminal >= 0) {
        ::close(plan.terminal);  // so that reading the master ends once the program is gone
    }
    if (child_ < 0) {
        errno = fork_error;
        fail_system("fork");
    }
}

terminal_session::~terminal_session() {
    // After the child has been reaped its pid may belong to another process, so nothing is sent
    // then. Both the group and the child are killed, since a child that has not yet reached setsid
    // has no group of its own.
    if (!status_.has_ended() && child_ > 0) {
        ::kill(-child_, SIGKILL);
        ::kill(child_, SIGKILL);
        int ignored = 0;
        // Collects the killed child so that no zombie stays behind, trying again when a signal
        // interrupts the wait.
        while (::waitpid(child_, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    if (master_ >= 0) {
        ::close(master_);
    }
}

void terminal_session::type(std::string_view bytes) {
    // Comes before the write, so a wait for a key seen earlier cannot count as the program's
    // reaction to these bytes.
    note_activity();
    if (master_ < 0) {
        throw std::logic_error("this session has no terminal to type into");
    }
    write_all(master_, bytes);
}

void terminal_session::type_line(std::string_view text) {
    type(text);
    press_enter();
}

void terminal_session::press_ctrl(char letter) {
    const char upper =
        (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
    // Keeps the low five bits, as a terminal does for Ctrl: 'c' becomes 'C', 0x43, and is sent as
    // 3. Whether that byte turns into a signal depends on the terminal modes the program has set.
    type(std::string(1, static_cast<char>(upper & 0x1F)));
}

void terminal_session::send_signal(int signal_number) {
    note_activity();
    // A reaped pid may have been given to another process, so an ended program is left alone. The
    // signal goes to the program itself and not to its group.
    if (!status_.has_ended() && ::kill(child_, signal_number) < 0) {
        fail_system("kill");
    }
}

void terminal_session::resize(int columns, int rows) {
    note_activity();
    // The emulator changes size before the kernel tells the program with SIGWINCH, so the redraw
    // that follows meets a screen of the new size.
    vterm_set_size(emulator_->terminal, rows, columns);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (master_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &size) < 0) {
        fail_system("TIOCSWINSZ");
    }
}

void terminal_session::reap_if_ended() {
    // waitpid can report the end just once, so a known status is kept and the pid is not asked
    // about again.
    if (status_.has_ended()) {
        return;
    }
    int wait_status = 0;
    const pid_t reaped = ::waitpid(child_, &wait_status, WNOHANG);
    if (reaped == child_) {
        status_ = exit_status::from_wait_status(wait_status);
        if (master_ >= 0) {
            termios modes{};
            // Read through the master, which still answers when the program's side is closed, so a
            // test can compare the modes left behind with those before the start.
            if (::tcgetattr(master_, &modes) == 0) {
                modes_after_exit_ = modes;
            }
        }
    }
}

void terminal_session::feed_emulator(std::string_view bytes) {
    if (!bytes.empty()) {
        vterm_input_write(emulator_->terminal, bytes.data(), bytes.size());
    }
}

// Feeds the output to the emulator, taking a picture of the alternate screen just before each
// switch back to the normal screen wipes it.
void terminal_session::accept_output(std::string_view bytes) {
    note_activity();
    received_ += bytes;
    // Joining the held-back end with the new bytes makes a switch whole again when it was split
    // between reads, such as ESC [ ? 10 followed by 49l.
    held_back_ += bytes;
    std::string_view rest = held_back_;
    for (;;) {
        const std::size_t at = rest.find(alternate_screen_switch);
        const std::size_t end = at + alternate_screen_switch.size();
        // A switch at the very end still lacks its letter, so it is left for the next read. When
        // nothing is found, `end` has wrapped round, but the first test decides before it is used.
        if (at == std::string_view::npos || end >= rest.size()) {
            break;
        }
        feed_emulator(rest.substr(0, at));
        // The picture has to be taken after the text before the switch and before the switch
        // itself is fed. Checking the flag keeps a repeated leave from replacing it with a picture
        // of the normal screen.
        if (rest[end] == 'l' && on_alternate_screen_) {
            last_alternate_screen_ = screen();
        }
        if (rest[end] == 'h' || rest[end] == 'l') {
            on_alternate_screen_ = rest[end] == 'h';
        }
        feed_emulator(rest.substr(at, end + 1 - at));
        rest.remove_prefix(end + 1);
    }
    const std::size_t keep = partial_switch_length(rest);
    feed_emulator(rest.substr(0, rest.size() - keep));
    // `rest` looks into held_back_, so the kept end is copied to a new string before held_back_ is
    // replaced.
    held_back_ = std::string(rest.substr(rest.size() - keep));
}

// Reads what the terminal holds now: true while more may come, false once no end of the
// slave side is open any more.
bool terminal_session::read_available() {
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(master_, buffer.data(), buffer.size());
        if (got > 0) {
            accept_output(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means the terminal is empty but still open. Once the slave side has no open
            // end, Linux reports EIO, which counts as the end just like a read of 0.
            return got < 0 && errno == EAGAIN;
        }
    }
}

void terminal_session::read_terminal(std::chrono::milliseconds wait) {
    pollfd watch{master_, POLLIN, 0};
    // A timeout or an interrupted poll simply leaves the rest to the next pump. A closed slave
    // side also wakes poll, and then read_available returns false.
    if (::poll(&watch, 1, static_cast<int>(wait.count())) <= 0 || read_available()) {
        return;
    }
    // No end of the slave side is open. That is final only once the program has gone: until
    // then it may be between closing its standard streams and opening /dev/tty. The program is
    // looked at before the last read, so that nothing it wrote before its end is missed.
    reap_if_ended();
    if (!status_.has_ended()) {
        std::this_thread::sleep_for(idle_slice);
    } else if (!read_available()) {
        output_drained_ = true;
        // No further byte can complete a switch now, so the held-back end is shown as it is.
        feed_emulator(std::exchange(held_back_, {}));
    }
}

// Polls the terminal until its output is drained and then only sleeps until the program ends. Once
// both have happened it returns without delay.
void terminal_session::pump(std::chrono::milliseconds wait) {
    if (!output_drained_) {
        read_terminal(wait);
    } else if (!status_.has_ended()) {
        std::this_thread::sleep_for(std::min(wait, idle_slice));
    }
    reap_if_ended();
}

void terminal_session::note_activity() noexcept {
    // Restarts both clocks that settled() compares, so output, typing, a signal or a resize puts
    // off the verdict by the full settling time.
    last_activity_ = clock::now();
    waiting_since_.reset();
}

// The main thread's system call, from /proc/PID/syscall: its number and arguments in hex, or
// "running". A poll (or ppoll) with no timeout on the terminal is the program's wait for a key.
bool terminal_session::sleeps_waiting_for_a_key() const {
    std::ifstream file("/proc/" + std::to_string(child_) + "/syscall");
    long number = -1;
    std::string arguments[3];
    // A running thread shows a word where the number should be, and one blocked outside a system
    // call shows too few fields. Both fail to parse and count as not waiting.
    if (!(file >> number >> arguments[0] >> arguments[1] >> arguments[2])) {
        return false;
    }
#ifdef SYS_poll
    if (number == SYS_poll) {
        // The timeout is an int: -1, however wide the register shows it.
        return arguments[2].ends_with("ffffffff");
    }
#endif
    // The third argument of ppoll is a pointer to the timeout, and a null pointer means waiting
    // without end.
    return number == SYS_ppoll && arguments[2] == "0x0";
}

// True when the program has been seen in its key wait, and nothing has passed either way, for
// settling_time. With the last output at 0 ms and the wait first seen at 50 ms, it holds from 300
// ms on. It relies on being called repeatedly, as wait_for does, because the first sighting merely
// starts the clock.
bool terminal_session::settled() {
    if (status_.has_ended() || child_ < 0) {
        return false;
    }
    const auto now = clock::now();
    if (!sleeps_waiting_for_a_key()) {
        waiting_since_.reset();
        return false;
    }
    if (!waiting_since_) {
        waiting_since_ = now;
    }
    return now - *waiting_since_ >= settling_time && now - last_activity_ >= settling_time;
}

testing::AssertionResult terminal_session::failure(std::string_view what, wait_end how,
                                                   const char* last_check) const {
    std::ostringstream message;
    switch (how) {
        case wait_end::timed_out:
            message << "timed out waiting for " << what << " (program " << status_ << ")";
            break;
        case wait_end::program_ended:
            message << "the program ended (" << status_ << ") without " << what;
            break;
        case wait_end::settled_elsewhere:
            message << "the program waits for a key on another screen than " << what;
            break;
    }
    // A check that explains itself is quoted; one without a message gets the screen dump instead.
    if (last_check != nullptr && *last_check != '\0') {
        message << "\nlast check: " << last_check;
    } else {
        message << "\nscreen:\n" << dump();
    }
    if (last_alternate_screen_) {
        message << "last picture on the alternate screen:\n" << last_alternate_screen_->dump();
    }
    return testing::AssertionFailure() << message.str();
}

testing::AssertionResult terminal_session::wait_until(const std::function<bool()>& done,
                                                      std::string_view what,
                                                      std::chrono::milliseconds timeout) {
    // The bare result carries no message, so a failure shows the screen.
    return wait_for_check(
        [&] { return done() ? testing::AssertionSuccess() : testing::AssertionFailure(); }, what,
        timeout);
}

testing::AssertionResult terminal_session::wait_for_check(
    const std::function<testing::AssertionResult()>& check, std::string_view what,
    std::chrono::milliseconds timeout) {
    // Does not give up on a settled screen, which suits conditions that can come true while the
    // program sits waiting for a key.
    return wait_for(check, what, timeout, false);
}

testing::AssertionResult terminal_session::wait_for_screen(
    const std::function<testing::AssertionResult()>& check, std::string_view what,
    std::chrono::milliseconds timeout) {
    // Gives up as soon as the screen has settled without passing the check, since a program
    // waiting for a key would otherwise cost the whole timeout.
    return wait_for(check, what, timeout, true);
}

testing::AssertionResult terminal_session::wait_for(
    const std::function<testing::AssertionResult()>& check, std::string_view what,
    std::chrono::milliseconds timeout, bool screen_only) {
    const auto deadline = clock::now() + timeout;
    for (;;) {
        // The check comes before the tests for the end and the deadline, so a condition met by the
        // program's last output still succeeds, and a timeout of zero still gets one try.
        testing::AssertionResult result = check();
        if (result) {
            return result;
        }
        if (finished()) {
            return failure(what, wait_end::program_ended, result.message());
        }
        if (screen_only && settled()) {
            return failure(what, wait_end::settled_elsewhere, result.message());
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            return failure(what, wait_end::timed_out, result.message());
        }
        // Never blocks past the deadline for longer than the remaining time, however long the
        // slice is.
        pump(std::min(left, poll_slice));
    }
}

namespace {

// A plain condition as a check: a failure says nothing, so the screen is shown.
testing::AssertionResult screen_shows(bool holds) {
    return holds ? testing::AssertionSuccess() : testing::AssertionFailure();
}

}  // namespace

testing::AssertionResult terminal_session::wait_for_text(std::string_view utf8,
                                                         std::chrono::milliseconds timeout) {
    return wait_for_screen([&] { return screen_shows(screen().contains(utf8)); },
                           "the text \"" + std::string(utf8) + "\" on the screen", timeout);
}

testing::AssertionResult terminal_session::wait_for_row(int row, std::string_view utf8,
                                                        std::chrono::milliseconds timeout) {
    // row_text drops trailing blanks, so an expected text that ends in blanks cannot match, while
    // an empty one matches a blank row.
    return wait_for_screen([&] { return screen_shows(row_text(row) == utf8); },
                           "row " + std::to_string(row) + " to read \"" + std::string(utf8) + "\"",
                           timeout);
}

testing::AssertionResult terminal_session::wait_for_text_at(int column, int row,
                                                            std::string_view utf8,
                                                            std::chrono::milliseconds timeout) {
    // Counts the bytes that start a character, giving the width in cells: 3 for "Ким" although it
    // has six bytes.
    const auto cells_needed = [&] {
        int count = 0;
        for (const char byte : utf8) {
            count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
        }
        return count;
    }();
    return wait_for_screen([&] { return screen_shows(text_at(column, row, cells_needed) == utf8); },
                           "\"" + std::string(utf8) + "\" at column " + std::to_string(column) +
                               ", row " + std::to_string(row),
                           timeout);
}

exit_status terminal_session::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = clock::now() + timeout;
    // Goes on pumping while it waits, because a program whose output is not read could block on a
    // full terminal and not reach its end.
    while (!finished() && clock::now() < deadline) {
        pump(poll_slice);
    }
    // Asks once more because the last pump may have seen the end just as the time ran out. A
    // timeout is reported as a running status and does not throw.
    return finished() ? status_ : exit_status::running();
}

screen_picture terminal_session::screen() const {
    // Builds a separate picture on each call, so one kept by a test does not change with later
    // output.
    return emulator_->picture();
}

}  // namespace e2e

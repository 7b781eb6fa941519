#pragma once
// How the program ends: the run-time error stop and the plain exits; and how an operation is
// left before it has done anything.
//
// Every way out goes through here, so the terminal is always restored before anything is
// written to standard output and before the process exits. The module that owns the terminal
// registers its restore function as the cleanup.

#include <cstdint>
#include <string>
#include <string_view>

namespace stop {

// Exit codes with a fixed meaning; operating-system failures use DOS error numbers instead.
inline constexpr int exit_normal = 0;
inline constexpr int exit_no_terminal = 1;
inline constexpr int code_file_not_found = 2;
inline constexpr int code_out_of_memory = 8;
inline constexpr int code_read_past_end = 100;
inline constexpr int code_write_incomplete = 101;
inline constexpr int code_not_a_number = 106;
inline constexpr int code_general_failure = 162;
inline constexpr int exit_ctrl_break = 255;

// Where in the source a failure was found: the caller's file and line. Used as a defaulted
// argument, `current()` captures the call site, as std::source_location would; that one is not
// available on every compiler the program is built with.
struct source_place {
    const char* file = "";
    std::uint32_t line = 0;

    static constexpr source_place current(const char* file = __builtin_FILE(),
                                          std::uint32_t line = __builtin_LINE()) noexcept {
        return {file, line};
    }
};

// What a failed file call was about, for the explanation after the report: the file or the
// folder the operator's desk could not use (a name relative to the current directory, "." for
// the current directory itself), and the errno.
struct failure_subject {
    enum class kind {
        none,    // nothing to name: a typed number, memory, a record number
        file,    // the file itself ("bol")
        folder,  // its folder: a journal or a new file could not be made there
        backup,  // the copy of what a change replaces ("bol.bak") could not be made
    };
    kind what = kind::none;
    std::string name;
    int error = 0;
};

// Thrown when the operator gives an operation up before it has changed anything (Esc while
// another desk holds the file). The main menu catches it and shows itself again; it derives from
// nothing, so no handler meant for failures takes it.
struct operation_abandoned {};

using cleanup_function = void (*)() noexcept;

// Registers the function run before every exit (one at a time; nullptr clears it).
void set_cleanup(cleanup_function cleanup) noexcept;

// Runs the registered cleanup, if any, exactly once.
void run_cleanup() noexcept;

// The number that names a source file in the report ("SSSS" of SSSS:OOOO); 0 for a file
// that has none.
std::uint16_t source_file_number(std::string_view path) noexcept;

// "Runtime error 106 at 0003:00A2.\r\n"
std::string format_report(int code, std::uint16_t file_number, std::uint32_t line);

// Restores the terminal, writes the report for `code` to standard output, then its explanation
// in Russian to standard error (see error_explanation.hpp), and exits with `code`. The place is
// where the caller found the failure; `subject` is what a failed file call was about.
[[noreturn]] void run_time_error(int code, source_place where = source_place::current());
[[noreturn]] void run_time_error(int code, const failure_subject& subject,
                                 source_place where = source_place::current());

// A line the next run-time error's explanation adds after its own (in UTF-8): something the
// records found on the way that the operator should pass on, such as a rollback journal that
// was refused and kept aside. The last one noted counts; an empty line clears it.
void note_for_explanation(std::string_view line);

// Restores the terminal and exits with `exit_code`, writing nothing.
[[noreturn]] void end_program(int exit_code);

// The program cannot start: restores the terminal, writes `message` and a line end to standard
// error and exits with code 1.
[[noreturn]] void refuse(std::string_view message);

}  // namespace stop

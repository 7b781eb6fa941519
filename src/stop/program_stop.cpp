/*
 * Ends the process: each exit runs the registered cleanup first, writes what it has to say, and
 * leaves through _Exit. That call runs no atexit handlers or static destructors, so stdio buffers
 * are flushed by hand before it. The cleanup pointer and the note for the next explanation are
 * kept at file scope and must be set before the stop that uses them.
 */
#include "stop/program_stop.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "stop/error_explanation.hpp"

namespace stop {
namespace {

cleanup_function registered_cleanup = nullptr;
std::string explanation_note;

// The file numbers printed in reports; the README lists the same table.
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 10> file_numbers{{
    {"records/record_file.cpp", 0x0001},
    {"console/console.cpp", 0x0002},
    {"menu/main_menu.cpp", 0x0003},
    {"menu/main.cpp", 0x0004},
    {"operations/create_file.cpp", 0x0041},
    {"operations/list_file.cpp", 0x0042},
    {"operations/edit_record.cpp", 0x0043},
    {"operations/delete_record.cpp", 0x0044},
    {"operations/add_record.cpp", 0x0045},
    {"operations/sort_by_name.cpp", 0x0046},
}};

// One write may take only part of the text, so the rest is offered again; an error or a count of
// zero ends the attempt silently.
void write_all(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

void set_cleanup(cleanup_function cleanup) noexcept {
    registered_cleanup = cleanup;
}

// The pointer is cleared before the call, so a cleanup that leads back here finds nothing left to
// run.
void run_cleanup() noexcept {
    const cleanup_function cleanup = std::exchange(registered_cleanup, nullptr);
    if (cleanup != nullptr) {
        cleanup();
    }
}

// Matching by suffix ignores the directory the build puts in front: "/build/src/menu/main.cpp"
// gives 4.
std::uint16_t source_file_number(std::string_view path) noexcept {
    for (const auto& [suffix, number] : file_numbers) {
        if (path.ends_with(suffix)) {
            return number;
        }
    }
    return 0;
}

std::string format_report(int code, std::uint16_t file_number, std::uint32_t line) {
    std::array<char, 64> text{};
    const int length =
        std::snprintf(text.data(), text.size(), "Runtime error %03d at %04X:%04X.\r\n", code,
                      static_cast<unsigned>(file_number), static_cast<unsigned>(line & 0xFFFFu));
    return std::string(text.data(), static_cast<std::size_t>(length));
}

void run_time_error(int code, source_place where) {
    run_time_error(code, failure_subject{}, where);
}

void run_time_error(int code, const failure_subject& subject, source_place where) {
    run_cleanup();
    write_all(STDOUT_FILENO, format_report(code, source_file_number(where.file), where.line));
    std::fflush(nullptr);
    try {
        write_all(STDERR_FILENO, in_locale_encoding(explanation(code, subject, explanation_note)));
    } catch (...) {
        // No memory left for the words: the report and the code say it all the same.
    }
    std::_Exit(code);
}

void note_for_explanation(std::string_view line) {
    try {
        explanation_note.assign(line);
    } catch (...) {
        // A note that cannot be stored also drops the earlier one, so an outdated note is not
        // shown in its place.
        explanation_note.clear();
    }
}

void end_program(int exit_code) {
    run_cleanup();
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

void refuse(std::string_view message) {
    run_cleanup();
    // Flushed first, so that buffered output comes out before the message, which bypasses stdio.
    std::fflush(nullptr);
    write_all(STDERR_FILENO, message);
    write_all(STDERR_FILENO, "\n");
    std::_Exit(exit_no_terminal);
}

}  // namespace stop

#pragma once
// The tool's three commands. Each returns the tool's exit code; messages go to `errors` in
// Russian, as the program's own texts are.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace exchange {

inline constexpr int exit_success = 0;
inline constexpr int exit_bad_data = 1;  // bad rows or no records in an import, findings of a check
inline constexpr int exit_file_error = 2;  // a file could not be opened, read or written; no memory
inline constexpr int exit_usage = 64;      // the command line is wrong

inline constexpr const char* default_record_file = "bol";

enum class table_format {
    csv,        // UTF-8, commas, CR LF
    excel_csv,  // for a Russian-locale spreadsheet: a UTF-8 byte order mark, semicolons, CR LF
    xlsx,
    ods,  // an OpenDocument spreadsheet
};

struct export_request {
    std::string record_file = default_record_file;
    table_format format = table_format::csv;
    std::optional<std::string> output;         // none: standard output (not for a workbook)
    std::optional<std::chrono::seconds> wait;  // the longest wait for another desk; none: no limit
};

// Writes the records of the record file as a table. A partial last record is reported and left
// out. A file output is only put in place once whole.
int export_table(const export_request& request, std::ostream& errors);

// Reads a table, a workbook (xlsx, ods) or CSV as the input's first bytes show, from the descriptor
// `input` (its reports name it `input_name`), checks every row and, only when all are sound and
// there is at least one record, puts the records in place of `record_file`; then says how many
// patients the file holds now and held before.
int import_table(int input, const std::string& input_name, const std::string& record_file,
                 std::ostream& errors);

// Reports each finding on `findings`; exit_success when there is none, exit_bad_data otherwise.
// A file another desk holds longer than `wait` is a file error.
int check_file(const std::string& record_file, bool strict, std::ostream& findings,
               std::ostream& errors, std::optional<std::chrono::seconds> wait = std::nullopt);

}  // namespace exchange

#pragma once
// The tool's three commands. Each returns the tool's exit code; messages go to `errors` in
// Russian, as the program's own texts are.

#include <ostream>
#include <string>

namespace exchange {

inline constexpr int exit_success = 0;
inline constexpr int exit_bad_data = 1;    // bad rows in an import, findings of a check
inline constexpr int exit_file_error = 2;  // a file could not be opened, read or written
inline constexpr int exit_usage = 64;      // the command line is wrong

inline constexpr const char* default_record_file = "bol";

// Writes the records of `record_file` as CSV to the descriptor `output`. A partial last record
// is reported and left out.
int export_csv(const std::string& record_file, int output, std::ostream& errors);

// Reads CSV from the descriptor `input` (its reports name it `input_name`), checks every row
// and, only when all are sound, puts the records in place of `record_file`.
int import_csv(int input, const std::string& input_name, const std::string& record_file,
               std::ostream& errors);

// Reports each finding on `findings`; exit_success when there is none, exit_bad_data otherwise.
int check_file(const std::string& record_file, bool strict, std::ostream& findings,
               std::ostream& errors);

}  // namespace exchange

#pragma once
// The exit codes of the program as its README documents them, written out here rather than
// taken from the program's own constants, so that a test holds the program to the table.

namespace testing_support::exit_codes {

inline constexpr int exit_no_terminal = 1;
inline constexpr int code_file_not_found = 2;
inline constexpr int code_path_not_found = 3;
inline constexpr int code_access_denied = 5;
inline constexpr int code_out_of_memory = 8;
inline constexpr int exit_usage = 64;
inline constexpr int code_read_past_end = 100;
inline constexpr int code_write_incomplete = 101;
inline constexpr int code_not_a_number = 106;
inline constexpr int code_write_protected = 150;
inline constexpr int code_device_not_ready = 152;
inline constexpr int code_general_failure = 162;
inline constexpr int exit_ctrl_break = 255;

}  // namespace testing_support::exit_codes

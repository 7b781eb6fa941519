#pragma once
// Runs the built registratura-csv as a child process, feeding its standard input and collecting
// its standard output and error through pipes.

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace exchange::testing {

struct tool_options {
    std::string directory;             // the child's working directory
    std::string input;                 // the bytes on its standard input
    std::optional<uid_t> run_as;       // user and group id (nobody), set before exec
    std::optional<rlim_t> size_limit;  // RLIMIT_FSIZE in bytes; SIGXFSZ is then ignored
    mode_t umask_value = 022;
};

struct tool_result {
    int exit_code = -1;  // -1 when it did not exit normally
    std::string output;
    std::string errors;
    long peak_resident_kib = 0;    // the child's peak resident set
    double processor_seconds = 0;  // the processor time it took, user and system
};

// A child started and not yet waited for.
class running_tool {
  public:
    running_tool(const std::vector<std::string>& arguments, const tool_options& options);
    ~running_tool();
    running_tool(const running_tool&) = delete;
    running_tool& operator=(const running_tool&) = delete;

    // Reads standard error until it holds `text` or the child closes it; whether it came.
    bool wait_for_error_text(const std::string& text);
    // Writes the input, closes it, reads everything and waits for the exit.
    tool_result finish();

  private:
    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;
    int errors_ = -1;
    std::string input_bytes_;
    std::string errors_so_far_;
};

tool_result run_tool(const std::vector<std::string>& arguments, const tool_options& options);

}  // namespace exchange::testing

/*
 * Times a list of commands by spawning each as a child process and waiting for it before starting
 * the next. The environment is built once and shared by the whole list, while the argument array
 * is rebuilt for each command. A failure travels back as text in `error`, and the time spent so
 * far is dropped.
 */
#include "timed_commands.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

extern char** environ;

namespace bench {
namespace {

// The caller's environment with the C locale, so sort compares plain bytes.
std::vector<std::string> c_locale_environment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text = *variable;
        // An inherited LC_ALL is left out so that the one added below is the only entry; it
        // overrides LANG and the other LC_ variables.
        if (!text.starts_with("LC_ALL=")) {
            variables.emplace_back(text);
        }
    }
    variables.emplace_back("LC_ALL=C");
    return variables;
}

// The result points into `strings`, which must outlive it and stay unmodified. The closing null
// marks the end of the list for the spawn call.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string shown(const command& what) {
    std::string text;
    for (const std::string& word : what) {
        // The words {"cat", "bol"} become "cat bol"; nothing is quoted, so this is for messages
        // only.
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Runs one command to its end; false with `error` set when it does not succeed.
bool run(const command& what, std::vector<char*>& environment, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // A copy, because the argument array needs writable char pointers and `what` is const.
    std::vector<std::string> words = what;
    std::vector<char*> arguments = pointers_to(words);
    pid_t child = -1;
    const int started = ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(),
                                       environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        // posix_spawnp returns its error number instead of setting errno, so `started` is what
        // gets translated.
        error = shown(what) + ": " + std::strerror(started);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // A signal can interrupt the wait while the child still runs, so EINTR only means waiting
        // again.
        if (errno != EINTR) {
            error = shown(what) + ": waitpid: " + std::strerror(errno);
            return false;
        }
    }
    // WIFEXITED comes first because a child killed by a signal has no exit code to read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = shown(what) + ": did not succeed";
        return false;
    }
    return true;
}

}  // namespace

std::optional<double> time_commands(const std::vector<command>& commands, std::string& error) {
    std::vector<std::string> variables = c_locale_environment();
    std::vector<char*> environment = pointers_to(variables);
    // The clock starts after the environment is ready, so only spawning, running and waiting are
    // counted.
    const auto started = std::chrono::steady_clock::now();
    for (const command& what : commands) {
        if (!run(what, environment, error)) {
            return std::nullopt;
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace bench

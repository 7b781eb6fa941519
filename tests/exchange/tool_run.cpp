/*
 * Runs the tool in a forked child joined to the test by three pipes. The constructor starts it,
 * wait_for_error_text may then read part of its standard error while it runs, and finish exchanges
 * the remaining data, reaps the child and fills in the result. Error text read early is kept in
 * the object and handed on to finish. Descriptors and the child's id become -1 once closed or
 * reaped, and the destructor cleans up whatever is not yet -1.
 */
#include "tool_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "support/reachable_copy.hpp"

namespace exchange::testing {
namespace {

// For the forked child only: _exit skips the exit handlers and stream buffers copied from the test
// process, which would otherwise run or be flushed twice. The test sees exit code 127.
[[noreturn]] void child_fails(const char* what) {
    const std::string message = std::string("tool_run: ") + what + " failed\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message.data(), message.size());
    ::_exit(127);
}

}  // namespace

running_tool::running_tool(const std::vector<std::string>& arguments, const tool_options& options)
    : input_bytes_(options.input) {
    int input[2], output[2], errors[2];
    // Close-on-exec drops these descriptors in the tool, while the copies dup2 makes stay open. If
    // the tool kept the write end of its own standard input, it would never see the end of that
    // input.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
        ::pipe2(errors, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Another user runs a copy that user may execute, wherever the build lies.
    std::vector<std::string> words{
        options.run_as ? testing_support::reachable_copy_of(REGISTRATURA_CSV_PATH).string()
                       : std::string(REGISTRATURA_CSV_PATH)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // execv wants a null-terminated array of writable strings. The pointers lead into `words`,
    // which must not change from here on.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    child_ = ::fork();
    if (child_ < 0) {
        throw std::runtime_error("fork");
    }
    if (child_ == 0) {
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
            ::dup2(errors[1], STDERR_FILENO) < 0) {
            child_fails("dup2");
        }
        if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) {
            child_fails("chdir");
        }
        ::umask(options.umask_value);
        if (options.size_limit) {
            const rlimit limit{*options.size_limit, *options.size_limit};
            // An ignored signal stays ignored across exec, so a write past the limit fails with
            // EFBIG instead of killing the tool.
            std::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                child_fails("setrlimit");
            }
        }
        // The groups go first: once setuid has given up root, they could no longer be changed.
        if (options.run_as && (::setgroups(0, nullptr) != 0 || ::setgid(*options.run_as) != 0 ||
                               ::setuid(*options.run_as) != 0)) {
            child_fails("setuid");
        }
        ::setenv("LC_ALL", "C.UTF-8", 1);  // system messages in English, whatever the machine
        ::execv(argv[0], argv.data());
        // Reached only if execv fails, as it does not return otherwise.
        child_fails("exec");
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    // The child's ends are closed in the parent by now; a write end left open here would keep the
    // reads from ever reaching end of file.
    input_ = input[1];
    output_ = output[0];
    errors_ = errors[0];
}

running_tool::~running_tool() {
    for (int descriptor : {input_, output_, errors_}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
}

bool running_tool::wait_for_error_text(const std::string& text) {
    char block[4096];
    while (errors_so_far_.find(text) == std::string::npos) {
        pollfd ready{errors_, POLLIN, 0};
        // The ten seconds run anew for each block, not for the whole wait.
        if (::poll(&ready, 1, 10'000) <= 0) {
            return false;
        }
        const ssize_t got = ::read(errors_, block, sizeof block);
        if (got <= 0) {
            return false;
        }
        errors_so_far_.append(block, static_cast<std::size_t>(got));
    }
    return true;
}

tool_result running_tool::finish() {
    tool_result result;
    result.errors = std::move(errors_so_far_);
    std::size_t written = 0;
    ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    // Output and error are read while the input is written, so no pipe fills up and stalls.
    std::vector<pollfd> watched{{input_, POLLOUT, 0}, {output_, POLLIN, 0}, {errors_, POLLIN, 0}};
    if (input_bytes_.empty()) {
        ::close(std::exchange(input_, -1));
        // poll passes over an entry whose descriptor is negative.
        watched[0].fd = -1;
    }
    char block[65536];
    // The end of both outputs ends the loop, whether or not the input was fully written.
    while (watched[1].fd >= 0 || watched[2].fd >= 0) {
        if (::poll(watched.data(), watched.size(), 30'000) <= 0) {
            break;
        }
        // Error and hang-up events count too: the write then fails and the input is closed.
        if (watched[0].fd >= 0 && watched[0].revents != 0) {
            const ssize_t put =
                ::write(input_, input_bytes_.data() + written,
                        std::min<std::size_t>(65536, input_bytes_.size() - written));
            written += put > 0 ? static_cast<std::size_t>(put) : 0;
            if (put <= 0 || written == input_bytes_.size()) {
                ::close(std::exchange(input_, -1));
                watched[0].fd = -1;
            }
        }
        for (std::size_t i = 1; i < 3; ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0) {
                const ssize_t got = ::read(watched[i].fd, block, sizeof block);
                if (got <= 0) {
                    ::close(watched[i].fd);
                    (i == 1 ? output_ : errors_) = -1;
                    watched[i].fd = -1;
                } else {
                    (i == 1 ? result.output : result.errors)
                        .append(block, static_cast<std::size_t>(got));
                }
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(std::exchange(child_, -1), &status, 0, &usage);
    // A child ended by a signal has no exit code and gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_resident_kib = usage.ru_maxrss;
    result.processor_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

tool_result run_tool(const std::vector<std::string>& arguments, const tool_options& options) {
    running_tool tool(arguments, options);
    return tool.finish();
}

}  // namespace exchange::testing

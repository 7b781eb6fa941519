// The benchmark runner. The terminal back end talks to the controlling terminal, so the
// benchmarks run in a child process whose controlling terminal is a pseudo-terminal of 80 x 25;
// this process drains what is painted into it and passes the child's exit code on. Benchmark
// results go to the original standard output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_registry.hpp"
#include "command_line.hpp"
#include "console/terminal.hpp"
#include "quiet_port.hpp"
#include "sample_file.hpp"

namespace {

struct pseudo_terminal {
    int master = -1;
    int slave = -1;
};

std::optional<pseudo_terminal> open_pseudo_terminal() {
    pseudo_terminal pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        return std::nullopt;
    }
    const char* slave_name = ::ptsname(pty.master);
    // Opened here already, so the slave side is never without an open descriptor.
    pty.slave = slave_name == nullptr ? -1 : ::open(slave_name, O_RDWR | O_NOCTTY);
    if (pty.slave < 0) {
        ::close(pty.master);
        return std::nullopt;
    }
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(pty.master, TIOCSWINSZ, &size);
    return pty;
}

int run_benchmarks() {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::detach_quiet_port();
    console::restore_terminal();
    std::cout.flush();
    return EXIT_SUCCESS;
}

// In the child: a new session whose controlling terminal is the pseudo-terminal.
[[noreturn]] void run_in_session(const pseudo_terminal& pty) {
    ::close(pty.master);
    if (::setsid() < 0 || ::ioctl(pty.slave, TIOCSCTTY, 0) != 0) {
        std::perror("registratura_bench: cannot take the pseudo-terminal as controlling terminal");
        std::exit(EXIT_FAILURE);
    }
    ::setenv("TERM", "xterm-256color", 1);
    // curses would take these over the terminal's own size.
    ::unsetenv("LINES");
    ::unsetenv("COLUMNS");
    const int exit_code = run_benchmarks();
    // Ended as the program ends, without running the destructors of the console's state: the
    // terminal's attachment would otherwise restore into objects already torn down.
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

pid_t benchmark_child = -1;

void stop_child(int) {
    if (benchmark_child > 0) {
        ::kill(benchmark_child, SIGKILL);
    }
}

// Reads everything painted into the pseudo-terminal until the child ends; returns its exit
// code (128 + the signal when a signal ended it).
int drain_until_exit(int master, pid_t child) {
    std::array<char, 65536> discarded{};
    int status = 0;
    for (;;) {
        pollfd watch{master, POLLIN, 0};
        if (::poll(&watch, 1, 50) > 0) {
            const ssize_t got = ::read(master, discarded.data(), discarded.size());
            if (got > 0) {
                continue;
            }
            if (got < 0 && errno != EINTR) {
                // EIO: no slave descriptor is open for the moment; wait a little.
                ::usleep(10'000);
            }
        }
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            return EXIT_FAILURE;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::int32_t> record_counts =
        bench::take_record_counts(argc, argv, {1'000, 10'000, 30'000});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return EXIT_FAILURE;
    }
    bench::register_paint_benchmark();
    bench::register_operation_benchmarks(record_counts);
    const bench::scratch_directory scratch;

    const auto pty = open_pseudo_terminal();
    if (!pty) {
        std::fprintf(stderr, "registratura_bench: no pseudo-terminal (%s); the paint is skipped\n",
                     std::strerror(errno));
        bench::forgo_terminal();
        return run_benchmarks();
    }
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("registratura_bench: fork");
        return EXIT_FAILURE;
    }
    if (child == 0) {
        run_in_session(*pty);
    }
    benchmark_child = child;
    std::signal(SIGINT, stop_child);
    std::signal(SIGTERM, stop_child);
    ::close(pty->slave);
    const int exit_code = drain_until_exit(pty->master, child);
    ::close(pty->master);
    return exit_code;
}

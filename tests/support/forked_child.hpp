#pragma once
// Runs a piece of a test in a child process of its own, for work that ends the process (a
// run-time error stop, a power cut that ends the run) and hands back what it found through a
// pipe.
//
// The rule of every fork here: no thread may be running at the fork. A thread that holds a lock
// at that moment (the allocator's, the loader's, a stream's) holds it in the child forever, and
// the child's first need of it waits forever. So the child is forked before the test starts any
// thread, and run_forked fails the test, forking nothing, when a thread other than the caller
// runs.

#include <functional>
#include <string>

namespace testing_support {

struct child_outcome {
    bool ran = false;     // the child was forked and waited for
    int wait_status = 0;  // as waitpid gives it
    std::string report;   // all the child wrote to its report descriptor

    bool exited_with(int code) const noexcept;
    // The exit code, or minus the number of the signal that ended the child.
    int code() const noexcept;
};

// Forks; the child runs `child(report_descriptor)` and must end the process itself (through the
// program's stop, or _exit). The parent reads the report to its end and waits for the child.
child_outcome run_forked(const std::function<void(int report_descriptor)>& child);

// Writes all of `bytes` to `descriptor`, from a child about to end; a failure is passed over
// (the parent then finds the report short).
void write_report(int descriptor, const std::string& bytes) noexcept;

}  // namespace testing_support

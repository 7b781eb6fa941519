#pragma once
// How many processors the program may use.

namespace operations {

// The processors this process may run on (a taskset or a container may allow fewer than the
// machine has), at least one.
unsigned usable_processors() noexcept;

}  // namespace operations

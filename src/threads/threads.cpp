/*
 * Counts the processors the calling thread's affinity mask allows, or, failing that, those the
 * hardware reports, with 0 raised to 1.
 */
#include "threads/threads.hpp"

#include <sched.h>

#include <algorithm>

namespace threads {

unsigned processors_at_hand() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace threads

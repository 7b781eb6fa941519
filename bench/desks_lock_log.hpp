#pragma once
// The lines that the preloaded lock log (desks_lock_log.cpp) writes, read back: one event for
// each lock call of a desk (and each close of a descriptor that held a lock), in the order the
// calls were written.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct lock_event {
    pid_t pid = 0;
    long thread = 0;
    int descriptor = 0;
    std::string what;  // try, wait, unlock, close
    int type = 0;      // l_type
    long long start = 0;
    long long length = 0;
    int result = 0;
    int error = 0;
    std::int64_t began = 0;  // the monotonic clock in nanoseconds
    std::int64_t returned = 0;
};

// The events of the log at `path`; a line cut short (a desk killed while writing it) is passed
// over.
inline std::vector<lock_event> read_lock_log(const std::filesystem::path& path) {
    std::vector<lock_event> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        lock_event event;
        fields >> event.pid >> event.thread >> event.descriptor >> event.what >> event.type >>
            event.start >> event.length >> event.result >> event.error >> event.began >>
            event.returned;
        if (fields) {
            events.push_back(event);
        }
    }
    return events;
}

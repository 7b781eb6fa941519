#pragma once
// What the operator sees while another desk holds "bol": a line on the bottom row that counts
// the seconds and offers Esc, until the file is free. Esc gives the wait up; every other key
// typed meanwhile is thrown away, so none of them answers a question asked afterwards.
// Ctrl-Break still ends the program during the wait.

#include <chrono>
#include <cstdint>

#include "records/file_lock.hpp"

namespace operations {

class busy_file_notice final : public records::lock_wait {
  public:
    void begin() override;
    bool pause() override;
    void wake() noexcept override;
    void end() override;

  private:
    void show(std::int64_t seconds);

    std::chrono::steady_clock::time_point began_;
    std::int64_t seconds_shown_ = 0;
};

}  // namespace operations

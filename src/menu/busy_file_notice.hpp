#pragma once
// What the operator sees while another desk holds "bol": a notice on the bottom row until the
// file is free. Ctrl-Break still ends the program during the wait.

#include "records/file_lock.hpp"

namespace menu {

class busy_file_notice final : public records::lock_wait {
  public:
    void begin() override;
    void pause() override;
    void end() override;
};

}  // namespace menu

#pragma once
// A workbook that cannot be read as one: a damaged archive, a missing part, XML that is not well
// formed. The message says what, in Russian.

#include <stdexcept>

namespace exchange {

class workbook_fault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace exchange

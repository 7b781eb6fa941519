#pragma once
// Reading one answer per typed line, as every question of the operations does.

#include <cstddef>
#include <cstdint>
#include <string>

#include "stop/program_stop.hpp"

namespace operations {

// read_number, then the rest of the line dropped; a non-integer is reported at the caller.
std::int32_t read_number_answer(stop::source_place where = stop::source_place::current());

// read_text of up to `maximum` characters, then the rest of the line dropped.
std::string read_text_answer(std::size_t maximum);

}  // namespace operations

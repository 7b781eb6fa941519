#pragma once
// Finding a patient by part of the name: the next record whose full name holds a text, letter
// case of Cyrillic and Latin ignored and "ё" taken as "е" (code page 866 throughout).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stop/program_stop.hpp"

namespace operations {

// `text` with every letter made small and Ё, ё made е: what names are compared in.
std::string folded(std::string_view text);

// Among the `count` records of the open file, the first at or after `start` (0-based), going
// round from the last record to the first, whose full name holds `text` once both are folded;
// nothing when none does. An empty text is held by every name. The file is read on the
// processors the program may use, side by side. A failed read is reported at the caller's place.
std::optional<std::int64_t> find_name(std::string_view text, std::int64_t count, std::int64_t start,
                                      stop::source_place where = stop::source_place::current());

}  // namespace operations

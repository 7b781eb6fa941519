#pragma once
// The words after a run-time error's report: one or two lines in Russian on standard error that
// say, in the operator's terms, what happened and what to do, for every code the program stops
// with. The report itself stays as it is; these lines only follow it.

#include <string>
#include <string_view>

#include "stop/program_stop.hpp"

namespace stop {

// The explanation of `code` (UTF-8, each line ended), naming what `subject` names with the
// current directory in front, and `note` (when not empty) as a line of its own after it.
std::string explanation(int code, const failure_subject& subject, std::string_view note);

// UTF-8 text in the locale's encoding; a character it cannot show becomes '?'.
std::string in_locale_encoding(std::string_view utf8);

}  // namespace stop

#pragma once
// The reason a file call failed, in the Russian words an operator reads, instead of the C
// library's English.

#include <string>

namespace exchange {

// The words for `error` (an errno value); a value without words of its own is named by number.
std::string reason_in_words(int error);

}  // namespace exchange

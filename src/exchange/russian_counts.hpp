#pragma once
// A count with its noun in the form Russian gives it: 1 строка, 3 строки, 5 строк, 21 строка.

#include <cstdint>
#include <string>
#include <string_view>

namespace exchange {

inline std::string counted(std::uint64_t count, std::string_view one, std::string_view few,
                           std::string_view many) {
    const std::uint64_t last = count % 10;
    const std::uint64_t last_two = count % 100;
    const std::string_view noun = last_two >= 11 && last_two <= 14 ? many
                                  : last == 1                      ? one
                                  : last >= 2 && last <= 4         ? few
                                                                   : many;
    return std::to_string(count) + " " + std::string(noun);
}

}  // namespace exchange

#pragma once
// The columns of the exchanged table, in their order, with the names of its header row: the
// record's number as the listing counts it (from 1), then the fields in the order the program
// asks for them.

#include <array>
#include <cstddef>
#include <string_view>

namespace exchange {

inline constexpr std::array<std::string_view, 5> column_names{"№", "Ф.И.О.", "год рождения",
                                                              "участок", "диагноз"};

inline constexpr std::size_t columns_with_number = 5;
inline constexpr std::size_t columns_without_number = 4;

}  // namespace exchange

#pragma once
// The benchmarks, registered by main() in a fixed order: the paint of the real terminal comes
// first, because the record benchmarks then take the console over for good.

#include <cstdint>
#include <span>

namespace bench {

void register_paint_benchmark();
// Each record benchmark at each of `record_counts`.
void register_operation_benchmarks(std::span<const std::int32_t> record_counts);

}  // namespace bench

#pragma once
// The benchmarks, registered by main() in a fixed order: the paint of the real terminal comes
// first, because the record benchmarks then take the console over for good.

namespace bench {

void register_paint_benchmark();
void register_operation_benchmarks();

}  // namespace bench

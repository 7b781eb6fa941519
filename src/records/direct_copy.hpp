#pragma once
// The new file of a deletion written past the cache: a long file written once and not read soon
// costs more in the cached pages it would take than in the writing (on a 1.55 GB file, a copy
// through the cache took five times as long as one past it).

#include <cstdint>
#include <optional>

#include "records/file_port.hpp"
#include "records/file_replacement.hpp"

namespace records {

// Copies the `count` records of the file open at `source`, all but the one at `position`, into
// the new file of `replacement` from its start, past the cache, with the last bytes that do not
// fill an aligned block through the cache. Nothing when that cannot be done here (a short file,
// or a file system or port without such writes), and nothing has been written then: the caller
// copies through the cache instead.
std::optional<call_result> copy_without_record_past_cache(file_replacement& replacement, int source,
                                                          std::int64_t position,
                                                          std::int64_t count);

}  // namespace records

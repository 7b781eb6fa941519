#pragma once
// What an import changed: its records compared, patient by patient, with what the file held
// before (kept as its backup, records/register_backup.hpp), by full name. A name both hold is the
// same patient; where several patients share a name, records alike in both are paired first,
// and the rest of that name count as changed, one old with one new in file order, the
// remainder as new or gone.
//
// Memory: a key of 24 bytes per record on either side (hashes of the name and of the whole
// patient, and the place), sorted; the records themselves are read again only for the few shown.

#include <cstdint>
#include <ostream>
#include <string>

#include "exchange/record_files.hpp"

namespace exchange {

struct change_counts {
    std::uint64_t added = 0;
    std::uint64_t gone = 0;
    std::uint64_t changed = 0;
    std::uint64_t unchanged = 0;
};

// Writes to `errors` one line with the counts and then the first few patients of each kind,
// comparing `now` with the record file at `before_path`; nothing is read or written when
// `before_count` is 0 (the file held no record: every patient is new, as the counts said).
// Returns the counts.
change_counts report_changes(const record_batches& now, const std::string& before_path,
                             std::int64_t before_count, std::ostream& errors);

}  // namespace exchange

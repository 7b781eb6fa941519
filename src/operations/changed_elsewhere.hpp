#pragma once
// What an operation says on the bottom row when the record it was asked about is not there to
// change: another desk changed the patients meanwhile, or the number names no record. Nothing
// was written, and the operation goes on to its closing prompt.

#include <cstdint>

namespace operations {

// «файл bol изменён другим рабочим местом, повторите» in light cyan at the start of row 25.
void report_changed_elsewhere();

// «записи с номером N нет» in light cyan at the start of row 25.
void report_no_record(std::int32_t number);

// The same words, where they stand is the caller's.
void write_no_record(std::int32_t number);

}  // namespace operations

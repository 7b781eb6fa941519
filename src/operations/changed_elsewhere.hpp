#pragma once
// What an operation says when another desk changed the patients it was asked about while the
// operator answered: nothing was written, and the operation goes on to its closing prompt.

namespace operations {

// «файл bol изменён другим рабочим местом, повторите» in light cyan at the start of row 25.
void report_changed_elsewhere();

}  // namespace operations

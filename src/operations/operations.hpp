#pragma once
// The menu's operations, one per choice. Each clears the screen, opens "bol", works on it
// through the working table, closes it and ends with the closing prompt.

#include <cstdint>
#include <span>

#include "records/file_port.hpp"
#include "records/patient_record.hpp"
#include "records/record_file.hpp"

namespace operations {

void create_file();    // 1: a new "bol" from the patients typed in
void list_file();      // 2: every record as one row, then the prompt
void edit_record();    // 3: one field of one record, rewritten in place
void delete_record();  // 4: one record removed, the ones behind it moved up
void add_record();     // 5: one patient appended
void sort_by_name();   // 6: the file put in name order, then listed

// Shared by several operations.

// Asks for one patient's four fields, showing `number` in each question, into `slot`.
void ask_patient(std::int64_t number, records::patient_record& slot);

// Which rows a listing produces. Only the last screen of a listing is ever seen (the screen is
// painted when the program waits for a key), so by default only the rows that reach it are
// read and written; writing every row gives the same screen and is kept as its measure.
enum class listing_rows { last_screen, every_row };

// Clears the screen, opens "bol" with a lock of `kind` and lists the header and every record,
// leaving the file open. Returns the record count.
std::int64_t list_rows(records::lock_kind kind, listing_rows rows = listing_rows::last_screen);

// The same listing of `count` records that the program holds, handed out by `fetch`, for the
// sort's result.
void list_records(std::int64_t count, const records::record_fetch& fetch,
                  listing_rows rows = listing_rows::last_screen);

}  // namespace operations

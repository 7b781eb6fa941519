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

class listing_pages;

// Clears the screen, opens "bol" with a lock of `kind` and lists it into `pages` (every record,
// or for a file longer than the screen its last page; see listing_pages.hpp), leaving the file
// open. Returns the record count.
std::int64_t list_rows(records::lock_kind kind, listing_pages& pages);
std::int64_t list_rows(records::lock_kind kind);

// The same listing of `count` records that the program holds, handed out by `fetch`, for the
// sort's result.
void list_records(std::int64_t count, const records::record_fetch& fetch, listing_pages& pages);

}  // namespace operations

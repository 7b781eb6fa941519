#pragma once
// The record file "bol" in the current directory: one file handle for the whole program, open
// only inside one operation.
//
// Every call checks its outcome at once; a failure ends the program through the run-time error
// stop (2 file not found, 100 read past the end, 101 record not written whole, other
// operating-system errors in DOS numbering). None of these functions return an error.
//
// Positions are 0-based record indexes (file_position = record_number - 1). A failure's report
// names the caller's place, so it tells which operation failed.

#include <cstdint>
#include <span>

#include "records/patient_record.hpp"
#include "stop/program_stop.hpp"

namespace records {

inline constexpr const char* record_file_name = "bol";

// Opens an existing "bol" for reading and writing, at position 0 (also for read-only use, so
// a file that may not be written fails here with 5).
void open_existing(stop::source_place where = stop::source_place::current());

// Creates "bol" (mode 0666 less the umask), or cuts an existing one to length 0; position 0.
void create_empty(stop::source_place where = stop::source_place::current());

// Whole records in the file (size / 155, rounded down); leaves the position alone.
std::int32_t record_count(stop::source_place where = stop::source_place::current());

// Sets the position to byte 155 * position; a position at or past the end is accepted.
void seek_record(std::int64_t position, stop::source_place where = stop::source_place::current());

// Reads the record at the position and advances one record; 100 when fewer than 155 bytes
// remain.
patient_record read_record(stop::source_place where = stop::source_place::current());

// Reads records.size() consecutive records in one go; 100 when the file holds fewer.
void read_records(std::span<patient_record> records,
                  stop::source_place where = stop::source_place::current());

// Writes at the position, replacing or extending, and advances; 101 when not written whole.
void write_record(const patient_record& record,
                  stop::source_place where = stop::source_place::current());

// Writes a run of records in one go, as write_record would one after the other.
void write_records(std::span<const patient_record> records,
                   stop::source_place where = stop::source_place::current());

// Makes the current position the end of the file.
void truncate_here(stop::source_place where = stop::source_place::current());

void close_file(stop::source_place where = stop::source_place::current());

}  // namespace records

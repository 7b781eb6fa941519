#pragma once
// Records as an xlsx workbook, written by libxlsxwriter in its constant-memory mode (one row in
// memory at a time; the sheet gathers in a temporary file of `temporary_folder`). One sheet: the
// columns of csv_columns.hpp, the header row bold and frozen, the columns wide enough to read.
// Names and diagnoses are text cells in columns formatted as text (what is typed there later
// stays text too), never a number, a date or a formula; the record number, the year and the
// district are numbers.

#include <cstdint>
#include <span>
#include <string>

#include "exchange/byte_buffer.hpp"
#include "records/patient_record.hpp"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace exchange {

// A sheet holds at most 1,048,576 rows, the header among them.
inline constexpr std::uint64_t most_workbook_records = 1048575;

class workbook_writer {
  public:
    // Starts the workbook `path` (named `shown` in messages); throws file_error or bad_alloc.
    workbook_writer(const std::string& path, const std::string& temporary_folder,
                    const std::string& shown);
    ~workbook_writer();
    workbook_writer(const workbook_writer&) = delete;
    workbook_writer& operator=(const workbook_writer&) = delete;

    // One row per record, numbered from `first_number` on. A length byte above its field's
    // maximum is read as the maximum, as the program reads it.
    void rows(std::span<const records::patient_record> records, std::uint64_t first_number);
    // Writes the workbook out whole; throws file_error.
    void close();

  private:
    void text(std::uint32_t row, std::uint16_t column, std::string_view cp866);

    std::string shown_;
    std::string temporary_folder_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* text_format_ = nullptr;
    byte_buffer utf8_;  // one text in UTF-8, ended by a zero byte
};

}  // namespace exchange

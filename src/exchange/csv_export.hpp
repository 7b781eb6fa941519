#pragma once
// Records as rows of CSV (RFC 4180): UTF-8, fields separated by commas (or semicolons, as a
// Russian-locale spreadsheet wants them), rows ended by CR LF. The texts are always quoted
// (a quote inside doubled), the numbers never; see csv_columns.hpp for the columns and
// text_codec.hpp for how each byte of a text is written.

#include <cstdint>
#include <span>
#include <string_view>

#include "exchange/byte_buffer.hpp"
#include "records/patient_record.hpp"

namespace exchange {

class csv_writer {
  public:
    explicit csv_writer(char separator = ',') : separator_(separator) {}

    void header(byte_buffer& out);
    // One row per record, numbered from `first_number` on. A length byte above its field's
    // maximum is read as the maximum, as the program reads it.
    void rows(std::span<const records::patient_record> records, std::uint64_t first_number,
              byte_buffer& out);

  private:
    void text(std::string_view cp866, byte_buffer& out);

    char separator_;
    byte_buffer utf8_;  // one text in UTF-8 before it is quoted
};

}  // namespace exchange

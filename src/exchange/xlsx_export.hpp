#pragma once
// Records as a workbook: one sheet, laid out as xlsx_parts.hpp (an xlsx workbook) or
// ods_parts.hpp (an OpenDocument spreadsheet) says, in a zip archive that libzip puts together. The
// sheet's rows are written and compressed in pieces on several processors at once; the compressed
// pieces go in order to a temporary file of `temporary_folder` (without a name there, some tenth of
// the sheet's size), so memory holds only the pieces under way, however many records there are.
// close() writes the archive, the sheet copied into it from that file as it is.

#include <cstdint>
#include <deque>
#include <future>
#include <span>
#include <string>
#include <string_view>

#include "exchange/deflate_pieces.hpp"
#include "exchange/xlsx_parts.hpp"
#include "records/patient_record.hpp"

namespace exchange {

// A sheet holds at most 1,048,576 rows, the header among them.
inline constexpr std::uint64_t most_workbook_records = 1048575;

class workbook_writer {
  public:
    // Starts the workbook in the regular file open at `output` (named `shown` in messages),
    // which the caller keeps and puts in place; throws file_error or bad_alloc.
    workbook_writer(int output, const std::string& temporary_folder, const std::string& shown,
                    const workbook_layout& layout = xlsx_layout());
    // The same in the file `path`, made (mode 0660 less the umask) or emptied, and closed by
    // the writer.
    workbook_writer(const std::string& path, const std::string& temporary_folder,
                    const std::string& shown, const workbook_layout& layout = xlsx_layout());
    ~workbook_writer();
    workbook_writer(const workbook_writer&) = delete;
    workbook_writer& operator=(const workbook_writer&) = delete;

    // One row per record, numbered from `first_number` on, each call's following the last's.
    // A length byte above its field's maximum is read as the maximum, as the program reads it.
    // Throws file_error or bad_alloc.
    void rows(std::span<const records::patient_record> records, std::uint64_t first_number);
    // Writes the workbook out whole; throws file_error or bad_alloc.
    void close();

  private:
    workbook_writer(int output, const std::string& temporary_folder, const std::string& shown,
                    const workbook_layout& layout, bool owned);
    void write_oldest_piece();
    void write_sheet_file(std::string_view bytes);
    std::size_t read_sheet_file(std::uint64_t offset, char* into, std::size_t room) const;

    const workbook_layout& layout_;
    std::string shown_;
    std::string temporary_folder_;
    int output_ = -1;
    bool owns_output_ = false;
    int sheet_file_ = -1;  // the compressed rows, in order
    unsigned compressors_;
    std::deque<std::future<deflated_piece>> under_way_;
    deflated_sum rows_;  // of the pieces in the sheet file
    std::uint64_t sheet_file_size_ = 0;
    std::uint64_t last_number_ = 0;
};

}  // namespace exchange

/*
 * Formats records as spreadsheet rows, deflates them in pieces and assembles the pieces into a zip
 * archive. `rows()` cuts its input into pieces, starts a task for each and queues the futures;
 * since the oldest is collected first, the temporary file gets the pieces in row order whichever
 * finishes first. `close()` drains that queue, makes the sheet's head and tail, and gives the
 * archive a callback that presents head, temporary file and tail as one deflate stream. Its sizes
 * and checksum are summed from the pieces, so `close()` comes after the last `rows()`.
 */
#include "exchange/xlsx_export.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "exchange/byte_buffer.hpp"
#include "exchange/record_files.hpp"
#include "exchange/xlsx_parts.hpp"
#include "exchange/zip_archive.hpp"
#include "records/file_port.hpp"
#include "threads/threads.hpp"

namespace exchange {
namespace {

// Rows made and compressed as one piece: some 650 KB of the sheet.
constexpr std::size_t piece_records = 2048;
// Sets the room asked for before formatting: 2048 * 320 = 655,360 bytes for a full piece.
constexpr std::size_t usual_row_bytes = 320;

// This is also how many pieces `rows()` lets queue up before it waits, so the upper bound limits
// memory: 16 processors still give 8.
unsigned compressors() {
    return std::clamp(threads::processors_at_hand(), 1u, 8u);
}

// A file of `folder` that has no name there, so that nothing is left behind however the export
// ends.
int nameless_file(const std::string& folder) {
    const records::call_result made = records::files().create_nameless(folder);
    if (made.failed()) {
        throw file_error(folder, "не удаётся создать временный файл книги", made.error);
    }
    return static_cast<int>(made.value);
}

deflated_piece rows_piece(const workbook_layout& layout,
                          std::vector<records::patient_record> records,
                          std::uint64_t first_number) {
    byte_buffer xml;
    xml.room(records.size() * usual_row_bytes);
    layout.sheet_rows(records, first_number, xml);
    records = {};  // not kept while the piece is compressed
    // `false` leaves the deflate stream open for the piece that follows; only the tail made in
    // `close()` ends it.
    return deflate_piece(xml.view(), false);
}

// The piece made on a thread of its own; where no thread can be started, here and now.
std::future<deflated_piece> started(const workbook_layout& layout,
                                    std::vector<records::patient_record> records,
                                    std::uint64_t first_number) {
    // The task owns its records but only borrows the layout, which must outlive it. `mutable` lets
    // the captured vector be moved on; in a const closure the same line would copy it.
    return threads::beside([&layout, records = std::move(records), first_number]() mutable {
        return rows_piece(layout, std::move(records), first_number);
    });
}

// Copies what of `run` lies from `offset` on into `into`; returns how many bytes.
std::size_t copy_from(std::string_view run, std::uint64_t offset, char* into, std::size_t room) {
    // `offset` must not lie past the end of `run`, or the unsigned subtraction wraps. With 100
    // bytes, offset 90 and room for 64, the count is 10.
    const std::size_t count = std::min<std::uint64_t>(room, run.size() - offset);
    std::memcpy(into, run.data() + offset, count);
    return count;
}

}  // namespace

workbook_writer::workbook_writer(int output, const std::string& temporary_folder,
                                 const std::string& shown, const workbook_layout& layout)
    : workbook_writer(output, temporary_folder, shown, layout, false) {}

workbook_writer::workbook_writer(int output, const std::string& temporary_folder,
                                 const std::string& shown, const workbook_layout& layout,
                                 bool owned)
    : layout_(layout),
      shown_(shown),
      temporary_folder_(temporary_folder),
      output_(output),
      owns_output_(owned) {
    // No destructor runs for an object whose constructor throws, so an output the writer owns has
    // to be closed here; a caller's descriptor is left open.
    try {
        sheet_file_ = nameless_file(temporary_folder_);
    } catch (...) {
        if (owns_output_) {
            records::files().close(output_);
        }
        throw;
    }
    compressors_ = compressors();
}

namespace {

// Runs before the delegated constructor. `O_TRUNC` empties an existing file at once, so its old
// content is gone even if the export fails later.
int opened_output(const std::string& path, const std::string& shown) {
    const records::call_result opened =
        records::files().open(path, O_RDWR | O_CREAT | O_TRUNC, 0660);
    if (opened.failed()) {
        throw file_error(shown, "не удаётся создать", opened.error);
    }
    return static_cast<int>(opened.value);
}

}  // namespace

workbook_writer::workbook_writer(const std::string& path, const std::string& temporary_folder,
                                 const std::string& shown, const workbook_layout& layout)
    : workbook_writer(opened_output(path, shown), temporary_folder, shown, layout, true) {}

// Does not complete the workbook: without `close()` the queued pieces are dropped and no archive
// is written.
workbook_writer::~workbook_writer() {
    under_way_.clear();  // waits for the pieces still being made
    if (sheet_file_ >= 0) {
        records::files().close(sheet_file_);
    }
    if (owns_output_) {
        records::files().close(output_);
    }
}

void workbook_writer::rows(std::span<const records::patient_record> records,
                           std::uint64_t first_number) {
    while (!records.empty()) {
        const std::size_t count = std::min(records.size(), piece_records);
        // The records are copied because the task may still be running after this call returns and
        // the caller's span is gone.
        under_way_.push_back(started(
            layout_, std::vector<records::patient_record>(records.begin(), records.begin() + count),
            first_number));
        // For 2048 records from number 1 this is 2048, and the next piece starts at 2049. It stays
        // 0 when no record ever comes.
        last_number_ = first_number + count - 1;
        records = records.subspan(count);
        first_number += count;
        // With a limit of 8, the eighth piece makes the call wait for the oldest, so at most seven
        // stay queued.
        if (under_way_.size() >= compressors_) {
            write_oldest_piece();
        }
    }
}

void workbook_writer::write_oldest_piece() {
    std::future<deflated_piece> oldest = std::move(under_way_.front());
    under_way_.pop_front();
    // `get()` rethrows here, on the caller's thread, whatever the task threw. The piece joins
    // `rows_` only after its bytes are written, because `close()` locates the tail by that sum.
    const deflated_piece piece = oldest.get();
    write_sheet_file(piece.bytes);
    rows_.add(piece);
}

void workbook_writer::write_sheet_file(std::string_view bytes) {
    const records::call_result written = records::files().write_at(
        sheet_file_, bytes.data(), bytes.size(), static_cast<std::int64_t>(sheet_file_size_));
    if (written.failed()) {
        throw file_error(temporary_folder_, "не удаётся записать временный файл книги",
                         written.error);
    }
    sheet_file_size_ += bytes.size();
}

// May return fewer bytes than `room`. A result of zero counts as a failure, so it must not be
// asked for nothing.
std::size_t workbook_writer::read_sheet_file(std::uint64_t offset, char* into,
                                             std::size_t room) const {
    const records::call_result got =
        records::files().read_at(sheet_file_, into, room, static_cast<std::int64_t>(offset));
    // The file holds every byte written to it: an early end is a failure too.
    if (got.failed() || got.value <= 0) {
        throw file_error(temporary_folder_, "не удаётся прочитать временный файл книги",
                         got.failed() ? got.error : EIO);
    }
    return static_cast<std::size_t>(got.value);
}

void workbook_writer::close() {
    while (!under_way_.empty()) {
        write_oldest_piece();
    }
    // The sheet's start states its extent, known only now; it and the end are made here and
    // joined to the rows as they are read.
    byte_buffer xml;
    layout_.sheet_start(last_number_, xml);
    const deflated_piece head = deflate_piece(xml.view(), false);
    xml.clear();
    layout_.sheet_end(xml);
    const deflated_piece tail = deflate_piece(xml.view(), true);
    // The order of adding must be the order of the bytes, since a checksum of joined pieces
    // depends on it.
    deflated_sum sheet;
    sheet.add(head);
    sheet.add(rows_);
    sheet.add(tail);

    deflated_part part;
    part.size = sheet.size();
    part.compressed_size = sheet.compressed_size();
    part.crc = sheet.crc();
    // Example with a head of 400 bytes, rows of 10,000 and a tail of 50: offset 10,390 becomes
    // 9,990 within the rows, and the room is cut to the 10 bytes left there. Offset 10,400 then
    // starts the tail, and 10,450 returns 0, the end. The locals are captured by reference, so the
    // archive must be closed before this function returns.
    part.read = [&](std::uint64_t offset, char* into, std::size_t room) -> std::size_t {
        if (offset < head.bytes.size()) {
            return copy_from(head.bytes, offset, into, room);
        }
        offset -= head.bytes.size();
        if (offset < rows_.compressed_size()) {
            return read_sheet_file(offset, into,
                                   std::min<std::uint64_t>(room, rows_.compressed_size() - offset));
        }
        offset -= rows_.compressed_size();
        return offset < tail.bytes.size() ? copy_from(tail.bytes, offset, into, room) : 0;
    };

    zip_archive archive(output_);
    for (const package_part& fixed : layout_.fixed_parts()) {
        if (fixed.stored) {
            archive.add_stored(fixed.name, fixed.xml);
        } else {
            archive.add(fixed.name, fixed.xml);
        }
    }
    archive.add_deflated(layout_.sheet_part_name, std::move(part));
    try {
        archive.close();
    } catch (const archive_write_failure& failure) {
        throw file_error(shown_, "не удаётся записать книгу",
                         failure.error() != 0 ? failure.error() : EIO);
    }
}

}  // namespace exchange

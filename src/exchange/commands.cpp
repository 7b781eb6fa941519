/*
 * Carries out the export, import and check of a record file, each as a body run by reported, which
 * turns the failures it knows into a message and exit_file_error. Export and check open a
 * record_reading and walk it in blocks through for_each_block. Import tells the format from the
 * first bytes, sends the rows of a workbook or CSV through one table_reader, and replaces the
 * record file only after the whole table has passed. Results that are not exceptions, such as bad
 * rows, are returned as exit codes by the bodies themselves.
 */
#include "exchange/commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "exchange/byte_buffer.hpp"
#include "exchange/csv_export.hpp"
#include "exchange/csv_import.hpp"
#include "exchange/file_messages.hpp"
#include "exchange/import_summary.hpp"
#include "exchange/known_formats.hpp"
#include "exchange/ods_parts.hpp"
#include "exchange/output_file.hpp"
#include "exchange/record_check.hpp"
#include "exchange/record_files.hpp"
#include "exchange/russian_counts.hpp"
#include "exchange/table_reader.hpp"
#include "exchange/xlsx_export.hpp"
#include "exchange/xlsx_import.hpp"
#include "records/file_port.hpp"
#include "records/patient_record.hpp"
#include "records/register_backup.hpp"

namespace exchange {
namespace {

using records::patient_record;
using records::record_size;

constexpr std::size_t records_per_read = 4096;      // about 635 KB of the record file
constexpr std::size_t output_flush_size = 1 << 20;  // CSV is written in pieces of about 1 MB
// Also how much of an import is looked at to tell its format.
constexpr std::size_t input_block_size = 256 << 10;
constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// Where a table's bytes go, piece by piece: standard output, or the file of -o.
using table_sink = std::function<void(std::string_view bytes)>;

// A failed write is thrown, not returned, so it ends the export from within write_csv and reaches
// reported.
table_sink standard_output() {
    return [](std::string_view bytes) {
        const records::call_result put =
            records::files().write_stream(STDOUT_FILENO, bytes.data(), bytes.size());
        if (put.failed()) {
            throw file_error("стандартный вывод", "не удаётся записать", put.error);
        }
    };
}

// Reads up to `size` bytes, fewer only at the end of the input; returns how many.
std::size_t read_some(int input, char* into, std::size_t size, const std::string& shown) {
    // Since a short count comes only at the end of the input, callers take 0 as the end and need
    // no second test.
    const records::call_result got = records::files().read_stream(input, into, size);
    if (got.failed()) {
        throw file_error(shown, "не удаётся прочитать", got.error);
    }
    return static_cast<std::size_t>(got.value);
}

// Reads whole records from `reading` into `block`, starting at record `first`; returns how many.
std::size_t read_records(record_reading& reading, std::vector<patient_record>& block,
                         std::uint64_t first, std::uint64_t whole) {
    // The minimum is taken in 64 bits before narrowing. With 5000 whole records the blocks are
    // 4096 and then 904.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), whole - first));
    const std::size_t wanted = count * record_size;
    const std::size_t got =
        reading.read(block.data(), wanted, static_cast<std::int64_t>(first * record_size));
    // Rounds down, so a record that was read only in part is not handed on.
    return got / record_size;
}

// Calls `take(records, first_number)` for the whole records of `reading`, a block at a time.
template <typename Take>
void for_each_block(record_reading& reading, std::uint64_t whole, Take take) {
    std::vector<patient_record> block(records_per_read);
    for (std::uint64_t first = 0; first < whole;) {
        const std::size_t count = read_records(reading, block, first, whole);
        if (count == 0) {
            break;  // the file was cut while locked: what is there is written
        }
        // Offsets count from 0 and record numbers from 1: the second full block starts at first =
        // 4096 and is numbered from 4097. The span points into the block that the next round
        // overwrites, so `take` must not keep it.
        take(std::span<const patient_record>(block.data(), count), first + 1);
        first += count;
    }
}

// Runs a command's body; turns its failures into messages and exit codes.
template <typename Body>
int reported(std::ostream& errors, Body body) {
    // The body's own return value is the exit code when nothing is thrown; each of the three
    // handlers falls through to exit_file_error below. Other exception types pass on to the
    // caller.
    try {
        return body();
    } catch (const file_error& failure) {
        errors << failure.what() << std::endl;
    } catch (const std::bad_alloc&) {
        errors << "недостаточно памяти" << std::endl;
    } catch (const std::system_error& failure) {  // the system's iconv cannot convert
        errors << "системная перекодировка недоступна: " << reason_in_words(failure.code().value())
               << std::endl;
    }
    return exit_file_error;
}

bool is_workbook(table_format format) noexcept {
    return format == table_format::xlsx || format == table_format::ods;
}

// Gathers rows in one buffer and hands it on when a block has taken it to output_flush_size or
// more, so a piece can exceed that by up to one block's rows. Clearing the buffer only resets its
// size, so its memory is used again.
void write_csv(record_reading& reading, std::uint64_t whole, table_format format,
               const table_sink& output) {
    csv_writer writer(format == table_format::excel_csv ? ';' : ',');
    byte_buffer out;
    // The mark has to be the first bytes of the output, ahead of the header.
    if (format == table_format::excel_csv) {
        out.append(utf8_mark);
    }
    writer.header(out);
    for_each_block(reading, whole,
                   [&](std::span<const patient_record> records, std::uint64_t first) {
                       writer.rows(records, first, out);
                       if (out.size() >= output_flush_size) {
                           output(out.view());
                           out.clear();
                       }
                   });
    // Sends what the last flush left; for an empty record file this is the header alone.
    output(out.view());
}

void write_workbook(record_reading& reading, std::uint64_t whole, table_format format, int output,
                    const std::string& temporary_folder, const std::string& shown) {
    workbook_writer writer(output, temporary_folder, shown,
                           format == table_format::ods ? ods_layout() : xlsx_layout());
    for_each_block(reading, whole,
                   [&](std::span<const patient_record> records, std::uint64_t first) {
                       writer.rows(records, first);
                   });
    // Reached only after every block has been taken. If reading or writing throws, close is
    // skipped, and so is the put_in_place of write_table.
    writer.close();
}

// A file of the temporary folder with no name there: where a workbook for a device or a pipe is
// made before it is copied there.
class scratch_workbook {
  public:
    // An unset and an empty TMPDIR both mean /tmp. When creation fails the constructor throws, so
    // the destructor does not run and never closes the -1.
    scratch_workbook() {
        const char* folder = std::getenv("TMPDIR");
        folder_ = folder != nullptr && *folder != '\0' ? folder : "/tmp";
        const records::call_result made = records::files().create_nameless(folder_);
        if (made.failed()) {
            throw file_error(folder_, "не удаётся создать временный файл", made.error);
        }
        descriptor_ = static_cast<int>(made.value);
    }
    ~scratch_workbook() { records::files().close(descriptor_); }
    // A copy would close the same descriptor a second time.
    scratch_workbook(const scratch_workbook&) = delete;
    scratch_workbook& operator=(const scratch_workbook&) = delete;

    int descriptor() const noexcept { return descriptor_; }
    const std::string& folder() const noexcept { return folder_; }

    // Reads at explicit offsets from 0, so it does not matter where writing left the descriptor's
    // position. Advancing by the count actually read makes short reads harmless; a count of 0 is
    // the end.
    void copy_to(output_file& output) const {
        const std::unique_ptr<char[]> block(new char[input_block_size]);
        for (std::int64_t at = 0;;) {
            const records::call_result got =
                records::files().read_at(descriptor_, block.get(), input_block_size, at);
            if (got.failed()) {
                throw file_error(folder_, "не удаётся прочитать временный файл", got.error);
            }
            if (got.value == 0) {
                return;
            }
            output.write(std::string_view(block.get(), static_cast<std::size_t>(got.value)));
            at += got.value;
        }
    }

  private:
    // Stands for the file in error messages too, as the file itself has no name.
    std::string folder_;
    int descriptor_ = -1;
};

// Chooses one of three routes: CSV to standard output, CSV to the output file, or a workbook, made
// in the output file or in a scratch file first. A workbook format has to come with an output
// name, since the first route writes CSV whatever the format.
void write_table(record_reading& reading, std::uint64_t whole, const export_request& request) {
    if (!request.output) {
        write_csv(reading, whole, request.format, standard_output());
        return;
    }
    const std::string& shown = *request.output;
    output_file output(shown);
    if (!is_workbook(request.format)) {
        write_csv(reading, whole, request.format,
                  [&](std::string_view bytes) { output.write(bytes); });
    } else if (output.seekable() && !output.written_directly()) {
        // The writer works on the output's own descriptor, which is possible only when that can
        // seek and is not a target written directly.
        write_workbook(reading, whole, request.format, output.descriptor(), output.folder(), shown);
    } else {
        const scratch_workbook workbook;
        write_workbook(reading, whole, request.format, workbook.descriptor(), workbook.folder(),
                       shown);
        // Copying starts once write_workbook has closed the writer, so the device or pipe gets a
        // finished workbook.
        workbook.copy_to(output);
    }
    // Must stay last: an exception from any route above leaves before this, and a half-written
    // table is not put in place.
    output.put_in_place();
}

// Reads the whole input, `start` being its first bytes.
std::string whole_input(int input, std::string start, const std::string& input_name) {
    std::string bytes = std::move(start);
    records::file_status status;
    // Only a help to speed, so a failed status is passed over. The extra block matters because the
    // loop grows the string by a whole block before each read: for a 1 MB file the last read,
    // which returns 0, still needs 1 MB + 256 KB.
    if (!records::files().status(input, status).failed() && status.is_regular()) {
        bytes.reserve(static_cast<std::size_t>(status.size) + input_block_size);
    }
    for (;;) {
        const std::size_t had = bytes.size();
        bytes.resize(had + input_block_size);
        const std::size_t got = read_some(input, bytes.data() + had, input_block_size, input_name);
        // Cuts off the part of the block that was not filled, so the next round appends right
        // after the real bytes.
        bytes.resize(had + got);
        if (got == 0) {
            return bytes;
        }
    }
}

// Feeds the bytes already taken for telling the format, then the rest, and breaks off once the
// table has stopped. reader.finish() is called in either case and finishes the table as well.
void read_csv(int input, std::string_view start, const std::string& input_name,
              table_reader& table) {
    csv_reader reader(table);
    reader.feed(start);
    const std::unique_ptr<char[]> block(new char[input_block_size]);  // not zeroed
    while (!table.stopped()) {
        const std::size_t got = read_some(input, block.get(), input_block_size, input_name);
        if (got == 0) {
            break;
        }
        reader.feed(std::string_view(block.get(), got));
    }
    reader.finish();
}

// The word has the same form after 2 and after 5, hence the repeated argument; лист in
// import_table needs three different ones.
std::string patients(std::uint64_t count) {
    return counted(count, "больной", "больных", "больных");
}

}  // namespace

int export_table(const export_request& request, std::ostream& errors) {
    return reported(errors, [&] {
        record_reading reading(request.record_file, request.wait);
        const auto size = static_cast<std::uint64_t>(reading.size());
        const std::uint64_t whole = size / record_size;
        // Tested before write_table, so a refused export does not open its output at all.
        if (is_workbook(request.format) && whole > most_workbook_records) {
            errors << request.record_file << ": записей " << whole << ", а лист книги "
                   << (request.format == table_format::ods ? "ods" : "xlsx")
                   << " вмещает не больше " << most_workbook_records
                   << "; выгрузите картотеку в CSV" << std::endl;
            return exit_bad_data;
        }
        write_table(reading, whole, request);
        // A partial last record is reported but does not fail the export: with 3 whole records and
        // 10 bytes more, record 4 is named with its 10 bytes and the result is still exit_success.
        if (size % record_size != 0) {
            errors << request.record_file << ": неполная запись " << whole + 1 << " в конце файла ("
                   << size % record_size << " байт из " << record_size << ") не выгружена"
                   << std::endl;
        }
        return exit_success;
    });
}

// Goes from cheap refusals to the only step that changes anything: format, rows, count of records,
// then the replacement. Each earlier return says that the record file is unchanged, so nothing may
// touch it before replace_record_file.
int import_table(int input, const std::string& input_name, const std::string& record_file,
                 std::ostream& errors) {
    return reported(errors, [&] {
        const auto report = [&](std::string_view line) { errors << line << '\n'; };
        std::string start(input_block_size, '\0');
        start.resize(read_some(input, start.data(), start.size(), input_name));
        if (const std::optional<std::string> refusal = unsupported_format(start)) {
            errors << input_name << ": " << *refusal << "; файл " << record_file << " не изменён"
                   << std::endl;
            return exit_bad_data;
        }
        const bool workbook = looks_like_workbook(start);
        table_reader table(input_name, workbook ? table_source::sheet : table_source::csv, report);
        if (workbook) {
            try {
                // The workbook is read into memory whole, with the first block moved in as its
                // beginning; the descriptor already stands after that block and cannot be assumed
                // to go back.
                const workbook_outline outline =
                    read_workbook(whole_input(input, std::move(start), input_name), table);
                if (outline.sheets > 1) {
                    errors << input_name << ": в книге "
                           << counted(outline.sheets, "лист", "листа", "листов")
                           << ", прочитан первый: «" << outline.sheet_name << "»" << std::endl;
                }
            } catch (const workbook_fault& fault) {
                // Caught here and not in reported, because a faulty workbook is bad data and not a
                // file error: the exit codes differ.
                errors << input_name << ": " << fault.what() << "; файл " << record_file
                       << " не изменён" << std::endl;
                return exit_bad_data;
            }
            // Needed on this path only; for CSV the reader's finish has already done it.
            table.finish();
        } else {
            read_csv(input, start, input_name, table);
        }
        errors.flush();
        // Comes before the count of bad rows: read_csv breaks off when the table stops, so a count
        // would cover just part of the input.
        if (table.stopped()) {
            errors << input_name << ": файл " << record_file << " не изменён" << std::endl;
            return exit_bad_data;
        }
        if (!table.sound()) {
            errors << input_name << ": строк с ошибками: " << table.bad_rows() << "; файл "
                   << record_file << " не изменён" << std::endl;
            return exit_bad_data;
        }
        if (table.record_count() == 0) {
            errors << input_name
                   << ": нет ни одной записи (файл пуст или в нём одна строка заголовка); файл "
                   << record_file << " не изменён" << std::endl;
            return exit_bad_data;
        }
        const record_batches records = table.take_records();
        const std::int64_t before = replace_record_file(record_file, records);
        errors << "в файле " << record_file << " теперь " << patients(table.record_count())
               << ", было " << before << std::endl;
        report_changes(records, records::backup_path(record_file), before, errors);
        return exit_success;
    });
}

int check_file(const std::string& record_file, bool strict, std::ostream& findings,
               std::ostream& errors, std::optional<std::chrono::seconds> wait) {
    return reported(errors, [&] {
        record_reading reading(record_file, wait);
        const auto size = static_cast<std::uint64_t>(reading.size());
        const std::uint64_t whole = size / record_size;
        // A journal that could not be proved the file's own leaves the file unproved too.
        const std::string repaired = repair_in_words(record_file, reading.repair());
        if (!repaired.empty()) {
            findings << repaired << '\n';
        }
        // Kept apart from the findings: a refused journal makes the check fail even when no record
        // has a fault.
        const bool unproved = reading.repair().what == records::journal_repair::outcome::refused;

        record_check check(strict, [&](std::string_view line) { findings << line << '\n'; });
        std::uint64_t checked = 0;
        for_each_block(reading, whole, [&](std::span<const patient_record> records, std::uint64_t) {
            check.check(records);
            checked += records.size();
        });
        // Uses the records really read, not `whole`. With 3 records and 10 bytes the tail is 10;
        // if the walk ended early, everything after the last record read belongs to the tail.
        check.check_tail(static_cast<std::size_t>(size - checked * record_size));
        findings.flush();
        return check.findings() == 0 && !unproved ? exit_success : exit_bad_data;
    });
}

}  // namespace exchange

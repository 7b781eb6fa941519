#include "exchange/commands.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "exchange/byte_buffer.hpp"
#include "exchange/csv_export.hpp"
#include "exchange/csv_import.hpp"
#include "exchange/record_check.hpp"
#include "exchange/record_files.hpp"
#include "records/patient_record.hpp"

namespace exchange {
namespace {

using records::patient_record;
using records::record_size;

constexpr std::size_t records_per_read = 4096;      // about 635 KB of the record file
constexpr std::size_t output_flush_size = 1 << 20;  // CSV is written in pieces of about 1 MB
constexpr std::size_t input_block_size = 256 << 10;

void write_all(int output, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(output, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw file_error("стандартный вывод", "не удаётся записать",
                             written < 0 ? errno : ENOSPC);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Reads whole records from `reading` into `block`, starting at record `first`; returns how many.
std::size_t read_records(record_reading& reading, std::vector<patient_record>& block,
                         std::uint64_t first, std::uint64_t whole) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), whole - first));
    const std::size_t wanted = count * record_size;
    const std::size_t got =
        reading.read(block.data(), wanted, static_cast<std::int64_t>(first * record_size));
    return got / record_size;
}

// Runs a command's body; turns its failures into messages and exit codes.
template <typename Body>
int reported(std::ostream& errors, Body body) {
    try {
        return body();
    } catch (const file_error& failure) {
        errors << failure.what() << std::endl;
    } catch (const std::bad_alloc&) {
        errors << "недостаточно памяти" << std::endl;
    }
    return exit_file_error;
}

}  // namespace

int export_csv(const std::string& record_file, int output, std::ostream& errors) {
    return reported(errors, [&] {
        record_reading reading(record_file);
        const auto size = static_cast<std::uint64_t>(reading.size());
        const std::uint64_t whole = size / record_size;

        csv_writer writer;
        byte_buffer out;
        writer.header(out);
        std::vector<patient_record> block(records_per_read);
        for (std::uint64_t first = 0; first < whole;) {
            const std::size_t count = read_records(reading, block, first, whole);
            if (count == 0) {
                break;  // the file was cut while locked: what is there is written
            }
            writer.rows(std::span(block.data(), count), first + 1, out);
            first += count;
            if (out.size() >= output_flush_size) {
                write_all(output, out.view());
                out.clear();
            }
        }
        write_all(output, out.view());
        if (size % record_size != 0) {
            errors << record_file << ": неполная запись " << whole + 1 << " в конце файла ("
                   << size % record_size << " байт из " << record_size << ") не выгружена"
                   << std::endl;
        }
        return exit_success;
    });
}

int import_csv(int input, const std::string& input_name, const std::string& record_file,
               std::ostream& errors) {
    return reported(errors, [&] {
        csv_reader reader(input_name, [&](std::string_view line) { errors << line << '\n'; });
        const std::unique_ptr<char[]> block(new char[input_block_size]);  // not zeroed
        for (;;) {
            const ssize_t got = ::read(input, block.get(), input_block_size);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw file_error(input_name, "не удаётся прочитать", errno);
            }
            if (got == 0) {
                break;
            }
            reader.feed(std::string_view(block.get(), static_cast<std::size_t>(got)));
        }
        reader.finish();
        errors.flush();
        if (!reader.sound()) {
            errors << input_name << ": ошибок: " << reader.faults() << "; файл " << record_file
                   << " не изменён" << std::endl;
            return exit_bad_data;
        }
        replace_record_file(record_file, reader.take_records());
        return exit_success;
    });
}

int check_file(const std::string& record_file, bool strict, std::ostream& findings,
               std::ostream& errors) {
    return reported(errors, [&] {
        record_reading reading(record_file);
        const auto size = static_cast<std::uint64_t>(reading.size());
        const std::uint64_t whole = size / record_size;

        record_check check(strict, [&](std::string_view line) { findings << line << '\n'; });
        std::vector<patient_record> block(records_per_read);
        std::uint64_t first = 0;
        while (first < whole) {
            const std::size_t count = read_records(reading, block, first, whole);
            if (count == 0) {
                break;
            }
            check.check(std::span(block.data(), count));
            first += count;
        }
        check.check_tail(static_cast<std::size_t>(size - first * record_size));
        findings.flush();
        return check.findings() == 0 ? exit_success : exit_bad_data;
    });
}

}  // namespace exchange

#include "records/record_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "records/dos_error.hpp"
#include "stop/program_stop.hpp"

namespace records {
namespace {

// The program's one file handle and its byte position. Reads and writes go through pread and
// pwrite at this position, so setting it costs no system call.
int file_descriptor = -1;
std::int64_t byte_position = 0;

[[noreturn]] void fail(int errno_value, file_access access, stop::source_place where) {
    stop::run_time_error(dos_error_code(errno_value, access), where);
}

void open_with(int flags, stop::source_place where) {
    const int descriptor = ::open(record_file_name, flags | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        fail(errno, file_access::open, where);
    }
    file_descriptor = descriptor;
    byte_position = 0;
}

// Reads until `size` bytes are in or the file ends; returns how many arrived. Interrupted and
// partial reads are retried.
std::size_t read_fully(std::byte* into, std::size_t size, stop::source_place where) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(file_descriptor, into + done, size - done,
                                    static_cast<off_t>(byte_position) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, file_access::read, where);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void write_fully(const std::byte* from, std::size_t size, stop::source_place where) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(file_descriptor, from + done, size - done,
                                     static_cast<off_t>(byte_position) + static_cast<off_t>(done));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, file_access::write, where);
        }
        if (put == 0) {
            stop::run_time_error(stop::code_write_incomplete, where);
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

void open_existing(stop::source_place where) {
    open_with(O_RDWR, where);
}

void create_empty(stop::source_place where) {
    open_with(O_RDWR | O_CREAT | O_TRUNC, where);
}

std::int32_t record_count(stop::source_place where) {
    struct stat status {};
    if (::fstat(file_descriptor, &status) != 0) {
        fail(errno, file_access::other, where);
    }
    return static_cast<std::int32_t>(status.st_size / static_cast<off_t>(record_size));
}

void seek_record(std::int64_t position, stop::source_place where) {
    if (position < 0) {
        fail(EINVAL, file_access::other, where);
    }
    byte_position = position * static_cast<std::int64_t>(record_size);
}

patient_record read_record(stop::source_place where) {
    patient_record record;
    read_records(std::span(&record, 1), where);
    return record;
}

void read_records(std::span<patient_record> records, stop::source_place where) {
    const std::size_t wanted = records.size_bytes();
    if (read_fully(reinterpret_cast<std::byte*>(records.data()), wanted, where) < wanted) {
        stop::run_time_error(stop::code_read_past_end, where);
    }
    byte_position += static_cast<std::int64_t>(wanted);
}

void write_record(const patient_record& record, stop::source_place where) {
    write_records(std::span(&record, 1), where);
}

void write_records(std::span<const patient_record> records, stop::source_place where) {
    write_fully(reinterpret_cast<const std::byte*>(records.data()), records.size_bytes(), where);
    byte_position += static_cast<std::int64_t>(records.size_bytes());
}

void truncate_here(stop::source_place where) {
    if (::ftruncate(file_descriptor, static_cast<off_t>(byte_position)) != 0) {
        fail(errno, file_access::other, where);
    }
}

void close_file(stop::source_place where) {
    const int descriptor = file_descriptor;
    file_descriptor = -1;
    if (::close(descriptor) != 0 && errno != EINTR) {
        fail(errno, file_access::other, where);
    }
}

}  // namespace records

#pragma once
// The record files the tool reads and writes, through the record file core the program uses
// (records/record_core.hpp): the same locks, shared to read and exclusive to replace, and the
// same repair of a change cut part way. While another desk holds a lock that conflicts, the
// tool says so once on standard error and waits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/file_port.hpp"
#include "records/patient_record.hpp"

namespace exchange {

// Records in consecutive batches (as a table was read), the file's order.
using record_batches = std::vector<std::vector<records::patient_record>>;

// A file call that failed: "PATH: what was being done: the reason in words".
class file_error : public std::runtime_error {
  public:
    file_error(const std::string& path, const std::string& doing, int error);
    int error() const noexcept { return error_; }

  private:
    int error_;
};

// A record file open for reading, held under a shared lock for as long as this lives.
class record_reading {
  public:
    explicit record_reading(const std::string& path);
    ~record_reading();
    record_reading(const record_reading&) = delete;
    record_reading& operator=(const record_reading&) = delete;

    // The size when the lock was granted; nobody changes it while the lock is held.
    std::int64_t size() const noexcept { return size_; }
    // Reads `size` bytes at `offset`, fewer only where the file ends.
    std::size_t read(void* into, std::size_t size, std::int64_t offset);

  private:
    struct opened_file;
    std::string path_;
    std::unique_ptr<opened_file> file_;
    std::int64_t size_ = 0;
};

// Puts `records` in place of the record file at `path` (or of its symbolic link's target) as
// one change, under the exclusive lock: a new file beside it, synced, given the old file's owner
// and mode, renamed over it. A file that does not exist yet is made the same way (mode 0660
// less the umask). Where a new file cannot stand in for the old one (a device, a FIFO, a file
// with several names, a directory this user may not create files in) the file is rewritten in
// place instead, as the program's sort does. On a failure the file is as it was, and the new
// file is gone. Returns how many whole records the file held before (0 when it did not exist).
std::int64_t replace_record_file(const std::string& path, const record_batches& records);

}  // namespace exchange

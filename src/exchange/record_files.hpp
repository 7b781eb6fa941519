#pragma once
// The record files the tool reads and writes, through the record file core the program uses
// (records/record_core.hpp): the same locks, shared to read and exclusive to replace, and the
// same repair of a change cut part way. While another desk holds a lock that conflicts, the
// tool says so once on standard error and waits: in turn, and for a reading given a time limit
// no longer than that.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/file_failure.hpp"
#include "records/file_port.hpp"
#include "records/patient_record.hpp"
#include "records/register_backup.hpp"

namespace exchange {

// Records in consecutive batches (as a table was read), the file's order.
using record_batches = std::vector<std::vector<records::patient_record>>;

// A file call that failed: "PATH: what was being done: the reason in words".
class file_error : public std::runtime_error {
  public:
    file_error(const std::string& path, const std::string& doing, int error);
    // "PATH: what was being done: `reason`".
    file_error(const std::string& path, const std::string& doing, const std::string& reason,
               int error);
    int error() const noexcept { return error_; }

  private:
    int error_;
};

// A record file open for reading, held under a shared lock for as long as this lives. With a
// `wait_limit`, a file another desk holds longer than that is given up: a file_error that says
// so.
class record_reading {
  public:
    explicit record_reading(const std::string& path,
                            std::optional<std::chrono::seconds> wait_limit = std::nullopt);
    ~record_reading();
    record_reading(const record_reading&) = delete;
    record_reading& operator=(const record_reading&) = delete;

    // The size when the lock was granted; nobody changes it while the lock is held.
    std::int64_t size() const noexcept { return size_; }
    // What the opening's repair did with a journal of a change cut part way.
    const records::journal_repair& repair() const noexcept;
    // Reads `size` bytes at `offset`, fewer only where the file ends.
    std::size_t read(void* into, std::size_t size, std::int64_t offset);

  private:
    struct opened_file;
    std::string path_;
    std::unique_ptr<opened_file> file_;
    std::int64_t size_ = 0;
};

// One line saying what a repair did ("PATH: ..."), or nothing when there was no journal.
std::string repair_in_words(const std::string& path, const records::journal_repair& repair);

// Puts `records` in place of the record file at `path` (or of its symbolic link's target) as
// one change, under the exclusive lock: a new file beside it, synced, given the old file's owner
// and mode, renamed over it. A file that does not exist yet is first made empty and locked, as a
// creation does (mode 0660 less the umask). Where a new file cannot stand in for the old one (a
// device, a FIFO, a file with several names) the file is rewritten in place instead, as the
// program's sort does; a directory this user may not create files in refuses the import. On a
// failure the file is as it was, and the new file is gone. Returns how many whole records the file
// held before (0 when it did not exist).
std::int64_t replace_record_file(const std::string& path, const record_batches& records);

// Puts the bytes of the record file's backup (records/register_backup.hpp) in its place, as one
// change under the exclusive lock; what it held becomes the backup. Gives how many whole records
// it held before and holds now.
records::restored_counts restore_record_file(const std::string& path);

}  // namespace exchange

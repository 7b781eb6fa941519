#pragma once
// A new zip archive written by libzip into a file that is already open (the file keeps its
// inode, mode and owner; putting it in place is the caller's). Small parts are handed over whole
// and compressed by libzip; a long part may come already compressed as raw deflate data, read a
// block at a time while the archive is written, so it never lies in memory whole.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

struct zip;

namespace exchange {

// Writing the archive failed; `error` is the system's reason (errno), 0 where none was given.
class archive_write_failure : public std::runtime_error {
  public:
    explicit archive_write_failure(int error)
        : std::runtime_error("the archive could not be written"), error_(error) {}
    int error() const noexcept { return error_; }

  private:
    int error_;
};

// A part's raw deflate data and what it holds.
struct deflated_part {
    std::uint64_t size = 0;             // before compression
    std::uint64_t compressed_size = 0;  // the raw deflate data's
    std::uint32_t crc = 0;              // CRC-32 before compression
    // Puts up to `room` bytes of the data from `offset` on at `into`; returns how many (0 only
    // past the end). May throw; the archive is then not written and close() throws the same.
    std::function<std::size_t(std::uint64_t offset, char* into, std::size_t room)> read;
};

class zip_archive {
  public:
    // Writes to `descriptor` (open for writing and seeking) from its start. Throws bad_alloc.
    explicit zip_archive(int descriptor);
    ~zip_archive();  // an archive not closed is left unwritten
    zip_archive(const zip_archive&) = delete;
    zip_archive& operator=(const zip_archive&) = delete;

    // A part named `name` holding `bytes`, which must stay until close(). Throws bad_alloc.
    void add(const char* name, std::string_view bytes);
    // The same, stored as it is, not compressed. Throws bad_alloc.
    void add_stored(const char* name, std::string_view bytes);
    // A part of raw deflate data, read once while close() writes it. Throws bad_alloc.
    void add_deflated(const char* name, deflated_part part);

    // Writes the archive; throws archive_write_failure, bad_alloc, or what a part's read threw.
    void close();

    struct output_state;
    struct part_state;

  private:
    [[noreturn]] void fail();

    std::unique_ptr<output_state> output_;
    std::vector<std::unique_ptr<part_state>> parts_;
    zip* archive_ = nullptr;
};

}  // namespace exchange

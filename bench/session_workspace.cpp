/*
 * Builds the files of one benchmark size and puts them back between runs. The constructor
 * generates the sample, patches its last record, and only then copies it to the record file, so
 * the copy carries the patched name. Later calls copy the sample again or truncate the record
 * file. Failed system calls throw with the path and errno text.
 */
#include "session_workspace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sample_file.hpp"

namespace bench {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what) {
    throw std::runtime_error(path.string() + ": " + what + ": " + std::strerror(errno));
}

class descriptor {
  public:
    descriptor(const std::filesystem::path& path, int flags) : path_(path) {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            fail(path, "open");
        }
    }
    // A failed open throws from the constructor, so this destructor never runs with a negative
    // descriptor.
    ~descriptor() { ::close(fd_); }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;

    int fd() const noexcept { return fd_; }
    void sync() const {
        if (::fsync(fd_) != 0) {
            fail(path_, "fsync");
        }
    }

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

session_workspace::session_workspace(std::int32_t count) : count_(count) {
    write_sample_files(count, sample(), names());
    name_the_last_record();
    restore(record_file());
    const auto& first = sample_patients(1);
    const descriptor one(one_record(), O_WRONLY | O_CREAT | O_TRUNC);
    if (::write(one.fd(), first.data(), records::record_size) !=
        static_cast<ssize_t>(records::record_size)) {
        fail(one_record(), "write");
    }
    one.sync();
}

void session_workspace::name_the_last_record() const {
    // With no records the offset below would be negative and pwrite would fail.
    if (count_ == 0) {
        return;
    }
    // The field starts with its length byte: 5, then the five letters.
    std::string field(1, static_cast<char>(last_record_name.size()));
    field.append(last_record_name);
    const descriptor file(sample(), O_WRONLY);
    const auto at = static_cast<off_t>(count_ - 1) * static_cast<off_t>(records::record_size);
    if (::pwrite(file.fd(), field.data(), field.size(), at) != static_cast<ssize_t>(field.size())) {
        fail(sample(), "pwrite");
    }
    file.sync();
}

std::uint64_t session_workspace::file_size() const noexcept {
    return static_cast<std::uint64_t>(count_) * records::record_size;
}

void session_workspace::restore(const std::filesystem::path& copy) const {
    const descriptor from(sample(), O_RDONLY);
    const descriptor to(copy, O_WRONLY | O_CREAT | O_TRUNC);
    // Null offsets let each call advance both file positions, so the loop resumes where the last
    // copy stopped. Zero means end of the sample; EINTR just retries.
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(from.fd(), nullptr, to.fd(), nullptr, std::size_t{1} << 30, 0);
        if (copied == 0) {
            break;
        }
        if (copied < 0 && errno != EINTR) {
            fail(copy, "copy_file_range");
        }
    }
    to.sync();
}

void session_workspace::cut_record_file() const {
    const descriptor file(record_file(), O_WRONLY);
    // ftruncate would also lengthen a shorter file, filling it with zeros.
    if (::ftruncate(file.fd(), static_cast<off_t>(file_size())) != 0) {
        fail(record_file(), "ftruncate");
    }
    file.sync();
}

}  // namespace bench

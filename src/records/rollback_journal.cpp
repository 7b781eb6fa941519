#include "records/rollback_journal.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "records/checksum.hpp"
#include "records/file_replacement.hpp"

namespace records {
namespace {

// The header, little-endian 64-bit numbers: the mark, the file's size before the change, where
// the saved bytes lie in it and how many they are, the file's device and inode, the checksum of
// the saved bytes, and the checksum of the seven before it. The saved bytes follow.
constexpr std::array<char, 8> journal_mark{'b', 'o', 'l', 'u', 'n', 'd', 'o', '1'};
constexpr std::size_t header_words = 8;
constexpr std::size_t header_size = header_words * 8;
constexpr std::size_t piece_size = std::size_t{1} << 20;  // a multiple of 8, for the checksum

struct journal_header {
    std::int64_t size = 0;
    std::int64_t region_offset = 0;
    std::int64_t region_length = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t region_checksum = 0;
};

using header_bytes = std::array<std::byte, header_size>;

void put_word(header_bytes& bytes, std::size_t index, std::uint64_t word) noexcept {
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[index * 8 + i] = static_cast<std::byte>(word >> (8 * i));
    }
}

std::uint64_t word_at(const header_bytes& bytes, std::size_t index) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(bytes[index * 8 + i])} << (8 * i);
    }
    return word;
}

std::uint64_t header_checksum(const header_bytes& bytes) noexcept {
    return checksum(std::span(bytes).first(header_size - 8));
}

header_bytes encoded(const journal_header& header) noexcept {
    header_bytes bytes{};
    std::memcpy(bytes.data(), journal_mark.data(), journal_mark.size());
    put_word(bytes, 1, static_cast<std::uint64_t>(header.size));
    put_word(bytes, 2, static_cast<std::uint64_t>(header.region_offset));
    put_word(bytes, 3, static_cast<std::uint64_t>(header.region_length));
    put_word(bytes, 4, header.device);
    put_word(bytes, 5, header.inode);
    put_word(bytes, 6, header.region_checksum);
    put_word(bytes, 7, header_checksum(bytes));
    return bytes;
}

// The header, when the bytes are a whole one.
std::optional<journal_header> decoded(const header_bytes& bytes) noexcept {
    if (std::memcmp(bytes.data(), journal_mark.data(), journal_mark.size()) != 0 ||
        word_at(bytes, 7) != header_checksum(bytes)) {
        return std::nullopt;
    }
    journal_header header;
    header.size = static_cast<std::int64_t>(word_at(bytes, 1));
    header.region_offset = static_cast<std::int64_t>(word_at(bytes, 2));
    header.region_length = static_cast<std::int64_t>(word_at(bytes, 3));
    header.device = word_at(bytes, 4);
    header.inode = word_at(bytes, 5);
    header.region_checksum = word_at(bytes, 6);
    if (header.size < 0 || header.region_offset < 0 || header.region_length < 0 ||
        header.region_offset > header.size - header.region_length) {
        return std::nullopt;
    }
    return header;
}

// Closes a descriptor on every way out of a scope.
class open_descriptor {
  public:
    explicit open_descriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    ~open_descriptor() { files().close(descriptor_); }
    open_descriptor(const open_descriptor&) = delete;
    open_descriptor& operator=(const open_descriptor&) = delete;
    int get() const noexcept { return descriptor_; }

  private:
    int descriptor_;
};

// Copies `length` bytes from `from` at `from_offset` to `to` at `to_offset`, a piece at a time,
// carrying the checksum of what it copied; a failure names the side it met as `reading` or
// `writing`.
file_outcome copy_bytes(int from, std::int64_t from_offset, int to, std::int64_t to_offset,
                        std::int64_t length, std::uint64_t& running, file_step reading,
                        file_step writing) {
    std::vector<std::byte> piece(static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(piece_size))));
    for (std::int64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(length - done, static_cast<std::int64_t>(piece_size)));
        const call_result got = files().read_at(from, piece.data(), size, from_offset + done);
        if (got.failed()) {
            return failed(reading, got);
        }
        if (static_cast<std::size_t>(got.value) < size) {
            return failed(reading, 0);  // the bytes to save or restore are not all there
        }
        running = checksum(std::span(piece).first(size), running);
        if (file_outcome failure =
                failed(writing, files().write_at(to, piece.data(), size, to_offset + done))) {
            return failure;
        }
        done += static_cast<std::int64_t>(size);
    }
    return std::nullopt;
}

// The checksum of `length` bytes of `descriptor` at `offset`, or nothing when they cannot all
// be read.
std::optional<std::uint64_t> checksum_of(int descriptor, std::int64_t offset, std::int64_t length) {
    std::vector<std::byte> piece(static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(piece_size))));
    std::uint64_t running = checksum_start;
    for (std::int64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(length - done, static_cast<std::int64_t>(piece_size)));
        const call_result got = files().read_at(descriptor, piece.data(), size, offset + done);
        if (got.failed() || static_cast<std::size_t>(got.value) < size) {
            return std::nullopt;
        }
        running = checksum(std::span(piece).first(size), running);
        done += static_cast<std::int64_t>(size);
    }
    return running;
}

// The header of the journal open at `journal`, when it is whole and belongs to the file whose
// status is `target`, and its saved bytes are whole too.
std::optional<journal_header> whole_journal(int journal, const file_status& target) {
    header_bytes bytes{};
    const call_result got = files().read_at(journal, bytes.data(), bytes.size(), 0);
    if (got.failed() || static_cast<std::size_t>(got.value) < bytes.size()) {
        return std::nullopt;
    }
    const std::optional<journal_header> header = decoded(bytes);
    if (!header || header->device != target.device || header->inode != target.inode ||
        checksum_of(journal, header_size, header->region_length) != header->region_checksum) {
        return std::nullopt;
    }
    return header;
}

file_outcome remove_journal(const std::string& target) {
    const call_result removed = files().remove(journal_path_of(target));
    if (removed.failed() && removed.error != ENOENT) {
        return failed(file_step::finish_journal, removed);
    }
    return failed(file_step::sync, sync_directory(directory_of(target)));
}

}  // namespace

std::string journal_path_of(const std::string& target) {
    std::string name(1, '.');
    name.append(name_of(target));
    name.append(".journal");
    return joined(directory_of(target), name);
}

bool journal_exists(const std::string& target) {
    const call_result opened =
        files().open(journal_path_of(target), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (opened.failed()) {
        return opened.error != ENOENT;
    }
    files().close(static_cast<int>(opened.value));
    return true;
}

file_outcome write_journal(const std::string& target, int descriptor, const file_status& of,
                           std::int64_t region_offset, std::int64_t region_length) {
    const std::string path = journal_path_of(target);
    // Readable by whoever may read the file, so that any desk can roll it back.
    const std::uint32_t mode = of.mode & 0666;
    const call_result opened = files().open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (opened.failed()) {
        return failed(file_step::create_journal, opened);
    }
    const open_descriptor journal(static_cast<int>(opened.value));
    files().set_owner_and_mode(journal.get(), of.owner, of.group, mode);  // best effort

    journal_header header;
    header.size = of.size;
    header.region_offset = region_offset;
    header.region_length = region_length;
    header.device = of.device;
    header.inode = of.inode;
    header.region_checksum = checksum_start;
    file_outcome outcome =
        copy_bytes(descriptor, region_offset, journal.get(), static_cast<std::int64_t>(header_size),
                   region_length, header.region_checksum, file_step::read, file_step::journal);
    if (!outcome) {
        const header_bytes bytes = encoded(header);
        outcome = failed(file_step::journal,
                         files().write_at(journal.get(), bytes.data(), bytes.size(), 0));
    }
    if (!outcome) {
        outcome = failed(file_step::journal, files().sync(journal.get()));
    }
    if (!outcome) {
        outcome = failed(file_step::journal, sync_directory(directory_of(target)));
    }
    if (outcome) {
        files().remove(path);  // the file is untouched yet: the journal has nothing to undo
    }
    return outcome;
}

file_outcome finish_journal(const std::string& target) {
    return remove_journal(target);
}

file_outcome roll_back(const std::string& target, int descriptor) {
    const call_result opened =
        files().open(journal_path_of(target), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (opened.failed()) {
        return opened.error == ENOENT ? std::nullopt : failed(file_step::repair, opened);
    }
    const open_descriptor journal(static_cast<int>(opened.value));
    file_status status;
    if (file_outcome failure = failed(file_step::status, files().status(descriptor, status))) {
        return failure;
    }
    // A torn journal was cut before the file was touched; one of another file has nothing to
    // say about this one. Either is only removed.
    if (const std::optional<journal_header> header = whole_journal(journal.get(), status)) {
        std::uint64_t ignored = checksum_start;
        file_outcome outcome = copy_bytes(journal.get(), static_cast<std::int64_t>(header_size),
                                          descriptor, header->region_offset, header->region_length,
                                          ignored, file_step::read, file_step::repair);
        if (!outcome) {
            outcome = failed(file_step::repair, files().truncate(descriptor, header->size));
        }
        if (!outcome) {
            outcome = failed(file_step::repair, files().sync(descriptor));
        }
        if (outcome) {
            return outcome;
        }
    }
    return remove_journal(target);
}

}  // namespace records

#include "records/rollback_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>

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
#include "records/patient_record.hpp"

namespace records {
namespace {

// The header, little-endian 64-bit words (docs/record-format.md): the mark, the file's size
// before and after the change, where the change begins, how many old bytes are saved, how the
// new bytes are given (written, or moved up one record), how many new bytes are written, the
// checksum of the old bytes, and the checksum of the eight words before it. The old bytes
// follow, then the new ones.
constexpr std::array<char, 8> journal_mark{'b', 'o', 'l', 'u', 'n', 'd', 'o', '2'};
constexpr std::size_t header_words = 9;
constexpr std::size_t header_size = header_words * 8;
constexpr auto header_bytes_count = static_cast<std::int64_t>(header_size);
constexpr std::size_t piece_size = std::size_t{1} << 20;  // a multiple of 8, for the checksum
constexpr auto one_record = static_cast<std::int64_t>(record_size);

enum class new_bytes_kind : std::uint64_t { written = 0, moved_up_one_record = 1 };

struct journal_header {
    std::int64_t old_size = 0;
    std::int64_t new_size = 0;
    std::int64_t offset = 0;
    std::int64_t saved_length = 0;
    std::uint64_t kind = 0;
    std::int64_t new_length = 0;
    std::uint64_t old_checksum = checksum_start;

    bool moves_up() const noexcept {
        return kind == static_cast<std::uint64_t>(new_bytes_kind::moved_up_one_record);
    }
    // The bytes from `offset` on that the change may have changed: those it saves and those it
    // writes or moves into place.
    std::int64_t range_end() const noexcept {
        return offset + std::max(saved_length, moves_up() ? new_size - offset : new_length);
    }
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
    put_word(bytes, 1, static_cast<std::uint64_t>(header.old_size));
    put_word(bytes, 2, static_cast<std::uint64_t>(header.new_size));
    put_word(bytes, 3, static_cast<std::uint64_t>(header.offset));
    put_word(bytes, 4, static_cast<std::uint64_t>(header.saved_length));
    put_word(bytes, 5, header.kind);
    put_word(bytes, 6, static_cast<std::uint64_t>(header.new_length));
    put_word(bytes, 7, header.old_checksum);
    put_word(bytes, 8, header_checksum(bytes));
    return bytes;
}

// The header, when the bytes are a whole one (invariant 1); its sense is checked apart.
std::optional<journal_header> decoded(const header_bytes& bytes) noexcept {
    if (std::memcmp(bytes.data(), journal_mark.data(), journal_mark.size()) != 0 ||
        word_at(bytes, 8) != header_checksum(bytes)) {
        return std::nullopt;
    }
    journal_header header;
    header.old_size = static_cast<std::int64_t>(word_at(bytes, 1));
    header.new_size = static_cast<std::int64_t>(word_at(bytes, 2));
    header.offset = static_cast<std::int64_t>(word_at(bytes, 3));
    header.saved_length = static_cast<std::int64_t>(word_at(bytes, 4));
    header.kind = word_at(bytes, 5);
    header.new_length = static_cast<std::int64_t>(word_at(bytes, 6));
    header.old_checksum = word_at(bytes, 7);
    return header;
}

// Whether the header describes a change the program makes (invariants 3 and 4). Every sum
// below stays far from overflow once each number is known to be at most 2^62.
bool describes_a_change(const journal_header& h) noexcept {
    constexpr std::int64_t most = std::int64_t{1} << 62;
    for (const std::int64_t number :
         {h.old_size, h.new_size, h.offset, h.saved_length, h.new_length}) {
        if (number < 0 || number > most) {
            return false;
        }
    }
    if (h.offset + h.saved_length > h.old_size) {
        return false;
    }
    const bool saved_to_the_end = h.offset + h.saved_length == h.old_size;
    if (h.moves_up()) {
        // One record out, and a partial record behind the last whole one with it.
        return h.new_length == 0 && saved_to_the_end && h.new_size >= h.offset &&
               h.new_size <= h.old_size - one_record && h.old_size - h.new_size < 2 * one_record;
    }
    if (h.kind != static_cast<std::uint64_t>(new_bytes_kind::written)) {
        return false;
    }
    const bool writes_only_saved_bytes =
        std::min(h.new_length, h.old_size - h.offset) <= h.saved_length;
    if (!writes_only_saved_bytes || h.offset + h.new_length > h.new_size) {
        return false;
    }
    return h.new_size == h.old_size || (saved_to_the_end && h.offset + h.new_length == h.new_size);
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

// Hands `length` bytes of `descriptor` at `offset` to `put`, a piece at a time; a file that
// ends before is a read failure.
file_outcome read_pieces(int descriptor, std::int64_t offset, std::int64_t length,
                         const byte_pieces& put) {
    std::vector<std::byte> piece(static_cast<std::size_t>(
        std::min<std::int64_t>(length, static_cast<std::int64_t>(piece_size))));
    for (std::int64_t done = 0; done < length;) {
        const auto size = static_cast<std::size_t>(
            std::min<std::int64_t>(length - done, static_cast<std::int64_t>(piece_size)));
        const call_result got = files().read_at(descriptor, piece.data(), size, offset + done);
        if (got.failed()) {
            return failed(file_step::read, got);
        }
        if (static_cast<std::size_t>(got.value) < size) {
            return failed(file_step::read, 0);
        }
        if (file_outcome failure = put(std::span(piece).first(size))) {
            return failure;
        }
        done += static_cast<std::int64_t>(size);
    }
    return std::nullopt;
}

// Writes the pieces `source` hands out to `journal` from `at` on; gives how many bytes they were.
result<std::int64_t> write_pieces(int journal, std::int64_t at, const new_bytes_source& source) {
    std::int64_t length = 0;
    if (file_outcome failure = source([&](std::span<const std::byte> piece) -> file_outcome {
            const call_result put =
                files().write_at(journal, piece.data(), piece.size(), at + length);
            length += static_cast<std::int64_t>(piece.size());
            return failed(file_step::journal, put);
        })) {
        return *failure;
    }
    return length;
}

// The checksum of `length` bytes of `descriptor` at `offset`, or nothing when they cannot all
// be read.
std::optional<std::uint64_t> checksum_of(int descriptor, std::int64_t offset, std::int64_t length) {
    std::uint64_t running = checksum_start;
    if (read_pieces(descriptor, offset, length, [&](std::span<const std::byte> piece) {
            running = checksum(piece, running);
            return file_outcome{};
        })) {
        return std::nullopt;
    }
    return running;
}

// Reads `size` bytes of `descriptor` at `offset` into `into`; what lies past `limit` bytes
// from `start` (or past the file's end) reads as zero.
bool read_clipped(int descriptor, std::int64_t start, std::int64_t limit, std::int64_t offset,
                  std::span<std::byte> into) {
    std::fill(into.begin(), into.end(), std::byte{0});
    const std::int64_t wanted =
        std::clamp<std::int64_t>(limit - offset, 0, static_cast<std::int64_t>(into.size()));
    if (wanted == 0) {
        return true;
    }
    const call_result got =
        files().read_at(descriptor, into.data(), static_cast<std::size_t>(wanted), start + offset);
    return !got.failed() && got.value == wanted;
}

// Whether every byte of the file (`size` long) in the change's range is its old byte or its
// new one: what a change cut at any moment leaves, its writes kept in any part and order
// (invariant 5). Where the change leaves nothing, only the old byte is right. Past the smaller
// of the two sizes the file has had an end, and a write there that was kept without the bytes
// before it leaves a hole: a zero there is right too.
std::optional<bool> holds_old_or_new(int journal, const journal_header& h, int file,
                                     std::int64_t size) {
    const std::int64_t end = std::min(size, h.range_end());
    const std::int64_t reach = h.moves_up() ? one_record : 0;  // the new bytes' lead on the old
    const std::int64_t lesser_size = std::min(h.old_size, h.new_size);
    std::vector<std::byte> found(piece_size);
    std::vector<std::byte> old_bytes(piece_size + static_cast<std::size_t>(reach));
    std::vector<std::byte> new_bytes(piece_size);
    for (std::int64_t at = h.offset; at < end;) {
        const auto count = static_cast<std::size_t>(
            std::min<std::int64_t>(end - at, static_cast<std::int64_t>(piece_size)));
        const std::int64_t from = at - h.offset;  // within the range
        const std::span<std::byte> file_piece = std::span(found).first(count);
        if (!read_clipped(file, 0, size, at, file_piece) ||
            !read_clipped(journal, header_bytes_count, h.saved_length, from,
                          std::span(old_bytes).first(count + static_cast<std::size_t>(reach))) ||
            (!h.moves_up() &&
             !read_clipped(journal, header_bytes_count + h.saved_length, h.new_length, from,
                           std::span(new_bytes).first(count)))) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t place = at + static_cast<std::int64_t>(i);
            const std::byte old_byte = old_bytes[i];
            std::optional<std::byte> new_byte;
            if (h.moves_up()) {
                if (place < h.new_size) {
                    new_byte = old_bytes[i + static_cast<std::size_t>(reach)];
                }
            } else if (from + static_cast<std::int64_t>(i) < h.new_length) {
                new_byte = new_bytes[i];
            } else if (place < h.new_size) {
                new_byte = old_byte;  // beyond what it writes, below its end: left as it was
            }
            const bool hole = place >= lesser_size && file_piece[i] == std::byte{0};
            if (file_piece[i] != old_byte && file_piece[i] != new_byte && !hole) {
                return false;
            }
        }
        at += static_cast<std::int64_t>(count);
    }
    return true;
}

// Whether whoever made the journal whose status is `journal` could have written the file whose
// status is `file`, and nobody else could have changed it since (invariant 6).
journal_repair::reason distrust_of(const file_status& journal, const file_status& file) {
    using reason = journal_repair::reason;
    if (!journal.is_regular()) {
        return reason::not_a_regular_file;
    }
    if (journal.links != 1) {
        return reason::several_links;
    }
    const bool group_may_write_file = (file.mode & S_IWGRP) != 0;
    const bool of_the_files_group = journal.group == file.group && group_may_write_file;
    const bool anyone_may_write_file = (file.mode & S_IWOTH) != 0;
    if (journal.owner != file.owner && journal.owner != 0 && !of_the_files_group &&
        !anyone_may_write_file) {
        return reason::untrusted_owner;
    }
    const bool others_may_write = (journal.mode & S_IWOTH) != 0 && (file.mode & S_IWOTH) == 0;
    const bool group_may_write = (journal.mode & S_IWGRP) != 0 && !of_the_files_group;
    return others_may_write || group_may_write ? reason::writable_by_others : reason::none;
}

file_outcome remove_journal(const std::string& target) {
    const call_result removed = files().remove(journal_path_of(target));
    if (removed.failed() && removed.error != ENOENT) {
        return failed(file_step::finish_journal, removed);
    }
    return failed(file_step::sync, sync_directory(directory_of(target)));
}

// A journal not proved to be the file's own goes aside, under a name of its own, where the
// administrator finds it and nothing takes it for a journal again (invariant 7).
file_outcome put_aside(const std::string& target, journal_repair& report) {
    report.what = journal_repair::outcome::refused;
    report.kept_as = report.journal;
    const std::string aside = report.journal + ".refused-" + random_suffix();
    const call_result moved = files().rename(report.journal, aside);
    if (moved.failed()) {
        file_outcome failure = failed(file_step::repair, moved);
        failure->refused_journal = report.journal;
        return failure;
    }
    report.kept_as = aside;
    return failed(file_step::sync, sync_directory(directory_of(target)));
}

// What the journal open at `journal` says about the file open at `file`.
struct verdict {
    journal_repair::outcome what = journal_repair::outcome::torn_removed;
    journal_repair::reason why = journal_repair::reason::none;
    journal_header header;
};

verdict refused(journal_repair::reason why) {
    return {journal_repair::outcome::refused, why, {}};
}

// Each check before the bytes are read costs the same whatever the journal claims (invariant 4).
std::optional<verdict> judged(int journal, int file, bool file_is_new) {
    using reason = journal_repair::reason;
    file_status journal_status;
    file_status file_status_now;
    if (files().status(journal, journal_status).failed() ||
        files().status(file, file_status_now).failed()) {
        return std::nullopt;
    }
    if (const reason distrust = distrust_of(journal_status, file_status_now);
        distrust != reason::none) {
        return refused(distrust);
    }
    if (!file_status_now.is_regular()) {
        return refused(reason::file_not_regular);
    }
    if (file_is_new) {
        return refused(reason::file_is_new);
    }
    header_bytes bytes{};
    const call_result got = files().read_at(journal, bytes.data(), bytes.size(), 0);
    if (got.failed()) {
        return std::nullopt;
    }
    const std::optional<journal_header> header =
        static_cast<std::size_t>(got.value) < bytes.size() ? std::nullopt : decoded(bytes);
    if (!header) {
        return verdict{};  // torn (invariant 2)
    }
    if (!describes_a_change(*header)) {
        return refused(reason::inconsistent_header);
    }
    if (journal_status.size < header_bytes_count + header->saved_length + header->new_length) {
        return verdict{};  // its bytes are not all there: torn
    }
    const std::int64_t size = file_status_now.size;
    if (size < std::min(header->old_size, header->new_size) ||
        size > std::max(header->old_size, header->new_size)) {
        return refused(reason::other_size);
    }
    // Only the old bytes are written back, so only they must be whole: new bytes torn with the
    // journal were never written to the file, which then holds its old bytes (invariant 2).
    if (checksum_of(journal, header_bytes_count, header->saved_length) != header->old_checksum) {
        return verdict{};  // torn
    }
    const std::optional<bool> own = holds_old_or_new(journal, *header, file, size);
    if (!own) {
        return std::nullopt;
    }
    if (!*own) {
        return refused(reason::other_bytes);
    }
    return verdict{journal_repair::outcome::rolled_back, reason::none, *header};
}

// Puts the old bytes back and the old size (never more: invariant 4), and syncs.
file_outcome undo(int journal, const journal_header& header, int file) {
    std::int64_t done = 0;
    file_outcome outcome = read_pieces(journal, header_bytes_count, header.saved_length,
                                       [&](std::span<const std::byte> piece) -> file_outcome {
                                           const call_result put =
                                               files().write_at(file, piece.data(), piece.size(),
                                                                header.offset + done);
                                           done += static_cast<std::int64_t>(piece.size());
                                           return failed(file_step::repair, put);
                                       });
    if (!outcome) {
        outcome = failed(file_step::repair, files().truncate(file, header.old_size));
    }
    if (!outcome) {
        outcome = failed(file_step::repair, files().sync(file));
    }
    return outcome;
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
                           const change_in_place& change) {
    const std::string path = journal_path_of(target);
    const call_result opened = files().open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (opened.failed()) {
        return failed(file_step::create_journal, opened);
    }
    const open_descriptor journal(static_cast<int>(opened.value));
    // The group and mode of the file, so that any desk that may change it may roll it back
    // (invariant 8); where the group cannot be given, nobody else may read it.
    give_owner_group_and_mode_or_keep_private(journal.get(), of, of.mode & 0666);

    journal_header header;
    header.old_size = of.size;
    header.new_size = change.new_size;
    header.offset = change.offset;
    header.saved_length = change.saved_length;
    header.kind = static_cast<std::uint64_t>(
        change.moves_up_one_record ? new_bytes_kind::moved_up_one_record : new_bytes_kind::written);
    std::int64_t saved = 0;
    file_outcome outcome =
        read_pieces(descriptor, change.offset, change.saved_length,
                    [&](std::span<const std::byte> piece) -> file_outcome {
                        header.old_checksum = checksum(piece, header.old_checksum);
                        const call_result put = files().write_at(
                            journal.get(), piece.data(), piece.size(), header_bytes_count + saved);
                        saved += static_cast<std::int64_t>(piece.size());
                        return failed(file_step::journal, put);
                    });
    if (!outcome && !change.moves_up_one_record) {
        const result<std::int64_t> written =
            write_pieces(journal.get(), header_bytes_count + change.saved_length, change.new_bytes);
        outcome = written.failure();
        if (!outcome) {
            header.new_length = *written;
        }
    }
    // The header goes last, sealing what it describes (invariant 2).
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

file_outcome journal_can_be_made(const std::string& target) {
    const std::string path = journal_path_of(target);
    const call_result made = files().open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (made.failed()) {
        // One there already is a change cut part way, which the opening has dealt with; what
        // cannot be made for want of rights is the refusal.
        return made.error == EEXIST ? std::nullopt : failed(file_step::create_journal, made);
    }
    files().close(static_cast<int>(made.value));
    return failed(file_step::finish_journal, files().remove(path));
}

file_outcome finish_journal(const std::string& target) {
    return remove_journal(target);
}

file_outcome roll_back(const std::string& target, int descriptor, journal_repair& report,
                       bool file_is_new) {
    report = {};
    report.journal = journal_path_of(target);
    const call_result opened = files().open(report.journal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    if (opened.failed()) {
        if (opened.error == ENOENT) {
            return std::nullopt;
        }
        if (opened.error == ELOOP) {  // a symbolic link stands there: never followed
            report.why = journal_repair::reason::not_a_regular_file;
            return put_aside(target, report);
        }
        return failed(file_step::repair, opened);
    }
    const open_descriptor journal(static_cast<int>(opened.value));
    const std::optional<verdict> found = judged(journal.get(), descriptor, file_is_new);
    if (!found) {
        return failed(file_step::repair, EIO);
    }
    report.what = found->what;
    report.why = found->why;
    switch (found->what) {
        case journal_repair::outcome::refused:
            return put_aside(target, report);
        case journal_repair::outcome::rolled_back:
            if (file_outcome failure = undo(journal.get(), found->header, descriptor)) {
                return failure;
            }
            break;
        case journal_repair::outcome::none:
        case journal_repair::outcome::torn_removed:
            break;
    }
    return remove_journal(target);
}

}  // namespace records

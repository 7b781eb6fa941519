/*
 * Replaces a file as a whole: the new contents go into a locked, hidden file in the same
 * directory, which is then renamed over the target. replace_whole runs the order: create, the
 * caller's writer, put_in_place, release_descriptor. Where another file cannot stand in for the
 * old one, it returns kept_in_place with the target untouched. A failing method of
 * file_replacement notes the kind of access in failed_access_, from which failed_at derives the
 * step to report. A file not yet renamed is removed by discard; one left by a writer that died is
 * found by remove_leftovers, which tells it by its free lock.
 */
#include "records/file_replacement.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace records {
namespace {

constexpr std::string_view new_file_marker = ".new-";
constexpr int attempts_at_a_free_name = 16;

// For the target "data/STOCK" this gives ".STOCK.new-". create and remove_leftovers must both use
// it, or leftovers would not be recognised.
std::string new_file_prefix(const std::string& target) {
    std::string prefix(1, '.');
    prefix.append(name_of(target));
    prefix.append(new_file_marker);
    return prefix;
}

// Whether the new file at `path` is a leftover, and if so removes it. A writer still at work
// holds its lock, so the lock cannot be had.
void remove_if_abandoned(const std::string& path) noexcept {
    file_port& port = files();
    // O_RDWR because an exclusive lock needs a descriptor open for writing. O_NOFOLLOW refuses a
    // symbolic link of that name, and O_NONBLOCK keeps the open from waiting on a special file.
    const call_result opened = port.open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
    if (opened.failed()) {
        return;
    }
    const int descriptor = static_cast<int>(opened.value);
    file_status found;
    if (!port.status(descriptor, found).failed() && found.is_regular() &&
        !port.try_lock(descriptor, lock_kind::exclusive).failed()) {
        port.remove(path);
    }
    port.close(descriptor);
}

}  // namespace

// Four draws of eight hex digits make 32 characters. The lowest four bits of a draw come first:
// 0x1234abcd gives "dcba4321".
std::string random_suffix() {
    static std::random_device source;
    constexpr std::string_view digits = "0123456789abcdef";
    std::string suffix;
    for (int i = 0; i < 4; ++i) {
        const unsigned bits = source();
        for (int shift = 0; shift < 32; shift += 4) {
            suffix.push_back(digits[(bits >> shift) & 0xFu]);
        }
    }
    return suffix;
}

call_result give_owner_group_and_mode(int descriptor, const file_status& like, std::uint32_t mode) {
    file_port& port = files();
    const call_result given = port.set_owner_and_mode(descriptor, like.owner, like.group, mode);
    if (given.error != EPERM) {
        return given;
    }
    // The owner could not be given, so the second try asks for the owner the file already has.
    // With a file of user 1000 and a `like` of 1001:50, it asks for 1000:50.
    file_status own;
    if (const call_result asked = port.status(descriptor, own); asked.failed()) {
        return asked;
    }
    return port.set_owner_and_mode(descriptor, own.owner, like.group, mode);
}

call_result give_owner_group_and_mode_or_keep_private(int descriptor, const file_status& like,
                                                      std::uint32_t mode) {
    const call_result given = give_owner_group_and_mode(descriptor, like, mode);
    if (given.error != EPERM) {
        return given;
    }
    file_status own;
    if (const call_result asked = files().status(descriptor, own); asked.failed()) {
        return asked;
    }
    // The file keeps a group that the permission bits were not meant for, so the bits of group and
    // others are dropped: 0664 becomes 0600.
    return files().set_owner_and_mode(descriptor, own.owner, own.group, mode & 07700u);
}

call_result resolve_target(const std::string& path, std::string& target) {
    const call_result found = files().resolve(path, target);
    // A target that does not exist yet is no failure; its path is used as given.
    if (found.failed() && found.error == ENOENT) {
        target = path;
        return call_result::success();
    }
    return found;
}

// "STOCK" gives ".", "/STOCK" gives "/" and "a/b/STOCK" gives "a/b".
std::string directory_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joined(const std::string& directory, const std::string& name) {
    if (directory == ".") {
        return name;
    }
    std::string path = directory;
    if (!path.ends_with('/')) {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

// A rename changes the directory, not the file, so syncing the file does not make the new name
// last; this does.
call_result sync_directory(const std::string& directory) {
    file_port& port = files();
    const call_result opened = port.open(directory, O_RDONLY | O_DIRECTORY, 0);
    if (opened.failed()) {
        return opened;
    }
    const int descriptor = static_cast<int>(opened.value);
    const call_result synced = port.sync(descriptor);
    port.close(descriptor);  // read-only: nothing can be lost in closing it
    // EINVAL: a file system that has no use for syncing a directory.
    return synced.failed() && synced.error != EINVAL ? synced : call_result::success();
}

file_replacement::file_replacement(std::string target) : target_(std::move(target)) {}

file_replacement::~file_replacement() {
    discard();
}

call_result file_replacement::fail(int error, file_access access) noexcept {
    failed_access_ = access;
    return call_result::failure(error);
}

call_result file_replacement::create(std::uint32_t mode) {
    file_port& port = files();
    const std::string directory = directory_of(target_);
    for (int attempt = 0; attempt < attempts_at_a_free_name; ++attempt) {
        // The same directory as the target, because rename cannot move a file to another file
        // system.
        const std::string path = joined(directory, new_file_prefix(target_) + random_suffix());
        const call_result opened = port.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (opened.error == EEXIST) {
            continue;
        }
        if (opened.failed()) {
            // Making the new file is part of writing the new contents: a full disk is a full disk.
            return fail(opened.error, file_access::write);
        }
        descriptor_ = static_cast<int>(opened.value);
        // Set only once the file has been made here, since discard removes whatever this names.
        // After a failed open there is nothing of ours to remove.
        new_path_ = path;
        // The lock marks the file as still being written; without it remove_if_abandoned would
        // take it for a leftover.
        const call_result locked = port.try_lock(descriptor_, lock_kind::exclusive);
        if (locked.failed()) {
            const int error = locked.error;
            discard();
            return fail(error, file_access::other);
        }
        return call_result::success();
    }
    return fail(EEXIST, file_access::write);
}

call_result file_replacement::write(const void* from, std::size_t size, std::int64_t offset) {
    const call_result put = files().write_at(descriptor_, from, size, offset);
    return put.failed() ? fail(put.error, file_access::write) : put;
}

call_result file_replacement::copy(int from, std::int64_t from_offset, std::size_t size,
                                   std::int64_t offset) {
    bool reading = false;
    const call_result copied = files().copy(from, from_offset, descriptor_, offset, size, reading);
    if (copied.failed()) {
        return fail(copied.error, reading ? file_access::read : file_access::write);
    }
    if (static_cast<std::size_t>(copied.value) < size) {
        return fail(EIO, file_access::read);  // the old file was cut short meanwhile
    }
    return copied;
}

call_result file_replacement::read_source(int from, std::int64_t from_offset, void* into,
                                          std::size_t size) {
    const call_result got = files().read_at(from, into, size, from_offset);
    if (got.failed()) {
        return fail(got.error, file_access::read);
    }
    if (static_cast<std::size_t>(got.value) < size) {
        return fail(EIO, file_access::read);  // the old file was cut short meanwhile
    }
    return got;
}

call_result file_replacement::put_in_place(const file_status* like) {
    file_port& port = files();
    // The order matters. The contents are synced before the rename, so that after a power cut the
    // target's name does not lead to data that never reached the disk. Owner and mode are set
    // before it too, so the file never stands under that name with the mode it was created with.
    const call_result synced = port.sync(descriptor_);
    if (synced.failed()) {
        return fail(synced.error, file_access::write);
    }
    if (like != nullptr) {
        // Where only the owner cannot be kept (a desk of the group replacing another's file),
        // the new file still stands in: its group and mode give every desk what they gave.
        const call_result owned = give_owner_group_and_mode(descriptor_, *like, like->mode);
        if (owned.failed()) {
            return fail(owned.error, file_access::other);
        }
    }
    const call_result renamed = port.rename(new_path_, target_);
    if (renamed.failed()) {
        return fail(renamed.error, file_access::other);
    }
    // Set before the directory sync, which can still fail: the new file has taken the target's
    // name by then, and discard must only close the descriptor.
    in_place_ = true;
    const call_result directory_synced = sync_directory(directory_of(target_));
    if (directory_synced.failed()) {
        return fail(directory_synced.error, file_access::write);
    }
    return call_result::success();
}

int file_replacement::release_descriptor() noexcept {
    // The -1 left behind keeps discard from closing a descriptor that now belongs to the caller.
    return std::exchange(descriptor_, -1);
}

void file_replacement::discard() noexcept {
    file_port& port = files();
    if (!in_place_ && !new_path_.empty()) {
        port.remove(new_path_);
        new_path_.clear();
    }
    if (descriptor_ >= 0) {
        port.close(std::exchange(descriptor_, -1));
    }
}

namespace {

// The failure of a replacement at a step whose writing is `writing`, by the kind of access that
// failed there: a read of the old file, a write of the new one, or putting it in place.
file_failure failed_at(file_step writing, const call_result& failure, file_access access) {
    // The access outweighs the step passed in: put_in_place reports a refused rename as `other`,
    // so replace_whole's file_step::sync becomes put_new_in_place.
    switch (access) {
        case file_access::read:
            return {file_step::read, failure.error};
        case file_access::write:
            return {writing, failure.error};
        case file_access::open:
        case file_access::other:
            break;
    }
    return {file_step::put_new_in_place, failure.error};
}

// A rename changes one name only, so with a second hard link the other name would go on showing
// the old contents. A device or pipe would be turned into a plain file.
bool another_file_may_stand_in(const file_status& like) noexcept {
    return like.is_regular() && like.links == 1;
}

}  // namespace

result<int> replace_whole(const std::string& target, const file_status* like,
                          const contents_writer& write) {
    if (like != nullptr && !another_file_may_stand_in(*like)) {
        return kept_in_place;
    }
    file_replacement replacement(target);
    // When a file is replaced, the new one stays private until put_in_place gives it the old mode.
    // Without `like` no mode is set later, so 0660, less the umask, is final.
    const call_result created = replacement.create(like != nullptr ? 0600 : 0660);
    if (created.failed()) {
        if (like != nullptr && (created.error == EACCES || created.error == EPERM)) {
            return kept_in_place;
        }
        return failed_at(file_step::create_new, created, replacement.failed_access());
    }
    // The step reported comes from failed_access(), so the writer should hand back failures it got
    // from this replacement's own methods.
    const call_result written = write(replacement);
    if (written.failed()) {
        return failed_at(file_step::write_new, written, replacement.failed_access());
    }
    const call_result placed = replacement.put_in_place(like);
    if (placed.failed()) {
        // `other` means the owner, group, mode or rename was refused, all before the target
        // changed. An EPERM from a sync is recorded as `write` and is reported as a failure.
        if (like != nullptr && placed.error == EPERM &&
            replacement.failed_access() == file_access::other) {
            return kept_in_place;  // group or rename refused: in place keeps them
        }
        return failed_at(file_step::sync, placed, replacement.failed_access());
    }
    return replacement.release_descriptor();
}

void remove_leftovers(const std::string& target) noexcept {
    try {
        const std::string directory = directory_of(target);
        const std::string prefix = new_file_prefix(target);
        std::vector<std::string> names;
        if (files().list_directory(directory, names).failed()) {
            return;
        }
        for (const std::string& name : names) {
            if (name.starts_with(prefix)) {
                remove_if_abandoned(joined(directory, name));
            }
        }
    } catch (...) {
        // Out of memory for a listing: the leftovers wait for the next time.
    }
}

}  // namespace records

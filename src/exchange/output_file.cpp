/*
 * Takes the bytes of an export and lets them become the named file only at the end, where that is
 * possible. The constructor looks at what the path leads to and settles one of two ways: a new
 * file beside the target, or the target itself opened for writing. Whether replacement_ is set
 * tells the two apart everywhere else, including who closes the descriptor. Any number of writes
 * follow, and put_in_place comes last; without it a new file is dropped again.
 */
#include "exchange/output_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "exchange/record_files.hpp"
#include "records/file_port.hpp"

namespace exchange {
namespace {

constexpr std::uint32_t new_file_mode = 0660;  // less the umask

}  // namespace

output_file::output_file(const std::string& path) : shown_path_(path), target_(path) {
    records::file_port& port = records::files();
    records::file_status found;
    // O_PATH: its status needs no right to read or write it.
    const records::call_result opened = port.open(path, O_PATH, 0);
    const bool exists = !opened.failed();
    if (exists) {
        const records::call_result asked = port.status(static_cast<int>(opened.value), found);
        // Closed before the result is looked at, so that the throw below leaves no descriptor
        // open.
        port.close(static_cast<int>(opened.value));
        if (asked.failed()) {
            throw file_error(path, "не удаётся найти", asked.error);
        }
    } else if (opened.error != ENOENT) {
        throw file_error(path, "не удаётся найти", opened.error);
    } else if (const records::call_result link = port.open(path, O_PATH | O_NOFOLLOW, 0);
               !link.failed()) {
        // The path leads nowhere, yet with O_NOFOLLOW something could be opened: the link itself.
        // It is refused, since no existing file tells where the new one belongs.
        port.close(static_cast<int>(link.value));
        throw file_error(path, "символьная ссылка ведёт к несуществующему файлу", ENOENT);
    }
    if (exists && found.is_directory()) {
        throw file_error(path, "не удаётся записать", EISDIR);
    }
    if (exists && found.is_regular()) {
        // The new file must land beside the file itself, not beside a link to it.
        if (const records::call_result resolved = port.resolve(path, target_); resolved.failed()) {
            throw file_error(path, "не удаётся найти", resolved.error);
        }
    }
    // Taken from the resolved target: for a link /a/x to a regular file /b/y the folder is /b,
    // where the new file is made.
    folder_ = records::directory_of(target_);

    if (exists && !found.is_regular()) {
        // Such a target is written as a stream, without offsets. emptied_ keeps its initial true,
        // so no truncation is tried on it.
        seekable_ = false;
        open_directly(O_WRONLY);
        return;
    }
    records::remove_leftovers(target_);
    replacement_ = std::make_unique<records::file_replacement>(target_);
    // In place of an existing file the new one starts with 0600 and so stays private until the old
    // file's owner and mode are applied below.
    const records::call_result created = replacement_->create(exists ? 0600 : new_file_mode);
    if (created.failed()) {
        // From here on written_directly() is true and the destructor closes the descriptor itself.
        replacement_.reset();
        if (exists && (created.error == EACCES || created.error == EPERM)) {
            // No new file may be made here, yet FILE itself may be written: written in place,
            // emptied only when the first bytes of the table are there to take its place.
            open_directly(O_WRONLY);
            emptied_ = false;
            return;
        }
        throw file_error(path, "не удаётся создать новый файл рядом", created.error);
    }
    descriptor_ = replacement_->descriptor();
    if (exists) {
        // The old file's owner, group and mode, as far as this user may give them.
        const records::call_result given =
            records::give_owner_group_and_mode_or_keep_private(descriptor_, found, found.mode);
        if (given.failed()) {
            replacement_.reset();
            descriptor_ = -1;
            throw file_error(path, "не удаётся дать новому файлу права прежнего", given.error);
        }
    }
}

// Opens the resolved target, yet errors name the path as the user gave it. The flags passed here
// contain no O_TRUNC, so opening leaves the old content alone.
void output_file::open_directly(int flags) {
    const records::call_result opened = records::files().open(target_, flags, 0);
    if (opened.failed()) {
        throw file_error(shown_path_, "не удаётся открыть", opened.error);
    }
    descriptor_ = static_cast<int>(opened.value);
}

output_file::~output_file() {
    // With a replacement the descriptor is that object's to close. After put_in_place it is -1
    // either way, so it is not closed twice.
    if (!replacement_ && descriptor_ >= 0) {
        records::files().close(descriptor_);
    }
    // A replacement not put in place removes its new file as it goes.
}

void output_file::empty_if_not_yet() {
    if (emptied_) {
        return;
    }
    if (const records::call_result cut = records::files().truncate(descriptor_, 0); cut.failed()) {
        throw file_error(shown_path_, "не удаётся записать", cut.error);
    }
    emptied_ = true;
}

void output_file::write(std::string_view bytes) {
    empty_if_not_yet();
    records::file_port& port = records::files();
    // A regular file is written at the offset counted here, whatever the descriptor's own
    // position: after writes of 100 and 50 bytes the next one goes to offset 150.
    const records::call_result put =
        seekable_ ? port.write_at(descriptor_, bytes.data(), bytes.size(), written_)
                  : port.write_stream(descriptor_, bytes.data(), bytes.size());
    if (put.failed()) {
        throw file_error(shown_path_, "не удаётся записать", put.error);
    }
    written_ += static_cast<std::int64_t>(bytes.size());
}

void output_file::put_in_place() {
    records::file_port& port = records::files();
    if (!replacement_) {
        empty_if_not_yet();
        const records::call_result synced =
            seekable_ ? port.sync(descriptor_) : records::call_result::success();
        // The member is set to -1 before the close, and both results are judged only afterwards.
        // Whichever error is thrown, the descriptor is already closed and the destructor leaves it
        // alone.
        const records::call_result closed = port.close(std::exchange(descriptor_, -1));
        if (synced.failed()) {
            throw file_error(shown_path_, "не удаётся сохранить на диск", synced.error);
        }
        // On Linux an interrupted close has released the descriptor all the same, so EINTR is no
        // failure.
        if (closed.failed() && closed.error != EINTR) {
            throw file_error(shown_path_, "не удаётся записать", closed.error);
        }
        placed_ = true;
        return;
    }
    const records::call_result placed = replacement_->put_in_place(nullptr);
    if (placed.failed()) {
        // The new file already stands under the target's name and only a later step failed, so the
        // message names the folder instead of the file.
        if (replacement_->in_place()) {
            throw file_error(folder_, "не удаётся сохранить папку на диск", placed.error);
        }
        throw file_error(shown_path_,
                         replacement_->failed_access() == records::file_access::write
                             ? "не удаётся сохранить на диск"
                             : "не удаётся поставить новый файл на место",
                         placed.error);
    }
    placed_ = true;
    // The descriptor is taken out of the replacement first, so that this close is the only one.
    const int descriptor = replacement_->release_descriptor();
    descriptor_ = -1;
    const records::call_result closed = port.close(descriptor);
    if (closed.failed() && closed.error != EINTR) {
        throw file_error(shown_path_, "не удаётся записать", closed.error);
    }
}

}  // namespace exchange

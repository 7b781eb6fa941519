/*
 * Replaces an output file in one step. The constructor settles the real target and opens either a
 * hidden new file in the same folder or, in direct mode, the target itself. The caller then writes
 * through the descriptor and calls put_in_place(), which syncs, closes and renames. Destroying the
 * object without that call removes the new file; in direct mode, bytes already written stay. The
 * flags direct_, seekable_ and placed_ carry the constructor's choice to those later steps.
 */
#include "exchange/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>

#include "exchange/record_files.hpp"

namespace exchange {
namespace {

constexpr mode_t new_file_mode = 0660;  // less the umask
constexpr int name_tries = 100;

// Gives "." for "x.csv", "/" for "/x.csv" and "data" for "data/x.csv".
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_suffix() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
        // sizeof also counts the closing zero byte, so one less leaves the 36 letters and digits.
        suffix.push_back(letters[device() % (sizeof letters - 1)]);
    }
    return suffix;
}

int open_retrying(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (descriptor >= 0 || errno != EINTR) {
            return descriptor;
        }
    }
}

}  // namespace

output_file::output_file(const std::string& path) : shown_path_(path), target_(path) {
    struct stat found {};
    bool exists = ::stat(path.c_str(), &found) == 0;
    if (!exists && errno != ENOENT) {
        throw file_error(path, "не удаётся найти", errno);
    }
    if (!exists) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0) {  // a symbolic link that leads nowhere
            throw file_error(path, "символьная ссылка ведёт к несуществующему файлу", ENOENT);
        }
    } else if (S_ISREG(found.st_mode)) {
        // The new file must land beside the file itself, not beside a link to it.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            throw file_error(path, "не удаётся найти", errno);
        }
        target_ = resolved;
        std::free(resolved);
    } else if (S_ISDIR(found.st_mode)) {
        throw file_error(path, "не удаётся записать", EISDIR);
    }
    folder_ = folder_of(target_);

    if (exists && !S_ISREG(found.st_mode)) {
        direct_ = true;
        // put_in_place() also reads this flag: it skips fsync, which a pipe or a terminal refuses
        // with EINVAL.
        seekable_ = false;
        writing_path_ = target_;
        descriptor_ = open_retrying(target_, O_WRONLY, 0);
        if (descriptor_ < 0) {
            throw file_error(path, "не удаётся открыть", errno);
        }
        return;
    }
    for (int attempt = 0; attempt < name_tries; ++attempt) {
        writing_path_ = folder_ + "/." + name_of(target_) + ".new-" + random_suffix();
        // O_EXCL refuses a name already taken, and the loop then draws another suffix; other
        // errors end it at once. A replacement starts as 0600, so no other user can open it before
        // the old file's mode is set below.
        descriptor_ = open_retrying(writing_path_, O_WRONLY | O_CREAT | O_EXCL,
                                    exists ? 0600 : new_file_mode);
        if (descriptor_ >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (descriptor_ < 0) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM)) {
            // No new file may be made here, yet FILE itself may be written: written in place.
            direct_ = true;
            writing_path_ = target_;
            // The old contents are gone from this open on. seekable_ stays true, since the target
            // is a regular file, so put_in_place() still syncs it.
            descriptor_ = open_retrying(target_, O_WRONLY | O_TRUNC, 0);
            if (descriptor_ < 0) {
                throw file_error(path, "не удаётся открыть", errno);
            }
            return;
        }
        throw file_error(path, "не удаётся создать новый файл рядом", error);
    }
    if (exists) {
        // The old file's owner and group where this user may give them, then its mode.
        if (::fchown(descriptor_, found.st_uid, found.st_gid) != 0) {
            [[maybe_unused]] const int kept =
                ::fchown(descriptor_, static_cast<uid_t>(-1), found.st_gid);
        }
        // The mode comes after the owner because a change of owner can clear the set-user-ID and
        // set-group-ID bits. A constructor that throws gets no destructor call, so the new file is
        // closed and removed by hand.
        if (::fchmod(descriptor_, found.st_mode & 07777) != 0) {
            const int error = errno;
            ::close(descriptor_);
            ::unlink(writing_path_.c_str());
            descriptor_ = -1;
            throw file_error(path, "не удаётся дать новому файлу права прежнего", error);
        }
    }
}

output_file::~output_file() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
    if (!direct_ && !placed_) {
        ::unlink(writing_path_.c_str());
    }
}

void output_file::put_in_place() {
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (seekable_ && ::fsync(descriptor_) != 0) {
        throw file_error(shown_path_, "не удаётся сохранить на диск", errno);
    }
    // The member is cleared before close, whatever close returns, so the destructor cannot close
    // the same number again after another open has reused it.
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0 && errno != EINTR) {
        throw file_error(shown_path_, "не удаётся записать", errno);
    }
    if (direct_) {
        placed_ = true;
        return;
    }
    if (::rename(writing_path_.c_str(), target_.c_str()) != 0) {
        throw file_error(shown_path_, "не удаётся поставить новый файл на место", errno);
    }
    // Set before the folder is synced: if that sync fails, the exception reports it, but the new
    // file already stands under its final name.
    placed_ = true;
    const int folder = open_retrying(folder_, O_RDONLY | O_DIRECTORY, 0);
    if (folder >= 0) {
        const int synced = ::fsync(folder);
        const int error = errno;
        ::close(folder);
        // EINVAL means the file system cannot sync a folder, which is not counted as a failure.
        if (synced != 0 && error != EINVAL) {
            throw file_error(folder_, "не удаётся сохранить папку на диск", error);
        }
    }
}

}  // namespace exchange

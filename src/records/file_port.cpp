#include "records/file_port.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace records {
namespace {

struct directory_closer {
    void operator()(DIR* listing) const noexcept { ::closedir(listing); }
};

call_result outcome(std::int64_t value) noexcept {
    return value < 0 ? call_result::failure(errno) : call_result::success(value);
}

class posix_file_port final : public file_port {
  public:
    call_result open(const std::string& path, int flags, std::uint32_t mode) override {
        return outcome(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)));
    }

    call_result read_at(int descriptor, void* into, std::size_t size,
                        std::int64_t offset) override {
        return outcome(::pread(descriptor, into, size, static_cast<off_t>(offset)));
    }

    call_result write_at(int descriptor, const void* from, std::size_t size,
                         std::int64_t offset) override {
        return outcome(::pwrite(descriptor, from, size, static_cast<off_t>(offset)));
    }

    call_result status(int descriptor, file_status& into) override {
        struct stat found {};
        if (::fstat(descriptor, &found) != 0) {
            return call_result::failure(errno);
        }
        into.size = static_cast<std::int64_t>(found.st_size);
        into.device = static_cast<std::uint64_t>(found.st_dev);
        into.inode = static_cast<std::uint64_t>(found.st_ino);
        into.links = static_cast<std::uint64_t>(found.st_nlink);
        into.mode = static_cast<std::uint32_t>(found.st_mode);
        into.owner = static_cast<std::uint32_t>(found.st_uid);
        into.group = static_cast<std::uint32_t>(found.st_gid);
        return call_result::success();
    }

    call_result try_lock(int descriptor, lock_kind kind) override {
        struct flock whole {};
        whole.l_type = kind == lock_kind::shared ? F_RDLCK : F_WRLCK;
        whole.l_whence = SEEK_SET;
        whole.l_start = 0;
        whole.l_len = 0;  // to the end of the file, however long it grows
        return outcome(::fcntl(descriptor, F_OFD_SETLK, &whole));
    }

    call_result unlock(int descriptor) override {
        struct flock whole {};
        whole.l_type = F_UNLCK;
        whole.l_whence = SEEK_SET;
        return outcome(::fcntl(descriptor, F_OFD_SETLK, &whole));
    }

    call_result truncate(int descriptor, std::int64_t size) override {
        return outcome(::ftruncate(descriptor, static_cast<off_t>(size)));
    }

    // The data and the size, all that reading the file back needs; a change of times alone is
    // not worth a second disk write.
    call_result sync(int descriptor) override { return outcome(::fdatasync(descriptor)); }

    call_result close(int descriptor) override {
        // After EINTR the descriptor is gone all the same on Linux; it must not be closed twice.
        if (::close(descriptor) != 0 && errno != EINTR) {
            return call_result::failure(errno);
        }
        return call_result::success();
    }

    call_result set_owner_and_mode(int descriptor, std::uint32_t owner, std::uint32_t group,
                                   std::uint32_t mode) override {
        struct stat found {};
        if (::fstat(descriptor, &found) != 0) {
            return call_result::failure(errno);
        }
        if ((found.st_uid != owner || found.st_gid != group) &&
            ::fchown(descriptor, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
            return call_result::failure(errno);
        }
        return outcome(::fchmod(descriptor, static_cast<mode_t>(mode & 07777)));
    }

    call_result rename(const std::string& from, const std::string& to) override {
        return outcome(::rename(from.c_str(), to.c_str()));
    }

    call_result remove(const std::string& path) override { return outcome(::unlink(path.c_str())); }

    call_result resolve(const std::string& path, std::string& target) override {
        const std::unique_ptr<char, decltype(&std::free)> resolved(
            ::realpath(path.c_str(), nullptr), &std::free);
        if (resolved == nullptr) {
            return call_result::failure(errno);
        }
        target = resolved.get();
        return call_result::success();
    }

    call_result map(int descriptor, std::size_t size, const void*& at) override {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, descriptor, 0);
        if (mapped == MAP_FAILED) {
            return call_result::failure(errno);
        }
        at = mapped;
        return call_result::success();
    }

    call_result unmap(const void* at, std::size_t size) override {
        return outcome(::munmap(const_cast<void*>(at), size));
    }

    call_result drop_cached(int descriptor, std::int64_t offset, std::int64_t size) override {
        // posix_fadvise returns its error instead of setting errno.
        const int error = ::posix_fadvise(descriptor, static_cast<off_t>(offset),
                                          static_cast<off_t>(size), POSIX_FADV_DONTNEED);
        return error == 0 ? call_result::success() : call_result::failure(error);
    }

    call_result list_directory(const std::string& directory,
                               std::vector<std::string>& names) override {
        const std::unique_ptr<DIR, directory_closer> listing(::opendir(directory.c_str()));
        if (listing == nullptr) {
            return call_result::failure(errno);
        }
        names.clear();
        errno = 0;
        while (const dirent* entry = ::readdir(listing.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        return errno != 0 ? call_result::failure(errno) : call_result::success();
    }
};

file_port* port_in_force = nullptr;

}  // namespace

call_result file_port::drop_cached(int, std::int64_t, std::int64_t) {
    return call_result::success();
}

bool file_status::is_regular() const noexcept {
    return S_ISREG(static_cast<mode_t>(mode));
}

file_port& posix_files() noexcept {
    static posix_file_port port;
    return port;
}

file_port& files() noexcept {
    return port_in_force != nullptr ? *port_in_force : posix_files();
}

files_in_force::files_in_force(file_port& port) noexcept : previous_(port_in_force) {
    port_in_force = &port;
}

files_in_force::~files_in_force() {
    port_in_force = previous_;
}

}  // namespace records

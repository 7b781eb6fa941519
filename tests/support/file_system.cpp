/*
 * Lists a directory in a fixed order and keeps a size-limited tmpfs mounted for an object's
 * lifetime; the mount's result in the constructor decides whether the destructor unmounts.
 */
#include "support/file_system.hpp"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>

namespace testing_support {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

small_tmpfs::small_tmpfs(const fs::path& at, std::size_t bytes) : at_(at) {
    fs::create_directory(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
    } else {
        // A failed mount does not throw; mounted_ stays false, so the destructor leaves the path
        // alone.
        error_ = errno;
    }
}

small_tmpfs::~small_tmpfs() {
    if (mounted_) {
        ::umount2(at_.c_str(), MNT_DETACH);
    }
}

bool small_tmpfs::make_read_only() const {
    // A remount sets the flags anew, so MS_NOSUID and MS_NODEV are repeated to stay in force.
    return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   nullptr) == 0;
}

}  // namespace testing_support

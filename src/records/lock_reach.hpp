#pragma once
// Whether the locks on a file reach every desk: some FUSE file systems (bindfs, smbnetfs,
// sshfs) keep byte-range locks inside the one mount they were taken on, so desks on two mounts
// of the same folder never see each other's locks and undo each other's changes. Such a folder
// is refused before any work begins.
//
// The mount that holds a path is read from the kernel's mount table (/proc/self/mountinfo).

#include <optional>
#include <string>
#include <string_view>

namespace records {

// A folder whose file system keeps its locks inside one mount.
struct lock_local_place {
    std::string folder;  // the folder of the file, as the system names it (no symbolic links)
    std::string type;    // the mount's file system type, e.g. "fuse.bindfs"
};

// The file system type of the mount that holds `absolute_path` (a path with no symbolic links,
// from the root) in `mountinfo`, the text of a mountinfo file: the deepest mount point above
// it, the later of two on the same point; nothing when no line parses.
std::optional<std::string> mount_type_of(std::string_view absolute_path,
                                         std::string_view mountinfo);

// Whether locks taken on a mount of file system `type` stay inside that mount.
bool keeps_locks_inside_mount(std::string_view type) noexcept;

// Where the file at `path` lies on a file system that keeps locks inside one mount: the file
// when it exists (the target of a symbolic link), else its folder. Nothing when the locks reach
// other mounts, or when the place or the mount table cannot be read (the file work then reports
// what is wrong).
std::optional<lock_local_place> lock_local_place_of(
    const std::string& path, const std::string& mountinfo_path = "/proc/self/mountinfo");

}  // namespace records

/*
 * Checks how a path is matched to the mount it lies on, and whether that mount's type keeps locks
 * inside the mount. The text functions are tried on a mount table held as a string: mount_type_of
 * finds the type, keeps_locks_inside_mount judges it. The fixture then runs lock_local_place_of on
 * real folders with a table file it writes itself, so no FUSE mount is needed. Its relative paths
 * rely on the scratch directory being the current one.
 */
#include "records/lock_reach.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scratch_directory.hpp"

namespace records {
namespace {

// A table as the kernel writes it: optional fields before the "-", a mount point with a blank
// (\040), a point mounted twice (the later mount hides the earlier), a name that only begins
// like a mount point.
constexpr std::string_view table =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "25 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "40 22 0:40 / /srv/registry rw,relatime shared:7 master:2 - fuse.sshfs desk@host:/reg rw\n"
    "41 22 0:41 / /srv/reg rw - fuse.bindfs /data/reg rw\n"
    "42 22 0:42 / /mnt/shared\\040folder rw - fuse.smbnetfs smbnetfs rw\n"
    "43 22 0:43 / /mnt/cluster rw - fuse.bindfs /x rw\n"
    "44 43 0:44 / /mnt/cluster rw - fuse.glusterfs localhost:/registry rw\n"
    "45 44 0:45 / /mnt/cluster/inner rw - tmpfs tmpfs rw\n"
    "a line the kernel never writes\n"
    "46 22 0:46 / /broken rw -\n";

struct place_case {
    const char* path;
    const char* type;
};

// A mount point matches only up to a whole path component: "/srv/registryX/bol" lies under neither
// "/srv/registry" nor "/srv/reg" and falls back to "/", thus ext4. Of the two mounts on
// "/mnt/cluster" the later line wins, yet the deeper "/mnt/cluster/inner" beats both. The line for
// "/broken" ends before its type and is passed over.
TEST(MountTypeOf, TheDeepestAndLatestMountAboveThePathNamesItsType) {
    const place_case cases[] = {
        {"/home/desk", "ext4"},
        {"/", "ext4"},
        {"/srv/registry", "fuse.sshfs"},
        {"/srv/registry/bol", "fuse.sshfs"},
        {"/srv/reg/bol", "fuse.bindfs"},
        {"/srv/registryX/bol", "ext4"},
        {"/srv/re", "ext4"},
        {"/mnt/shared folder/bol", "fuse.smbnetfs"},
        {"/mnt/shared", "ext4"},
        {"/mnt/cluster/bol", "fuse.glusterfs"},
        {"/mnt/cluster/inner/bol", "tmpfs"},
        {"/broken/bol", "ext4"},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mount_type_of(c.path, table), std::optional<std::string>(c.type));
    }
}

TEST(MountTypeOf, ATableWithoutAnyMountNamesNothing) {
    EXPECT_EQ(mount_type_of("/srv/bol", ""), std::nullopt);
    EXPECT_EQ(mount_type_of("/srv/bol", "garbage\n1 2 3\n"), std::nullopt);
}

// The whole type name decides, not its beginning: "fuse.bindfs2" and plain "fuse" are refused, and
// so is "fuse.glusterfs", although it is a FUSE type too.
TEST(KeepsLocksInsideMount, OnlyTheFuseFileSystemsThatDoSo) {
    for (const char* local : {"fuse.bindfs", "fuse.smbnetfs", "fuse.sshfs"}) {
        EXPECT_TRUE(keeps_locks_inside_mount(local)) << local;
    }
    for (const char* shared : {"ext4", "xfs", "tmpfs", "nfs4", "cifs", "fuse.glusterfs", "fuse",
                               "fuse.bindfs2", "fuseblk", ""}) {
        EXPECT_FALSE(keeps_locks_inside_mount(shared)) << shared;
    }
}

// The real lookup, against a table that puts the scratch directory's folders on FUSE mounts.
class LockLocalPlaceOf : public testing::Test {
  protected:
    void SetUp() override {
        // The lookup follows links, so the table has to hold the resolved path; a scratch path
        // that itself runs through a link would otherwise match no mount point.
        const std::filesystem::path root = std::filesystem::canonical(scratch.path());
        std::filesystem::create_directory(root / "local");
        std::filesystem::create_directory(root / "sshfs");
        std::ofstream(root / "sshfs" / "bol") << "";
        std::ofstream(root / "mountinfo")
            << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
            << "40 22 0:40 / " << (root / "sshfs").string() << " rw - fuse.sshfs d@h:/r rw\n";
        sshfs = (root / "sshfs").string();
        mountinfo = (root / "mountinfo").string();
    }

    testing_support::current_scratch_directory scratch;
    std::string sshfs;
    std::string mountinfo;
};

// "sshfs/new" does not exist, so a file about to be created is judged by its folder. The reported
// folder is the mount point's absolute path, even for a relative path with ".." in it.
TEST_F(LockLocalPlaceOf, AFileOrAFolderOnSuchAMountIsNamedWithItsType) {
    for (const std::string path : {"sshfs/bol", "sshfs/new", "./sshfs/../sshfs/bol"}) {
        SCOPED_TRACE(path);
        const std::optional<lock_local_place> place = lock_local_place_of(path, mountinfo);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->folder, sshfs);
        EXPECT_EQ(place->type, "fuse.sshfs");
    }
}

// Both directions count: "local/bol" leads onto the mount and is named, while "sshfs/back" leads
// off it to "local", so a name below that link gives nothing.
TEST_F(LockLocalPlaceOf, ALinkIsJudgedByWhereItsTargetLies) {
    std::filesystem::create_symlink(sshfs + "/bol", "local/bol");
    const std::optional<lock_local_place> place = lock_local_place_of("local/bol", mountinfo);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->folder, sshfs);
    std::filesystem::create_symlink("../local", "sshfs/back");
    EXPECT_EQ(lock_local_place_of("sshfs/back/none", mountinfo), std::nullopt);
}

// No answer means no objection: a missing folder or a table that cannot be read yields nullopt,
// not an error.
TEST_F(LockLocalPlaceOf, OtherPlacesAndAnUnreadableTablePass) {
    EXPECT_EQ(lock_local_place_of("local/bol", mountinfo), std::nullopt);
    EXPECT_EQ(lock_local_place_of("bol", mountinfo), std::nullopt);
    EXPECT_EQ(lock_local_place_of("missing/folder/bol", mountinfo), std::nullopt);
    EXPECT_EQ(lock_local_place_of("sshfs/bol", "no-such-table"), std::nullopt);
}

}  // namespace
}  // namespace records

// The Linux layer's volume calls on fixture mount tables and on this machine.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "win/net_backend.h"
#include "win/linux/linux_rig.h"

namespace zt::win::os {
namespace {

using test::fixture_tree;

std::string utf8(const std::u16string& s) { return wide_to_utf8(s.data(), s.size()); }

struct Seen {
    std::string name;
    uint32_t type = 0;
    std::vector<std::string> paths;
    std::string label;
    bool free_ok = false;
    Win32Error free_error = 0;
};

// Every volume the enumeration gives, with what the other calls answer.
std::vector<Seen> enumerate(Os& os) {
    std::vector<Seen> out;
    char16_t name[kMaxPath] = {};
    Handle find = os.find_first_volume(name, kMaxPath);
    if (find == Handle::invalid) return out;
    do {
        Seen s;
        s.name = utf8(name);
        s.type = os.get_drive_type(name);
        char16_t list[1024] = {};
        uint32_t needed = 0;
        EXPECT_TRUE(os.get_volume_path_names_for_volume_name(name, list, 1024, &needed)) << s.name;
        for (const char16_t* p = list; *p; p += std::char_traits<char16_t>::length(p) + 1) s.paths.push_back(utf8(p));
        char16_t label[kMaxPath] = {};
        EXPECT_TRUE(os.get_volume_information(name, label, kMaxPath, nullptr, nullptr, nullptr, nullptr, 0));
        s.label = utf8(label);
        uint64_t total = 0, free = 0;
        s.free_ok = os.get_disk_free_space_ex(name, nullptr, &total, &free);
        s.free_error = s.free_ok ? 0 : os.get_last_error();
        out.push_back(std::move(s));
    } while (os.find_next_volume(find, name, kMaxPath));
    EXPECT_EQ(os.get_last_error(), kErrorNoMoreFiles);
    EXPECT_TRUE(os.find_volume_close(find));
    EXPECT_FALSE(os.find_volume_close(find));
    return out;
}

const Seen* by_name(const std::vector<Seen>& v, const std::string& name) {
    for (const auto& s : v)
        if (s.name == name) return &s;
    return nullptr;
}

TEST(LinuxOsVolume, HostMountTableGroupsDevicesAndClassifiesThem) {
    LinuxOs os(fixture_tree("netvol_host"));
    auto seen = enumerate(os);
    using P = std::vector<std::string>;
    struct Expect {
        const char* id;
        uint32_t type;
        P paths;
        const char* label;
    };
    const Expect expect[] = {
        // The filesystem root first, then the bind mount (octal escape undone).
        {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", kDriveFixed, P{"/", "/srv/shared dir"}, "Root Disk"},
        {"dev-0-30", kDriveRamdisk, P{"/run"}, ""},
        // Two btrfs subvolumes of one device: one volume, its root first.
        {"9ABC-DEF0", kDriveFixed, P{"/mnt/pool", "/data"}, ""},
        {"dev-8-33", kDriveRemovable, P{"/media/USB STICK"}, ""},  // removable from the partition's disk
        {"dev-0-50", kDriveRemote, P{"/mnt/nfs"}, ""},
        {"dev-8-3", kDriveFixed, P{"/mnt/nfs/local"}, ""},  // its UUID differs from sdb1's in case only
        {"dev-0-51", kDriveRemote, P{"/mnt/ssh"}, ""},
        {"dev-8-49", kDriveRemote, P{"/mnt/ntfs"}, ""},  // fuseblk: FUSE although block-backed
        {"dev-8-4", kDriveFixed, P{"/mnt/cover"}, ""},
        {"dev-0-52", kDriveRamdisk, P{"/mnt/cover"}, ""},
        {"dev-11-0", kDriveCdrom, P{"/media/cdrom"}, ""},
        {"dev-8-5", kDriveFixed, P{"/net/box"}, ""},
        {"dev-254-0", kDriveFixed, P{"/vault"}, ""},  // btrfs on /dev/mapper/vg-box -> dm-0
        {"dev-8-6", kDriveFixed, P{"/mnt/cover/inner"}, ""},
    };
    ASSERT_EQ(seen.size(), std::size(expect));  // proc, autofs and the bad line are no volumes
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expect[i].id);
        EXPECT_EQ(seen[i].name, std::string("\\\\?\\Volume{") + expect[i].id + "}\\");
        EXPECT_EQ(seen[i].type, expect[i].type);
        EXPECT_EQ(seen[i].paths, expect[i].paths);
        EXPECT_EQ(seen[i].label, expect[i].label);
    }
}

TEST(LinuxOsVolume, FreeSpaceIsNeverAskedOfRemoteFuseOrUnreachableMounts) {
    LinuxOs os(fixture_tree("netvol_host"));
    auto seen = enumerate(os);
    // Never asked (not supported): remote and FUSE mounts, RAM disks, a
    // mount under NFS, a covered mount and one mounted inside it (its path
    // leads into the covering mount), a mount under an automount point.
    for (const char* id :
         {"dev-0-50", "dev-0-51", "dev-8-49", "dev-0-30", "dev-8-3", "dev-8-4", "dev-8-6", "dev-8-5"}) {
        const Seen* s = by_name(seen, std::string("\\\\?\\Volume{") + id + "}\\");
        ASSERT_NE(s, nullptr) << id;
        EXPECT_FALSE(s->free_ok) << id;
        EXPECT_EQ(s->free_error, kErrorNotSupported) << id;
    }
    // Asked: the fixture's "/" is this machine's root, its other mount
    // points do not exist here.
    EXPECT_TRUE(by_name(seen, "\\\\?\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\\")->free_ok);
    EXPECT_EQ(by_name(seen, "\\\\?\\Volume{dev-254-0}\\")->free_error, kErrorFileNotFound);
    // Paths that are no volume are not looked at either.
    uint64_t total = 0;
    EXPECT_FALSE(os.get_disk_free_space_ex(u"/tmp", nullptr, &total, nullptr));
    EXPECT_EQ(os.get_drive_type(u"\\\\?\\Volume{nope}\\"), kDriveNoRootDir);
    EXPECT_EQ(os.get_drive_type(u"/media/cdrom"), kDriveCdrom);  // a mount path names its volume too
}

TEST(LinuxOsVolume, ContainerOverlayRootIsFixedAndFileBindsFormOneVolume) {
    LinuxOs os(fixture_tree("netvol_container"));
    auto seen = enumerate(os);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "\\\\?\\Volume{dev-0-61}\\");
    EXPECT_EQ(seen[0].type, kDriveFixed);
    EXPECT_EQ(seen[0].paths, std::vector<std::string>{"/"});
    EXPECT_TRUE(seen[0].free_ok);
    EXPECT_EQ(seen[1].type, kDriveRamdisk);
    EXPECT_EQ(seen[2].name, "\\\\?\\Volume{dev-254-1}\\");
    EXPECT_EQ(seen[2].type, kDriveFixed);
    EXPECT_EQ(seen[2].paths, (std::vector<std::string>{"/etc/resolv.conf", "/etc/hosts"}));
}

TEST(LinuxOsVolume, PathListFollowsTheSizeProtocol) {
    LinuxOs os(fixture_tree("netvol_host"));
    const char16_t* root = u"\\\\?\\Volume{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\\";
    char16_t buf[32];
    uint32_t needed = 0;
    EXPECT_FALSE(os.get_volume_path_names_for_volume_name(root, buf, 5, &needed));
    EXPECT_EQ(os.get_last_error(), kErrorMoreData);
    EXPECT_EQ(needed, 2u + 16u + 1u);  // "/", "/srv/shared dir", the closing NUL
    EXPECT_TRUE(os.get_volume_path_names_for_volume_name(root, buf, needed, &needed));
    char16_t name[4];
    EXPECT_EQ(os.find_first_volume(name, 4), Handle::invalid);
    EXPECT_EQ(os.get_last_error(), kErrorInsufficientBuffer);
}

TEST(LinuxOsVolume, EmptyRootCannotStartTheSearch) {
    LinuxOs os(fixture_tree("empty"));
    char16_t name[kMaxPath];
    EXPECT_EQ(os.find_first_volume(name, kMaxPath), Handle::invalid);
    EXPECT_FALSE(os.find_next_volume(static_cast<Handle>(0x1000), name, kMaxPath));
    EXPECT_EQ(os.get_drive_type(u"/"), kDriveNoRootDir);
}

// The block-backed mounts of this machine's mountinfo (major not 0) and
// the mount point of each.
std::vector<std::pair<std::string, std::string>> live_block_mounts() {
    std::ifstream in("/proc/self/mountinfo");
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, dev, root, point;
        f >> id >> parent >> dev >> root >> point;
        if (dev.rfind("0:", 0) != 0) out.emplace_back(dev, point);
    }
    return out;
}

TEST(LinuxOsVolumeLive, EveryBlockMountBelongsToAVolumeAndRootFreeSpaceIsStatvfs) {
    auto& os = system_os();
    auto seen = enumerate(os);
    for (const auto& [dev, point] : live_block_mounts()) {
        if (point.find('\\') != std::string::npos) continue;  // escaped in mountinfo; the fixtures cover it
        bool found = false;
        for (const auto& s : seen)
            for (const auto& p : s.paths) found = found || p == point;
        EXPECT_TRUE(found) << dev << " " << point;
    }
    const Seen* root = nullptr;
    for (const auto& s : seen)
        if (!s.paths.empty() && s.paths[0] == "/") root = &s;
    ASSERT_NE(root, nullptr);
    if (root->type != kDriveFixed && root->type != kDriveRemovable) GTEST_SKIP() << "root is not local here";
    char16_t name[kMaxPath] = {};
    std::copy(root->name.begin(), root->name.end(), name);
    struct statvfs before, after;
    uint64_t total = 0, free = 0;
    ASSERT_EQ(::statvfs("/", &before), 0);
    ASSERT_TRUE(os.get_disk_free_space_ex(name, nullptr, &total, &free));
    ASSERT_EQ(::statvfs("/", &after), 0);
    uint64_t lo = std::min(before.f_bfree, after.f_bfree) * before.f_frsize;
    uint64_t hi = std::max(before.f_bfree, after.f_bfree) * before.f_frsize;
    const uint64_t slack = 64ull << 20;  // other work on the machine writes meanwhile
    EXPECT_GE(free + slack, lo);
    EXPECT_LE(free, hi + slack);
    EXPECT_EQ(total, uint64_t{before.f_blocks} * before.f_frsize);
}

}  // namespace
}  // namespace zt::win::os

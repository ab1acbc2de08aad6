// The volume source on the scripted layer and on this machine.
#include "win/volume_backend.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "backend_rig.h"
#include "win/net_backend.h"

namespace zt::win {
namespace {

namespace fos = zt::win::os;
using zt::test::FakeOs;

// Checks how the volume source selects, names, labels and measures volumes, mostly on a scripted
// OS whose volume list is filled through this builder. Describe turns each accepted volume into
// three rows, total, used and free in that order, and sample writes its values at the same
// indexes, so describe has to run first. Layout_changed compares the volumes present now with
// those last described. The final test uses the real system layer and holds its result against
// statvfs. Sizes and failure switches keep the fake's defaults here; tests set them afterwards by
// index.
FakeOs::Volume volume(std::u16string guid, uint32_t type, std::vector<std::u16string> paths, std::u16string label = {}) {
    FakeOs::Volume v;
    v.guid_path = std::move(guid);
    v.drive_type = type;
    v.mount_paths = std::move(paths);
    v.label = std::move(label);
    return v;
}

const std::u16string kData = u"\\\\?\\Volume{6B29FC40-CA47-1067-B31D-00DD010662DA}\\";
// The key form of the path above: letters are lowered, hyphens stay, and backslashes, the question
// mark and braces each become an underscore. The four characters before "Volume" give the four
// leading underscores, and the closing brace and backslash give the last two.
const std::string kDataBase = "volume.____volume_6b29fc40-ca47-1067-b31d-00dd010662da__";

struct Rig : zt::test::FakeRig<VolumeBackend> {
    // Keeps catalogue order, so comparing the result checks the order of registration as well as
    // the names.
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& d : catalogue.descriptors()) out.push_back(d.key);
        return out;
    }
};

TEST(VolumeBackend, RegistersMountedFixedAndRemovableVolumesInNameOrder) {
    Rig rig;
    // The second, first and seventh entries should register. The CD, remote and RAM drives fail on
    // their type, and f and a fail on their mount paths. The list is not in name order, so the
    // sorted result has to come from describe.
    rig.os.volumes = {
        volume(u"\\\\?\\Volume{b}\\", fos::kDriveRemovable, {u"E:\\"}),
        volume(kData, fos::kDriveFixed, {u"D:\\", u"C:\\mnt\\data\\"}, u"Data"),
        volume(u"\\\\?\\Volume{c}\\", fos::kDriveCdrom, {u"F:\\"}),
        volume(u"\\\\?\\Volume{d}\\", fos::kDriveRemote, {u"Z:\\"}),
        volume(u"\\\\?\\Volume{e}\\", fos::kDriveRamdisk, {u"R:\\"}),
        volume(u"\\\\?\\Volume{f}\\", fos::kDriveFixed, {}),  // not mounted
        volume(u"\\\\?\\Volume{g}\\", fos::kDriveFixed, {u"C:\\"}),
        volume(u"\\\\?\\Volume{a}\\", fos::kDriveFixed, {u"G:\\"}),
    };
    rig.os.volumes[5].mount_paths_fail = true;
    // This is volume a, which does have a path set; the failing read alone keeps it out.
    rig.os.volumes.back().mount_paths_fail = true;  // unreadable paths count as unmounted
    rig.describe();
    // The digit 6 sorts before the letters, so the data volume comes first although it was listed
    // second.
    EXPECT_EQ(rig.keys(), (std::vector<std::string>{
                              kDataBase + ".total", kDataBase + ".used", kDataBase + ".free",
                              "volume.____volume_b__.total", "volume.____volume_b__.used", "volume.____volume_b__.free",
                              "volume.____volume_g__.total", "volume.____volume_g__.used", "volume.____volume_g__.free",
                          }));
    const MetricDescriptor& total = rig.catalogue[0];
    EXPECT_EQ(total.label, "Data (D:\\)");
    EXPECT_EQ(total.unit, MetricUnit::Bytes);
    EXPECT_EQ(total.kind, MetricKind::Value);
    EXPECT_EQ(total.group, MetricGroup::Volume);
    EXPECT_EQ(total.parent, "");
    EXPECT_EQ(rig.catalogue[1].label, "Data (D:\\) used");
    EXPECT_EQ(rig.catalogue[1].parent, kDataBase + ".total");
    EXPECT_EQ(rig.catalogue[2].label, "Data (D:\\) free");
    EXPECT_EQ(rig.catalogue[3].label, "E:\\");
    // Enumeration holds a find handle, which describe must close once it has walked the list.
    EXPECT_EQ(rig.os.open_finds, 0u);
    EXPECT_TRUE(rig.backend.is_slow());
}

TEST(VolumeBackend, DisplayLabels) {
    EXPECT_EQ(volume_display_label("Data", "D:\\"), "Data (D:\\)");
    EXPECT_EQ(volume_display_label("Data", ""), "Data");
    EXPECT_EQ(volume_display_label("", "/srv/x"), "/srv/x");
    EXPECT_EQ(volume_display_label("", ""), "Unlabelled volume");
}

TEST(VolumeBackend, LongMountListsAreReadOnceMoreUpToTheLimit) {
    struct Case {
        uint32_t needed;
        bool registered;
    };
    // The sizes sit on both sides of two limits: 1024 fits the first buffer and 1025 needs a
    // second read, while 65536 is still accepted and 65537 leaves the volume without rows.
    for (Case c : {Case{1024, true}, Case{1025, true}, Case{65536, true}, Case{65537, false}}) {
        Rig rig;
        rig.os.volumes = {volume(kData, fos::kDriveFixed, {u"D:\\"})};
        rig.os.volumes[0].mount_needed_answer = c.needed;
        rig.describe();
        EXPECT_EQ(rig.catalogue.size(), c.registered ? 3u : 0u) << c.needed;
        size_t reads = rig.os.count("GetVolumePathNamesForVolumeNameW");
        // One read for the enumeration and one for the label, each
        // repeated once when the list is longer than the first buffer.
        if (c.registered) {
            EXPECT_EQ(reads, c.needed > 1024 ? 4u : 2u) << c.needed;
        }
    }
}

TEST(VolumeBackend, SampleWritesTotalFreeAndUsedFromTheTotalFreeBytes) {
    Rig rig;
    rig.os.volumes = {volume(kData, fos::kDriveFixed, {u"D:\\"}),
                      volume(u"\\\\?\\Volume{x}\\", fos::kDriveRemovable, {u"E:\\"})};
    // Three different numbers make a mix-up visible: used is 500 - 200 = 300, whereas subtracting
    // the available bytes would give 450.
    rig.os.volumes[0].total = 500, rig.os.volumes[0].free = 200, rig.os.volumes[0].available = 50;
    rig.os.volumes[1].free_space_fail = true;  // a card reader without a card
    rig.describe();
    rig.sample();
    EXPECT_EQ(rig.frame.values[0], 500);
    EXPECT_EQ(rig.frame.values[1], 300);
    EXPECT_EQ(rig.frame.values[2], 200);  // the free bytes, not the caller's quota
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rig.frame.status[i], kSampleValid);
    // The volume was accepted by type and mount path, so its rows exist even though its sizes
    // cannot be read.
    for (uint32_t i = 3; i < 6; ++i) EXPECT_EQ(rig.frame.status[i], kSampleMissing);
}

TEST(VolumeBackend, LayoutChangesWithTheSetOfVolumesOnly) {
    Rig rig;
    rig.os.volumes = {volume(kData, fos::kDriveFixed, {u"D:\\"}), volume(u"\\\\?\\Volume{a}\\", fos::kDriveFixed, {u"C:\\"})};
    rig.describe();
    EXPECT_FALSE(rig.backend.layout_changed());
    std::swap(rig.os.volumes[0], rig.os.volumes[1]);
    EXPECT_FALSE(rig.backend.layout_changed());  // another enumeration order
    rig.os.volumes.push_back(volume(u"\\\\?\\Volume{usb}\\", fos::kDriveRemovable, {u"E:\\"}));
    EXPECT_TRUE(rig.backend.layout_changed());  // a stick inserted
    // Takes the stick into the described set; without this, removing it would restore the earlier
    // set and report no change.
    rig.describe();
    rig.os.volumes.pop_back();
    EXPECT_TRUE(rig.backend.layout_changed());  // and removed
    rig.os.volumes.clear();
    rig.describe();
    EXPECT_EQ(rig.catalogue.size(), 0u);
    // A failed enumeration yields no volumes, which matches the empty set just described.
    rig.os.find_first_fail = true;
    EXPECT_FALSE(rig.backend.layout_changed());  // still cannot start
    EXPECT_EQ(rig.os.open_finds, 0u);
}

// --- this machine ------------------------------------------------------------

TEST(VolumeBackendLive, RootFreeSpaceIsTheFreeBlocksOfStatvfs) {
    auto& os = fos::system_os();
    VolumeBackend backend(os);
    Catalogue catalogue;
    backend.describe(catalogue);
    // The root volume's key, found through the layer.
    std::vector<std::u16string> names;
    enumerate_volumes(os, names);
    std::string base;
    // Applies the same prefix and sanitising as the backend's keys, so the rows can be looked up
    // by name. The base stays empty when no enumerated volume has the root as its first mount
    // path.
    for (const auto& n : names)
        if (first_mount_path(os, n) == u"/") base = "volume." + sanitize_key_part(wide_to_utf8(n.data(), n.size()));
    if (base.empty()) GTEST_SKIP() << "the root is not a local block-backed volume here";
    uint32_t free_id = catalogue.find(base + ".free");
    uint32_t total_id = catalogue.find(base + ".total");
    uint32_t used_id = catalogue.find(base + ".used");
    // A volume's three rows are registered together, so finding this one also covers the total and
    // used ids that index the frame below.
    ASSERT_NE(free_id, kNoMetric);
    SampleFrame frame;
    // Sample writes by metric id, so the frame needs a slot for every catalogue row beforehand.
    frame.reset(catalogue.size());
    struct statvfs before, after;
    ASSERT_EQ(::statvfs("/", &before), 0);
    // Taken between two statvfs readings, so that changes in free space during the test are
    // bracketed.
    backend.sample(frame);
    ASSERT_EQ(::statvfs("/", &after), 0);
    ASSERT_EQ(frame.status[free_id], kSampleValid);
    // POSIX counts the block fields in units of f_frsize, not f_bsize.
    double unit = static_cast<double>(before.f_frsize);
    // f_bfree includes blocks reserved for privileged users, matching a source that reports total
    // free bytes; f_bavail would be lower on such file systems.
    double lo = static_cast<double>(std::min(before.f_bfree, after.f_bfree)) * unit;
    double hi = static_cast<double>(std::max(before.f_bfree, after.f_bfree)) * unit;
    const double slack = 64.0 * 1024 * 1024;  // other work on the machine writes meanwhile
    EXPECT_GE(frame.values[free_id], lo - slack);
    EXPECT_LE(frame.values[free_id], hi + slack);
    // Exact equality works because whole block counts times a whole unit are exact in a double up
    // to 2^53 bytes.
    EXPECT_EQ(frame.values[total_id], static_cast<double>(before.f_blocks) * unit);
    EXPECT_EQ(frame.values[used_id], frame.values[total_id] - frame.values[free_id]);
}

}  // namespace
}  // namespace zt::win

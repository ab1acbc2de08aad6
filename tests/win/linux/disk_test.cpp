// The Linux layer's physical-disk counters on fixture trees, and the disk
// source on this machine against /proc/diskstats read here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "win/counter_paths.h"
#include "win/counter_query.h"
#include "win/disk_backend.h"
#include "win/linux/linux_rig.h"

namespace zt::win {
namespace {

namespace fs = std::filesystem;
using test::describe_and_sample;
using test::keys;
using test::TreeCopy;
using Sampled = test::FrameView;

// The tests use these by position: 0 and 1 are bytes read and written, 2 and 3 the numbers of
// reads and writes.
constexpr const char16_t* kPaths[4] = {counter_paths::kDiskReadBytes, counter_paths::kDiskWriteBytes,
                                        counter_paths::kDiskReads, counter_paths::kDiskWrites};

TEST(LinuxDisks, PhysicalDisksAreNamedByKernelNameAndWholeFilesystemMounts) {
    os::LinuxOs os(test::fixture_tree("disks"));
    CounterQuery query(os);
    ASSERT_TRUE(query.is_open());
    os::PdhCounter c[4];
    for (size_t i = 0; i < 4; ++i) c[i] = query.add_counter(kPaths[i]);
    ASSERT_TRUE(collect_counters(query));
    // /proc/diskstats counts sectors of 512 bytes whatever the disk's own sector size, so 2000
    // sectors are 1,024,000 bytes.
    const double s = 512;
    struct Expect {
        os::PdhCounter counter;
        std::vector<double> values;
    };
    // Values stand in instance order: sda, nvme0n1, _Total. The total is the sum of the two disks,
    // 2000 + 16 = 2016 sectors, so counting the partition sda1 as well would show here.
    for (const Expect& e : {Expect{c[0], {2000 * s, 16 * s, 2016 * s}}, Expect{c[1], {1000 * s, 24 * s, 1024 * s}},
                            Expect{c[2], {100, 7, 107}}, Expect{c[3], {50, 3, 53}}}) {
        // True asks for raw values, the running totals, which one reading is enough to give.
        auto items = read_counter_array(query, e.counter, true);
        ASSERT_EQ(items.size(), 3u);
        // loop0 has no device link; sda1 is a partition; the bind mount of
        // a subfolder does not name the disk.
        EXPECT_EQ(items[0].name, u"sda /");
        EXPECT_EQ(items[1].name, u"nvme0n1 /mnt/my disk");
        EXPECT_EQ(items[2].name, u"_Total");
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i].value, e.values[i]);
    }
    // A rate needs two readings.
    EXPECT_TRUE(read_counter_array(query, c[0], false).empty());
}

TEST(LinuxDisks, CounterCallsAnswerTheirStatuses) {
    os::LinuxOs os(test::fixture_tree("disks"));
    os::PdhQuery q = os::PdhQuery::null;
    ASSERT_EQ(os.pdh_open_query(nullptr, 0, &q), os::kPdhSuccess);
    os::PdhCounter c = os::PdhCounter::null;
    EXPECT_EQ(os.pdh_add_english_counter(q, u"\\Processor(*)\\% Processor Time", 0, &c), os::kPdhCstatusNoObject);
    // A refused path leaves the handle null.
    EXPECT_EQ(c, os::PdhCounter::null);
    EXPECT_EQ(os.pdh_collect_query_data(q), os::kPdhNoData);  // no counters yet
    ASSERT_EQ(os.pdh_add_english_counter(q, kPaths[0], 0, &c), os::kPdhSuccess);
    uint32_t size = 0, count = 0;
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &size, &count, nullptr), os::kPdhNoData);  // not collected
    ASSERT_EQ(os.pdh_collect_query_data(q), os::kPdhSuccess);
    // With no buffer the call only measures: it answers "more data" and sets the size in bytes and
    // the item count, here two disks and _Total.
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &size, &count, nullptr), os::kPdhMoreData);
    EXPECT_EQ(count, 3u);
    std::vector<uint8_t> buffer(size);
    // One byte too few is refused like no buffer at all, and the size is set back to the full need
    // so that the caller can try again.
    uint32_t small = size - 1;
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &small, &count, reinterpret_cast<os::PdhRawCounterItem*>(buffer.data())),
              os::kPdhMoreData);
    EXPECT_EQ(small, size);
    EXPECT_EQ(os.pdh_close_query(q), os::kPdhSuccess);
    EXPECT_EQ(os.pdh_close_query(q), os::kPdhInvalidHandle);
    // Closing the query also ends its counters: the handle from before no longer works.
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &size, &count, nullptr), os::kPdhInvalidHandle);
    EXPECT_EQ(os.pdh_collect_query_data(q), os::kPdhInvalidHandle);
}

TEST(LinuxDisks, BackendSeesDisksComeAndGoAndRatesBetweenReadings) {
    TreeCopy tree("disks");
    os::LinuxOs os(tree.roots());
    DiskBackend backend(os);
    Sampled s = describe_and_sample(backend);
    // The two totals come first, then four metrics for each disk in the order of the instances.
    EXPECT_EQ(keys(s.catalogue),
              (std::vector<std::string>{"disk.read", "disk.write", "disk.sda.read", "disk.sda.write",
                                        "disk.sda.read_ops", "disk.sda.write_ops", "disk.nvme0n1.read",
                                        "disk.nvme0n1.write", "disk.nvme0n1.read_ops", "disk.nvme0n1.write_ops"}));
    // The key holds the kernel name alone; the mount folder appears only in the label.
    EXPECT_EQ(s.catalogue[s.catalogue.find("disk.nvme0n1.read")].label, "nvme0n1 /mnt/my disk read");
    EXPECT_EQ(s.value("disk.sda.write"), 1000 * 512);
    EXPECT_EQ(s.value("disk.write"), 1024 * 512);
    EXPECT_FALSE(backend.layout_changed());

    // A new disk with a device link.
    fs::create_directories(tree.dir / "sys/block/sdb");
    fs::create_symlink("../../../devices/pci0000:00/sdb", tree.dir / "sys/block/sdb/device");
    // The third and seventh figures after the name are sectors read and written, 8 each, so the
    // disk adds 4096 bytes both ways.
    tree.append("proc/diskstats", "   8      16 sdb 1 0 8 0 1 0 8 0 0 0 0 0 0 0 0 0 0\n");
    EXPECT_TRUE(backend.layout_changed());
    // The new disk has metrics only after another describe, which also becomes the state that
    // later layout checks compare with.
    Sampled again = describe_and_sample(backend);
    EXPECT_EQ(again.value("disk.sdb.read"), 8 * 512);
    // 2016 sectors from before and 8 from sdb.
    EXPECT_EQ(again.value("disk.read"), 2024 * 512);

    // A device without the link (a loop device appearing) changes nothing.
    tree.append("proc/diskstats", "   7       1 loop1 1 0 8 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    fs::create_directories(tree.dir / "sys/block/loop1");
    EXPECT_FALSE(backend.layout_changed());

    // The formatted array gives the change per second between readings.
    CounterQuery query(os);
    // This query has readings of its own, apart from the backend's, so its first collect below is
    // the base for the rates.
    auto written = query.add_counter(kPaths[1]);
    ASSERT_TRUE(collect_counters(query));
    // Only sda's written sectors move, from 1000 to 3048: 2048 sectors or 1,048,576 bytes. Its
    // partition grows too but is not an instance.
    tree.write("proc/diskstats",
               "   8       0 sda 100 5 2000 30 60 2 3048 20 0 40 50 0 0 0 0 0 0\n"
               "   8       1 sda1 90 5 1900 30 60 2 3048 20 0 40 50 0 0 0 0 0 0\n"
               " 259       0 nvme0n1 7 0 16 1 3 0 24 1 0 2 2 0 0 0 0 0 0\n"
               "   8      16 sdb 1 0 8 0 1 0 8 0 0 0 0 0 0 0 0 0 0\n");
    ::usleep(2000);
    ASSERT_TRUE(collect_counters(query));
    auto rates = read_counter_array(query, written, false);
    ASSERT_EQ(rates.size(), 4u);
    EXPECT_EQ(rates[0].name, u"sda /");
    EXPECT_GT(rates[0].value, 0.0);
    // At least 2 ms lie between the readings, so the rate must stay below 1,048,576 / 0.002 =
    // 524,288,000 bytes a second. The true interval is longer and not known, hence a bound and not
    // an equality.
    EXPECT_LT(rates[0].value, 2048.0 * 512 / 0.002);
    EXPECT_EQ(rates[1].value, 0.0);
    EXPECT_EQ(rates[3].name, u"_Total");
    // No other disk wrote, so the total's rate is sda's.
    EXPECT_EQ(rates[3].value, rates[0].value);

    // The disk is gone.
    fs::remove_all(tree.dir / "sys/block/sdb");
    tree.write("proc/diskstats", "   8       0 sda 100 5 2000 30 60 2 3048 20 0 40 50 0 0 0 0 0 0\n"
                                 " 259       0 nvme0n1 7 0 16 1 3 0 24 1 0 2 2 0 0 0 0 0 0\n");
    // Compared with the last describe, which had sdb.
    EXPECT_TRUE(backend.layout_changed());
}

// --- this machine ---------------------------------------------------------------

// The /sys/block disk holding a device number (itself or a partition of
// it), or empty.
std::string disk_of(dev_t dev) {
    std::error_code ec;
    // The kernel keeps a link here for each block device number; resolving it leads to the
    // device's own folder.
    fs::path sys = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    fs::path real = fs::canonical(sys, ec);
    // Filesystems without a block device of their own, such as tmpfs or overlayfs, have a number
    // with no entry here.
    if (ec) return {};
    // A partition's folder has a "partition" file and lies inside its disk's folder, so for sda1
    // the parent is sda.
    fs::path disk = fs::exists(real / "partition") ? real.parent_path() : real;
    std::string name = disk.filename().string();
    return fs::exists(fs::path("/sys/block") / name / "device", ec) ? name : std::string();
}

// Bytes written of one disk, or of every disk with a device link, from
// /proc/diskstats directly.
double diskstats_written(const std::string& disk) {
    std::ifstream in("/proc/diskstats");
    std::string line;
    double sum = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string major, minor, name;
        // Reads, reads merged, sectors read, read time, then the same four for writes, cut after
        // sectors written, which is f[6].
        double f[7];
        fields >> major >> minor >> name >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5] >> f[6];
        bool physical = fs::exists(fs::path("/sys/block") / name / "device");
        // Partitions have no folder directly in /sys/block, so the sum over all disks does not
        // count their sectors a second time.
        if ((disk.empty() && physical) || name == disk) sum += f[6] * 512;
    }
    return sum;
}

TEST(LiveDisks, WritingAndSyncingAFileShowsInItsDisk) {
    std::string dir = fs::current_path().string();
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    std::string disk = disk_of(st.st_dev);

    os::LinuxOs os;
    DiskBackend backend(os);
    Catalogue catalogue;
    backend.describe(catalogue);
    std::string key = disk.empty() ? "disk.write" : "disk." + sanitize_key_part(disk) + ".write";
    uint32_t id = catalogue.find(key);
    ASSERT_NE(id, kNoMetric) << key;
    // Returns the running total of bytes written, from a fresh frame each time so that no earlier
    // value can remain.
    auto sample = [&] {
        SampleFrame frame;
        frame.reset(catalogue.size());
        backend.sample(frame);
        EXPECT_EQ(frame.status[id], kSampleValid);
        return frame.values[id];
    };

    // The direct readings enclose the backend's. The counters only grow, so the order of the four
    // figures holds even while other programs write.
    double direct_before = diskstats_written(disk);
    double before = sample();
    constexpr size_t kBytes = 64u << 20;
    fs::path file = fs::path(dir) / ("zt-disk-write-" + std::to_string(::getpid()));
    {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // 131,072 words of 8 bytes. 64 such blocks make the 67,108,864 bytes of kBytes.
        std::vector<uint64_t> block(1 << 17);  // 1 MiB that no filesystem compresses away
        std::mt19937_64 random(42);
        for (size_t written = 0; written < kBytes; written += block.size() * 8) {
            // New random words for each block, so that no two are alike and a filesystem cannot
            // store them once.
            for (auto& w : block) w = random();
            ASSERT_EQ(::write(fd, block.data(), block.size() * 8), static_cast<ssize_t>(block.size() * 8));
        }
        // Without the sync the data could still be in the page cache at the second reading, and
        // the disk's counter need not have moved.
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    double after = sample();
    double direct_after = diskstats_written(disk);
    fs::remove(file);

    EXPECT_LE(direct_before, before);
    EXPECT_LE(before, after);
    EXPECT_LE(after, direct_after);
    if (disk.empty()) {
        std::cout << "[ note ] " << dir
                  << " is on no physical disk with a device link; checked the total against /proc/diskstats\n";
    } else {
        std::cout << "[ note ] " << dir << " is on disk " << disk << "\n";
        // At least, not exactly: the filesystem's own records and other programs add to the same
        // disk. Without a known disk nothing says that the total must rise by this much, so only
        // the order above is checked.
        EXPECT_GE(after - before, static_cast<double>(kBytes));
    }
}

}  // namespace
}  // namespace zt::win

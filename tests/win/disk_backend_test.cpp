// The physical-disk source on the scripted layer, on fixture trees and on
// this machine.
#include "win/disk_backend.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "core/errors.h"
#include "fake_os.h"
#include "win/os_linux.h"

namespace zt::win {
namespace {

namespace fs = std::filesystem;
using test::FakeOs;

constexpr const char16_t* kPaths[4] = {
    u"\\PhysicalDisk(*)\\Disk Read Bytes/sec",
    u"\\PhysicalDisk(*)\\Disk Write Bytes/sec",
    u"\\PhysicalDisk(*)\\Disk Reads/sec",
    u"\\PhysicalDisk(*)\\Disk Writes/sec",
};

struct Disk {
    std::u16string name;
    std::array<double, 4> values;  // read bytes, write bytes, reads, writes
};

void set_disks(FakeOs& fake, const std::vector<Disk>& disks) {
    for (size_t c = 0; c < 4; ++c) {
        auto& items = fake.counters[kPaths[c]].items;
        items.clear();
        for (const Disk& d : disks) items.push_back({d.name, d.values[c]});
    }
}

std::vector<std::string> keys(const Catalogue& catalogue) {
    std::vector<std::string> out;
    for (const auto& d : catalogue.descriptors()) out.push_back(d.key);
    return out;
}

struct Sampled {
    Catalogue catalogue;
    SampleFrame frame;
    double value(const std::string& key) const { return frame.values[catalogue.find(key)]; }
    uint8_t status(const std::string& key) const { return frame.status[catalogue.find(key)]; }
};

Sampled describe_and_sample(Backend& backend) {
    Sampled s;
    backend.describe(s.catalogue);
    s.frame.reset(s.catalogue.size());
    backend.sample(s.frame);
    return s;
}

const Disk kDisk0{u"0 C:", {1000, 2000, 10, 20}};
const Disk kDisk1{u"1 D: E:", {3000, 4000, 30, 40}};
const Disk kTotal{u"_Total", {4000, 6000, 99, 99}};

TEST(DiskBackend, RegistersTotalsThenFourMetricsPerDiskInArrayOrder) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    DiskBackend backend(fake);
    EXPECT_STREQ(backend.name(), "disks");
    EXPECT_FALSE(backend.is_slow());
    Catalogue catalogue;
    backend.describe(catalogue);
    EXPECT_EQ(keys(catalogue),
              (std::vector<std::string>{"disk.read", "disk.write", "disk.0.read", "disk.0.write", "disk.0.read_ops",
                                        "disk.0.write_ops", "disk.1.read", "disk.1.write", "disk.1.read_ops",
                                        "disk.1.write_ops"}));
    const auto& d = catalogue.descriptors();
    EXPECT_EQ(d[0].label, "Disk read");
    EXPECT_EQ(d[1].label, "Disk write");
    EXPECT_EQ(d[6].label, "1 D: E: read");
    EXPECT_EQ(d[7].label, "1 D: E: write");
    EXPECT_EQ(d[8].label, "1 D: E: reads");
    EXPECT_EQ(d[9].label, "1 D: E: writes");
    for (const auto& m : d) {
        EXPECT_EQ(m.kind, MetricKind::Counter);
        EXPECT_EQ(m.group, MetricGroup::Disk);
        EXPECT_EQ(m.recorded, 1u);
        EXPECT_EQ(m.min, 0.0);
        EXPECT_EQ(m.max, 0.0);
    }
    EXPECT_EQ(d[6].unit, MetricUnit::BytesPerSecond);
    EXPECT_EQ(d[8].unit, MetricUnit::PerSecond);
    EXPECT_EQ(d[0].parent, "");
    EXPECT_EQ(d[6].parent, "");
    EXPECT_EQ(d[7].parent, "disk.1.read");
    EXPECT_EQ(d[9].parent, "disk.1.read");
}

TEST(DiskBackend, SamplesRawTotalsAndFeedsOnlyTheByteTotals) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    DiskBackend backend(fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.value("disk.read"), 4000);
    EXPECT_EQ(s.value("disk.write"), 6000);
    EXPECT_EQ(s.value("disk.0.read"), 1000);
    EXPECT_EQ(s.value("disk.1.write"), 4000);
    EXPECT_EQ(s.value("disk.1.read_ops"), 30);
    EXPECT_EQ(s.value("disk.0.write_ops"), 20);
    for (uint8_t st : s.frame.status) EXPECT_EQ(st, kSampleValid);
    // The "_Total" of the operation counters (99) went nowhere.
    for (double v : s.frame.values) EXPECT_NE(v, 99);
}

TEST(DiskBackend, WithoutTotalInstanceTheTotalsStayMissing) {
    FakeOs fake;
    set_disks(fake, {kDisk0});
    DiskBackend backend(fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.status("disk.read"), kSampleMissing);
    EXPECT_EQ(s.status("disk.write"), kSampleMissing);
    EXPECT_EQ(s.status("disk.0.read"), kSampleValid);
    EXPECT_EQ(s.value("disk.0.write"), 2000);
}

TEST(DiskBackend, LayoutFollowsTheSetOfDisksNotTheirOrder) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    DiskBackend backend(fake);
    Catalogue catalogue;
    backend.describe(catalogue);
    EXPECT_FALSE(backend.layout_changed());

    set_disks(fake, {kTotal, kDisk1, kDisk0});
    EXPECT_FALSE(backend.layout_changed());

    // A new disk is not written before the next describe.
    Disk disk2{u"2 F:", {7, 7, 7, 7}};
    set_disks(fake, {kDisk0, kDisk1, disk2, kTotal});
    SampleFrame frame;
    frame.reset(catalogue.size());
    backend.sample(frame);
    for (double v : frame.values) EXPECT_NE(v, 7);
    EXPECT_TRUE(backend.layout_changed());

    // A disk gone leaves its metrics missing.
    set_disks(fake, {kDisk0, kTotal});
    frame.reset(catalogue.size());
    backend.sample(frame);
    EXPECT_EQ(frame.status[catalogue.find("disk.1.read")], kSampleMissing);
    EXPECT_EQ(frame.status[catalogue.find("disk.0.read")], kSampleValid);
    EXPECT_TRUE(backend.layout_changed());

    // Same count, another name.
    set_disks(fake, {kDisk0, disk2});
    EXPECT_TRUE(backend.layout_changed());

    Catalogue again;
    backend.describe(again);
    EXPECT_EQ(again.size(), 2u + 8u);
    EXPECT_FALSE(backend.layout_changed());
}

TEST(DiskBackend, DiskWhoseReadItemIsBadIsLeftOutUntilItReadsWell) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    fake.counters[kPaths[0]].items[1].cstatus = os::kPdhCstatusInvalidData;
    DiskBackend backend(fake);
    Catalogue catalogue;
    backend.describe(catalogue);
    EXPECT_EQ(catalogue.size(), 6u);
    EXPECT_EQ(catalogue.find("disk.1.read"), kNoMetric);
    EXPECT_FALSE(backend.layout_changed());
    fake.counters[kPaths[0]].items[1].cstatus = os::kPdhCstatusValidData;
    EXPECT_TRUE(backend.layout_changed());
}

TEST(DiskBackend, WithoutCounterLibraryOnlyTheTotalsAreRegisteredAndNothingIsWritten) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kTotal});
    fake.open_query_status = os::kPdhMemoryAllocationFailure;
    DiskBackend backend(fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(keys(s.catalogue), (std::vector<std::string>{"disk.read", "disk.write"}));
    for (uint8_t st : s.frame.status) EXPECT_EQ(st, kSampleMissing);
    EXPECT_FALSE(backend.layout_changed());
}

TEST(DiskBackend, FailedCollectionWritesNothingAndAMissingCounterCostsOnlyItsMetrics) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kTotal});
    fake.counters[kPaths[3]].add_status = os::kPdhCstatusNoCounter;
    DiskBackend backend(fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.status("disk.0.write_ops"), kSampleMissing);
    EXPECT_EQ(s.status("disk.0.read_ops"), kSampleValid);

    fake.collect_status = os::kPdhNoData;
    s.frame.reset(s.catalogue.size());
    backend.sample(s.frame);
    for (uint8_t st : s.frame.status) EXPECT_EQ(st, kSampleMissing);
}

TEST(DiskBackend, NeverWritesPastTheFrame) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    DiskBackend backend(fake);
    Catalogue catalogue;
    backend.describe(catalogue);
    SampleFrame frame;
    frame.reset(3);  // a frame of an older, smaller catalogue
    backend.sample(frame);
    EXPECT_EQ(frame.values, (std::vector<double>{4000, 6000, 1000}));
}

TEST(DiskBackend, NamesGivingTheSameKeyThrowAndBadUtf16GivesAnEmptyName) {
    {
        FakeOs fake;
        set_disks(fake, {{u"0 C:", {}}, {u"0 D:", {}}});
        DiskBackend backend(fake);
        Catalogue catalogue;
        try {
            backend.describe(catalogue);
            FAIL() << "no throw";
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "duplicate metric key disk.0.read");
        }
    }
    {
        FakeOs fake;
        set_disks(fake, {{std::u16string{u'3', static_cast<char16_t>(0xD800)}, {}}, {u"Disk #7 X:", {}}});
        DiskBackend backend(fake);
        Catalogue catalogue;
        backend.describe(catalogue);
        EXPECT_EQ(catalogue.descriptors()[2].key, "disk..read");
        EXPECT_EQ(catalogue.descriptors()[2].label, " read");
        EXPECT_EQ(catalogue.descriptors()[6].key, "disk.disk.read");  // cut at the first blank
    }
}

TEST(DiskBackend, ClosesItsQuery) {
    FakeOs fake;
    set_disks(fake, {kDisk0});
    { DiskBackend backend(fake); }
    EXPECT_EQ(fake.open_queries, 0u);
}

// --- the Linux layer ----------------------------------------------------------

os::LinuxRoots roots_at(const std::string& base) { return {base + "/proc", base + "/sys", base + "/dev"}; }
std::string fixture(const std::string& name) { return std::string(ZT_TEST_DATA_DIR) + "/" + name; }

TEST(LinuxDisks, PhysicalDisksAreNamedByKernelNameAndWholeFilesystemMounts) {
    os::LinuxOs os(roots_at(fixture("disks")));
    CounterQuery query(os);
    ASSERT_TRUE(query.is_open());
    os::PdhCounter c[4];
    for (size_t i = 0; i < 4; ++i) c[i] = query.add_counter(kPaths[i]);
    ASSERT_TRUE(collect_counters(query));
    const double s = 512;
    struct Expect {
        os::PdhCounter counter;
        std::vector<double> values;
    };
    for (const Expect& e : {Expect{c[0], {2000 * s, 16 * s, 2016 * s}}, Expect{c[1], {1000 * s, 24 * s, 1024 * s}},
                            Expect{c[2], {100, 7, 107}}, Expect{c[3], {50, 3, 53}}}) {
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
    os::LinuxOs os(roots_at(fixture("disks")));
    os::PdhQuery q = os::PdhQuery::null;
    ASSERT_EQ(os.pdh_open_query(nullptr, 0, &q), os::kPdhSuccess);
    os::PdhCounter c = os::PdhCounter::null;
    EXPECT_EQ(os.pdh_add_english_counter(q, u"\\Processor(*)\\% Processor Time", 0, &c), os::kPdhCstatusNoObject);
    EXPECT_EQ(c, os::PdhCounter::null);
    EXPECT_EQ(os.pdh_collect_query_data(q), os::kPdhNoData);  // no counters yet
    ASSERT_EQ(os.pdh_add_english_counter(q, kPaths[0], 0, &c), os::kPdhSuccess);
    uint32_t size = 0, count = 0;
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &size, &count, nullptr), os::kPdhNoData);  // not collected
    ASSERT_EQ(os.pdh_collect_query_data(q), os::kPdhSuccess);
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &size, &count, nullptr), os::kPdhMoreData);
    EXPECT_EQ(count, 3u);
    std::vector<uint8_t> buffer(size);
    uint32_t small = size - 1;
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &small, &count, reinterpret_cast<os::PdhRawCounterItem*>(buffer.data())),
              os::kPdhMoreData);
    EXPECT_EQ(small, size);
    EXPECT_EQ(os.pdh_close_query(q), os::kPdhSuccess);
    EXPECT_EQ(os.pdh_close_query(q), os::kPdhInvalidHandle);
    EXPECT_EQ(os.pdh_get_raw_counter_array(c, &size, &count, nullptr), os::kPdhInvalidHandle);
    EXPECT_EQ(os.pdh_collect_query_data(q), os::kPdhInvalidHandle);
}

// A copy of the fixture tree that a test may change.
struct TreeCopy {
    fs::path dir;
    explicit TreeCopy(const std::string& from) {
        dir = fs::temp_directory_path() / ("zt-disks-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(std::random_device{}()));
        fs::copy(from, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    ~TreeCopy() { fs::remove_all(dir); }
    void write(const std::string& rel, const std::string& text) const { std::ofstream(dir / rel) << text; }
    void append(const std::string& rel, const std::string& text) const {
        std::ofstream(dir / rel, std::ios::app) << text;
    }
};

TEST(LinuxDisks, BackendSeesDisksComeAndGoAndRatesBetweenReadings) {
    TreeCopy tree(fixture("disks"));
    os::LinuxOs os(roots_at(tree.dir.string()));
    DiskBackend backend(os);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(keys(s.catalogue),
              (std::vector<std::string>{"disk.read", "disk.write", "disk.sda.read", "disk.sda.write",
                                        "disk.sda.read_ops", "disk.sda.write_ops", "disk.nvme0n1.read",
                                        "disk.nvme0n1.write", "disk.nvme0n1.read_ops", "disk.nvme0n1.write_ops"}));
    EXPECT_EQ(s.catalogue[s.catalogue.find("disk.nvme0n1.read")].label, "nvme0n1 /mnt/my disk read");
    EXPECT_EQ(s.value("disk.sda.write"), 1000 * 512);
    EXPECT_EQ(s.value("disk.write"), 1024 * 512);
    EXPECT_FALSE(backend.layout_changed());

    // A new disk with a device link.
    fs::create_directories(tree.dir / "sys/block/sdb");
    fs::create_symlink("../../../devices/pci0000:00/sdb", tree.dir / "sys/block/sdb/device");
    tree.append("proc/diskstats", "   8      16 sdb 1 0 8 0 1 0 8 0 0 0 0 0 0 0 0 0 0\n");
    EXPECT_TRUE(backend.layout_changed());
    Sampled again = describe_and_sample(backend);
    EXPECT_EQ(again.value("disk.sdb.read"), 8 * 512);
    EXPECT_EQ(again.value("disk.read"), 2024 * 512);

    // A device without the link (a loop device appearing) changes nothing.
    tree.append("proc/diskstats", "   7       1 loop1 1 0 8 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    fs::create_directories(tree.dir / "sys/block/loop1");
    EXPECT_FALSE(backend.layout_changed());

    // The formatted array gives the change per second between readings.
    CounterQuery query(os);
    auto written = query.add_counter(kPaths[1]);
    ASSERT_TRUE(collect_counters(query));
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
    EXPECT_LT(rates[0].value, 2048.0 * 512 / 0.002);
    EXPECT_EQ(rates[1].value, 0.0);
    EXPECT_EQ(rates[3].name, u"_Total");
    EXPECT_EQ(rates[3].value, rates[0].value);

    // The disk is gone.
    fs::remove_all(tree.dir / "sys/block/sdb");
    tree.write("proc/diskstats", "   8       0 sda 100 5 2000 30 60 2 3048 20 0 40 50 0 0 0 0 0 0\n"
                                 " 259       0 nvme0n1 7 0 16 1 3 0 24 1 0 2 2 0 0 0 0 0 0\n");
    EXPECT_TRUE(backend.layout_changed());
}

// --- this machine ---------------------------------------------------------------

// The /sys/block disk holding a device number (itself or a partition of
// it), or empty.
std::string disk_of(dev_t dev) {
    std::error_code ec;
    fs::path sys = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    fs::path real = fs::canonical(sys, ec);
    if (ec) return {};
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
        double f[7];
        fields >> major >> minor >> name >> f[0] >> f[1] >> f[2] >> f[3] >> f[4] >> f[5] >> f[6];
        bool physical = fs::exists(fs::path("/sys/block") / name / "device");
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
    auto sample = [&] {
        SampleFrame frame;
        frame.reset(catalogue.size());
        backend.sample(frame);
        EXPECT_EQ(frame.status[id], kSampleValid);
        return frame.values[id];
    };

    double direct_before = diskstats_written(disk);
    double before = sample();
    constexpr size_t kBytes = 64u << 20;
    fs::path file = fs::path(dir) / ("zt-disk-write-" + std::to_string(::getpid()));
    {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<uint64_t> block(1 << 17);  // 1 MiB that no filesystem compresses away
        std::mt19937_64 random(42);
        for (size_t written = 0; written < kBytes; written += block.size() * 8) {
            for (auto& w : block) w = random();
            ASSERT_EQ(::write(fd, block.data(), block.size() * 8), static_cast<ssize_t>(block.size() * 8));
        }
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
        EXPECT_GE(after - before, static_cast<double>(kBytes));
    }
}

}  // namespace
}  // namespace zt::win

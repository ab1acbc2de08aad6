// The physical-disk source on the scripted layer.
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
#include "backend_rig.h"
#include "win/counter_paths.h"

namespace zt::win {
namespace {

namespace fs = std::filesystem;
using test::FakeOs;

// Feeds the physical-disk source scripted counter arrays and checks its catalogue, its raw values
// and its notice of layout changes. set_disks() spreads a list of disks over the four counters in
// the order of this table, so values[c] of a disk belongs to kPaths[c]. describe() fixes the
// metrics from the instance names present at that moment. Later name changes reach the source
// through the same arrays and show in layout_changed() until the next describe().
constexpr const char16_t* kPaths[4] = {counter_paths::kDiskReadBytes, counter_paths::kDiskWriteBytes,
                                        counter_paths::kDiskReads, counter_paths::kDiskWrites};

struct Disk {
    std::u16string name;
    std::array<double, 4> values;  // read bytes, write bytes, reads, writes
};

// Replaces the instances of the four counters but keeps their scripted statuses. New items start
// with a valid status, so a bad one set earlier is gone after this call.
void set_disks(FakeOs& fake, const std::vector<Disk>& disks) {
    for (size_t c = 0; c < 4; ++c) {
        // Indexing creates the counter if the path is new. Without that entry the fake would
        // refuse to add the counter.
        auto& items = fake.counters[kPaths[c]].items;
        items.clear();
        for (const Disk& d : disks) items.push_back({d.name, d.values[c]});
    }
}

using test::describe_and_sample;
using test::keys;
using Sampled = test::FrameView;

const Disk kDisk0{u"0 C:", {1000, 2000, 10, 20}};
const Disk kDisk1{u"1 D: E:", {3000, 4000, 30, 40}};
// The byte totals are real sums (1000 + 3000 and 2000 + 4000). The 99s are not, so they can be
// recognised if an operation total ever leaks into a metric.
const Disk kTotal{u"_Total", {4000, 6000, 99, 99}};

TEST(DiskBackend, RegistersTotalsThenFourMetricsPerDiskInArrayOrder) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    DiskBackend backend(fake);
    EXPECT_STREQ(backend.name(), "disks");
    EXPECT_FALSE(backend.is_slow());
    Catalogue catalogue;
    backend.describe(catalogue);
    // The totals come first although "_Total" is last in the array, and they exist for bytes only.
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
    // The first row of a disk has no parent; its write and operation rows hang below it.
    EXPECT_EQ(d[7].parent, "disk.1.read");
    EXPECT_EQ(d[9].parent, "disk.1.read");
}

TEST(DiskBackend, SamplesRawTotalsAndFeedsOnlyTheByteTotals) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    DiskBackend backend(fake);
    Sampled s = describe_and_sample(backend);
    // The scripted figures arrive unchanged: the source writes running counters and computes no
    // rate.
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
    // The total is not rebuilt from the disks, which would have given 1000 here.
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

    // The same names in reverse, with "_Total" now in front.
    set_disks(fake, {kTotal, kDisk1, kDisk0});
    EXPECT_FALSE(backend.layout_changed());

    // A new disk is not written before the next describe.
    Disk disk2{u"2 F:", {7, 7, 7, 7}};
    set_disks(fake, {kDisk0, kDisk1, disk2, kTotal});
    SampleFrame frame;
    // The frame still has the size of the old catalogue, so the third disk has no slot of its own.
    // Its value 7 would show if it landed in another disk's.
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
    // The two totals are registered even though "_Total" is absent now, plus four rows for each of
    // two disks.
    EXPECT_EQ(again.size(), 2u + 8u);
    EXPECT_FALSE(backend.layout_changed());
}

TEST(DiskBackend, DiskWhoseReadItemIsBadIsLeftOutUntilItReadsWell) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kDisk1, kTotal});
    // Item 1 of the read-bytes array is the second disk. Its other three counters stay valid, yet
    // the whole disk is left out: 2 + 4 = 6 rows.
    fake.counters[kPaths[0]].items[1].cstatus = os::kPdhCstatusInvalidData;
    DiskBackend backend(fake);
    Catalogue catalogue;
    backend.describe(catalogue);
    EXPECT_EQ(catalogue.size(), 6u);
    EXPECT_EQ(catalogue.find("disk.1.read"), kNoMetric);
    // The layout check skips the bad item just as describe() did; otherwise it would report a
    // change for as long as the item stays bad.
    EXPECT_FALSE(backend.layout_changed());
    fake.counters[kPaths[0]].items[1].cstatus = os::kPdhCstatusValidData;
    EXPECT_TRUE(backend.layout_changed());
}

TEST(DiskBackend, WithoutCounterLibraryOnlyTheTotalsAreRegisteredAndNothingIsWritten) {
    FakeOs fake;
    set_disks(fake, {kDisk0, kTotal});
    // Set before the source exists, so its first attempt to open a query already fails.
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
    // Refuses the writes counter alone; the other three paths are still added.
    fake.counters[kPaths[3]].add_status = os::kPdhCstatusNoCounter;
    DiskBackend backend(fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.status("disk.0.write_ops"), kSampleMissing);
    EXPECT_EQ(s.status("disk.0.read_ops"), kSampleValid);

    fake.collect_status = os::kPdhNoData;
    // Clears the statuses of the good sample, so whatever is valid afterwards would have been
    // written by the failed one.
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
    // Room for ids 0 to 2: both totals and the first disk's read bytes. Comparing the whole vector
    // below also shows that the source did not enlarge the frame.
    frame.reset(3);  // a frame of an older, smaller catalogue
    backend.sample(frame);
    EXPECT_EQ(frame.values, (std::vector<double>{4000, 6000, 1000}));
}

TEST(DiskBackend, NamesGivingTheSameKeyThrowAndBadUtf16GivesAnEmptyName) {
    {
        FakeOs fake;
        // A key uses the name up to its first blank, so both disks become "disk.0". The read row
        // is registered first and is the one that collides.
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
        // 0xD800 is half of a surrogate pair with no partner, so the name cannot be converted.
        set_disks(fake, {{std::u16string{u'3', static_cast<char16_t>(0xD800)}, {}}, {u"Disk #7 X:", {}}});
        DiskBackend backend(fake);
        Catalogue catalogue;
        backend.describe(catalogue);
        // Ids 0 and 1 are the totals, so the first disk starts at 2 and the second at 6.
        EXPECT_EQ(catalogue.descriptors()[2].key, "disk..read");
        EXPECT_EQ(catalogue.descriptors()[2].label, " read");
        EXPECT_EQ(catalogue.descriptors()[6].key, "disk.disk.read");  // cut at the first blank
    }
}

TEST(DiskBackend, ClosesItsQuery) {
    // Declared outside the inner scope because the source still calls the fake while it is being
    // destroyed.
    FakeOs fake;
    set_disks(fake, {kDisk0});
    { DiskBackend backend(fake); }
    EXPECT_EQ(fake.open_queries, 0u);
}

}  // namespace
}  // namespace zt::win

// The memory source on the scripted layer.
#include "win/memory_backend.h"

#include <gtest/gtest.h>

#include "backend_rig.h"

namespace zt::win {
namespace {

// The unsigned 64-bit literal makes the products below 64-bit as well: 16 GiB does not fit in 32
// bits.
constexpr uint64_t kGiB = 1ull << 30;

// A machine with 16 GiB of memory, 4 GiB of it free. The rows are registered at once, and the
// figures are in place before a test takes its first sample; a test may change them between
// samples.
struct Rig : test::FakeRig<MemoryBackend> {
    Rig() {
        describe();
        os.memory.total_phys = 16 * kGiB;
        os.memory.avail_phys = 4 * kGiB;
        // The performance figures are counts of pages, so each is multiplied by this size: 1000
        // pages of cache become 4,096,000 bytes.
        os.performance.page_size = 4096;
        os.performance.system_cache = 1000;
        os.performance.commit_total = 2000;
        os.performance.commit_limit = 3000;
        os.performance.kernel_nonpaged = 40;
    }
};

TEST(MemoryBackend, RowsInOrder) {
    Rig r;
    const char* keys[] = {"memory.total",        "memory.used",          "memory.available_bytes",
                          "memory.system_cache", "memory.commit",        "memory.commit_limit",
                          "memory.kernel_nonpaged", "memory.available", "memory.used_ratio"};
    const char* labels[] = {"Physical memory", "In use",         "Available",
                            "System cache",    "Committed",      "Commit limit",
                            "Non-paged pool",  "Available memory share", "In-use physical memory share"};
    ASSERT_EQ(r.catalogue.size(), 9u);
    // The position decides what is expected: row 0 is the constant total and the parent of the
    // rest, rows 0 to 6 are in bytes with no maximum, and rows 7 and 8 are shares with a maximum
    // of 1.
    for (uint32_t i = 0; i < 9; ++i) {
        const MetricDescriptor& d = r.catalogue[i];
        EXPECT_EQ(d.key, keys[i]);
        EXPECT_EQ(d.label, labels[i]);
        EXPECT_EQ(d.group, MetricGroup::Memory);
        EXPECT_EQ(d.kind, i == 0 ? MetricKind::Constant : MetricKind::Value) << d.key;
        EXPECT_EQ(d.unit, i < 7 ? MetricUnit::Bytes : MetricUnit::Ratio) << d.key;
        EXPECT_EQ(d.max, i < 7 ? 0.0 : 1.0) << d.key;
        EXPECT_EQ(d.parent, i == 0 ? "" : "memory.total") << d.key;
    }
    EXPECT_FALSE(r.backend.layout_changed());
    EXPECT_FALSE(r.backend.is_slow());
    EXPECT_STREQ(r.backend.name(), "memory");
}

TEST(MemoryBackend, StatusAndPageCountsInBytes) {
    Rig r;
    r.sample();
    EXPECT_EQ(r.value("memory.total"), 16.0 * kGiB);
    // Used is the total less the available part, 16 - 4 = 12 GiB.
    EXPECT_EQ(r.value("memory.used"), 12.0 * kGiB);
    EXPECT_EQ(r.value("memory.available_bytes"), 4.0 * kGiB);
    // The shares 4/16 and 12/16 are exact in binary, so they can be compared without a tolerance.
    EXPECT_EQ(r.value("memory.available"), 0.25);
    EXPECT_EQ(r.value("memory.used_ratio"), 0.75);
    EXPECT_EQ(r.value("memory.system_cache"), 1000.0 * 4096);
    EXPECT_EQ(r.value("memory.commit"), 2000.0 * 4096);
    EXPECT_EQ(r.value("memory.commit_limit"), 3000.0 * 4096);
    EXPECT_EQ(r.value("memory.kernel_nonpaged"), 40.0 * 4096);
}

// The rows come from two separate calls, the memory status and the performance figures. Each is
// made to fail in turn on the same rig, which also shows that a failure does not carry over to the
// next sample.
TEST(MemoryBackend, EachCallFailsAlone) {
    Rig r;
    r.os.memory_status_fail = true;
    r.sample();
    for (const char* k : {"memory.total", "memory.used", "memory.available_bytes", "memory.available",
                          "memory.used_ratio"})
        EXPECT_FALSE(r.valid(k)) << k;
    EXPECT_TRUE(r.valid("memory.commit"));

    r.os.memory_status_fail = false;
    r.os.performance_fail = true;
    r.sample();
    for (const char* k : {"memory.system_cache", "memory.commit", "memory.commit_limit", "memory.kernel_nonpaged"})
        EXPECT_FALSE(r.valid(k)) << k;
    EXPECT_TRUE(r.valid("memory.total"));

    // A total of 0 leaves only the shares missing.
    r.os.performance_fail = false;
    // With a total of 0 the shares would be a division by zero, so they are left out, while the
    // total itself is still reported as 0.
    r.os.memory.total_phys = 0;
    r.os.memory.avail_phys = 0;
    r.sample();
    EXPECT_TRUE(r.valid("memory.total"));
    EXPECT_FALSE(r.valid("memory.available"));
    EXPECT_FALSE(r.valid("memory.used_ratio"));
}

}  // namespace
}  // namespace zt::win

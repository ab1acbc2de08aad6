// The Linux layer's memory calls on fixture trees, and the memory source
// on this machine against /proc/meminfo read here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "win/linux/linux_rig.h"
#include "win/memory_backend.h"

namespace zt::win::os {
namespace {

using test::fixture_tree;
using test::Live;
using test::slurp;

// Checks memory figures twice over. The fixture tests give a LinuxOs a stored tree and compare its
// answers with KiB numbers written out in the test, scaled to bytes or pages. The live test goes
// one level up: it builds the memory source, samples it once and holds the values against
// /proc/meminfo and against each other. Bad sizes must fail and leave an error for get_last_error.
TEST(LinuxOsMemory, LaptopMeminfoInBytesAndPages) {
    LinuxOs os(fixture_tree("laptop"));
    MemoryStatusEx status;
    ASSERT_TRUE(os.global_memory_status_ex(&status));
    EXPECT_EQ(status.total_phys, 16384000ull * 1024);
    EXPECT_EQ(status.avail_phys, 4096000ull * 1024);
    // The load is the used share in percent: (16384000 - 4096000) / 16384000 = 75.
    EXPECT_EQ(status.memory_load, 75u);
    EXPECT_EQ(status.total_page_file, 20000000ull * 1024);
    // What is left to commit is the limit less the committed amount: 20000000 - 9000000 = 11000000
    // KiB.
    EXPECT_EQ(status.avail_page_file, 11000000ull * 1024);

    PerformanceInformation info;
    ASSERT_TRUE(os.k32_get_performance_info(&info, sizeof info));
    // Pages are counted in the size of the machine running the test, so the expectations divide by
    // it. With 4096-byte pages, commit_total is 9000000 * 1024 / 4096 = 2250000.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(info.page_size, page);
    EXPECT_EQ(info.cb, 104u);
    EXPECT_EQ(info.commit_total, 9000000ull * 1024 / page);
    EXPECT_EQ(info.commit_limit, 20000000ull * 1024 / page);
    EXPECT_EQ(info.physical_total, 16384000ull * 1024 / page);
    EXPECT_EQ(info.system_cache, (3072000ull + 200000) * 1024 / page);  // Cached + SReclaimable, not Buffers
    // Three separate kernel figures are added before the division, so rounding to pages happens
    // once.
    EXPECT_EQ(info.kernel_nonpaged, (120000ull + 16000 + 40000) * 1024 / page);
}

TEST(LinuxOsMemory, OldKernelWithoutMemAvailableEstimatesIt) {
    LinuxOs os(fixture_tree("tablet"));
    MemoryStatusEx status;
    ASSERT_TRUE(os.global_memory_status_ex(&status));
    // The estimate is the sum of three figures, 700000 KiB in all.
    EXPECT_EQ(status.avail_phys, (500000ull + 10000 + 190000) * 1024);
    EXPECT_EQ(status.avail_page_file, 0u);  // commit above its limit
}

TEST(LinuxOsMemory, BadArgumentsFailWithTheirErrors) {
    LinuxOs os(fixture_tree("laptop"));
    MemoryStatusEx status;
    // The caller states the structure's size in length, and a wrong one is refused before the call
    // succeeds with any data.
    status.length = 60;
    EXPECT_FALSE(os.global_memory_status_ex(&status));
    EXPECT_EQ(os.get_last_error(), kErrorInvalidParameter);
    PerformanceInformation info;
    // The size expected is 104, as cb shows above, so 100 is too short and has its own error code.
    EXPECT_FALSE(os.k32_get_performance_info(&info, 100));
    EXPECT_EQ(os.get_last_error(), kErrorBadLength);
}

// --- this machine ---------------------------------------------------------------

TEST(LiveMemory, MemoryTotalsMatchMeminfo) {
    Live live(make_memory_backend());
    uint64_t total_kib = 0;
    std::istringstream meminfo(slurp("/proc/meminfo"));
    // The label is nine characters long; stoull skips the blanks after it and stops at the unit.
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind("MemTotal:", 0) == 0) total_kib = std::stoull(line.substr(9));
    ASSERT_GT(total_kib, 0u);
    live.sample();
    EXPECT_EQ(live.value("memory.total"), static_cast<double>(total_kib) * 1024);
    EXPECT_LE(live.value("memory.available_bytes"), live.value("memory.total"));
    // Used and available must come from the same reading, or their sum would drift from the total.
    EXPECT_DOUBLE_EQ(live.value("memory.used") + live.value("memory.available_bytes"), live.value("memory.total"));
    EXPECT_NEAR(live.value("memory.available") + live.value("memory.used_ratio"), 1.0, 1e-12);
    EXPECT_GT(live.value("memory.commit_limit"), 0.0);
    EXPECT_LT(live.value("memory.system_cache"), live.value("memory.total"));
}

}  // namespace
}  // namespace zt::win::os

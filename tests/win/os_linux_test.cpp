// The Linux layer's processor, memory and power parsers on fixture trees.
#include "win/os_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace zt::win::os {
namespace {

// Runs the Linux layer's processor, memory and power calls on small fixture trees and compares the
// answers with figures worked out from them. The laptop tree covers the full case, the tablet tree
// the fallbacks for absent files, and the empty tree the failures. Each test builds its own
// LinuxOs on one tree, so no state passes between tests. Expected values follow the Windows
// conventions: times in 100 ns units, sizes in bytes or pages, and buffers checked by length
// before they are filled.
LinuxRoots fixture(const std::string& name) {
    std::string base = std::string(ZT_TEST_DATA_DIR) + "/" + name;
    return {base + "/proc", base + "/sys", base + "/dev"};
}

// Converts clock ticks to 100 ns units. At 100 ticks a second one tick is 100000 units, so 1200
// ticks become 120000000, or 12 s. The division comes first, so the result is exact when the tick
// rate divides 10000000.
uint64_t ticks(uint64_t clock_ticks) {
    return clock_ticks * (10'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

// Follows the two-call protocol: the first call has no buffer, fails and gives the needed length,
// and the second fills a buffer of that length. The last error must be read straight after the
// failing call, before another call can replace it.
std::vector<ProcessorCoreRecord> core_records(LinuxOs& os) {
    uint32_t length = 0;
    EXPECT_FALSE(os.get_logical_processor_information_ex(kRelationProcessorCore, nullptr, &length));
    EXPECT_EQ(os.get_last_error(), kErrorInsufficientBuffer);
    std::vector<ProcessorCoreRecord> records(length / sizeof(ProcessorCoreRecord));
    // The record count above rounds down, so a remainder would mean a buffer shorter than the
    // length passed below.
    EXPECT_EQ(length % sizeof(ProcessorCoreRecord), 0u);
    uint32_t filled = length;
    EXPECT_TRUE(os.get_logical_processor_information_ex(kRelationProcessorCore, records.data(), &filled));
    EXPECT_EQ(filled, length);
    return records;
}

TEST(LinuxOsCpu, LaptopTopologyGivesSmtCoresAndCapacityClasses) {
    LinuxOs os(fixture("laptop"));
    EXPECT_EQ(os.get_active_processor_group_count(), 1);
    EXPECT_EQ(os.get_active_processor_count(0), 4u);
    EXPECT_EQ(os.get_active_processor_count(kAllProcessorGroups), 4u);
    // Group 1 doesn't exist: the four processors all sit in group 0.
    EXPECT_EQ(os.get_active_processor_count(1), 0u);

    auto records = core_records(os);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].group_mask.mask, 0b0011u);  // SMT siblings share a core
    EXPECT_EQ(records[0].flags, 1);
    EXPECT_EQ(records[0].efficiency_class, 1);  // the larger capacity ranks higher
    // Bits are processor numbers: processors 0 and 1 form the first core, 2 the second and 3 the
    // third, which makes three records for four processors.
    EXPECT_EQ(records[1].group_mask.mask, 0b0100u);
    EXPECT_EQ(records[1].efficiency_class, 0);
    EXPECT_EQ(records[2].group_mask.mask, 0b1000u);
    for (const auto& r : records) {
        // In the Windows layout a reader steps from record to record by this size, so it must
        // match the spacing in the buffer.
        EXPECT_EQ(r.size, 48u);
        EXPECT_EQ(r.group_count, 1);
        EXPECT_EQ(r.group_mask.group, 0);
    }
}

TEST(LinuxOsCpu, SparseOnlineCpusAreNumberedInOrderWithoutCapacity) {
    LinuxOs os(fixture("tablet"));  // CPUs 0 and 2 online, no cpu_capacity
    EXPECT_EQ(os.get_active_processor_count(kAllProcessorGroups), 2u);
    auto records = core_records(os);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].group_mask.mask, 0b01u);
    EXPECT_EQ(records[1].group_mask.mask, 0b10u);  // CPU 2 is processor 1
    // Without capacities both cores fall into class 0, which says that no difference is known.
    EXPECT_EQ(records[0].efficiency_class, 0);
    EXPECT_EQ(records[1].efficiency_class, 0);
}

TEST(LinuxOsCpu, SystemTimesFoldIowaitIntoIdleAndIdleIntoKernel) {
    LinuxOs os(fixture("laptop"));
    FileTime idle, kernel, user;
    ASSERT_TRUE(os.get_system_times(&idle, &kernel, &user));
    // user 1000 nice 200 system 300 idle 5000 iowait 100 irq 10 softirq 20 steal 30 (guest 7 is inside user)
    EXPECT_EQ(to_u64(idle), ticks(5100));
    // Idle is part of kernel time on Windows, so the 5100 idle ticks are added to 360 of system,
    // irq, softirq and steal. Without them a load calculation would see idle grow more than
    // kernel.
    EXPECT_EQ(to_u64(kernel), ticks(300 + 10 + 20 + 30 + 5100));
    // User is 1000 plus 200 nice. The 7 guest ticks are not added, as they would count twice.
    EXPECT_EQ(to_u64(user), ticks(1200));
}

TEST(LinuxOsCpu, PerProcessorTimesFollowTheSizeProtocol) {
    LinuxOs os(fixture("laptop"));
    NtQuerySystemInformationFn entry = os.nt_query_system_information_entry();
    ASSERT_NE(entry, nullptr);
    std::vector<SystemProcessorPerformanceInformation> times(4);
    uint32_t returned = 0;

    // 47 bytes is one short of a single record. The call fails but still reports the 192 bytes
    // that all four processors need.
    EXPECT_EQ((os.*entry)(kSystemProcessorPerformanceInformation, times.data(), 47, &returned),
              kStatusInfoLengthMismatch);
    EXPECT_EQ(returned, 4u * 48);

    ASSERT_EQ((os.*entry)(kSystemProcessorPerformanceInformation, times.data(), 4 * 48, &returned), kStatusSuccess);
    EXPECT_EQ(returned, 4u * 48);
    EXPECT_EQ(static_cast<uint64_t>(times[0].idle_time), ticks(1050));
    EXPECT_EQ(static_cast<uint64_t>(times[0].kernel_time), ticks(100 + 5 + 10 + 10 + 1050));
    EXPECT_EQ(static_cast<uint64_t>(times[0].user_time), ticks(500));
    EXPECT_EQ(static_cast<uint64_t>(times[3].idle_time), ticks(1310));

    // A buffer for two processors gets two.
    ASSERT_EQ((os.*entry)(kSystemProcessorPerformanceInformation, times.data(), 2 * 48 + 20, &returned),
              kStatusSuccess);
    // Whole records are written: 116 bytes hold two of 48, and the 20 left over stay unused.
    EXPECT_EQ(returned, 2u * 48);

    // The buffer is large enough here, so the unknown class alone causes the failure.
    EXPECT_EQ((os.*entry)(kSystemProcessInformation + 1000, times.data(), 4 * 48, &returned),
              kStatusInvalidInfoClass);
}

TEST(LinuxOsCpu, ClockFromCpufreqSkipsUnknownAndNeedsRoomForAll) {
    LinuxOs os(fixture("laptop"));
    std::vector<ProcessorPowerInformation> power(4);
    // Room for three of four processors is refused outright, unlike the time query above, which
    // fills as many records as fit.
    EXPECT_EQ(os.call_nt_power_information(kProcessorInformation, nullptr, 0, power.data(), 3 * 24),
              kStatusBufferTooSmall);
    ASSERT_EQ(os.call_nt_power_information(kProcessorInformation, nullptr, 0, power.data(), 4 * 24), kStatusSuccess);
    EXPECT_EQ(power[0].current_mhz, 2400u);
    EXPECT_EQ(power[1].current_mhz, 2600u);
    EXPECT_EQ(power[2].current_mhz, 1200u);
    // An unknown clock reads 0 but keeps its entry, so index and processor number still agree.
    EXPECT_EQ(power[3].current_mhz, 0u);
    EXPECT_EQ(power[0].max_mhz, 3000u);
    EXPECT_EQ(power[3].number, 3u);
}

TEST(LinuxOsCpu, ClockFallsBackToCpuinfoByCpuNumber) {
    LinuxOs os(fixture("tablet"));
    std::vector<ProcessorPowerInformation> power(2);
    ASSERT_EQ(os.call_nt_power_information(kProcessorInformation, nullptr, 0, power.data(), 2 * 24), kStatusSuccess);
    EXPECT_EQ(power[0].current_mhz, 1800u);
    // Index 1 must be looked up as CPU 2; using the index as the CPU number would miss it.
    EXPECT_EQ(power[1].current_mhz, 2201u);  // CPU 2, rounded
}

TEST(LinuxOsMemory, LaptopMeminfoInBytesAndPages) {
    LinuxOs os(fixture("laptop"));
    MemoryStatusEx status;
    ASSERT_TRUE(os.global_memory_status_ex(&status));
    EXPECT_EQ(status.total_phys, 16384000ull * 1024);
    EXPECT_EQ(status.avail_phys, 4096000ull * 1024);
    // 12288000 of 16384000 KiB are in use, which is 75 percent.
    EXPECT_EQ(status.memory_load, 75u);
    EXPECT_EQ(status.total_page_file, 20000000ull * 1024);
    // The commit limit less what is committed: 20000000 - 9000000 KiB.
    EXPECT_EQ(status.avail_page_file, 11000000ull * 1024);

    PerformanceInformation info;
    ASSERT_TRUE(os.k32_get_performance_info(&info, sizeof info));
    // Asked from the system because page size differs between machines. With 4096-byte pages the
    // 9000000 KiB committed become 2250000 pages.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(info.page_size, page);
    EXPECT_EQ(info.cb, 104u);
    EXPECT_EQ(info.commit_total, 9000000ull * 1024 / page);
    EXPECT_EQ(info.commit_limit, 20000000ull * 1024 / page);
    EXPECT_EQ(info.physical_total, 16384000ull * 1024 / page);
    EXPECT_EQ(info.system_cache, (102400ull + 3072000) * 1024 / page);
    EXPECT_EQ(info.kernel_nonpaged, (120000ull + 16000 + 40000) * 1024 / page);
}

TEST(LinuxOsMemory, OldKernelWithoutMemAvailableEstimatesIt) {
    LinuxOs os(fixture("tablet"));
    MemoryStatusEx status;
    ASSERT_TRUE(os.global_memory_status_ex(&status));
    EXPECT_EQ(status.avail_phys, (500000ull + 10000 + 190000) * 1024);
    // An unsigned subtraction would wrap to a huge free amount here, so the result is held at 0.
    EXPECT_EQ(status.avail_page_file, 0u);  // commit above its limit
}

TEST(LinuxOsMemory, BadArgumentsFailWithTheirErrors) {
    LinuxOs os(fixture("laptop"));
    MemoryStatusEx status;
    // The caller states the structure's size in this field, and a wrong one is refused before
    // anything is filled in. The other tests keep the default.
    status.length = 60;
    EXPECT_FALSE(os.global_memory_status_ex(&status));
    EXPECT_EQ(os.get_last_error(), kErrorInvalidParameter);
    PerformanceInformation info;
    // 100 is less than the 104 bytes the call reports in cb, and this function has its own error
    // code for that.
    EXPECT_FALSE(os.k32_get_performance_info(&info, 100));
    EXPECT_EQ(os.get_last_error(), kErrorBadLength);
}

TEST(LinuxOsPower, ChargingLaptopOnMainsIgnoresDeviceBatteries) {
    LinuxOs os(fixture("laptop"));
    SystemPowerStatus s;
    ASSERT_TRUE(os.get_system_power_status(&s));
    EXPECT_EQ(s.ac_line_status, kAcLineOnline);
    EXPECT_EQ(s.battery_life_percent, 80);
    // Level and charging are separate bits in one byte, so both must be set together.
    EXPECT_EQ(s.battery_flag, kBatteryFlagHigh | kBatteryFlagCharging);
    EXPECT_EQ(s.battery_life_time, kBatteryLifeUnknown);  // not on battery
}

TEST(LinuxOsPower, DischargingTabletDerivesAcAndTimeFromCharge) {
    LinuxOs os(fixture("tablet"));
    SystemPowerStatus s;
    ASSERT_TRUE(os.get_system_power_status(&s));
    EXPECT_EQ(s.ac_line_status, kAcLineOffline);  // no mains supply: from the battery's status
    EXPECT_EQ(s.battery_life_percent, 75);
    // With no charging bit and mains offline, battery_charge_state would read this as discharging.
    EXPECT_EQ(s.battery_flag, kBatteryFlagHigh);
    EXPECT_EQ(s.battery_life_time, 3u * 3600);  // 3 Ah at 1 A
}

TEST(LinuxOs, EmptyRootAnswersAbsentCleanly) {
    LinuxOs os(fixture("empty"));
    EXPECT_EQ(os.get_active_processor_count(kAllProcessorGroups), 0u);
    EXPECT_EQ(os.get_last_error(), kErrorFileNotFound);
    uint32_t length = 0;
    EXPECT_FALSE(os.get_logical_processor_information_ex(kRelationProcessorCore, nullptr, &length));
    FileTime t;
    EXPECT_FALSE(os.get_system_times(&t, &t, &t));
    std::vector<SystemProcessorPerformanceInformation> times(1);
    uint32_t returned = 0;
    // Status codes are signed and failures are negative, so the sign is enough and the exact code
    // is left open.
    EXPECT_LT(os.nt_query_system_information(kSystemProcessorPerformanceInformation, times.data(), 48, &returned), 0);
    ProcessorPowerInformation power;
    EXPECT_LT(os.call_nt_power_information(kProcessorInformation, nullptr, 0, &power, 24), 0);
    MemoryStatusEx status;
    EXPECT_FALSE(os.global_memory_status_ex(&status));
    PerformanceInformation info;
    EXPECT_FALSE(os.k32_get_performance_info(&info, sizeof info));
    SystemPowerStatus s;
    // Unlike the calls before it, this one succeeds on an empty tree, because having no battery is
    // a valid answer.
    ASSERT_TRUE(os.get_system_power_status(&s));  // no supplies: a machine without a battery
    EXPECT_EQ(s.battery_flag, kBatteryFlagNoBattery);
    EXPECT_EQ(s.ac_line_status, kAcLineOnline);
}

TEST(LinuxOs, CpuListParserRejectsMalformedLists) {
    std::vector<uint32_t> cpus;
    ASSERT_TRUE(parse_cpu_list("0-2,5,7-8\n", cpus));
    EXPECT_EQ(cpus, (std::vector<uint32_t>{0, 1, 2, 5, 7, 8}));
    // An empty list is valid, and the six numbers from the call before must be gone.
    ASSERT_TRUE(parse_cpu_list("\n", cpus));
    EXPECT_TRUE(cpus.empty());
    // In order: a reversed range, no number, an empty item, a range without an end, trailing text,
    // and a range too large to expand.
    for (const char* bad : {"3-1", "a", "1,,2", "0-", "1-2x", "0-4000000"}) EXPECT_FALSE(parse_cpu_list(bad, cpus)) << bad;
}

TEST(LinuxOs, Utf8ToUtf16ReplacesEachInvalidByte) {
    EXPECT_EQ(utf8_bytes_to_utf16("a\xC3\xA9z"), u"a\u00E9z");
    // A character above U+FFFF takes two UTF-16 units, a surrogate pair.
    EXPECT_EQ(utf8_bytes_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf8_bytes_to_utf16("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(utf8_bytes_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");        // overlong
    EXPECT_EQ(utf8_bytes_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
    // Both bytes begin a valid three-byte sequence, yet each gives its own replacement instead of
    // one for the whole.
    EXPECT_EQ(utf8_bytes_to_utf16("\xE2\x82"), u"\uFFFD\uFFFD");        // cut
}

}  // namespace
}  // namespace zt::win::os

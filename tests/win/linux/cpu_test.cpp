// The Linux layer's processor calls on fixture trees, and the processor
// source on this machine, checked against /proc and /sys read here, never
// against fixed numbers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "win/cpu_backend.h"
#include "win/linux/linux_rig.h"

namespace zt::win::os {
namespace {

using test::fixture_tree;
using test::Live;
using test::slurp;

// Converts clock ticks into the 100 ns units of Windows times. With 100 ticks a second, one tick
// is 10,000,000 / 100 = 100,000 units, so ticks(5100) is 510,000,000. The division comes first, so
// the result is exact only when the clock rate divides ten million.
uint64_t ticks(uint64_t clock_ticks) {
    return clock_ticks * (10'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
}

// Asks twice: the call without a buffer must fail and give the length in bytes, the second fills a
// buffer of that length. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::vector<ProcessorCoreRecord> core_records(LinuxOs& os) {
    uint32_t length = 0;
    EXPECT_FALSE(os.get_logical_processor_information_ex(kRelationProcessorCore, nullptr, &length));
    EXPECT_EQ(os.get_last_error(), kErrorInsufficientBuffer);
    std::vector<ProcessorCoreRecord> records(length / sizeof(ProcessorCoreRecord));
    // The division above drops a remainder, so a length that ends inside a record would otherwise
    // pass unnoticed.
    EXPECT_EQ(length % sizeof(ProcessorCoreRecord), 0u);
    uint32_t filled = length;
    EXPECT_TRUE(os.get_logical_processor_information_ex(kRelationProcessorCore, records.data(), &filled));
    EXPECT_EQ(filled, length);
    return records;
}

TEST(LinuxOsCpu, LaptopTopologyGivesSmtCoresAndCapacityClasses) {
    LinuxOs os(fixture_tree("laptop"));
    EXPECT_EQ(os.get_active_processor_group_count(), 1);
    EXPECT_EQ(os.get_active_processor_count(0), 4u);
    EXPECT_EQ(os.get_active_processor_count(kAllProcessorGroups), 4u);
    // There is only group 0; asking for a group past the last gives zero processors.
    EXPECT_EQ(os.get_active_processor_count(1), 0u);

    auto records = core_records(os);
    // Four processors make three cores. The masks 0011, 0100 and 1000 cover each processor once.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].group_mask.mask, 0b0011u);  // SMT siblings share a core
    EXPECT_EQ(records[0].flags, 1);
    EXPECT_EQ(records[0].efficiency_class, 1);  // the larger capacity ranks higher
    EXPECT_EQ(records[1].group_mask.mask, 0b0100u);
    // Classes are ranks counted from 0, not the capacity figures themselves.
    EXPECT_EQ(records[1].efficiency_class, 0);
    EXPECT_EQ(records[2].group_mask.mask, 0b1000u);
    for (const auto& r : records) {
        EXPECT_EQ(r.size, 48u);
        EXPECT_EQ(r.group_count, 1);
        EXPECT_EQ(r.group_mask.group, 0);
    }
}

TEST(LinuxOsCpu, SparseOnlineCpusAreNumberedInOrderWithoutCapacity) {
    LinuxOs os(fixture_tree("tablet"));  // CPUs 0 and 2 online, no cpu_capacity
    EXPECT_EQ(os.get_active_processor_count(kAllProcessorGroups), 2u);
    auto records = core_records(os);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].group_mask.mask, 0b01u);
    EXPECT_EQ(records[1].group_mask.mask, 0b10u);  // CPU 2 is processor 1
    // With no capacities to compare, no core ranks above another.
    EXPECT_EQ(records[0].efficiency_class, 0);
    EXPECT_EQ(records[1].efficiency_class, 0);
}

TEST(LinuxOsCpu, SystemTimesFoldIowaitIntoIdleAndIdleIntoKernel) {
    LinuxOs os(fixture_tree("laptop"));
    FileTime idle, kernel, user;
    ASSERT_TRUE(os.get_system_times(&idle, &kernel, &user));
    // user 1000 nice 200 system 300 idle 5000 iowait 100 irq 10 softirq 20 steal 30 (guest 7 is inside user)
    EXPECT_EQ(to_u64(idle), ticks(5100));
    // Kernel time contains idle time, as on Windows, so busy time is kernel + user - idle: here
    // 5460 + 1200 - 5100 = 1560 ticks.
    EXPECT_EQ(to_u64(kernel), ticks(300 + 10 + 20 + 30 + 5100));
    // 1000 user and 200 nice; adding guest time would count it twice.
    EXPECT_EQ(to_u64(user), ticks(1200));
}

TEST(LinuxOsCpu, PerProcessorTimesFollowTheSizeProtocol) {
    LinuxOs os(fixture_tree("laptop"));
    NtQuerySystemInformationFn entry = os.nt_query_system_information_entry();
    // The entry is a pointer to a member function, called through os.*entry below, so a null one
    // has to end the test here.
    ASSERT_NE(entry, nullptr);
    std::vector<SystemProcessorPerformanceInformation> times(4);
    uint32_t returned = 0;

    // 47 bytes is one short of a single record, so nothing fits, yet the returned length still
    // tells what all four processors need.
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
    // 2 * 48 + 20 is 116 bytes; the 20 left over hold no whole record, so 96 are reported.
    EXPECT_EQ(returned, 2u * 48);

    EXPECT_EQ((os.*entry)(kSystemProcessInformation + 1000, times.data(), 4 * 48, &returned),
              kStatusInvalidInfoClass);
}

TEST(LinuxOsCpu, ClockFromCpufreqSkipsUnknownAndNeedsRoomForAll) {
    LinuxOs os(fixture_tree("laptop"));
    std::vector<ProcessorPowerInformation> power(4);
    // Unlike the processor times above, a buffer for three of the four processors is refused as a
    // whole, not filled in part.
    EXPECT_EQ(os.call_nt_power_information(kProcessorInformation, nullptr, 0, power.data(), 3 * 24),
              kStatusBufferTooSmall);
    ASSERT_EQ(os.call_nt_power_information(kProcessorInformation, nullptr, 0, power.data(), 4 * 24), kStatusSuccess);
    EXPECT_EQ(power[0].current_mhz, 2400u);
    EXPECT_EQ(power[1].current_mhz, 2600u);
    EXPECT_EQ(power[2].current_mhz, 1200u);  // 1,199,600 kHz to the nearest MHz, not cut to 1199
    // A processor without a known clock reports 0 and does not fail the call for the others.
    EXPECT_EQ(power[3].current_mhz, 0u);
    EXPECT_EQ(power[0].max_mhz, 3000u);  // 2,999,600 kHz
    EXPECT_EQ(power[3].number, 3u);
}

TEST(LinuxOsCpu, ClockFallsBackToCpuinfoByCpuNumberUntilTheLayoutCheck) {
    test::TreeCopy tree("tablet");
    LinuxOs os(tree.roots());
    std::vector<ProcessorPowerInformation> power(2);
    auto clocks = [&] {
        EXPECT_EQ(os.call_nt_power_information(kProcessorInformation, nullptr, 0, power.data(), 2 * 24),
                  kStatusSuccess);
        return std::vector<uint32_t>{power[0].current_mhz, power[1].current_mhz};
    };
    // Cpuinfo entries are matched by CPU number, then placed by processor index: the clock of CPU
    // 2 lands in element 1. 2200.600 rounds up to 2201.
    EXPECT_EQ(clocks(), (std::vector<uint32_t>{1800, 2201}));  // 1800.400 and 2200.600 MHz of CPUs 0 and 2

    // cpufreq appears: the samples go on without looking for it until the
    // processor layout is asked for again.
    for (const char* cpu : {"cpu0", "cpu2"}) {
        std::filesystem::create_directories(tree.dir / "sys/devices/system/cpu" / cpu / "cpufreq");
        tree.write(std::string("sys/devices/system/cpu/") + cpu + "/cpufreq/scaling_cur_freq", "3100500\n");
    }
    EXPECT_EQ(clocks(), (std::vector<uint32_t>{1800, 2201}));
    // This call is the layout check. Without it the next sample would still give the cpuinfo
    // clocks.
    EXPECT_EQ(os.get_active_processor_group_count(), 1);
    // 3,100,500 kHz is 3100.5 MHz, and the half rounds up.
    EXPECT_EQ(clocks(), (std::vector<uint32_t>{3101, 3101}));
}

// --- this machine ---------------------------------------------------------------

std::vector<uint32_t> online_cpus() {
    std::vector<uint32_t> cpus;
    EXPECT_TRUE(os::parse_cpu_list(slurp("/sys/devices/system/cpu/online"), cpus));
    return cpus;
}

TEST(LiveCpu, BusyPinnedThreadLoadsItsCore) {
    std::vector<uint32_t> cpus = online_cpus();
    ASSERT_FALSE(cpus.empty());
    cpu_set_t allowed;
    // The process may be barred from some online CPUs, and pinning to one of those would fail.
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    size_t index = cpus.size();
    // Searches from the last CPU down. The test runs before the decrement, so the unsigned index
    // ends at 0 without wrapping into the body. If nothing matches, index keeps the list's size
    // and the assertion below stops the test.
    for (size_t i = cpus.size(); i-- > 0;)
        if (CPU_ISSET(cpus[i], &allowed)) {
            // This is the position in the online list, not the CPU number: with CPUs 0 and 2
            // online, CPU 2 is cpu.core.1. Pinning uses the number, the metric names the position.
            index = i;
            break;
        }
    ASSERT_LT(index, cpus.size());

    Live live(make_cpu_backend());
    EXPECT_EQ(live.catalogue.find("cpu.core." + std::to_string(cpus.size() - 1) + ".load") != kNoMetric, true);
    EXPECT_EQ(live.catalogue.find("cpu.core." + std::to_string(cpus.size()) + ".load"), kNoMetric);

    std::atomic<bool> stop{false};
    // Set in the thread but asserted only after the join: leaving the test while the thread is
    // still joinable would terminate the program.
    std::atomic<bool> pinned{false};
    std::thread spinner([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[index], &one);
        pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        // Volatile makes every addition a real memory access, so the loop keeps its work.
        volatile uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The first sample is the starting point. Times are running totals, so each load below covers
    // the 250 ms or so since the sample before it.
    live.sample();
    EXPECT_EQ(live.value("cpu.cores"), static_cast<double>(cpus.size()));
    double sum = 0.0;
    const int kSamples = 4;
    for (int i = 0; i < kSamples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        live.sample();
        std::string core = "cpu.core." + std::to_string(index);
        double load = live.value(core + ".load");
        sum += load;
        // Shares stay shares and add up.
        for (const char* k : {"cpu.load", "cpu.load.user", "cpu.load.system"}) {
            EXPECT_GE(live.value(k), 0.0) << k;
            EXPECT_LE(live.value(k), 1.0) << k;
        }
        EXPECT_NEAR(live.value(core + ".user") + live.value(core + ".system"), load, 1e-9);
        EXPECT_NEAR(live.value("cpu.load.user") + live.value("cpu.load.system"), live.value("cpu.load"), 1e-9);
    }
    // Must come before the join, which would otherwise wait forever.
    stop = true;
    spinner.join();
    ASSERT_TRUE(pinned);
    // The mean of four samples may fall to 0.85, which leaves room for other work that takes the
    // core for a while.
    EXPECT_GT(sum / kSamples, 0.85);
    EXPECT_LE(sum / kSamples, 1.0);
    // Not every machine tells its clock, so a missing frequency passes; one that is there must be
    // marked as reported and be above zero.
    if (live.valid("cpu.frequency")) {
        EXPECT_EQ(live.status("cpu.frequency"), kSampleReported);
        EXPECT_GT(live.value("cpu.frequency"), 0.0);
    }
}

}  // namespace
}  // namespace zt::win::os

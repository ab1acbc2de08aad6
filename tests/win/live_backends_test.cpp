// The processor, memory and system sources on this machine, checked
// against /proc and /sys read here, never against fixed numbers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backend_rig.h"
#include "win/cpu_backend.h"
#include "win/memory_backend.h"
#include "win/os_linux.h"
#include "win/system_backend.h"

namespace zt::win {
namespace {

// A path that cannot be opened gives an empty string, not an error. The callers rely on this: the
// battery check treats a missing attribute as an empty one.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The result maps position to processor number, and the two differ when numbers are skipped: an
// online list of 0-1,4 gives {0, 1, 4}, where position 2 is processor 4. Metric names use the
// position, the affinity mask the number.
std::vector<uint32_t> online_cpus() {
    std::vector<uint32_t> cpus;
    EXPECT_TRUE(os::parse_cpu_list(slurp("/sys/devices/system/cpu/online"), cpus));
    return cpus;
}

struct Live : test::FrameView {
    std::unique_ptr<Backend> backend;
    // The pointer has been moved out of b by the time the body runs, so the description must go
    // through the member.
    explicit Live(std::unique_ptr<Backend> b) : backend(std::move(b)) { describe_with(*backend); }
    void sample() { sample_with(*backend); }
};

TEST(LiveBackends, BusyPinnedThreadLoadsItsCore) {
    std::vector<uint32_t> cpus = online_cpus();
    ASSERT_FALSE(cpus.empty());
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    size_t index = cpus.size();
    // Walks down from the last position, because i is tested before it is decremented: with 4
    // processors it visits 3, 2, 1, 0. If the process may run on none of them, index keeps the
    // value cpus.size() and the assertion after the loop stops the test.
    for (size_t i = cpus.size(); i-- > 0;)
        if (CPU_ISSET(cpus[i], &allowed)) {
            index = i;
            break;
        }
    ASSERT_LT(index, cpus.size());

    Live live(make_cpu_backend());
    // Cores are numbered by position from 0, so the last name exists and the one after it does
    // not.
    EXPECT_EQ(live.catalogue.find("cpu.core." + std::to_string(cpus.size() - 1) + ".load") != kNoMetric, true);
    EXPECT_EQ(live.catalogue.find("cpu.core." + std::to_string(cpus.size()) + ".load"), kNoMetric);

    std::atomic<bool> stop{false};
    std::atomic<bool> pinned{false};
    std::thread spinner([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus[index], &one);
        pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        // The volatile counter keeps the additions as real work in each turn of the loop.
        volatile uint64_t x = 0;
        while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
    // Lets the thread start and pin itself before the first sample, so that the intervals measured
    // below are spent spinning on the chosen core.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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
    // The join comes before the fatal assertion on pinned: that assertion returns from the test,
    // and destroying a thread that is still joinable ends the whole program.
    stop = true;
    spinner.join();
    ASSERT_TRUE(pinned);
    // The mean is judged, not each sample, so one disturbed interval is tolerated: 0.6, 1.0, 1.0
    // and 1.0 average 0.9 and pass.
    EXPECT_GT(sum / kSamples, 0.85);
    EXPECT_LE(sum / kSamples, 1.0);
    if (live.valid("cpu.frequency")) {
        EXPECT_EQ(live.status("cpu.frequency"), kSampleReported);
        EXPECT_GT(live.value("cpu.frequency"), 0.0);
    }
}

TEST(LiveBackends, MemoryTotalsMatchMeminfo) {
    Live live(make_memory_backend());
    uint64_t total_kib = 0;
    std::istringstream meminfo(slurp("/proc/meminfo"));
    // The prefix "MemTotal:" is 9 characters long; std::stoull then skips the blanks and stops
    // before the unit. The total stays 0 if no such line is found, which the assertion below
    // catches.
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind("MemTotal:", 0) == 0) total_kib = std::stoull(line.substr(9));
    ASSERT_GT(total_kib, 0u);
    live.sample();
    EXPECT_EQ(live.value("memory.total"), static_cast<double>(total_kib) * 1024);
    EXPECT_LE(live.value("memory.available_bytes"), live.value("memory.total"));
    EXPECT_DOUBLE_EQ(live.value("memory.used") + live.value("memory.available_bytes"), live.value("memory.total"));
    EXPECT_NEAR(live.value("memory.available") + live.value("memory.used_ratio"), 1.0, 1e-12);
    EXPECT_GT(live.value("memory.commit_limit"), 0.0);
    EXPECT_LT(live.value("memory.system_cache"), live.value("memory.total"));
}

TEST(LiveBackends, UptimeAndBatteryAgreeWithTheSystem) {
    Live live(make_system_backend());
    live.sample();
    double proc_uptime = std::stod(slurp("/proc/uptime"));
    // The two clocks are read one after the other, so they may differ by the time between the
    // reads.
    EXPECT_NEAR(live.value("system.uptime"), proc_uptime, 2.0);

    bool battery = false;
    std::error_code ec;
    // With an error code passed in, a missing directory gives an empty range instead of an
    // exception, and battery stays false.
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
        auto attr = [&](const char* name) {
            std::string s = slurp((e.path() / name).string());
            return s.substr(0, s.find('\n'));
        };
        // Only explicit values exclude a supply: a battery without a scope or present file yields
        // empty strings there and still counts.
        if (attr("type") == "Battery" && attr("scope") != "Device" && attr("present") != "0") battery = true;
    }
    EXPECT_EQ(live.catalogue.find("battery.level") != kNoMetric, battery);
    EXPECT_FALSE(live.backend->layout_changed());
}

}  // namespace
}  // namespace zt::win

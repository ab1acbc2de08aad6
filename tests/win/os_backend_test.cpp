// The helpers every system source shares.
#include "win/os_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "fake_os.h"

namespace zt::win {
namespace {

// The system sources' rules: every metric, constants included, goes into
// the history, and every range starts at 0 and ends at the given maximum
// (0: open).
TEST(OsMetricDescriptor, RecordsEveryKindWithRangeFromZero) {
    // The pairing of kinds and maxima shows that neither changes the other: even a constant with
    // an open range comes out recorded.
    for (MetricKind kind : {MetricKind::Value, MetricKind::Counter, MetricKind::Constant}) {
        for (double maximum : {0.0, 1.0, 5e9}) {
            MetricDescriptor d =
                make_os_metric_descriptor("a", "", MetricUnit::Count, kind, MetricGroup::Cpu, "", maximum);
            EXPECT_EQ(d.recorded, 1u) << static_cast<int>(kind);
            EXPECT_EQ(d.min, 0.0);
            EXPECT_EQ(d.max, maximum);
        }
    }
}

TEST(WriteMetric, OnlyIdsInsideTheFrameAreWritten) {
    SampleFrame frame;
    frame.reset(3);
    // Id 3 equals the frame size, so it is the first one past the end. A negative id must be
    // rejected before it is used as an unsigned index.
    for (int32_t id : {-1, 3, 1000, INT32_MIN}) write_metric(frame, id, 9.0);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(frame.values[i], 0.0);
        EXPECT_EQ(frame.status[i], kSampleMissing);
    }
    // Id 2 is the last valid one, and its neighbour stays missing, so a write touches a single
    // slot.
    write_metric(frame, 2, 4.5, kSampleReported);
    EXPECT_EQ(frame.values[2], 4.5);
    EXPECT_EQ(frame.status[2], kSampleReported);
    EXPECT_EQ(frame.status[1], kSampleMissing);
}

TEST(PerSecondRate, Cases) {
    // The counter went back from 100 to 50. An unsigned difference would wrap to a huge rate, so
    // the answer is 0.
    EXPECT_EQ(per_second_rate(100, 50, 1.0), 0.0);
    EXPECT_EQ(per_second_rate(0, 10, 0.0), 0.0);
    EXPECT_EQ(per_second_rate(0, 10, -1.0), 0.0);
    // NaN compares false with everything, so a plain "seconds <= 0" check would let it through.
    EXPECT_EQ(per_second_rate(0, 10, std::nan("")), 0.0);
    EXPECT_EQ(per_second_rate(0, 10, 4.0), 2.5);
    EXPECT_EQ(per_second_rate(0, UINT64_MAX, 1.0), static_cast<double>(UINT64_MAX));
}

TEST(CpuLoadFromTimes, Cases) {
    // The order is idle, kernel, user, and kernel time includes idle. The steps are 50, 100 and
    // 100, so the total is 200: user 100/200, system (100 - 50)/200, load the sum of both.
    CpuTimes base{1000, 5000, 3000};
    CpuLoad l = cpu_load_from_times(base, {1050, 5100, 3100});
    ASSERT_TRUE(l.valid);
    EXPECT_DOUBLE_EQ(l.user, 0.5);
    EXPECT_DOUBLE_EQ(l.system, 0.25);
    EXPECT_DOUBLE_EQ(l.load, 0.75);

    struct Case {
        CpuTimes current;
        const char* why;
    } invalid[] = {
        {{1150, 5100, 3100}, "idle grew more than kernel"},
        {{1000, 5000, 3000}, "no time passed"},
        {{999, 5100, 3100}, "idle went back"},
        {{1050, 4999, 3100}, "kernel went back"},
        {{1050, 5100, 2999}, "user went back"},
    };
    for (const auto& c : invalid) {
        CpuLoad r = cpu_load_from_times(base, c.current);
        EXPECT_FALSE(r.valid) << c.why;
        EXPECT_EQ(r.load + r.user + r.system, 0.0) << c.why;
    }
    // All idle: a valid zero load.
    CpuLoad idle = cpu_load_from_times(base, {1100, 5100, 3000});
    // Total and idle both grow by 100. The valid flag is what tells this zero from the zeros of a
    // rejected sample.
    EXPECT_TRUE(idle.valid);
    EXPECT_EQ(idle.load, 0.0);
}

TEST(EfficiencyCoreFlags, Cases) {
    using V = std::vector<int32_t>;
    // Cores below the highest class get 1 and those in it 0. With a single class, or one unknown
    // class, nothing can be compared and every flag is -1.
    EXPECT_EQ(efficiency_core_flags(V{1, 1, 0, 0}), (V{0, 0, 1, 1}));
    EXPECT_EQ(efficiency_core_flags(V{2, 0, 1}), (V{0, 1, 1}));
    EXPECT_EQ(efficiency_core_flags(V{1, 1}), (V{-1, -1}));
    EXPECT_EQ(efficiency_core_flags(V{1, -1}), (V{-1, -1}));
    EXPECT_EQ(efficiency_core_flags(V{}), V{});
}

TEST(Battery, PresentAndChargeState) {
    for (uint8_t f : {255, 128, 129, 136}) EXPECT_FALSE(battery_present(f)) << int(f);
    for (uint8_t f : {0, 1, 2, 4, 8, 9}) EXPECT_TRUE(battery_present(f)) << int(f);

    struct Case {
        uint8_t flag, ac;
        int32_t state;
    } cases[] = {
        {255, 1, -1}, {8, 1, 1}, {0, 1, 2}, {0, 0, 0}, {128, 1, -1}, {0, 255, -1}, {9, 0, 1}, {1, 1, 2},
    };
    // The charging bit (8) wins even without mains, as in {9, 0}. Otherwise the mains state
    // decides, and an unknown one (255) gives -1.
    for (const auto& c : cases)
        EXPECT_EQ(battery_charge_state(c.flag, c.ac), c.state) << int(c.flag) << " " << int(c.ac);
}

TEST(NtQueryEntry, LookedUpOnceEvenWhenAbsentAndSharedAcrossThreads) {
    test::FakeOs absent;
    absent.entry_present = false;
    EXPECT_EQ(nt_query_system_information(absent), nullptr);
    EXPECT_EQ(nt_query_system_information(absent), nullptr);
    EXPECT_EQ(absent.entry_lookups, 1u);

    test::FakeOs present;
    os::NtQuerySystemInformationFn seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own slot, so the array needs no lock; the joins come before the
    // reads.
    for (auto& s : seen) threads.emplace_back([&] { s = nt_query_system_information(present); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(present.entry_lookups, 1u);
    for (auto s : seen) EXPECT_EQ(s, &os::Os::nt_query_system_information);
}

}  // namespace
}  // namespace zt::win

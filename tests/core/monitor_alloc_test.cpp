// A steady-state tick, commit and read allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <cstdlib>
#include <new>
#include <numeric>
#include <vector>

#include "core/counting_new.h"
#include "core/monitor.h"

TEST(MonitorAllocations, SteadyStateTickAndReadsAllocateNothing) {
    zt::MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.processes_enabled = false;
    c.sample_ms = 3600000;  // one bucket per tick in both tiers, so they fill quickly
    zt::Monitor m(std::move(c));
    zt_alert_rule rule{};
    rule.id = 1;
    std::strcpy(rule.key, "cpu.load");
    rule.above = 1;
    rule.threshold = 0.5;
    rule.active = 1;
    m.set_alert_rules({rule});

    zt_monitor_status st{};
    for (int i = 0; i < 1500; ++i) m.poll(st);  // both tiers full, past the hot-plug window

    std::vector<int32_t> ids(100);
    std::iota(ids.begin(), ids.end(), 0);
    std::vector<zt_sample> out(ids.size());
    zt_ring_view view{};
    double value = 0;
    zt_alert_event events[4];

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 500; ++i) {
        m.poll(st);
        m.read_latest(ids.data(), static_cast<int32_t>(ids.size()), out.data());
        m.ring_info(3, view);
        m.latest_by_key("cpu.load", value);
        m.poll_alerts(events, 4);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(st.frames, 2000u);
}

TEST(MonitorAllocations, SteadyStateSystemTickAllocatesNothing) {
    zt::MonitorConfig c;
    c.backend = ZT_BACKEND_SYSTEM;
    c.processes_enabled = false;
    zt::Monitor m(std::move(c));
    // Spaced ticks: processor times advance in 10 ms steps, and each metric
    // allocates its history once, at its first valid sample.
    auto spaced_ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            m.tick();
        }
    };
    spaced_ticks(25);  // every source past its first readings and two layout checks
    const uint32_t generation = m.generation();

    // A minute bucket that closes may still grow its tier's ring (until the
    // tier is full); a window that crosses a minute is measured again.
    auto minute = [] { return std::chrono::system_clock::now().time_since_epoch() / std::chrono::minutes(1); };
    long counted = -1;
    for (int attempt = 0; attempt < 3 && counted < 0; ++attempt) {
        auto before = minute();
        g_allocations = 0;
        g_counting = true;
        spaced_ticks(20);
        g_counting = false;
        if (minute() == before) counted = g_allocations.load();
    }
    if (m.generation() != generation) GTEST_SKIP() << "the machine's device set changed during the test";
    ASSERT_GE(counted, 0) << "every window crossed a minute";
    EXPECT_EQ(counted, 0);
}

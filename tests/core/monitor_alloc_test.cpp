// A steady-state tick, commit and read allocate nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>
#include <numeric>
#include <vector>

#include "core/monitor.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements below pair malloc with free; the warning cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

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

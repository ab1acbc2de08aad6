// The scene data source over a simulated monitor: stepped, so every time
// and count is known, and threaded, read while its catalogue changes.
#include "view/scene_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/monitor.h"

namespace zt::view {
namespace {

// Compares what SceneSource answers with what the Monitor beneath it holds. In the stepped tests
// the monitor moves only when step polls it, so sample n, counted from 0, lies at kStepEpochMs
// plus n seconds and exact sizes and times can be expected. The last test starts the monitor's own
// thread instead and checks rules that hold at any moment, such as order, range and the lifetime
// of descriptor pointers across catalogue rebuilds.
constexpr int64_t kSecond = 1000;

void step(Monitor& m, int ticks) {
    zt_monitor_status st{};
    // A negative result is a failure. The assertion leaves this helper alone, so the calling test
    // goes on after it.
    for (int i = 0; i < ticks; ++i) ASSERT_GE(m.poll(st), 0);
}

// A step-mode simulated monitor at a 1 s period, ticked `ticks` times.
std::unique_ptr<Monitor> stepped(int ticks, bool processes = false) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.processes_enabled = processes;
    c.seed = 7;
    auto m = std::make_unique<Monitor>(std::move(c));
    step(*m, ticks);
    return m;
}

TEST(SceneSource, WithoutAMonitorEverythingIsEmpty) {
    SceneSource s;
    EXPECT_EQ(s.period_seconds(), 1.0);
    CataloguePtr a = s.catalogue(), b = s.catalogue();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size(), 0u);
    // Both pointers are still held here, so the second catalogue cannot have reused the address of
    // the first.
    EXPECT_NE(a, b) << "a new catalogue each call";
    EXPECT_EQ(s.metric("cpu.load"), nullptr);
    EXPECT_TRUE(s.keys_matching("", "").empty());
    EXPECT_TRUE(s.processes(kSortCpu).empty());
    EXPECT_TRUE(s.processes(6).empty()) << "no monitor, no reader to refuse the key";
    EXPECT_TRUE(s.series("cpu.load", 0, INT64_MAX).empty());
    const zt_monitor_status zero{};
    const zt_monitor_status st = s.stamp();
    EXPECT_EQ(std::memcmp(&st, &zero, sizeof st), 0);
    // A marker value: a failed read must leave the caller's variable as it was.
    double v = 42;
    EXPECT_FALSE(s.latest("cpu.load", v));
    EXPECT_EQ(v, 42);
    EXPECT_EQ(s.latest_or("cpu.load", -5.5), -5.5);
}

TEST(SceneSource, ReadersOfASteppedMonitor) {
    auto m = stepped(10, true);
    SceneSource s(m.get());
    EXPECT_EQ(s.period_seconds(), 1.0);
    EXPECT_EQ(s.catalogue(), m->catalogue());

    const zt_monitor_status st = s.stamp();
    EXPECT_EQ(st.frames, 10u);
    // The first tick falls on the epoch itself, so the tenth is 9 seconds later.
    EXPECT_EQ(st.t_ms, kStepEpochMs + 9 * kSecond);

    double v = -1;
    ASSERT_TRUE(s.latest("cpu.load", v));
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
    EXPECT_EQ(s.latest_or("cpu.load", -1), v);
    EXPECT_EQ(s.latest_or("no.such.key", -1), -1);

    const MetricDescriptor* d = s.metric("cpu.load");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->key, "cpu.load");
    EXPECT_EQ(s.metric("cpu.load"), d) << "the same generation reuses the cache";
    EXPECT_EQ(s.metric("cpu.loa"), nullptr);

    auto by_name = s.processes(kSortName);
    ASSERT_FALSE(by_name.empty());
    // Equal names are allowed, as several processes may share one.
    for (size_t i = 1; i < by_name.size(); ++i) EXPECT_LE(by_name[i - 1].name, by_name[i].name);
    try {
        // With a monitor the unknown key throws, whereas the source without one answers an empty
        // list for it.
        s.processes(6);
        ADD_FAILURE() << "sort key 6 was accepted";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "unknown sort");
    }
}

TEST(SceneSource, KeysMatchingKeepsCatalogueOrderAndNeverOverlapsTheParts) {
    auto m = stepped(1);
    SceneSource s(m.get());
    std::vector<std::string> all;
    for (const MetricDescriptor& d : m->catalogue()->descriptors()) all.push_back(d.key);
    EXPECT_EQ(s.keys_matching("", ""), all);

    auto reads = s.keys_matching("disk.", ".read");
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "disk.disk0.read"), 1);
    EXPECT_EQ(std::count(reads.begin(), reads.end(), "disk.read"), 0) << "9 bytes cannot hold 5 + 5";
    for (const std::string& k : reads) {
        // Searching backwards from position 0 can match at the start only, which makes this a
        // prefix test.
        EXPECT_EQ(k.rfind("disk.", 0), 0u) << k;
        EXPECT_EQ(k.substr(k.size() - 5), ".read") << k;
    }
    // The key has 8 bytes and the two parts together need 16, though each of them matches alone.
    EXPECT_EQ(s.keys_matching("cpu.load", "cpu.load"), std::vector<std::string>{}) << "both parts must fit apart";
    EXPECT_EQ(s.keys_matching("cpu.load", ""), s.keys_matching("cpu.load", ""));
}

TEST(SceneSource, SeriesReadsTheLiveRingUpToAnHourAndASecond) {
    constexpr int kTicks = 130;
    auto m = stepped(kTicks);
    SceneSource s(m.get());
    // Windows exclude their upper bound, so the end lies one period after the last sample, which
    // is at 129 seconds.
    const int64_t t0 = kStepEpochMs, end = kStepEpochMs + kTicks * kSecond;

    // One sample per tick at the step times, from <= t < to.
    auto part = s.series("cpu.load", t0 + 2 * kSecond, t0 + 5 * kSecond);
    // From 2 up to but not including 5 seconds: the samples at 2, 3 and 4.
    ASSERT_EQ(part.size(), 3u);
    const int32_t id = static_cast<int32_t>(m->catalogue()->find("cpu.load"));
    auto ring = m->ring(id, ZT_TIER_RING, t0 + 2 * kSecond, t0 + 5 * kSecond);
    for (size_t i = 0; i < part.size(); ++i) {
        EXPECT_EQ(part[i].t, double(t0 + (2 + int64_t(i)) * kSecond));
        // A live point carries the last value of its ring entry; the minute points further down
        // carry the mean.
        EXPECT_EQ(part[i].v, ring[i].last);
    }

    // A window of exactly 3,601,000 ms still reads live samples; one millisecond more switches to
    // minute buckets.
    EXPECT_FALSE(reads_minute_buckets(end - 3601000, end));
    EXPECT_TRUE(reads_minute_buckets(end - 3601001, end));
    auto live = s.series("cpu.load", end - 3601000, end);
    // The window begins long before the first tick, so all 130 samples are in it.
    ASSERT_EQ(live.size(), size_t(kTicks));
    for (int i = 0; i < kTicks; ++i) EXPECT_EQ(live[i].t, double(t0 + i * kSecond));

    auto minutes = s.series("cpu.load", end - 3601001, end);
    auto buckets = m->ring(id, ZT_TIER_MINUTE, end - 3601001, end);
    // 130 seconds split into 60, 60 and 10.
    ASSERT_EQ(minutes.size(), 3u) << "two closed minutes and the open one";
    ASSERT_EQ(buckets.size(), minutes.size());
    for (size_t i = 0; i < minutes.size(); ++i) {
        EXPECT_EQ(std::fmod(minutes[i].t, 60000.0), 0.0);
        // Points of the minute tier are stamped with the start of their minute, not its middle or
        // end.
        EXPECT_EQ(minutes[i].t, double(t0 + int64_t(i) * 60000));
        EXPECT_EQ(minutes[i].v, buckets[i].mean);
    }

    EXPECT_TRUE(s.series("no.such.key", t0, end).empty());
    EXPECT_TRUE(s.series("cpu.load", end, t0).empty()) << "a reversed window";
}

TEST(SceneSource, MinuteThresholdHoldsForExtremeWindows) {
    EXPECT_FALSE(reads_minute_buckets(0, 0));
    EXPECT_FALSE(reads_minute_buckets(0, 3601000));
    EXPECT_TRUE(reads_minute_buckets(0, 3601001));
    EXPECT_FALSE(reads_minute_buckets(INT64_MAX, INT64_MIN)) << "reversed, and overflowing as a difference";
    // The length of this window does not fit in 64 signed bits. A wrapped difference would be -1
    // and make the longest window look short.
    EXPECT_TRUE(reads_minute_buckets(INT64_MIN, INT64_MAX));
    EXPECT_TRUE(reads_minute_buckets(-3601001, 0));
}

TEST(SceneSource, DescriptorsOutliveCatalogueRebuilds) {
    auto m = stepped(110);
    SceneSource s(m.get());
    const MetricDescriptor* before = s.metric("cpu.load");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(s.metric("disk.disk4.read"), nullptr);
    const uint32_t generation = m->generation();

    step(*m, 15);  // the USB disk arrives at tick 120
    // The rebuild is what this test rests on: the source must notice the new generation and drop
    // its cached lookup, yet keep older descriptors readable.
    ASSERT_NE(m->generation(), generation);
    const MetricDescriptor* disk4 = s.metric("disk.disk4.read");
    ASSERT_NE(disk4, nullptr);
    EXPECT_EQ(disk4->key, "disk.disk4.read");
    EXPECT_EQ(before->key, "cpu.load") << "a pointer from the old catalogue still reads";
    // Five ticks with the disk; a counter's first one has no rate yet.
    EXPECT_EQ(s.series("disk.disk4.read", kStepEpochMs, kStepEpochMs + 3600000).size(), 4u);

    // 245 ticks in all, so the disk has come and gone.
    step(*m, 120);  // and leaves at tick 240
    EXPECT_EQ(s.metric("disk.disk4.read"), nullptr);
    // Read after its key has left the catalogue, so the source has to keep the old catalogue alive
    // for as long as the source itself lives.
    EXPECT_EQ(disk4->key, "disk.disk4.read");
    EXPECT_EQ(before->label, m->catalogue()->descriptors()[m->catalogue()->find("cpu.load")].label);
    // Its minutes are still in the history, but the key left the catalogue.
    EXPECT_TRUE(s.series("disk.disk4.read", kStepEpochMs, kStepEpochMs + 7200000).empty());
}

TEST(SceneSource, QueriesWhileAThreadedMonitorRebuilds) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 1.0;
    // A period of 1 ms runs through the disk's arrival and departure quickly.
    c.sample_ms = 1;
    c.seed = 11;
    Monitor m(std::move(c));
    m.start();

    SceneSource lasting(&m);  // lives across every rebuild
    // Pointers gathered from many generations, read again once the loop has ended. They belong to
    // the lasting source, as those of the per-pass source would end with it.
    std::vector<const MetricDescriptor*> kept;
    bool saw_disk4 = false, saw_disk4_leave = false;
    uint64_t last_frames = 0;
    // Bounds the loop if the monitor stops producing frames; the assertion after it then tells a
    // stall from a finished run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (m.stamp().frames < 300 && std::chrono::steady_clock::now() < deadline) {
        SceneSource s(&m);  // as the view builds one per update
        const zt_monitor_status st = s.stamp();
        EXPECT_GE(st.frames, last_frames);
        last_frames = st.frames;
        for (const std::string& key : s.keys_matching("disk.", ".read")) {
            // One past the newest stamp, because the upper bound is exclusive and the newest
            // sample should be included.
            const int64_t to = st.t_ms + 1;
            auto points = s.series(key, to - 60000, to);
            for (size_t i = 0; i < points.size(); ++i) {
                EXPECT_GE(points[i].t, double(to - 60000));
                EXPECT_LT(points[i].t, double(to));
                if (i > 0) {
                    EXPECT_GT(points[i].t, points[i - 1].t) << key;
                }
            }
            // The monitor may have rebuilt since the keys were listed, so a key that is already
            // gone is no error.
            if (const MetricDescriptor* d = lasting.metric(key)) {
                EXPECT_EQ(d->key, key);
                kept.push_back(d);
            }
        }
        const bool has_disk4 = s.metric("disk.disk4.read") != nullptr;
        // Absence counts as leaving only once the disk has been seen; before its arrival it is
        // simply not there yet.
        saw_disk4_leave |= saw_disk4 && !has_disk4;
        saw_disk4 |= has_disk4;
        // The fallback lies inside the allowed range, so a moment without a value passes.
        const double load = s.latest_or("cpu.load", 0.5);
        EXPECT_GE(load, 0.0);
        EXPECT_LE(load, 1.0);
        std::this_thread::yield();
    }
    ASSERT_GE(m.stamp().frames, 300u) << "the monitor stalled";
    EXPECT_TRUE(saw_disk4) << "the USB disk never showed";
    EXPECT_TRUE(saw_disk4_leave) << "the USB disk never left";
    for (const MetricDescriptor* d : kept) EXPECT_EQ(d->key.rfind("disk.", 0), 0u);
}

}  // namespace
}  // namespace zt::view

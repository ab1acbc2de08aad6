/*
 * Checks the ring storage behind a metric's history and the step that turns counter readings into
 * rates. A RingTimeline holds frame times; a MetricSeries holds values and either follows such a
 * timeline or keeps its own times. With a timeline, the time is advanced before the value is
 * pushed. RateState stands apart: it remembers the previous reading and replaces the next one in
 * place with the change per second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/metric_series.h"

using zt::kRingCapacity;
using zt::MetricSeries;
using zt::RateState;
using zt::RingTimeline;

namespace {

std::vector<std::pair<int64_t, float>> in_order(const MetricSeries& s) {
    std::vector<std::pair<int64_t, float>> out;
    s.for_each([&](int64_t t, float v) { out.emplace_back(t, v); });
    return out;
}

}  // namespace

TEST(RingTimeline, WrapsAtCapacity) {
    RingTimeline tl;
    EXPECT_EQ(tl.head(), -1);
    for (uint32_t i = 0; i < kRingCapacity; ++i) ASSERT_EQ(tl.times()[i], 0) << i;
    tl.advance(500);
    EXPECT_EQ(tl.head(), 0);
    EXPECT_EQ(tl.time_at(0), 500);
    for (int64_t i = 1; i < kRingCapacity; ++i) tl.advance(500 + i);
    EXPECT_EQ(tl.head(), static_cast<int32_t>(kRingCapacity - 1));
    tl.advance(-7);  // the 4097th frame reuses slot 0
    EXPECT_EQ(tl.head(), 0);
    EXPECT_EQ(tl.time_at(0), -7);
    // Slot 1 is now the oldest entry. The -7 before it shows that times need not rise.
    EXPECT_EQ(tl.time_at(1), 501);
}

// A series on a timeline, as the monitor keeps them, and one without.
class Series : public ::testing::TestWithParam<bool> {
protected:
    // The order matters on a timeline: the series writes to the slot at the timeline's head, so
    // pushing first would put the value in the slot of the previous frame.
    void commit(MetricSeries& s, int64_t t, float v) {
        if (timeline) timeline->advance(t);
        s.push(t, v);
    }
    std::shared_ptr<RingTimeline> timeline = GetParam() ? std::make_shared<RingTimeline>() : nullptr;
};

INSTANTIATE_TEST_SUITE_P(TimelineOrOwnTimes, Series, ::testing::Bool());

TEST_P(Series, EmptyView) {
    MetricSeries s(timeline);
    zt_ring_view v;
    s.view(v);
    EXPECT_EQ(v.head, -1);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.capacity, kRingCapacity);
    EXPECT_EQ(v.values, s.values());
    EXPECT_EQ(v.times, timeline ? timeline->times() : s.times());
    for (uint32_t i = 0; i < kRingCapacity; ++i) ASSERT_TRUE(std::isnan(v.values[i])) << i;
    for (uint32_t i = 0; i < kRingCapacity; ++i) ASSERT_EQ(v.times[i], 0) << i;
    EXPECT_TRUE(in_order(s).empty());
}

TEST_P(Series, HeadCountAndWrap) {
    MetricSeries s(timeline);
    // Taken before the first commit and compared at the end, because a ring view hands these
    // pointers out and its reader relies on them staying put.
    const float* values = s.values();
    const int64_t* times = s.times();
    commit(s, 1000, 1.0f);
    EXPECT_EQ(s.head(), 0);
    EXPECT_EQ(s.count(), 1u);
    commit(s, 2000, std::numeric_limits<float>::quiet_NaN());
    commit(s, 3000, 3.0f);
    auto got = in_order(s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(int64_t{1000}, 1.0f));
    EXPECT_EQ(got[1].first, 2000);
    EXPECT_TRUE(std::isnan(got[1].second));  // a gap keeps its slot
    EXPECT_EQ(got[2], std::make_pair(int64_t{3000}, 3.0f));

    // Index i goes to slot i with time 1000 * (i + 1), so the loop fills the ring up to slot 4095
    // and the first commit is still the oldest.
    for (uint32_t i = 3; i < kRingCapacity; ++i) commit(s, 1000 + 1000 * int64_t{i}, static_cast<float>(i + 1));
    EXPECT_EQ(s.head(), static_cast<int32_t>(kRingCapacity - 1));
    EXPECT_EQ(s.count(), kRingCapacity);
    EXPECT_EQ(in_order(s).front().first, 1000);

    commit(s, 99, 4097.0f);  // the 4097th commit
    EXPECT_EQ(s.head(), 0);
    EXPECT_EQ(s.count(), kRingCapacity);
    got = in_order(s);
    ASSERT_EQ(got.size(), kRingCapacity);
    EXPECT_EQ(got.front().first, 2000);  // the oldest is the second commit
    EXPECT_EQ(got[1], std::make_pair(int64_t{3000}, 3.0f));
    EXPECT_EQ(got.back(), std::make_pair(int64_t{99}, 4097.0f));
    EXPECT_EQ(values[0], 4097.0f);
    EXPECT_EQ(times[0], 99);
    // The arrays never move.
    EXPECT_EQ(s.values(), values);
    EXPECT_EQ(s.times(), times);
}

TEST_P(Series, ClearKeepsTheArrays) {
    MetricSeries s(timeline);
    const float* values = s.values();
    for (int i = 0; i < 10; ++i) commit(s, i, 1.0f);
    // Clearing empties the series without moving the timeline: ten frames leave its head at 9, so
    // the next commit lands in slot 10, while a series with its own times starts again at slot 0.
    s.clear();
    EXPECT_EQ(s.head(), -1);
    EXPECT_EQ(s.count(), 0u);
    EXPECT_EQ(s.values(), values);
    for (uint32_t i = 0; i < kRingCapacity; ++i) ASSERT_TRUE(std::isnan(values[i])) << i;
    commit(s, 10, 2.0f);
    EXPECT_EQ(s.count(), 1u);
    EXPECT_EQ(s.head(), timeline ? 10 : 0);  // on a timeline the series follows its head
    EXPECT_EQ(in_order(s), (std::vector<std::pair<int64_t, float>>{{10, 2.0f}}));
}

TEST(RateState, Sequences) {
    struct Reading {
        bool valid;
        double value;
        int64_t t;
    };
    // A fall, or a time that does not advance, publishes nothing yet becomes the new base: 150 to
    // 120 gives no rate, then 120 to 180 in 1000 ms gives 60. A missing reading drops the base, so
    // 40 after the gap is just stored and 50 gives 10. In the far-apart row the distance is 2^64 -
    // 1 ms, more than int64_t holds; in the last row the change of 2e308 exceeds a double, so
    // nothing is published.
    const struct {
        const char* name;
        std::vector<Reading> in;
        std::vector<std::optional<double>> out;
    } cases[] = {
        {"example",
         {{true, 100, 0}, {true, 150, 1000}, {true, 150, 2000}, {true, 120, 3000}, {true, 180, 4000}},
         {std::nullopt, 50.0, 0.0, std::nullopt, 60.0}},
        {"missing once",
         {{true, 10, 0}, {true, 20, 1000}, {false, 0, 2000}, {true, 40, 3000}, {true, 50, 4000}},
         {std::nullopt, 10.0, std::nullopt, std::nullopt, 10.0}},
        {"same time", {{true, 10, 5000}, {true, 20, 5000}, {true, 30, 6000}}, {std::nullopt, std::nullopt, 10.0}},
        {"time backwards", {{true, 10, 5000}, {true, 20, 4000}, {true, 30, 5000}}, {std::nullopt, std::nullopt, 10.0}},
        {"period changes",
         {{true, 0, 0}, {true, 100, 500}, {true, 200, 2500}, {true, 230, 2510}},
         {std::nullopt, 200.0, 50.0, 3000.0}},
        {"far-apart times",
         {{true, 0, std::numeric_limits<int64_t>::min()}, {true, 1, std::numeric_limits<int64_t>::max()}},
         {std::nullopt, 1000.0 / 18446744073709551615.0}},
        {"rate overflows", {{true, -1e308, 0}, {true, 1e308, 1}}, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RateState state;
        ASSERT_EQ(c.in.size(), c.out.size());
        for (size_t k = 0; k < c.in.size(); ++k) {
            double v = c.in[k].value;
            // v goes in as the reading and comes back as the rate when update returns true.
            bool published = state.update(c.in[k].valid, v, c.in[k].t);
            EXPECT_EQ(published, c.out[k].has_value()) << k;
            if (published && c.out[k]) {
                EXPECT_DOUBLE_EQ(v, *c.out[k]) << k;
            }
        }
    }
}

/*
 * Feeds timed values into series and checks how they gather in a minute tier and an hour tier.
 * Each tier has one open bucket that collects values; a value from a later bucket closes it into a
 * point in a ring of fixed capacity. Queries return the closed points in time order, followed by
 * the open bucket if it lies in range. Snapshot and restore move a tier out of a store and into
 * one. Within a series, times may repeat but not go back, so the order of the record calls matters
 * in each test.
 */
#include "core/history_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace zt {
namespace {

constexpr int64_t kMin = 60000;
constexpr int64_t kHour = 3600000;
constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
// Needed beside 0 as a range start because times before the epoch are negative.
constexpr int64_t kFromAll = std::numeric_limits<int64_t>::min();

// Compares floats exactly, so callers must use figures that a float can hold, such as 11 / 4 =
// 2.75.
void expect_point(const zt_history_point& p, int64_t start, float min, float max, float mean, float last) {
    EXPECT_EQ(p.t_ms, start);
    EXPECT_EQ(p.min, min);
    EXPECT_EQ(p.max, max);
    EXPECT_EQ(p.mean, mean);
    EXPECT_EQ(p.last, last);
}

// 1440 minutes are one day and 720 hours are 30 days. Tiers other than 1 and 2 give 0 for both.
TEST(HistoryStore, TierConstants) {
    EXPECT_EQ(tier_bucket_ms(1), kMin);
    EXPECT_EQ(tier_bucket_ms(2), kHour);
    EXPECT_EQ(tier_capacity(1), 1440u);
    EXPECT_EQ(tier_capacity(2), 720u);
    for (int32_t bad : {0, 3, -1}) {
        EXPECT_EQ(tier_bucket_ms(bad), 0);
        EXPECT_EQ(tier_capacity(bad), 0u);
    }
}

TEST(HistoryStore, BucketStartsAtMinuteAndHourEdges) {
    struct Case {
        int64_t t, minute, hour;
    };
    // Starts round down, also below zero: -1 belongs to the minute from -60000. Plain integer
    // division would cut toward zero and put it into minute 0 together with +1.
    const Case cases[] = {
        {0, 0, 0},
        {59999, 0, 0},
        {60000, 60000, 0},
        {3599999, 3540000, 0},
        {3600000, 3600000, 3600000},
        {-1, -60000, -3600000},
        {-60000, -60000, -3600000},
        {-60001, -120000, -3600000},
        {-3600000, -3600000, -3600000},
        {-3600001, -3660000, -7200000},
        {1767225600000, 1767225600000, 1767225600000},  // 2026-01-01T00:00:00Z
        {1767225659999, 1767225600000, 1767225600000},
    };
    for (const auto& c : cases) {
        // A fresh series for each row, because a time earlier than the last one would be ignored.
        SeriesHistory s;
        HistoryStore::record(s, c.t, 1.0);
        EXPECT_EQ(s.minute.open.start, c.minute) << c.t;
        EXPECT_EQ(s.hour.open.start, c.hour) << c.t;
        EXPECT_EQ(s.minute.open.count, 1) << c.t;
    }
}

TEST(HistoryStore, TimesAtTheEndsOfTheRangeDoNotOverflow) {
    SeriesHistory s;
    // Dropped whole: the count stays 0, and the next value is taken as the first of the series.
    HistoryStore::record(s, std::numeric_limits<int64_t>::min(), 1.0);  // no bucket can start there
    EXPECT_EQ(s.minute.open.count, 0);
    HistoryStore::record(s, std::numeric_limits<int64_t>::max(), 2.0);
    EXPECT_EQ(s.minute.open.count, 1);
    EXPECT_LE(s.minute.open.start, std::numeric_limits<int64_t>::max());
}

TEST(HistoryStore, ClosesBucketsIntoPointsAndShowsTheOpenOne) {
    HistoryStore store;
    SeriesHistory& s = store.series("cpu.load");
    HistoryStore::record(s, 10000, 1.0);
    HistoryStore::record(s, 20000, 3.0);
    HistoryStore::record(s, 50000, 2.0);
    // The first value of minute 1. It closes minute 0 with min 1, max 3, mean 6 / 3 = 2 and last
    // 2.
    HistoryStore::record(s, 65000, 5.0);
    ASSERT_EQ(s.minute.size(), 1u);
    expect_point(s.minute.at(0), 0, 1, 3, 2, 2);
    EXPECT_EQ(s.minute.open.start, 60000);
    EXPECT_EQ(s.minute.open.count, 1);
    auto points = store.query("cpu.load", 1, 0, kAll);
    ASSERT_EQ(points.size(), 2u);
    expect_point(points[1], 60000, 5, 5, 5, 5);
    // The hour tier still has everything open.
    points = store.query("cpu.load", 2, 0, kAll);
    ASSERT_EQ(points.size(), 1u);
    // One hour bucket holds all four values: (1 + 3 + 2 + 5) / 4 = 2.75.
    expect_point(points[0], 0, 1, 5, 11.0f / 4, 5);
}

TEST(HistoryStore, IgnoresNaNAndEarlierTimes) {
    SeriesHistory s;
    HistoryStore::record(s, 30000, 1.0);
    // One millisecond too early. Its 9.0 would show up as the maximum if it were counted.
    HistoryStore::record(s, 29999, 9.0);
    // The time is later but the value is NaN, so the last time may not move either; otherwise the
    // value at 30000 below would be refused.
    HistoryStore::record(s, 40000, std::nan(""));
    EXPECT_EQ(s.last_t_ms, 30000);
    EXPECT_EQ(s.minute.open.count, 1);
    EXPECT_EQ(s.hour.open.last, 1.0);
    HistoryStore::record(s, 30000, 4.0);  // equal time accepted
    EXPECT_EQ(s.minute.open.count, 2);
    EXPECT_EQ(s.minute.open.max, 4.0);
}

TEST(HistoryStore, MeanIsDividedInDouble) {
    SeriesHistory s;
    // In double the sum is exactly 1. In float, 10000000001 rounds to 1e10 and the 1 would be
    // lost, giving a mean of 0.
    for (double v : {1e10, 1.0, -1e10}) HistoryStore::record(s, 0, v);
    // A value in the next minute is needed to close minute 0 into a point.
    HistoryStore::record(s, kMin, 0.0);
    EXPECT_EQ(s.minute.at(0).mean, static_cast<float>(1.0 / 3.0));
}

TEST(HistoryStore, EmptyBucketsMakeNoPoints) {
    HistoryStore store;
    SeriesHistory& s = store.series("k");
    HistoryStore::record(s, 10 * kHour, 1.0);
    // Nothing falls in minutes 1 to 4, and the query must show that gap instead of filling it with
    // points.
    HistoryStore::record(s, 10 * kHour + 5 * kMin, 2.0);
    HistoryStore::record(s, 10 * kHour + 6 * kMin, 3.0);
    auto points = store.query("k", 1, 0, kAll);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[0].t_ms, 10 * kHour);
    EXPECT_EQ(points[1].t_ms, 10 * kHour + 5 * kMin);
    EXPECT_EQ(points[2].t_ms, 10 * kHour + 6 * kMin);
}

// Both tiers wrap: the ring keeps the newest capacity points and answers
// them in time order.
TEST(HistoryStore, RingsOverflowKeepingTheNewest) {
    struct Case {
        int32_t tier;
        int64_t bucket;
        size_t capacity;
    };
    for (const Case c : {Case{1, kMin, 1440}, Case{2, kHour, 720}}) {
        HistoryStore store;
        SeriesHistory& s = store.series("k");
        const size_t closed = c.capacity + 5;
        // The loop records closed + 1 values, one per bucket. The last bucket stays open, so
        // exactly capacity + 5 points were closed and the first five overwritten.
        for (size_t i = 0; i <= closed; ++i) HistoryStore::record(s, static_cast<int64_t>(i) * c.bucket, double(i));
        const HistoryTier& t = *s.tier(c.tier);
        EXPECT_EQ(t.size(), c.capacity);
        // The vector may not have grown past the tier's size while it filled.
        EXPECT_EQ(t.ring.capacity(), c.capacity);
        // The index of the oldest point, moved on by one for each of the five overwrites.
        EXPECT_EQ(t.head, 5u);
        auto points = store.query("k", c.tier, kFromAll, kAll);
        ASSERT_EQ(points.size(), c.capacity + 1);  // and the open bucket
        // Buckets 0 to 4 are gone, so position i holds bucket i + 5, the open one at the end
        // included.
        for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].t_ms, int64_t(i + 5) * c.bucket);
        EXPECT_EQ(points.front().last, 5.0f);
        // A range inside the wrapped ring.
        auto part = store.query("k", c.tier, int64_t(100) * c.bucket, int64_t(103) * c.bucket);
        ASSERT_EQ(part.size(), 3u);
        EXPECT_EQ(part[0].t_ms, 100 * c.bucket);
    }
}

TEST(HistoryStore, QueryRangeEnds) {
    HistoryStore store;
    SeriesHistory& s = store.series("k");
    for (int64_t m = 0; m < 5; ++m) HistoryStore::record(s, m * kMin, 1.0);
    // Points at 0..3 minutes, open bucket at 4.
    EXPECT_TRUE(store.query("k", 1, 2 * kMin, 2 * kMin).empty());
    EXPECT_TRUE(store.query("k", 1, 3 * kMin, kMin).empty());
    EXPECT_EQ(store.query("k", 1, 0, 3 * kMin).size(), 3u);  // the end excludes the point at 3
    // One millisecond is enough, since only the start of a bucket has to lie in the range.
    auto open = store.query("k", 1, 4 * kMin, 4 * kMin + 1);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].t_ms, 4 * kMin);
    // A bad tier and an unknown key give an empty answer, not an error.
    EXPECT_TRUE(store.query("k", 3, 0, kAll).empty());
    EXPECT_TRUE(store.query("absent", 1, 0, kAll).empty());
}

TEST(HistoryStore, SnapshotAndRestore) {
    HistoryStore store;
    TierSnapshot snap;
    // 560 points more than the tier holds, each with its index as the last value so that the
    // survivors can be told apart.
    for (int64_t i = 0; i < 2000; ++i) snap.points.push_back({i * kMin, 0, 0, 0, float(i)});
    snap.open = {2000 * kMin, 1.0, 1.0, 1.0, 1, 1.0};
    store.restore("k", 1, snap, 2000 * kMin);
    const SeriesHistory& s = store.series("k");
    EXPECT_EQ(s.minute.size(), 1440u);
    // Restore lays the kept points out from slot 0, unlike a ring that wrapped while recording.
    EXPECT_EQ(s.minute.head, 0u);
    EXPECT_EQ(s.minute.at(0).last, 560.0f);
    EXPECT_EQ(store.last_time("k"), 2000 * kMin);

    // A later minute closes the restored open bucket as usual.
    HistoryStore::record(store.series("k"), 2001 * kMin, 7.0);
    EXPECT_EQ(s.minute.at(1439).t_ms, 2000 * kMin);
    EXPECT_EQ(s.minute.at(0).last, 561.0f);

    // An older last time keeps the series' own.
    store.restore("k", 2, TierSnapshot{}, 5);
    EXPECT_EQ(store.last_time("k"), 2001 * kMin);
    store.restore("k", 9, snap, 0);  // bad tier: nothing

    TierSnapshot out;
    // Starts with stale points to show that a snapshot replaces them and does not append.
    out.points.resize(3);
    ASSERT_TRUE(store.snapshot("k", 1, out));
    ASSERT_EQ(out.points.size(), 1440u);
    EXPECT_EQ(out.points[0].last, 561.0f);
    EXPECT_EQ(out.points[1439].t_ms, 2000 * kMin);
    EXPECT_EQ(out.open.start, 2001 * kMin);
    EXPECT_FALSE(store.snapshot("k", 0, out));
    EXPECT_FALSE(store.snapshot("absent", 1, out));
    // Both failed calls must leave the output as the good snapshot filled it.
    EXPECT_EQ(out.points.size(), 1440u);
}

TEST(HistoryStore, KeysClearAndEpochs) {
    HistoryStore store;
    // Created out of order, because keys() has to return them sorted, with "disk" before the
    // longer names that begin with it.
    store.series("disk.b");
    store.series("disk");
    store.series("disk.a");
    HistoryStore::record(store.series("disk.a"), 100, 1.0);
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"disk", "disk.a", "disk.b"}));
    EXPECT_EQ(store.last_time("disk.a"), 100);
    EXPECT_EQ(store.last_time("disk"), 0);
    // An unknown key gives 0, the same as a series without values, so the answer cannot tell the
    // two apart.
    EXPECT_EQ(store.last_time("absent"), 0);

    HistoryStore other;
    // A set drops duplicates, so a size of 3 proves that two stores never shared an epoch here and
    // that clear() gave the first one a new value.
    std::set<uint64_t> epochs{store.epoch(), other.epoch()};
    store.clear();
    epochs.insert(store.epoch());
    EXPECT_EQ(epochs.size(), 3u);
    EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace zt

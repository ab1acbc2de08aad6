/*
 * Takes SampleStore from rebuild() through commit() to the reads. A test gives a catalogue to
 * rebuild(), whose list order sets the ids, then commits frames and checks the latest samples, the
 * rings and the lookup by key. Frames are matched to the catalogue by position, so their values
 * must follow the order of the latest rebuild. The replaced global operator new works off three
 * shared atomics, with which the last two tests count allocations or make a chosen one fail; they
 * switch counting off before they assert.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/errors.h"
#include "core/fake_backend.h"
#include "core/sample_store.h"

// Counts every allocation while `g_counting` is set, to show that the
// steady-state commit allocates nothing; fails the allocation numbered
// `g_fail_at` (counted from 1) to show that a rebuild survives running out.
namespace {
// Gates both the counting and the failing, so that setup and the test framework stay out of the
// numbers.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// Zero turns failing off: the first counted allocation is number 1, so none ever matches 0.
std::atomic<long> g_fail_at{0};
}  // namespace

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) {
        // fetch_add returns the old value, hence the + 1. With `g_fail_at` at 3, the third counted
        // allocation throws and the fourth succeeds again, so a run meets a single failure.
        long n = g_allocations.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n == g_fail_at.load(std::memory_order_relaxed)) throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like running out of memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using zt::CataloguePtr;
using zt::MetricDescriptor;
using zt::MetricKind;
using zt::SampleFrame;
using zt::SampleStore;

namespace {

// The default kind lets a plain metric be written as {"a"}; only counters have to name theirs.
struct Key {
    const char* key;
    MetricKind kind = MetricKind::Value;
};

// Adds the keys in list order, which gives the ids: in {{"a"}, {"b"}}, b has id 1.
CataloguePtr catalogue(std::initializer_list<Key> keys) {
    auto c = std::make_shared<zt::Catalogue>();
    for (const Key& k : keys) {
        MetricDescriptor d;
        d.key = k.key;
        d.kind = k.kind;
        c->add(std::move(d));
    }
    return c;
}

// Keeps both lists at the length given, unlike commit_all(), which sizes its frame to the store.
// CommitPublishesStatuses relies on this to commit a frame shorter than its catalogue.
SampleFrame frame(int64_t t, std::vector<double> values, std::vector<uint8_t> status) {
    SampleFrame f;
    f.t_ms = t;
    f.values = std::move(values);
    f.status = std::move(status);
    return f;
}

// Commits `t` with value v for every id, all valid.
void commit_all(SampleStore& store, int64_t t, double v) {
    SampleFrame f;
    f.t_ms = t;
    f.reset(store.size());
    for (uint32_t id = 0; id < store.size(); ++id) f.set(id, v);
    store.commit(f);
}

// Compares exactly, without a tolerance, so expected values must be ones the arithmetic hits
// precisely, and a NaN never matches. Padding is checked too: the store has to write the whole
// struct, even over an uninitialised one.
void expect_sample(const zt_sample& s, double value, int64_t t, uint32_t status) {
    EXPECT_EQ(s.value, value);
    EXPECT_EQ(s.t_ms, t);
    EXPECT_EQ(s.status, status);
    EXPECT_EQ(s.padding, 0u);
}

// Returns an empty string when nothing was thrown, so a comparison with the expected message fails
// in that case as well.
std::string range_error(const SampleStore& store, int32_t id) {
    try {
        store.ring(id, 0, 1);
    } catch (const zt::RangeError& e) {
        return e.what();
    }
    return "";
}

constexpr int64_t kT0 = 1767225600000;
// Typed uint8_t so that a run-time choice such as k == 3 ? kMissing : kValid fits a braced status
// list without a narrowing conversion.
constexpr uint8_t kValid = zt::kSampleValid;
constexpr uint8_t kMissing = zt::kSampleMissing;

}  // namespace

TEST(SampleStore, BeforeTheFirstCommit) {
    SampleStore store;
    store.rebuild(catalogue({{"a"}, {"b"}}));
    zt_ring_view v{};
    ASSERT_TRUE(store.ring_info(1, v));
    EXPECT_EQ(v.head, -1);
    EXPECT_EQ(v.count, 0u);
    EXPECT_EQ(v.capacity, zt::kRingCapacity);
    // The ring has no times of its own: its pointer is the timeline's array, shared by every
    // series.
    EXPECT_EQ(v.times, store.timeline().times());
    EXPECT_TRUE(store.ring(0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()).empty());
    zt_sample s;
    int32_t id = 0;
    store.read_latest(&id, 1, &s);
    expect_sample(s, 0.0, 0, ZT_SAMPLE_MISSING);
    // A marker value: a lookup that finds nothing must return false and leave the output alone.
    double value = 42;
    EXPECT_FALSE(store.latest_by_key("a", value));
    EXPECT_EQ(value, 42);
}

// Statuses 0 and 3 publish the value when it is finite. Statuses 1 and 2, a non-finite value or an
// absent entry publish 0.0 as missing, yet with the frame's time, which tells them from an id that
// was never published (time 0).
TEST(SampleStore, CommitPublishesStatuses) {
    SampleStore store;
    store.rebuild(catalogue({{"valid"}, {"reported"}, {"held"}, {"missing"}, {"nan"}, {"inf"}, {"short"}}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One entry short of the catalogue: the last id counts as missing.
    auto counts = store.commit(frame(kT0, {1.5, 2.5, 3.5, 4.5, nan, -inf}, {0, 3, 1, 2, 0, 3}));
    EXPECT_EQ(counts.valid, 2u);
    EXPECT_EQ(counts.missing, 5u);

    const int32_t ids[] = {0, 1, 2, 3, 4, 5, 6, -1, 7};
    zt_sample out[9];
    store.read_latest(ids, 9, out);
    expect_sample(out[0], 1.5, kT0, ZT_SAMPLE_VALID);
    expect_sample(out[1], 2.5, kT0, ZT_SAMPLE_REPORTED);
    for (int k = 2; k < 7; ++k) expect_sample(out[k], 0.0, kT0, ZT_SAMPLE_MISSING);
    expect_sample(out[7], 0.0, 0, ZT_SAMPLE_MISSING);  // bad ids read as never published
    expect_sample(out[8], 0.0, 0, ZT_SAMPLE_MISSING);

    // Missing metrics use up a slot too, holding NaN, so each series stays in step with the
    // timeline.
    for (int32_t id = 0; id < 7; ++id) {
        const zt::MetricSeries& s = store.series(id);
        EXPECT_EQ(s.head(), 0);
        EXPECT_EQ(s.count(), 1u);
        if (id < 2) EXPECT_EQ(s.values()[0], static_cast<float>(out[id].value)) << id;
        else EXPECT_TRUE(std::isnan(s.values()[0])) << id;
    }

    double value = 0;
    EXPECT_TRUE(store.latest_by_key("reported", value));
    EXPECT_EQ(value, 2.5);
    value = 7;
    EXPECT_FALSE(store.latest_by_key("held", value));
    EXPECT_FALSE(store.latest_by_key("absent", value));
    EXPECT_FALSE(store.latest_by_key("", value));
    EXPECT_EQ(value, 7);

    // A count of zero or below must write nothing, so the marker values survive both calls.
    zt_sample untouched{9.0, 9, 9, 9};
    store.read_latest(ids, 0, &untouched);
    store.read_latest(ids, -3, &untouched);
    EXPECT_EQ(untouched.value, 9.0);
}

// A rate is the rise in the reading divided by the seconds between frames: 200 to 300 over 500 ms
// gives 200. A reading that falls is published missing but becomes the new base, so 120 then 180 a
// second later gives 60. A held reading (status 1) breaks the base, and two frames with the same
// time give no rate.
TEST(SampleStore, CounterRatesFollowFrameTimes) {
    SampleStore store;
    store.rebuild(catalogue({{"c", MetricKind::Counter}, {"v"}}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A non-finite reading with a valid status breaks the base once; the
    // counter recovers from the next two readings.
    const struct {
        int64_t t;
        double raw;
        uint8_t status;
        double rate;  // NaN: published missing
    } steps[] = {
        {0, 100, kValid, nan},   {1000, 150, kValid, 50}, {2000, 150, 3, 0},      {3000, 120, kValid, nan},
        {4000, 180, kValid, 60}, {5000, nan, kValid, nan}, {6000, 200, kValid, nan}, {6500, 300, kValid, 200},
        {7500, 400, 1, nan},     {8500, 500, kValid, nan}, {9500, 600, kValid, 100}, {9500, 700, kValid, nan},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.t);
        auto counts = store.commit(frame(step.t, {step.raw, 1.0}, {step.status, kValid}));
        const zt_sample& s = store.latest()[0];
        if (std::isnan(step.rate)) {
            expect_sample(s, 0.0, step.t, ZT_SAMPLE_MISSING);
            EXPECT_EQ(counts.missing, 1u);
        } else {
            expect_sample(s, step.rate, step.t, step.status);
            EXPECT_EQ(counts.valid, 2u);
        }
    }
    // The ring holds the rates and gaps, aligned with the timeline.
    auto points = store.ring(0, 0, 100000);
    std::vector<double> rates;
    for (const auto& p : points) rates.push_back(p.mean);
    // Twelve commits but five points: ring() leaves out the gaps, while count() below includes
    // them.
    EXPECT_EQ(rates, (std::vector<double>{50, 0, 60, 200, 100}));
    EXPECT_EQ(store.series(0).count(), 12u);
}

// Commits fall at 0 to 5000 ms with a gap at 3000, so [1000, 5000) yields 1000, 2000 and 4000. At
// this tier a point stands for one sample, which makes min, max, mean and last equal.
TEST(SampleStore, RingQuery) {
    SampleStore store;
    store.rebuild(catalogue({{"a"}}));
    for (int64_t k = 0; k < 6; ++k)
        store.commit(frame(1000 * k, {k * 0.5}, {k == 3 ? kMissing : kValid}));
    auto points = store.ring(0, 1000, 5000);  // from inclusive, to exclusive
    ASSERT_EQ(points.size(), 3u);
    const int64_t times[] = {1000, 2000, 4000};
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_EQ(points[k].t_ms, times[k]);
        // Rings store floats, so the expected value is narrowed the same way before comparing.
        float v = static_cast<float>(times[k] / 1000 * 0.5);
        EXPECT_EQ(points[k].min, v);
        EXPECT_EQ(points[k].max, v);
        EXPECT_EQ(points[k].mean, v);
        EXPECT_EQ(points[k].last, v);
    }
    EXPECT_TRUE(store.ring(0, 5000, 5000).empty());
    EXPECT_EQ(store.ring(0, 0, 6000).size(), 5u);

    EXPECT_EQ(range_error(store, -1), "metric id out of range");
    EXPECT_EQ(range_error(store, 1), "metric id out of range");
    zt_ring_view v{};
    // A marker: a refused id must leave the caller's view as it was.
    v.count = 77;
    EXPECT_FALSE(store.ring_info(-1, v));
    EXPECT_FALSE(store.ring_info(1, v));
    EXPECT_EQ(v.count, 77u);
}

TEST(SampleStore, WrapKeepsEverySeriesOnTheTimeline) {
    SampleStore store;
    store.rebuild(catalogue({{"a"}, {"b"}}));
    // One commit more than the ring holds: the last lands in slot 0 and overwrites the commit of
    // time 0, so the oldest left is at 1000.
    for (int64_t k = 0; k < zt::kRingCapacity + 1; ++k) commit_all(store, 1000 * k, static_cast<double>(k));
    for (int32_t id = 0; id < 2; ++id) {
        zt_ring_view v{};
        ASSERT_TRUE(store.ring_info(id, v));
        EXPECT_EQ(v.head, 0);
        EXPECT_EQ(v.count, zt::kRingCapacity);
        EXPECT_EQ(v.head, store.timeline().head());
        auto points = store.ring(id, 0, std::numeric_limits<int64_t>::max());
        ASSERT_EQ(points.size(), zt::kRingCapacity);
        EXPECT_EQ(points.front().t_ms, 1000);  // the second commit's time
        EXPECT_EQ(points.back().t_ms, 1000 * int64_t{zt::kRingCapacity});
    }
}

// Follows one key of each fate through two rebuilds: kept under a new id, newly added, dropped,
// and dropped then brought back. The views taken before a rebuild are kept to check that ring
// memory stays put.
TEST(SampleStore, RebuildCarriesStateByKey) {
    SampleStore store;
    store.rebuild(catalogue({{"keep"}, {"count", MetricKind::Counter}, {"drop"}}));
    for (int64_t k = 0; k < 5000; ++k) store.commit(frame(1000 * k, {1.0, 10.0 * k, 2.0}, {0, 0, 0}));
    zt_ring_view keep{}, drop{};
    ASSERT_TRUE(store.ring_info(0, keep));
    ASSERT_TRUE(store.ring_info(2, drop));
    // Only the address is compared later. The next catalogue is built while the store still holds
    // this one, so the two can't share an address.
    const zt::Catalogue* before = store.catalogue().get();

    // New order: a new key first, the counter and the kept value behind it.
    store.rebuild(catalogue({{"new"}, {"count", MetricKind::Counter}, {"keep"}}));
    EXPECT_NE(store.catalogue().get(), before);
    ASSERT_EQ(store.size(), 3u);
    zt_ring_view moved{}, fresh{};
    ASSERT_TRUE(store.ring_info(2, moved));
    ASSERT_TRUE(store.ring_info(0, fresh));
    EXPECT_EQ(moved.values, keep.values);  // the ring moved id, not memory
    EXPECT_EQ(moved.count, zt::kRingCapacity);
    EXPECT_EQ(fresh.count, 0u);
    EXPECT_EQ(fresh.head, -1);
    expect_sample(store.latest()[2], 1.0, 4999000, ZT_SAMPLE_VALID);
    expect_sample(store.latest()[1], 10.0, 4999000, ZT_SAMPLE_VALID);
    expect_sample(store.latest()[0], 0.0, 0, ZT_SAMPLE_MISSING);

    // The dropped ring's memory is still there; reading it is safe.
    EXPECT_EQ(drop.values[drop.head], 2.0f);
    EXPECT_EQ(drop.times[drop.head], 4999000);

    // The counter keeps its base, so its first commit after the rebuild is a rate.
    store.commit(frame(5000000, {7.0, 50020.0, 3.0}, {0, 0, 0}));
    expect_sample(store.latest()[1], 30.0, 5000000, ZT_SAMPLE_VALID);
    // A view is a snapshot of head and count, so it has to be fetched again after a commit.
    ASSERT_TRUE(store.ring_info(0, fresh));
    EXPECT_EQ(fresh.count, 1u);  // a new key after 5000 commits
    // The head is the timeline's slot and not count - 1: a young series starts writing wherever
    // the others are.
    EXPECT_EQ(fresh.head, store.timeline().head());
    EXPECT_EQ(fresh.values[fresh.head], 7.0f);

    // A dropped key that comes back gets its old arrays, empty.
    store.rebuild(catalogue({{"drop"}, {"keep"}}));
    zt_ring_view back{};
    ASSERT_TRUE(store.ring_info(0, back));
    EXPECT_EQ(back.values, drop.values);
    EXPECT_EQ(back.count, 0u);
    // Seen through the old view: the reused array was cleared in place, down to the slot that held
    // 2.0.
    EXPECT_TRUE(std::isnan(drop.values[drop.head]));
    expect_sample(store.latest()[0], 0.0, 0, ZT_SAMPLE_MISSING);
    double value = 0;
    EXPECT_FALSE(store.latest_by_key("drop", value));
    EXPECT_TRUE(store.latest_by_key("keep", value));
    EXPECT_EQ(value, 3.0);
}

// Had the old base of 200 at 1000 ms survived, 400 at 3000 ms would publish a rate of 100. It must
// be missing instead, and only the next reading gives (500 - 400) / 1 s.
TEST(SampleStore, ReturningCounterStartsFromANewBase) {
    SampleStore store;
    store.rebuild(catalogue({{"c", MetricKind::Counter}}));
    store.commit(frame(0, {100}, {0}));
    store.commit(frame(1000, {200}, {0}));
    store.rebuild(catalogue({{"other"}}));
    store.commit(frame(2000, {1}, {0}));
    store.rebuild(catalogue({{"c", MetricKind::Counter}}));
    store.commit(frame(3000, {400}, {0}));
    EXPECT_EQ(store.latest()[0].status, ZT_SAMPLE_MISSING);
    store.commit(frame(4000, {500}, {0}));
    expect_sample(store.latest()[0], 100.0, 4000, ZT_SAMPLE_VALID);
}

// Every buffer gets its full size before counting starts, so whatever is counted comes from the
// loop. Its 5000 ticks also take the rings past their capacity, which covers the wrap.
TEST(SampleStore, SteadyStateTickAllocatesNothing) {
    zt::FakeBackend backend(7);
    auto c = std::make_shared<zt::Catalogue>();
    backend.describe(*c);
    SampleStore store;
    store.rebuild(c);
    SampleFrame f;
    f.reset(c->size());  // the frame keeps its capacity from here on
    std::vector<int32_t> ids(c->size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
    std::vector<zt_sample> out(ids.size());
    zt_ring_view view{};
    double value = 0;

    g_allocations = 0;
    g_counting = true;
    for (int64_t k = 0; k < 5000; ++k) {
        f.t_ms = kT0 + 1000 * k;
        f.reset(c->size());
        backend.sample(f);
        store.commit(f);
        store.read_latest(ids.data(), static_cast<int32_t>(ids.size()), out.data());
        // Moves to the next id on each tick and starts over at the end; the catalogue must not be
        // empty, or this divides by zero.
        store.ring_info(static_cast<int32_t>(k % ids.size()), view);
        store.latest_by_key("memory.pressure", value);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(view.count, zt::kRingCapacity);
}

// Repeats the same rebuild, failing its first allocation, then its second and so on, until a run
// gets through. After each failure the store must still show the old catalogue, samples and rings.
TEST(SampleStore, RebuildThatRunsOutOfMemoryChangesNothing) {
    SampleStore store;
    store.rebuild(catalogue({{"a"}, {"c", MetricKind::Counter}, {"gone"}}));
    store.commit(frame(0, {1.0, 100.0, 5.0}, {0, 0, 0}));
    store.commit(frame(1000, {2.0, 150.0, 6.0}, {0, 0, 0}));
    zt_ring_view before{};
    ASSERT_TRUE(store.ring_info(0, before));
    // Built ahead of the loop, so that its own allocations are not among those numbered.
    CataloguePtr next = catalogue({{"new"}, {"c", MetricKind::Counter}, {"a"}, {"newer"}});

    bool done = false;
    long fail_at = 1;
    for (; !done; ++fail_at) {
        ASSERT_LT(fail_at, 100) << "the rebuild never completed";
        const zt::Catalogue* current = store.catalogue().get();
        g_allocations = 0;
        g_fail_at = fail_at;
        g_counting = true;
        try {
            store.rebuild(next);
            done = true;
        } catch (const std::bad_alloc&) {
        }
        // Switched off on both paths before the checks below, which may allocate themselves.
        g_counting = false;
        g_fail_at = 0;
        // Leaves before the increment, so `fail_at` ends one above the number of failed runs: if
        // six fail, it is 7.
        if (done) break;
        SCOPED_TRACE(fail_at);
        // Still the old state, whole and usable.
        ASSERT_EQ(store.catalogue().get(), current);
        ASSERT_EQ(store.size(), 3u);
        expect_sample(store.latest()[1], 50.0, 1000, ZT_SAMPLE_VALID);
        zt_ring_view v{};
        ASSERT_TRUE(store.ring_info(0, v));
        EXPECT_EQ(v.values, before.values);
        EXPECT_EQ(v.count, 2u);
    }
    EXPECT_GT(fail_at, 4);  // the loop made each of the rebuild's allocations fail once
    ASSERT_EQ(store.size(), 4u);
    // c went from 150 to 250 in one second. a is now id 2, and its ring holds the two old samples
    // plus this one.
    store.commit(frame(2000, {0.0, 250.0, 3.0, 0.0}, {0, 0, 0, 0}));
    expect_sample(store.latest()[1], 100.0, 2000, ZT_SAMPLE_VALID);  // the base survived
    zt_ring_view a{};
    ASSERT_TRUE(store.ring_info(2, a));
    EXPECT_EQ(a.values, before.values);
    EXPECT_EQ(a.count, 3u);
}

// Minute and hour buckets per recorded metric key.
#include "core/history_store.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace zt {

namespace {

std::atomic<uint64_t> g_history_epoch{0};

// floor(t / b) * b, so that a time before 1970 falls into the bucket that
// begins at or before it. False when that start is not representable.
bool bucket_start(int64_t t, int64_t b, int64_t& start) noexcept {
    // Integer division truncates toward zero, so negative times that are not a multiple need one
    // step down: t = -1 with b = 60000 gives q = 0, then -1, and the start -60000.
    int64_t q = t / b;
    if (t % b != 0 && t < 0) --q;
    return !__builtin_mul_overflow(q, b, &start);
}

// Works in two phases: until the ring reaches its capacity points are appended and head stays 0;
// after that each new point takes the place of the oldest.
void append_point(HistoryTier& tier, uint64_t capacity, const zt_history_point& p) {
    auto& ring = tier.ring;
    if (ring.size() < capacity) {
        // Grow by doubling but never past the capacity.
        if (ring.size() == ring.capacity())
            ring.reserve(std::min<size_t>(capacity, std::max<size_t>(16, ring.size() * 2)));
        ring.push_back(p);
        return;
    }
    // In a full ring head marks the oldest point, and moving it on makes the next oldest the
    // first. With capacity 1440, point 1441 lands in slot 0 and head becomes 1.
    ring[tier.head] = p;
    tier.head = (tier.head + 1) % ring.size();
}

}  // namespace

int64_t tier_bucket_ms(int32_t tier) noexcept {
    return tier == kMinuteTier ? 60000 : tier == kHourTier ? 3600000 : 0;
}

uint64_t tier_capacity(int32_t tier) noexcept {
    return tier == kMinuteTier ? 1440 : tier == kHourTier ? 720 : 0;
}

uint64_t next_history_epoch() noexcept {
    return g_history_epoch.fetch_add(1) + 1;
}

// Needs count > 0, as the mean divides by it; add and query test this before they call.
zt_history_point OpenBucket::point() const noexcept {
    return {start, static_cast<float>(min), static_cast<float>(max),
            static_cast<float>(sum / static_cast<double>(count)), static_cast<float>(last)};
}

void HistoryTier::add(int64_t bucket_ms, uint64_t capacity, int64_t t_ms, double value) {
    int64_t bucket;
    if (!bucket_start(t_ms, bucket_ms, bucket)) return;
    if (open.count > 0) {
        if (bucket < open.start) return;
        if (bucket > open.start) {
            // The point must be taken before count is reset, since the mean needs it. The zero
            // then sends the new value into the branch below that starts a bucket.
            append_point(*this, capacity, open.point());
            open.count = 0;
        }
    }
    if (open.count == 0) {
        open.start = bucket;
        open.min = open.max = value;
        open.sum = 0.0;
    } else {
        open.min = std::min(value, open.min);
        open.max = std::max(value, open.max);
    }
    open.last = value;
    open.count += 1;
    open.sum += value;
}

HistoryTier* SeriesHistory::tier(int32_t t) noexcept {
    return t == kMinuteTier ? &minute : t == kHourTier ? &hour : nullptr;
}

const HistoryTier* SeriesHistory::tier(int32_t t) const noexcept {
    return t == kMinuteTier ? &minute : t == kHourTier ? &hour : nullptr;
}

HistoryStore::HistoryStore() : epoch_(next_history_epoch()) {}

SeriesHistory& HistoryStore::series(std::string_view key) {
    auto it = series_.find(key);
    // The lookup takes the string_view directly, so a std::string is built only for a new key. Map
    // nodes do not move, which keeps references handed out earlier valid when keys are added.
    if (it == series_.end()) it = series_.emplace(std::string(key), SeriesHistory{}).first;
    return it->second;
}

const SeriesHistory* HistoryStore::find(std::string_view key) const {
    auto it = series_.find(key);
    return it == series_.end() ? nullptr : &it->second;
}

void HistoryStore::record(SeriesHistory& series, int64_t t_ms, double value) {
    // One NaN would turn the sum, and so the mean, of both open buckets into NaN.
    if (std::isnan(value)) return;
    if (series.has_last && t_ms < series.last_t_ms) return;
    series.minute.add(tier_bucket_ms(kMinuteTier), tier_capacity(kMinuteTier), t_ms, value);
    series.hour.add(tier_bucket_ms(kHourTier), tier_capacity(kHourTier), t_ms, value);
    series.last_t_ms = t_ms;
    series.has_last = true;
}

std::vector<zt_history_point> HistoryStore::query(std::string_view key, int32_t tier, int64_t from_ms,
                                                  int64_t to_ms) const {
    std::vector<zt_history_point> out;
    const SeriesHistory* s = find(key);
    const HistoryTier* t = s ? s->tier(tier) : nullptr;
    if (!t || from_ms >= to_ms) return out;
    // Lower bound of from_ms over the logical (time-ordered) index.
    size_t lo = 0, hi = t->size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (t->at(mid).t_ms < from_ms)
            lo = mid + 1;
        else
            hi = mid;
    }
    size_t end = lo;
    while (end < t->size() && t->at(end).t_ms < to_ms) ++end;
    out.reserve(end - lo + 1);
    for (size_t i = lo; i < end; ++i) out.push_back(t->at(i));
    // add moves only forward in time, so the open bucket starts after every point it has closed
    // and belongs at the end.
    if (t->open.count >= 1 && from_ms <= t->open.start && t->open.start < to_ms) out.push_back(t->open.point());
    return out;
}

bool HistoryStore::snapshot(std::string_view key, int32_t tier, TierSnapshot& out) const {
    const SeriesHistory* s = find(key);
    const HistoryTier* t = s ? s->tier(tier) : nullptr;
    if (!t) return false;
    out.points.clear();
    out.points.reserve(t->size());
    for (size_t i = 0; i < t->size(); ++i) out.points.push_back(t->at(i));
    out.open = t->open;
    return true;
}

void HistoryStore::restore(std::string_view key, int32_t tier, const TierSnapshot& snapshot, int64_t last_t_ms) {
    if (!tier_capacity(tier)) return;
    SeriesHistory& s = series(key);
    HistoryTier& t = *s.tier(tier);
    // The cut drops the oldest points: of 2000 points for the minute tier, the first 560 go and
    // 1440 stay.
    size_t keep = std::min<size_t>(snapshot.points.size(), tier_capacity(tier));
    t.ring.assign(snapshot.points.end() - static_cast<ptrdiff_t>(keep), snapshot.points.end());
    // The points were copied in time order, so the oldest is in slot 0 whether the ring is now
    // full or still filling.
    t.head = 0;
    t.open = snapshot.open;
    // The two tiers of a key are restored by separate calls, and the later time wins in either
    // order. record then refuses values older than it.
    if (!s.has_last || last_t_ms > s.last_t_ms) s.last_t_ms = last_t_ms;
    s.has_last = true;
}

std::vector<std::string> HistoryStore::keys() const {
    std::vector<std::string> out;
    out.reserve(series_.size());
    for (auto& [key, s] : series_) out.push_back(key);
    return out;
}

int64_t HistoryStore::last_time(std::string_view key) const {
    const SeriesHistory* s = find(key);
    return s && s->has_last ? s->last_t_ms : 0;
}

void HistoryStore::clear() {
    series_.clear();
    // The references that series() gave out dangle from here on, and the changed epoch is how a
    // holder notices.
    epoch_ = next_history_epoch();
}

}  // namespace zt

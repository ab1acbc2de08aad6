// The aggregated history of a monitor's recorded metrics, at two
// resolutions: tier 1 has one-minute buckets (1440, one day), tier 2
// one-hour buckets (720, 30 days). Each tier accumulates its open bucket
// and closes it into a fixed-size ring of {start, min, max, mean, last}
// points when a value for a later bucket arrives; a bucket that receives
// nothing makes no point.
//
// The store is keyed by metric key, so a history outlives catalogue
// rebuilds. It has no lock: its owner calls it under its data lock.
// References to a SeriesHistory stay valid until clear(), which also takes a
// new epoch so that a holder of such references can tell they are stale.
//
//   created (epoch e1) --record/restore--> grows --clear--> empty (epoch e2) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zenthora.h"

namespace zt {

inline constexpr int32_t kMinuteTier = ZT_TIER_MINUTE;
inline constexpr int32_t kHourTier = ZT_TIER_HOUR;

// 60000 and 1440 for tier 1, 3600000 and 720 for tier 2, 0 for any other.
int64_t tier_bucket_ms(int32_t tier) noexcept;
uint64_t tier_capacity(int32_t tier) noexcept;

// Process-wide: each call answers a new value, the first 1.
uint64_t next_history_epoch() noexcept;

// The bucket being filled; count 0 means there is none (the other fields
// are then meaningless).
struct OpenBucket {
    int64_t start = 0;
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    int64_t count = 0;
    double last = 0.0;

    // The bucket as a point: the mean divided in double, stored as float.
    zt_history_point point() const noexcept;
};

struct HistoryTier {
    std::vector<zt_history_point> ring;  // at most the tier's capacity
    uint64_t head = 0;                   // oldest point once full; 0 while filling
    OpenBucket open;

    size_t size() const noexcept { return ring.size(); }
    // Point i in time order (i < size()).
    const zt_history_point& at(size_t i) const noexcept { return ring[(head + i) % ring.size()]; }

    // Offers one value: a value for an earlier bucket than the open one is
    // ignored; one for a later bucket closes the open one into the ring.
    void add(int64_t bucket_ms, uint64_t capacity, int64_t t_ms, double value);
};

struct SeriesHistory {
    HistoryTier minute;
    HistoryTier hour;
    int64_t last_t_ms = 0;  // time of the latest accepted value
    bool has_last = false;

    HistoryTier* tier(int32_t t) noexcept;
    const HistoryTier* tier(int32_t t) const noexcept;
};

// One tier of one key in transferable form: points in time order and the
// open bucket.
struct TierSnapshot {
    std::vector<zt_history_point> points;
    OpenBucket open;
};

class HistoryStore {
public:
    HistoryStore();

    // The key's history, created empty when the key is new.
    SeriesHistory& series(std::string_view key);

    // Offers a value to both tiers; NaN and times before the series' last
    // accepted time are ignored (an equal time is accepted).
    static void record(SeriesHistory& series, int64_t t_ms, double value);

    // Points of the key's tier with from_ms <= start < to_ms in time order,
    // then the open bucket if its start is in the range. Empty for an
    // unknown key or a tier other than 1 or 2.
    std::vector<zt_history_point> query(std::string_view key, int32_t tier, int64_t from_ms, int64_t to_ms) const;

    // Copies the tier in time order and its open bucket; false (out
    // untouched) for an unknown key or a bad tier.
    bool snapshot(std::string_view key, int32_t tier, TierSnapshot& out) const;

    // Replaces one tier of the key (created if new) by the newest points of
    // the snapshot up to the tier's capacity and its open bucket; the key's
    // last time becomes the later of its own and `last_t_ms`. A bad tier
    // does nothing.
    void restore(std::string_view key, int32_t tier, const TierSnapshot& snapshot, int64_t last_t_ms);

    // All keys in ascending byte order.
    std::vector<std::string> keys() const;

    // The key's last accepted time, 0 when unknown or none.
    int64_t last_time(std::string_view key) const;

    // Drops every series and takes a new epoch.
    void clear();

    uint64_t epoch() const noexcept { return epoch_; }
    size_t size() const noexcept { return series_.size(); }

private:
    const SeriesHistory* find(std::string_view key) const;

    std::map<std::string, SeriesHistory, std::less<>> series_;
    uint64_t epoch_;
};

}  // namespace zt

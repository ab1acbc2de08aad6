// What a monitor keeps of its committed frames, per metric id of its
// current catalogue: the value rings on one shared timeline, the counter
// rates and the latest published samples.
//
// The store has no lock: its owner calls every method under its data lock.
// The ring arrays it hands out through ring_info stay valid for the store's
// whole life. Every series it ever created is kept by key, so a rebuild that
// drops a metric parks the ring instead of freeing it, and the key gets the
// same arrays back (emptied) if it returns. The pool is bounded by the
// distinct keys ever seen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/catalogue.h"
#include "core/metric_series.h"
#include "core/sample_frame.h"
#include "zenthora.h"

namespace zt {

// How many ids one commit published valid and how many missing.
struct CommitCounts {
    uint32_t valid = 0;
    uint32_t missing = 0;
};

class SampleStore {
public:
    // Starts on an empty catalogue with an empty timeline.
    SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    // Installs per-id state for `next` (never null): a key of the current
    // catalogue keeps its ring, rate state and latest sample under its new
    // id; any other key starts empty. On an exception the store is unchanged.
    void rebuild(CataloguePtr next);

    // Commits one frame of the current catalogue's size: advances the
    // timeline, turns counters into rates and writes the latest samples and
    // one ring slot per id. Ids the frame does not cover count as missing.
    // A non-finite value is missing whatever its status. Allocates nothing.
    CommitCounts commit(const SampleFrame& frame) noexcept;

    const CataloguePtr& catalogue() const noexcept { return catalogue_; }
    size_t size() const noexcept { return series_.size(); }
    const RingTimeline& timeline() const noexcept { return *timeline_; }
    const MetricSeries& series(uint32_t id) const noexcept { return *series_[id]; }
    // The latest published sample per id (status 0, 2 or 3 only).
    std::span<const zt_sample> latest() const noexcept { return latest_; }

    // The live ring of `id`; false (and `out` untouched) for a bad id.
    bool ring_info(int32_t id, zt_ring_view& out) const noexcept;
    // The valid ring samples with from_ms <= t < to_ms, oldest first, each as
    // {t, v, v, v, v}. Throws RangeError "metric id out of range".
    std::vector<zt_history_point> ring(int32_t id, int64_t from_ms, int64_t to_ms) const;
    // out[k] = latest sample of ids[k], or the unpublished sample for a bad id.
    void read_latest(const int32_t* ids, int32_t n, zt_sample* out) const noexcept;
    // The latest value of `key` when it exists and is not missing.
    bool latest_by_key(std::string_view key, double& value) const noexcept;

private:
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };

    std::shared_ptr<RingTimeline> timeline_;
    CataloguePtr catalogue_;
    // Every series ever created, by key; node-based, so entries never move.
    std::unordered_map<std::string, MetricSeries, KeyHash, std::equal_to<>> pool_;
    std::vector<MetricSeries*> series_;  // per id, into pool_
    std::vector<uint8_t> counter_;       // per id: the metric is a cumulative counter
    std::vector<RateState> rates_;
    std::vector<zt_sample> latest_;
};

}  // namespace zt

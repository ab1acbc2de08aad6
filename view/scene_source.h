// A scene's only way to the data of the monitor its view is attached to.
// The view builds one on its stack for each update and each draw; every
// query is one call of a monitor reader, which takes the monitor's data
// lock once and copies, so a scene never holds that lock. Without a monitor
// every query answers empty (and the sample period one second), so scenes
// run before a monitor is attached.
//
// Lives on the view thread for one update or draw. Two queries are not
// atomic together: a commit may land between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "core/catalogue.h"
#include "view/series_sample.h"
#include "zenthora.h"

namespace zt {
class Monitor;
}

namespace zt::view {

// Spans longer than this read one-minute means instead of the live ring.
inline constexpr int64_t kMinuteBucketSpanMs = 3601000;

// True when a series over [from_ms, to_ms) reads the one-minute buckets:
// its span is above one hour and one second. The one rule the scenes'
// gap limits follow too. Safe for any pair of times.
constexpr bool reads_minute_buckets(int64_t from_ms, int64_t to_ms) noexcept {
    return to_ms > from_ms &&
           static_cast<uint64_t>(to_ms) - static_cast<uint64_t>(from_ms) > static_cast<uint64_t>(kMinuteBucketSpanMs);
}

class SceneSource {
public:
    // `monitor` is not owned and may be null.
    explicit SceneSource(const Monitor* monitor = nullptr) noexcept : monitor_(monitor) {}
    SceneSource(const SceneSource&) = delete;
    SceneSource& operator=(const SceneSource&) = delete;

    // The monitor's current catalogue, now also the cached one; a scene may
    // keep it: it never changes. Without a monitor, a new empty catalogue.
    CataloguePtr catalogue();

    // The key's descriptor in the cached catalogue, refreshed first when the
    // monitor's generation moved; null when absent or without a monitor.
    // Valid while this source lives, across later refreshes.
    const MetricDescriptor* metric(std::string_view key);

    // The monitor's sample period in seconds; 1 without a monitor.
    double period_seconds() const noexcept;

    // Keys of the current catalogue, in id order, that start with `prefix`
    // and end with `suffix` without the two overlapping.
    std::vector<std::string> keys_matching(std::string_view prefix, std::string_view suffix);

    // The process list sorted by `sort` (ZT_SORT_*). Throws ArgumentError
    // "unknown sort" for a key above 5.
    std::vector<ProcessInfo> processes(uint32_t sort) const;

    // Points of the key with from_ms <= t < to_ms, oldest first: the live
    // ring's samples, or the one-minute buckets' (start, mean) when
    // reads_minute_buckets. Empty for a key not in the refreshed catalogue.
    std::vector<SeriesSample> series(std::string_view key, int64_t from_ms, int64_t to_ms);

    // The newest frame's status; all zero without a monitor.
    zt_monitor_status stamp() const;

    // The key's latest value when its sample is usable.
    bool latest(std::string_view key, double& value) const;
    double latest_or(std::string_view key, double fallback) const;

private:
    // Refreshes the cache when empty or of another generation than the
    // monitor's; the cached catalogue, never null (needs a monitor).
    const Catalogue& current();
    void cache(CataloguePtr next);

    const Monitor* monitor_;
    CataloguePtr catalogue_;
    // Every catalogue cached before, so descriptors handed out stay valid.
    std::vector<CataloguePtr> earlier_;
};

}  // namespace zt::view

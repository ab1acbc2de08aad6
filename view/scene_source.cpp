// The scene data source.
#include "view/scene_source.h"

#include <memory>

#include "core/monitor.h"

namespace zt::view {

// Answers a scene's queries from the monitor and keeps a cached catalogue to resolve keys. metric
// and series go through current, which fetches a catalogue only when the generation moved, while
// catalogue and keys_matching fetch on each call; processes, stamp and latest bypass the cache.
// Replaced catalogues move to earlier_, which keeps descriptor pointers valid. The public queries
// test for a null monitor before current or cache is reached, since current dereferences it.
void SceneSource::cache(CataloguePtr next) {
    // Compares identity, so fetching the same catalogue again adds nothing to earlier_.
    if (next == catalogue_) return;
    if (catalogue_ != nullptr) earlier_.push_back(std::move(catalogue_));
    catalogue_ = std::move(next);
}

const Catalogue& SceneSource::current() {
    if (catalogue_ == nullptr || catalogue_->generation() != monitor_->generation()) cache(monitor_->catalogue());
    return *catalogue_;
}

CataloguePtr SceneSource::catalogue() {
    if (monitor_ == nullptr) return std::make_shared<const Catalogue>();
    cache(monitor_->catalogue());
    return catalogue_;
}

const MetricDescriptor* SceneSource::metric(std::string_view key) {
    if (monitor_ == nullptr) return nullptr;
    const Catalogue& c = current();
    // The id is an index into this catalogue only, and kNoMetric must be ruled out before
    // indexing.
    const uint32_t id = c.find(key);
    return id == kNoMetric ? nullptr : &c[id];
}

double SceneSource::period_seconds() const noexcept {
    return monitor_ == nullptr ? 1.0 : monitor_->sample_ms() / 1000.0;
}

std::vector<std::string> SceneSource::keys_matching(std::string_view prefix, std::string_view suffix) {
    std::vector<std::string> keys;
    if (monitor_ == nullptr) return keys;
    cache(monitor_->catalogue());
    for (const MetricDescriptor& d : catalogue_->descriptors()) {
        const std::string_view key = d.key;
        // The length test stops prefix and suffix from sharing characters: "disk.read" has 9, so
        // it fails for "disk." with ".read", which need 10.
        if (key.size() >= prefix.size() + suffix.size() && key.starts_with(prefix) && key.ends_with(suffix))
            keys.push_back(d.key);
    }
    return keys;
}

std::vector<ProcessInfo> SceneSource::processes(uint32_t sort) const {
    if (monitor_ == nullptr) return {};
    return monitor_->processes(sort);
}

std::vector<SeriesSample> SceneSource::series(std::string_view key, int64_t from_ms, int64_t to_ms) {
    std::vector<SeriesSample> out;
    if (monitor_ == nullptr || current().find(key) == kNoMetric) return out;
    // One reader call resolves the key and copies its points under one lock,
    // so they belong to this key even if the catalogue was rebuilt since.
    const bool minutes = reads_minute_buckets(from_ms, to_ms);
    // A span of exactly 3601000 ms still reads the ring; one millisecond more reads minute
    // buckets, and the loop below then takes the mean instead of the last value.
    const std::vector<zt_history_point> points =
        monitor_->ring_by_key(key, minutes ? ZT_TIER_MINUTE : ZT_TIER_RING, from_ms, to_ms);
    out.reserve(points.size());
    for (const zt_history_point& p : points)
        out.push_back(SeriesSample{static_cast<double>(p.t_ms), minutes ? p.mean : p.last});
    return out;
}

zt_monitor_status SceneSource::stamp() const { return monitor_ == nullptr ? zt_monitor_status{} : monitor_->stamp(); }

bool SceneSource::latest(std::string_view key, double& value) const {
    return monitor_ != nullptr && monitor_->latest_by_key(key, value);
}

double SceneSource::latest_or(std::string_view key, double fallback) const {
    // Read only after latest answers true, so the fallback covers a missing monitor as well as an
    // unusable sample.
    double value = 0.0;
    return latest(key, value) ? value : fallback;
}

}  // namespace zt::view

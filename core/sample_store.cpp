/*
 * Turns each committed frame into latest samples and ring slots, and carries that state over when
 * the catalogue changes. pool_ owns the series by key, while series_, counter_, rates_ and latest_
 * are parallel vectors indexed by the ids of catalogue_. rebuild therefore replaces all five
 * together, and a frame must be laid out for the catalogue installed last.
 */
#include "core/sample_store.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors.h"

namespace zt {

// Neither pointer is ever null, so the first rebuild and an early latest_by_key can use the
// catalogue unchecked.
SampleStore::SampleStore()
    : timeline_(std::make_shared<RingTimeline>()), catalogue_(std::make_shared<const Catalogue>()) {}

void SampleStore::rebuild(CataloguePtr next) {
    const Catalogue& old = *catalogue_;
    const size_t n = next->size();

    // Everything that can throw happens before the store is touched.
    std::vector<MetricSeries*> series(n);
    std::vector<uint8_t> counter(n);
    std::vector<RateState> rates(n);
    std::vector<zt_sample> latest(n, kUnpublishedSample);
    std::vector<MetricSeries*> fresh;  // keys new to this catalogue
    for (uint32_t i = 0; i < n; ++i) {
        const MetricDescriptor& d = (*next)[i];
        counter[i] = d.kind == MetricKind::Counter;
        auto it = pool_.find(d.key);
        // If a later step throws, series inserted here stay in the pool with no id pointing at
        // them; the next rebuild that wants the key finds and clears them.
        if (it == pool_.end()) it = pool_.try_emplace(d.key, timeline_).first;
        series[i] = &it->second;
        // State follows the key, not the id: a metric moving from id 5 to id 2 copies rates_[5]
        // into rates[2].
        uint32_t j = old.find(d.key);
        if (j != kNoMetric) {
            rates[i] = rates_[j];
            latest[i] = latest_[j];
        } else {
            fresh.push_back(series[i]);
        }
    }

    // A key new to this catalogue starts empty, also when it had a ring once.
    for (MetricSeries* s : fresh) s->clear();
    series_.swap(series);
    counter_.swap(counter);
    rates_.swap(rates);
    latest_.swap(latest);
    // Comes last because `old` refers to the catalogue released here.
    catalogue_ = std::move(next);
}

CommitCounts SampleStore::commit(const SampleFrame& frame) noexcept {
    const int64_t t = frame.t_ms;
    // The time goes in once, before the pushes, because all series share this timeline; each id
    // then pushes exactly one value to stay aligned with it.
    timeline_->advance(t);
    const size_t n = series_.size();
    const size_t covered = std::min({n, frame.values.size(), frame.status.size()});
    CommitCounts counts;
    for (size_t id = 0; id < n; ++id) {
        double v = id < covered ? frame.values[id] : 0.0;
        uint8_t s = id < covered ? frame.status[id] : uint8_t{kSampleMissing};
        // A held sample (status 1) fails this test, so a finished replay publishes 0.0 as missing,
        // not its last value.
        bool valid = sample_is_valid(s) && std::isfinite(v);
        // Called for missing readings too, and its answer replaces `valid`: a good counter reading
        // can still be published as missing.
        if (counter_[id]) valid = rates_[id].update(valid, v, t);
        if (valid) {
            latest_[id] = zt_sample{v, t, s, 0};
            // The ring narrows to float while latest_ keeps the double: 16777217 is stored in the
            // ring as 16777216.
            series_[id]->push(t, static_cast<float>(v));
            ++counts.valid;
        } else {
            latest_[id] = zt_sample{0.0, t, ZT_SAMPLE_MISSING, 0};
            // NaN marks the gap; ring() leaves such slots out.
            series_[id]->push(t, std::numeric_limits<float>::quiet_NaN());
            ++counts.missing;
        }
    }
    return counts;
}

bool SampleStore::ring_info(int32_t id, zt_ring_view& out) const noexcept {
    if (id < 0 || static_cast<size_t>(id) >= series_.size()) return false;
    series_[id]->view(out);
    return true;
}

std::vector<zt_history_point> SampleStore::ring(int32_t id, int64_t from_ms, int64_t to_ms) const {
    if (id < 0 || static_cast<size_t>(id) >= series_.size()) throw RangeError("metric id out of range");
    std::vector<zt_history_point> out;
    series_[id]->for_each([&](int64_t t, float v) {
        // The end is exclusive, so windows 0..1000 and 1000..2000 return a sample at 1000 once, in
        // the second.
        if (t >= from_ms && t < to_ms && !std::isnan(v)) out.push_back(zt_history_point{t, v, v, v, v});
    });
    return out;
}

void SampleStore::read_latest(const int32_t* ids, int32_t n, zt_sample* out) const noexcept {
    for (int32_t k = 0; k < n; ++k) {
        int32_t id = ids[k];
        out[k] = id >= 0 && static_cast<size_t>(id) < latest_.size() ? latest_[id] : kUnpublishedSample;
    }
}

bool SampleStore::latest_by_key(std::string_view key, double& value) const noexcept {
    uint32_t id = catalogue_->find(key);
    if (id == kNoMetric || latest_[id].status == ZT_SAMPLE_MISSING) return false;
    value = latest_[id].value;
    return true;
}

}  // namespace zt

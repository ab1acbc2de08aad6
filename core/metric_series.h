// The per-metric sample state of a monitor: one shared ring of frame times,
// one ring of values per metric, the counter-to-rate state and the latest
// published sample.
//
// The rings are fixed arrays allocated once; their addresses are handed to
// hosts that read them without any lock while later commits keep writing.
// Every slot is therefore stored (and read here) through a relaxed atomic
// reference: a reader sees a slot's old or new content whole, and the
// element types stay plain float and int64_t for the public view.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "zenthora.h"

namespace zt {

inline constexpr uint32_t kRingCapacity = 4096;

// Reads one ring slot whole while a commit may be writing it.
template <class T>
T load_ring_slot(const T& slot) noexcept {
    // The arrays are never const objects; only this view of them is.
    return std::atomic_ref<T>(const_cast<T&>(slot)).load(std::memory_order_relaxed);
}

// The times of the last kRingCapacity committed frames, one per monitor.
class RingTimeline {
public:
    RingTimeline();
    RingTimeline(const RingTimeline&) = delete;
    RingTimeline& operator=(const RingTimeline&) = delete;

    // Moves to the next slot (the first call writes slot 0) and stamps it.
    void advance(int64_t t_ms) noexcept;

    // Slot of the newest time; -1 before the first advance.
    int32_t head() const noexcept { return head_; }
    int64_t time_at(uint32_t slot) const noexcept;
    // The live array of kRingCapacity times.
    const int64_t* times() const noexcept { return times_.get(); }

private:
    std::unique_ptr<int64_t[]> times_;
    int32_t head_ = -1;
};

// The ring of one metric's last published values; NaN marks a missing sample.
// With a timeline its slot k belongs to the timeline's slot k; without one it
// keeps its own times. Never copied or moved: its arrays stay where they are.
class MetricSeries {
public:
    explicit MetricSeries(std::shared_ptr<RingTimeline> timeline);
    MetricSeries(const MetricSeries&) = delete;
    MetricSeries& operator=(const MetricSeries&) = delete;

    // Fills the next slot: the timeline's head (already advanced for this
    // frame), or the series' own next slot stamped t_ms.
    void push(int64_t t_ms, float value) noexcept;
    // Back to empty (all NaN, head -1, count 0), keeping the arrays.
    void clear() noexcept;

    int32_t head() const noexcept { return head_; }
    uint32_t count() const noexcept { return count_; }
    const float* values() const noexcept { return values_.get(); }
    const int64_t* times() const noexcept;
    float value_at(uint32_t slot) const noexcept;
    int64_t time_at(uint32_t slot) const noexcept;

    // Calls fn(time, value) for every filled slot, oldest first. Reads the
    // arrays inline: a walk over a full ring is on the scenes' hot path.
    template <class Fn>
    void for_each(Fn&& fn) const {
        const int64_t* times_now = times();
        const float* values_now = values_.get();
        for (uint32_t k = 0; k < count_; ++k) {
            uint32_t slot = (static_cast<uint32_t>(head_) + kRingCapacity - count_ + 1 + k) % kRingCapacity;
            fn(load_ring_slot(times_now[slot]), load_ring_slot(values_now[slot]));
        }
    }

    // Where the live arrays are, with a snapshot of head and count.
    void view(zt_ring_view& out) const noexcept;

private:
    std::unique_ptr<float[]> values_;
    std::unique_ptr<int64_t[]> own_times_;  // only without a timeline
    std::shared_ptr<RingTimeline> timeline_;
    int32_t head_ = -1;
    uint32_t count_ = 0;
};

// Counter-to-rate state of one metric.
struct RateState {
    uint8_t has_prev = 0;
    double prev_value = 0.0;
    int64_t prev_t_ms = 0;

    // Turns a raw counter reading into its rate per second. `valid` says
    // whether the raw reading is a value; returns whether a rate is
    // published, in which case `value` holds it. A missing reading forgets
    // the base; a first reading, a step backwards or a time that did not
    // advance publish nothing but become the new base.
    bool update(bool valid, double& value, int64_t t_ms) noexcept;
};

// A latest-sample entry that was never published.
inline constexpr zt_sample kUnpublishedSample{0.0, 0, ZT_SAMPLE_MISSING, 0};

}  // namespace zt

/*
 * Stores metric samples in fixed rings and turns counter readings into rates. A frame first
 * advances the shared timeline, then pushes a value into each series that uses it, so equal slots
 * mean the same frame. Slot writes are relaxed atomic stores, which lets readers load from the
 * arrays while they are being filled.
 */
#include "core/metric_series.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace zt {

namespace {

// The rings are plain arrays, so atomic_ref must accept the natural alignment of their elements
// and work without a hidden lock; otherwise the build stops here.
static_assert(std::atomic_ref<float>::required_alignment == alignof(float));
static_assert(std::atomic_ref<int64_t>::required_alignment == alignof(int64_t));
static_assert(std::atomic_ref<float>::is_always_lock_free);
static_assert(std::atomic_ref<int64_t>::is_always_lock_free);

template <class T>
void store_slot(T& slot, T value) noexcept {
    std::atomic_ref<T>(slot).store(value, std::memory_order_relaxed);
}

constexpr float kGap = std::numeric_limits<float>::quiet_NaN();

}  // namespace

RingTimeline::RingTimeline() : times_(std::make_unique<int64_t[]>(kRingCapacity)) {}

void RingTimeline::advance(int64_t t_ms) noexcept {
    // The start value -1 leads to slot 0, and slot 4095 wraps to 0.
    head_ = static_cast<int32_t>((static_cast<uint32_t>(head_ + 1)) % kRingCapacity);
    store_slot(times_[head_], t_ms);
}

int64_t RingTimeline::time_at(uint32_t slot) const noexcept { return load_ring_slot(times_[slot]); }

MetricSeries::MetricSeries(std::shared_ptr<RingTimeline> timeline)
    : values_(std::make_unique_for_overwrite<float[]>(kRingCapacity)), timeline_(std::move(timeline)) {
    for (uint32_t i = 0; i < kRingCapacity; ++i) values_[i] = kGap;
    if (!timeline_) own_times_ = std::make_unique<int64_t[]>(kRingCapacity);
}

void MetricSeries::push(int64_t t_ms, float value) noexcept {
    if (timeline_) {
        // With a timeline t_ms is ignored. The timeline must have advanced at least once, since a
        // head of -1 is no slot.
        head_ = timeline_->head();
    } else {
        head_ = static_cast<int32_t>((static_cast<uint32_t>(head_ + 1)) % kRingCapacity);
        store_slot(own_times_[head_], t_ms);
    }
    store_slot(values_[head_], value);
    // Once full, the count stays at 4096 and each push replaces the oldest value.
    if (count_ < kRingCapacity) ++count_;
}

void MetricSeries::clear() noexcept {
    for (uint32_t i = 0; i < kRingCapacity; ++i) store_slot(values_[i], kGap);
    // Shared times are left alone because other series may still use them.
    if (own_times_)
        for (uint32_t i = 0; i < kRingCapacity; ++i) store_slot(own_times_[i], int64_t{0});
    head_ = -1;
    count_ = 0;
}

const int64_t* MetricSeries::times() const noexcept { return timeline_ ? timeline_->times() : own_times_.get(); }

float MetricSeries::value_at(uint32_t slot) const noexcept { return load_ring_slot(values_[slot]); }

int64_t MetricSeries::time_at(uint32_t slot) const noexcept {
    return timeline_ ? timeline_->time_at(slot) : load_ring_slot(own_times_[slot]);
}

void MetricSeries::view(zt_ring_view& out) const noexcept {
    out.values = values_.get();
    out.times = times();
    out.capacity = kRingCapacity;
    out.head = head_;
    out.count = count_;
    out.padding = 0;
}

bool RateState::update(bool valid, double& value, int64_t t_ms) noexcept {
    if (!valid) {
        has_prev = 0;
        return false;
    }
    // A counter going from 1000 at 5000 ms to 1500 at 7000 ms gives 500 * 1000 / 2000 = 250 per
    // second.
    bool rate = has_prev && value >= prev_value && t_ms > prev_t_ms;
    double raw = value;
    if (rate) {
        // t_ms > prev_t_ms, so the difference fits unsigned whatever the times.
        auto dt = static_cast<uint64_t>(t_ms) - static_cast<uint64_t>(prev_t_ms);
        value = (raw - prev_value) * 1000.0 / static_cast<double>(dt);
        rate = std::isfinite(value);
    }
    // The base is the raw reading, not the rate that may have just replaced it in value.
    prev_value = raw;
    prev_t_ms = t_ms;
    has_prev = 1;
    return rate;
}

}  // namespace zt

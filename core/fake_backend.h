// The simulated machine: a metric source and a process source whose every
// value is a deterministic function of a seed and of how many samples have
// been taken, so two monitors with one seed produce the same data.
//
// The machine has eight cores (four efficiency, four performance), 16 GiB
// of memory, an internal disk and volume, a Wi-Fi interface, a graphics
// adapter, a battery, and a USB disk and volume that are present only while
// the sample count is in [120, 239].
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/backend.h"

namespace zt {

// The smooth, noisy, spiking curve in [0, 1] behind most simulated values:
// channel selects its phase, noise and spike period; t is a sample count.
double fake_curve(uint64_t seed, uint64_t channel, uint64_t t, double base, double amp) noexcept;

class FakeBackend final : public Backend {
public:
    explicit FakeBackend(uint64_t seed) noexcept : seed_(seed) { ids_.fill(kNoMetric); }

    const char* name() const override { return "fake"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;
    bool layout_changed() override;

    // Every metric the machine can have, the extra disk and volume included.
    static constexpr size_t kSlotCount = 81;

private:

    void put(SampleFrame& frame, uint32_t slot, double value) const noexcept;

    uint64_t seed_;
    uint64_t tick_ = 0;     // samples taken so far
    bool hotplug_ = false;  // the extra disk and USB volume are in the catalogue
    std::array<uint32_t, kSlotCount> ids_{};  // catalogue id per slot, or kNoMetric
    std::array<double, 14> counters_{};       // running totals, see sample()
};

class FakeProcessSource final : public ProcessSource {
public:
    explicit FakeProcessSource(uint64_t seed) noexcept : seed_(seed) {}

    void list(std::vector<ProcessInfo>& out, int64_t now_ms) override;

private:
    uint64_t seed_;
    uint64_t tick_ = 0;  // lists produced so far
};

}  // namespace zt

// The graphics-adapter source: for every hardware adapter its load (the
// busiest engine's utilisation) and its memory use (dedicated, shared and
// their sum).
//
// The adapters come from the adapter factory at describe time, numbered in
// its order with software adapters left out; their figures come from three
// counters whose instances name the adapter's LUID. The factory of the last
// describe is kept to tell when the adapter set moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "win/counter_query.h"
#include "win/os.h"
#include "win/os_backend.h"

namespace zt::win {

// One adapter of the last describe.
struct GpuAdapterEntry {
    std::u16string prefix;  // what its counter instances contain: "luid_0x<high>_0x<low>_phys_"
    int32_t load = kNoId;
    int32_t memory = kNoId;
    int32_t memory_dedicated = kNoId;
    int32_t memory_shared = kNoId;
};

// The counter-instance prefix of an adapter's LUID (lower-case hexadecimal,
// high part first).
std::u16string gpu_instance_prefix(const os::Luid& luid);

class GpuBackend final : public Backend {
public:
    // Opens the counter query and its three counters and collects once;
    // no factory is made before the first describe.
    explicit GpuBackend(os::Os& os);

    const char* name() const override { return "gpu"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;
    bool layout_changed() override;

private:
    // The sum of the items containing `prefix`; false when none does.
    static bool sum_matching(const std::vector<CounterItem>& items, std::u16string_view prefix, double& sum);
    // The busiest engine's share (0..1) of the adapter; false without engines.
    bool adapter_load(std::u16string_view prefix, double& load);

    CounterQuery query_;
    os::PdhCounter engine_ = os::PdhCounter::null;
    os::PdhCounter dedicated_ = os::PdhCounter::null;
    os::PdhCounter shared_ = os::PdhCounter::null;
    std::vector<GpuAdapterEntry> entries_;
    std::unique_ptr<os::DxgiFactory1> factory_;  // of the last describe; released before the query closes
    // Reused by every sample.
    std::vector<CounterItem> engine_items_, dedicated_items_, shared_items_;
    std::vector<std::pair<std::u16string_view, double>> engine_sums_;
};

std::unique_ptr<GpuBackend> make_gpu_backend();

}  // namespace zt::win

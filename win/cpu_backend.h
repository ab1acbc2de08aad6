// The processor source: whole-machine, per-cluster and per-processor load,
// the logical processor count and the clock the power policy reports.
//
// Processor n counts over all groups in group order. Loads need two
// readings, so the first sample after every describe writes none; a
// failed per-group query forgets the per-processor reading. On a machine
// with several groups each per-group query runs with the calling thread
// moved to that group, and its affinity is put back after each query.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/backend.h"
#include "win/os.h"
#include "win/os_backend.h"

namespace zt::win {

class CpuBackend final : public Backend {
public:
    explicit CpuBackend(os::Os& os) : os_(os) {}

    const char* name() const override { return "cpu"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;
    bool layout_changed() override;

private:
    // The processor classes of the core records; -1 where not read.
    std::vector<int32_t> read_efficiency_classes();
    // Reads every group's processor times into current_; false (and the
    // previous reading forgotten) when a group's query fails.
    bool read_processor_times(os::NtQuerySystemInformationFn entry);
    // Whole-machine load against the previous totals, then keeps `now`.
    void apply_totals(SampleFrame& frame, const CpuTimes& now);
    // Sum of the processors of `cluster` (0 performance, 1 efficiency).
    CpuTimes cluster_sum(const std::vector<os::SystemProcessorPerformanceInformation>& times, int32_t cluster) const;

    os::Os& os_;
    std::vector<os::ProcessorPowerInformation> power_;
    std::vector<uint32_t> group_sizes_;
    std::vector<int32_t> flags_;
    int32_t clock_id_ = kNoId;
    int32_t p_cluster_id_ = kNoId;
    int32_t e_cluster_id_ = kNoId;
    int32_t processor_count_ = 0;
    int32_t load_id_ = kNoId;
    int32_t user_id_ = kNoId;
    int32_t kernel_id_ = kNoId;
    int32_t count_id_ = kNoId;
    uint16_t group_count_ = 0;
    bool previous_totals_valid_ = false;
    CpuTimes previous_totals_;
    std::vector<std::array<int32_t, 4>> processor_ids_;  // load, user, kernel, cluster
    std::vector<os::SystemProcessorPerformanceInformation> current_;
    std::vector<os::SystemProcessorPerformanceInformation> previous_;
};

std::unique_ptr<CpuBackend> make_cpu_backend();

}  // namespace zt::win

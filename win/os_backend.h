// What every system metric source shares: the descriptor builder, the
// frame-writing rule, the run-time entry point of the system-information
// query, and the pure helpers for rates, processor loads, efficiency
// classes and battery states.
//
// Rules each source keeps: its constructor reads nothing (the counter-based
// sources excepted) and never fails on a missing facility; describe
// registers all of its metrics in one go, in a fixed order, and resets
// every piece of state tied to the configuration; sample writes only its
// own ids through write_metric and leaves what it cannot read missing;
// counters are written as the raw cumulative totals; no source keeps a
// lock, a thread or a log line of its own, and none catches exceptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/sample_frame.h"
#include "win/os.h"

namespace zt::win {

// A metric id as a source keeps it: the catalogue id, or -1 when the
// metric is not registered.
inline constexpr int32_t kNoId = -1;

// Every field filled: recorded 1, minimum 0.
MetricDescriptor make_os_metric_descriptor(std::string key, std::string label, MetricUnit unit, MetricKind kind,
                                           MetricGroup group, std::string parent, double maximum);

// Catalogue::add, with the id as a source keeps it.
inline int32_t add_metric(Catalogue& catalogue, MetricDescriptor descriptor) {
    return static_cast<int32_t>(catalogue.add(std::move(descriptor)));
}

// Writes value and status at `id` when 0 <= id < the frame's size; any
// other id is skipped.
inline void write_metric(SampleFrame& frame, int32_t id, double value, uint8_t status = kSampleValid) noexcept {
    if (id >= 0 && static_cast<size_t>(id) < frame.values.size() && static_cast<size_t>(id) < frame.status.size())
        frame.set(static_cast<uint32_t>(id), value, status);
}

// The NtQuerySystemInformation entry point of `os`, looked up on the first
// call only (null for good when it is absent). The processor source and the
// process source share it.
os::NtQuerySystemInformationFn nt_query_system_information(os::Os& os);

// Three cumulative times in 100 ns units; kernel includes idle.
struct CpuTimes {
    uint64_t idle = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};

// Shares of the elapsed processor time, each 0..1.
struct CpuLoad {
    double load = 0.0;
    double user = 0.0;
    double system = 0.0;
    bool valid = false;
};

// (current - previous) / seconds; 0.0 when the counter went back or the
// time is not above 0 (NaN included).
double per_second_rate(uint64_t previous, uint64_t current, double seconds) noexcept;

// The load between two readings; invalid when a counter went back, idle
// grew more than kernel, or no time passed.
CpuLoad cpu_load_from_times(const CpuTimes& previous, const CpuTimes& current) noexcept;

// Per processor: 0 performance core, 1 efficiency core, or -1 everywhere
// unless every class is known and there are at least two classes.
std::vector<int32_t> efficiency_core_flags(const std::vector<int32_t>& classes);

// A system battery exists (BatteryFlag neither 255 nor with bit 7).
bool battery_present(uint8_t battery_flag) noexcept;

// -1 unknown, 1 charging, 2 on external power and not charging, 0 on battery.
int32_t battery_charge_state(uint8_t battery_flag, uint8_t ac_line_status) noexcept;

}  // namespace zt::win

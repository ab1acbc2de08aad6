/*
 * Turns raw counters, core classes and battery bytes into the values that metric sources report.
 * Apart from the entry point lookup, which goes through the Os object, the functions hold no
 * state, so callers keep the previous reading and pass it back in. Unusable input yields a neutral
 * result (0.0, invalid or -1) instead of an error.
 */
#include "win/os_backend.h"

#include <algorithm>

namespace zt::win {

MetricDescriptor make_os_metric_descriptor(std::string key, std::string label, MetricUnit unit, MetricKind kind,
                                           MetricGroup group, std::string parent, double maximum) {
    return make_metric_descriptor(std::move(key), std::move(label), unit, kind, group, std::move(parent), 0.0, maximum,
                                  RecordedRule::kAll);
}

os::NtQuerySystemInformationFn nt_query_system_information(os::Os& os) {
    return os.nt_query_system_information_entry();
}

double per_second_rate(uint64_t previous, uint64_t current, double seconds) noexcept {
    // Unsigned subtraction would wrap to a huge rate if the counter had gone back.
    if (current < previous || !(seconds > 0.0)) return 0.0;
    return static_cast<double>(current - previous) / seconds;
}

CpuLoad cpu_load_from_times(const CpuTimes& previous, const CpuTimes& current) noexcept {
    CpuLoad out;
    if (current.idle < previous.idle || current.kernel < previous.kernel || current.user < previous.user) return out;
    uint64_t d_idle = current.idle - previous.idle;
    uint64_t d_kernel = current.kernel - previous.kernel;
    uint64_t d_user = current.user - previous.user;
    if (d_kernel < d_idle) return out;
    double total = static_cast<double>(d_kernel) + static_cast<double>(d_user);
    if (!(total > 0.0)) return out;
    // Kernel time contains idle, so kernel plus user is the whole elapsed time. Deltas of idle 60,
    // kernel 80, user 20 give total 100, user 0.2, system 0.2, load 0.4.
    out.user = static_cast<double>(d_user) / total;
    out.system = static_cast<double>(d_kernel - d_idle) / total;
    out.load = out.system + out.user;
    out.valid = true;
    return out;
}

std::vector<int32_t> efficiency_core_flags(const std::vector<int32_t>& classes) {
    std::vector<int32_t> flags(classes.size(), -1);
    if (classes.empty()) return flags;
    auto [lo, hi] = std::minmax_element(classes.begin(), classes.end());
    if (*lo < 0 || *lo == *hi) return flags;
    // Only the highest class counts as performance: {0, 1, 2} gives {1, 1, 0}.
    for (size_t i = 0; i < classes.size(); ++i) flags[i] = classes[i] != *hi ? 1 : 0;
    return flags;
}

bool battery_present(uint8_t battery_flag) noexcept {
    return battery_flag != os::kBatteryFlagUnknown && (battery_flag & os::kBatteryFlagNoBattery) == 0;
}

int32_t battery_charge_state(uint8_t battery_flag, uint8_t ac_line_status) noexcept {
    if (battery_flag == os::kBatteryFlagUnknown || ac_line_status == os::kAcLineUnknown ||
        (battery_flag & os::kBatteryFlagNoBattery) != 0)
        return -1;
    // Charging is tested before the line status, so a charging battery on external power gives 1,
    // not 2.
    if (battery_flag & os::kBatteryFlagCharging) return 1;
    if (ac_line_status == os::kAcLineOnline) return 2;
    return 0;
}

}  // namespace zt::win

/*
 * Reports uptime and battery state as metrics. describe registers the rows and remembers in
 * battery_present_ whether a battery was found; sample writes to the ids it got, so describe has
 * to run first. layout_changed compares the current battery presence with the remembered one
 * without updating it, so a difference is reported until describe runs again.
 */
#include "win/system_backend.h"

namespace zt::win {

std::unique_ptr<SystemBackend> make_system_backend() { return std::make_unique<SystemBackend>(os::system_os()); }

void SystemBackend::describe(Catalogue& catalogue) {
    uptime_id_ = add_metric(catalogue, make_os_metric_descriptor("system.uptime", "Uptime", MetricUnit::Seconds,
                                                                 MetricKind::Value, MetricGroup::System, "", 0));
    os::SystemPowerStatus power;
    battery_present_ = os_.get_system_power_status(&power) && battery_present(power.battery_flag);
    // The battery ids are cleared before the early return, so none from an earlier describe
    // outlives a removed battery.
    level_id_ = charging_id_ = remaining_id_ = kNoId;
    if (!battery_present_) return;
    level_id_ = add_metric(catalogue, make_os_metric_descriptor("battery.level", "Battery", MetricUnit::Ratio,
                                                                MetricKind::Value, MetricGroup::Battery, "", 1));
    charging_id_ = add_metric(catalogue, make_os_metric_descriptor("battery.charging", "Charging", MetricUnit::Level,
                                                                   MetricKind::Value, MetricGroup::Battery,
                                                                   "battery.level", 2));
    remaining_id_ = add_metric(catalogue,
                               make_os_metric_descriptor("battery.remaining", "Battery remaining", MetricUnit::Seconds,
                                                         MetricKind::Value, MetricGroup::Battery, "battery.level", 0));
}

void SystemBackend::sample(SampleFrame& frame) {
    write_metric(frame, uptime_id_, static_cast<double>(os_.get_tick_count64()) / 1000.0);
    if (!battery_present_) return;
    os::SystemPowerStatus power;
    // The battery can go away between describe and this call; its rows then simply get no value.
    if (!os_.get_system_power_status(&power) || !battery_present(power.battery_flag)) return;
    // Windows reports 255 for an unknown charge, so values above 100 are skipped; 57 is written as
    // 0.57.
    if (power.battery_life_percent <= 100) write_metric(frame, level_id_, power.battery_life_percent / 100.0);
    int32_t state = battery_charge_state(power.battery_flag, power.ac_line_status);
    // A negative state means there is nothing to report, so the row is left unwritten.
    if (state >= 0) write_metric(frame, charging_id_, static_cast<double>(state));
    if (power.battery_life_time != os::kBatteryLifeUnknown)
        write_metric(frame, remaining_id_, static_cast<double>(power.battery_life_time));
}

bool SystemBackend::layout_changed() {
    os::SystemPowerStatus power;
    // A failed query counts as no change, which keeps the battery rows through a passing failure.
    if (!os_.get_system_power_status(&power)) return false;
    return battery_present(power.battery_flag) != battery_present_;
}

}  // namespace zt::win

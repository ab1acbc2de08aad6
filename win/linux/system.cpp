// The Linux layer's system calls: CLOCK_BOOTTIME for the tick count,
// /sys/class/power_supply for the power status.
#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

// One attribute of a supply folder; the path and text buffers are the
// thread's own, so a steady sampler reads without allocating.
bool read_attr(const std::string& base, const char* name, std::string& out) {
    thread_local std::string path;
    // The name is appended with no separator, so `base` must already end in a slash, as the one
    // built in get_system_power_status does.
    path.assign(base).append(name);
    return read_line_file(path, out);
}

bool read_attr_u64(const std::string& base, const char* name, uint64_t& value) {
    // A buffer apart from the caller's, so numeric reads leave the supply type or status text held
    // there intact.
    thread_local std::string text;
    return read_attr(base, name, text) && parse_u64(text, value);
}

// A battery's "status" attribute.
enum class ChargeState { unknown, charging, discharging, on_supply };

// The match is exact and case-sensitive; other text gives unknown, which later sets none of the
// three state flags.
ChargeState state_of(std::string_view status) {
    if (status == "Charging") return ChargeState::charging;
    if (status == "Discharging") return ChargeState::discharging;
    if (status == "Full" || status == "Not charging") return ChargeState::on_supply;
    return ChargeState::unknown;
}

}  // namespace

struct LinuxOs::SystemArea {
    std::string supply_dir;  // ".../class/power_supply"
};

std::shared_ptr<LinuxOs::SystemArea> LinuxOs::make_system_area(const LinuxRoots& roots) {
    auto area = std::make_shared<SystemArea>();
    area->supply_dir = roots.sys + "/class/power_supply";
    return area;
}

uint64_t LinuxOs::get_tick_count64() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // Both parts are cut to whole milliseconds: 12 s and 345,678,901 ns give 12,345.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
}

// Works in two passes: the folder walk collects system batteries and notes external supplies, then
// the batteries are merged into one status. A folder that cannot be opened gives the same answer
// as a machine with no supplies at all: no battery, on external power.
bool LinuxOs::get_system_power_status(SystemPowerStatus* status) {
    if (!status) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    struct Battery {
        double percent = -1.0;  // < 0 unknown
        double full = 0.0;      // energy or charge when full, 0 unknown
        double now = 0.0;
        double rate = 0.0;      // power or current draw, 0 unknown
        double seconds_left = -1.0;
        ChargeState state = ChargeState::unknown;
    };
    thread_local std::vector<Battery> batteries;
    // The vector outlives the call to keep its storage; without the clear, the previous call's
    // batteries would be counted again.
    batteries.clear();
    bool any_mains = false;
    bool mains_online = false;

    const std::string& dir = system_->supply_dir;
    if (DIR* d = ::opendir(dir.c_str())) {
        thread_local std::string base;
        thread_local std::string text;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            base.assign(dir).append("/").append(e->d_name).append("/");
            if (!read_attr(base, "type", text)) continue;
            if (text == "Battery") {
                // Peripheral batteries (mice, pens) have scope "Device".
                if (read_attr(base, "scope", text) && text == "Device") continue;
                // A missing `present` attribute counts as present; an explicit 0 marks an empty
                // bay, which is left out.
                uint64_t present = 1;
                if (read_attr_u64(base, "present", present) && present == 0) continue;
                Battery b;
                uint64_t v = 0;
                if (read_attr_u64(base, "capacity", v)) b.percent = static_cast<double>(std::min<uint64_t>(v, 100));
                uint64_t now = 0, full = 0, rate = 0;
                // The energy pair is preferred, and the charge pair is tried when either half of
                // it is missing. Each pair takes its matching rate, power for energy and current
                // for charge, so that amount divided by rate comes out in hours.
                if (read_attr_u64(base, "energy_now", now) && read_attr_u64(base, "energy_full", full)) {
                    b.now = static_cast<double>(now), b.full = static_cast<double>(full);
                    if (read_attr_u64(base, "power_now", rate)) b.rate = static_cast<double>(rate);
                } else if (read_attr_u64(base, "charge_now", now) && read_attr_u64(base, "charge_full", full)) {
                    b.now = static_cast<double>(now), b.full = static_cast<double>(full);
                    if (read_attr_u64(base, "current_now", rate)) b.rate = static_cast<double>(rate);
                }
                // Stands in for a missing `capacity`: 30,000,000 of 40,000,000 gives 75. The test
                // on `full` also prevents a division by zero.
                if (b.percent < 0.0 && b.full > 0.0) b.percent = std::min(100.0, 100.0 * b.now / b.full);
                if (read_attr_u64(base, "time_to_empty_now", v)) b.seconds_left = static_cast<double>(v);
                if (read_attr(base, "status", text)) b.state = state_of(text);
                batteries.push_back(b);
            } else if (text == "Mains" || text == "USB" || text.rfind("USB_", 0) == 0) {
                // Noted even when `online` is 0 or unreadable, so that an unplugged adapter can be
                // told from a machine that lists none. One online supply is enough for external
                // power.
                any_mains = true;
                uint64_t online = 0;
                if (read_attr_u64(base, "online", online) && online != 0) mains_online = true;
            }
        }
        ::closedir(d);
    }

    SystemPowerStatus out;
    if (batteries.empty()) {
        out.battery_flag = kBatteryFlagNoBattery;
        out.battery_life_percent = kBatteryPercentUnknown;
        // A machine without a battery runs on external power.
        out.ac_line_status = any_mains && !mains_online ? kAcLineOffline : kAcLineOnline;
        *status = out;
        return true;
    }

    bool charging = false, discharging = false, on_supply = false;
    double weight_sum = 0.0, weighted = 0.0, now_sum = 0.0, rate_sum = 0.0, seconds = 0.0;
    // Each of these holds for all batteries or not at all: a single battery lacking the figure
    // rules out the calculation that needs it. That is also why adding a -1 to `seconds` does no
    // harm.
    bool weights_known = true, rate_known = true, seconds_known = true;
    for (const Battery& b : batteries) {
        if (b.state == ChargeState::charging) charging = true;
        else if (b.state == ChargeState::discharging) discharging = true;
        else if (b.state == ChargeState::on_supply) on_supply = true;
        if (b.full <= 0.0) weights_known = false;
        if (b.rate <= 0.0) rate_known = false;
        if (b.seconds_left < 0.0) seconds_known = false;
        now_sum += b.now;
        rate_sum += b.rate;
        seconds += b.seconds_left;
    }
    for (const Battery& b : batteries) {
        if (b.percent < 0.0) continue;
        // Larger batteries weigh more: 90% of a 40-unit and 30% of a 20-unit battery give (3600 +
        // 600) / 60 = 70, where equal weights would give 60.
        double w = weights_known ? b.full : 1.0;
        weighted += b.percent * w;
        weight_sum += w;
    }
    uint8_t flag = 0;
    if (weight_sum > 0.0) {
        double percent = weighted / weight_sum;
        out.battery_life_percent = static_cast<uint8_t>(std::lround(std::clamp(percent, 0.0, 100.0)));
        // The levels are tested on the rounded percentage: 66.5 becomes 67 and is high, 33 to 66
        // sets no level flag, and 4 sets both low and critical.
        if (out.battery_life_percent > 66) flag |= kBatteryFlagHigh;
        if (out.battery_life_percent < 33) flag |= kBatteryFlagLow;
        if (out.battery_life_percent < 5) flag |= kBatteryFlagCritical;
    }
    if (charging) flag |= kBatteryFlagCharging;
    out.battery_flag = flag;

    // The adapters' own report outranks the battery states, which decide only when no adapter is
    // listed. There, one charging or full battery means external power even if another is
    // discharging.
    if (mains_online) out.ac_line_status = kAcLineOnline;
    else if (any_mains) out.ac_line_status = kAcLineOffline;
    else if (charging || on_supply) out.ac_line_status = kAcLineOnline;
    else if (discharging) out.ac_line_status = kAcLineOffline;
    else out.ac_line_status = kAcLineUnknown;

    // Remaining time only while running on the battery.
    if (discharging && out.ac_line_status != kAcLineOnline) {
        double left = -1.0;
        // The batteries' own estimates are added up if each has one. Otherwise 30,000,000 left at
        // a draw of 10,000,000 gives 3 hours, or 10,800 seconds; `rate_known` ensures that the
        // divisor is above zero.
        if (seconds_known) left = seconds;
        else if (rate_known && weights_known) left = now_sum / rate_sum * 3600.0;
        // The upper bound lies below the uint32_t maximum of 4,294,967,295, so the cast cannot
        // overflow. An unknown or out-of-range time leaves the field at its initial value.
        if (left >= 0.0 && std::isfinite(left) && left < 4.0e9) out.battery_life_time = static_cast<uint32_t>(left);
    }
    *status = out;
    return true;
}

}  // namespace zt::win::os

// The Linux layer's memory, tick-count and power calls: /proc/meminfo for
// the memory status and performance information, CLOCK_BOOTTIME for the
// tick count, /sys/class/power_supply for the power status.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "win/os_linux.h"
#include "win/recent_file.h"

namespace zt::win::os {

namespace {

// The /proc/meminfo fields the layer uses, in bytes ("kB" there is KiB).
struct MemInfo {
    uint64_t total = 0;
    uint64_t free = 0;
    uint64_t available = 0;
    uint64_t buffers = 0;
    uint64_t cached = 0;
    uint64_t committed = 0;
    uint64_t commit_limit = 0;
    uint64_t s_reclaimable = 0;
    uint64_t s_unreclaim = 0;
    uint64_t kernel_stack = 0;
    uint64_t page_tables = 0;
    // These two flags tell a field reported as 0 from one that was absent: without MemTotal the
    // read fails, without MemAvailable an estimate takes its place.
    bool has_total = false;
    bool has_available = false;
};

// Fields the text does not mention keep their values, so callers pass a freshly constructed `m`.
// One parse serves both the memory status and the performance information.
bool read_meminfo(const std::string& path, bool live, MemInfo& m) {
    thread_local RecentFile meminfo;
    const std::string* text = read_recent_file(meminfo, path, live);
    if (text == nullptr) return false;
    std::string_view rest(*text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline leaves `rest` empty, which ends the loop after that line
        // has been handled.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        uint64_t kib = 0;
        if (!parse_u64(line.substr(colon + 1), kib)) continue;
        // Saturates instead of wrapping: 2048 kB becomes 2097152 bytes, while a count above
        // UINT64_MAX / 1024 becomes UINT64_MAX.
        uint64_t bytes = kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024;
        // The comma keeps both assignments in one statement, so the unbraced else-if chain stays
        // intact.
        if (name == "MemTotal") m.total = bytes, m.has_total = true;
        else if (name == "MemFree") m.free = bytes;
        else if (name == "MemAvailable") m.available = bytes, m.has_available = true;
        else if (name == "Buffers") m.buffers = bytes;
        else if (name == "Cached") m.cached = bytes;
        else if (name == "Committed_AS") m.committed = bytes;
        else if (name == "CommitLimit") m.commit_limit = bytes;
        else if (name == "SReclaimable") m.s_reclaimable = bytes;
        else if (name == "SUnreclaim") m.s_unreclaim = bytes;
        else if (name == "KernelStack") m.kernel_stack = bytes;
        else if (name == "PageTables") m.page_tables = bytes;
    }
    // The total is the ceiling for the available figure and the divisor of the memory load, so a
    // text without it counts as a failed read.
    if (!m.has_total) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    // MemAvailable exists since Linux 3.14; before it, free plus the page
    // cache is the usual estimate.
    if (!m.has_available) m.available = m.free + m.buffers + m.cached;
    // In a container the figures may come from different accountings.
    m.available = std::min(m.available, m.total);
    return true;
}

// Asked of the system once per process. The result is above zero even if sysconf fails, so callers
// can divide by it without a check.
uint64_t page_size() {
    static const uint64_t size = [] {
        long v = ::sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<uint64_t>(v) : 4096u;
    }();
    return size;
}

// One attribute of a supply folder; the path and text buffers are the
// thread's own, so a steady sampler reads without allocating.
bool read_attr(const std::string& base, const char* name, std::string& out) {
    // The name is appended directly, so `base` has to end in a slash.
    thread_local std::string path;
    path.assign(base).append(name);
    return read_line_file(path, out);
}

bool read_attr_u64(const std::string& base, const char* name, uint64_t& value) {
    // A buffer separate from the caller's, so reading a number leaves intact the text the caller
    // last read with read_attr.
    thread_local std::string text;
    return read_attr(base, name, text) && parse_u64(text, value);
}

// A battery's "status" attribute.
enum class ChargeState { unknown, charging, discharging, on_supply };

// "Full" and "Not charging" both mean the battery is not draining, which get_system_power_status
// takes as a sign of external power when no adapter is listed. Other words give unknown, which
// sets none of its three state flags.
ChargeState state_of(std::string_view status) {
    if (status == "Charging") return ChargeState::charging;
    if (status == "Discharging") return ChargeState::discharging;
    if (status == "Full" || status == "Not charging") return ChargeState::on_supply;
    return ChargeState::unknown;
}

}  // namespace

// The paths are put together once in make_power_area; the calls below just read them.
struct LinuxOs::PowerArea {
    std::string meminfo_path;
    bool live = false;  // the machine's own trees
    std::string supply_dir;  // ".../class/power_supply"
};

std::shared_ptr<LinuxOs::PowerArea> LinuxOs::make_power_area(const LinuxRoots& roots) {
    auto area = std::make_shared<PowerArea>();
    area->meminfo_path = roots.proc + "/meminfo";
    area->live = roots.live();
    area->supply_dir = roots.sys + "/class/power_supply";
    return area;
}

bool LinuxOs::global_memory_status_ex(MemoryStatusEx* status) {
    // The caller sets `length` before the call; a different size is refused before anything is
    // read or written.
    if (!status || status->length != sizeof(MemoryStatusEx)) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    MemInfo m;
    if (!read_meminfo(power_->meminfo_path, power_->live, m)) return false;
    MemoryStatusEx out;
    out.total_phys = m.total;
    out.avail_phys = m.available;
    // Percent in use, rounded to nearest: 16 GiB total with 4 GiB available gives 75. read_meminfo
    // caps available at total, so the unsigned subtraction cannot wrap.
    out.memory_load =
        m.total ? static_cast<uint32_t>(std::lround(100.0 * static_cast<double>(m.total - m.available) /
                                                    static_cast<double>(m.total)))
                : 0;
    out.total_page_file = m.commit_limit;
    // With overcommit, Linux can have more memory committed than the limit; that reports 0 here,
    // where a plain subtraction would wrap to a huge value.
    out.avail_page_file = m.commit_limit > m.committed ? m.commit_limit - m.committed : 0;
    // The process's own address space is not measured (no caller reads it).
    *status = out;
    return true;
}

bool LinuxOs::k32_get_performance_info(PerformanceInformation* info, uint32_t cb) {
    if (!info) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    // A larger buffer is accepted, and just the structure's own size is written to it.
    if (cb < sizeof(PerformanceInformation)) {
        set_thread_error(kErrorBadLength);
        return false;
    }
    MemInfo m;
    if (!read_meminfo(power_->meminfo_path, power_->live, m)) return false;
    const uint64_t page = page_size();
    PerformanceInformation out;
    // Amounts from here on are whole pages, rounded down: 8 GiB with 4096-byte pages is 2097152.
    // `page_size` alone is in bytes.
    out.commit_total = m.committed / page;
    out.commit_limit = m.commit_limit / page;
    out.commit_peak = out.commit_total;  // Linux keeps no peak
    out.physical_total = m.total / page;
    out.physical_available = m.available / page;
    out.system_cache = (m.buffers + m.cached) / page;
    // Slab memory the kernel can reclaim stands in for the paged pool; unreclaimable slab, kernel
    // stacks and page tables stand in for the nonpaged one. The total adds the two rounded
    // figures, so the three always agree.
    out.kernel_paged = m.s_reclaimable / page;
    out.kernel_nonpaged = (m.s_unreclaim + m.kernel_stack + m.page_tables) / page;
    out.kernel_total = out.kernel_paged + out.kernel_nonpaged;
    out.page_size = page;
    // Handle, process and thread counts are not read: no caller uses them.
    *info = out;
    return true;
}

uint64_t LinuxOs::get_tick_count64() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out. 12 s and
    // 345678901 ns give 12345 ms.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000u;
}

// Works in two passes: the first gathers the batteries and adapters from the supply folder, the
// second merges them into one status. A folder that cannot be opened gives the same answer as an
// empty one: no battery, on external power.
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
    // The vector outlives the call to keep its capacity, so the batteries of the thread's previous
    // call must be dropped first.
    batteries.clear();
    bool any_mains = false;
    bool mains_online = false;

    const std::string& dir = power_->supply_dir;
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
                // Starts at 1 so that a battery without this attribute counts as present; an
                // explicit 0 means an empty bay.
                uint64_t present = 1;
                if (read_attr_u64(base, "present", present) && present == 0) continue;
                Battery b;
                uint64_t v = 0;
                if (read_attr_u64(base, "capacity", v)) b.percent = static_cast<double>(std::min<uint64_t>(v, 100));
                uint64_t now = 0, full = 0, rate = 0;
                // Energy is paired with power, and charge with current, so that now divided by
                // rate comes out in hours. The charge attributes are tried when either energy
                // figure is missing.
                if (read_attr_u64(base, "energy_now", now) && read_attr_u64(base, "energy_full", full)) {
                    b.now = static_cast<double>(now), b.full = static_cast<double>(full);
                    if (read_attr_u64(base, "power_now", rate)) b.rate = static_cast<double>(rate);
                } else if (read_attr_u64(base, "charge_now", now) && read_attr_u64(base, "charge_full", full)) {
                    b.now = static_cast<double>(now), b.full = static_cast<double>(full);
                    if (read_attr_u64(base, "current_now", rate)) b.rate = static_cast<double>(rate);
                }
                // Used when `capacity` could not be read: 30 now of 40 full gives 75. The cap
                // covers a battery holding more than its recorded full amount.
                if (b.percent < 0.0 && b.full > 0.0) b.percent = std::min(100.0, 100.0 * b.now / b.full);
                if (read_attr_u64(base, "time_to_empty_now", v)) b.seconds_left = static_cast<double>(v);
                if (read_attr(base, "status", text)) b.state = state_of(text);
                batteries.push_back(b);
            } else if (text == "Mains" || text == "USB" || text.rfind("USB_", 0) == 0) {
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
    // One battery lacking a figure turns that figure off for the whole set, since a partial sum
    // would misstate the total.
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
        // An unknown time adds -1 here, but `seconds_known` is then false and the sum goes unused.
        seconds += b.seconds_left;
    }
    for (const Battery& b : batteries) {
        if (b.percent < 0.0) continue;
        // Weighting by full capacity makes a large battery count for more: 80% of 50 and 20% of 25
        // average to 60%, where equal weights would give 50%.
        double w = weights_known ? b.full : 1.0;
        weighted += b.percent * w;
        weight_sum += w;
    }
    uint8_t flag = 0;
    // The sum stays 0 when no battery has a known percentage; the percent then keeps its default
    // and no level flag is set.
    if (weight_sum > 0.0) {
        double percent = weighted / weight_sum;
        out.battery_life_percent = static_cast<uint8_t>(std::lround(std::clamp(percent, 0.0, 100.0)));
        // The tests see the rounded percent: 67 and up is high, 33 to 66 sets no level flag, and 4
        // sets both low and critical.
        if (out.battery_life_percent > 66) flag |= kBatteryFlagHigh;
        if (out.battery_life_percent < 33) flag |= kBatteryFlagLow;
        if (out.battery_life_percent < 5) flag |= kBatteryFlagCritical;
    }
    if (charging) flag |= kBatteryFlagCharging;
    out.battery_flag = flag;

    // An adapter's own report outranks the battery states. Without adapters, one battery charging
    // or on supply outweighs another that is discharging.
    if (mains_online) out.ac_line_status = kAcLineOnline;
    else if (any_mains) out.ac_line_status = kAcLineOffline;
    else if (charging || on_supply) out.ac_line_status = kAcLineOnline;
    else if (discharging) out.ac_line_status = kAcLineOffline;
    else out.ac_line_status = kAcLineUnknown;

    // Remaining time only while running on the battery.
    if (discharging && out.ac_line_status != kAcLineOnline) {
        double left = -1.0;
        // The batteries' own estimates come first. Otherwise 30 Wh left at a 15 W draw is 2 hours,
        // or 7200 seconds; `weights_known` is required because the full and present amounts are
        // stored together.
        if (seconds_known) left = seconds;
        else if (rate_known && weights_known) left = now_sum / rate_sum * 3600.0;
        // The upper bound keeps the value within 32 bits, so the cast is well defined. Without a
        // usable estimate the field keeps its default.
        if (left >= 0.0 && std::isfinite(left) && left < 4.0e9) out.battery_life_time = static_cast<uint32_t>(left);
    }
    *status = out;
    return true;
}

}  // namespace zt::win::os

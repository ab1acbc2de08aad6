// The Linux layer's power status on fixture trees, and the system source
// on this machine against /proc/uptime and /sys/class/power_supply.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "win/linux/linux_rig.h"
#include "win/system_backend.h"

namespace zt::win::os {
namespace {

using test::fixture_tree;
using test::Live;
using test::slurp;

TEST(LinuxOsPower, ChargingLaptopOnMainsIgnoresDeviceBatteries) {
    LinuxOs os(fixture_tree("laptop"));
    SystemPowerStatus s;
    ASSERT_TRUE(os.get_system_power_status(&s));
    EXPECT_EQ(s.ac_line_status, kAcLineOnline);
    EXPECT_EQ(s.battery_life_percent, 80);
    // Two bits at once: the level and the charging state are reported together. The tablet below,
    // which discharges, has the level bit alone.
    EXPECT_EQ(s.battery_flag, kBatteryFlagHigh | kBatteryFlagCharging);
    EXPECT_EQ(s.battery_life_time, kBatteryLifeUnknown);  // not on battery
}

TEST(LinuxOsPower, DischargingTabletDerivesAcAndTimeFromCharge) {
    LinuxOs os(fixture_tree("tablet"));
    SystemPowerStatus s;
    ASSERT_TRUE(os.get_system_power_status(&s));
    EXPECT_EQ(s.ac_line_status, kAcLineOffline);  // no mains supply: from the battery's status
    EXPECT_EQ(s.battery_life_percent, 75);
    EXPECT_EQ(s.battery_flag, kBatteryFlagHigh);
    EXPECT_EQ(s.battery_life_time, 3u * 3600);  // 3 Ah at 1 A
}

// --- this machine ---------------------------------------------------------------

TEST(LiveSystem, UptimeAndBatteryAgreeWithTheSystem) {
    Live live(make_system_backend());
    live.sample();
    // /proc/uptime holds two numbers and stod takes the first, the seconds since boot. It is read
    // after the sample, so the two may differ slightly.
    double proc_uptime = std::stod(slurp("/proc/uptime"));
    EXPECT_NEAR(live.value("system.uptime"), proc_uptime, 2.0);

    bool battery = false;
    std::error_code ec;
    // With `ec` a missing folder gives an empty loop instead of an exception, and `battery` stays
    // false.
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/power_supply", ec)) {
        auto attr = [&](const char* name) {
            std::string s = slurp((e.path() / name).string());
            // Cuts the newline that ends a sysfs value, without which no comparison below would
            // match.
            return s.substr(0, s.find('\n'));
        };
        if (attr("type") == "Battery" && attr("scope") != "Device" && attr("present") != "0") battery = true;
    }
    // Holds in both directions: the metric must exist on a machine with a battery of its own and
    // be absent on one without.
    EXPECT_EQ(live.catalogue.find("battery.level") != kNoMetric, battery);
    EXPECT_FALSE(live.backend->layout_changed());
}

}  // namespace
}  // namespace zt::win::os

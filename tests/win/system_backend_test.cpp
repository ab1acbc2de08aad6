// The system source on the scripted layer.
#include "win/system_backend.h"

#include <gtest/gtest.h>

#include "backend_rig.h"

namespace zt::win {
namespace {

// Runs the system source on a fake OS whose power status and tick count the tests script. A test
// sets the fake, calls describe to build the catalogue, then sample, and reads the values back by
// key. Describe comes first because it fixes which rows exist, and layout_changed compares the
// present battery state with what the last describe found.
struct Rig : test::FakeRig<SystemBackend> {
    // Takes the battery flag before the AC state, the reverse of the record it fills. Both are
    // bytes, so swapped arguments would still compile.
    void laptop(uint8_t flag, uint8_t ac, uint8_t percent, uint32_t seconds) {
        os.power = {ac, flag, percent, 0, seconds, os::kBatteryLifeUnknown};
    }
};

TEST(SystemBackend, DesktopHasOnlyUptime) {
    Rig r;  // the fake's default: no system battery
    // This is 1 day, 1 hour, 1 minute and 1.5 seconds in milliseconds; the half second is lost if
    // the conversion divides integers.
    r.os.tick_ms = 90'061'500;
    r.describe();
    ASSERT_EQ(r.catalogue.size(), 1u);
    const MetricDescriptor& d = r.catalogue[0];
    EXPECT_EQ(d.key, "system.uptime");
    EXPECT_EQ(d.label, "Uptime");
    EXPECT_EQ(d.unit, MetricUnit::Seconds);
    EXPECT_EQ(d.group, MetricGroup::System);
    r.sample();
    EXPECT_EQ(r.value("system.uptime"), 90'061.5);
    // Counted before layout_changed, which reads the power status itself and would raise the
    // number.
    EXPECT_EQ(r.os.count("GetSystemPowerStatus"), 1u);  // only describe's
    EXPECT_FALSE(r.backend.layout_changed());
}

TEST(SystemBackend, BatteryRowsAndValues) {
    Rig r;
    // Two bits are set together, so charging has to be found by testing its bit, not by comparing
    // the whole flag.
    r.laptop(os::kBatteryFlagHigh | os::kBatteryFlagCharging, os::kAcLineOnline, 80, os::kBatteryLifeUnknown);
    r.describe();
    ASSERT_EQ(r.catalogue.size(), 4u);
    // Expected rows in catalogue order. The charging maximum is 2 because its levels are 0 on
    // battery, 1 charging and 2 on external power without charging.
    struct Row {
        const char* key;
        const char* label;
        MetricUnit unit;
        const char* parent;
        double max;
    } rows[] = {
        {"battery.level", "Battery", MetricUnit::Ratio, "", 1},
        {"battery.charging", "Charging", MetricUnit::Level, "battery.level", 2},
        {"battery.remaining", "Battery remaining", MetricUnit::Seconds, "battery.level", 0},
    };
    for (uint32_t i = 0; i < 3; ++i) {
        // Uptime holds slot 0, so the battery rows start at 1.
        const MetricDescriptor& d = r.catalogue[i + 1];
        EXPECT_EQ(d.key, rows[i].key);
        EXPECT_EQ(d.label, rows[i].label);
        EXPECT_EQ(d.unit, rows[i].unit);
        EXPECT_EQ(d.parent, rows[i].parent);
        EXPECT_EQ(d.max, rows[i].max);
        EXPECT_EQ(d.group, MetricGroup::Battery);
    }
    r.sample();
    EXPECT_EQ(r.value("battery.level"), 0.8);
    EXPECT_EQ(r.value("battery.charging"), 1.0);
    EXPECT_FALSE(r.valid("battery.remaining"));

    // Full on external power, not charging, remaining time unknown.
    r.laptop(os::kBatteryFlagHigh, os::kAcLineOnline, 100, os::kBatteryLifeUnknown);
    r.sample();
    EXPECT_EQ(r.value("battery.level"), 1.0);
    EXPECT_EQ(r.value("battery.charging"), 2.0);
    EXPECT_FALSE(r.valid("battery.remaining"));

    r.laptop(os::kBatteryFlagLow, os::kAcLineOffline, 20, 3600);
    r.sample();
    EXPECT_EQ(r.value("battery.charging"), 0.0);
    EXPECT_EQ(r.value("battery.remaining"), 3600.0);

    // Unknown fields stay missing.
    r.laptop(0, os::kAcLineUnknown, 255, os::kBatteryLifeUnknown);
    r.sample();
    // 255 is the system's mark for an unknown percentage; read as a number it would give a ratio
    // of 2.55.
    EXPECT_FALSE(r.valid("battery.level"));
    EXPECT_FALSE(r.valid("battery.charging"));
    EXPECT_TRUE(r.valid("system.uptime"));

    // A failing call leaves the battery rows missing for the tick.
    r.laptop(os::kBatteryFlagHigh, os::kAcLineOnline, 90, 100);
    r.os.power_fail = true;
    r.sample();
    EXPECT_FALSE(r.valid("battery.level"));
    // Were it a change, the describe that follows could meet the same failure, take it for no
    // battery and drop the three rows.
    EXPECT_FALSE(r.backend.layout_changed());  // a failure is no change
}

TEST(SystemBackend, BatteryComingAndGoingIsALayoutChange) {
    Rig r;
    r.os.power_fail = true;  // a failure at describe counts as no battery
    r.describe();
    EXPECT_EQ(r.catalogue.size(), 1u);
    r.os.power_fail = false;
    r.laptop(os::kBatteryFlagHigh, os::kAcLineOnline, 90, 100);
    EXPECT_TRUE(r.backend.layout_changed());
    r.describe();
    EXPECT_EQ(r.catalogue.size(), 4u);
    EXPECT_FALSE(r.backend.layout_changed());

    r.laptop(os::kBatteryFlagNoBattery, os::kAcLineOnline, 255, os::kBatteryLifeUnknown);
    r.sample();  // gone since describe: nothing written for it
    // The row stays in the catalogue, marked missing, until the next describe removes it.
    EXPECT_FALSE(r.valid("battery.level"));
    EXPECT_TRUE(r.backend.layout_changed());
    r.describe();
    EXPECT_EQ(r.catalogue.size(), 1u);
}

}  // namespace
}  // namespace zt::win

// The Linux layer's shared helpers, and every area on an empty tree.
#include "win/linux/linux_os.h"

#include <gtest/gtest.h>

#include <vector>

#include "win/linux/linux_rig.h"

namespace zt::win::os {
namespace {

using test::fixture_tree;

// Runs the Linux layer's helpers without a live system. One test points a LinuxOs at a fixture
// root named empty and makes one call per area, expecting each to report failure in its own API's
// way: zero, false or a negative status. The others feed the CPU list parser and the UTF-8
// converter literal strings, so they need no tree at all.
TEST(LinuxOs, EmptyRootAnswersAbsentCleanly) {
    LinuxOs os(fixture_tree("empty"));
    EXPECT_EQ(os.get_active_processor_count(kAllProcessorGroups), 0u);
    EXPECT_EQ(os.get_last_error(), kErrorFileNotFound);
    uint32_t length = 0;
    EXPECT_FALSE(os.get_logical_processor_information_ex(kRelationProcessorCore, nullptr, &length));
    FileTime t;
    EXPECT_FALSE(os.get_system_times(&t, &t, &t));
    // One record of buffer goes with the length 48, and a negative status stands for failure here
    // and in the power call below.
    std::vector<SystemProcessorPerformanceInformation> times(1);
    uint32_t returned = 0;
    EXPECT_LT(os.nt_query_system_information(kSystemProcessorPerformanceInformation, times.data(), 48, &returned), 0);
    ProcessorPowerInformation power;
    EXPECT_LT(os.call_nt_power_information(kProcessorInformation, nullptr, 0, &power, 24), 0);
    MemoryStatusEx status;
    EXPECT_FALSE(os.global_memory_status_ex(&status));
    PerformanceInformation info;
    EXPECT_FALSE(os.k32_get_performance_info(&info, sizeof info));
    SystemPowerStatus s;
    ASSERT_TRUE(os.get_system_power_status(&s));  // no supplies: a machine without a battery
    EXPECT_EQ(s.battery_flag, kBatteryFlagNoBattery);
    EXPECT_EQ(s.ac_line_status, kAcLineOnline);
}

TEST(LinuxOs, CpuListParserRejectsMalformedLists) {
    std::vector<uint32_t> cpus;
    ASSERT_TRUE(parse_cpu_list("0-2,5,7-8\n", cpus));
    EXPECT_EQ(cpus, (std::vector<uint32_t>{0, 1, 2, 5, 7, 8}));
    // The vector still holds six entries here, so this also shows that the parser replaces old
    // contents and takes a blank list as valid.
    ASSERT_TRUE(parse_cpu_list("\n", cpus));
    EXPECT_TRUE(cpus.empty());
    // In order: a reversed range, no digit, an empty item, an open range, trailing text, and a
    // range too large to expand.
    for (const char* bad : {"3-1", "a", "1,,2", "0-", "1-2x", "0-4000000"}) EXPECT_FALSE(parse_cpu_list(bad, cpus)) << bad;
}

TEST(LinuxOs, Utf8ToUtf16ReplacesEachInvalidByte) {
    EXPECT_EQ(utf8_bytes_to_utf16("a\xC3\xA9z"), u"a\u00E9z");
    // Four bytes become one code point above U+FFFF, which takes two UTF-16 units.
    EXPECT_EQ(utf8_bytes_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf8_bytes_to_utf16("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(utf8_bytes_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");        // overlong
    EXPECT_EQ(utf8_bytes_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(utf8_bytes_to_utf16("\xE2\x82"), u"\uFFFD\uFFFD");        // cut
}

}  // namespace
}  // namespace zt::win::os

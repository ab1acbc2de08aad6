// The Linux layer's interface table on a fixture tree and on this machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "proc_net_dev.h"
#include "win/net_backend.h"
#include "win/os_linux.h"

namespace zt::win::os {
namespace {

// Checks the Linux layer's interface table twice: on fixture trees with exact expected rows, and
// on the running machine against the kernel's own files. The fixture tests point a LinuxOs at a
// folder holding its own proc, sys and dev trees, while the live test uses the shared system_os().
// Both read through read_table, which copies the rows out before it frees the table. Rows are then
// compared by position, so their order is part of what is tested.
LinuxRoots fixture(const std::string& name) {
    std::string base = std::string(ZT_TEST_DATA_DIR) + "/" + name;
    return {base + "/proc", base + "/sys", base + "/dev"};
}

// The alias is a fixed array of UTF-16 units, and its length is found by the terminating zero.
std::string alias_of(const MibIfRow2& row) {
    return utf16_to_utf8(row.alias, std::char_traits<char16_t>::length(row.alias));
}

// Takes one table and frees it.
std::vector<MibIfRow2> read_table(Os& os) {
    // Starts as null so that a failed call leaves nothing to copy, and the free below then gets
    // null, which the layer accepts.
    MibIfTable2* table = nullptr;
    EXPECT_EQ(os.get_if_table2(&table), kNoError);
    std::vector<MibIfRow2> rows;
    if (table) rows.assign(table->table, table->table + table->num_entries);
    os.free_mib_table(table);
    return rows;
}

TEST(LinuxOsNet, RouterFixtureRowsInIfindexOrderWithTypesAndCounters) {
    LinuxOs os(fixture("netvol_router"));
    auto rows = read_table(os);
    // "ghost" has no sysfs folder and "broken" no full counter line.
    ASSERT_EQ(rows.size(), 5u);
    struct Expect {
        const char* name;
        uint32_t ifindex, type, oper;
        bool hardware;
    };
    const Expect expect[] = {
        {"lo", 1, kIfTypeSoftwareLoopback, kIfOperStatusUnknown, false},
        {"eth0", 2, kIfTypeEthernetCsmacd, kIfOperStatusUp, true},
        {"wlan0", 3, kIfTypeIeee80211, kIfOperStatusDormant, true},
        {"gre0", 4, kIfTypeTunnel, kIfOperStatusDown, false},
        {"tun0", 5, kIfTypeOther, kIfOperStatusUnknown, false},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expect[i].name);
        EXPECT_EQ(alias_of(rows[i]), expect[i].name);
        EXPECT_EQ(rows[i].interface_index, expect[i].ifindex);
        EXPECT_EQ(rows[i].type, expect[i].type);
        EXPECT_EQ(rows[i].oper_status, expect[i].oper);
        EXPECT_EQ((rows[i].interface_and_oper_status_flags & kIfFlagHardwareInterface) != 0, expect[i].hardware);
    }
    // 64-bit counters, packets split into unicast and multicast.
    const MibIfRow2& eth = rows[1];
    // This count is far above the 32-bit limit of 4294967295, so a narrowed counter would show
    // here.
    EXPECT_EQ(eth.in_octets, 31983447123456u);
    // The total of 877 with 70 multicast packets leaves 807 for unicast; counting multicast in
    // both fields would give 947.
    EXPECT_EQ(eth.in_ucast_pkts + eth.in_nucast_pkts, 877u);
    EXPECT_EQ(eth.in_nucast_pkts, 70u);
    EXPECT_EQ(eth.in_errors, 6u);
    EXPECT_EQ(eth.in_discards, 7u);
    EXPECT_EQ(eth.out_octets, 60774u);
    EXPECT_EQ(eth.out_ucast_pkts + eth.out_nucast_pkts, 803u);
    EXPECT_EQ(eth.out_errors, 8u);
    // The GUID packs the name, so the key is the same on every read.
    EXPECT_EQ(interface_key(eth), "65746830_0000_0000_0000000000000000");
    EXPECT_EQ(interface_key(read_table(os)[1]), interface_key(eth));
}

TEST(LinuxOsNet, EmptyRootFailsAndNullIsIgnored) {
    LinuxOs os(fixture("empty"));
    // A non-null start value proves that the failing call itself clears the pointer. A caller may
    // then free it without checking the result.
    MibIfTable2* table = reinterpret_cast<MibIfTable2*>(8);
    EXPECT_NE(os.get_if_table2(&table), kNoError);
    EXPECT_EQ(table, nullptr);
    os.free_mib_table(nullptr);
}

TEST(LinuxOsNetLive, TableAgreesWithProcAndSysfs) {
    auto& os = system_os();
    // The table is read between two direct reads. Byte counters grow, so each row must lie between
    // the two values even while traffic flows.
    auto before = zt::test::proc_net_dev_rx_bytes();
    auto rows = read_table(os);
    auto after = zt::test::proc_net_dev_rx_bytes();
    ASSERT_FALSE(rows.empty());
    std::set<std::string> keys;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string name = alias_of(rows[i]);
        SCOPED_TRACE(name);
        if (i > 0) {
            // Strictly less also rules out two rows with the same index.
            EXPECT_LT(rows[i - 1].interface_index, rows[i].interface_index);
        }
        // Stops the test for an unknown name, because operator[] below would insert a 0 and
        // compare against that.
        ASSERT_TRUE(before.count(name) && after.count(name));
        EXPECT_GE(rows[i].in_octets, before[name]);
        EXPECT_LE(rows[i].in_octets, after[name]);
        struct stat st;
        // lstat looks at the link itself, so the device entry counts even if its target can't be
        // reached.
        bool device = ::lstat(("/sys/class/net/" + name + "/device").c_str(), &st) == 0;
        EXPECT_EQ((rows[i].interface_and_oper_status_flags & kIfFlagHardwareInterface) != 0, device);
        if (name == "lo") {
            EXPECT_EQ(rows[i].type, kIfTypeSoftwareLoopback);
        }
        EXPECT_TRUE(keys.insert(interface_key(rows[i])).second);
    }
}

}  // namespace
}  // namespace zt::win::os

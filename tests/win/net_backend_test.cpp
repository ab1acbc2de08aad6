// The network source on the scripted layer and on this machine.
#include "win/net_backend.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "core/errors.h"
#include "backend_rig.h"
#include "proc_net_dev.h"

namespace zt::win {
namespace {

namespace fos = zt::win::os;
using zt::test::FakeOs;

// Builds a row whose identity depends on data1 alone: the last GUID byte is fixed and the other
// parts keep their defaults. Two rows with the same data1 therefore share a key.
fos::MibIfRow2 make_row(uint32_t data1, const std::u16string& alias, uint32_t type, uint8_t flags,
                        uint32_t oper = fos::kIfOperStatusUp) {
    fos::MibIfRow2 r;
    r.interface_guid.data1 = data1;
    r.interface_guid.data4[7] = 0x42;
    FakeOs::set_alias(r, alias);
    r.type = type;
    r.interface_and_oper_status_flags = flags;
    r.oper_status = oper;
    return r;
}

// Must agree with make_row: the trailing 42 is the byte set there. For data1 = 1 the result is
// net.00000001_0000_0000_0000000000000042. Written by hand and not through interface_key, so that
// the tests do not check that function against itself.
std::string key_of(uint32_t data1) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "net.%08x_0000_0000_0000000000000042", data1);
    return buf;
}

using Rig = zt::test::FakeRig<NetBackend>;

// A hardware Ethernet port, a virtual switch port and the rows that never
// qualify: loopback, tunnel, filter and end-point interfaces.
void add_mixed_rows(FakeOs& os) {
    // Only this first row and the last one qualify. The tests depend on the order: the layout test
    // erases the loopback row by its index 1 and takes the virtual port from the end.
    os.if_rows.push_back(make_row(1, u"Ethernet", fos::kIfTypeEthernetCsmacd, fos::kIfFlagHardwareInterface));
    os.if_rows.push_back(make_row(2, u"Loopback", fos::kIfTypeSoftwareLoopback, 0));
    os.if_rows.push_back(make_row(3, u"Teredo", fos::kIfTypeTunnel, 0));
    // Carries the hardware flag as well, so it shows that the filter flag excludes a row even when
    // it is hardware.
    os.if_rows.push_back(make_row(4, u"Filter", fos::kIfTypeEthernetCsmacd,
                                  fos::kIfFlagHardwareInterface | fos::kIfFlagFilterInterface));
    os.if_rows.push_back(make_row(5, u"Phone", fos::kIfTypeEthernetCsmacd, fos::kIfFlagEndPointInterface));
    os.if_rows.push_back(make_row(6, u"vEthernet", fos::kIfTypeEthernetCsmacd, 0, fos::kIfOperStatusDown));
}

TEST(NetBackend, InterfaceKeyIsTheGuidGroupsInLowerCaseHex) {
    fos::MibIfRow2 row;
    row.interface_guid.data1 = 0x1234;
    row.interface_guid.data2 = 0xAB;
    // Filling the last group shows that all 8 bytes are printed, while data3 stays 0 and shows
    // that a zero group keeps its 4 digits. The value 0x1234 is padded to 00001234.
    std::fill(std::begin(row.interface_guid.data4), std::end(row.interface_guid.data4), 0xFF);
    EXPECT_EQ(interface_key(row), "00001234_00ab_0000_ffffffffffffffff");
}

TEST(NetBackend, DescribeRegistersOnlyQualifyingInterfacesInTableOrder) {
    Rig rig;
    add_mixed_rows(rig.os);
    rig.describe();
    // Two totals and seven rows for each of the two qualifying ports make 16.
    ASSERT_EQ(rig.catalogue.size(), 2u + 7u * 2u);
    struct Row {
        std::string key, label;
        MetricUnit unit;
        MetricKind kind;
        std::string parent;
        double max;
    };
    const std::string e = key_of(1);
    // Covers the totals, all seven Ethernet rows and the first vEthernet row at index 9, which
    // shows where the second port starts. The remaining six are covered by the count above.
    const Row expect[] = {
        {"net.rx", "Network receive", MetricUnit::BytesPerSecond, MetricKind::Counter, "", 0},
        {"net.tx", "Network send", MetricUnit::BytesPerSecond, MetricKind::Counter, "", 0},
        {e + ".rx", "Ethernet received", MetricUnit::BytesPerSecond, MetricKind::Counter, "", 0},
        {e + ".tx", "Ethernet send", MetricUnit::BytesPerSecond, MetricKind::Counter, e + ".rx", 0},
        {e + ".rx_packets", "Ethernet.rx_packets", MetricUnit::PerSecond, MetricKind::Counter, e + ".rx", 0},
        {e + ".tx_packets", "Ethernet.tx_packets", MetricUnit::PerSecond, MetricKind::Counter, e + ".rx", 0},
        {e + ".rx_errors", "Ethernet.rx_errors", MetricUnit::PerSecond, MetricKind::Counter, e + ".rx", 0},
        {e + ".tx_errors", "Ethernet.tx_errors", MetricUnit::PerSecond, MetricKind::Counter, e + ".rx", 0},
        {e + ".up", "Ethernet link up", MetricUnit::Level, MetricKind::Value, e + ".rx", 1},
        {key_of(6) + ".rx", "vEthernet received", MetricUnit::BytesPerSecond, MetricKind::Counter, "", 0},
    };
    for (uint32_t i = 0; i < std::size(expect); ++i) {
        const MetricDescriptor& d = rig.catalogue[i];
        SCOPED_TRACE(expect[i].key);
        EXPECT_EQ(d.key, expect[i].key);
        EXPECT_EQ(d.label, expect[i].label);
        EXPECT_EQ(d.unit, expect[i].unit);
        EXPECT_EQ(d.kind, expect[i].kind);
        EXPECT_EQ(d.group, MetricGroup::Network);
        EXPECT_EQ(d.parent, expect[i].parent);
        EXPECT_EQ(d.max, expect[i].max);
        EXPECT_EQ(d.min, 0.0);
        EXPECT_EQ(d.recorded, 1u);
    }
    // The table read for the description has been given back by the time describe returns.
    EXPECT_EQ(rig.os.live_tables, 0u);
}

TEST(NetBackend, SampleWritesCountersLinkStateAndHardwareOnlyTotals) {
    Rig rig;
    add_mixed_rows(rig.os);
    // Each row's traffic is a multiple of its number, so a wrongly included row shows in the
    // total: adding the filter, row 4, would make net.rx 5000, and adding the virtual port, row 6,
    // would make it 7000.
    for (auto& r : rig.os.if_rows) {
        r.in_octets = 1000 * r.interface_guid.data1;
        r.out_octets = 100 * r.interface_guid.data1;
        // Packets are the unicast and the other ones together: 10 + 2 = 12 received and 7 + 1 = 8
        // sent.
        r.in_ucast_pkts = 10, r.in_nucast_pkts = 2, r.out_ucast_pkts = 7, r.out_nucast_pkts = 1;
        r.in_errors = 3, r.out_errors = 4;
    }
    rig.describe();
    rig.sample();
    const std::string e = key_of(1), v = key_of(6);
    EXPECT_EQ(rig.value(e + ".rx"), 1000);
    EXPECT_EQ(rig.value(e + ".tx"), 100);
    EXPECT_EQ(rig.value(e + ".rx_packets"), 12);
    EXPECT_EQ(rig.value(e + ".tx_packets"), 8);
    EXPECT_EQ(rig.value(e + ".rx_errors"), 3);
    EXPECT_EQ(rig.value(e + ".tx_errors"), 4);
    EXPECT_EQ(rig.value(e + ".up"), 1);
    EXPECT_TRUE(rig.valid(v + ".up"));  // a link that is down still writes its counters, and 0
    EXPECT_EQ(rig.value(v + ".up"), 0);
    EXPECT_EQ(rig.value(v + ".rx"), 6000);
    // Only the Ethernet port counts: not the virtual port, nor the
    // hardware filter that does not qualify.
    EXPECT_EQ(rig.value("net.rx"), 1000);
    EXPECT_EQ(rig.value("net.tx"), 100);
    for (uint32_t i = 0; i < rig.catalogue.size(); ++i) EXPECT_EQ(rig.frame.status[i], kSampleValid) << i;
}

// The monitor's rate over a counter: a value paired with the previous
// valid one, none after a missing tick or when the counter went back.
struct Rate {
    bool has_previous = false;
    double previous = 0;
    // Returns the step since the last call, or nothing if there is no pair to compare. For valid
    // values 5, 8 and 3 it gives nothing, 3 and nothing. It must be called on every tick, missing
    // ones included, because a missing tick is what breaks the pair.
    std::optional<double> commit(bool valid, double value) {
        std::optional<double> out;
        if (valid && has_previous && value >= previous) out = value - previous;
        // After a missing tick the next valid value only becomes the new base, so no step is taken
        // across the gap.
        has_previous = valid;
        previous = value;
        return out;
    }
};

TEST(NetBackend, EmptyTableLeavesTotalsMissingSoReturningRowsMakeNoSpike) {
    Rig rig;
    rig.os.if_rows.push_back(make_row(1, u"Ethernet", fos::kIfTypeEthernetCsmacd, fos::kIfFlagHardwareInterface));
    rig.os.if_rows[0].in_octets = 50'000'000'000;  // a lifetime count
    auto rows = rig.os.if_rows;
    rig.describe();
    Rate rate;
    int rates = 0;
    // Tick 0 sets the base and tick 1 gives 1000. Tick 2 has no rows and leaves the total missing,
    // so tick 3 is a new base, and ticks 4 and 5 give 1000 each. Had the empty table been written
    // as a valid 0, tick 3 would have shown a step of about 50 billion.
    for (int tick = 0; tick < 6; ++tick) {
        rig.os.if_rows = rows;
        // Added to a fresh copy of the original rows, so the count at tick n is the start value
        // plus 1000 * n, including after the gap.
        rig.os.if_rows[0].in_octets += 1000 * tick;
        if (tick == 2) rig.os.if_rows.clear();
        rig.sample();
        if (tick == 2) {
            EXPECT_FALSE(rig.valid("net.rx"));
            EXPECT_FALSE(rig.valid("net.tx"));
        }
        bool valid = rig.valid("net.rx");
        if (auto r = rate.commit(valid, valid ? rig.value("net.rx") : 0.0)) {
            EXPECT_EQ(*r, 1000) << tick;  // never the lifetime count
            ++rates;
        }
    }
    EXPECT_EQ(rates, 3);  // ticks 1, 4 and 5
    EXPECT_EQ(rig.os.live_tables, 0u);
}

TEST(NetBackend, HardwareInterfaceArrivingAfterDescribeCountsWithoutASpike) {
    Rig rig;
    rig.os.if_rows.push_back(make_row(1, u"Ethernet", fos::kIfTypeEthernetCsmacd, fos::kIfFlagHardwareInterface));
    rig.describe();
    rig.sample();
    EXPECT_TRUE(rig.valid("net.rx"));
    EXPECT_FALSE(rig.backend.layout_changed());

    auto usb = make_row(7, u"USB", fos::kIfTypeEthernetCsmacd, fos::kIfFlagHardwareInterface);
    // The port arrives with bytes already counted. Paired with the earlier total, they would look
    // like 9,000,000 bytes received within one tick.
    usb.in_octets = 9'000'000;
    rig.os.if_rows.push_back(usb);
    rig.sample();
    EXPECT_FALSE(rig.valid("net.rx"));  // another set: not paired with the last total
    rig.os.if_rows[1].in_octets += 500;
    rig.sample();
    ASSERT_TRUE(rig.valid("net.rx"));
    EXPECT_EQ(rig.value("net.rx"), 9'000'500);  // counted, though it has no metrics of its own
    // Sampling adds no metrics. The new port gets its own rows only when describe runs again,
    // which the changed layout reported below calls for.
    EXPECT_EQ(rig.catalogue.find(key_of(7) + ".rx"), kNoMetric);
    EXPECT_TRUE(rig.backend.layout_changed());

    // Traffic on a hardware port moves the totals; a virtual port's does not.
    rig.os.if_rows.push_back(make_row(8, u"vSwitch", fos::kIfTypeEthernetCsmacd, 0));
    // Describing again gives all three ports their rows, and the virtual port at index 2 can then
    // be read by its own key.
    rig.describe();
    rig.sample();
    // The total at this point is 9,000,500, all of it from the USB port, as the Ethernet row has
    // had no traffic yet.
    double before = rig.value("net.rx");
    rig.os.if_rows[2].in_octets += 1'000'000;
    rig.sample();
    EXPECT_EQ(rig.value("net.rx"), before);
    EXPECT_EQ(rig.value(key_of(8) + ".rx"), 1'000'000);
    rig.os.if_rows[0].in_octets += 300;
    rig.sample();
    EXPECT_EQ(rig.value("net.rx"), before + 300);
}

TEST(NetBackend, LayoutChangedComparesTheKeySetNotItsOrder) {
    Rig rig;
    add_mixed_rows(rig.os);
    rig.describe();
    // Kept so that each case starts from the described table and not from what the case before it
    // left behind.
    auto rows = rig.os.if_rows;
    struct Case {
        const char* what;
        std::function<void(std::vector<fos::MibIfRow2>&)> change;
        bool changed;
    };
    // Rows that do not qualify may come and go without a change. The replaced port leaves the
    // number of ports the same and changes only a key, so comparing counts would miss it.
    const Case cases[] = {
        {"same", [](auto&) {}, false},
        {"reversed", [](auto& r) { std::reverse(r.begin(), r.end()); }, false},
        {"loopback gone", [](auto& r) { r.erase(r.begin() + 1); }, false},
        {"virtual port gone", [](auto& r) { r.pop_back(); }, true},
        {"port added", [](auto& r) { r.push_back(make_row(9, u"Wi-Fi", fos::kIfTypeIeee80211, 1)); }, true},
        {"port replaced", [](auto& r) { r.back().interface_guid.data1 = 10; }, true},
        {"tunnel added", [](auto& r) { r.push_back(make_row(11, u"6to4", fos::kIfTypeTunnel, 0)); }, false},
    };
    for (const auto& c : cases) {
        rig.os.if_rows = rows;
        c.change(rig.os.if_rows);
        EXPECT_EQ(rig.backend.layout_changed(), c.changed) << c.what;
    }
    // A table that cannot be read says nothing about the ports, so it is reported as no change and
    // not as all of them gone.
    rig.os.if_table_status = fos::kErrorNotSupported;
    EXPECT_FALSE(rig.backend.layout_changed());
    EXPECT_EQ(rig.os.live_tables, 0u);
}

TEST(NetBackend, FailingTableRegistersTotalsOnlyAndWritesNothing) {
    Rig rig;
    // The totals are registered even without a table, so net.rx can be looked up whatever the
    // table call returns.
    rig.os.if_table_status = fos::kErrorNotSupported;
    rig.describe();
    ASSERT_EQ(rig.catalogue.size(), 2u);
    rig.sample();
    EXPECT_FALSE(rig.valid("net.rx"));
    EXPECT_FALSE(rig.valid("net.tx"));
    // An empty table registers the totals alone too.
    rig.os.if_table_status = fos::kNoError;
    // A successful but empty table matches this description, so no change is reported afterwards.
    rig.describe();
    EXPECT_EQ(rig.catalogue.size(), 2u);
    EXPECT_FALSE(rig.backend.layout_changed());
}

TEST(NetBackend, BadAliasGivesEmptyLabelsAndDuplicateGuidsThrow) {
    Rig rig;
    // Half of a surrogate pair followed by a plain letter is not valid UTF-16, so the whole alias
    // converts to an empty string, the letter included.
    rig.os.if_rows.push_back(make_row(1, std::u16string(1, u'\xD800') + u"x", fos::kIfTypeEthernetCsmacd, 1));
    rig.describe();
    // Index 2 is the first row after the two totals. The port is still registered, since its key
    // comes from the GUID and not from the alias.
    EXPECT_EQ(rig.catalogue[2].label, " received");
    // The copy has the same GUID and so the same key, which cannot be registered twice.
    rig.os.if_rows.push_back(rig.os.if_rows[0]);
    Catalogue c;
    EXPECT_THROW(rig.backend.describe(c), ArgumentError);
    // Also holds after the exception: the table is given back when describe is left by a throw.
    EXPECT_EQ(rig.os.live_tables, 0u);
}

TEST(NetBackend, Utf16ToUtf8IsStrict) {
    // One character for each UTF-8 length from 1 to 4 bytes. The last takes two UTF-16 units, so
    // the size passed is 5 for 4 characters.
    const std::u16string ok = u"a\u00e9\u20ac\U0001F600";
    EXPECT_EQ(wide_to_utf8(ok.data(), ok.size()), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // The three ways a surrogate can stand alone: a low half without a high one, a high half at
    // the end of the text, and a high half followed by something else. Each voids the whole
    // string, including the valid letter before or after it.
    for (std::u16string bad : {std::u16string(1, u'\xDC00'), std::u16string(u"a") + u'\xD800',
                               std::u16string(1, u'\xD800') + u"b"})
        EXPECT_EQ(wide_to_utf8(bad.data(), bad.size()), "") << bad.size();
}

// --- this machine ------------------------------------------------------------

// Received bytes from /proc/net/dev: over the interfaces with a sysfs
// device link, and of the loopback interface.
struct ProcBytes {
    uint64_t hardware = 0;
    uint64_t loopback = 0;
};
ProcBytes proc_bytes() {
    ProcBytes out;
    for (const auto& [name, bytes] : zt::test::proc_net_dev_rx_bytes()) {
        // Only the existence of the link matters, so lstat is used and the link is not followed.
        // Interfaces without one, other than lo, are left out of both sums.
        struct stat st;
        if (name == "lo") out.loopback = bytes;
        else if (::lstat(("/sys/class/net/" + name + "/device").c_str(), &st) == 0) out.hardware += bytes;
    }
    return out;
}

// Sends about `bytes` over 127.0.0.1 as datagrams to a socket of our own.
void loopback_burst(size_t bytes) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A fatal assertion leaves only this helper, not the test that called it. It also requires the
    // function to return void.
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    // The address was bound with port 0, so the kernel chose a free port. It is read back here
    // because the datagrams are sent to this same address.
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<char> chunk(60000, 'z');
    // Counts what was offered, whatever sendto returns, and nothing reads the socket, so the flag
    // keeps a full buffer from blocking the loop. For 16 MiB, 16,777,216 bytes, it sends 280
    // datagrams of 60,000 bytes, 16,800,000 in all.
    for (size_t sent = 0; sent < bytes; sent += chunk.size())
        (void)::sendto(s, chunk.data(), chunk.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(s);
}

TEST(NetBackendLive, HardwareTotalsFollowHardwareInterfacesAndIgnoreLoopback) {
    NetBackend backend(fos::system_os());
    Catalogue catalogue;
    backend.describe(catalogue);
    uint32_t rx = catalogue.find("net.rx");
    ASSERT_NE(rx, kNoMetric);
    SampleFrame frame;
    // Takes a new sample on each call and returns the received total as an integer, so it can be
    // compared directly with the byte counts read from /proc.
    auto total = [&] {
        frame.reset(catalogue.size());
        backend.sample(frame);
        EXPECT_EQ(frame.status[rx], kSampleValid);
        return static_cast<uint64_t>(frame.values[rx]);
    };
    // The order of these five steps carries the checks below. The counters only grow, so h0 <= t1
    // <= t2 <= h1 holds only if the /proc readings enclose both samples; moving one inside would
    // let ordinary traffic break it.
    ProcBytes h0 = proc_bytes();
    uint64_t t1 = total();
    loopback_burst(16u << 20);
    uint64_t t2 = total();
    ProcBytes h1 = proc_bytes();
    // The totals lie between readings of the hardware interfaces taken
    // around them, so the 16 MiB that went over loopback cannot be in them.
    EXPECT_GE(h1.loopback - h0.loopback, 16u << 20);
    EXPECT_LE(h0.hardware, t1);
    EXPECT_LE(t1, t2);
    EXPECT_LE(t2, h1.hardware);
    // Loopback bytes in the totals would add at least 16 MiB to the left side and nothing to the
    // right.
    EXPECT_LE(t2 - t1, h1.hardware - h0.hardware);
}

}  // namespace
}  // namespace zt::win

// The link dump parser on hand-built netlink messages, and one real dump
// checked against /proc/net/dev and sysfs read right after it (the table
// built from it is set against the file-built one in net_test).
#include "win/linux/netlink.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "win/proc_net_dev.h"

namespace zt::win::os {
namespace {

// Tests the parser that turns netlink link dumps into NetlinkLink records. DumpBuilder lays out
// messages byte by byte, so a test can produce a well-formed dump, one split into chunks, or one
// broken in a single place. parse_link_dump adds to the caller's vector and answers Done, More or
// Failed, which is how a dump spanning several chunks is followed to its end. The last test asks
// the kernel for real dumps and compares the result with /proc/net/dev and sysfs. Messages carry
// kSeq unless a test wants a stale one.
constexpr uint32_t kSeq = 7;

// Appends netlink messages the way the kernel lays them out.
class DumpBuilder {
public:
    // Starts a message; attributes go into it until the next one.
    DumpBuilder& message(uint16_t type, uint32_t seq = kSeq, uint16_t flags = NLM_F_MULTI) {
        // Marks where this message begins; finish measures from here, so later appends lengthen
        // this message and leave earlier ones alone.
        start_ = bytes_.size();
        nlmsghdr h{};
        h.nlmsg_type = type;
        h.nlmsg_flags = flags;
        h.nlmsg_seq = seq;
        append(&h, sizeof h);
        return *this;
    }
    // Writes the header and the fixed ifinfomsg part. Attributes must follow it, so this comes
    // before name, operstate or stats.
    DumpBuilder& link(int32_t ifindex, uint16_t arphrd, uint32_t seq = kSeq) {
        message(RTM_NEWLINK, seq);
        ifinfomsg info{};
        info.ifi_index = ifindex;
        info.ifi_type = arphrd;
        append(&info, sizeof info);
        return *this;
    }
    DumpBuilder& attribute(uint16_t type, const void* data, size_t size) {
        rtattr a{};
        a.rta_type = type;
        // The length covers the attribute header and data but not the padding. For "eth0" with its
        // terminator that is 4 + 5 = 9, while the attribute takes up 12 bytes.
        a.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        append(&a, sizeof a);
        append(data, size);
        return *this;
    }
    // One more byte than the text, because the name travels with its terminating zero.
    DumpBuilder& name(const std::string& n) { return attribute(IFLA_IFNAME, n.c_str(), n.size() + 1); }
    DumpBuilder& operstate(uint8_t s) { return attribute(IFLA_OPERSTATE, &s, 1); }
    // A smaller size sends just the front part of the structure, as a kernel with fewer counters
    // would.
    DumpBuilder& stats(const rtnl_link_stats64& s, size_t size = sizeof(rtnl_link_stats64)) {
        return attribute(IFLA_STATS64, &s, size);
    }
    DumpBuilder& payload(const void* data, size_t size) {
        append(data, size);
        return *this;
    }
    // The end message carries an int: zero for a complete dump, a negative errno for a failed one.
    DumpBuilder& done(int32_t error = 0) { return message(NLMSG_DONE).payload(&error, sizeof error); }

    std::vector<uint8_t>& bytes() {
        finish();
        return bytes_;
    }
    // A view into the builder's own buffer, so it must be used before anything more is appended
    // and while the builder lives.
    std::span<const uint8_t> span() { return bytes(); }

private:
    void append(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
        // Pads with zeros to a multiple of four, so the next header or attribute starts aligned.
        bytes_.resize(NLMSG_ALIGN(bytes_.size()));
        finish();
    }
    void finish() {
        // Rewritten after each append, so the message is complete at every step. The length is the
        // first field of nlmsghdr, which is why it goes to the message's very start.
        uint32_t len = static_cast<uint32_t>(bytes_.size() - start_);
        std::memcpy(bytes_.data() + start_, &len, sizeof len);
    }
    std::vector<uint8_t> bytes_;
    size_t start_ = 0;
};

// Each counter gets its own offset from base, so two swapped fields show up as a wrong number.
// Missed packets add a fixed 100: with base 1000 the drop count becomes 1004 + 100 = 1104.
rtnl_link_stats64 stats_with(uint64_t base) {
    rtnl_link_stats64 s{};
    s.rx_bytes = base + 1, s.rx_packets = base + 2, s.rx_errors = base + 3, s.rx_dropped = base + 4;
    s.rx_missed_errors = 100, s.multicast = base + 5;
    s.tx_bytes = base + 6, s.tx_packets = base + 7, s.tx_errors = base + 8, s.tx_dropped = base + 9;
    s.collisions = 999;  // read by nobody
    return s;
}

// Two links as a kernel would send them: ethernet up, loopback unknown.
DumpBuilder two_links() {
    DumpBuilder b;
    b.link(2, ARPHRD_ETHER).name("eth0").operstate(IF_OPER_UP).stats(stats_with(1000));
    uint32_t mtu = 65536;
    // Differs from the first link on purpose: an attribute the checks do not ask for comes first,
    // the name comes last, and there is no operstate.
    b.link(1, ARPHRD_LOOPBACK).attribute(IFLA_MTU, &mtu, sizeof mtu).stats(stats_with(0)).name("lo");
    return b;
}

TEST(NetlinkParse, TwoLinksThenDone) {
    DumpBuilder b = two_links();
    b.done();
    std::vector<NetlinkLink> links;
    ASSERT_EQ(parse_link_dump(b.span(), kSeq, links), DumpStatus::Done);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].name(), "eth0");
    EXPECT_EQ(links[0].ifindex, 2u);
    EXPECT_EQ(links[0].arphrd, ARPHRD_ETHER);
    EXPECT_EQ(links[0].operstate, IF_OPER_UP);
    const LinkCounters& c = links[0].counters;
    EXPECT_EQ(c.rx_bytes, 1001u);
    EXPECT_EQ(c.rx_packets, 1002u);
    EXPECT_EQ(c.rx_errors, 1003u);
    EXPECT_EQ(c.rx_drop, 1104u);  // dropped + missed, as /proc/net/dev shows it
    EXPECT_EQ(c.rx_multicast, 1005u);
    EXPECT_EQ(c.tx_bytes, 1006u);
    EXPECT_EQ(c.tx_packets, 1007u);
    EXPECT_EQ(c.tx_errors, 1008u);
    EXPECT_EQ(c.tx_drop, 1009u);
    // No IFLA_OPERSTATE reads as IF_OPER_UNKNOWN; attribute order is free.
    EXPECT_EQ(links[1].name(), "lo");
    EXPECT_EQ(links[1].arphrd, ARPHRD_LOOPBACK);
    EXPECT_EQ(links[1].operstate, IF_OPER_UNKNOWN);
    EXPECT_EQ(links[1].counters.rx_bytes, 1u);
}

TEST(NetlinkParse, DumpOverSeveralChunksSkipsStaleMessages) {
    std::vector<NetlinkLink> links;
    // No end message is added, so this chunk parses well and still answers More.
    DumpBuilder first = two_links();
    // A message of an earlier request and a no-op are passed over.
    first.link(9, ARPHRD_ETHER, kSeq - 1).name("old0").stats(stats_with(0));
    first.message(NLMSG_NOOP);
    EXPECT_EQ(parse_link_dump(first.span(), kSeq, links), DumpStatus::More);
    DumpBuilder second;
    second.link(3, ARPHRD_ETHER).name("veth7").operstate(IF_OPER_LOWERLAYERDOWN).stats(stats_with(5)).done();
    // The same vector goes into both calls: two links from the first chunk and one from this make
    // three.
    EXPECT_EQ(parse_link_dump(second.span(), kSeq, links), DumpStatus::Done);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[2].name(), "veth7");
    EXPECT_EQ(links[2].operstate, IF_OPER_LOWERLAYERDOWN);
    // Shorter statistics from an older kernel still carry every counter used.
    DumpBuilder old;
    // Cuts the structure right after rx_missed_errors, the last counter that is needed, giving 16
    // counters or 128 bytes.
    old.link(4, ARPHRD_ETHER).name("eth1").stats(stats_with(0), offsetof(rtnl_link_stats64, tx_aborted_errors));
    // Needed because the parser adds to what is there, and the check below looks at the first
    // entry.
    links.clear();
    EXPECT_EQ(parse_link_dump(old.span(), kSeq, links), DumpStatus::More);
    EXPECT_EQ(links.at(0).counters.rx_drop, 104u);
}

TEST(NetlinkParse, MalformedOrFailedDumpsFail) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Takes a finished builder for cases that are wrong by construction, while edit below damages
    // the bytes of a valid dump.
    auto add = [&](const char* what, DumpBuilder b) { cases.push_back({what, b.bytes()}); };
    auto edit = [&](const char* what, auto change) {
        DumpBuilder b = two_links();
        std::vector<uint8_t> bytes = b.bytes();
        change(bytes);
        cases.push_back({what, bytes});
    };

    // Removes the last attribute, the 8 bytes holding "lo", while the message's length field still
    // counts them.
    edit("message longer than the chunk", [](std::vector<uint8_t>& v) { v.resize(v.size() - 8); });
    edit("length below a header", [](std::vector<uint8_t>& v) {
        // A netlink header alone takes 16 bytes, so a length of 8 cannot be true.
        uint32_t len = 8;
        std::memcpy(v.data(), &len, sizeof len);
    });
    // Eight bytes are left after the last message, half of what a header needs.
    edit("trailing partial header", [](std::vector<uint8_t>& v) { v.insert(v.end(), 8, 0); });
    edit("attribute past its message", [](std::vector<uint8_t>& v) {
        // The first attribute of the first link (its name) claims 200 bytes.
        uint16_t len = 200;
        // The first attribute starts at byte 16 + 16 = 32, and its length is its first field.
        std::memcpy(v.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)), &len, sizeof len);
        // The message shrinks to 16 + 16 + 12 = 44 bytes. At its old size, the attributes after
        // the name would leave room for the claimed 200 bytes.
        uint32_t msg = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)) + 12;  // and the message ends inside it
        std::memcpy(v.data(), &msg, sizeof msg);
    });
    edit("attribute length below its header", [](std::vector<uint8_t>& v) {
        // An attribute header takes 4 bytes, so a length of 2 cannot even cover itself.
        uint16_t len = 2;
        std::memcpy(v.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifinfomsg)), &len, sizeof len);
    });
    {
        DumpBuilder b;
        b.message(RTM_NEWLINK).payload("\0\0\0\0", 4);
        add("payload shorter than ifinfomsg", b);
    }
    {
        // Two good links come before the error, so links already read must not turn a failed dump
        // into a success.
        DumpBuilder b = two_links();
        nlmsgerr err{};
        err.error = -ENOBUFS;
        b.message(NLMSG_ERROR).payload(&err, sizeof err);
        add("NLMSG_ERROR", b);
    }
    {
        DumpBuilder b = two_links();
        b.done(-EINVAL);
        add("NLMSG_DONE carrying an error", b);
    }
    {
        DumpBuilder b;
        // The kernel sets this flag when the interfaces changed during the dump, so the list may
        // not be consistent.
        b.message(RTM_NEWLINK, kSeq, NLM_F_MULTI | NLM_F_DUMP_INTR);
        add("interrupted dump", b);
    }
    {
        DumpBuilder b;
        b.link(2, ARPHRD_ETHER).stats(stats_with(0));
        add("link without a name", b);
    }
    {
        DumpBuilder b;
        b.link(2, ARPHRD_ETHER).name("eth0").operstate(IF_OPER_UP);
        add("link without 64-bit statistics", b);
    }
    {
        DumpBuilder b;
        // Sixty-four bytes hold the first eight counters and end before multicast, which the
        // parser needs.
        b.link(2, ARPHRD_ETHER).name("eth0").stats(stats_with(0), 64);
        add("statistics too short", b);
    }
    {
        DumpBuilder b;
        // The name has 16 characters and IFNAMSIZ is 16 with the terminator, so 15 is the longest
        // that fits.
        b.link(2, ARPHRD_ETHER).name("sixteen_bytes_ab").stats(stats_with(0));
        add("name longer than IFNAMSIZ", b);
    }
    {
        DumpBuilder b;
        // The kernel numbers interfaces from 1, so zero means that no index was given.
        b.link(0, ARPHRD_ETHER).name("eth0").stats(stats_with(0));
        add("no ifindex", b);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<NetlinkLink> links;
        EXPECT_EQ(parse_link_dump(c.bytes, kSeq, links), DumpStatus::Failed);
    }
}

TEST(NetlinkParse, EndlessDumpIsCut) {
    DumpBuilder b;
    // Puts 64 valid links into one chunk with no end message. The loop below feeds that chunk
    // again and again, like a dump that does not finish.
    for (int i = 0; i < 64; ++i) b.link(i + 1, ARPHRD_ETHER).name("veth" + std::to_string(i)).stats(stats_with(0));
    std::vector<NetlinkLink> links;
    DumpStatus status = DumpStatus::More;
    // Limits the loop to 1000 rounds, so a parser without a cap fails the test instead of hanging
    // it.
    int chunks = 0;
    while (status == DumpStatus::More && chunks++ < 1000) status = parse_link_dump(b.span(), kSeq, links);
    EXPECT_EQ(status, DumpStatus::Failed);
    // The vector is filled exactly to the cap before the parser gives up.
    EXPECT_EQ(links.size(), kMaxDumpLinks);
}

// --- the live system -------------------------------------------------------

std::string read_first_line(const std::string& path) {
    // getline drops the newline, so the result compares directly with a number as text. A file
    // that cannot be read gives an empty string, which then fails the comparison.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(NetlinkLive, DumpAgreesWithProcAndSysfsReadAfter) {
    bool unsupported = false;
    auto socket = LinkDumpSocket::open(&unsupported);
    if (!socket) GTEST_SKIP() << "no netlink socket here";
    std::vector<NetlinkLink> links;
    ASSERT_TRUE(socket->dump(links));
    ASSERT_TRUE(socket->dump(links));  // the socket serves dump after dump
    // Read after the dump, so a byte count in the file may be higher than the dumped one but not
    // lower.
    auto files = zt::test::proc_net_dev_rx_bytes();
    ASSERT_FALSE(links.empty());
    // The position is the kernel's operstate number, from 0 for unknown to 6 for up.
    const char* const names[] = {"unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant", "up"};
    for (const NetlinkLink& l : links) {
        std::string name(l.name());
        SCOPED_TRACE(name);
        ASSERT_TRUE(files.count(name));
        EXPECT_LE(l.counters.rx_bytes, files[name]);  // every counter: LinuxOsNetLive
        std::string base = "/sys/class/net/" + name;
        EXPECT_EQ(read_first_line(base + "/ifindex"), std::to_string(l.ifindex));
        EXPECT_EQ(read_first_line(base + "/type"), std::to_string(l.arphrd));
        // Stops the test before a state outside the table is used as an index.
        ASSERT_LT(l.operstate, std::size(names));
        EXPECT_EQ(read_first_line(base + "/operstate"), names[l.operstate]);
    }
    // Every interface of the file is in the dump.
    for (const auto& [name, bytes] : files) {
        // The loop above showed that each dumped link is in the file; this is the other direction,
        // so a link missing from the dump is noticed too.
        EXPECT_TRUE(std::any_of(links.begin(), links.end(), [&](const NetlinkLink& l) { return l.name() == name; }))
            << name;
    }
}

}  // namespace
}  // namespace zt::win::os

// The Linux layer's network interface table.
//
// The rows are the interfaces that have a folder under /sys/class/net,
// ordered by ifindex, with their 64-bit counters (never the 32-bit ones of
// getifaddrs, which wrap) and oper status. On the live system they come
// from one rtnetlink link dump, which carries both for every interface in
// a few receives; on a fixture tree, or when netlink fails, from
// /proc/net/dev plus each interface's `operstate`. What does not change
// while an interface lives (ifindex, type, whether a `device` link makes it
// hardware) is read once per interface and kept, keyed by name and by the
// ifindex (netlink) or the kernfs inode of its `operstate` (files), so an
// interface deleted and made again under the same name is read afresh.
// The GUID packs the name's bytes, so it is stable across reboots and two
// names never share one.
#include <fcntl.h>
#include <linux/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "win/linux/linux_os.h"
#include "win/linux/netlink.h"

namespace zt::win::os {

namespace {

// ARPHRD_* values of /sys/class/net/<name>/type.
constexpr uint32_t kArphrdLoopback = 772;
constexpr uint32_t kArphrdTunnel = 768;
constexpr uint32_t kArphrdTunnel6 = 769;
constexpr uint32_t kArphrdSit = 776;
constexpr uint32_t kArphrdIpGre = 778;
constexpr uint32_t kArphrdIp6Gre = 823;

uint32_t if_type_from_arphrd(uint32_t arphrd, bool wireless) {
    switch (arphrd) {
        case kArphrdLoopback: return kIfTypeSoftwareLoopback;
        case kArphrdTunnel:
        case kArphrdTunnel6:
        case kArphrdSit:
        case kArphrdIpGre:
        case kArphrdIp6Gre: return kIfTypeTunnel;
        case 1: return wireless ? kIfTypeIeee80211 : kIfTypeEthernetCsmacd;  // ARPHRD_ETHER
        default: return kIfTypeOther;
    }
}

// The kernel's oper states, indexed by their IF_OPER_* value (the RFC 2863
// order netlink sends) and named as `operstate` shows them.
struct OperState {
    std::string_view text;
    uint32_t status;
};
constexpr OperState kOperStates[] = {
    {"unknown", kIfOperStatusUnknown},   {"notpresent", kIfOperStatusNotPresent},
    {"down", kIfOperStatusDown},         {"lowerlayerdown", kIfOperStatusLowerLayerDown},
    {"testing", kIfOperStatusTesting},   {"dormant", kIfOperStatusDormant},
    {"up", kIfOperStatusUp},
};
static_assert(IF_OPER_NOTPRESENT == 1 && IF_OPER_LOWERLAYERDOWN == 3 && IF_OPER_UP == 6);

uint32_t oper_status_from_netlink(uint8_t operstate) {
    return operstate < std::size(kOperStates) ? kOperStates[operstate].status : kIfOperStatusUnknown;
}

uint32_t oper_status_from_text(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    for (const OperState& o : kOperStates)
        if (o.text == s) return o.status;
    return kIfOperStatusUnknown;
}

// The name's bytes in order: Data1, Data2 and Data3 big-endian, then Data4.
// Kernel names have at most 15 bytes; a longer one (only a fixture could
// hold it) folds its tail into Data4 by FNV-1a.
Guid guid_from_name(std::string_view name) {
    uint8_t b[16] = {};
    std::memcpy(b, name.data(), std::min<size_t>(name.size(), 16));
    if (name.size() > 16) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
        for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<uint8_t>(h >> (8 * i));
    }
    Guid g;
    g.data1 = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    g.data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
    g.data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
    std::memcpy(g.data4, b + 8, 8);
    return g;
}

// The name as a NUL-terminated UTF-16 field; plain ASCII (every usual
// name) is copied without building a string.
void copy_name(std::string_view name, char16_t (&out)[kIfMaxStringSize + 1]) {
    bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    size_t n = 0;
    if (ascii) {
        n = std::min(name.size(), kIfMaxStringSize);
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(name[i]);
    } else {
        std::u16string wide = utf8_bytes_to_utf16(name);
        n = std::min(wide.size(), kIfMaxStringSize);
        std::copy_n(wide.data(), n, out);
    }
    out[n] = 0;
}

// One /proc/net/dev line: the name and the counters the row needs.
struct DevLine {
    std::string_view name;
    LinkCounters counters;
};

// "  name: rx_bytes packets errs drop fifo frame compressed multicast
//  tx_bytes packets errs drop fifo colls carrier compressed". Lines that
// do not parse are skipped.
void parse_net_dev(std::string_view text, std::vector<DevLine>& out) {
    out.clear();
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;  // the two header lines have none before '|'
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        if (name.empty() || name.find('|') != std::string_view::npos) continue;
        uint64_t f[16];
        const char* p = line.data() + colon + 1;
        const char* e = line.data() + line.size();
        int got = 0;
        for (; got < 16; ++got) {
            while (p < e && *p == ' ') ++p;
            auto r = std::from_chars(p, e, f[got]);
            if (r.ec != std::errc() || r.ptr == p) break;
            p = r.ptr;
        }
        if (got != 16) continue;
        DevLine d;
        d.name = name;
        LinkCounters& c = d.counters;
        c.rx_bytes = f[0], c.rx_packets = f[1], c.rx_errors = f[2], c.rx_drop = f[3], c.rx_multicast = f[7];
        c.tx_bytes = f[8], c.tx_packets = f[9], c.tx_errors = f[10], c.tx_drop = f[11];
        out.push_back(d);
    }
}

// Reads a small attribute into `buf` and gives the file's inode; -1 when it
// cannot be opened or read.
ssize_t read_attribute(const std::string& path, char* buf, size_t cap, uint64_t* inode) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st;
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0) {
        *inode = static_cast<uint64_t>(st.st_ino);
        n = ::read(fd, buf, cap);
    }
    ::close(fd);
    return n;
}

}  // namespace

struct LinuxOs::NetArea {
    explicit NetArea(const LinuxRoots& roots)
        : net_dev(roots.proc + "/net/dev"),
          class_net(roots.sys + "/class/net/"),
          netlink(roots.proc == "/proc" && roots.sys == "/sys") {}

    // Where a table's rows came from, and so what tells a kept identity
    // still belongs to the interface of that name: the kernfs inode of its
    // `operstate` for the files, the ifindex for netlink (never reused soon).
    enum class Source : uint8_t { Files, Netlink };

    // What stays fixed while an interface lives.
    struct Identity {
        std::string name;
        Source source = Source::Files;
        uint64_t tag = 0;  // inode or ifindex, by source
        uint32_t ifindex = 0;
        uint32_t type = kIfTypeOther;
        bool hardware = false;
        bool listed = true;  // has a folder in this sysfs
    };

    // One table handed out: the table first, so its address is the block's.
    struct TableBlock {
        MibIfTable2 table;
        std::vector<MibIfRow2> rows;
    };
    static_assert(std::is_standard_layout_v<TableBlock>);

    // Netlink gave the index (the tag) and `arphrd`; the files are read for
    // them otherwise. The sysfs links are read either way.
    Identity read_identity(std::string_view name, Source source, uint64_t tag, uint32_t arphrd) const {
        Identity id;
        id.name.assign(name);
        id.source = source;
        id.tag = tag;
        if (source == Source::Netlink) id.ifindex = static_cast<uint32_t>(tag);
        std::string base = class_net;
        base.append(name);
        struct stat st;
        if (source == Source::Files) {
            std::string text;
            uint64_t v = 0;
            if (read_line_file(base + "/ifindex", text) && parse_u64(text, v)) id.ifindex = static_cast<uint32_t>(v);
            if (read_line_file(base + "/type", text) && parse_u64(text, v)) arphrd = static_cast<uint32_t>(v);
        } else {
            id.listed = ::stat(base.c_str(), &st) == 0;
        }
        bool wireless = ::stat((base + "/wireless").c_str(), &st) == 0 || ::lstat((base + "/phy80211").c_str(), &st) == 0;
        id.type = if_type_from_arphrd(arphrd, wireless);
        // Physical and bus devices (PCI, USB, virtio) link their device;
        // software interfaces (bridges, veth, tun, ifb) have none.
        id.hardware = ::lstat((base + "/device").c_str(), &st) == 0;
        return id;
    }

    // One link dump into `links` through an idle socket (opened when there
    // is none); false when netlink is not to be used or the dump failed.
    // Each caller takes a socket of its own out of the pool for the dump,
    // so several threads dump at once and no lock is held in a syscall.
    bool dump_links(std::vector<NetlinkLink>& links) {
        if (!netlink || netlink_off.load(std::memory_order_relaxed)) return false;
        std::unique_ptr<LinkDumpSocket> socket;
        {
            std::lock_guard lock(mutex);
            if (!sockets.empty()) {
                socket = std::move(sockets.back());
                sockets.pop_back();
            }
        }
        if (socket && !socket->owned()) socket.reset();  // inherited over fork
        if (!socket) {
            bool unsupported = false;
            socket = LinkDumpSocket::open(&unsupported);
            if (!socket) {
                if (unsupported) netlink_off.store(true, std::memory_order_relaxed);
                return false;
            }
        }
        if (!socket->dump(links)) {
            // The socket may hold the rest of the broken dump: it is closed.
            // A system whose dumps keep failing is left to the files.
            if (failures.fetch_add(1, std::memory_order_relaxed) + 1 >= kMaxFailures)
                netlink_off.store(true, std::memory_order_relaxed);
            return false;
        }
        failures.store(0, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        sockets.push_back(std::move(socket));
        return true;
    }

    static constexpr int kMaxFailures = 8;

    const std::string net_dev;
    const std::string class_net;
    const bool netlink;  // the live system, whose rows come from link dumps

    std::atomic<bool> netlink_off{false};
    std::atomic<int> failures{0};  // consecutive failed dumps

    std::mutex mutex;
    std::vector<Identity> identities;                     // guarded by mutex
    std::vector<std::unique_ptr<TableBlock>> spare;       // guarded by mutex
    std::vector<std::unique_ptr<LinkDumpSocket>> sockets;  // idle ones; guarded by mutex
};

std::shared_ptr<LinuxOs::NetArea> LinuxOs::make_net_area(const LinuxRoots& roots) {
    return std::make_shared<NetArea>(roots);
}

uint32_t LinuxOs::get_if_table2(MibIfTable2** table) {
    if (!table) return kErrorInvalidParameter;
    *table = nullptr;
    NetArea& area = *net_;
    using Source = NetArea::Source;

    // One interface as read this time: its counters, its oper status, and
    // the tag that tells whether the identity kept for its name is still
    // this interface's.
    struct Live {
        std::string_view name;
        const LinkCounters* counters;
        uint32_t oper;
        uint64_t tag;
        uint32_t arphrd;      // netlink only
        size_t order;         // position in the source, to break ties
        size_t identity = 0;  // index into `found`
    };
    thread_local std::vector<NetlinkLink> links;
    thread_local std::string text;
    thread_local std::vector<DevLine> lines;
    thread_local std::vector<Live> live;
    live.clear();

    Source source = Source::Netlink;
    if (area.dump_links(links)) {
        for (size_t i = 0; i < links.size(); ++i) {
            const NetlinkLink& l = links[i];
            live.push_back({l.name(), &l.counters, oper_status_from_netlink(l.operstate), l.ifindex, l.arphrd, i});
        }
    } else {
        source = Source::Files;
        if (!read_text_file(area.net_dev, text)) return get_last_error();
        parse_net_dev(text, lines);
        thread_local std::string path;
        for (size_t i = 0; i < lines.size(); ++i) {
            path.assign(area.class_net).append(lines[i].name).append("/operstate");
            char buf[32];
            uint64_t inode = 0;
            ssize_t n = read_attribute(path, buf, sizeof buf, &inode);
            if (n < 0) continue;  // gone since /proc/net/dev was read, or not in this sysfs
            live.push_back({lines[i].name, &lines[i].counters,
                            oper_status_from_text(std::string_view(buf, static_cast<size_t>(n))), inode, 0, i});
        }
    }
    auto same = [source](const NetArea::Identity& id, const Live& l) {
        return id.source == source && id.tag == l.tag && id.name == l.name;
    };

    // Identities of interfaces not seen before are read without the lock.
    thread_local std::vector<NetArea::Identity> found;
    found.clear();
    {
        std::lock_guard lock(area.mutex);
        for (const Live& l : live) {
            auto it = std::find_if(area.identities.begin(), area.identities.end(),
                                   [&](const NetArea::Identity& id) { return same(id, l); });
            if (it != area.identities.end()) found.push_back(*it);
        }
    }
    bool added = false;
    for (Live& l : live) {
        auto it = std::find_if(found.begin(), found.end(), [&](const NetArea::Identity& id) { return same(id, l); });
        if (it == found.end()) {
            found.push_back(area.read_identity(l.name, source, l.tag, l.arphrd));
            added = true;
            it = found.end() - 1;
        }
        l.identity = static_cast<size_t>(it - found.begin());
    }
    // The files list only interfaces with a sysfs folder; so does netlink.
    std::erase_if(live, [&](const Live& l) { return !found[l.identity].listed; });
    // Table order is ifindex order (std::sort: a stable sort would allocate).
    std::sort(live.begin(), live.end(), [&](const Live& a, const Live& b) {
        uint32_t ia = found[a.identity].ifindex, ib = found[b.identity].ifindex;
        return ia != ib ? ia < ib : a.order < b.order;
    });

    std::unique_ptr<NetArea::TableBlock> block;
    {
        std::lock_guard lock(area.mutex);
        if (added) area.identities = found;  // also drops interfaces that are gone
        if (!area.spare.empty()) {
            block = std::move(area.spare.back());
            area.spare.pop_back();
        }
    }
    if (!block) block = std::make_unique<NetArea::TableBlock>();

    block->rows.resize(live.size());
    for (size_t r = 0; r < live.size(); ++r) {
        const LinkCounters& c = *live[r].counters;
        const NetArea::Identity& id = found[live[r].identity];
        MibIfRow2& row = block->rows[r];
        row = MibIfRow2{};
        row.interface_index = id.ifindex;
        row.interface_luid = (uint64_t{id.type} << 48) | id.ifindex;
        row.interface_guid = guid_from_name(live[r].name);
        copy_name(live[r].name, row.alias);
        copy_name(live[r].name, row.description);
        row.type = id.type;
        row.interface_and_oper_status_flags =
            id.hardware ? static_cast<uint8_t>(kIfFlagHardwareInterface | kIfFlagConnectorPresent) : uint8_t{0};
        row.oper_status = live[r].oper;
        row.in_octets = c.rx_bytes;
        row.in_nucast_pkts = std::min(c.rx_multicast, c.rx_packets);
        row.in_ucast_pkts = c.rx_packets - row.in_nucast_pkts;
        row.in_errors = c.rx_errors;
        row.in_discards = c.rx_drop;
        row.out_octets = c.tx_bytes;
        row.out_ucast_pkts = c.tx_packets;
        row.out_errors = c.tx_errors;
        row.out_discards = c.tx_drop;
    }
    block->table.num_entries = static_cast<uint32_t>(block->rows.size());
    block->table.table = block->rows.data();
    *table = &block.release()->table;
    return kNoError;
}

void LinuxOs::free_mib_table(MibIfTable2* table) {
    if (!table) return;
    std::unique_ptr<NetArea::TableBlock> block(reinterpret_cast<NetArea::TableBlock*>(table));
    std::lock_guard lock(net_->mutex);
    net_->spare.push_back(std::move(block));
}

}  // namespace zt::win::os

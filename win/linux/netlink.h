// The live interface list from one rtnetlink link dump: every interface's
// name, index, ARPHRD type, oper status and 64-bit counters in a few
// receives, where the file path needs /proc/net/dev plus one sysfs read per
// interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zt::win::os {

// The counters a table row is filled from, named after /proc/net/dev's
// columns (rx_drop there is rx_dropped + rx_missed_errors).
struct LinkCounters {
    uint64_t rx_bytes = 0, rx_packets = 0, rx_errors = 0, rx_drop = 0, rx_multicast = 0;
    uint64_t tx_bytes = 0, tx_packets = 0, tx_errors = 0, tx_drop = 0;
};

// One RTM_NEWLINK message of a dump.
struct NetlinkLink {
    static constexpr size_t kNameCapacity = 16;  // IFNAMSIZ, NUL included

    char name_bytes[kNameCapacity] = {};
    uint8_t name_length = 0;
    uint32_t ifindex = 0;
    uint16_t arphrd = 0;
    uint8_t operstate = 0;  // IF_OPER_* (RFC 2863 order); 0 when absent
    LinkCounters counters;

    std::string_view name() const noexcept { return {name_bytes, name_length}; }
};

enum class DumpStatus : uint8_t {
    More,    // the chunk parsed; the dump goes on
    Done,    // NLMSG_DONE seen
    Failed,  // NLMSG_ERROR, a malformed message, an interrupted dump, or too many links
};

// Dumps never hold more links than this; a longer one is treated as broken.
inline constexpr size_t kMaxDumpLinks = 4096;

// Parses one received chunk of a link dump into `out` (appending). Only
// messages carrying `seq` count; others are stale and skipped. Every
// header and attribute length is checked against the chunk before it is
// read. A link without a name or without 64-bit statistics fails the dump.
DumpStatus parse_link_dump(std::span<const uint8_t> chunk, uint32_t seq, std::vector<NetlinkLink>& out);

// An open NETLINK_ROUTE socket with its receive buffer; used by one thread
// at a time.
class LinkDumpSocket {
public:
    // Null when the socket cannot be made; `*unsupported` then tells whether
    // this system will never give one (as opposed to a lack of descriptors).
    static std::unique_ptr<LinkDumpSocket> open(bool* unsupported);
    ~LinkDumpSocket();
    LinkDumpSocket(const LinkDumpSocket&) = delete;
    LinkDumpSocket& operator=(const LinkDumpSocket&) = delete;

    // Replaces `out` with the links of one whole dump; false when the dump
    // failed, after which the socket may hold stale data and should be
    // closed.
    bool dump(std::vector<NetlinkLink>& out);

    // False in a child forked after the socket was opened: the child shares
    // it with its parent, whose replies it would read.
    bool owned() const noexcept;

private:
    explicit LinkDumpSocket(int fd);

    static constexpr size_t kBufferSize = 64 * 1024;  // above the kernel's 32 KiB dump chunks
    static constexpr int kMaxChunks = 1024;

    int fd_;
    int pid_;
    uint32_t seq_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace zt::win::os

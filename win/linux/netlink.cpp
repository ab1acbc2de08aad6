/*
 * Fetches the kernel's network links over rtnetlink and turns the reply into NetlinkLink records.
 * LinkDumpSocket::dump sends one RTM_GETLINK request, then hands each received chunk to
 * parse_link_dump, which walks its messages and passes link payloads to parse_link. The sequence
 * number ties replies to the request, and the DumpStatus result tells dump whether to receive
 * again, finish or give up. One bad message fails the whole dump, and records gathered before a
 * failure stay in the output, so they count only when dump returns true.
 */
#include "win/linux/netlink.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zt::win::os {

namespace {

// Counters up to rx_missed_errors, which /proc/net/dev folds into its drops.
constexpr size_t kMinStats64 = offsetof(rtnl_link_stats64, rx_missed_errors) + sizeof(uint64_t);

// The attributes of one RTM_NEWLINK payload; false when malformed.
bool parse_link(std::span<const uint8_t> payload, NetlinkLink& link) {
    if (payload.size() < sizeof(ifinfomsg)) return false;
    ifinfomsg info;
    std::memcpy(&info, payload.data(), sizeof info);
    // The index is signed here, so zero and negatives are refused before the cast to unsigned.
    if (info.ifi_index <= 0) return false;
    link = NetlinkLink{};
    link.ifindex = static_cast<uint32_t>(info.ifi_index);
    link.arphrd = info.ifi_type;

    // A link without a name or 64-bit counters is of no use to a row, so both must turn up. The
    // oper state may be missing and then keeps its default.
    bool named = false, counted = false;
    size_t offset = NLMSG_ALIGN(sizeof(ifinfomsg));
    while (offset < payload.size()) {
        size_t left = payload.size() - offset;
        rtattr attr;
        if (left < sizeof attr) return false;
        std::memcpy(&attr, payload.data() + offset, sizeof attr);
        // A length below the header's own size would underflow the value's size below; one beyond
        // `left` would read past the payload.
        if (attr.rta_len < sizeof attr || attr.rta_len > left) return false;
        std::span<const uint8_t> value = payload.subspan(offset + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
        // Attributes are padded to 4 bytes: with rta_len 9 the value has 5 bytes and the offset
        // moves by 12. The min covers a last attribute whose padding is not there.
        offset += std::min<size_t>(RTA_ALIGN(attr.rta_len), left);
        // The mask strips the flag bits that share the type field.
        switch (attr.rta_type & NLA_TYPE_MASK) {
            case IFLA_IFNAME: {
                const auto* text = reinterpret_cast<const char*>(value.data());
                // The value may carry a terminating NUL, which strnlen leaves out without reading
                // past the value.
                size_t n = strnlen(text, value.size());
                if (n == 0 || n >= NetlinkLink::kNameCapacity) return false;
                std::memcpy(link.name_bytes, text, n);
                link.name_length = static_cast<uint8_t>(n);
                named = true;
                break;
            }
            case IFLA_OPERSTATE:
                if (value.empty()) return false;
                link.operstate = value[0];
                break;
            case IFLA_STATS64: {
                if (value.size() < kMinStats64) return false;
                rtnl_link_stats64 s{};
                // The kernel's struct may be shorter or longer than this build's: the common part
                // is copied and the rest of `s` stays zero.
                std::memcpy(&s, value.data(), std::min(value.size(), sizeof s));
                LinkCounters& c = link.counters;
                c.rx_bytes = s.rx_bytes, c.rx_packets = s.rx_packets, c.rx_errors = s.rx_errors;
                c.rx_drop = s.rx_dropped + s.rx_missed_errors, c.rx_multicast = s.multicast;
                c.tx_bytes = s.tx_bytes, c.tx_packets = s.tx_packets, c.tx_errors = s.tx_errors;
                c.tx_drop = s.tx_dropped;
                counted = true;
                break;
            }
            default: break;
        }
    }
    return named && counted;
}

}  // namespace

// Appends to `out` and never clears it, because one dump spans several chunks. More means the
// chunk ended without a closing message.
DumpStatus parse_link_dump(std::span<const uint8_t> chunk, uint32_t seq, std::vector<NetlinkLink>& out) {
    size_t offset = 0;
    while (offset < chunk.size()) {
        size_t left = chunk.size() - offset;
        nlmsghdr header;
        if (left < sizeof header) return DumpStatus::Failed;
        std::memcpy(&header, chunk.data() + offset, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > left) return DumpStatus::Failed;
        std::span<const uint8_t> payload = chunk.subspan(offset + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        offset += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), left);
        if (header.nlmsg_seq != seq) continue;  // left over from an earlier request
        // The kernel sets this flag when the links changed during the dump, so the list may be
        // inconsistent.
        if (header.nlmsg_flags & NLM_F_DUMP_INTR) return DumpStatus::Failed;
        switch (header.nlmsg_type) {
            case NLMSG_DONE: {
                // Newer kernels end a dump that broke off with its error here.
                int32_t error = 0;
                if (payload.size() >= sizeof error) std::memcpy(&error, payload.data(), sizeof error);
                // A payload too short to hold an error leaves it 0, which counts as Done.
                return error < 0 ? DumpStatus::Failed : DumpStatus::Done;
            }
            case NLMSG_ERROR: return DumpStatus::Failed;
            case RTM_NEWLINK: {
                if (out.size() >= kMaxDumpLinks) return DumpStatus::Failed;
                NetlinkLink link;
                if (!parse_link(payload, link)) return DumpStatus::Failed;
                out.push_back(link);
                break;
            }
            default: break;  // NLMSG_NOOP and the like
        }
    }
    return DumpStatus::More;
}

std::unique_ptr<LinkDumpSocket> LinkDumpSocket::open(bool* unsupported) {
    *unsupported = false;
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    // Running out of descriptors or memory may pass, so it is not reported as unsupported; with
    // any other error the caller stops trying netlink.
    if (fd < 0) {
        *unsupported = errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
        return nullptr;
    }
    // The kernel fills each chunk while the previous one is received, so a
    // receive never waits in practice; the timeout only bounds a broken one.
    timeval timeout{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return std::unique_ptr<LinkDumpSocket>(new LinkDumpSocket(fd));
}

LinkDumpSocket::LinkDumpSocket(int fd) : fd_(fd), pid_(::getpid()), buffer_(new uint8_t[kBufferSize]) {}

// After a fork, parent and child share the socket and could take each other's replies; the pid
// recorded at construction tells them apart.
bool LinkDumpSocket::owned() const noexcept { return ::getpid() == pid_; }

LinkDumpSocket::~LinkDumpSocket() { ::close(fd_); }

bool LinkDumpSocket::dump(std::vector<NetlinkLink>& out) {
    out.clear();
    // Skips 0 when the counter wraps.
    if (++seq_ == 0) seq_ = 1;
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = seq_;
    request.info.ifi_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return false;

    // The retries after EINTR and messages from other senders use up rounds too, so the loop is
    // bounded whatever arrives.
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        sockaddr_nl from{};
        iovec io{buffer_.get(), kBufferSize};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd_, &message, 0);
        if (n < 0 && errno == EINTR) continue;
        // A truncated chunk has lost messages, so the dump cannot be complete.
        if (n <= 0 || (message.msg_flags & MSG_TRUNC)) return false;
        if (from.nl_pid != 0) continue;  // only the kernel answers a dump
        switch (parse_link_dump({buffer_.get(), static_cast<size_t>(n)}, seq_, out)) {
            case DumpStatus::More: break;
            case DumpStatus::Done: return true;
            case DumpStatus::Failed: return false;
        }
    }
    return false;
}

}  // namespace zt::win::os

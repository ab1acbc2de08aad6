// The Linux layer's interface table on a fixture tree and on this machine.
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "win/proc_net_dev.h"
#include "win/net_backend.h"
#include "win/linux/linux_rig.h"
#include "win/linux/netlink.h"

namespace zt::win::os {
namespace {

using test::fixture_tree;

// Tests the interface table through get_if_table2, which can be built from files under the proc
// and sys roots or from a netlink link dump. Fixture trees pin exact rows and counters; the live
// tests compare the table with the kernel's own files, then the two ways of building it with each
// other. Counters keep moving, so live checks depend on the order of reads: a later read may be
// ahead but not behind. Socket counts and a system call filter show when netlink is used and what
// happens when it is refused.
std::string alias_of(const MibIfRow2& row) {
    return wide_to_utf8(row.alias, std::char_traits<char16_t>::length(row.alias));
}

// Takes one table and frees it.
std::vector<MibIfRow2> read_table(Os& os) {
    // Starts as null so that a failed call leaves nothing to copy and a null to free, which
    // free_mib_table accepts.
    MibIfTable2* table = nullptr;
    EXPECT_EQ(os.get_if_table2(&table), kNoError);
    std::vector<MibIfRow2> rows;
    // The rows are copied out because the table's memory is given back on the next line.
    if (table) rows.assign(table->table, table->table + table->num_entries);
    os.free_mib_table(table);
    return rows;
}

TEST(LinuxOsNet, RouterFixtureRowsInIfindexOrderWithTypesAndCounters) {
    LinuxOs os(fixture_tree("netvol_router"));
    auto rows = read_table(os);
    // "ghost" has no sysfs folder and "broken" no full counter line.
    ASSERT_EQ(rows.size(), 5u);
    // One row's expected identity; the array below lists them in ifindex order, which is also the
    // order the table must have.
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
    // This is far above 4294967295, so a counter cut to 32 bits would fail here.
    EXPECT_EQ(eth.in_octets, 31983447123456u);
    // The total is 877 packets, of which 70 are multicast, leaving 807 unicast.
    EXPECT_EQ(eth.in_ucast_pkts + eth.in_nucast_pkts, 877u);
    EXPECT_EQ(eth.in_nucast_pkts, 70u);
    EXPECT_EQ(eth.in_errors, 6u);
    EXPECT_EQ(eth.in_discards, 7u);
    EXPECT_EQ(eth.out_octets, 60774u);
    EXPECT_EQ(eth.out_ucast_pkts + eth.out_nucast_pkts, 803u);
    EXPECT_EQ(eth.out_errors, 8u);
    // The GUID packs the name, so the key is the same on every read.
    EXPECT_EQ(interface_key(eth), "65746830_0000_0000_0000000000000000");
    // A second table is read and freed here, and its key must still equal the first one's: 65 74
    // 68 30 are the bytes of "eth0".
    EXPECT_EQ(interface_key(read_table(os)[1]), interface_key(eth));
}

// The NETLINK_ROUTE sockets this process holds open.
size_t route_sockets() {
    // Finds sockets in two steps: the inodes of protocol 0 from the kernel's netlink table, then
    // this process's descriptors whose link names one of them. The table alone would also count
    // other processes' sockets.
    std::set<std::string> route;  // socket inodes
    std::ifstream table("/proc/net/netlink");
    std::string line;
    // Drops the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream f(line);
        std::string sk, protocol, skip, inode;
        // The inode is the tenth column, so seven columns between the protocol and it are read and
        // thrown away.
        f >> sk >> protocol >> skip >> skip >> skip >> skip >> skip >> skip >> skip >> inode;
        if (protocol == "0") route.insert("socket:[" + inode + "]");
    }
    size_t n = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return 0;
    while (dirent* e = ::readdir(fds)) {
        char target[64];
        // readlinkat adds no terminator, so the string is built from the returned length. Entries
        // that are not links, such as "." and "..", give -1 and are passed over.
        ssize_t len = ::readlinkat(::dirfd(fds), e->d_name, target, sizeof target);
        if (len > 0 && route.count(std::string(target, static_cast<size_t>(len)))) ++n;
    }
    ::closedir(fds);
    return n;
}

TEST(LinuxOsNet, FixtureTreeNeverOpensNetlink) {
    // Counted before and after, so that a route socket already open in the process does not
    // disturb the result.
    size_t before = route_sockets();
    LinuxOs os(fixture_tree("netvol_router"));
    EXPECT_EQ(read_table(os).size(), 5u);
    EXPECT_EQ(route_sockets(), before);
}

TEST(LinuxOsNet, EmptyRootFailsAndNullIsIgnored) {
    LinuxOs os(fixture_tree("empty"));
    // Starts as a non-null value that must not be followed, so the check below proves that a
    // failed call itself writes null.
    MibIfTable2* table = reinterpret_cast<MibIfTable2*>(8);
    EXPECT_NE(os.get_if_table2(&table), kNoError);
    EXPECT_EQ(table, nullptr);
    os.free_mib_table(nullptr);
}

TEST(LinuxOsNetLive, TableAgreesWithProcAndSysfs) {
    auto& os = system_os();
    // The table is read between two reads of /proc/net/dev, so each received byte count must lie
    // between the two file values. Exact equality would fail whenever traffic arrives.
    auto before = zt::test::proc_net_dev_rx_bytes();
    auto rows = read_table(os);
    auto after = zt::test::proc_net_dev_rx_bytes();
    ASSERT_FALSE(rows.empty());
    std::set<std::string> keys;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string name = alias_of(rows[i]);
        SCOPED_TRACE(name);
        if (i > 0) {
            // Strictly less, so this checks both the order and that no ifindex appears twice.
            EXPECT_LT(rows[i - 1].interface_index, rows[i].interface_index);
        }
        // Comes before the lookups below, since operator[] on a missing name would insert a zero
        // and compare against that.
        ASSERT_TRUE(before.count(name) && after.count(name));
        EXPECT_GE(rows[i].in_octets, before[name]);
        EXPECT_LE(rows[i].in_octets, after[name]);
        // sysfs gives an interface a device entry when a device stands behind it; lstat asks about
        // the entry itself and does not follow it.
        struct stat st;
        bool device = ::lstat(("/sys/class/net/" + name + "/device").c_str(), &st) == 0;
        EXPECT_EQ((rows[i].interface_and_oper_status_flags & kIfFlagHardwareInterface) != 0, device);
        if (name == "lo") {
            EXPECT_EQ(rows[i].type, kIfTypeSoftwareLoopback);
        }
        // insert reports false for a key already in the set, so two interfaces sharing a key fail
        // here.
        EXPECT_TRUE(keys.insert(interface_key(rows[i])).second);
    }
}

TEST(LinuxOsNetLive, OneSocketKeptAndReusedUntilTheLayerGoes) {
    bool unsupported = false;
    // The probe's result is a temporary that is gone before the count below is taken.
    if (!LinkDumpSocket::open(&unsupported)) GTEST_SKIP() << "no netlink socket here";
    size_t before = route_sockets();
    {
        // The inner block ends the layer's life before the last count, which must be back at its
        // starting value.
        LinuxOs os;
        ASSERT_FALSE(read_table(os).empty());
        EXPECT_EQ(route_sockets(), before + 1);
        // Five more tables must leave the count at one extra socket: a new socket per call would
        // raise it, if kept open.
        for (int i = 0; i < 5; ++i) read_table(os);
        EXPECT_EQ(route_sockets(), before + 1);
    }
    EXPECT_EQ(route_sockets(), before);
}

// Roots spelt unlike the live ones make the layer read the files, so the
// two ways of building the table can be set side by side on this machine.
TEST(LinuxOsNetLive, LinkDumpRowsMatchTheFileRows) {
    LinuxOs dump;
    LinuxOs files(LinuxRoots{"/proc/.", "/sys/.", "/dev"});
    auto a = read_table(dump);
    // The dump must be read first, because the counter checks below allow the files to be ahead
    // and not behind.
    auto b = read_table(files);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        std::string name = alias_of(a[i]);
        SCOPED_TRACE(name);
        EXPECT_EQ(alias_of(b[i]), name);
        EXPECT_EQ(a[i].interface_index, b[i].interface_index);
        EXPECT_EQ(a[i].interface_luid, b[i].interface_luid);
        EXPECT_EQ(interface_key(a[i]), interface_key(b[i]));
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(a[i].interface_and_oper_status_flags, b[i].interface_and_oper_status_flags);
        EXPECT_EQ(a[i].oper_status, b[i].oper_status);
        // The files were read after the dump: no counter may be behind.
        EXPECT_LE(a[i].in_octets, b[i].in_octets);
        // Unicast is derived from total and multicast, so the total is compared as a sum and the
        // multicast part on its own.
        EXPECT_LE(a[i].in_ucast_pkts + a[i].in_nucast_pkts, b[i].in_ucast_pkts + b[i].in_nucast_pkts);
        EXPECT_LE(a[i].in_nucast_pkts, b[i].in_nucast_pkts);
        EXPECT_LE(a[i].in_errors, b[i].in_errors);
        EXPECT_LE(a[i].in_discards, b[i].in_discards);
        EXPECT_LE(a[i].out_octets, b[i].out_octets);
        EXPECT_LE(a[i].out_ucast_pkts, b[i].out_ucast_pkts);
        EXPECT_LE(a[i].out_errors, b[i].out_errors);
        EXPECT_LE(a[i].out_discards, b[i].out_discards);
    }
}

// In a child where one system call fails with EPERM, the live layer still
// gives the table the files give, on every call.
TEST(LinuxOsNetLive, FallsBackToTheFilesWhenNetlinkIsRefused) {
    // Each round refuses a different stage: creating the socket, sending the request, or receiving
    // the answer.
    for (long refused : {long{SYS_socket}, long{SYS_sendto}, long{SYS_recvmsg}}) {
        SCOPED_TRACE(refused);
        // A seccomp filter cannot be taken off again, so it goes into a child and the test process
        // keeps its system calls.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Loads the system call number and compares it. On a match it runs the next
            // instruction, which returns EPERM; otherwise it skips one and allows the call.
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(refused), 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
            // The kernel wants no_new_privs set before an unprivileged process installs a filter.
            // Exit code 77 tells the parent that this could not be done, and _exit keeps the child
            // out of the test runner's own shutdown.
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                ::_exit(77);
            // Built after the filter is in place, so whatever socket work this layer does already
            // meets the refusal.
            LinuxOs live;
            LinuxOs files(LinuxRoots{"/proc/.", "/sys/.", "/dev"});
            for (int i = 0; i < 12; ++i) {  // past the point where netlink is given up
                MibIfTable2* a = nullptr;
                MibIfTable2* b = nullptr;
                // The checks run left to right: the tables are looked into only after both calls
                // succeeded, and the row loop runs only while same holds.
                bool same = live.get_if_table2(&a) == kNoError && files.get_if_table2(&b) == kNoError &&
                            a->num_entries > 0 && a->num_entries == b->num_entries;
                for (uint32_t r = 0; same && r < a->num_entries; ++r)
                    same = a->table[r].interface_index == b->table[r].interface_index &&
                           a->table[r].oper_status == b->table[r].oper_status;
                // Runs on failure too, when either pointer may still be null.
                live.free_mib_table(a);
                files.free_mib_table(b);
                if (!same) ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // False when a signal ended the child, so a crash is not mistaken for an exit code.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace zt::win::os

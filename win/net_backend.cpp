/*
 * Turns the system's interface table into per-interface metrics and two machine-wide totals.
 * describe registers the metrics and remembers each qualifying interface in entries_; sample and
 * layout_changed read a fresh table and match its rows to those entries by GUID key, never by
 * position. All three apply the same interface filter, which keeps their views comparable. sample
 * also carries a hash of the hardware interfaces from one call to the next, to decide whether the
 * totals may be written.
 */
#include "win/net_backend.h"

#include <algorithm>
#include <cstdio>

namespace zt::win {

namespace {

// Holds one interface table for the length of a call.
class IfTable {
public:
    explicit IfTable(os::Os& os) : os_(os) { status_ = os_.get_if_table2(&table_); }
    // Frees the table on every return path of the caller; a failed read leaves null, which
    // free_mib_table ignores. Copying is deleted because two owners would free the same block
    // twice.
    ~IfTable() { os_.free_mib_table(table_); }
    IfTable(const IfTable&) = delete;
    IfTable& operator=(const IfTable&) = delete;

    bool ok() const noexcept { return status_ == os::kNoError && table_ != nullptr; }
    uint32_t size() const noexcept { return table_ ? table_->num_entries : 0; }
    // Unchecked: callers test ok() first and keep i below size().
    const os::MibIfRow2& operator[](uint32_t i) const noexcept { return table_->table[i]; }

private:
    os::Os& os_;
    os::MibIfTable2* table_ = nullptr;
    uint32_t status_ = os::kNoError;
};

// The interface key formatted into `buf`, without allocating.
std::string_view format_key(const os::MibIfRow2& row, char (&buf)[64]) noexcept {
    const os::Guid& g = row.interface_guid;
    int n = std::snprintf(buf, sizeof buf, "%08x_%04x_%04x_%02x%02x%02x%02x%02x%02x%02x%02x", g.data1, g.data2,
                          g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                          g.data4[7]);
    // The view points into the caller's buf and is valid only as long as that array. The 35
    // characters and the NUL fit in 64 bytes; a formatting error gives an empty key.
    return std::string_view(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// FNV-1a over the key's bytes, wrapping modulo 2^64. Reading them as unsigned char keeps a high
// byte from being sign-extended into the upper bits.
uint64_t hash_key(std::string_view key) noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// Linear search; the pointer is valid until the vector is next modified, and null means the
// interface was not registered by describe.
const NetInterfaceEntry* find_entry(const std::vector<NetInterfaceEntry>& entries, std::string_view key) noexcept {
    for (const auto& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

}  // namespace

std::unique_ptr<NetBackend> make_net_backend() { return std::make_unique<NetBackend>(os::system_os()); }

int32_t add_counter_metric(Catalogue& catalogue, std::string key, std::string label, std::string parent,
                           MetricUnit unit) {
    return add_metric(catalogue, make_os_metric_descriptor(std::move(key), std::move(label), unit, MetricKind::Counter,
                                                           MetricGroup::Network, std::move(parent), 0));
}

std::string interface_key(const os::MibIfRow2& row) {
    char buf[64];
    // Copies the key into an owning string, since the view would dangle once buf goes out of
    // scope.
    return std::string(format_key(row, buf));
}

bool is_qualifying_interface(const os::MibIfRow2& row) noexcept {
    if (row.type == os::kIfTypeTunnel || row.type == os::kIfTypeSoftwareLoopback) return false;
    // One of the two bits is enough to reject a row: flags 0x81 (hardware and end-point) leave
    // 0x80 and fail, while 0x01 leaves 0 and passes.
    return (row.interface_and_oper_status_flags & (os::kIfFlagFilterInterface | os::kIfFlagEndPointInterface)) == 0;
}

void NetBackend::describe(Catalogue& catalogue) {
    rx_id_ = add_counter_metric(catalogue, "net.rx", "Network receive", "", MetricUnit::BytesPerSecond);
    tx_id_ = add_counter_metric(catalogue, "net.tx", "Network send", "", MetricUnit::BytesPerSecond);
    // Entries from an earlier describe hold old ids, so the list is rebuilt. If the table cannot
    // be read, it stays empty and only the two totals are registered.
    entries_.clear();
    IfTable table(os_);
    if (!table.ok()) return;
    for (uint32_t i = 0; i < table.size(); ++i) {
        const os::MibIfRow2& row = table[i];
        if (!is_qualifying_interface(row)) continue;
        NetInterfaceEntry e;
        e.key = interface_key(row);
        const std::string base = "net." + e.key;
        const std::string parent = base + ".rx";
        // The search is bounded by the array, so an alias that fills it without a NUL is still
        // measured correctly.
        const size_t alias_length = std::find(std::begin(row.alias), std::end(row.alias), u'\0') - std::begin(row.alias);
        const std::string alias = wide_to_utf8(row.alias, alias_length);
        // The receive metric has no parent and acts as the parent of the interface's other six.
        e.rx = add_counter_metric(catalogue, parent, alias + " received", "", MetricUnit::BytesPerSecond);
        e.tx = add_counter_metric(catalogue, base + ".tx", alias + " send", parent, MetricUnit::BytesPerSecond);
        e.rx_packets = add_counter_metric(catalogue, base + ".rx_packets", alias + ".rx_packets", parent,
                                          MetricUnit::PerSecond);
        e.tx_packets = add_counter_metric(catalogue, base + ".tx_packets", alias + ".tx_packets", parent,
                                          MetricUnit::PerSecond);
        e.rx_errors = add_counter_metric(catalogue, base + ".rx_errors", alias + ".rx_errors", parent,
                                         MetricUnit::PerSecond);
        e.tx_errors = add_counter_metric(catalogue, base + ".tx_errors", alias + ".tx_errors", parent,
                                         MetricUnit::PerSecond);
        e.up = add_metric(catalogue, make_os_metric_descriptor(base + ".up", alias + " link up", MetricUnit::Level,
                                                               MetricKind::Value, MetricGroup::Network, parent, 1));
        entries_.push_back(std::move(e));
    }
}

void NetBackend::sample(SampleFrame& frame) {
    IfTable table(os_);
    if (!table.ok()) return;
    uint64_t rx = 0, tx = 0, hardware_set = 0;
    for (uint32_t i = 0; i < table.size(); ++i) {
        const os::MibIfRow2& row = table[i];
        if (!is_qualifying_interface(row)) continue;
        char buf[64];
        std::string_view key = format_key(row, buf);
        // Totals are summed before the entry lookup, so a hardware interface that appeared after
        // describe counts here although it has no metrics of its own.
        if (row.interface_and_oper_status_flags & os::kIfFlagHardwareInterface) {
            rx += row.in_octets;
            tx += row.out_octets;
            // Addition makes the result independent of row order, and an odd term is never zero:
            // hashes 6 and 9 add 7 and 9, giving 16 either way round.
            hardware_set += hash_key(key) | 1;  // | 1: no key adds nothing
        }
        const NetInterfaceEntry* e = find_entry(entries_, key);
        if (!e) continue;
        // Any status other than up, such as dormant or testing, is written as 0.
        write_metric(frame, e->up, row.oper_status == os::kIfOperStatusUp ? 1.0 : 0.0);
        write_metric(frame, e->rx, static_cast<double>(row.in_octets));
        write_metric(frame, e->tx, static_cast<double>(row.out_octets));
        write_metric(frame, e->rx_packets, static_cast<double>(row.in_ucast_pkts + row.in_nucast_pkts));
        write_metric(frame, e->tx_packets, static_cast<double>(row.out_ucast_pkts + row.out_nucast_pkts));
        write_metric(frame, e->rx_errors, static_cast<double>(row.in_errors));
        write_metric(frame, e->tx_errors, static_cast<double>(row.out_errors));
    }
    // A table that reads empty has no totals (0 would pair with the next
    // real total as one huge rate), and a total over another set of
    // interfaces than last time must not be paired with the previous one.
    if (table.size() == 0) return;
    // The first non-empty table has nothing to be compared with, so its totals are written. The
    // flag is needed because 0 is also the real hash when no hardware interface is present.
    bool same_set = !has_hardware_set_ || hardware_set == hardware_set_;
    has_hardware_set_ = true;
    // Stored before the early return, so the new set becomes the reference: for sets A, then A and
    // B, then A and B again, the totals are written, withheld and written. Failed and empty reads
    // return earlier and keep the old reference.
    hardware_set_ = hardware_set;
    if (!same_set) return;
    write_metric(frame, rx_id_, static_cast<double>(rx));
    write_metric(frame, tx_id_, static_cast<double>(tx));
}

bool NetBackend::layout_changed() {
    IfTable table(os_);
    // An unreadable table is no evidence of a change, so the current layout is kept.
    if (!table.ok()) return false;
    size_t count = 0;
    for (uint32_t i = 0; i < table.size(); ++i) {
        const os::MibIfRow2& row = table[i];
        if (!is_qualifying_interface(row)) continue;
        ++count;
        char buf[64];
        // An unknown key means an interface was added, which settles the answer at once.
        if (!find_entry(entries_, format_key(row, buf))) return true;
    }
    // Every row seen here is known, so a differing count reveals removals: with two entries and
    // one remaining row, 1 differs from 2.
    return count != entries_.size();
}

}  // namespace zt::win

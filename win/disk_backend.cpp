/*
 * Publishes cumulative disk counters, one set for each physical disk and a byte pair for all disks
 * together. The constructor opens four counters on one query; describe takes the disk set from the
 * read-bytes counter and registers the metrics, and sample collects once and hands each counter's
 * instances to the matching entries. All reads share the items_ buffer, so its content lasts only
 * until the next read.
 */
#include "win/disk_backend.h"

#include <algorithm>

#include "win/counter_paths.h"

namespace zt::win {

namespace {

// Compares the whole instance name, not just the disk number. The pointer goes into the vector and
// is valid only while the entries stay unchanged.
const DiskEntry* find_entry(const std::vector<DiskEntry>& entries, const std::u16string& name) {
    for (const DiskEntry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

}  // namespace

std::unique_ptr<DiskBackend> make_disk_backend() { return std::make_unique<DiskBackend>(os::system_os()); }

DiskBackend::DiskBackend(os::Os& os) : query_(os) {
    read_bytes_ = query_.add_counter(counter_paths::kDiskReadBytes);
    write_bytes_ = query_.add_counter(counter_paths::kDiskWriteBytes);
    reads_ = query_.add_counter(counter_paths::kDiskReads);
    writes_ = query_.add_counter(counter_paths::kDiskWrites);
    collect_counters(query_);
}

void DiskBackend::describe(Catalogue& catalogue) {
    using U = MetricUnit;
    using K = MetricKind;
    using G = MetricGroup;
    entries_.clear();
    read_id_ = add_metric(catalogue,
                          make_os_metric_descriptor("disk.read", "Disk read", U::BytesPerSecond, K::Counter, G::Disk, "", 0));
    write_id_ = add_metric(
        catalogue, make_os_metric_descriptor("disk.write", "Disk write", U::BytesPerSecond, K::Counter, G::Disk, "", 0));
    // Collects first, so that the disk set is that of this moment and not of the last sample.
    collect_counters(query_);
    read_counter_array(query_, read_bytes_, true, items_);
    for (const CounterItem& item : items_) {
        // The total instance is no disk; its bytes go to the two metrics registered above.
        if (is_total_instance(item.name)) continue;
        std::string name = wide_to_utf8(item.name);
        // An instance named "0 C: D:" hands on "0" for the key, while the label keeps the whole
        // name. Without a blank, find returns npos and the whole name is used.
        std::string base = "disk." + sanitize_key_part(std::string_view(name).substr(0, name.find(' ')));
        DiskEntry entry;
        entry.name = item.name;
        entry.read = add_metric(catalogue, make_os_metric_descriptor(base + ".read", name + " read", U::BytesPerSecond,
                                                                     K::Counter, G::Disk, "", 0));
        entry.write = add_metric(catalogue, make_os_metric_descriptor(base + ".write", name + " write",
                                                                      U::BytesPerSecond, K::Counter, G::Disk,
                                                                      base + ".read", 0));
        entry.read_ops = add_metric(catalogue, make_os_metric_descriptor(base + ".read_ops", name + " reads",
                                                                         U::PerSecond, K::Counter, G::Disk,
                                                                         base + ".read", 0));
        entry.write_ops = add_metric(catalogue, make_os_metric_descriptor(base + ".write_ops", name + " writes",
                                                                          U::PerSecond, K::Counter, G::Disk,
                                                                          base + ".read", 0));
        entries_.push_back(std::move(entry));
    }
}

void DiskBackend::sample(SampleFrame& frame) {
    // After a failed collection nothing is written, so old values do not pass for a new reading.
    if (!collect_counters(query_)) return;
    apply_counter(frame, read_bytes_, &DiskEntry::read, read_id_);
    apply_counter(frame, write_bytes_, &DiskEntry::write, write_id_);
    // There are no all-disk metrics for operations, so their totals have no id to go to.
    apply_counter(frame, reads_, &DiskEntry::read_ops, kNoId);
    apply_counter(frame, writes_, &DiskEntry::write_ops, kNoId);
}

// The member pointer picks which id of an entry receives the value, so one routine serves all four
// counters. An instance that appeared after the last describe has no entry and is passed over.
void DiskBackend::apply_counter(SampleFrame& frame, os::PdhCounter counter, int32_t DiskEntry::*field,
                                int32_t total_id) {
    read_counter_array(query_, counter, true, items_);
    for (const CounterItem& item : items_) {
        if (is_total_instance(item.name)) {
            write_metric(frame, total_id, item.value);
        } else if (const DiskEntry* entry = find_entry(entries_, item.name)) {
            write_metric(frame, entry->*field, item.value);
        }
    }
}

bool DiskBackend::layout_changed() {
    collect_counters(query_);
    read_counter_array(query_, read_bytes_, true, items_);
    // The entries hold no total, so totals have to go before the sizes are compared.
    items_.erase(remove_total_items(items_.begin(), items_.end()), items_.end());
    if (items_.size() != entries_.size()) return true;
    // With equal sizes, one unknown name shows a swap: disks 0 and 1 turning into 0 and 2 keep the
    // size at two, but 2 is not found. A changed drive letter in the name counts as well.
    return std::any_of(items_.begin(), items_.end(),
                       [&](const CounterItem& item) { return find_entry(entries_, item.name) == nullptr; });
}

}  // namespace zt::win

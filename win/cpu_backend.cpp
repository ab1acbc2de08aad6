/*
 * Turns running processor times into load ratios by comparing each reading with the one before.
 * The describe step fixes the group sizes, the processor count and the cluster flags, registers
 * the metrics and drops all earlier readings; sampling relies on that layout until describe runs
 * again. A sample takes the whole-machine figures first, then fills current_ group by group,
 * derives the per-processor and cluster loads against previous_, and at the end copies current_
 * into previous_. With a single group the totals come from the system call; with several they are
 * summed from the per-processor times.
 */
#include "win/cpu_backend.h"

#include <cstring>
#include <string>

namespace zt::win {

namespace {

// Bounds the allocation made from a size the system reports; a length of exactly this value is
// already refused.
constexpr uint32_t kMaxInformationLength = 0x1000000;  // 16 MiB

// The kernel time on Windows includes the idle time. Both are passed on unchanged, so nothing may
// assume idle has already been taken out.
CpuTimes times_of(const os::SystemProcessorPerformanceInformation& p) {
    return {static_cast<uint64_t>(p.idle_time), static_cast<uint64_t>(p.kernel_time),
            static_cast<uint64_t>(p.user_time)};
}

}  // namespace

// The backend keeps only a reference to the Os it is given, so that object has to outlive it.
std::unique_ptr<CpuBackend> make_cpu_backend() { return std::make_unique<CpuBackend>(os::system_os()); }

// Depends on group_count_, group_sizes_ and processor_count_ being set already. Every early exit
// returns the full-length vector, with -1 for each processor not reached.
std::vector<int32_t> CpuBackend::read_efficiency_classes() {
    std::vector<int32_t> classes(static_cast<size_t>(processor_count_), -1);
    uint32_t length = 0;
    // Sizing call: with no buffer it is expected to fail and only report the length needed, so its
    // result is ignored and the length alone is judged.
    os_.get_logical_processor_information_ex(os::kRelationProcessorCore, nullptr, &length);
    if (length < 1 || length >= kMaxInformationLength) return classes;
    std::vector<uint8_t> buffer(length, 0);
    uint32_t returned = length;
    if (!os_.get_logical_processor_information_ex(os::kRelationProcessorCore, buffer.data(), &returned))
        return classes;
    // A length past the buffer would walk beyond it.
    if (returned > length) returned = length;
    if (returned < os::kProcessorCoreRecordSize) return classes;
    size_t offset = 0;
    // The size check above guarantees that a first record fits, and the loop condition checks the
    // same for each later one.
    do {
        os::ProcessorCoreRecord record;
        std::memcpy(&record, buffer.data() + offset, sizeof record);
        // A record size of 0 would keep the loop on the same spot for ever, and one larger than
        // the bytes left would step past the data. The subtraction cannot wrap, because offset is
        // below returned here.
        if (record.size < os::kProcessorCoreRecordSize || record.size > returned - offset) break;
        // Cores with several group masks, or in a group that describe did not count, are skipped
        // and their processors stay at -1.
        if (record.group_count == 1 && record.group_mask.group < group_count_) {
            uint16_t g = record.group_mask.group;
            // Index of the group's first processor. With group sizes 64 and 32, bit 3 of group 1
            // is processor 64 + 3 = 67.
            size_t base = 0;
            for (uint16_t i = 0; i < g; ++i) base += group_sizes_[i];
            // The group size keeps base + b inside classes, and the limit of 64 keeps the shift
            // defined. A core with two logical processors has two bits set, and both get its
            // class.
            for (uint32_t b = 0; b < group_sizes_[g] && b < 64; ++b)
                if ((record.group_mask.mask >> b) & 1u) classes[base + b] = record.efficiency_class;
        }
        offset += record.size;
    } while (offset + os::kProcessorCoreRecordSize <= returned);
    return classes;
}

// Rebuilds the whole layout, so ids and readings from an earlier describe must not be used
// afterwards. The groups are counted first because the classes, the metrics and the buffers are
// all sized from them.
void CpuBackend::describe(Catalogue& catalogue) {
    group_count_ = os_.get_active_processor_group_count();
    group_sizes_.clear();
    processor_count_ = 0;
    for (uint16_t g = 0; g < group_count_; ++g) {
        group_sizes_.push_back(os_.get_active_processor_count(g));
        processor_count_ += static_cast<int32_t>(group_sizes_.back());
    }
    flags_ = efficiency_core_flags(read_efficiency_classes());

    using U = MetricUnit;
    using K = MetricKind;
    using G = MetricGroup;
    load_id_ = add_metric(catalogue, make_os_metric_descriptor("cpu.load", "CPU", U::Ratio, K::Value, G::Cpu, "", 1));
    user_id_ = add_metric(catalogue,
                          make_os_metric_descriptor("cpu.load.user", "CPU user", U::Ratio, K::Value, G::Cpu, "cpu.load", 1));
    kernel_id_ = add_metric(
        catalogue, make_os_metric_descriptor("cpu.load.system", "CPU kernel", U::Ratio, K::Value, G::Cpu, "cpu.load", 1));
    count_id_ = add_metric(
        catalogue, make_os_metric_descriptor("cpu.cores", "Logical CPUs", U::Count, K::Constant, G::Cpu, "cpu.load", 0));
    clock_id_ = add_metric(catalogue, make_os_metric_descriptor("cpu.frequency", "Reported clock (power policy)",
                                                                U::Hertz, K::Value, G::Cpu, "cpu.load", 0));
    // Reset first, so that ids of an earlier layout do not survive when the machine no longer
    // counts as hybrid.
    p_cluster_id_ = kNoId;
    e_cluster_id_ = kNoId;
    bool hybrid = false;
    // One processor flagged as performance (0) is enough to register both cluster metrics.
    for (int32_t f : flags_) hybrid = hybrid || f == 0;
    if (hybrid) {
        p_cluster_id_ = add_metric(catalogue, make_os_metric_descriptor("cpu.cluster.p.load", "Performance cores",
                                                                        U::Ratio, K::Value, G::Cpu, "cpu.load", 1));
        e_cluster_id_ = add_metric(catalogue, make_os_metric_descriptor("cpu.cluster.e.load", "Efficiency cores",
                                                                        U::Ratio, K::Value, G::Cpu, "cpu.load", 1));
    }
    processor_ids_.clear();
    for (int32_t n = 0; n < processor_count_; ++n) {
        std::string index = std::to_string(n);
        std::string key = "cpu.core." + index;
        std::string label = "CPU " + index;
        std::array<int32_t, 4> ids{};
        ids[0] = add_metric(catalogue,
                            make_os_metric_descriptor(key + ".load", label, U::Ratio, K::Value, G::CpuCore, "cpu.load", 1));
        ids[1] = add_metric(catalogue, make_os_metric_descriptor(key + ".user", label + " user", U::Ratio, K::Value,
                                                                 G::CpuCore, key + ".load", 1));
        ids[2] = add_metric(catalogue, make_os_metric_descriptor(key + ".system", label + " kernel", U::Ratio, K::Value,
                                                                 G::CpuCore, key + ".load", 1));
        ids[3] = kNoId;
        // A negative flag means no known cluster: the processor gets no cluster metric and its id
        // stays kNoId, which sample tests for.
        if (flags_[static_cast<size_t>(n)] >= 0)
            ids[3] = add_metric(catalogue, make_os_metric_descriptor(key + ".cluster", label + " cluster", U::Level,
                                                                     K::Constant, G::CpuCore, key + ".load", 1));
        processor_ids_.push_back(ids);
    }
    // current_ and power_ get their full size here because the system calls write straight into
    // their storage. Clearing previous_ and the totals flag keeps readings of the old layout from
    // being compared with new ones.
    current_.resize(static_cast<size_t>(processor_count_));
    previous_.clear();
    previous_totals_valid_ = false;
    power_.resize(static_cast<size_t>(processor_count_));
}

// The new totals replace the old ones even when no valid load came out, so the next interval
// starts from this reading.
void CpuBackend::apply_totals(SampleFrame& frame, const CpuTimes& now) {
    if (previous_totals_valid_) {
        CpuLoad load = cpu_load_from_times(previous_totals_, now);
        if (load.valid) {
            write_metric(frame, load_id_, load.load);
            write_metric(frame, user_id_, load.user);
            write_metric(frame, kernel_id_, load.system);
        }
    }
    previous_totals_ = now;
    previous_totals_valid_ = true;
}

// Stores the groups' entries back to back in current_, in the same order as the processor numbers.
// After a failure current_ may hold a mix of new and old entries; previous_ is emptied so that the
// next good reading serves only as a baseline.
bool CpuBackend::read_processor_times(os::NtQuerySystemInformationFn entry) {
    size_t offset = 0;
    for (uint16_t g = 0; g < group_count_; ++g) {
        uint32_t size = group_sizes_[g];
        os::GroupAffinity previous_affinity;
        if (group_count_ > 1) {
            os::GroupAffinity affinity;
            // The first processor of the group is enough: the thread only has to run somewhere in
            // the group for the query to answer for it.
            affinity.mask = 1;
            affinity.group = g;
            if (!os_.set_thread_group_affinity(os_.get_current_thread(), affinity, &previous_affinity)) {
                previous_.clear();
                return false;
            }
        }
        uint32_t length = static_cast<uint32_t>(sizeof(os::SystemProcessorPerformanceInformation)) * size;
        uint32_t returned = 0;
        os::NtStatus status = (os_.*entry)(os::kSystemProcessorPerformanceInformation, current_.data() + offset,
                                           length, &returned);
        // Put back before the status is looked at, so that the failure return below also leaves
        // the thread where it was.
        if (group_count_ > 1) os_.set_thread_group_affinity(os_.get_current_thread(), previous_affinity, nullptr);
        // A negative status is an error. Another length means the group no longer has the size
        // describe saw, and entries would land on the wrong processors.
        if (status < 0 || returned != length) {
            previous_.clear();
            return false;
        }
        offset += size;
    }
    return true;
}

// Adds the raw times up before any load is worked out, so the cluster load comes from its total
// time and is not an average of separate ratios.
CpuTimes CpuBackend::cluster_sum(const std::vector<os::SystemProcessorPerformanceInformation>& times,
                                 int32_t cluster) const {
    CpuTimes sum;
    for (size_t n = 0; n < times.size() && n < flags_.size(); ++n) {
        if (flags_[n] != cluster) continue;
        CpuTimes t = times_of(times[n]);
        sum.idle += t.idle;
        sum.kernel += t.kernel;
        sum.user += t.user;
    }
    return sum;
}

// The steps before the per-processor query are independent: one that fails leaves its metric
// unwritten and the rest still run.
void CpuBackend::sample(SampleFrame& frame) {
    // The count now, which may differ from describe's until the next layout
    // check; 0 is the call's failure answer.
    if (uint32_t cores = os_.get_active_processor_count(os::kAllProcessorGroups); cores != 0)
        write_metric(frame, count_id_, static_cast<double>(cores));

    // Several groups get their totals from the per-processor sum further down. Only one of the two
    // sources feeds previous_totals_ within a layout, so unlike readings are never subtracted.
    if (group_count_ == 1) {
        os::FileTime idle, kernel, user;
        if (os_.get_system_times(&idle, &kernel, &user))
            apply_totals(frame, {os::to_u64(idle), os::to_u64(kernel), os::to_u64(user)});
    }

    for (size_t n = 0; n < processor_ids_.size() && n < flags_.size(); ++n)
        if (processor_ids_[n][3] >= 0) write_metric(frame, processor_ids_[n][3], static_cast<double>(flags_[n]));

    if (group_count_ == 1 && !power_.empty()) {
        auto length = static_cast<uint32_t>(sizeof(os::ProcessorPowerInformation) * power_.size());
        if (os_.call_nt_power_information(os::kProcessorInformation, nullptr, 0, power_.data(), length) ==
            os::kStatusSuccess) {
            // Averages the processors that report a clock. Readings of 3000, 0 and 1000 MHz give
            // 4000 / 2 = 2000 MHz, written as 2,000,000,000 Hz. If none reports one, nothing is
            // written, which also avoids dividing by zero.
            double sum = 0.0;
            size_t known = 0;
            for (const auto& p : power_) {
                if (p.current_mhz == 0) continue;
                sum += p.current_mhz;
                ++known;
            }
            if (known > 0)
                write_metric(frame, clock_id_, sum / static_cast<double>(known) * 1'000'000.0, kSampleReported);
        }
    }

    os::NtQuerySystemInformationFn entry = nt_query_system_information(os_);
    // No new reading is possible, so the old one is dropped and no load spans the gap.
    if (!entry) {
        previous_.clear();
        return;
    }
    if (!read_processor_times(entry)) return;

    if (group_count_ > 1) {
        CpuTimes sum;
        for (const auto& p : current_) {
            CpuTimes t = times_of(p);
            sum.idle += t.idle;
            sum.kernel += t.kernel;
            sum.user += t.user;
        }
        apply_totals(frame, sum);
    }

    // previous_ is empty after a describe or a failed query, so the sizes differ and this round
    // only stores its reading.
    if (previous_.size() == current_.size() && !current_.empty()) {
        for (size_t n = 0; n < current_.size() && n < processor_ids_.size(); ++n) {
            CpuLoad load = cpu_load_from_times(times_of(previous_[n]), times_of(current_[n]));
            if (!load.valid) continue;
            write_metric(frame, processor_ids_[n][0], load.load);
            write_metric(frame, processor_ids_[n][1], load.user);
            write_metric(frame, processor_ids_[n][2], load.system);
        }
        // Both cluster metrics are registered together, so testing one id covers both.
        if (p_cluster_id_ >= 0) {
            CpuLoad p = cpu_load_from_times(cluster_sum(previous_, 0), cluster_sum(current_, 0));
            if (p.valid) write_metric(frame, p_cluster_id_, p.load);
            CpuLoad e = cpu_load_from_times(cluster_sum(previous_, 1), cluster_sum(current_, 1));
            if (e.valid) write_metric(frame, e_cluster_id_, e.load);
        }
    }
    // Copied and not swapped: current_ must keep its full size because the next query writes into
    // it directly, and previous_ may be empty at this point.
    previous_.assign(current_.begin(), current_.end());
}

// A failed count call answers 0, which differs from any non-zero processor count and so is
// reported as a change.
bool CpuBackend::layout_changed() {
    if (os_.get_active_processor_group_count() != group_count_) return true;
    return os_.get_active_processor_count(os::kAllProcessorGroups) != static_cast<uint32_t>(processor_count_);
}

}  // namespace zt::win

/*
 * Registers nine memory metrics in a catalogue and fills them at each sample from two system
 * calls. describe keeps the returned ids in members and sample writes under those ids, so describe
 * has to run first. The two calls are checked separately: when one fails, its metrics get no value
 * in that frame, while those of the other are still written.
 */
#include "win/memory_backend.h"

namespace zt::win {

std::unique_ptr<MemoryBackend> make_memory_backend() { return std::make_unique<MemoryBackend>(os::system_os()); }

void MemoryBackend::describe(Catalogue& catalogue) {
    auto add = [&](const char* key, const char* label, MetricUnit unit, const char* parent, double maximum) {
        return add_metric(catalogue,
                          make_os_metric_descriptor(key, label, unit, MetricKind::Value, MetricGroup::Memory, parent, maximum));
    };
    // Bypasses add, which fixes the kind to Value; this metric is a Constant.
    total_id_ = add_metric(catalogue, make_os_metric_descriptor("memory.total", "Physical memory", MetricUnit::Bytes,
                                                                MetricKind::Constant, MetricGroup::Memory, "", 0));
    used_id_ = add("memory.used", "In use", MetricUnit::Bytes, "memory.total", 0);
    available_bytes_id_ = add("memory.available_bytes", "Available", MetricUnit::Bytes, "memory.total", 0);
    system_cache_id_ = add("memory.system_cache", "System cache", MetricUnit::Bytes, "memory.total", 0);
    commit_id_ = add("memory.commit", "Committed", MetricUnit::Bytes, "memory.total", 0);
    commit_limit_id_ = add("memory.commit_limit", "Commit limit", MetricUnit::Bytes, "memory.total", 0);
    kernel_nonpaged_id_ = add("memory.kernel_nonpaged", "Non-paged pool", MetricUnit::Bytes, "memory.total", 0);
    available_id_ = add("memory.available", "Available memory share", MetricUnit::Ratio, "memory.total", 1);
    used_ratio_id_ = add("memory.used_ratio", "In-use physical memory share", MetricUnit::Ratio, "memory.total", 1);
}

void MemoryBackend::sample(SampleFrame& frame) {
    os::MemoryStatusEx status;
    // The call fails unless length is 64, the size of this record.
    status.length = sizeof status;
    if (os_.global_memory_status_ex(&status)) {
        write_metric(frame, total_id_, static_cast<double>(status.total_phys));
        write_metric(frame, used_id_, static_cast<double>(status.total_phys - status.avail_phys));
        write_metric(frame, available_bytes_id_, static_cast<double>(status.avail_phys));
        // With a total of zero the division has no usable result, so both shares are left out.
        // With 16 GiB installed and 4 GiB available they are 0.25 and 0.75.
        if (status.total_phys != 0) {
            double share = static_cast<double>(status.avail_phys) / static_cast<double>(status.total_phys);
            write_metric(frame, available_id_, share);
            write_metric(frame, used_ratio_id_, 1.0 - share);
        }
    }
    os::PerformanceInformation info;
    info.cb = sizeof info;
    if (os_.k32_get_performance_info(&info, sizeof info)) {
        // The counts below are in pages: 1,000 pages of 4,096 bytes are written as 4,096,000
        // bytes.
        double page = static_cast<double>(info.page_size);
        write_metric(frame, system_cache_id_, static_cast<double>(info.system_cache) * page);
        write_metric(frame, commit_id_, static_cast<double>(info.commit_total) * page);
        write_metric(frame, commit_limit_id_, static_cast<double>(info.commit_limit) * page);
        write_metric(frame, kernel_nonpaged_id_, static_cast<double>(info.kernel_nonpaged) * page);
    }
}

}  // namespace zt::win

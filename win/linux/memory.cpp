// The Linux layer's memory calls: /proc/meminfo for the memory status and
// the performance information.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "win/linux/linux_os.h"
#include "win/linux/recent_file.h"

namespace zt::win::os {

namespace {

// The /proc/meminfo fields the layer uses, in bytes ("kB" there is KiB).
struct MemInfo {
    uint64_t total = 0;
    uint64_t free = 0;
    uint64_t available = 0;
    uint64_t buffers = 0;
    uint64_t cached = 0;
    uint64_t committed = 0;
    uint64_t commit_limit = 0;
    uint64_t s_reclaimable = 0;
    uint64_t s_unreclaim = 0;
    uint64_t kernel_stack = 0;
    uint64_t page_tables = 0;
    bool has_total = false;
    bool has_available = false;
};

bool read_meminfo(const std::string& path, bool live, MemInfo& m) {
    thread_local RecentFile meminfo;
    const std::string* text = read_recent_file(meminfo, path, live);
    if (text == nullptr) return false;
    std::string_view rest(*text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        uint64_t kib = 0;
        if (!parse_u64(line.substr(colon + 1), kib)) continue;
        uint64_t bytes = kib > UINT64_MAX / 1024 ? UINT64_MAX : kib * 1024;
        if (name == "MemTotal") m.total = bytes, m.has_total = true;
        else if (name == "MemFree") m.free = bytes;
        else if (name == "MemAvailable") m.available = bytes, m.has_available = true;
        else if (name == "Buffers") m.buffers = bytes;
        else if (name == "Cached") m.cached = bytes;
        else if (name == "Committed_AS") m.committed = bytes;
        else if (name == "CommitLimit") m.commit_limit = bytes;
        else if (name == "SReclaimable") m.s_reclaimable = bytes;
        else if (name == "SUnreclaim") m.s_unreclaim = bytes;
        else if (name == "KernelStack") m.kernel_stack = bytes;
        else if (name == "PageTables") m.page_tables = bytes;
    }
    if (!m.has_total) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    // MemAvailable exists since Linux 3.14; before it, free plus the page
    // cache is the usual estimate.
    if (!m.has_available) m.available = m.free + m.buffers + m.cached;
    // In a container the figures may come from different accountings.
    m.available = std::min(m.available, m.total);
    return true;
}

uint64_t page_size() {
    static const uint64_t size = [] {
        long v = ::sysconf(_SC_PAGESIZE);
        return v > 0 ? static_cast<uint64_t>(v) : 4096u;
    }();
    return size;
}

}  // namespace

struct LinuxOs::MemoryArea {
    std::string meminfo_path;
    bool live = false;  // the machine's own trees
};

std::shared_ptr<LinuxOs::MemoryArea> LinuxOs::make_memory_area(const LinuxRoots& roots) {
    auto area = std::make_shared<MemoryArea>();
    area->meminfo_path = roots.proc + "/meminfo";
    area->live = roots.live();
    return area;
}

bool LinuxOs::global_memory_status_ex(MemoryStatusEx* status) {
    if (!status || status->length != sizeof(MemoryStatusEx)) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    MemInfo m;
    if (!read_meminfo(memory_->meminfo_path, memory_->live, m)) return false;
    MemoryStatusEx out;
    out.total_phys = m.total;
    out.avail_phys = m.available;
    out.memory_load =
        m.total ? static_cast<uint32_t>(std::lround(100.0 * static_cast<double>(m.total - m.available) /
                                                    static_cast<double>(m.total)))
                : 0;
    out.total_page_file = m.commit_limit;
    out.avail_page_file = m.commit_limit > m.committed ? m.commit_limit - m.committed : 0;
    // The process's own address space is not measured (no caller reads it).
    *status = out;
    return true;
}

bool LinuxOs::k32_get_performance_info(PerformanceInformation* info, uint32_t cb) {
    if (!info) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    if (cb < sizeof(PerformanceInformation)) {
        set_thread_error(kErrorBadLength);
        return false;
    }
    MemInfo m;
    if (!read_meminfo(memory_->meminfo_path, memory_->live, m)) return false;
    const uint64_t page = page_size();
    PerformanceInformation out;
    out.commit_total = m.committed / page;
    out.commit_limit = m.commit_limit / page;
    out.commit_peak = out.commit_total;  // Linux keeps no peak
    out.physical_total = m.total / page;
    out.physical_available = m.available / page;
    // The page cache and the reclaimable slab: what the usual tools call
    // buff/cache, less the block devices' own buffers.
    out.system_cache = (m.cached + m.s_reclaimable) / page;
    out.kernel_paged = m.s_reclaimable / page;
    out.kernel_nonpaged = (m.s_unreclaim + m.kernel_stack + m.page_tables) / page;
    out.kernel_total = out.kernel_paged + out.kernel_nonpaged;
    out.page_size = page;
    // Handle, process and thread counts are not read: no caller uses them.
    *info = out;
    return true;
}

}  // namespace zt::win::os

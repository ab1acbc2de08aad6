// The Linux layer's processor calls: one processor group holding the
// online CPUs in ascending number (processor n is the n-th online CPU),
// core records from the sysfs topology, times from /proc/stat and the clock
// from cpufreq or /proc/cpuinfo.
//
// Both clock sources give kHz (cpufreq in kHz, "cpu MHz" with three
// decimals); the record holds whole MHz, so a clock is rounded to the
// nearest MHz once, at the record, and never cut.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>

#include "win/linux/linux_os.h"
#include "win/linux/recent_file.h"

namespace zt::win::os {

namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;  // FILETIME units
// /proc/cpuinfo makes the kernel ask every CPU for its clock (about
// 0.4 ms here), so one reading serves this long.
constexpr auto kCpuInfoMaxAge = std::chrono::seconds(10);

uint64_t clock_ticks_per_second() {
    static const uint64_t hz = [] {
        long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? static_cast<uint64_t>(v) : 100u;
    }();
    return hz;
}

// A clock in kHz as the record's whole MHz, rounded to the nearest.
uint32_t mhz_from_khz(uint64_t khz) {
    return static_cast<uint32_t>(std::min<uint64_t>((khz + 500) / 1000, UINT32_MAX));
}

// Clock ticks to 100 ns ticks without overflow.
uint64_t to_filetime_ticks(uint64_t clock_ticks) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(clock_ticks) * kTicksPerSecond /
                                 clock_ticks_per_second());
}

// The fields of one "cpu" line of /proc/stat, turned into Windows times:
// idle = idle + iowait; kernel = system + irq + softirq + steal + idle;
// user = user + nice (guest time is already inside user and nice).
// Fields missing on old kernels count as 0.
bool parse_stat_times(std::string_view line, uint64_t& idle, uint64_t& kernel, uint64_t& user) {
    uint64_t f[8] = {};
    size_t pos = line.find(' ');
    if (pos == std::string_view::npos) return false;
    int got = 0;
    const char* p = line.data() + pos;
    const char* end = line.data() + line.size();
    while (got < 8) {
        while (p < end && *p == ' ') ++p;
        if (p == end) break;
        auto r = std::from_chars(p, end, f[got]);
        if (r.ec != std::errc()) return false;
        p = r.ptr;
        ++got;
    }
    if (got < 4) return false;
    uint64_t idle_ticks = f[3] + f[4];
    idle = to_filetime_ticks(idle_ticks);
    kernel = to_filetime_ticks(f[2] + f[5] + f[6] + f[7] + idle_ticks);
    user = to_filetime_ticks(f[0] + f[1]);
    return true;
}

}  // namespace

// /proc/stat as the current sample read it (system and per-processor times).
thread_local RecentFile t_proc_stat;

struct LinuxOs::CpuArea {
    std::string online_path;
    std::string stat_path;
    std::string cpuinfo_path;
    std::string cpu_dir;  // ".../devices/system/cpu/cpu"
    bool live = false;    // the machine's own trees

    std::mutex cpuinfo_mutex;  // guards the three below, never held while reading
    std::chrono::steady_clock::time_point cpuinfo_time{};
    std::vector<uint64_t> cpuinfo_khz;  // by processor number (CPU number)
    bool cpuinfo_read = false;

    // The first CPU's cpufreq clock could not be read: the machine has no
    // cpufreq (virtual machines, containers), and the clock comes from
    // /proc/cpuinfo without trying the file at every sample. The processor
    // layout is asked for at describe and at every layout check, and that
    // clears it, so a cpufreq driver loaded later is found.
    std::atomic<bool> no_cpufreq{false};

    // The online CPU numbers, ascending; false when unreadable.
    bool online_cpus(std::vector<uint32_t>& cpus) {
        thread_local RecentFile online;
        const std::string* text = read_recent_file(online, online_path, live);
        if (text == nullptr) return false;
        if (!parse_cpu_list(*text, cpus)) {
            set_thread_error(kErrorInvalidParameter);
            return false;
        }
        return true;
    }

    // "cpu MHz" of /proc/cpuinfo in kHz by CPU number, read at most every 10 s.
    void cpuinfo_clock(std::vector<uint64_t>& khz) {
        auto now = std::chrono::steady_clock::now();
        {
            std::lock_guard lock(cpuinfo_mutex);
            if (cpuinfo_read && now - cpuinfo_time < kCpuInfoMaxAge) {
                khz.assign(cpuinfo_khz.begin(), cpuinfo_khz.end());
                return;
            }
        }
        std::string text;
        std::vector<uint64_t> fresh;
        if (read_text_file(cpuinfo_path, text)) {
            int64_t processor = -1;
            for_each_line(text, [&](std::string_view line) {
                size_t colon = line.find(':');
                if (colon == std::string_view::npos) return true;
                std::string_view name = line.substr(0, colon);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
                std::string_view value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                if (name == "processor") {
                    uint64_t n = 0;
                    processor = parse_u64(value, n) && n < 65536 ? static_cast<int64_t>(n) : -1;
                } else if (name == "cpu MHz" && processor >= 0) {
                    double v = 0.0;
                    auto r = std::from_chars(value.data(), value.data() + value.size(), v);
                    if (r.ec == std::errc() && std::isfinite(v) && v > 0.0 && v < 4.0e9) {
                        auto idx = static_cast<size_t>(processor);
                        if (fresh.size() <= idx) fresh.resize(idx + 1, 0);
                        fresh[idx] = static_cast<uint64_t>(std::llround(v * 1000.0));
                    }
                }
                return true;
            });
        }
        std::lock_guard lock(cpuinfo_mutex);
        cpuinfo_khz = fresh;
        cpuinfo_time = now;
        cpuinfo_read = true;
        khz = std::move(fresh);
    }
};

std::shared_ptr<LinuxOs::CpuArea> LinuxOs::make_cpu_area(const LinuxRoots& roots) {
    auto area = std::make_shared<CpuArea>();
    area->online_path = roots.sys + "/devices/system/cpu/online";
    area->stat_path = roots.proc + "/stat";
    area->cpuinfo_path = roots.proc + "/cpuinfo";
    area->cpu_dir = roots.sys + "/devices/system/cpu/cpu";
    area->live = roots.live();
    return area;
}

uint16_t LinuxOs::get_active_processor_group_count() {
    cpu_->no_cpufreq.store(false, std::memory_order_relaxed);  // a layout check: look again
    return 1;
}

uint32_t LinuxOs::get_active_processor_count(uint16_t group) {
    if (group != 0 && group != kAllProcessorGroups) {
        set_thread_error(kErrorInvalidParameter);
        return 0;
    }
    thread_local std::vector<uint32_t> cpus;
    if (!cpu_->online_cpus(cpus)) return 0;
    return static_cast<uint32_t>(cpus.size());
}

bool LinuxOs::get_logical_processor_information_ex(uint32_t relationship, void* buffer, uint32_t* length) {
    if (!length) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    if (relationship != kRelationProcessorCore && relationship != kRelationAll) {
        set_thread_error(kErrorNotSupported);
        return false;
    }
    std::vector<uint32_t> cpus;
    if (!cpu_->online_cpus(cpus)) return false;

    // One record per core: SMT siblings share the record of their lowest
    // CPU. Processors past 64 cannot be named in one group's mask.
    std::vector<ProcessorCoreRecord> records;
    std::vector<uint64_t> capacity;  // per record; 0 when unknown
    std::map<uint32_t, size_t> by_first_sibling;
    bool all_capacities = true;
    std::string text;
    std::vector<uint32_t> siblings;
    for (size_t pos = 0; pos < cpus.size() && pos < 64; ++pos) {
        std::string dir = cpu_->cpu_dir + std::to_string(cpus[pos]);
        uint32_t first = cpus[pos];
        if ((read_text_file(dir + "/topology/thread_siblings_list", text) ||
             read_text_file(dir + "/topology/core_cpus_list", text)) &&
            parse_cpu_list(text, siblings) && !siblings.empty())
            first = *std::min_element(siblings.begin(), siblings.end());
        auto [it, fresh] = by_first_sibling.emplace(first, records.size());
        if (fresh) {
            records.emplace_back();
            uint64_t cap = 0;
            if (!(read_line_file(dir + "/cpu_capacity", text) && parse_u64(text, cap))) all_capacities = false;
            capacity.push_back(cap);
        }
        ProcessorCoreRecord& r = records[it->second];
        if (r.group_mask.mask != 0) r.flags = 1;  // LTP_PC_SMT
        r.group_mask.mask |= uint64_t{1} << pos;
    }
    // Efficiency class: the rank of the core's capacity among the distinct
    // capacities, lowest 0; all 0 when any capacity is missing.
    if (all_capacities) {
        std::vector<uint64_t> distinct = capacity;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        for (size_t i = 0; i < records.size(); ++i) {
            auto rank = std::lower_bound(distinct.begin(), distinct.end(), capacity[i]) - distinct.begin();
            records[i].efficiency_class = static_cast<uint8_t>(std::min<ptrdiff_t>(rank, 255));
        }
    }
    auto needed = static_cast<uint32_t>(records.size() * sizeof(ProcessorCoreRecord));
    if (!buffer || *length < needed) {
        *length = needed;
        set_thread_error(kErrorInsufficientBuffer);
        return false;
    }
    std::memcpy(buffer, records.data(), needed);
    *length = needed;
    return true;
}

bool LinuxOs::get_system_times(FileTime* idle, FileTime* kernel, FileTime* user) {
    const std::string* text = read_recent_file(t_proc_stat, cpu_->stat_path, cpu_->live);
    if (text == nullptr) return false;
    uint64_t i = 0, k = 0, u = 0;
    std::string_view first(*text);
    first = first.substr(0, first.find('\n'));
    if (first.substr(0, 4) != "cpu " || !parse_stat_times(first, i, k, u)) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    if (idle) *idle = to_file_time(i);
    if (kernel) *kernel = to_file_time(k);
    if (user) *user = to_file_time(u);
    return true;
}

Handle LinuxOs::get_current_thread() { return Handle::current_thread; }

bool LinuxOs::set_thread_group_affinity(Handle thread, const GroupAffinity& affinity, GroupAffinity* previous) {
    if (thread != Handle::current_thread) {
        set_thread_error(kErrorInvalidHandle);
        return false;
    }
    if (affinity.group != 0 || affinity.mask == 0) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    std::vector<uint32_t> cpus;
    if (!cpu_->online_cpus(cpus)) return false;
    cpu_set_t set;
    if (previous) {
        CPU_ZERO(&set);
        if (int e = pthread_getaffinity_np(pthread_self(), sizeof set, &set); e != 0) {
            set_thread_error(error_from_errno(e));
            return false;
        }
        GroupAffinity before;
        for (size_t pos = 0; pos < cpus.size() && pos < 64; ++pos)
            if (cpus[pos] < CPU_SETSIZE && CPU_ISSET(cpus[pos], &set)) before.mask |= uint64_t{1} << pos;
        *previous = before;
    }
    CPU_ZERO(&set);
    for (size_t pos = 0; pos < cpus.size() && pos < 64; ++pos)
        if ((affinity.mask >> pos) & 1u && cpus[pos] < CPU_SETSIZE) CPU_SET(cpus[pos], &set);
    if (CPU_COUNT(&set) == 0) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    if (int e = pthread_setaffinity_np(pthread_self(), sizeof set, &set); e != 0) {
        set_thread_error(error_from_errno(e));
        return false;
    }
    return true;
}

NtStatus LinuxOs::call_nt_power_information(uint32_t level, const void*, uint32_t, void* output,
                                            uint32_t output_length) {
    if (level != kProcessorInformation) return kStatusInvalidParameter;
    thread_local std::vector<uint32_t> cpus;
    if (!cpu_->online_cpus(cpus)) return kStatusUnsuccessful;
    if (!output || output_length < cpus.size() * sizeof(ProcessorPowerInformation)) return kStatusBufferTooSmall;

    thread_local std::string text;
    thread_local std::string path;
    thread_local std::vector<uint64_t> cpuinfo;
    auto* out = static_cast<ProcessorPowerInformation*>(output);
    bool cpufreq = !cpu_->no_cpufreq.load(std::memory_order_relaxed);
    if (!cpufreq) cpu_->cpuinfo_clock(cpuinfo);
    for (size_t pos = 0; pos < cpus.size(); ++pos) {
        ProcessorPowerInformation info;
        info.number = static_cast<uint32_t>(pos);
        uint64_t khz = 0;
        if (cpufreq) {
            path.assign(cpu_->cpu_dir).append(std::to_string(cpus[pos])).append("/cpufreq/scaling_cur_freq");
            if (read_line_file(path, text) && parse_u64(text, khz)) {
                info.current_mhz = mhz_from_khz(khz);
                path.replace(path.size() - std::strlen("scaling_cur_freq"), std::string::npos, "cpuinfo_max_freq");
                if (read_line_file(path, text) && parse_u64(text, khz)) info.max_mhz = info.mhz_limit = mhz_from_khz(khz);
            } else if (pos == 0) {
                // No cpufreq: the kernel's own figure from /proc/cpuinfo, cached.
                cpufreq = false;
                cpu_->no_cpufreq.store(true, std::memory_order_relaxed);
                cpu_->cpuinfo_clock(cpuinfo);
            }
        }
        if (!cpufreq && cpus[pos] < cpuinfo.size()) info.current_mhz = mhz_from_khz(cpuinfo[cpus[pos]]);
        out[pos] = info;
    }
    return kStatusSuccess;
}

NtStatus LinuxOs::nt_query_system_information(uint32_t system_information_class, void* buffer, uint32_t length,
                                              uint32_t* return_length) {
    if (system_information_class == kSystemProcessInformation)
        return query_process_information(buffer, length, return_length);
    if (system_information_class != kSystemProcessorPerformanceInformation) return kStatusInvalidInfoClass;

    const std::string* stat = read_recent_file(t_proc_stat, cpu_->stat_path, cpu_->live);
    if (stat == nullptr) return kStatusUnsuccessful;
    const std::string& text = *stat;
    constexpr uint32_t kSize = sizeof(SystemProcessorPerformanceInformation);
    uint32_t count = 0;
    uint32_t written = 0;
    uint32_t room = buffer ? length / kSize : 0;
    auto* out = static_cast<SystemProcessorPerformanceInformation*>(buffer);
    bool malformed = false;
    for_each_line(text, [&](std::string_view line) {
        // "cpuN ..." lines, one per online CPU in ascending order.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') return true;
        ++count;
        if (written < room) {
            uint64_t i = 0, k = 0, u = 0;
            if (!parse_stat_times(line, i, k, u)) {
                malformed = true;
                return false;
            }
            SystemProcessorPerformanceInformation info;
            info.idle_time = static_cast<int64_t>(i);
            info.kernel_time = static_cast<int64_t>(k);
            info.user_time = static_cast<int64_t>(u);
            out[written++] = info;
        }
        return true;
    });
    if (malformed) return kStatusUnsuccessful;
    if (room == 0) {
        if (return_length) *return_length = count * kSize;
        return kStatusInfoLengthMismatch;
    }
    if (return_length) *return_length = written * kSize;
    return kStatusSuccess;
}

}  // namespace zt::win::os

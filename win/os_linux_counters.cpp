// The Linux layer's performance-counter calls.
//
// A counter path names an object (a family of instances read together) and
// one field of it. Collecting a query reads each object its counters use
// once and keeps, per counter, this reading and the one before: the raw
// array answers a field's current value, the formatted array a rate
// field's change per second between the two readings (an instant field's
// current value). Paths not in the table answer the no-object status.
//
// PhysicalDisk: the block devices of /proc/diskstats that /sys/block lists
// with a `device` link (virtual devices such as loop, zram and dm have
// none), named by kernel name and the mount points of their filesystems,
// plus "_Total", the sum. Sectors in diskstats are always 512 bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "win/os_linux.h"

namespace zt::win::os {

namespace {

enum class CounterObject : uint8_t { PhysicalDisk, GpuEngine, GpuAdapterMemory };
constexpr size_t kObjectCount = 3;

// Fields of a PhysicalDisk instance.
enum DiskField : uint8_t { kDiskReadBytes, kDiskWriteBytes, kDiskReads, kDiskWrites, kDiskFieldCount };

struct CounterPath {
    std::u16string_view path;
    CounterObject object;
    uint8_t field;
    bool rate;  // the formatted value is the change per second
};

constexpr CounterPath kCounterPaths[] = {
    {u"\\PhysicalDisk(*)\\Disk Read Bytes/sec", CounterObject::PhysicalDisk, kDiskReadBytes, true},
    {u"\\PhysicalDisk(*)\\Disk Write Bytes/sec", CounterObject::PhysicalDisk, kDiskWriteBytes, true},
    {u"\\PhysicalDisk(*)\\Disk Reads/sec", CounterObject::PhysicalDisk, kDiskReads, true},
    {u"\\PhysicalDisk(*)\\Disk Writes/sec", CounterObject::PhysicalDisk, kDiskWrites, true},
    // Graphics engines and adapter memory (os_linux_gpu_counters.cpp).
    {u"\\GPU Engine(*)\\Utilization Percentage", CounterObject::GpuEngine, kGpuEngineUtilization, false},
    {u"\\GPU Adapter Memory(*)\\Dedicated Usage", CounterObject::GpuAdapterMemory, kGpuDedicatedUsage, false},
    {u"\\GPU Adapter Memory(*)\\Shared Usage", CounterObject::GpuAdapterMemory, kGpuSharedUsage, false},
};

constexpr size_t kMaxObjectFields = 4;
constexpr uint64_t kSectorBytes = 512;

// One instance of an object as one collection read it.
struct ObjectInstance {
    std::u16string name;
    std::array<int64_t, kMaxObjectFields> values{};
};

int64_t clamp_i64(uint64_t v) {
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(v);
}

// Splits off the next blank-separated word of `line`.
std::string_view next_word(std::string_view& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    std::string_view word = line.substr(i, j - i);
    line.remove_prefix(j);
    return word;
}

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// One line of /proc/diskstats: major minor name and the counts.
struct DiskstatsLine {
    uint64_t major = 0;
    uint64_t minor = 0;
    std::string_view name;
    uint64_t reads = 0, sectors_read = 0, writes = 0, sectors_written = 0;
};

bool parse_diskstats_line(std::string_view line, DiskstatsLine& out) {
    uint64_t f[7] = {};
    if (!parse_u64(next_word(line), out.major) || !parse_u64(next_word(line), out.minor)) return false;
    out.name = next_word(line);
    if (out.name.empty()) return false;
    for (uint64_t& v : f)
        if (!parse_u64(next_word(line), v)) return false;
    // reads, reads merged, sectors read, ms reading, writes, writes merged, sectors written
    out.reads = f[0];
    out.sectors_read = f[2];
    out.writes = f[4];
    out.sectors_written = f[6];
    return true;
}

template <class F>
void for_each_line(std::string_view text, F&& each) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        each(text.substr(0, end));
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

struct LinuxOs::CounterArea {
    struct Counter {
        uintptr_t query = 0;
        const CounterPath* path = nullptr;
        std::vector<ObjectInstance> now, before;
        std::chrono::steady_clock::time_point now_time{}, before_time{};
        uint32_t collections = 0;
    };
    struct Query {
        std::vector<uintptr_t> counters;
    };

    // The physical disks as the last rebuild saw them.
    struct DiskTable {
        bool valid = false;
        std::vector<std::string> diskstats_names;  // every line's device, in order
        std::vector<int32_t> disk_of_line;         // index into instance_names, -1 for no disk
        std::vector<std::u16string> instance_names;
    };

    LinuxRoots roots;
    std::string diskstats_path;
    bool live = false;  // the machine's own trees: /proc/diskstats stays open
    std::mutex mutex;  // guards everything below; never held while reading a file
    std::map<uintptr_t, Query> queries;
    std::map<uintptr_t, Counter> counters;
    uintptr_t next_handle = 1;
    DiskTable disks;
    int mountinfo_fd = -1;  // polled for mount table changes
    bool mountinfo_opened = false;

    ~CounterArea() {
        if (mountinfo_fd >= 0) ::close(mountinfo_fd);
    }

    std::string mountinfo_path() const { return roots.proc + "/self/mountinfo"; }

    // True when the mount table changed since the last poll (the kernel
    // flags the open mountinfo file). A fixture file never flags.
    bool mounts_changed() {
        int fd;
        {
            std::lock_guard lock(mutex);
            if (!mountinfo_opened) {
                mountinfo_opened = true;
                mountinfo_fd = ::open(mountinfo_path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            }
            fd = mountinfo_fd;
        }
        if (fd < 0) return false;
        pollfd p{fd, POLLPRI, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR)) != 0;
    }

    bool has_device_link(std::string_view name) const {
        std::string path = roots.sys + "/block/" + std::string(name) + "/device";
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    // Rebuilds the disk table from the diskstats lines, sysfs and the mount
    // table (reads files: call without the lock).
    DiskTable build_disk_table(const std::vector<DiskstatsLine>& lines) const {
        DiskTable t;
        t.valid = true;
        std::vector<int32_t> owner(lines.size(), -1);  // disk of each line's device (itself or a partition)
        std::vector<size_t> disk_lines;
        for (size_t i = 0; i < lines.size(); ++i) {
            t.diskstats_names.emplace_back(lines[i].name);
            if (has_device_link(lines[i].name)) {
                owner[i] = static_cast<int32_t>(disk_lines.size());
                disk_lines.push_back(i);
            }
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            if (owner[i] >= 0) continue;
            for (size_t d = 0; d < disk_lines.size(); ++d) {
                std::string path =
                    roots.sys + "/block/" + std::string(lines[disk_lines[d]].name) + "/" + std::string(lines[i].name);
                struct stat st;
                if (::stat(path.c_str(), &st) == 0) {
                    owner[i] = static_cast<int32_t>(d);
                    break;
                }
            }
        }
        std::vector<std::vector<std::string>> mounts(disk_lines.size());
        std::string text;
        if (read_text_file(mountinfo_path(), text)) {
            for_each_line(text, [&](std::string_view line) {
                next_word(line);  // mount id
                next_word(line);  // parent id
                std::string_view dev = next_word(line);
                std::string_view root = next_word(line);
                std::string_view point = next_word(line);
                size_t colon = dev.find(':');
                uint64_t major = 0, minor = 0;
                // Bind mounts of a subfolder would repeat the disk under
                // every bound path; only whole filesystems name it.
                if (root != "/" || colon == std::string_view::npos || !parse_u64(dev.substr(0, colon), major) ||
                    !parse_u64(dev.substr(colon + 1), minor))
                    return;
                for (size_t i = 0; i < lines.size(); ++i) {
                    if (owner[i] < 0 || lines[i].major != major || lines[i].minor != minor) continue;
                    auto& list = mounts[static_cast<size_t>(owner[i])];
                    std::string path = unescape_mount_path(point);
                    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
                    break;
                }
            });
        }
        for (size_t d = 0; d < disk_lines.size(); ++d) {
            std::string name(lines[disk_lines[d]].name);
            for (const auto& m : mounts[d]) name.append(" ").append(m);
            t.instance_names.push_back(utf8_bytes_to_utf16(name));
        }
        t.disk_of_line.resize(lines.size(), -1);
        for (size_t d = 0; d < disk_lines.size(); ++d) t.disk_of_line[disk_lines[d]] = static_cast<int32_t>(d);
        return t;
    }

    // Reads the PhysicalDisk object into `out` (reusing its strings);
    // false when /proc/diskstats cannot be read.
    bool read_disks(std::vector<ObjectInstance>& out) {
        thread_local std::string text;
        thread_local std::vector<DiskstatsLine> lines;
        thread_local KeptFile kept;
        if (!(live ? kept.read(diskstats_path, text) : read_text_file(diskstats_path, text))) return false;
        lines.clear();
        for_each_line(text, [&](std::string_view line) {
            DiskstatsLine l;
            if (parse_diskstats_line(line, l)) lines.push_back(l);
        });
        bool changed = mounts_changed();
        std::unique_lock lock(mutex);
        bool same = disks.valid && !changed && disks.diskstats_names.size() == lines.size();
        for (size_t i = 0; same && i < lines.size(); ++i) same = disks.diskstats_names[i] == lines[i].name;
        if (!same) {
            lock.unlock();
            DiskTable fresh = build_disk_table(lines);
            lock.lock();
            disks = std::move(fresh);
        }
        size_t n = disks.instance_names.size();
        out.resize(n + 1);
        ObjectInstance& total = out[n];
        total.name = u"_Total";
        uint64_t sum[kDiskFieldCount] = {};
        for (size_t i = 0; i < lines.size(); ++i) {
            int32_t d = disks.disk_of_line[i];
            if (d < 0) continue;
            const DiskstatsLine& l = lines[i];
            uint64_t v[kDiskFieldCount] = {l.sectors_read * kSectorBytes, l.sectors_written * kSectorBytes, l.reads,
                                           l.writes};
            ObjectInstance& inst = out[static_cast<size_t>(d)];
            inst.name = disks.instance_names[static_cast<size_t>(d)];
            for (size_t f = 0; f < kDiskFieldCount; ++f) {
                inst.values[f] = clamp_i64(v[f]);
                sum[f] += v[f];
            }
        }
        for (size_t f = 0; f < kDiskFieldCount; ++f) total.values[f] = clamp_i64(sum[f]);
        return true;
    }

    // Reads every wanted object into its reading; false when one fails.
    bool read_objects(const bool (&wanted)[kObjectCount], std::vector<ObjectInstance> (&readings)[kObjectCount]) {
        constexpr auto disk = static_cast<size_t>(CounterObject::PhysicalDisk);
        constexpr auto engine = static_cast<size_t>(CounterObject::GpuEngine);
        constexpr auto memory = static_cast<size_t>(CounterObject::GpuAdapterMemory);
        if (wanted[disk] && !read_disks(readings[disk])) return false;
        if ((wanted[engine] || wanted[memory]) &&
            !read_gpu_counter_objects(roots, wanted[engine], wanted[memory], readings[engine], readings[memory]))
            return false;
        return true;
    }

    // Serialises one counter's reading into the caller's buffer: the items,
    // then their names. `fill` sets an item's status and value from the
    // instance and its index.
    template <class Item, class Fill>
    PdhStatus answer_array(PdhCounter handle, uint32_t* buffer_size, uint32_t* item_count, Item* items, Fill fill) {
        if (!buffer_size || !item_count) return kPdhInvalidArgument;
        std::lock_guard lock(mutex);
        auto it = counters.find(static_cast<uintptr_t>(handle));
        if (it == counters.end()) return kPdhInvalidHandle;
        Counter& c = it->second;
        if (c.collections == 0) return kPdhNoData;
        const auto& inst = c.now;
        uint64_t needed = inst.size() * sizeof(Item);
        for (const auto& i : inst) needed += (i.name.size() + 1) * sizeof(char16_t);
        if (inst.empty()) {
            *buffer_size = 0;
            *item_count = 0;
            return kPdhSuccess;
        }
        if (needed > std::numeric_limits<uint32_t>::max()) return kPdhMemoryAllocationFailure;
        if (!items || *buffer_size < needed) {
            *buffer_size = static_cast<uint32_t>(needed);
            *item_count = static_cast<uint32_t>(inst.size());
            return kPdhMoreData;
        }
        auto* base = reinterpret_cast<uint8_t*>(items);
        size_t name_offset = inst.size() * sizeof(Item);
        for (size_t i = 0; i < inst.size(); ++i) {
            Item item{};
            auto* name = reinterpret_cast<char16_t*>(base + name_offset);
            std::memcpy(name, inst[i].name.data(), inst[i].name.size() * sizeof(char16_t));
            name[inst[i].name.size()] = 0;
            name_offset += (inst[i].name.size() + 1) * sizeof(char16_t);
            item.name = name;
            fill(c, i, item);
            std::memcpy(base + i * sizeof(Item), &item, sizeof item);
        }
        *buffer_size = static_cast<uint32_t>(needed);
        *item_count = static_cast<uint32_t>(inst.size());
        return kPdhSuccess;
    }
};

std::shared_ptr<LinuxOs::CounterArea> LinuxOs::make_counter_area(const LinuxRoots& roots) {
    auto area = std::make_shared<CounterArea>();
    area->roots = roots;
    area->diskstats_path = roots.proc + "/diskstats";
    area->live = roots.live();
    return area;
}

PdhStatus LinuxOs::pdh_open_query(const char16_t* data_source, uintptr_t, PdhQuery* query) {
    if (!query) return kPdhInvalidArgument;
    *query = PdhQuery::null;
    if (data_source) return kPdhInvalidArgument;  // only live data
    std::lock_guard lock(counters_->mutex);
    uintptr_t handle = counters_->next_handle++;
    counters_->queries[handle];
    *query = static_cast<PdhQuery>(handle);
    return kPdhSuccess;
}

PdhStatus LinuxOs::pdh_add_english_counter(PdhQuery query, const char16_t* full_counter_path, uintptr_t,
                                           PdhCounter* counter) {
    if (!counter || !full_counter_path) return kPdhInvalidArgument;
    *counter = PdhCounter::null;
    std::u16string_view path(full_counter_path);
    const CounterPath* known = nullptr;
    for (const auto& p : kCounterPaths)
        if (p.path == path) known = &p;
    std::lock_guard lock(counters_->mutex);
    auto q = counters_->queries.find(static_cast<uintptr_t>(query));
    if (q == counters_->queries.end()) return kPdhInvalidHandle;
    if (!known) return kPdhCstatusNoObject;
    uintptr_t handle = counters_->next_handle++;
    CounterArea::Counter& c = counters_->counters[handle];
    c.query = q->first;
    c.path = known;
    q->second.counters.push_back(handle);
    *counter = static_cast<PdhCounter>(handle);
    return kPdhSuccess;
}

PdhStatus LinuxOs::pdh_collect_query_data(PdhQuery query) {
    CounterArea& area = *counters_;
    bool wanted[kObjectCount] = {};
    {
        std::lock_guard lock(area.mutex);
        auto q = area.queries.find(static_cast<uintptr_t>(query));
        if (q == area.queries.end()) return kPdhInvalidHandle;
        if (q->second.counters.empty()) return kPdhNoData;
        for (uintptr_t h : q->second.counters) wanted[static_cast<size_t>(area.counters[h].path->object)] = true;
    }
    thread_local std::vector<ObjectInstance> readings[kObjectCount];
    if (!area.read_objects(wanted, readings)) return kPdhNoData;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(area.mutex);
    auto q = area.queries.find(static_cast<uintptr_t>(query));
    if (q == area.queries.end()) return kPdhInvalidHandle;  // closed meanwhile
    for (uintptr_t h : q->second.counters) {
        CounterArea::Counter& c = area.counters[h];
        std::swap(c.now, c.before);
        c.before_time = c.now_time;
        const auto& reading = readings[static_cast<size_t>(c.path->object)];
        c.now.resize(reading.size());
        for (size_t i = 0; i < reading.size(); ++i) {
            c.now[i].name = reading[i].name;
            c.now[i].values = reading[i].values;
        }
        c.now_time = now;
        ++c.collections;
    }
    return kPdhSuccess;
}

PdhStatus LinuxOs::pdh_get_raw_counter_array(PdhCounter counter, uint32_t* buffer_size, uint32_t* item_count,
                                             PdhRawCounterItem* items) {
    auto wall = std::chrono::system_clock::now().time_since_epoch();
    // 100 ns ticks since 1601.
    auto stamp = to_file_time(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count() / 100 + 116444736000000000LL));
    return counters_->answer_array(counter, buffer_size, item_count, items,
                                   [&](const CounterArea::Counter& c, size_t i, PdhRawCounterItem& item) {
                                       item.cstatus = kPdhCstatusValidData;
                                       item.time_stamp = stamp;
                                       item.first_value = c.now[i].values[c.path->field];
                                       item.multi_count = 1;
                                   });
}

PdhStatus LinuxOs::pdh_get_formatted_counter_array(PdhCounter counter, uint32_t format, uint32_t* buffer_size,
                                                   uint32_t* item_count, PdhFmtCounterValueItem* items) {
    if ((format & kPdhFmtDouble) == 0) return kPdhInvalidArgument;
    return counters_->answer_array(
        counter, buffer_size, item_count, items,
        [](const CounterArea::Counter& c, size_t i, PdhFmtCounterValueItem& item) {
            const ObjectInstance& now = c.now[i];
            int64_t value = now.values[c.path->field];
            if (!c.path->rate) {
                item.cstatus = kPdhCstatusValidData;
                item.double_value = static_cast<double>(value);
                return;
            }
            // A rate needs this instance in the reading before.
            item.cstatus = kPdhCstatusInvalidData;
            double seconds = std::chrono::duration<double>(c.now_time - c.before_time).count();
            if (c.collections < 2 || !(seconds > 0.0)) return;
            for (const ObjectInstance& before : c.before) {
                if (before.name != now.name) continue;
                int64_t old = before.values[c.path->field];
                if (value >= old) {
                    item.cstatus = kPdhCstatusValidData;
                    item.double_value = static_cast<double>(value - old) / seconds;
                }
                break;
            }
        });
}

PdhStatus LinuxOs::pdh_close_query(PdhQuery query) {
    std::lock_guard lock(counters_->mutex);
    auto q = counters_->queries.find(static_cast<uintptr_t>(query));
    if (q == counters_->queries.end()) return kPdhInvalidHandle;
    for (uintptr_t h : q->second.counters) counters_->counters.erase(h);
    counters_->queries.erase(q);
    return kPdhSuccess;
}

}  // namespace zt::win::os

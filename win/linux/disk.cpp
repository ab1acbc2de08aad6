// The Linux layer's PhysicalDisk counter object: the block devices of
// /proc/diskstats that /sys/block lists with a `device` link (virtual
// devices such as loop, zram and dm have none), named by kernel name and
// the mount points of their filesystems, plus "_Total", the sum. Sectors in
// diskstats are always 512 bytes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

constexpr uint64_t kSectorBytes = 512;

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

}  // namespace

struct DiskCounterObject::State {
    // The physical disks as the last rebuild saw them.
    struct Table {
        bool valid = false;
        std::vector<std::string> diskstats_names;  // every line's device, in order
        std::vector<int32_t> disk_of_line;         // index into instance_names, -1 for no disk
        std::vector<std::u16string> instance_names;
    };

    LinuxRoots roots;
    std::string diskstats_path;
    bool live = false;  // the machine's own trees: /proc/diskstats stays open
    std::mutex mutex;   // guards everything below; never held while reading a file
    Table table;
    int mountinfo_fd = -1;  // polled for mount table changes
    bool mountinfo_opened = false;

    ~State() {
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
    Table build_table(const std::vector<DiskstatsLine>& lines) const {
        Table t;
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

    bool read(std::vector<CounterInstance>& out) {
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
        bool same = table.valid && !changed && table.diskstats_names.size() == lines.size();
        for (size_t i = 0; same && i < lines.size(); ++i) same = table.diskstats_names[i] == lines[i].name;
        if (!same) {
            lock.unlock();
            Table fresh = build_table(lines);
            lock.lock();
            table = std::move(fresh);
        }
        size_t n = table.instance_names.size();
        out.resize(n + 1);
        CounterInstance& total = out[n];
        total.name = u"_Total";
        uint64_t sum[kDiskFieldCount] = {};
        for (size_t i = 0; i < lines.size(); ++i) {
            int32_t d = table.disk_of_line[i];
            if (d < 0) continue;
            const DiskstatsLine& l = lines[i];
            uint64_t v[kDiskFieldCount] = {l.sectors_read * kSectorBytes, l.sectors_written * kSectorBytes, l.reads,
                                           l.writes};
            CounterInstance& inst = out[static_cast<size_t>(d)];
            inst.name = table.instance_names[static_cast<size_t>(d)];
            for (size_t f = 0; f < kDiskFieldCount; ++f) {
                inst.values[f] = clamp_i64(v[f]);
                sum[f] += v[f];
            }
        }
        for (size_t f = 0; f < kDiskFieldCount; ++f) total.values[f] = clamp_i64(sum[f]);
        return true;
    }

};

DiskCounterObject::DiskCounterObject(const LinuxRoots& roots) : state_(std::make_unique<State>()) {
    state_->roots = roots;
    state_->diskstats_path = roots.proc + "/diskstats";
    state_->live = roots.live();
}

DiskCounterObject::~DiskCounterObject() = default;

bool DiskCounterObject::read(std::vector<CounterInstance>& out) { return state_->read(out); }

}  // namespace zt::win::os

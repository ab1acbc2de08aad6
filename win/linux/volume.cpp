// The Linux layer's volume calls, answered from /proc/self/mountinfo.
//
// A volume is one source device: every mount of the same block device
// (bind mounts and btrfs subvolumes included) is one volume with several
// mount paths, the mounts of the filesystem's own root listed first. Its
// name has the Windows form \\?\Volume{ID}\ with ID the filesystem UUID
// (from /dev/disk/by-uuid) when known, else "dev-MAJOR-MINOR". Drive
// types: a block device is fixed or removable (its `removable`
// attribute), a SCSI optical drive CD-ROM; nfs, cifs, 9p, virtiofs and
// every FUSE mount remote; tmpfs and ramfs a RAM disk; an overlay mounted
// at "/" (a container's root) fixed. Other filesystems (proc, sysfs,
// cgroup, ...) are no volumes.
//
// Free space comes from statvfs and is asked only of local block-backed
// volumes (and the overlay root), through a mount path that no other
// mount covers and whose parent mounts are all local, so that a hung
// server or FUSE daemon can never stall the sampler. The enumeration is
// kept as one snapshot; the other calls re-read it once the kernel marks
// the mount table changed (mountinfo polls with POLLPRI on a change).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

constexpr uint32_t kScsiCdromMajor = 11;

struct Mount {
    uint32_t id = 0;
    uint32_t parent = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;   // the folder of the filesystem shown here
    std::string point;  // the mount point
    std::string fstype;
    std::string source;
};

// Undoes the kernel's \ooo escapes (space, tab, newline, backslash).
std::string decode_octal(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char* p = s.data() + i + 1;
            bool octal = std::all_of(p, p + 3, [](char c) { return c >= '0' && c <= '7'; });
            if (octal) {
                out.push_back(static_cast<char>(((p[0] - '0') << 6) | ((p[1] - '0') << 3) | (p[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::string_view next_field(std::string_view& rest) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t end = rest.find(' ');
    std::string_view f = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return f;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

template <class T>
bool parse_number(std::string_view s, T& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

bool is_remote(std::string_view fstype) {
    static constexpr std::string_view kRemote[] = {"nfs",  "nfs4",     "cifs", "smb3", "smbfs", "ncpfs",
                                                   "9p",   "virtiofs", "ceph", "afs",  "lustre"};
    // Every FUSE filesystem (fuse, fuseblk, fuse.sshfs, ...) answers
    // through a daemon that may hang, block-backed or not.
    return fstype.substr(0, 4) == "fuse" || std::find(std::begin(kRemote), std::end(kRemote), fstype) != std::end(kRemote);
}

// A mount whose path may not be walked through: a remote or FUSE mount, or
// an automount point that would mount one.
bool is_unsafe(std::string_view fstype) { return is_remote(fstype) || fstype == "autofs"; }

// One line of mountinfo: "id parent major:minor root point options
// [optional fields] - fstype source superoptions". False when malformed.
bool parse_mountinfo_line(std::string_view line, Mount& m) {
    std::string_view rest = line;
    std::string_view id = next_field(rest), parent = next_field(rest), dev = next_field(rest);
    std::string_view root = next_field(rest), point = next_field(rest);
    next_field(rest);  // mount options
    for (;;) {
        std::string_view f = next_field(rest);
        if (f.empty()) return false;
        if (f == "-") break;
    }
    std::string_view fstype = next_field(rest), source = next_field(rest);
    size_t colon = dev.find(':');
    if (colon == std::string_view::npos || !parse_number(id, m.id) || !parse_number(parent, m.parent) ||
        !parse_number(dev.substr(0, colon), m.major) || !parse_number(dev.substr(colon + 1), m.minor) ||
        point.empty() || fstype.empty())
        return false;
    m.root = decode_octal(root);
    m.point = decode_octal(point);
    m.fstype = decode_octal(fstype);
    m.source = decode_octal(source);
    return true;
}

}  // namespace

struct LinuxOs::VolumeArea {
    struct Volume {
        std::u16string name;  // \\?\Volume{ID}\ with its trailing backslash
        uint32_t drive_type = kDriveUnknown;
        std::vector<std::u16string> mount_paths;
        std::u16string label;
        std::u16string fstype;
        std::string query_path;  // where statvfs may ask; empty: never
    };
    struct Snapshot {
        std::vector<Volume> volumes;
    };
    using SnapshotPtr = std::shared_ptr<const Snapshot>;

    explicit VolumeArea(const LinuxRoots& r)
        : roots(r), mountinfo(r.proc + "/self/mountinfo"), live(r.proc == "/proc") {}
    ~VolumeArea() {
        if (watch_fd >= 0) ::close(watch_fd);
    }

    // The snapshot to answer from: rebuilt when `fresh`, when none exists
    // or when the mount table changed since it was built.
    SnapshotPtr current(bool fresh) {
        {
            std::lock_guard lock(mutex);
            if (watch_fd < 0) watch_fd = ::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (watch_fd >= 0) {
                pollfd p{watch_fd, POLLPRI, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR))) snapshot.reset();
            }
            if (!fresh && snapshot) return snapshot;
        }
        SnapshotPtr built = build();
        std::lock_guard lock(mutex);
        if (built) snapshot = built;
        return built;
    }

    // A volume by its name or by one of its mount paths.
    static const Volume* find(const SnapshotPtr& s, const char16_t* name) {
        if (!s || !name) return nullptr;
        std::u16string_view key(name);
        for (const Volume& v : s->volumes)
            if (v.name == key) return &v;
        for (const Volume& v : s->volumes)
            for (const auto& p : v.mount_paths)
                if (p == key) return &v;
        return nullptr;
    }

    // Device number of the block device a /dev path names, through its
    // sysfs "dev" attribute (links such as /dev/mapper/x or by-uuid entries
    // resolved by their last component); 0 when it is none.
    dev_t block_device_of(std::string_view dev_path) const {
        std::string path;
        if (dev_path.substr(0, 5) == "/dev/") path = roots.dev + std::string(dev_path.substr(4));
        else path.assign(dev_path);
        for (int hops = 0; hops < 8; ++hops) {
            char target[4096];
            ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            if (n <= 0) break;
            std::string_view t(target, static_cast<size_t>(n));
            if (!t.empty() && t.front() == '/') path = roots.dev + std::string(t.substr(t.substr(0, 5) == "/dev/" ? 4 : 0));
            else path = path.substr(0, path.rfind('/') + 1) + std::string(t);
        }
        std::string base = path.substr(path.rfind('/') + 1);
        if (base.empty() || base == "." || base == "..") return 0;
        std::string text;
        if (!read_line_file(roots.sys + "/class/block/" + base + "/dev", text)) return 0;
        size_t colon = text.find(':');
        uint32_t ma = 0, mi = 0;
        if (colon == std::string::npos || !parse_number(std::string_view(text).substr(0, colon), ma) ||
            !parse_number(std::string_view(text).substr(colon + 1), mi))
            return 0;
        return makedev(ma, mi);
    }

    // The entries of /dev/disk/by-<kind> by the device they name, with
    // udev's \xHH escapes undone.
    std::map<dev_t, std::string> disk_links(const char* kind) const {
        std::map<dev_t, std::string> out;
        std::string folder = roots.dev + "/disk/" + kind;
        DIR* d = ::opendir(folder.c_str());
        if (!d) return out;
        while (dirent* e = ::readdir(d)) {
            std::string_view n(e->d_name);
            if (n == "." || n == "..") continue;
            dev_t dev = block_device_of(folder + "/" + e->d_name);
            if (dev == 0) continue;
            std::string text;
            for (size_t i = 0; i < n.size(); ++i) {
                unsigned v = 0;
                if (n[i] == '\\' && i + 3 < n.size() && n[i + 1] == 'x' &&
                    std::from_chars(n.data() + i + 2, n.data() + i + 4, v, 16).ptr == n.data() + i + 4) {
                    text.push_back(static_cast<char>(v));
                    i += 3;
                } else {
                    text.push_back(n[i]);
                }
            }
            out.emplace(dev, std::move(text));
        }
        ::closedir(d);
        return out;
    }

    uint32_t block_drive_type(dev_t dev) const {
        if (major(dev) == kScsiCdromMajor) return kDriveCdrom;
        std::string base = roots.sys + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
        std::string text;
        // A partition has no `removable` of its own; its disk has.
        if (!read_line_file(base + "/removable", text) && !read_line_file(base + "/../removable", text))
            return kDriveFixed;
        return text == "1" ? kDriveRemovable : kDriveFixed;
    }

    SnapshotPtr build() const;

    const LinuxRoots roots;
    const std::string mountinfo;
    const bool live;  // the real /proc: mount changes are reported through poll

    std::mutex mutex;
    int watch_fd = -1;      // guarded by mutex
    SnapshotPtr snapshot;   // guarded by mutex
    // Open enumerations; a closed slot (handle 0) is reused, so steady
    // enumerating allocates nothing.
    struct Find {
        intptr_t handle = 0;
        SnapshotPtr snap;
        size_t next = 0;
    };
    std::vector<Find> finds;      // guarded by mutex
    intptr_t next_find = 0x1000;  // guarded by mutex

    Find* find_slot(Handle h) {
        for (Find& f : finds)
            if (f.handle != 0 && f.handle == static_cast<intptr_t>(h)) return &f;
        return nullptr;
    }
};

LinuxOs::VolumeArea::SnapshotPtr LinuxOs::VolumeArea::build() const {
    std::string text;
    if (!read_text_file(mountinfo, text)) return nullptr;
    std::vector<Mount> mounts;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        Mount m;
        if (parse_mountinfo_line(rest.substr(0, end), m)) mounts.push_back(std::move(m));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    // What each mount is: the device it belongs to and its drive type; a
    // mount that is no volume keeps type unknown.
    struct Kind {
        dev_t dev = 0;
        uint32_t type = kDriveUnknown;
        bool block = false;  // local and block-backed (free space may be asked)
    };
    std::vector<Kind> kinds(mounts.size());
    for (size_t i = 0; i < mounts.size(); ++i) {
        const Mount& m = mounts[i];
        Kind& k = kinds[i];
        dev_t own = makedev(m.major, m.minor);
        if (is_remote(m.fstype)) {
            k = {own, kDriveRemote, false};
        } else if (m.fstype == "tmpfs" || m.fstype == "ramfs") {
            k = {own, kDriveRamdisk, false};
        } else if (m.fstype == "overlay" && m.point == "/") {
            k = {own, kDriveFixed, true};
        } else if (m.major != 0) {
            k = {own, block_drive_type(own), true};
        } else if (m.source.substr(0, 5) == "/dev/") {
            // btrfs and others show an anonymous device; the source names
            // the block device.
            if (dev_t b = block_device_of(m.source)) k = {b, block_drive_type(b), true};
        }
    }

    // A mount's path reaches it only when neither it nor any mount above it
    // is covered by another mount on the same point, and is safe to walk
    // only when no mount above it is remote, FUSE or an automount point.
    std::map<uint32_t, size_t> by_id;
    for (size_t i = 0; i < mounts.size(); ++i) by_id[mounts[i].id] = i;
    auto covered = [&](size_t i) {
        return std::any_of(mounts.begin(), mounts.end(), [&](const Mount& other) {
            return other.parent == mounts[i].id && other.point == mounts[i].point;
        });
    };
    auto walkable = [&](size_t i) {
        size_t at = i;
        for (int depth = 0; depth < 256; ++depth) {
            if (covered(at)) return false;
            auto it = by_id.find(mounts[at].parent);
            if (it == by_id.end() || it->second == at) return true;
            at = it->second;
            if (is_unsafe(mounts[at].fstype)) return false;
        }
        return false;  // a loop in the parent links
    };

    std::map<dev_t, std::string> uuids = disk_links("by-uuid");
    std::map<dev_t, std::string> labels = disk_links("by-label");

    auto snap = std::make_shared<Snapshot>();
    std::vector<dev_t> devs;
    std::vector<std::string> ids;
    std::vector<std::vector<std::u16string>> binds;  // per volume: bind mounts of its folders
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (kinds[i].type == kDriveUnknown) continue;
        dev_t dev = kinds[i].dev;
        size_t v = std::find(devs.begin(), devs.end(), dev) - devs.begin();
        if (v == devs.size()) {
            devs.push_back(dev);
            binds.emplace_back();
            Volume vol;
            vol.drive_type = kinds[i].type;
            std::string id;
            auto u = kinds[i].block ? uuids.find(dev) : uuids.end();
            // Two filesystems with one UUID (a cloned disk) must not share
            // a name, nor names that differ in case only (keys are lower
            // case): the later one falls back to its device number.
            auto same = [&](const std::string& other) {
                return std::equal(other.begin(), other.end(), u->second.begin(), u->second.end(),
                                  [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
            };
            if (u != uuids.end() && std::none_of(ids.begin(), ids.end(), same)) id = u->second;
            else id = "dev-" + std::to_string(major(dev)) + "-" + std::to_string(minor(dev));
            ids.push_back(id);
            vol.name = u"\\\\?\\Volume{" + utf8_bytes_to_utf16(id) + u"}\\";
            if (auto l = labels.find(dev); kinds[i].block && l != labels.end()) vol.label = utf8_bytes_to_utf16(l->second);
            vol.fstype = utf8_bytes_to_utf16(mounts[i].fstype);
            snap->volumes.push_back(std::move(vol));
        }
        Volume& vol = snap->volumes[v];
        std::u16string path = utf8_bytes_to_utf16(mounts[i].point);
        // The filesystem's own root goes before bind mounts of its folders.
        auto& list = mounts[i].root == "/" ? vol.mount_paths : binds[v];
        if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
        if (kinds[i].block && vol.query_path.empty() && walkable(i)) vol.query_path = mounts[i].point;
    }
    for (size_t v = 0; v < binds.size(); ++v) {
        auto& paths = snap->volumes[v].mount_paths;
        for (auto& p : binds[v])
            if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(std::move(p));
    }
    return snap;
}

std::shared_ptr<LinuxOs::VolumeArea> LinuxOs::make_volume_area(const LinuxRoots& roots) {
    return std::make_shared<VolumeArea>(roots);
}

namespace {

bool copy_out(const std::u16string& text, char16_t* out, uint32_t length) {
    if (!out || length <= text.size()) {
        set_thread_error(kErrorInsufficientBuffer);
        return false;
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return true;
}

}  // namespace

Handle LinuxOs::find_first_volume(char16_t* volume_name, uint32_t buffer_length) {
    VolumeArea& area = *volume_;
    // The kernel's mountinfo reports every change through poll, so a live
    // enumeration answers from the last table until one is reported; a
    // fixture tree cannot report, so it is read afresh each time.
    VolumeArea::SnapshotPtr snap = area.current(!area.live);
    if (!snap) return Handle::invalid;  // thread error set by the read
    if (snap->volumes.empty()) {
        set_thread_error(kErrorNoMoreFiles);
        return Handle::invalid;
    }
    if (!copy_out(snap->volumes[0].name, volume_name, buffer_length)) return Handle::invalid;
    std::lock_guard lock(area.mutex);
    intptr_t h = area.next_find++;
    auto free_slot = std::find_if(area.finds.begin(), area.finds.end(), [](const auto& f) { return f.handle == 0; });
    if (free_slot == area.finds.end()) free_slot = area.finds.emplace(area.finds.end());
    *free_slot = {h, std::move(snap), 1};
    return static_cast<Handle>(h);
}

bool LinuxOs::find_next_volume(Handle find_volume, char16_t* volume_name, uint32_t buffer_length) {
    VolumeArea& area = *volume_;
    std::lock_guard lock(area.mutex);
    VolumeArea::Find* f = area.find_slot(find_volume);
    if (f == nullptr) {
        set_thread_error(kErrorInvalidHandle);
        return false;
    }
    if (f->next >= f->snap->volumes.size()) {
        set_thread_error(kErrorNoMoreFiles);
        return false;
    }
    if (!copy_out(f->snap->volumes[f->next].name, volume_name, buffer_length)) return false;
    ++f->next;
    return true;
}

bool LinuxOs::find_volume_close(Handle find_volume) {
    std::lock_guard lock(volume_->mutex);
    VolumeArea::Find* f = volume_->find_slot(find_volume);
    if (f == nullptr) {
        set_thread_error(kErrorInvalidHandle);
        return false;
    }
    *f = {};
    return true;
}

uint32_t LinuxOs::get_drive_type(const char16_t* root_path_name) {
    auto snap = volume_->current(false);
    const VolumeArea::Volume* v = VolumeArea::find(snap, root_path_name);
    return v ? v->drive_type : kDriveNoRootDir;
}

bool LinuxOs::get_volume_path_names_for_volume_name(const char16_t* volume_name, char16_t* volume_path_names,
                                                    uint32_t buffer_length, uint32_t* return_length) {
    auto snap = volume_->current(false);
    const VolumeArea::Volume* v = VolumeArea::find(snap, volume_name);
    if (!v) {
        set_thread_error(kErrorFileNotFound);
        return false;
    }
    size_t needed = 1;
    for (const auto& p : v->mount_paths) needed += p.size() + 1;
    if (return_length) *return_length = static_cast<uint32_t>(needed);
    if (!volume_path_names || buffer_length < needed) {
        set_thread_error(kErrorMoreData);
        return false;
    }
    char16_t* out = volume_path_names;
    for (const auto& p : v->mount_paths) {
        out = std::copy(p.begin(), p.end(), out);
        *out++ = 0;
    }
    *out = 0;
    return true;
}

bool LinuxOs::get_volume_information(const char16_t* root_path_name, char16_t* volume_name_buffer,
                                     uint32_t volume_name_size, uint32_t* volume_serial_number,
                                     uint32_t* maximum_component_length, uint32_t* file_system_flags,
                                     char16_t* file_system_name_buffer, uint32_t file_system_name_size) {
    auto snap = volume_->current(false);
    const VolumeArea::Volume* v = VolumeArea::find(snap, root_path_name);
    if (!v) {
        set_thread_error(kErrorFileNotFound);
        return false;
    }
    if (volume_name_buffer && !copy_out(v->label, volume_name_buffer, volume_name_size)) return false;
    if (file_system_name_buffer && !copy_out(v->fstype, file_system_name_buffer, file_system_name_size)) return false;
    if (volume_serial_number) *volume_serial_number = 0;
    if (maximum_component_length) *maximum_component_length = 255;
    if (file_system_flags) *file_system_flags = 0;
    return true;
}

bool LinuxOs::get_disk_free_space_ex(const char16_t* directory_name, uint64_t* free_bytes_available_to_caller,
                                     uint64_t* total_number_of_bytes, uint64_t* total_number_of_free_bytes) {
    auto snap = volume_->current(false);
    const VolumeArea::Volume* v = VolumeArea::find(snap, directory_name);
    if (!v) {
        set_thread_error(kErrorFileNotFound);
        return false;
    }
    if (v->query_path.empty()) {
        set_thread_error(kErrorNotSupported);
        return false;
    }
    struct statvfs st;
    if (::statvfs(v->query_path.c_str(), &st) != 0) {
        set_thread_error(error_from_errno(errno));
        return false;
    }
    uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (free_bytes_available_to_caller) *free_bytes_available_to_caller = uint64_t{st.f_bavail} * unit;
    if (total_number_of_bytes) *total_number_of_bytes = uint64_t{st.f_blocks} * unit;
    if (total_number_of_free_bytes) *total_number_of_free_bytes = uint64_t{st.f_bfree} * unit;
    return true;
}

}  // namespace zt::win::os

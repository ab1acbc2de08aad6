/*
 * Lists mounted fixed and removable volumes and reports their sizes. describe enumerates them into
 * paths_, registers three metrics for each and keeps the ids in entries_; sample then queries
 * space by volume name. layout_changed enumerates again into scratch_ and compares the two sorted
 * lists, so a volume coming or going counts as a change, but a new label or a different mount path
 * alone does not.
 */
#include "win/volume_backend.h"

#include <algorithm>
#include <array>

#include "win/net_backend.h"

namespace zt::win {

namespace {

constexpr uint32_t kPathListUnits = 1024;   // the first read of the mount path list
constexpr uint32_t kMaxPathListUnits = 65536;  // a larger need counts as unmounted

// The first string of the volume's mount path list, read into `small` or,
// when the list needs more room, into `large`; empty on failure.
std::u16string_view read_first_mount_path(os::Os& os, const char16_t* volume,
                                          std::array<char16_t, kPathListUnits>& small, std::u16string& large) {
    // The buffer is shared by successive volumes and the result runs up to the first zero, so
    // leftovers of the previous volume must not remain. The returned view borrows from small or
    // large and is good only until they are next changed.
    small.fill(0);
    uint32_t needed = 0;
    if (os.get_volume_path_names_for_volume_name(volume, small.data(), kPathListUnits, &needed))
        return std::u16string_view(small.data());
    // Only a lack of room is worth a second try. A need of 1500 units allocates 1500 and reads
    // again; a need of 70000 is over the limit and gives an empty path.
    if (os.get_last_error() != os::kErrorMoreData || needed == 0 || needed > kMaxPathListUnits) return {};
    large.assign(needed, u'\0');
    if (!os.get_volume_path_names_for_volume_name(volume, large.data(), needed, &needed)) return {};
    return std::u16string_view(large.c_str());
}

bool qualifies(os::Os& os, const char16_t* volume, std::array<char16_t, kPathListUnits>& small,
               std::u16string& large) {
    // The drive type is tested first, so mount paths are read only for volumes that can qualify.
    uint32_t type = os.get_drive_type(volume);
    if (type != os::kDriveRemovable && type != os::kDriveFixed) return false;
    return !read_first_mount_path(os, volume, small, large).empty();
}

std::string to_utf8(std::u16string_view text) { return wide_to_utf8(text.data(), text.size()); }

}  // namespace

std::unique_ptr<VolumeBackend> make_volume_backend() { return std::make_unique<VolumeBackend>(os::system_os()); }

void enumerate_volumes(os::Os& os, std::vector<std::u16string>& out) {
    size_t kept = 0;
    std::array<char16_t, os::kMaxPath> name{};
    std::array<char16_t, kPathListUnits> small;
    std::u16string large;
    os::Handle find = os.find_first_volume(name.data(), os::kMaxPath);
    // When the search cannot start there is no handle to close, and the list ends up empty.
    if (find != os::Handle::invalid) {
        do {
            if (qualifies(os, name.data(), small, large)) {
                // Existing strings are overwritten in place to reuse their storage, and kept
                // counts the valid ones. If out held five names and three volumes qualify, the
                // resize below drops the last two.
                if (kept == out.size()) out.emplace_back();
                out[kept++].assign(name.data());
            }
            name.fill(0);
        } while (os.find_next_volume(find, name.data(), os::kMaxPath));
        os.find_volume_close(find);
    }
    out.resize(kept);
    // Sorting makes the result independent of the search order, which layout_changed needs for its
    // plain comparison.
    std::sort(out.begin(), out.end());
}

std::u16string first_mount_path(os::Os& os, const std::u16string& volume) {
    std::array<char16_t, kPathListUnits> small;
    std::u16string large;
    // The view points into the local buffers, so the text is copied before they go out of scope.
    return std::u16string(read_first_mount_path(os, volume.c_str(), small, large));
}

std::string volume_display_label(std::string_view label, std::string_view mount_path) {
    if (!label.empty() && !mount_path.empty()) return std::string(label) + " (" + std::string(mount_path) + ")";
    if (!label.empty()) return std::string(label);
    if (!mount_path.empty()) return std::string(mount_path);
    return "Unlabelled volume";
}

void VolumeBackend::describe(Catalogue& catalogue) {
    entries_.clear();
    enumerate_volumes(os_, paths_);
    for (const std::u16string& path : paths_) {
        // The label starts zeroed and the call's result is ignored, so a volume whose label cannot
        // be read is shown by its mount path.
        std::array<char16_t, os::kMaxPath> label{};
        (void)os_.get_volume_information(path.c_str(), label.data(), os::kMaxPath, nullptr, nullptr, nullptr, nullptr,
                                         0);
        const std::string display = volume_display_label(to_utf8(label.data()), to_utf8(first_mount_path(os_, path)));
        // The key comes from the volume name, so it stays the same when the volume is relabelled
        // or mounted elsewhere.
        const std::string base = "volume." + sanitize_key_part(to_utf8(path));
        VolumeEntry e;
        // Copied, not moved, because layout_changed still compares against paths_.
        e.guid_path = path;
        auto add = [&](const std::string& key, std::string label_text, std::string parent) {
            return add_metric(catalogue, make_os_metric_descriptor(key, std::move(label_text), MetricUnit::Bytes,
                                                                   MetricKind::Value, MetricGroup::Volume,
                                                                   std::move(parent), 0));
        };
        e.total = add(base + ".total", display, "");
        e.used = add(base + ".used", display + " used", base + ".total");
        e.free = add(base + ".free", display + " free", base + ".total");
        entries_.push_back(std::move(e));
    }
}

void VolumeBackend::sample(SampleFrame& frame) {
    for (const VolumeEntry& e : entries_) {
        uint64_t total = 0, free = 0;
        // A volume that cannot be read gets no values this time and the others go on. The skipped
        // first result is the space available to the caller. Under per-user quotas Windows may
        // limit the total to the caller's share while free covers the whole disk, so free can
        // exceed total.
        if (!os_.get_disk_free_space_ex(e.guid_path.c_str(), nullptr, &total, &free)) continue;
        write_metric(frame, e.total, static_cast<double>(total));
        write_metric(frame, e.free, static_cast<double>(free));
        // A free count above the total would wrap into an absurd used size.
        write_metric(frame, e.used, static_cast<double>(free < total ? total - free : 0));
    }
}

bool VolumeBackend::layout_changed() {
    // paths_ is left alone, so the answer stays true until describe takes in the new set.
    enumerate_volumes(os_, scratch_);
    return scratch_ != paths_;
}

}  // namespace zt::win

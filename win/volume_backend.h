// The volume source: total, used and free bytes of every fixed or
// removable volume that is mounted somewhere. Volumes are keyed by their
// volume name (the identity the system gives them) and shown as their
// label and first mount path. Reading free space is slow, so the monitor
// samples this source on every tenth tick only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend.h"
#include "win/os.h"
#include "win/os_backend.h"

namespace zt::win {

// One volume registered at describe time.
struct VolumeEntry {
    std::u16string guid_path;  // as the enumeration gives it, trailing backslash included
    int32_t total = kNoId;
    int32_t used = kNoId;
    int32_t free = kNoId;
};

class VolumeBackend final : public Backend {
public:
    explicit VolumeBackend(os::Os& os) : os_(os) {}

    const char* name() const override { return "volumes"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;
    bool layout_changed() override;
    bool is_slow() const override { return true; }

private:
    os::Os& os_;
    std::vector<VolumeEntry> entries_;  // in sorted name order
    std::vector<std::u16string> paths_;  // the qualifying volumes of the last describe, sorted
    std::vector<std::u16string> scratch_;  // the layout check's enumeration, kept for its capacity
};

std::unique_ptr<VolumeBackend> make_volume_backend();

// The names of the fixed and removable volumes that have a mount path,
// sorted by UTF-16 code units, into `out` (its strings are reused).
void enumerate_volumes(os::Os& os, std::vector<std::u16string>& out);

// The volume's first mount path; empty when it has none or it cannot be read.
std::u16string first_mount_path(os::Os& os, const std::u16string& volume);

// label + " (" + mount path + ")", either alone, or "Unlabelled volume".
std::string volume_display_label(std::string_view label, std::string_view mount_path);

}  // namespace zt::win

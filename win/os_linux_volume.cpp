// The Linux layer's volume calls. Not available yet: the volume search
// cannot start.
#include "win/os_linux.h"

namespace zt::win::os {

struct LinuxOs::VolumeArea {};

// Each call builds a fresh area, and the roots argument is ignored.
std::shared_ptr<LinuxOs::VolumeArea> LinuxOs::make_volume_area(const LinuxRoots&) {
    return std::make_shared<VolumeArea>();
}

// The failure value is Handle::invalid, not Handle::null as in open_process; enumerate_volumes
// tests for exactly this value and then skips both its loop and the close call.
Handle LinuxOs::find_first_volume(char16_t*, uint32_t) {
    set_thread_error(kErrorNotSupported);
    return Handle::invalid;
}

bool LinuxOs::find_next_volume(Handle, char16_t*, uint32_t) {
    set_thread_error(kErrorInvalidHandle);
    return false;
}

bool LinuxOs::find_volume_close(Handle) {
    set_thread_error(kErrorInvalidHandle);
    return false;
}

// This type is neither fixed nor removable, so a caller that filters on those two drops the volume
// before asking for its mount paths.
uint32_t LinuxOs::get_drive_type(const char16_t*) { return kDriveNoRootDir; }

bool LinuxOs::get_volume_path_names_for_volume_name(const char16_t*, char16_t*, uint32_t, uint32_t* return_length) {
    // The needed length is cleared even on failure, so a caller that sizes a second buffer from it
    // does not act on a stale number.
    if (return_length) *return_length = 0;
    set_thread_error(kErrorNotSupported);
    return false;
}

bool LinuxOs::get_volume_information(const char16_t*, char16_t*, uint32_t, uint32_t*, uint32_t*, uint32_t*, char16_t*,
                                     uint32_t) {
    set_thread_error(kErrorNotSupported);
    return false;
}

bool LinuxOs::get_disk_free_space_ex(const char16_t*, uint64_t*, uint64_t*, uint64_t*) {
    set_thread_error(kErrorNotSupported);
    return false;
}

}  // namespace zt::win::os

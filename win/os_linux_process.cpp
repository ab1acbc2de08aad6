// The Linux layer's process calls: the SystemProcessInformation snapshot
// and the image-path calls. Not available yet: every call fails cleanly.
#include "win/os_linux.h"

namespace zt::win::os {

struct LinuxOs::ProcessArea {};

std::shared_ptr<LinuxOs::ProcessArea> LinuxOs::make_process_area(const LinuxRoots&) {
    return std::make_shared<ProcessArea>();
}

NtStatus LinuxOs::query_process_information(void*, uint32_t, uint32_t* return_length) {
    if (return_length) *return_length = 0;
    return kStatusNotImplemented;
}

Handle LinuxOs::open_process(uint32_t, bool, uint32_t) {
    set_thread_error(kErrorNotSupported);
    return Handle::null;
}

bool LinuxOs::query_full_process_image_name(Handle, uint32_t, char16_t*, uint32_t*) {
    set_thread_error(kErrorInvalidHandle);
    return false;
}

bool LinuxOs::close_handle(Handle) {
    set_thread_error(kErrorInvalidHandle);
    return false;
}

}  // namespace zt::win::os

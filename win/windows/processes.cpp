// Process calls of the Windows layer: opening a process for a limited
// query and reading its image path. The snapshot itself is
// NtQuerySystemInformation (windows_os.cpp).
#include "win/windows/windows_os.h"

namespace zt::win::os {

Handle WindowsOs::open_process(uint32_t desired_access, bool inherit_handle, uint32_t process_id) {
    return from_native(OpenProcess(desired_access, inherit_handle ? TRUE : FALSE, process_id));
}

bool WindowsOs::query_full_process_image_name(Handle process, uint32_t flags, char16_t* exe_name, uint32_t* size) {
    return QueryFullProcessImageNameW(to_native(process), flags, to_wide(exe_name),
                                      reinterpret_cast<PDWORD>(size)) != 0;
}

}  // namespace zt::win::os

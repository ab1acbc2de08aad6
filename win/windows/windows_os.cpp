// The Windows layer's frame: the process-wide object, the last error and
// the run-time lookup of NtQuerySystemInformation in ntdll.
#include "win/windows/windows_os.h"

namespace zt::win::os {

Win32Error WindowsOs::get_last_error() { return GetLastError(); }

NtQuerySystemInformationFn WindowsOs::find_nt_query_system_information() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    nt_query_ = reinterpret_cast<NtQueryFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
    return nt_query_ != nullptr ? &Os::nt_query_system_information : nullptr;
}

NtStatus WindowsOs::nt_query_system_information(uint32_t system_information_class, void* buffer, uint32_t length,
                                                uint32_t* return_length) {
    // Reached only through the entry point, which exists only once the
    // lookup found the function.
    if (nt_query_ == nullptr) return kStatusNotImplemented;
    return nt_query_(system_information_class, buffer, length, reinterpret_cast<PULONG>(return_length));
}

bool WindowsOs::close_handle(Handle object) { return CloseHandle(to_native(object)) != 0; }

Os& system_os() {
    // Made on first use, never destroyed: monitors may still be sampling
    // while static destructors run at exit.
    static WindowsOs* const os = new WindowsOs();
    return *os;
}

}  // namespace zt::win::os

// Volume calls of the Windows layer: the volume enumeration, mount paths,
// labels, drive types and free space.
#include "win/windows/windows_os.h"

namespace zt::win::os {

// Forwards volume queries to the wide Windows calls, converting only handles, text pointers and
// the success result. An enumeration runs from find_first_volume through repeated find_next_volume
// calls to find_volume_close, and the volume names it yields feed the other queries. After a
// failure the reason is in get_last_error, to be read before another call replaces it.
static_assert(sizeof(ULARGE_INTEGER) == sizeof(uint64_t));

// Failure gives INVALID_HANDLE_VALUE carried over as -1, not zero. Buffer lengths count
// characters, not bytes.
Handle WindowsOs::find_first_volume(char16_t* volume_name, uint32_t buffer_length) {
    return from_native(FindFirstVolumeW(to_wide(volume_name), buffer_length));
}

// False also marks the normal end of the enumeration, which the last error tells apart as
// ERROR_NO_MORE_FILES.
bool WindowsOs::find_next_volume(Handle find_volume, char16_t* volume_name, uint32_t buffer_length) {
    return FindNextVolumeW(to_native(find_volume), to_wide(volume_name), buffer_length) != 0;
}

// Search handles must be closed here, not through close_handle.
bool WindowsOs::find_volume_close(Handle find_volume) { return FindVolumeClose(to_native(find_volume)) != 0; }

uint32_t WindowsOs::get_drive_type(const char16_t* root_path_name) { return GetDriveTypeW(to_wide(root_path_name)); }

bool WindowsOs::get_volume_path_names_for_volume_name(const char16_t* volume_name, char16_t* volume_path_names,
                                                      uint32_t buffer_length, uint32_t* return_length) {
    return GetVolumePathNamesForVolumeNameW(to_wide(volume_name), to_wide(volume_path_names), buffer_length,
                                            reinterpret_cast<PDWORD>(return_length)) != 0;
}

bool WindowsOs::get_volume_information(const char16_t* root_path_name, char16_t* volume_name_buffer,
                                       uint32_t volume_name_size, uint32_t* volume_serial_number,
                                       uint32_t* maximum_component_length, uint32_t* file_system_flags,
                                       char16_t* file_system_name_buffer, uint32_t file_system_name_size) {
    return GetVolumeInformationW(to_wide(root_path_name), to_wide(volume_name_buffer), volume_name_size,
                                 reinterpret_cast<LPDWORD>(volume_serial_number),
                                 reinterpret_cast<LPDWORD>(maximum_component_length),
                                 reinterpret_cast<LPDWORD>(file_system_flags), to_wide(file_system_name_buffer),
                                 file_system_name_size) != 0;
}

// The first figure honours the caller's quota, so it can be lower than the volume's total free
// bytes.
bool WindowsOs::get_disk_free_space_ex(const char16_t* directory_name, uint64_t* free_bytes_available_to_caller,
                                       uint64_t* total_number_of_bytes, uint64_t* total_number_of_free_bytes) {
    return GetDiskFreeSpaceExW(to_wide(directory_name), reinterpret_cast<PULARGE_INTEGER>(free_bytes_available_to_caller),
                               reinterpret_cast<PULARGE_INTEGER>(total_number_of_bytes),
                               reinterpret_cast<PULARGE_INTEGER>(total_number_of_free_bytes)) != 0;
}

}  // namespace zt::win::os

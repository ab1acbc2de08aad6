// The Windows implementation of the operating-system layer: every call of
// win/os.h passed straight to the Windows function it is shaped after.
//
// Records whose layout the layer shares with Windows are handed over as
// they are (each file asserts the sizes and offsets it relies on); the
// network table, whose rows differ, is copied into the layer's own rows.
// Each area lives in its own file, named after the source it serves; the
// object keeps no state but the NtQuerySystemInformation entry point and
// the spare network tables (under their own short lock), so every call may
// run on several threads at once.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

#include "win/os.h"

namespace zt::win::os {

class WindowsOs final : public Os {
public:
    WindowsOs() = default;
    ~WindowsOs() override;
    WindowsOs(const WindowsOs&) = delete;
    WindowsOs& operator=(const WindowsOs&) = delete;

    Win32Error get_last_error() override;

    uint16_t get_active_processor_group_count() override;
    uint32_t get_active_processor_count(uint16_t group) override;
    bool get_logical_processor_information_ex(uint32_t relationship, void* buffer, uint32_t* length) override;
    bool get_system_times(FileTime* idle, FileTime* kernel, FileTime* user) override;
    Handle get_current_thread() override;
    bool set_thread_group_affinity(Handle thread, const GroupAffinity& affinity, GroupAffinity* previous) override;
    NtStatus call_nt_power_information(uint32_t level, const void* input, uint32_t input_length, void* output,
                                       uint32_t output_length) override;
    NtStatus nt_query_system_information(uint32_t system_information_class, void* buffer, uint32_t length,
                                         uint32_t* return_length) override;

    bool global_memory_status_ex(MemoryStatusEx* status) override;
    bool k32_get_performance_info(PerformanceInformation* info, uint32_t cb) override;
    uint64_t get_tick_count64() override;
    bool get_system_power_status(SystemPowerStatus* status) override;

    Handle open_process(uint32_t desired_access, bool inherit_handle, uint32_t process_id) override;
    bool query_full_process_image_name(Handle process, uint32_t flags, char16_t* exe_name, uint32_t* size) override;
    bool close_handle(Handle object) override;

    PdhStatus pdh_open_query(const char16_t* data_source, uintptr_t user_data, PdhQuery* query) override;
    PdhStatus pdh_add_english_counter(PdhQuery query, const char16_t* full_counter_path, uintptr_t user_data,
                                      PdhCounter* counter) override;
    PdhStatus pdh_collect_query_data(PdhQuery query) override;
    PdhStatus pdh_get_raw_counter_array(PdhCounter counter, uint32_t* buffer_size, uint32_t* item_count,
                                        PdhRawCounterItem* items) override;
    PdhStatus pdh_get_formatted_counter_array(PdhCounter counter, uint32_t format, uint32_t* buffer_size,
                                              uint32_t* item_count, PdhFmtCounterValueItem* items) override;
    PdhStatus pdh_close_query(PdhQuery query) override;

    HResult create_dxgi_factory1(std::unique_ptr<DxgiFactory1>* factory) override;

    uint32_t get_if_table2(MibIfTable2** table) override;
    void free_mib_table(MibIfTable2* table) override;

    Handle find_first_volume(char16_t* volume_name, uint32_t buffer_length) override;
    bool find_next_volume(Handle find_volume, char16_t* volume_name, uint32_t buffer_length) override;
    bool find_volume_close(Handle find_volume) override;
    uint32_t get_drive_type(const char16_t* root_path_name) override;
    bool get_volume_path_names_for_volume_name(const char16_t* volume_name, char16_t* volume_path_names,
                                               uint32_t buffer_length, uint32_t* return_length) override;
    bool get_volume_information(const char16_t* root_path_name, char16_t* volume_name_buffer,
                                uint32_t volume_name_size, uint32_t* volume_serial_number,
                                uint32_t* maximum_component_length, uint32_t* file_system_flags,
                                char16_t* file_system_name_buffer, uint32_t file_system_name_size) override;
    bool get_disk_free_space_ex(const char16_t* directory_name, uint64_t* free_bytes_available_to_caller,
                                uint64_t* total_number_of_bytes, uint64_t* total_number_of_free_bytes) override;

protected:
    NtQuerySystemInformationFn find_nt_query_system_information() override;

private:
    using NtQueryFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    NtQueryFn nt_query_ = nullptr;  // set once, under the base's one-time lookup

    // Network tables given back, reused so that a steady tick allocates
    // nothing; room for every table ever made is reserved, so giving one
    // back never allocates either.
    struct TableBlock;
    std::mutex tables_mutex_;
    std::vector<TableBlock*> spare_tables_;
    size_t tables_made_ = 0;
};

// The layer's opaque handles are the Windows handles' own values.
inline HANDLE to_native(Handle h) noexcept { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
inline Handle from_native(HANDLE h) noexcept { return static_cast<Handle>(reinterpret_cast<intptr_t>(h)); }

// Text of the layer as the wide calls take it.
inline const wchar_t* to_wide(const char16_t* s) noexcept { return reinterpret_cast<const wchar_t*>(s); }
inline wchar_t* to_wide(char16_t* s) noexcept { return reinterpret_cast<wchar_t*>(s); }
static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(sizeof(DWORD) == sizeof(uint32_t));

}  // namespace zt::win::os

// Memory calls of the Windows layer: the memory status, the performance
// information in pages and the tick count.
#include "win/windows/windows_os.h"

#include <psapi.h>

#include <cstddef>

namespace zt::win::os {

// Hands the caller's own records to Windows by pointer cast, so nothing is copied; the asserts
// stop the build if a size or a checked offset drifts from the system's layout.
static_assert(sizeof(MemoryStatusEx) == sizeof(MEMORYSTATUSEX));
static_assert(offsetof(MemoryStatusEx, avail_phys) == offsetof(MEMORYSTATUSEX, ullAvailPhys));
static_assert(offsetof(MemoryStatusEx, avail_extended_virtual) == offsetof(MEMORYSTATUSEX, ullAvailExtendedVirtual));
static_assert(sizeof(PerformanceInformation) == sizeof(PERFORMANCE_INFORMATION));
static_assert(offsetof(PerformanceInformation, system_cache) == offsetof(PERFORMANCE_INFORMATION, SystemCache));
static_assert(offsetof(PerformanceInformation, page_size) == offsetof(PERFORMANCE_INFORMATION, PageSize));
static_assert(offsetof(PerformanceInformation, thread_count) == offsetof(PERFORMANCE_INFORMATION, ThreadCount));

// The caller must set the record's length field beforehand, since nothing here fills it and
// Windows refuses a wrong length.
bool WindowsOs::global_memory_status_ex(MemoryStatusEx* status) {
    return GlobalMemoryStatusEx(reinterpret_cast<MEMORYSTATUSEX*>(status)) != 0;
}

// cb is the record's size in bytes; memory amounts come back in pages, to be multiplied by
// page_size.
bool WindowsOs::k32_get_performance_info(PerformanceInformation* info, uint32_t cb) {
    return K32GetPerformanceInfo(reinterpret_cast<PPERFORMANCE_INFORMATION>(info), cb) != 0;
}

uint64_t WindowsOs::get_tick_count64() { return GetTickCount64(); }

}  // namespace zt::win::os

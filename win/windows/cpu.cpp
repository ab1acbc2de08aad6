// Processor calls of the Windows layer: groups, core records, system and
// per-processor times, thread group affinity and the power policy's clock.
#include "win/windows/windows_os.h"

#include <powrprof.h>

#include <cstddef>

namespace zt::win::os {

// get_system_times casts pointers between these two types, so they must have the same size.
static_assert(sizeof(FileTime) == sizeof(FILETIME));
// Core records hold these as an array, so a different size would misplace each mask after the
// first.
static_assert(sizeof(GroupAffinity) == sizeof(GROUP_AFFINITY));
// The efficiency class is the byte after Flags (older headers call it
// Reserved[0]).
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) + offsetof(PROCESSOR_RELATIONSHIP, Flags) + 1 ==
              offsetof(ProcessorCoreRecord, efficiency_class));
// The relationship part starts 8 bytes into the record. With the group count 22 bytes into that
// part and the masks 24 bytes in, the record's own offsets must be 30 and 32.
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) + offsetof(PROCESSOR_RELATIONSHIP, GroupCount) ==
              offsetof(ProcessorCoreRecord, group_count));
static_assert(offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor) + offsetof(PROCESSOR_RELATIONSHIP, GroupMask) ==
              offsetof(ProcessorCoreRecord, group_mask));

uint16_t WindowsOs::get_active_processor_group_count() { return GetActiveProcessorGroupCount(); }

uint32_t WindowsOs::get_active_processor_count(uint16_t group) { return GetActiveProcessorCount(group); }

// The length is in bytes, in and out: with too small a buffer the call fails and stores the size
// needed. Records vary in size, so a reader must step by each record's own size field.
bool WindowsOs::get_logical_processor_information_ex(uint32_t relationship, void* buffer, uint32_t* length) {
    return GetLogicalProcessorInformationEx(static_cast<LOGICAL_PROCESSOR_RELATIONSHIP>(relationship),
                                            static_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer),
                                            reinterpret_cast<PDWORD>(length)) != 0;
}

// Kernel time includes idle time. With idle 60, kernel 70 and user 30, the total is 100 and the
// busy part is 70 + 30 - 60 = 40.
bool WindowsOs::get_system_times(FileTime* idle, FileTime* kernel, FileTime* user) {
    return GetSystemTimes(reinterpret_cast<FILETIME*>(idle), reinterpret_cast<FILETIME*>(kernel),
                          reinterpret_cast<FILETIME*>(user)) != 0;
}

// This is a pseudo handle that means whichever thread uses it, so it needs no closing and does not
// name this thread when used from another.
Handle WindowsOs::get_current_thread() { return from_native(GetCurrentThread()); }

bool WindowsOs::set_thread_group_affinity(Handle thread, const GroupAffinity& affinity, GroupAffinity* previous) {
    // Zeroed first because the structure has reserved fields, and Windows rejects the call when
    // they are not zero.
    GROUP_AFFINITY next{};
    next.Mask = static_cast<KAFFINITY>(affinity.mask);
    next.Group = affinity.group;
    GROUP_AFFINITY before{};
    if (!SetThreadGroupAffinity(to_native(thread), &next, &before)) return false;
    // The old affinity is written only after success, so a caller may restore from it only when
    // this returned true.
    if (previous != nullptr) {
        *previous = GroupAffinity{};
        previous->mask = before.Mask;
        previous->group = before.Group;
    }
    return true;
}

NtStatus WindowsOs::call_nt_power_information(uint32_t level, const void* input, uint32_t input_length,
                                              void* output, uint32_t output_length) {
    // The Windows signature takes a non-const input pointer, hence the cast. Failure is told by
    // the returned status, not by the thread's last error.
    return CallNtPowerInformation(static_cast<POWER_INFORMATION_LEVEL>(level), const_cast<void*>(input),
                                  input_length, output, output_length);
}

}  // namespace zt::win::os

// The operating-system layer under the system metric sources.
//
// Every function here has the shape of the Windows call the sources were
// designed against: the same arguments, the same units (FILETIME 100 ns
// ticks, pages and a page size, bytes, percent), the same status values
// (NTSTATUS, PDH status, HRESULT, a thread-local last error read with
// get_last_error) and the same two-call size protocols. Records keep the
// Windows field order, sizes and offsets where a source walks raw bytes.
// Text is UTF-16 as char16_t; GUIDs and LUIDs are fixed-width records.
//
// A backend receives an Os by reference in its constructor and keeps the
// reference; system_os() is the one implementation for this platform,
// created on first use and shared by every monitor, so every
// implementation must be callable from several threads at once. Tests pass
// a scripted fake instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zt::win::os {

// ---------------------------------------------------------------------------
// Status values

using NtStatus = int32_t;    // negative is failure
using PdhStatus = uint32_t;  // 0 success; bit 31 error, bit 30 with it severe
using HResult = int32_t;     // negative is failure
using Win32Error = uint32_t; // the thread's last error

inline constexpr NtStatus kStatusSuccess = 0;
inline constexpr NtStatus kStatusUnsuccessful = static_cast<NtStatus>(0xC0000001u);
inline constexpr NtStatus kStatusNotImplemented = static_cast<NtStatus>(0xC0000002u);
inline constexpr NtStatus kStatusInfoLengthMismatch = static_cast<NtStatus>(0xC0000004u);
inline constexpr NtStatus kStatusInvalidInfoClass = static_cast<NtStatus>(0xC0000003u);
inline constexpr NtStatus kStatusInvalidParameter = static_cast<NtStatus>(0xC000000Du);
inline constexpr NtStatus kStatusAccessDenied = static_cast<NtStatus>(0xC0000022u);
inline constexpr NtStatus kStatusBufferTooSmall = static_cast<NtStatus>(0xC0000023u);

inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorNoMoreFiles = 18;
inline constexpr Win32Error kErrorBadLength = 24;
inline constexpr Win32Error kErrorNotSupported = 50;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorMoreData = 234;
inline constexpr Win32Error kErrorNotFound = 1168;
inline constexpr Win32Error kNoError = 0;  // the NETIO_STATUS of success

inline constexpr PdhStatus kPdhSuccess = 0;
inline constexpr PdhStatus kPdhCstatusValidData = 0x00000000u;
inline constexpr PdhStatus kPdhCstatusNewData = 0x00000001u;
inline constexpr PdhStatus kPdhMoreData = 0x800007D2u;
inline constexpr PdhStatus kPdhNoData = 0x800007D5u;
inline constexpr PdhStatus kPdhCstatusNoObject = 0xC0000BB8u;
inline constexpr PdhStatus kPdhCstatusNoCounter = 0xC0000BB9u;
inline constexpr PdhStatus kPdhCstatusInvalidData = 0xC0000BBAu;
inline constexpr PdhStatus kPdhMemoryAllocationFailure = 0xC0000BBBu;
inline constexpr PdhStatus kPdhInvalidHandle = 0xC0000BBCu;
inline constexpr PdhStatus kPdhInvalidArgument = 0xC0000BBDu;
inline constexpr PdhStatus kPdhInvalidData = 0xC0000BC6u;

inline constexpr uint32_t kPdhFmtDouble = 0x00000200u;
inline constexpr uint32_t kPdhFmtNoCap100 = 0x00008000u;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kEOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kDxgiErrorNotFound = static_cast<HResult>(0x887A0002u);

// ---------------------------------------------------------------------------
// Handles: opaque values, never pointers the caller may follow.

enum class Handle : intptr_t {
    null = 0,
    invalid = -1,         // INVALID_HANDLE_VALUE (what the volume search fails with)
    current_thread = -2,  // the pseudo-handle of GetCurrentThread
};
enum class PdhQuery : uintptr_t { null = 0 };
enum class PdhCounter : uintptr_t { null = 0 };

// ---------------------------------------------------------------------------
// Fixed-width records

struct FileTime {  // 100 ns ticks, split as Windows splits them
    uint32_t low_date_time = 0;
    uint32_t high_date_time = 0;
};
inline uint64_t to_u64(FileTime t) noexcept {
    return (static_cast<uint64_t>(t.high_date_time) << 32) | t.low_date_time;
}
inline FileTime to_file_time(uint64_t ticks) noexcept {
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};
static_assert(sizeof(Guid) == 16);

struct Luid {
    uint32_t low_part = 0;
    int32_t high_part = 0;
};
static_assert(sizeof(Luid) == 8);

// ---------------------------------------------------------------------------
// Processor

inline constexpr uint16_t kAllProcessorGroups = 0xFFFF;

enum LogicalProcessorRelationship : uint32_t {
    kRelationProcessorCore = 0,
    kRelationNumaNode = 1,
    kRelationCache = 2,
    kRelationProcessorPackage = 3,
    kRelationGroup = 4,
    kRelationAll = 0xFFFF,
};

struct GroupAffinity {
    uint64_t mask = 0;  // KAFFINITY: bit n is processor n of the group
    uint16_t group = 0;
    uint16_t reserved[3] = {};
};
static_assert(sizeof(GroupAffinity) == 16);

// SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX for a processor core with one
// group mask. Records are variable-sized (`size`); callers walk the bytes
// and copy each record out, never cast into the buffer.
struct ProcessorCoreRecord {
    uint32_t relationship = kRelationProcessorCore;
    uint32_t size = 48;
    uint8_t flags = 0;  // LTP_PC_SMT (1) when the core runs several threads
    uint8_t efficiency_class = 0;
    uint8_t reserved[20] = {};
    uint16_t group_count = 1;
    GroupAffinity group_mask;  // the first of group_count masks
};
static_assert(sizeof(ProcessorCoreRecord) == 48);
static_assert(offsetof(ProcessorCoreRecord, efficiency_class) == 9);
static_assert(offsetof(ProcessorCoreRecord, group_count) == 30);
static_assert(offsetof(ProcessorCoreRecord, group_mask) == 32);
inline constexpr uint32_t kProcessorCoreRecordSize = 48;

enum SystemInformationClass : uint32_t {
    kSystemProcessInformation = 5,
    kSystemProcessorPerformanceInformation = 8,
};

// One element of the SystemProcessorPerformanceInformation answer: the
// processors of the calling thread's group, in processor order. Kernel time
// includes idle time.
struct SystemProcessorPerformanceInformation {
    int64_t idle_time = 0;    // 100 ns
    int64_t kernel_time = 0;  // 100 ns
    int64_t user_time = 0;    // 100 ns
    int64_t dpc_time = 0;
    int64_t interrupt_time = 0;
    uint32_t interrupt_count = 0;
};
static_assert(sizeof(SystemProcessorPerformanceInformation) == 48);

enum PowerInformationLevel : uint32_t {
    kProcessorInformation = 11,
};

// One element of the ProcessorInformation answer, one per processor.
struct ProcessorPowerInformation {
    uint32_t number = 0;
    uint32_t max_mhz = 0;
    uint32_t current_mhz = 0;  // 0 when unknown
    uint32_t mhz_limit = 0;
    uint32_t max_idle_state = 0;
    uint32_t current_idle_state = 0;
};
static_assert(sizeof(ProcessorPowerInformation) == 24);

// ---------------------------------------------------------------------------
// Memory and power

struct MemoryStatusEx {
    uint32_t length = 64;        // must be 64, else the call fails
    uint32_t memory_load = 0;    // percent of physical memory in use
    uint64_t total_phys = 0;     // bytes
    uint64_t avail_phys = 0;     // bytes
    uint64_t total_page_file = 0;  // the commit limit, bytes
    uint64_t avail_page_file = 0;  // commit limit minus commit charge, bytes
    uint64_t total_virtual = 0;  // the process's address space, bytes
    uint64_t avail_virtual = 0;
    uint64_t avail_extended_virtual = 0;
};
static_assert(sizeof(MemoryStatusEx) == 64);

struct PerformanceInformation {  // counts in pages unless noted
    uint32_t cb = 104;  // the record's size; the call's size argument must be at least 104
    uint64_t commit_total = 0;
    uint64_t commit_limit = 0;
    uint64_t commit_peak = 0;
    uint64_t physical_total = 0;
    uint64_t physical_available = 0;
    uint64_t system_cache = 0;
    uint64_t kernel_total = 0;
    uint64_t kernel_paged = 0;
    uint64_t kernel_nonpaged = 0;
    uint64_t page_size = 0;  // bytes
    uint32_t handle_count = 0;
    uint32_t process_count = 0;
    uint32_t thread_count = 0;
};
static_assert(sizeof(PerformanceInformation) == 104);
static_assert(offsetof(PerformanceInformation, page_size) == 80);

inline constexpr uint8_t kAcLineOffline = 0;
inline constexpr uint8_t kAcLineOnline = 1;
inline constexpr uint8_t kAcLineUnknown = 255;
inline constexpr uint8_t kBatteryFlagHigh = 1;
inline constexpr uint8_t kBatteryFlagLow = 2;
inline constexpr uint8_t kBatteryFlagCritical = 4;
inline constexpr uint8_t kBatteryFlagCharging = 8;
inline constexpr uint8_t kBatteryFlagNoBattery = 128;
inline constexpr uint8_t kBatteryFlagUnknown = 255;
inline constexpr uint8_t kBatteryPercentUnknown = 255;
inline constexpr uint32_t kBatteryLifeUnknown = 0xFFFFFFFFu;

struct SystemPowerStatus {
    uint8_t ac_line_status = kAcLineUnknown;
    uint8_t battery_flag = kBatteryFlagUnknown;
    uint8_t battery_life_percent = kBatteryPercentUnknown;
    uint8_t system_status_flag = 0;
    uint32_t battery_life_time = kBatteryLifeUnknown;       // seconds
    uint32_t battery_full_life_time = kBatteryLifeUnknown;  // seconds
};
static_assert(sizeof(SystemPowerStatus) == 12);

// ---------------------------------------------------------------------------
// Processes

// The fixed part of a SystemProcessInformation record (64-bit layout). The
// answer is a chain of records linked by next_entry_offset (0 ends it), each
// followed by thread entries and, somewhere in the buffer, its image name;
// image_name_buffer is the address of that name inside the caller's buffer.
struct SystemProcessInformation {
    uint32_t next_entry_offset = 0;
    uint32_t number_of_threads = 0;
    int64_t working_set_private_size = 0;
    uint32_t hard_fault_count = 0;
    uint32_t number_of_threads_high_watermark = 0;
    uint64_t cycle_time = 0;
    int64_t create_time = 0;  // 100 ns since 1601
    int64_t user_time = 0;    // 100 ns
    int64_t kernel_time = 0;  // 100 ns
    uint16_t image_name_length = 0;          // bytes
    uint16_t image_name_maximum_length = 0;  // bytes
    uint32_t image_name_padding = 0;
    uint64_t image_name_buffer = 0;
    int32_t base_priority = 0;
    uint32_t padding1 = 0;
    uint64_t unique_process_id = 0;
    uint64_t inherited_from_unique_process_id = 0;
    uint32_t handle_count = 0;
    uint32_t session_id = 0;
    uint64_t unique_process_key = 0;
    uint64_t peak_virtual_size = 0;
    uint64_t virtual_size = 0;
    uint32_t page_fault_count = 0;
    uint32_t padding2 = 0;
    uint64_t peak_working_set_size = 0;
    uint64_t working_set_size = 0;  // bytes
    uint64_t quota_peak_paged_pool_usage = 0;
    uint64_t quota_paged_pool_usage = 0;
    uint64_t quota_peak_non_paged_pool_usage = 0;
    uint64_t quota_non_paged_pool_usage = 0;
    uint64_t pagefile_usage = 0;
    uint64_t peak_pagefile_usage = 0;
    uint64_t private_page_count = 0;  // bytes
    int64_t read_operation_count = 0;
    int64_t write_operation_count = 0;
    int64_t other_operation_count = 0;
    int64_t read_transfer_count = 0;   // bytes
    int64_t write_transfer_count = 0;  // bytes
    int64_t other_transfer_count = 0;
};
static_assert(sizeof(SystemProcessInformation) == 256);
static_assert(offsetof(SystemProcessInformation, create_time) == 32);
static_assert(offsetof(SystemProcessInformation, image_name_length) == 56);
static_assert(offsetof(SystemProcessInformation, image_name_buffer) == 64);
static_assert(offsetof(SystemProcessInformation, unique_process_id) == 80);
static_assert(offsetof(SystemProcessInformation, inherited_from_unique_process_id) == 88);
static_assert(offsetof(SystemProcessInformation, working_set_size) == 144);
static_assert(offsetof(SystemProcessInformation, private_page_count) == 200);
static_assert(offsetof(SystemProcessInformation, read_transfer_count) == 232);
static_assert(offsetof(SystemProcessInformation, write_transfer_count) == 240);
inline constexpr uint32_t kSystemProcessInformationSize = 256;

inline constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;

// ---------------------------------------------------------------------------
// Performance counters

// PDH_RAW_COUNTER_ITEM_W; `name` points into the caller's buffer.
struct PdhRawCounterItem {
    const char16_t* name = nullptr;
    uint32_t cstatus = 0;
    FileTime time_stamp;
    int64_t first_value = 0;
    int64_t second_value = 0;
    uint32_t multi_count = 0;
};
static_assert(sizeof(PdhRawCounterItem) == 48);
static_assert(offsetof(PdhRawCounterItem, first_value) == 24);

// PDH_FMT_COUNTERVALUE_ITEM_W read as doubles; `name` points into the
// caller's buffer.
struct PdhFmtCounterValueItem {
    const char16_t* name = nullptr;
    uint32_t cstatus = 0;
    double double_value = 0.0;
};
static_assert(sizeof(PdhFmtCounterValueItem) == 24);

// ---------------------------------------------------------------------------
// Graphics adapters

inline constexpr uint32_t kDxgiAdapterFlagSoftware = 2;

struct AdapterDesc1 {
    char16_t description[128] = {};  // NUL-terminated
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint32_t sub_sys_id = 0;
    uint32_t revision = 0;
    uint64_t dedicated_video_memory = 0;
    uint64_t dedicated_system_memory = 0;
    uint64_t shared_system_memory = 0;
    Luid adapter_luid;
    uint32_t flags = 0;
};

// IDXGIAdapter1; releasing is destroying.
class DxgiAdapter1 {
public:
    virtual ~DxgiAdapter1() = default;
    virtual HResult get_desc1(AdapterDesc1* desc) = 0;
};

// IDXGIFactory1; releasing is destroying.
class DxgiFactory1 {
public:
    virtual ~DxgiFactory1() = default;
    // kDxgiErrorNotFound past the last adapter; on success *adapter is set.
    virtual HResult enum_adapters1(uint32_t index, std::unique_ptr<DxgiAdapter1>* adapter) = 0;
    // False once the system's adapter set changed after this factory was made.
    virtual bool is_current() = 0;
};

// ---------------------------------------------------------------------------
// Network interfaces

inline constexpr uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr uint32_t kIfTypeTunnel = 131;
inline constexpr uint32_t kIfTypeEthernetCsmacd = 6;
inline constexpr uint32_t kIfTypeIeee80211 = 71;
inline constexpr uint32_t kIfTypeOther = 1;

// InterfaceAndOperStatusFlags bits.
inline constexpr uint8_t kIfFlagHardwareInterface = 1u << 0;
inline constexpr uint8_t kIfFlagFilterInterface = 1u << 1;
inline constexpr uint8_t kIfFlagConnectorPresent = 1u << 2;
inline constexpr uint8_t kIfFlagNotAuthenticated = 1u << 3;
inline constexpr uint8_t kIfFlagNotMediaConnected = 1u << 4;
inline constexpr uint8_t kIfFlagPaused = 1u << 5;
inline constexpr uint8_t kIfFlagLowPower = 1u << 6;
inline constexpr uint8_t kIfFlagEndPointInterface = 1u << 7;

enum IfOperStatus : uint32_t {
    kIfOperStatusUp = 1,
    kIfOperStatusDown = 2,
    kIfOperStatusTesting = 3,
    kIfOperStatusUnknown = 4,
    kIfOperStatusDormant = 5,
    kIfOperStatusNotPresent = 6,
    kIfOperStatusLowerLayerDown = 7,
};

inline constexpr size_t kIfMaxStringSize = 256;
inline constexpr size_t kIfMaxPhysAddressLength = 32;

// MIB_IF_ROW2, fields in Windows order (the byte layout is not relied on).
struct MibIfRow2 {
    uint64_t interface_luid = 0;
    uint32_t interface_index = 0;
    Guid interface_guid;
    char16_t alias[kIfMaxStringSize + 1] = {};        // NUL-terminated
    char16_t description[kIfMaxStringSize + 1] = {};  // NUL-terminated
    uint32_t physical_address_length = 0;
    uint8_t physical_address[kIfMaxPhysAddressLength] = {};
    uint8_t permanent_physical_address[kIfMaxPhysAddressLength] = {};
    uint32_t mtu = 0;
    uint32_t type = 0;
    uint32_t tunnel_type = 0;
    uint32_t media_type = 0;
    uint32_t physical_medium_type = 0;
    uint32_t access_type = 0;
    uint32_t direction_type = 0;
    uint8_t interface_and_oper_status_flags = 0;
    uint32_t oper_status = kIfOperStatusUnknown;
    uint32_t admin_status = 0;
    uint32_t media_connect_state = 0;
    Guid network_guid;
    uint32_t connection_type = 0;
    uint64_t transmit_link_speed = 0;  // bits per second
    uint64_t receive_link_speed = 0;
    uint64_t in_octets = 0;
    uint64_t in_ucast_pkts = 0;
    uint64_t in_nucast_pkts = 0;
    uint64_t in_discards = 0;
    uint64_t in_errors = 0;
    uint64_t in_unknown_protos = 0;
    uint64_t in_ucast_octets = 0;
    uint64_t in_multicast_octets = 0;
    uint64_t in_broadcast_octets = 0;
    uint64_t out_octets = 0;
    uint64_t out_ucast_pkts = 0;
    uint64_t out_nucast_pkts = 0;
    uint64_t out_discards = 0;
    uint64_t out_errors = 0;
    uint64_t out_ucast_octets = 0;
    uint64_t out_multicast_octets = 0;
    uint64_t out_broadcast_octets = 0;
    uint64_t out_qlen = 0;
};

// MIB_IF_TABLE2: `table` points at num_entries rows inside the same block,
// which only free_mib_table releases.
struct MibIfTable2 {
    uint32_t num_entries = 0;
    MibIfRow2* table = nullptr;
};

// ---------------------------------------------------------------------------
// Volumes

enum DriveType : uint32_t {
    kDriveUnknown = 0,
    kDriveNoRootDir = 1,
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveRemote = 4,
    kDriveCdrom = 5,
    kDriveRamdisk = 6,
};

inline constexpr uint32_t kMaxPath = 260;

// ---------------------------------------------------------------------------

class Os;

// The NtQuerySystemInformation entry point as found at run time: call it as
// (os.*entry)(class, buffer, length, &returned).
using NtQuerySystemInformationFn = NtStatus (Os::*)(uint32_t system_information_class, void* buffer,
                                                    uint32_t length, uint32_t* return_length);

class Os {
public:
    Os() = default;
    Os(const Os&) = delete;
    Os& operator=(const Os&) = delete;
    virtual ~Os() = default;

    // The calling thread's last error, set by the calls documented as
    // setting it (GetLastError).
    virtual Win32Error get_last_error() = 0;

    // --- processor -------------------------------------------------------

    // GetActiveProcessorGroupCount: at least 1 on a working system.
    virtual uint16_t get_active_processor_group_count() = 0;
    // GetActiveProcessorCount: active processors of `group`, or of all
    // groups for kAllProcessorGroups; 0 for a group that does not exist.
    virtual uint32_t get_active_processor_count(uint16_t group) = 0;
    // GetLogicalProcessorInformationEx (ProcessorCoreRecord records for
    // kRelationProcessorCore): with *length too small (a null
    // buffer and 0 included) fails with kErrorInsufficientBuffer and sets
    // *length to the bytes needed; otherwise fills `buffer` with records
    // and sets *length to the bytes written.
    virtual bool get_logical_processor_information_ex(uint32_t relationship, void* buffer, uint32_t* length) = 0;
    // GetSystemTimes: whole-machine idle, kernel (idle included) and user
    // time since boot; any pointer may be null.
    virtual bool get_system_times(FileTime* idle, FileTime* kernel, FileTime* user) = 0;
    // GetCurrentThread: the pseudo-handle.
    virtual Handle get_current_thread() = 0;
    // SetThreadGroupAffinity: moves the thread to the processors of
    // `affinity`; `previous`, when not null, receives the affinity before.
    virtual bool set_thread_group_affinity(Handle thread, const GroupAffinity& affinity, GroupAffinity* previous) = 0;
    // CallNtPowerInformation: for kProcessorInformation fills one
    // ProcessorPowerInformation per processor into `output`;
    // kStatusBufferTooSmall when output_length is too small for all.
    virtual NtStatus call_nt_power_information(uint32_t level, const void* input, uint32_t input_length, void* output,
                                               uint32_t output_length) = 0;
    // NtQuerySystemInformation, reached only through the entry point below.
    // kSystemProcessorPerformanceInformation: the calling thread's group,
    // one element per processor as far as `length` holds whole elements
    // (kStatusInfoLengthMismatch below one), *return_length the bytes
    // written. kSystemProcessInformation: the record chain, or
    // kStatusInfoLengthMismatch with *return_length the bytes needed.
    virtual NtStatus nt_query_system_information(uint32_t system_information_class, void* buffer, uint32_t length,
                                                 uint32_t* return_length) = 0;

    // The run-time lookup of that entry point: the first call runs
    // find_nt_query_system_information once for this layer object (under a
    // one-time initialisation, concurrent first callers wait); later calls
    // answer the stored result, null included.
    NtQuerySystemInformationFn nt_query_system_information_entry() {
        std::call_once(entry_once_, [this] { entry_ = find_nt_query_system_information(); });
        return entry_;
    }

    // --- memory, time and power -----------------------------------------

    // GlobalMemoryStatusEx: fails with kErrorInvalidParameter unless
    // status->length is 64.
    virtual bool global_memory_status_ex(MemoryStatusEx* status) = 0;
    // K32GetPerformanceInfo: fails with kErrorBadLength when cb is below 104.
    virtual bool k32_get_performance_info(PerformanceInformation* info, uint32_t cb) = 0;
    // GetTickCount64: milliseconds since boot, suspend included.
    virtual uint64_t get_tick_count64() = 0;
    // GetSystemPowerStatus.
    virtual bool get_system_power_status(SystemPowerStatus* status) = 0;

    // --- processes ------------------------------------------------------

    // OpenProcess: Handle::null on failure (last error set).
    virtual Handle open_process(uint32_t desired_access, bool inherit_handle, uint32_t process_id) = 0;
    // QueryFullProcessImageNameW: *size is the buffer's capacity in UTF-16
    // units on entry and the units written (NUL excluded) on success; too
    // small a buffer fails with kErrorInsufficientBuffer.
    virtual bool query_full_process_image_name(Handle process, uint32_t flags, char16_t* exe_name,
                                               uint32_t* size) = 0;
    // CloseHandle.
    virtual bool close_handle(Handle object) = 0;

    // --- performance counters -------------------------------------------

    // PdhOpenQueryW (data_source null: live data).
    virtual PdhStatus pdh_open_query(const char16_t* data_source, uintptr_t user_data, PdhQuery* query) = 0;
    // PdhAddEnglishCounterW: a path the layer does not know answers
    // kPdhCstatusNoObject.
    virtual PdhStatus pdh_add_english_counter(PdhQuery query, const char16_t* full_counter_path, uintptr_t user_data,
                                              PdhCounter* counter) = 0;
    // PdhCollectQueryData.
    virtual PdhStatus pdh_collect_query_data(PdhQuery query) = 0;
    // PdhGetRawCounterArrayW: *buffer_size bytes at `items` (null with 0 to
    // ask); too small answers kPdhMoreData with the size and count needed;
    // item names are stored after the items inside the same buffer.
    virtual PdhStatus pdh_get_raw_counter_array(PdhCounter counter, uint32_t* buffer_size, uint32_t* item_count,
                                                PdhRawCounterItem* items) = 0;
    // PdhGetFormattedCounterArrayW with kPdhFmtDouble (| kPdhFmtNoCap100);
    // same size protocol.
    virtual PdhStatus pdh_get_formatted_counter_array(PdhCounter counter, uint32_t format, uint32_t* buffer_size,
                                                      uint32_t* item_count, PdhFmtCounterValueItem* items) = 0;
    // PdhCloseQuery: closes the query and its counters.
    virtual PdhStatus pdh_close_query(PdhQuery query) = 0;

    // --- graphics adapters ----------------------------------------------

    // CreateDXGIFactory1 for IDXGIFactory1.
    virtual HResult create_dxgi_factory1(std::unique_ptr<DxgiFactory1>* factory) = 0;

    // --- network interfaces ---------------------------------------------

    // GetIfTable2: kNoError and a fresh table, every one to be handed to
    // free_mib_table; another status and *table null on failure.
    virtual uint32_t get_if_table2(MibIfTable2** table) = 0;
    // FreeMibTable; null is ignored.
    virtual void free_mib_table(MibIfTable2* table) = 0;

    // --- volumes --------------------------------------------------------

    // FindFirstVolumeW: the first volume GUID path (with its trailing
    // backslash) into `volume_name`; Handle::invalid on failure.
    virtual Handle find_first_volume(char16_t* volume_name, uint32_t buffer_length) = 0;
    // FindNextVolumeW: false with kErrorNoMoreFiles after the last.
    virtual bool find_next_volume(Handle find_volume, char16_t* volume_name, uint32_t buffer_length) = 0;
    // FindVolumeClose.
    virtual bool find_volume_close(Handle find_volume) = 0;
    // GetDriveTypeW on a volume GUID path or a root path.
    virtual uint32_t get_drive_type(const char16_t* root_path_name) = 0;
    // GetVolumePathNamesForVolumeNameW: a list of NUL-terminated mount paths
    // ended by an empty one; too small a buffer fails with kErrorMoreData
    // and *return_length the units needed.
    virtual bool get_volume_path_names_for_volume_name(const char16_t* volume_name, char16_t* volume_path_names,
                                                       uint32_t buffer_length, uint32_t* return_length) = 0;
    // GetVolumeInformationW; any output may be null with its size 0.
    virtual bool get_volume_information(const char16_t* root_path_name, char16_t* volume_name_buffer,
                                        uint32_t volume_name_size, uint32_t* volume_serial_number,
                                        uint32_t* maximum_component_length, uint32_t* file_system_flags,
                                        char16_t* file_system_name_buffer, uint32_t file_system_name_size) = 0;
    // GetDiskFreeSpaceExW; any output may be null.
    virtual bool get_disk_free_space_ex(const char16_t* directory_name, uint64_t* free_bytes_available_to_caller,
                                        uint64_t* total_number_of_bytes, uint64_t* total_number_of_free_bytes) = 0;

protected:
    // GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation"):
    // &Os::nt_query_system_information when the call exists, else null.
    virtual NtQuerySystemInformationFn find_nt_query_system_information() = 0;

private:
    std::once_flag entry_once_;
    NtQuerySystemInformationFn entry_ = nullptr;
};

// The implementation for this platform: one object for the whole process,
// made on first use, never destroyed before exit.
Os& system_os();

}  // namespace zt::win::os

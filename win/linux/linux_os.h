// The Linux implementation of the operating-system layer: the Windows-shaped
// calls of win/os.h answered from /proc and /sys.
//
// Each area lives in its own file of this folder, named after the source
// it serves (cpu, memory, system, processes, disk, net, volume, gpu;
// counters holds the performance-counter queries that the disk and graphics
// objects answer), with its own state record, made by the constructor and
// reached through its member (`cpu_`, `memory_` and so on); nothing here is
// shared between areas but the roots and the file helpers below. Every call
// may run on several threads at once (one layer serves every monitor), so
// area state that changes is locked, and no lock is held while a file is
// read.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "win/os.h"

namespace zt::win::os {

// Root folders, so the parsers can run on fixture trees.
struct LinuxRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string dev = "/dev";

    // The machine's own trees, as opposed to a fixture.
    bool live() const { return proc == "/proc" && sys == "/sys"; }
};

class DrmMemo;

class LinuxOs final : public Os {
public:
    explicit LinuxOs(LinuxRoots roots = {});
    ~LinuxOs() override;

    const LinuxRoots& roots() const noexcept { return roots_; }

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
    // One record per area, each defined in its own file.
    struct CpuArea;      // cpu.cpp
    struct MemoryArea;   // memory.cpp
    struct SystemArea;   // system.cpp (tick count, power)
    struct ProcessArea;  // processes.cpp
    struct CounterArea;  // counters.cpp
    struct NetArea;      // net.cpp
    struct VolumeArea;   // volume.cpp
    struct GpuArea;      // gpu.cpp

    static std::shared_ptr<CpuArea> make_cpu_area(const LinuxRoots& roots);
    static std::shared_ptr<MemoryArea> make_memory_area(const LinuxRoots& roots);
    static std::shared_ptr<SystemArea> make_system_area(const LinuxRoots& roots);
    static std::shared_ptr<ProcessArea> make_process_area(const LinuxRoots& roots);
    static std::shared_ptr<CounterArea> make_counter_area(const LinuxRoots& roots);
    static std::shared_ptr<NetArea> make_net_area(const LinuxRoots& roots);
    static std::shared_ptr<VolumeArea> make_volume_area(const LinuxRoots& roots);
    static std::shared_ptr<GpuArea> make_gpu_area(const LinuxRoots& roots);

    // NtQuerySystemInformation's SystemProcessInformation class, answered
    // by the process area.
    NtStatus query_process_information(void* buffer, uint32_t length, uint32_t* return_length);

    // The graphics area's memo of absent DRM files, for the counters.
    DrmMemo& drm_memo();

    LinuxRoots roots_;
    std::shared_ptr<CpuArea> cpu_;
    std::shared_ptr<MemoryArea> memory_;
    std::shared_ptr<SystemArea> system_;
    std::shared_ptr<ProcessArea> process_;
    std::shared_ptr<CounterArea> counters_;
    std::shared_ptr<NetArea> net_;
    std::shared_ptr<VolumeArea> volume_;
    std::shared_ptr<GpuArea> gpu_;
};

// --- helpers shared by the area files ---------------------------------------

// Sets the calling thread's last error (what get_last_error answers), and
// reads it.
void set_thread_error(Win32Error error) noexcept;
Win32Error thread_error() noexcept;
// The Windows error for an errno value.
Win32Error error_from_errno(int error) noexcept;

// Reads the whole file into `out`, reusing its capacity; false (thread
// error set) when it cannot be opened or read. Never blocks on a FIFO.
bool read_text_file(const char* path, std::string& out);
inline bool read_text_file(const std::string& path, std::string& out) { return read_text_file(path.c_str(), out); }

// A file of the live /proc or /sys that the calling thread keeps open and
// reads again from its start: the kernel regenerates such a file on every
// read from offset 0, and keeping the descriptor saves the path walk and
// the open (a sysfs attribute costs a fifth, /proc/meminfo two thirds). A
// descriptor that stops reading (its device went away) is reopened once.
class KeptFile {
public:
    KeptFile() = default;
    ~KeptFile() { close(); }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    bool read(const std::string& path, std::string& out);
    void close() noexcept;

private:
    std::string path_;
    int fd_ = -1;
};

// The first line of a small file (sysfs attributes), without its newline.
bool read_line_file(const std::string& path, std::string& out);

// Parses an unsigned decimal at the start of `text` (after blanks).
bool parse_u64(std::string_view text, uint64_t& value) noexcept;

// Calls `each` with every line of `text`, without its newline; a callback
// that answers a bool stops the walk by answering false.
template <class F>
void for_each_line(std::string_view text, F&& each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if constexpr (std::is_void_v<std::invoke_result_t<F&, std::string_view>>) {
            each(text.substr(0, end));
        } else if (!each(text.substr(0, end))) {
            return;
        }
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

// Parses a kernel CPU list such as "0-3,8,10-11"; false when malformed.
bool parse_cpu_list(std::string_view text, std::vector<uint32_t>& cpus);

// UTF-8 bytes to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::u16string utf8_bytes_to_utf16(std::string_view bytes);

// One instance of a performance-counter object as one reading gives it.
struct CounterInstance {
    std::u16string name;
    std::array<int64_t, 4> values{};
};

// --- graphics adapters and their counters -----------------------------------

// A DRM card of <sys>/class/drm ("card" and its number; connectors and
// render nodes are not cards).
struct DrmCard {
    uint32_t number = 0;
    std::string name;    // "card0"
    std::string device;  // the target of its `device` link; empty without one
    bool pci = false;    // the device is a PCI function ...
    Luid luid;           // ... at this location: domain high, bus << 8 | devfn low
};

// The cards in number order, reusing the strings of `out`; none when the
// folder is absent (and `*absent` set, when given). False when it exists
// but cannot be read.
bool list_drm_cards(const LinuxRoots& roots, std::vector<DrmCard>& out, bool* absent = nullptr);

// What a layer's layout checks (a new adapter factory, is_current) last
// found of <sys>/class/drm, for its graphics counters, which are read at
// every sample: an absent folder is not looked for again, nor an absent
// counter file of a card, until the next layout check.
class DrmMemo {
public:
    // A layout check listed the cards: forget what was missing.
    void checked(bool folder_absent) noexcept;
    // Noted by a counter reading that found the folder missing.
    void set_folder_absent() noexcept { folder_absent_.store(true, std::memory_order_relaxed); }
    bool folder_absent() const noexcept { return folder_absent_.load(std::memory_order_relaxed); }
    // Whether counter file `file` (a bit index below 8) of card `number`
    // was missing, and noting that it is.
    bool file_absent(uint32_t number, unsigned file) const noexcept;
    void set_file_absent(uint32_t number, unsigned file);

private:
    struct CardFiles {
        uint32_t number;
        uint8_t absent;  // one bit per counter file
    };
    std::atomic<bool> folder_absent_{false};
    mutable std::mutex mutex_;     // guards cards_; never held while reading a file
    std::vector<CardFiles> cards_;  // cleared, never shrunk, at each check
};

// The graphics counter objects' fields.
inline constexpr uint8_t kGpuEngineUtilization = 0;  // percent
inline constexpr uint8_t kGpuDedicatedUsage = 0;     // bytes
inline constexpr uint8_t kGpuSharedUsage = 1;        // bytes

// One reading of the graphics objects from the cards' sysfs files (the
// cards listed once for both, unless `memo` has the folder absent),
// reusing the strings of the outputs; an object not asked for is left
// alone. False when the cards cannot be listed.
bool read_gpu_counter_objects(const LinuxRoots& roots, DrmMemo& memo, bool engines, bool memory,
                              std::vector<CounterInstance>& engine_out, std::vector<CounterInstance>& memory_out);

// --- physical disks (disk.cpp) ----------------------------------------------

// The fields of a PhysicalDisk instance.
inline constexpr uint8_t kDiskReadBytes = 0;
inline constexpr uint8_t kDiskWriteBytes = 1;
inline constexpr uint8_t kDiskReads = 2;
inline constexpr uint8_t kDiskWrites = 3;
inline constexpr size_t kDiskFieldCount = 4;

// The PhysicalDisk object of one layer: the disks as the last reading saw
// them, rebuilt when the diskstats lines or the mount table change. Safe
// to read from several threads at once.
class DiskCounterObject {
public:
    explicit DiskCounterObject(const LinuxRoots& roots);
    ~DiskCounterObject();
    DiskCounterObject(const DiskCounterObject&) = delete;
    DiskCounterObject& operator=(const DiskCounterObject&) = delete;

    // One instance per disk, then "_Total", into `out` (reusing its
    // strings); false when /proc/diskstats cannot be read.
    bool read(std::vector<CounterInstance>& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zt::win::os

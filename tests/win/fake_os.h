// A scripted operating-system layer for the system-source tests.
//
// Every call is logged by its Windows name in `calls` and answers from the
// public script fields below; a test sets the fields (sizes, statuses,
// failures, raw records) before the call it wants to steer. Objects handed
// out (handles, queries, tables, factories, adapters) are counted while
// alive, so a test can check that every one was released.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win/os.h"

namespace zt::test {

namespace fos = zt::win::os;

// Answers the system calls of the code under test from script fields and keeps count of what it
// hands out. Calls that report failure Win32-style go through fail(), which stores the error here
// for get_last_error(); success does not clear it, and all fakes on a thread share it. Calls that
// fill buffers follow the two-step pattern of size query and filling call, and separate fields
// falsify the size told or the length returned. Factories and adapters keep a reference to the
// fake, so it must outlive them.
inline thread_local fos::Win32Error fake_os_last_error = 0;

class FakeOs : public fos::Os {
public:
    // --- call log -------------------------------------------------------
    std::vector<std::string> calls;
    // Matches the full name. Failed calls count as well, because a call is logged before its
    // script is looked at.
    size_t count(const std::string& name) const { return static_cast<size_t>(std::count(calls.begin(), calls.end(), name)); }
    void clear_calls() { calls.clear(); }

    // --- processor ------------------------------------------------------
    uint16_t group_count = 1;
    std::vector<uint32_t> group_sizes{4};
    // Lets the answer for all groups disagree with the sum of the single groups.
    std::optional<uint32_t> active_count_all;  // default: the sum of group_sizes

    // GetLogicalProcessorInformationEx answers these bytes (see add_core).
    std::vector<uint8_t> lpi_bytes;
    // Changes only the number told; the filling call still checks the buffer against the real size
    // of lpi_bytes.
    std::optional<uint32_t> lpi_size_answer;      // size told by the size query
    // The records are copied in full whatever this says, so a test can claim fewer bytes than were
    // written.
    std::optional<uint32_t> lpi_returned_answer;  // length told on success
    bool lpi_fail = false;                        // the filling call fails

    // A core record of one group mask (48 bytes).
    void add_core(uint16_t group, uint64_t mask, uint8_t efficiency_class, uint32_t size = 48,
                  uint16_t groups_in_record = 1) {
        fos::ProcessorCoreRecord r;
        // Stored as given, even if it is smaller than the record. The bytes appended below never
        // drop under the full record, so a small size gives a record that lies about its length.
        r.size = size;
        r.efficiency_class = efficiency_class;
        r.group_count = groups_in_record;
        r.group_mask.mask = mask;
        r.group_mask.group = group;
        const auto* p = reinterpret_cast<const uint8_t*>(&r);
        lpi_bytes.insert(lpi_bytes.end(), p, p + sizeof r);
        // Pads with zeros up to the told size: 64 gives the 48-byte record and 16 zero bytes. The
        // next record then starts where the size field says.
        if (size > sizeof r) lpi_bytes.insert(lpi_bytes.end(), size - sizeof r, 0);
    }
    // One single-thread core per processor of every group, with `classes`
    // (one per processor over all groups; empty means all class 0).
    void set_cores(const std::vector<uint8_t>& classes = {}) {
        lpi_bytes.clear();
        size_t n = 0;
        // The bit restarts in each group while n runs on over all of them. With sizes {2, 3} the
        // first processor of group 1 has mask 1 and takes classes[2]. A group may hold at most 64
        // processors, since the mask has 64 bits.
        for (uint16_t g = 0; g < group_sizes.size(); ++g)
            for (uint32_t b = 0; b < group_sizes[g]; ++b, ++n)
                add_core(g, uint64_t{1} << b, n < classes.size() ? classes[n] : 0);
    }

    bool system_times_fail = false;
    uint64_t idle = 0, kernel = 0, user = 0;  // 100 ns

    // Per-processor times over all groups; the query answers the slice of
    // the calling thread's group.
    std::vector<fos::SystemProcessorPerformanceInformation> processor_times;
    void set_processor(size_t n, uint64_t idle_time, uint64_t kernel_time, uint64_t user_time) {
        // Grows on demand, so processors can be set in any order. The record's other fields keep
        // what they had.
        if (processor_times.size() <= n) processor_times.resize(n + 1);
        processor_times[n].idle_time = static_cast<int64_t>(idle_time);
        processor_times[n].kernel_time = static_cast<int64_t>(kernel_time);
        processor_times[n].user_time = static_cast<int64_t>(user_time);
    }
    std::set<uint16_t> failing_groups;  // their query answers kStatusUnsuccessful
    // Told on success only; the records themselves are still written.
    std::optional<uint32_t> processor_returned_answer;

    bool entry_present = true;  // NtQuerySystemInformation can be found
    // Counts lookups whether or not they succeed, so a test can check that the result is
    // remembered.
    size_t entry_lookups = 0;

    bool affinity_fail = false;
    // Set by set_thread_group_affinity() and read by query_processors(), which is how a move of
    // the thread picks the processors a query answers.
    uint16_t thread_group = 0;  // the calling thread's group
    // Holds granted moves only. A refused one appears in `calls` but not here.
    std::vector<fos::GroupAffinity> affinity_log;

    fos::NtStatus power_status = fos::kStatusSuccess;
    std::vector<uint32_t> current_mhz;  // per processor; missing ones 0

    // Any other class, or a hook that answers everything itself.
    std::function<fos::NtStatus(uint32_t, void*, uint32_t, uint32_t*)> on_query;

    // --- memory, time, power ----------------------------------------------
    bool memory_status_fail = false;
    fos::MemoryStatusEx memory;
    bool performance_fail = false;
    fos::PerformanceInformation performance;
    uint64_t tick_ms = 0;
    bool power_fail = false;
    fos::SystemPowerStatus power{fos::kAcLineOnline, fos::kBatteryFlagNoBattery, fos::kBatteryPercentUnknown, 0,
                                 fos::kBatteryLifeUnknown, fos::kBatteryLifeUnknown};

    // --- processes --------------------------------------------------------
    struct Process {
        fos::SystemProcessInformation info;  // next_entry_offset and the name fields are set on serialising
        std::u16string name;
    };
    std::vector<Process> processes;
    // Checked before the buffer size, so a scripted failure also hits the size query.
    fos::NtStatus process_status = fos::kStatusSuccess;  // a failure answered instead of the records
    // A value below the real need makes the caller come back with a buffer that is still too
    // small.
    std::optional<uint32_t> process_needed_answer;       // needed length told on a mismatch
    std::optional<uint32_t> process_returned_answer;     // returned length told on success
    // Runs on the serialised records (buffer, bytes written) to break them.
    std::function<void(uint8_t*, uint32_t)> corrupt_processes;

    // Returns a reference into the vector so a test can fill in more fields. The next
    // add_process() may move the elements and leave the reference dangling.
    Process& add_process(uint64_t pid, std::u16string name = {}) {
        Process p;
        p.info.unique_process_id = pid;
        p.name = std::move(name);
        processes.push_back(std::move(p));
        return processes.back();
    }
    // Bytes the serialised records take: each record, then its name padded
    // to 8 bytes.
    uint32_t process_bytes() const {
        uint32_t n = 0;
        for (const auto& p : processes) n += record_size(p);
        return n;
    }

    std::map<uint32_t, std::u16string> image_paths;  // pid -> path; others cannot be opened
    // A pid listed here can be opened without an entry in image_paths.
    std::set<uint32_t> image_name_fails;             // opened, but the name query fails
    size_t open_handles = 0;

    // --- performance counters ---------------------------------------------
    struct CounterItem {
        std::u16string name;
        // Serves both kinds of array: the formatted one gives 12.9 as it is, the raw one gives 12.
        double value = 0.0;  // formatted value; the raw first value is its truncation
        uint32_t cstatus = fos::kPdhCstatusValidData;
        // Hands out a null name pointer, while the text still takes its room in the buffer.
        bool null_name = false;
    };
    struct Counter {
        std::vector<CounterItem> items;
        fos::PdhStatus add_status = fos::kPdhSuccess;
        // Applies to the size query as well as to the filling call. The counter can still be
        // added, which add_status controls.
        fos::PdhStatus array_status = fos::kPdhSuccess;  // answered instead of the size protocol when set
        std::optional<uint32_t> size_answer;           // size told by the size query
        // Runs on a filled array (buffer, bytes told, items told) to break it.
        std::function<void(uint8_t*, uint32_t&, uint32_t&)> corrupt;
    };
    // Looked up again on each array call, so changes made after a counter was added show up in the
    // next read.
    std::map<std::u16string, Counter> counters;  // by path; an unknown path answers kPdhCstatusNoObject
    fos::PdhStatus open_query_status = fos::kPdhSuccess;
    fos::PdhStatus collect_status = fos::kPdhSuccess;
    size_t open_queries = 0;
    uint32_t last_format = 0;  // the format flags of the last formatted-array call

    // --- graphics adapters ------------------------------------------------
    struct Adapter {
        fos::AdapterDesc1 desc;
        fos::HResult desc_status = fos::kSOk;
    };
    std::vector<Adapter> adapters;
    fos::HResult factory_status = fos::kSOk;
    // Consulted before the end of the list is checked, so an index past the last adapter can also
    // answer an error other than "not found".
    std::map<uint32_t, fos::HResult> enum_failures;  // adapter index -> failure answered instead
    // A factory remembers the value at its creation and is current while the two are equal.
    uint32_t adapter_generation = 0;  // bump to make older factories not current
    size_t live_factories = 0;
    size_t live_adapters = 0;
    static void set_description(fos::AdapterDesc1& d, const std::u16string& text) {
        // Keeps one unit free for the terminator, so a text that is too long is cut instead of
        // overrunning the fixed array.
        size_t n = std::min(text.size(), std::size(d.description) - 1);
        std::copy_n(text.begin(), n, d.description);
        d.description[n] = 0;
    }

    // --- network ----------------------------------------------------------
    std::vector<fos::MibIfRow2> if_rows;
    uint32_t if_table_status = fos::kNoError;
    size_t live_tables = 0;
    // The row is changed in place and counts once it is in if_rows; tables already handed out have
    // their own copies.
    static void set_alias(fos::MibIfRow2& row, const std::u16string& text) {
        size_t n = std::min(text.size(), std::size(row.alias) - 1);
        std::copy_n(text.begin(), n, row.alias);
        row.alias[n] = 0;
    }

    // --- volumes ----------------------------------------------------------
    struct Volume {
        std::u16string guid_path;  // with its trailing backslash
        uint32_t drive_type = fos::kDriveFixed;
        std::vector<std::u16string> mount_paths;
        bool mount_paths_fail = false;               // fails with another error than kErrorMoreData
        // A value above the real need makes the call fail until the buffer reaches it; a value
        // below it tells the caller too little, while the check still uses the real need.
        std::optional<uint32_t> mount_needed_answer;  // units told on kErrorMoreData
        std::u16string label;
        bool label_fail = false;
        bool free_space_fail = false;
        uint64_t total = 0, free = 0, available = 0;
    };
    std::vector<Volume> volumes;
    bool find_first_fail = false;
    size_t open_finds = 0;

    // --- the layer --------------------------------------------------------

    fos::Win32Error get_last_error() override { return fake_os_last_error; }

    uint16_t get_active_processor_group_count() override {
        log("GetActiveProcessorGroupCount");
        return group_count;
    }
    uint32_t get_active_processor_count(uint16_t group) override {
        log("GetActiveProcessorCount");
        if (group == fos::kAllProcessorGroups) {
            if (active_count_all) return *active_count_all;
            uint32_t sum = 0;
            // group_count and group_sizes are set separately and may disagree, so the loop stops
            // at the smaller of the two.
            for (uint16_t g = 0; g < group_count && g < group_sizes.size(); ++g) sum += group_sizes[g];
            return sum;
        }
        // A group outside the script answers 0 processors and sets no error.
        return group < group_count && group < group_sizes.size() ? group_sizes[group] : 0;
    }
    bool get_logical_processor_information_ex(uint32_t, void* buffer, uint32_t* length) override {
        log("GetLogicalProcessorInformationEx");
        auto needed = static_cast<uint32_t>(lpi_bytes.size());
        // A null buffer counts as the size query even when there are no records. It then fails
        // with a length of 0, unless lpi_size_answer says otherwise.
        if (!buffer || *length < needed) {
            *length = lpi_size_answer.value_or(needed);
            return fail(fos::kErrorInsufficientBuffer);
        }
        // Comes after the size check, so the size query succeeds in its usual way and the failure
        // hits only the call with a large enough buffer.
        if (lpi_fail) return fail(fos::kErrorInvalidParameter);
        std::memcpy(buffer, lpi_bytes.data(), needed);
        *length = lpi_returned_answer.value_or(needed);
        return true;
    }
    bool get_system_times(fos::FileTime* i, fos::FileTime* k, fos::FileTime* u) override {
        log("GetSystemTimes");
        if (system_times_fail) return fail(fos::kErrorInvalidParameter);
        if (i) *i = fos::to_file_time(idle);
        if (k) *k = fos::to_file_time(kernel);
        if (u) *u = fos::to_file_time(user);
        return true;
    }
    fos::Handle get_current_thread() override { return fos::Handle::current_thread; }
    bool set_thread_group_affinity(fos::Handle thread, const fos::GroupAffinity& affinity,
                                   fos::GroupAffinity* previous) override {
        log("SetThreadGroupAffinity");
        if (thread != fos::Handle::current_thread) return fail(fos::kErrorInvalidHandle);
        // A group that does not exist is refused as on a failed change, and the thread stays where
        // it was.
        if (affinity_fail || affinity.group >= group_count) return fail(fos::kErrorInvalidParameter);
        // Has to be filled before thread_group changes below, since the caller uses it to move
        // back. The mask told is always the group's first processor.
        if (previous) {
            *previous = fos::GroupAffinity{};
            previous->group = thread_group;
            previous->mask = 1;
        }
        affinity_log.push_back(affinity);
        thread_group = affinity.group;
        return true;
    }
    fos::NtStatus call_nt_power_information(uint32_t level, const void*, uint32_t, void* output,
                                            uint32_t output_length) override {
        log("CallNtPowerInformation");
        if (level != fos::kProcessorInformation) return fos::kStatusInvalidParameter;
        if (power_status != fos::kStatusSuccess) return power_status;
        // Uses the unlogged count, so this call does not add a GetActiveProcessorCount entry that
        // a test would take for one by the source.
        uint32_t n = get_active_count_quiet();
        // The buffer must hold the processors of all groups at once; nothing is written otherwise.
        if (!output || output_length < n * sizeof(fos::ProcessorPowerInformation)) return fos::kStatusBufferTooSmall;
        auto* out = static_cast<fos::ProcessorPowerInformation*>(output);
        for (uint32_t i = 0; i < n; ++i) {
            out[i] = fos::ProcessorPowerInformation{};
            out[i].number = i;
            out[i].current_mhz = i < current_mhz.size() ? current_mhz[i] : 0;
        }
        return fos::kStatusSuccess;
    }
    fos::NtStatus nt_query_system_information(uint32_t cls, void* buffer, uint32_t length,
                                              uint32_t* return_length) override {
        log("NtQuerySystemInformation");
        // The hook comes before the dispatch by class, so while it is set the processor and
        // process scripts are not used.
        if (on_query) return on_query(cls, buffer, length, return_length);
        if (cls == fos::kSystemProcessorPerformanceInformation) return query_processors(buffer, length, return_length);
        if (cls == fos::kSystemProcessInformation) return query_processes(buffer, length, return_length);
        return fos::kStatusInvalidInfoClass;
    }

    bool global_memory_status_ex(fos::MemoryStatusEx* status) override {
        log("GlobalMemoryStatusEx");
        // The caller must have filled in the structure's length before the call, as Windows
        // requires; a wrong length fails like a scripted failure.
        if (memory_status_fail || status->length != sizeof *status) return fail(fos::kErrorInvalidParameter);
        *status = memory;
        // The copy above replaced the caller's length with the script's, so it is put back.
        // k32_get_performance_info() does the same with cb.
        status->length = sizeof *status;
        return true;
    }
    bool k32_get_performance_info(fos::PerformanceInformation* info, uint32_t cb) override {
        log("K32GetPerformanceInfo");
        if (cb < sizeof *info) return fail(fos::kErrorBadLength);
        if (performance_fail) return fail(fos::kErrorInvalidParameter);
        *info = performance;
        info->cb = sizeof *info;
        return true;
    }
    uint64_t get_tick_count64() override {
        log("GetTickCount64");
        return tick_ms;
    }
    bool get_system_power_status(fos::SystemPowerStatus* status) override {
        log("GetSystemPowerStatus");
        if (power_fail) return fail(fos::kErrorNotSupported);
        *status = power;
        return true;
    }

    fos::Handle open_process(uint32_t, bool, uint32_t pid) override {
        log("OpenProcess");
        // A process can be opened if either list names it; other pids are denied access and leave
        // open_handles alone.
        if (!image_paths.count(pid) && !image_name_fails.count(pid)) {
            fail(fos::kErrorAccessDenied);
            return fos::Handle::null;
        }
        ++open_handles;
        // The handle carries the pid so that the name query can get it back: pid 42 becomes
        // 0x1002A.
        return static_cast<fos::Handle>(0x10000 + static_cast<intptr_t>(pid));
    }
    bool query_full_process_image_name(fos::Handle process, uint32_t, char16_t* exe_name, uint32_t* size) override {
        log("QueryFullProcessImageNameW");
        auto pid = static_cast<uint32_t>(static_cast<intptr_t>(process) - 0x10000);
        if (image_name_fails.count(pid)) return fail(fos::kErrorAccessDenied);
        auto it = image_paths.find(pid);
        if (it == image_paths.end()) return fail(fos::kErrorInvalidHandle);
        // The size counts the terminator on the way in, so a path of 10 units needs room for 11.
        // On success the size told leaves the terminator out.
        if (*size <= it->second.size()) return fail(fos::kErrorInsufficientBuffer);
        std::copy(it->second.begin(), it->second.end(), exe_name);
        exe_name[it->second.size()] = 0;
        *size = static_cast<uint32_t>(it->second.size());
        return true;
    }
    bool close_handle(fos::Handle) override {
        log("CloseHandle");
        // The handle's value is not looked at; only the balance of opens and closes counts. A
        // close without an open handle fails.
        if (open_handles == 0) return fail(fos::kErrorInvalidHandle);
        --open_handles;
        return true;
    }

    fos::PdhStatus pdh_open_query(const char16_t*, uintptr_t, fos::PdhQuery* query) override {
        log("PdhOpenQueryW");
        if (open_query_status != fos::kPdhSuccess) {
            *query = fos::PdhQuery::null;
            return open_query_status;
        }
        // Counted before the handle is formed, so the first query gets 0x5001.
        ++open_queries;
        *query = static_cast<fos::PdhQuery>(0x5000 + open_queries);
        return fos::kPdhSuccess;
    }
    fos::PdhStatus pdh_add_english_counter(fos::PdhQuery query, const char16_t* path, uintptr_t,
                                           fos::PdhCounter* counter) override {
        log("PdhAddEnglishCounterW");
        *counter = fos::PdhCounter::null;
        if (query == fos::PdhQuery::null) return fos::kPdhInvalidHandle;
        auto it = counters.find(path);
        if (it == counters.end()) return fos::kPdhCstatusNoObject;
        if (it->second.add_status != fos::kPdhSuccess) return it->second.add_status;
        // Handles start at 1, one above the path's index, because 0 is rejected as invalid in
        // counter_array(). Adding the same path twice gives two handles for the same counter.
        counter_paths_.push_back(it->first);
        *counter = static_cast<fos::PdhCounter>(counter_paths_.size());
        return fos::kPdhSuccess;
    }
    fos::PdhStatus pdh_collect_query_data(fos::PdhQuery query) override {
        log("PdhCollectQueryData");
        if (query == fos::PdhQuery::null) return fos::kPdhInvalidHandle;
        // One status for the whole query. The counters' arrays do not depend on it, so a test
        // relies on the source to stop after a failed collection.
        return collect_status;
    }
    fos::PdhStatus pdh_get_raw_counter_array(fos::PdhCounter counter, uint32_t* buffer_size, uint32_t* item_count,
                                             fos::PdhRawCounterItem* items) override {
        log("PdhGetRawCounterArrayW");
        return counter_array<fos::PdhRawCounterItem>(counter, buffer_size, item_count, items,
                                                     [](fos::PdhRawCounterItem& out, const CounterItem& in) {
                                                         out.cstatus = in.cstatus;
                                                         // The conversion cuts towards zero.
                                                         out.first_value = static_cast<int64_t>(in.value);
                                                     });
    }
    fos::PdhStatus pdh_get_formatted_counter_array(fos::PdhCounter counter, uint32_t format, uint32_t* buffer_size,
                                                   uint32_t* item_count, fos::PdhFmtCounterValueItem* items) override {
        log("PdhGetFormattedCounterArrayW");
        last_format = format;
        return counter_array<fos::PdhFmtCounterValueItem>(counter, buffer_size, item_count, items,
                                                          [](fos::PdhFmtCounterValueItem& out, const CounterItem& in) {
                                                              out.cstatus = in.cstatus;
                                                              out.double_value = in.value;
                                                          });
    }
    fos::PdhStatus pdh_close_query(fos::PdhQuery query) override {
        log("PdhCloseQuery");
        // Accepts a query handle as long as one is open, so the count shows missing closes but not
        // which query was left open.
        if (query == fos::PdhQuery::null || open_queries == 0) return fos::kPdhInvalidHandle;
        --open_queries;
        return fos::kPdhSuccess;
    }

    fos::HResult create_dxgi_factory1(std::unique_ptr<fos::DxgiFactory1>* factory) override {
        log("CreateDXGIFactory1");
        // Negative results are failures, following the HRESULT convention; other values go on to
        // create a factory.
        if (factory_status < 0) return factory_status;
        *factory = std::make_unique<Factory>(*this);
        return fos::kSOk;
    }

    uint32_t get_if_table2(fos::MibIfTable2** table) override {
        log("GetIfTable2");
        *table = nullptr;
        if (if_table_status != fos::kNoError) return if_table_status;
        // The block keeps its own copy of the rows, so the table stays readable until it is freed
        // even if a test changes if_rows meanwhile.
        auto* block = new TableBlock;
        block->rows = if_rows;
        block->table.num_entries = static_cast<uint32_t>(block->rows.size());
        block->table.table = block->rows.data();
        ++live_tables;
        *table = &block->table;
        return fos::kNoError;
    }
    void free_mib_table(fos::MibIfTable2* table) override {
        log("FreeMibTable");
        // Freeing null is logged but has no effect on the count of live tables.
        if (!table) return;
        --live_tables;
        delete reinterpret_cast<TableBlock*>(table);  // the table is the block's first member
    }

    fos::Handle find_first_volume(char16_t* name, uint32_t length) override {
        log("FindFirstVolumeW");
        // An empty list answers "no more files", which a caller can tell from the access error of
        // a scripted failure.
        if (find_first_fail || volumes.empty()) {
            fail(volumes.empty() ? fos::kErrorNoMoreFiles : fos::kErrorAccessDenied);
            return fos::Handle::invalid;
        }
        // If the name does not fit, no search is opened and there is nothing to close.
        if (!copy_text(volumes[0].guid_path, name, length)) return fos::Handle::invalid;
        ++open_finds;
        // Volume 0 has just been given out. The position is shared by all searches, so a new
        // search restarts it.
        find_next_ = 1;
        return static_cast<fos::Handle>(0x7000);
    }
    bool find_next_volume(fos::Handle find, char16_t* name, uint32_t length) override {
        log("FindNextVolumeW");
        if (find != static_cast<fos::Handle>(0x7000)) return fail(fos::kErrorInvalidHandle);
        if (find_next_ >= volumes.size()) return fail(fos::kErrorNoMoreFiles);
        // A name that does not fit leaves the position unchanged, so a repeated call gets the same
        // volume.
        if (!copy_text(volumes[find_next_].guid_path, name, length)) return false;
        ++find_next_;
        return true;
    }
    bool find_volume_close(fos::Handle find) override {
        log("FindVolumeClose");
        if (find != static_cast<fos::Handle>(0x7000) || open_finds == 0) return fail(fos::kErrorInvalidHandle);
        --open_finds;
        return true;
    }
    uint32_t get_drive_type(const char16_t* root) override {
        log("GetDriveTypeW");
        const Volume* v = volume(root);
        // The root must equal a volume's GUID path exactly; a mount path such as a drive letter is
        // not found here.
        return v ? v->drive_type : fos::kDriveNoRootDir;
    }
    bool get_volume_path_names_for_volume_name(const char16_t* name, char16_t* out, uint32_t length,
                                               uint32_t* return_length) override {
        log("GetVolumePathNamesForVolumeNameW");
        const Volume* v = volume(name);
        if (!v) return fail(fos::kErrorFileNotFound);
        if (v->mount_paths_fail) return fail(fos::kErrorInvalidParameter);
        std::u16string list;
        // Each path ends with a zero and the list with one more. Two paths of 3 units take 4 + 4 +
        // 1 = 9 units; a volume without mount paths gives a single zero.
        for (const auto& p : v->mount_paths) list.append(p).push_back(0);
        list.push_back(0);
        auto needed = static_cast<uint32_t>(list.size());
        if (return_length) *return_length = v->mount_needed_answer.value_or(needed);
        // The larger of real and told need decides, so raising mount_needed_answer forces a retry
        // with a bigger buffer. After success the caller is told the real length.
        if (length < std::max(needed, v->mount_needed_answer.value_or(0))) return fail(fos::kErrorMoreData);
        std::copy(list.begin(), list.end(), out);
        if (return_length) *return_length = needed;
        return true;
    }
    bool get_volume_information(const char16_t* root, char16_t* label, uint32_t label_size, uint32_t*, uint32_t*,
                                uint32_t*, char16_t*, uint32_t) override {
        log("GetVolumeInformationW");
        const Volume* v = volume(root);
        if (!v || v->label_fail) return fail(fos::kErrorNotSupported);
        // A null label is allowed and skips the copy; a label that does not fit fails with the
        // insufficient-buffer error.
        if (label && !copy_text(v->label, label, label_size)) return false;
        return true;
    }
    bool get_disk_free_space_ex(const char16_t* dir, uint64_t* available, uint64_t* total, uint64_t* free) override {
        log("GetDiskFreeSpaceExW");
        const Volume* v = volume(dir);
        if (!v || v->free_space_fail) return fail(fos::kErrorNotSupported);
        if (available) *available = v->available;
        if (total) *total = v->total;
        if (free) *free = v->free;
        return true;
    }

protected:
    fos::NtQuerySystemInformationFn find_nt_query_system_information() override {
        log("GetProcAddress");
        ++entry_lookups;
        // A pointer to a virtual member still dispatches by object, so calls made through it reach
        // the override above and are logged.
        return entry_present ? &fos::Os::nt_query_system_information : nullptr;
    }

private:
    struct TableBlock {
        fos::MibIfTable2 table;  // first, so the table's address is the block's
        std::vector<fos::MibIfRow2> rows;
    };

    // Destroying the object plays the part of Release: it is logged and lowers the live count.
    class AdapterObject : public fos::DxgiAdapter1 {
    public:
        AdapterObject(FakeOs& os, size_t index) : os_(os), index_(index) { ++os_.live_adapters; }
        ~AdapterObject() override {
            os_.log("IDXGIAdapter1::Release");
            --os_.live_adapters;
        }
        fos::HResult get_desc1(fos::AdapterDesc1* desc) override {
            os_.log("IDXGIAdapter1::GetDesc1");
            // Looked up by index on each call, so later changes to the script are seen, but the
            // list must not shrink below the index while the object is alive.
            const Adapter& a = os_.adapters[index_];
            if (a.desc_status < 0) return a.desc_status;
            *desc = a.desc;
            return fos::kSOk;
        }

    private:
        FakeOs& os_;
        size_t index_;
    };

    class Factory : public fos::DxgiFactory1 {
    public:
        explicit Factory(FakeOs& os) : os_(os), generation_(os.adapter_generation) { ++os_.live_factories; }
        ~Factory() override {
            os_.log("IDXGIFactory1::Release");
            --os_.live_factories;
        }
        fos::HResult enum_adapters1(uint32_t index, std::unique_ptr<fos::DxgiAdapter1>* adapter) override {
            os_.log("IDXGIFactory1::EnumAdapters1");
            auto failure = os_.enum_failures.find(index);
            if (failure != os_.enum_failures.end()) return failure->second;
            // "Not found" marks the end of the list for a caller that counts indices up from 0.
            if (index >= os_.adapters.size()) return fos::kDxgiErrorNotFound;
            *adapter = std::make_unique<AdapterObject>(os_, index);
            return fos::kSOk;
        }
        bool is_current() override {
            os_.log("IDXGIFactory1::IsCurrent");
            return generation_ == os_.adapter_generation;
        }

    private:
        FakeOs& os_;
        uint32_t generation_;
    };

    void log(const char* name) { calls.emplace_back(name); }
    // Returns false so that a call can set the error and give up in one statement. Static, which
    // is why the error lives outside the object.
    static bool fail(fos::Win32Error error) {
        fake_os_last_error = error;
        return false;
    }
    uint32_t get_active_count_quiet() const {
        if (active_count_all) return *active_count_all;
        uint32_t sum = 0;
        for (uint16_t g = 0; g < group_count && g < group_sizes.size(); ++g) sum += group_sizes[g];
        return sum;
    }
    static bool copy_text(const std::u16string& text, char16_t* out, uint32_t length) {
        // The length includes the terminator, so 3 units of text need a length of at least 4.
        // Nothing is written when it does not fit.
        if (!out || length <= text.size()) return fail(fos::kErrorInsufficientBuffer);
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
        return true;
    }
    const Volume* volume(const char16_t* name) const {
        if (!name) return nullptr;
        std::u16string key(name);
        for (const auto& v : volumes)
            if (v.guid_path == key) return &v;
        return nullptr;
    }
    static uint32_t record_size(const Process& p) {
        auto name_bytes = static_cast<uint32_t>(p.name.size() * 2);
        // Rounds the name up to a multiple of 8 so the next record starts aligned. Five units are
        // 10 bytes and take (10 + 7) & ~7 = 16; an empty name takes none.
        return fos::kSystemProcessInformationSize + ((name_bytes + 7) & ~7u);
    }

    fos::NtStatus query_processors(void* buffer, uint32_t length, uint32_t* return_length) {
        if (failing_groups.count(thread_group)) return fos::kStatusUnsuccessful;
        size_t first = 0;
        // Skips the processors of the groups before the thread's own. With sizes {2, 3} and the
        // thread in group 1, first is 2 and the answer covers processors 2 to 4.
        for (uint16_t g = 0; g < thread_group && g < group_sizes.size(); ++g) first += group_sizes[g];
        size_t size = thread_group < group_sizes.size() ? group_sizes[thread_group] : 0;
        constexpr uint32_t kSize = sizeof(fos::SystemProcessorPerformanceInformation);
        size_t room = buffer ? length / kSize : 0;
        // Only a buffer without room for a single record is a mismatch. A larger one that is still
        // too short is filled as far as it goes and reported as success.
        if (room == 0) {
            if (return_length) *return_length = static_cast<uint32_t>(size * kSize);
            return fos::kStatusInfoLengthMismatch;
        }
        size_t n = std::min(room, size);
        auto* out = static_cast<fos::SystemProcessorPerformanceInformation*>(buffer);
        for (size_t i = 0; i < n; ++i)
            out[i] = first + i < processor_times.size() ? processor_times[first + i]
                                                        : fos::SystemProcessorPerformanceInformation{};
        if (return_length) *return_length = processor_returned_answer.value_or(static_cast<uint32_t>(n * kSize));
        return fos::kStatusSuccess;
    }

    fos::NtStatus query_processes(void* buffer, uint32_t length, uint32_t* return_length) {
        if (process_status != fos::kStatusSuccess) return process_status;
        uint32_t needed = process_bytes();
        if (!buffer || length < needed) {
            if (return_length) *return_length = process_needed_answer.value_or(needed);
            return fos::kStatusInfoLengthMismatch;
        }
        auto* base = static_cast<uint8_t*>(buffer);
        uint32_t offset = 0;
        for (size_t i = 0; i < processes.size(); ++i) {
            const Process& p = processes[i];
            fos::SystemProcessInformation info = p.info;
            uint32_t size = record_size(p);
            // The offset leads from one record to the next, so it is this record's padded size. A
            // 0 ends the chain at the last record.
            info.next_entry_offset = i + 1 < processes.size() ? size : 0;
            // Lengths are in bytes. The maximum counts a terminator that is not part of the text
            // copied below.
            info.image_name_length = static_cast<uint16_t>(p.name.size() * 2);
            info.image_name_maximum_length = static_cast<uint16_t>(p.name.size() * 2 + 2);
            // Points into the caller's own buffer, behind the fixed part of the record, so it
            // holds only while that buffer stays in place. An empty name gives null.
            info.image_name_buffer =
                p.name.empty() ? 0 : reinterpret_cast<uint64_t>(base + offset + fos::kSystemProcessInformationSize);
            std::memcpy(base + offset, &info, sizeof info);
            if (!p.name.empty())
                std::memcpy(base + offset + fos::kSystemProcessInformationSize, p.name.data(), p.name.size() * 2);
            offset += size;
        }
        // Runs once the records are complete, so a test can damage offsets or lengths that would
        // otherwise be overwritten.
        if (corrupt_processes) corrupt_processes(base, offset);
        if (return_length) *return_length = process_returned_answer.value_or(offset);
        return fos::kStatusSuccess;
    }

    // Shared by the raw and the formatted array, which differ in item type and value field; `fill`
    // sets the status and the value.
    template <class Item, class Fill>
    fos::PdhStatus counter_array(fos::PdhCounter handle, uint32_t* buffer_size, uint32_t* item_count, Item* items,
                                 Fill fill) {
        auto index = static_cast<size_t>(handle);
        if (index == 0 || index > counter_paths_.size()) return fos::kPdhInvalidHandle;
        const Counter& c = counters[counter_paths_[index - 1]];
        if (c.array_status != fos::kPdhSuccess) return c.array_status;
        uint32_t needed = static_cast<uint32_t>(c.items.size() * sizeof(Item));
        // Item structs come first, then the names with their terminators. The names "0 C:" and
        // "_Total" add (5 + 7) * 2 = 24 bytes.
        for (const auto& it : c.items) needed += static_cast<uint32_t>((it.name.size() + 1) * 2);
        // An empty counter succeeds at once with both sizes 0, even on the size query, so a caller
        // never sees kPdhMoreData for it.
        if (c.items.empty()) {
            *buffer_size = 0;
            *item_count = 0;
            return fos::kPdhSuccess;
        }
        if (!items || *buffer_size < needed) {
            *buffer_size = c.size_answer.value_or(needed);
            *item_count = static_cast<uint32_t>(c.items.size());
            return fos::kPdhMoreData;
        }
        // The names start right behind the last item struct, inside the same buffer, and the name
        // pointers stay valid as long as it does.
        auto* names = reinterpret_cast<char16_t*>(reinterpret_cast<uint8_t*>(items) + c.items.size() * sizeof(Item));
        for (size_t i = 0; i < c.items.size(); ++i) {
            const CounterItem& in = c.items[i];
            Item out{};
            std::copy(in.name.begin(), in.name.end(), names);
            names[in.name.size()] = 0;
            out.name = in.null_name ? nullptr : names;
            // Moves on even for a null name, so the layout matches the size computed above.
            names += in.name.size() + 1;
            fill(out, in);
            std::memcpy(&items[i], &out, sizeof out);
        }
        *item_count = static_cast<uint32_t>(c.items.size());
        *buffer_size = needed;
        // Gets the told sizes by reference, so a test can falsify the counts as well as the
        // contents.
        if (c.corrupt) c.corrupt(reinterpret_cast<uint8_t*>(items), *buffer_size, *item_count);
        return fos::kPdhSuccess;
    }

    // Grows with each added counter and is not cut when a query closes, so handles given out
    // earlier keep their meaning.
    std::vector<std::u16string> counter_paths_;  // counter handle n is path n - 1
    size_t find_next_ = 0;
};

}  // namespace zt::test

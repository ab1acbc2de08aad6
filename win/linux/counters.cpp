// The Linux layer's performance-counter calls.
//
// A counter path names an object (a family of instances read together) and
// one field of it. Collecting a query reads each object its counters use
// once and keeps, per counter, this reading and the one before: the raw
// array answers a field's current value, the formatted array a rate
// field's change per second between the two readings (an instant field's
// current value). Paths not in the table answer the no-object status. The
// objects themselves are read by the files of the sources they serve
// (disk.cpp, gpu_counters.cpp).
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "win/counter_paths.h"
#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

enum class CounterObject : uint8_t { PhysicalDisk, GpuEngine, GpuAdapterMemory };
// The enumerators index the wanted and readings arrays, so this count must grow with
// CounterObject.
constexpr size_t kObjectCount = 3;

// One supported path: which object to read for it, and which element of an instance's values holds
// its figure.
struct CounterPath {
    std::u16string_view path;
    CounterObject object;
    uint8_t field;
    bool rate;  // the formatted value is the change per second
};

// The disk fields are running totals, so their formatted value is a change per second; the
// graphics fields are already current values and are passed on as they are.
constexpr CounterPath kCounterPaths[] = {
    {counter_paths::kDiskReadBytes, CounterObject::PhysicalDisk, kDiskReadBytes, true},
    {counter_paths::kDiskWriteBytes, CounterObject::PhysicalDisk, kDiskWriteBytes, true},
    {counter_paths::kDiskReads, CounterObject::PhysicalDisk, kDiskReads, true},
    {counter_paths::kDiskWrites, CounterObject::PhysicalDisk, kDiskWrites, true},
    {counter_paths::kGpuEngineUtilization, CounterObject::GpuEngine, kGpuEngineUtilization, false},
    {counter_paths::kGpuDedicatedUsage, CounterObject::GpuAdapterMemory, kGpuDedicatedUsage, false},
    {counter_paths::kGpuSharedUsage, CounterObject::GpuAdapterMemory, kGpuSharedUsage, false},
};

}  // namespace

// State behind the query and counter handles. A query lists its counters and each counter names
// its query, so both sides have to be updated together.
struct LinuxOs::CounterArea {
    struct Counter {
        uintptr_t query = 0;
        const CounterPath* path = nullptr;
        // The two latest readings, each belonging to the time of the same name below. The order of
        // instances may differ between them.
        std::vector<CounterInstance> now, before;
        std::chrono::steady_clock::time_point now_time{}, before_time{};
        // At 0 there is nothing to answer with, at 1 only current values can be given, and from 2
        // on rates are possible.
        uint32_t collections = 0;
    };
    struct Query {
        std::vector<uintptr_t> counters;
    };

    LinuxRoots roots;
    std::mutex mutex;  // guards everything below; never held while reading a file
    std::map<uintptr_t, Query> queries;
    std::map<uintptr_t, Counter> counters;
    // Queries and counters draw from the same sequence, so a handle of one kind is never found
    // among the other. It starts at 1, so 0 is never handed out.
    uintptr_t next_handle = 1;
    DiskCounterObject disks;  // locks itself

    explicit CounterArea(const LinuxRoots& r) : roots(r), disks(r) {}

    // Reads every wanted object into its reading; false when one fails.
    bool read_objects(const bool (&wanted)[kObjectCount], std::vector<CounterInstance> (&readings)[kObjectCount],
                      DrmMemo& drm) {
        constexpr auto disk = static_cast<size_t>(CounterObject::PhysicalDisk);
        constexpr auto engine = static_cast<size_t>(CounterObject::GpuEngine);
        constexpr auto memory = static_cast<size_t>(CounterObject::GpuAdapterMemory);
        if (wanted[disk] && !disks.read(readings[disk])) return false;
        // Both graphics objects come from one call, and the flags tell it which of the two
        // readings is wanted.
        if ((wanted[engine] || wanted[memory]) &&
            !read_gpu_counter_objects(roots, drm, wanted[engine], wanted[memory], readings[engine], readings[memory]))
            return false;
        return true;
    }

    // Serialises one counter's reading into the caller's buffer: the items,
    // then their names. `fill` sets an item's status and value from the
    // instance and its index.
    template <class Item, class Fill>
    PdhStatus answer_array(PdhCounter handle, uint32_t* buffer_size, uint32_t* item_count, Item* items, Fill fill) {
        if (!buffer_size || !item_count) return kPdhInvalidArgument;
        // Held until the answer is complete, so a collection on another thread cannot replace the
        // reading halfway through.
        std::lock_guard lock(mutex);
        auto it = counters.find(static_cast<uintptr_t>(handle));
        if (it == counters.end()) return kPdhInvalidHandle;
        Counter& c = it->second;
        if (c.collections == 0) return kPdhNoData;
        const auto& inst = c.now;
        // Added up in 64 bits so that the limit check below sees the true size. Two items with
        // names of 3 and 6 characters need two items plus (4 + 7) * 2 = 22 bytes, terminators
        // included.
        uint64_t needed = inst.size() * sizeof(Item);
        for (const auto& i : inst) needed += (i.name.size() + 1) * sizeof(char16_t);
        // An empty reading is a success with zero items, so the caller is not sent off to allocate
        // a buffer.
        if (inst.empty()) {
            *buffer_size = 0;
            *item_count = 0;
            return kPdhSuccess;
        }
        if (needed > std::numeric_limits<uint32_t>::max()) return kPdhMemoryAllocationFailure;
        // The usual two-step protocol: the first call learns the size, the second brings the
        // buffer. If a collection in between made the reading larger, the caller gets the new size
        // and the same status again.
        if (!items || *buffer_size < needed) {
            *buffer_size = static_cast<uint32_t>(needed);
            *item_count = static_cast<uint32_t>(inst.size());
            return kPdhMoreData;
        }
        auto* base = reinterpret_cast<uint8_t*>(items);
        // The names start right behind the item array, and each item points at its own name there.
        // The pointers hold only while the caller's buffer stays in place.
        size_t name_offset = inst.size() * sizeof(Item);
        for (size_t i = 0; i < inst.size(); ++i) {
            Item item{};
            auto* name = reinterpret_cast<char16_t*>(base + name_offset);
            std::memcpy(name, inst[i].name.data(), inst[i].name.size() * sizeof(char16_t));
            name[inst[i].name.size()] = 0;
            name_offset += (inst[i].name.size() + 1) * sizeof(char16_t);
            item.name = name;
            // Runs with the mutex held, so a fill function must not lock it again.
            fill(c, i, item);
            std::memcpy(base + i * sizeof(Item), &item, sizeof item);
        }
        *buffer_size = static_cast<uint32_t>(needed);
        *item_count = static_cast<uint32_t>(inst.size());
        return kPdhSuccess;
    }
};

// Created where CounterArea is fully defined; the shared pointer carries the matching deleter with
// it, so its holders need not see the definition.
std::shared_ptr<LinuxOs::CounterArea> LinuxOs::make_counter_area(const LinuxRoots& roots) {
    return std::make_shared<CounterArea>(roots);
}

PdhStatus LinuxOs::pdh_open_query(const char16_t* data_source, uintptr_t, PdhQuery* query) {
    if (!query) return kPdhInvalidArgument;
    *query = PdhQuery::null;
    if (data_source) return kPdhInvalidArgument;  // only live data
    std::lock_guard lock(counters_->mutex);
    uintptr_t handle = counters_->next_handle++;
    // Indexing the map creates the empty query.
    counters_->queries[handle];
    *query = static_cast<PdhQuery>(handle);
    return kPdhSuccess;
}

PdhStatus LinuxOs::pdh_add_english_counter(PdhQuery query, const char16_t* full_counter_path, uintptr_t,
                                           PdhCounter* counter) {
    if (!counter || !full_counter_path) return kPdhInvalidArgument;
    *counter = PdhCounter::null;
    // The path has to equal a table entry character for character; there is no wildcard expansion
    // and no case folding.
    std::u16string_view path(full_counter_path);
    const CounterPath* known = nullptr;
    for (const auto& p : kCounterPaths)
        if (p.path == path) known = &p;
    std::lock_guard lock(counters_->mutex);
    auto q = counters_->queries.find(static_cast<uintptr_t>(query));
    // Checked before the path result, so a bad query handle is reported as such even when the path
    // is unknown too.
    if (q == counters_->queries.end()) return kPdhInvalidHandle;
    if (!known) return kPdhCstatusNoObject;
    uintptr_t handle = counters_->next_handle++;
    CounterArea::Counter& c = counters_->counters[handle];
    c.query = q->first;
    c.path = known;
    q->second.counters.push_back(handle);
    *counter = static_cast<PdhCounter>(handle);
    return kPdhSuccess;
}

// Works in three steps: note the wanted objects under the lock, read them without it, then store
// the results under the lock again. Slow file reads therefore do not block other callers of this
// area.
PdhStatus LinuxOs::pdh_collect_query_data(PdhQuery query) {
    CounterArea& area = *counters_;
    bool wanted[kObjectCount] = {};
    {
        std::lock_guard lock(area.mutex);
        auto q = area.queries.find(static_cast<uintptr_t>(query));
        if (q == area.queries.end()) return kPdhInvalidHandle;
        if (q->second.counters.empty()) return kPdhNoData;
        // Counters on the same object share one read: the four disk counters of a query lead to a
        // single disk reading and so describe the same moment.
        for (uintptr_t h : q->second.counters) wanted[static_cast<size_t>(area.counters[h].path->object)] = true;
    }
    // Kept per thread because the reading runs unlocked, and kept between calls so that the
    // vectors reuse their memory.
    thread_local std::vector<CounterInstance> readings[kObjectCount];
    // Leaves before any counter is touched, so after a failure the former readings and collection
    // counts still stand.
    if (!area.read_objects(wanted, readings, drm_memo())) return kPdhNoData;
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(area.mutex);
    // Looked up afresh, because the lock was released and the earlier iterator may no longer be
    // valid.
    auto q = area.queries.find(static_cast<uintptr_t>(query));
    if (q == area.queries.end()) return kPdhInvalidHandle;  // closed meanwhile
    for (uintptr_t h : q->second.counters) {
        CounterArea::Counter& c = area.counters[h];
        // The last reading becomes the one before, and the older storage is taken over for the new
        // values. Assigning member by member below lets the name strings keep their memory.
        std::swap(c.now, c.before);
        c.before_time = c.now_time;
        const auto& reading = readings[static_cast<size_t>(c.path->object)];
        c.now.resize(reading.size());
        for (size_t i = 0; i < reading.size(); ++i) {
            c.now[i].name = reading[i].name;
            c.now[i].values = reading[i].values;
        }
        c.now_time = now;
        ++c.collections;
    }
    return kPdhSuccess;
}

PdhStatus LinuxOs::pdh_get_raw_counter_array(PdhCounter counter, uint32_t* buffer_size, uint32_t* item_count,
                                             PdhRawCounterItem* items) {
    // Wall-clock time of this call, not of the collection. The nanoseconds since 1970 are cut to
    // 100 ns ticks and moved to the 1601 start: one second after 1970 adds 10,000,000 ticks to the
    // offset.
    auto wall = std::chrono::system_clock::now().time_since_epoch();
    // 100 ns ticks since 1601.
    auto stamp = to_file_time(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count() / 100 + 116444736000000000LL));
    return counters_->answer_array(counter, buffer_size, item_count, items,
                                   [&](const CounterArea::Counter& c, size_t i, PdhRawCounterItem& item) {
                                       item.cstatus = kPdhCstatusValidData;
                                       item.time_stamp = stamp;
                                       item.first_value = c.now[i].values[c.path->field];
                                       item.multi_count = 1;
                                   });
}

PdhStatus LinuxOs::pdh_get_formatted_counter_array(PdhCounter counter, uint32_t format, uint32_t* buffer_size,
                                                   uint32_t* item_count, PdhFmtCounterValueItem* items) {
    // Doubles are the only format offered; other bits set along with that one are ignored.
    if ((format & kPdhFmtDouble) == 0) return kPdhInvalidArgument;
    return counters_->answer_array(
        counter, buffer_size, item_count, items,
        [](const CounterArea::Counter& c, size_t i, PdhFmtCounterValueItem& item) {
            const CounterInstance& now = c.now[i];
            int64_t value = now.values[c.path->field];
            // An instant field needs no second reading, so it is valid from the first collection
            // on.
            if (!c.path->rate) {
                item.cstatus = kPdhCstatusValidData;
                item.double_value = static_cast<double>(value);
                return;
            }
            // A rate needs this instance in the reading before.
            item.cstatus = kPdhCstatusInvalidData;
            double seconds = std::chrono::duration<double>(c.now_time - c.before_time).count();
            // Without two collections or a positive time span there is nothing to divide by. The
            // item stays in the array marked invalid while the call itself still succeeds.
            if (c.collections < 2 || !(seconds > 0.0)) return;
            // Matched by name and not by index, since instances may come, go or change places. A
            // total going from 2000 to 5000 within 2 seconds gives 1500 per second; a name not
            // found before stays invalid.
            for (const CounterInstance& before : c.before) {
                if (before.name != now.name) continue;
                int64_t old = before.values[c.path->field];
                // A total that went backwards, for instance after a reset, leaves the item invalid
                // and yields no negative rate.
                if (value >= old) {
                    item.cstatus = kPdhCstatusValidData;
                    item.double_value = static_cast<double>(value - old) / seconds;
                }
                break;
            }
        });
}

// Closing a query also ends its counters, and they must go first because their handles are listed
// in it. Handle numbers are not handed out again, so a later call with a closed handle gets the
// invalid-handle status and cannot reach a newer query.
PdhStatus LinuxOs::pdh_close_query(PdhQuery query) {
    std::lock_guard lock(counters_->mutex);
    auto q = counters_->queries.find(static_cast<uintptr_t>(query));
    if (q == counters_->queries.end()) return kPdhInvalidHandle;
    for (uintptr_t h : q->second.counters) counters_->counters.erase(h);
    counters_->queries.erase(q);
    return kPdhSuccess;
}

}  // namespace zt::win::os

// All seven system sources and the process source on this platform's own
// layer, seen through a layer that counts what they take and give back.
// Only consistency is checked (shares in [0, 1], parts within their
// totals, counters that never go back, uptime rising), never this
// machine's numbers, so the test holds on any machine, wine included.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/backend.h"
#include "win/cpu_backend.h"
#include "win/disk_backend.h"
#include "win/gpu_backend.h"
#include "win/memory_backend.h"
#include "win/net_backend.h"
#include "win/os.h"
#include "win/processes.h"
#include "win/system_backend.h"
#include "win/volume_backend.h"

namespace zt::win {
namespace {

using namespace os;

// What is held at the moment, per kind of object the layer hands out.
struct Held {
    // The counts are signed, so giving back more than was taken shows as a negative number and
    // fails the comparison with 0 just as a leak does.
    int handles = 0;
    int queries = 0;
    int tables = 0;
    int volume_searches = 0;
    int factories = 0;
    int adapters = 0;
};

// Stands in for one adapter: its lifetime is the count. Constructing it adds one, destroying it
// takes one off, and the wrapped adapter is released along with it.
class CountingAdapter final : public DxgiAdapter1 {
public:
    CountingAdapter(std::unique_ptr<DxgiAdapter1> inner, Held& held) : inner_(std::move(inner)), held_(held) {
        ++held_.adapters;
    }
    ~CountingAdapter() override { --held_.adapters; }
    HResult get_desc1(AdapterDesc1* desc) override { return inner_->get_desc1(desc); }

private:
    std::unique_ptr<DxgiAdapter1> inner_;
    // Only a reference, so the Held object must outlive each adapter and factory that reports to
    // it.
    Held& held_;
};

// Counts itself in the same way as the adapter wrapper and also wraps the adapters it hands out,
// so objects reached through the factory are counted as well as the factory.
class CountingFactory final : public DxgiFactory1 {
public:
    CountingFactory(std::unique_ptr<DxgiFactory1> inner, Held& held) : inner_(std::move(inner)), held_(held) {
        ++held_.factories;
    }
    ~CountingFactory() override { --held_.factories; }
    HResult enum_adapters1(uint32_t index, std::unique_ptr<DxgiAdapter1>* adapter) override {
        std::unique_ptr<DxgiAdapter1> inner;
        HResult hr = inner_->enum_adapters1(index, &inner);
        // Wraps only when the inner call delivered an adapter. At the end of the enumeration the
        // caller's pointer is left as it was and the inner result code tells it to stop.
        if (inner) *adapter = std::make_unique<CountingAdapter>(std::move(inner), held_);
        return hr;
    }
    bool is_current() override { return inner_->is_current(); }

private:
    std::unique_ptr<DxgiFactory1> inner_;
    Held& held_;
};

// Passes every call to the system's layer and counts the objects taken.
class CountingOs final : public Os {
public:
    // Keeps a reference to the inner layer and does not own it.
    explicit CountingOs(Os& inner) : in_(inner) {}
    // Public so that the test can read the counts while sources are alive and again after they are
    // gone.
    Held held;

    Win32Error get_last_error() override { return in_.get_last_error(); }
    uint16_t get_active_processor_group_count() override { return in_.get_active_processor_group_count(); }
    uint32_t get_active_processor_count(uint16_t g) override { return in_.get_active_processor_count(g); }
    bool get_logical_processor_information_ex(uint32_t r, void* b, uint32_t* l) override {
        return in_.get_logical_processor_information_ex(r, b, l);
    }
    bool get_system_times(FileTime* i, FileTime* k, FileTime* u) override { return in_.get_system_times(i, k, u); }
    Handle get_current_thread() override { return in_.get_current_thread(); }
    bool set_thread_group_affinity(Handle t, const GroupAffinity& a, GroupAffinity* p) override {
        return in_.set_thread_group_affinity(t, a, p);
    }
    NtStatus call_nt_power_information(uint32_t level, const void* i, uint32_t il, void* o, uint32_t ol) override {
        return in_.call_nt_power_information(level, i, il, o, ol);
    }
    NtStatus nt_query_system_information(uint32_t c, void* b, uint32_t l, uint32_t* r) override {
        // Calls through the member pointer fetched from the inner layer, not by name, so the entry
        // the inner layer chose is the one that runs. find_nt_query_system_information must have
        // stored a non-null pointer first.
        return (in_.*inner_entry_)(c, b, l, r);
    }
    bool global_memory_status_ex(MemoryStatusEx* s) override { return in_.global_memory_status_ex(s); }
    bool k32_get_performance_info(PerformanceInformation* i, uint32_t cb) override {
        return in_.k32_get_performance_info(i, cb);
    }
    uint64_t get_tick_count64() override { return in_.get_tick_count64(); }
    bool get_system_power_status(SystemPowerStatus* s) override { return in_.get_system_power_status(s); }
    Handle open_process(uint32_t access, bool inherit, uint32_t pid) override {
        Handle h = in_.open_process(access, inherit, pid);
        // A process that cannot be opened gives the null handle. It is not counted, since the
        // caller has nothing to close.
        if (h != Handle::null) ++held.handles;
        return h;
    }
    bool query_full_process_image_name(Handle p, uint32_t f, char16_t* n, uint32_t* s) override {
        return in_.query_full_process_image_name(p, f, n, s);
    }
    bool close_handle(Handle h) override {
        // Counted down whatever the inner call returns: the count follows what the callers give
        // back, not whether the system accepted it.
        --held.handles;
        return in_.close_handle(h);
    }
    PdhStatus pdh_open_query(const char16_t* d, uintptr_t u, PdhQuery* q) override {
        PdhStatus s = in_.pdh_open_query(d, u, q);
        // Only a successful open leaves a query that must be closed. Counters added to it are not
        // counted separately.
        if (s == kPdhSuccess) ++held.queries;
        return s;
    }
    PdhStatus pdh_add_english_counter(PdhQuery q, const char16_t* p, uintptr_t u, PdhCounter* c) override {
        return in_.pdh_add_english_counter(q, p, u, c);
    }
    PdhStatus pdh_collect_query_data(PdhQuery q) override { return in_.pdh_collect_query_data(q); }
    PdhStatus pdh_get_raw_counter_array(PdhCounter c, uint32_t* s, uint32_t* n, PdhRawCounterItem* i) override {
        return in_.pdh_get_raw_counter_array(c, s, n, i);
    }
    PdhStatus pdh_get_formatted_counter_array(PdhCounter c, uint32_t f, uint32_t* s, uint32_t* n,
                                              PdhFmtCounterValueItem* i) override {
        return in_.pdh_get_formatted_counter_array(c, f, s, n, i);
    }
    PdhStatus pdh_close_query(PdhQuery q) override {
        --held.queries;
        return in_.pdh_close_query(q);
    }
    HResult create_dxgi_factory1(std::unique_ptr<DxgiFactory1>* factory) override {
        std::unique_ptr<DxgiFactory1> inner;
        HResult hr = in_.create_dxgi_factory1(&inner);
        // The factory is wrapped here so that the adapters it later enumerates report to the same
        // Held. When creation fails, the caller's pointer is untouched and the error code is
        // passed on.
        if (inner) *factory = std::make_unique<CountingFactory>(std::move(inner), held);
        return hr;
    }
    uint32_t get_if_table2(MibIfTable2** table) override {
        uint32_t s = in_.get_if_table2(table);
        // Decided by the pointer and not by the status, because the pointer is what the caller has
        // to free.
        if (*table != nullptr) ++held.tables;
        return s;
    }
    void free_mib_table(MibIfTable2* table) override {
        // A null table was not counted when taken, so it must not be counted when freed. It is
        // still passed on to the inner layer.
        if (table != nullptr) --held.tables;
        in_.free_mib_table(table);
    }
    Handle find_first_volume(char16_t* n, uint32_t l) override {
        Handle h = in_.find_first_volume(n, l);
        // A failed volume search is marked by the invalid handle, whereas open_process above marks
        // failure with the null handle. Testing for the wrong one would count failures as held
        // searches.
        if (h != Handle::invalid) ++held.volume_searches;
        return h;
    }
    bool find_next_volume(Handle h, char16_t* n, uint32_t l) override { return in_.find_next_volume(h, n, l); }
    bool find_volume_close(Handle h) override {
        // Matches the count made in find_first_volume; find_next_volume reuses the same handle and
        // so changes nothing.
        --held.volume_searches;
        return in_.find_volume_close(h);
    }
    uint32_t get_drive_type(const char16_t* r) override { return in_.get_drive_type(r); }
    bool get_volume_path_names_for_volume_name(const char16_t* v, char16_t* p, uint32_t l, uint32_t* r) override {
        return in_.get_volume_path_names_for_volume_name(v, p, l, r);
    }
    bool get_volume_information(const char16_t* r, char16_t* n, uint32_t ns, uint32_t* serial, uint32_t* mcl,
                                uint32_t* flags, char16_t* fs, uint32_t fss) override {
        return in_.get_volume_information(r, n, ns, serial, mcl, flags, fs, fss);
    }
    bool get_disk_free_space_ex(const char16_t* d, uint64_t* a, uint64_t* t, uint64_t* f) override {
        return in_.get_disk_free_space_ex(d, a, t, f);
    }

protected:
    // Remembers the inner layer's entry and hands out this class's own one instead. The returned
    // pointer names a virtual function, so calling it on this object reaches the override above,
    // which then uses inner_entry_. If the inner layer has no entry, null is returned, so that
    // callers see it as absent here too.
    NtQuerySystemInformationFn find_nt_query_system_information() override {
        inner_entry_ = in_.nt_query_system_information_entry();
        return inner_entry_ != nullptr ? &Os::nt_query_system_information : nullptr;
    }

private:
    Os& in_;
    // Null until the lookup above has run.
    NtQuerySystemInformationFn inner_entry_ = nullptr;
};

// Puts the seven sources behind one catalogue and one frame, so that a metric's id is both its
// place in the catalogue and its place in the frame.
struct Sources {
    explicit Sources(Os& os) {
        backends.push_back(std::make_unique<CpuBackend>(os));
        backends.push_back(std::make_unique<MemoryBackend>(os));
        backends.push_back(std::make_unique<DiskBackend>(os));
        backends.push_back(std::make_unique<VolumeBackend>(os));
        backends.push_back(std::make_unique<NetBackend>(os));
        backends.push_back(std::make_unique<GpuBackend>(os));
        backends.push_back(std::make_unique<SystemBackend>(os));
        // All sources are described into the same catalogue before a frame is sized, which is why
        // sample can use catalogue.size() for it.
        for (auto& b : backends) b->describe(catalogue);
    }
    void sample(SampleFrame& frame) {
        // The frame is reset once for all sources and not once per source; a reset inside the loop
        // would discard what the earlier ones wrote.
        frame.reset(catalogue.size());
        for (auto& b : backends) b->sample(frame);
    }
    std::vector<std::unique_ptr<Backend>> backends;
    Catalogue catalogue;
};

// The id is tested first, so a metric that was not registered does not index the status array.
bool valid(const SampleFrame& f, uint32_t id) { return id != kNoMetric && sample_is_valid(f.status[id]); }

// A part that must not exceed its whole, both read in the same frame.
void expect_within(const Catalogue& c, const SampleFrame& f, const std::string& part, const std::string& whole) {
    uint32_t p = c.find(part), w = c.find(whole);
    // If either side is missing there is nothing to compare, and the check passes silently. The
    // metrics that must be present are checked separately in the test.
    if (valid(f, p) && valid(f, w)) {
        EXPECT_LE(f.values[p], f.values[w]) << part << " within " << whole;
    }
}

TEST(LiveSources, ConsistentAndEveryObjectGivenBack) {
    // Declared outside the block below, so it outlives the sources and the process list. Their
    // destructors run at the end of the block, and the counts checked after it include what they
    // gave back.
    CountingOs os(system_os());
    {
        Sources sources(os);
        const Catalogue& c = sources.catalogue;
        // The processor, memory and uptime rows exist on every machine.
        for (const char* key : {"cpu.load", "cpu.cores", "memory.total", "memory.used", "system.uptime"})
            EXPECT_NE(c.find(key), kNoMetric) << key;

        // Two frames are kept so that counters and the uptime can be compared across the pause.
        SampleFrame first, last;
        sources.sample(first);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The answers do not matter here. The calls are made so that whatever the sources take to
        // look for a changed layout is part of the counts too.
        for (auto& b : sources.backends) (void)b->layout_changed();
        sources.sample(last);

        // A metric missing from the second frame is collected, not failed, because which ones a
        // machine can deliver varies. Only the five keys checked after the printout are required.
        std::vector<std::string> missing;
        for (uint32_t id = 0; id < c.size(); ++id) {
            const MetricDescriptor& d = c[id];
            if (!valid(last, id)) {
                missing.push_back(d.key);
                continue;
            }
            const double v = last.values[id];
            EXPECT_TRUE(std::isfinite(v) && v >= 0.0) << d.key << " = " << v;
            // Ratios are shares from 0 to 1; the lower bound was checked for all units just above.
            if (d.unit == MetricUnit::Ratio) {
                EXPECT_LE(v, 1.0) << d.key;
            }
            // A counter never goes back: every rate the monitor makes is >= 0.
            if (d.kind == MetricKind::Counter && valid(first, id)) {
                EXPECT_GE(v, first.values[id]) << d.key;
            }
        }
        // Wine answers some calls with nothing; say once what that cost.
        std::string list;
        for (const std::string& k : missing) list += " " + k;
        std::printf("%zu of %zu metrics missing in the second sample:%s\n", missing.size(), c.size(), list.c_str());

        // Being registered was checked before sampling; here the same five must also carry a
        // value.
        for (const char* key : {"cpu.load", "cpu.cores", "memory.total", "memory.used", "system.uptime"})
            EXPECT_TRUE(valid(last, c.find(key))) << key;
        EXPECT_GE(last.values[c.find("cpu.cores")], 1.0);
        EXPECT_GT(last.values[c.find("memory.total")], 0.0);
        expect_within(c, last, "memory.used", "memory.total");
        expect_within(c, last, "memory.available_bytes", "memory.total");
        expect_within(c, last, "cpu.load.user", "cpu.load");
        expect_within(c, last, "cpu.load.system", "cpu.load");
        for (uint32_t id = 0; id < c.size(); ++id) {
            const std::string& key = c[id].key;
            if (key.starts_with("volume.") && key.ends_with(".total")) {
                // Drops the 6 characters of ".total", so "volume.x.total" gives "volume.x", from
                // which the names of the used and free rows are built.
                std::string base = key.substr(0, key.size() - 6);
                expect_within(c, last, base + ".used", key);
                expect_within(c, last, base + ".free", key);
            }
        }
        uint32_t up = c.find("system.uptime");
        if (valid(first, up)) {
            // The frames are at least 300 ms apart. Asking for 0.2 s leaves room for a clock that
            // advances in coarse steps.
            EXPECT_GE(last.values[up], first.values[up] + 0.2);
        }

        // The process source: live processes, rates >= 0. A snapshot whose
        // records are not 8-byte aligned (wine packs them) is malformed by
        // the rules of the parser, which then lists nothing.
        std::vector<uint8_t> snapshot(1 << 22);
        uint32_t returned = 0;
        // Fetched from the counting layer, so this direct query takes the same path as those of
        // the sources.
        NtQuerySystemInformationFn entry = os.nt_query_system_information_entry();
        ASSERT_NE(entry, nullptr);
        // Status codes below 0 are errors, so 0 and the positive codes are accepted.
        ASSERT_GE((os.*entry)(kSystemProcessInformation, snapshot.data(), static_cast<uint32_t>(snapshot.size()),
                              &returned),
                  0);
        // At least one whole record must be there before its first field is read.
        ASSERT_GE(returned, kSystemProcessInformationSize);
        uint32_t first_next = 0;
        // The first four bytes of a record hold the distance to the next one. They are copied out
        // because the buffer is plain bytes. A distance of 736 is a multiple of 8 and counts as
        // aligned; 740 leaves 4 and does not.
        std::memcpy(&first_next, snapshot.data(), sizeof first_next);
        const bool aligned = first_next % 8 == 0;

        Processes processes(os);
        std::vector<ProcessInfo> list1, list2;
        // Serves only as the earlier reading for the second call; its entries are not examined.
        // The times passed, 1000 and 1200, differ by the 200 ms slept between the calls.
        processes.list(list1, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        processes.list(list2, 1200);
        std::printf("%zu processes listed (records %saligned)\n", list2.size(), aligned ? "" : "not ");
        // Checked both ways: aligned records must give a list, and unaligned ones must give an
        // empty one. In the latter case the loop below has nothing to do.
        EXPECT_EQ(list2.empty(), !aligned);
        for (const ProcessInfo& p : list2) {
            EXPECT_FALSE(p.name.empty()) << p.pid;
            EXPECT_TRUE(p.cpu >= 0.0 && p.disk_read >= 0.0 && p.disk_write >= 0.0) << p.name;
        }
        // Checked while the process source still exists, so a handle it kept for its destructor to
        // close would show up here.
        EXPECT_EQ(os.held.handles, 0) << "process handles are closed within each list";
    }
    // Every query, table, search, factory and adapter taken was given back.
    EXPECT_EQ(os.held.handles, 0);
    EXPECT_EQ(os.held.queries, 0);
    EXPECT_EQ(os.held.tables, 0);
    EXPECT_EQ(os.held.volume_searches, 0);
    EXPECT_EQ(os.held.factories, 0);
    EXPECT_EQ(os.held.adapters, 0);
}

}  // namespace
}  // namespace zt::win

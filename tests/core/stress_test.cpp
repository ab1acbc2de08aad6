// Several running monitors hammered at once through the C interface: eight
// readers calling every read function, a poller, tick callbacks swapped
// under way, rule changes, trace recordings started and stopped, history
// flushes and exports, process sampling switched on and off, and monitors
// created and freed beside them. Afterwards every monitor's frame count, tick
// callbacks and ring agree, and the files it wrote load whole. Bounded in
// time; a watchdog turns a deadlock into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/file_util.h"
#include "core/history_file.h"
#include "core/trace_file.h"
#include "scratch_folder.h"
#include "zenthora.h"

namespace {

using namespace std::chrono_literals;

constexpr int kMonitors = 3;
constexpr int kReaders = 8;
constexpr auto kRunTime = 3s;
constexpr auto kDeadlockAfter = 120s;

struct Watched {
    zt_monitor* handle = nullptr;
    std::atomic<uint64_t> ticks{0};  // tick callbacks seen, either callback
    std::string history;
    std::string trace;
    std::string export_path;
};

// Two callbacks counting into one counter, so swapping them loses nothing.
void tick_a(void* user) {
    auto* w = static_cast<Watched*>(user);
    int32_t id = 0;
    zt_sample s{};
    zt_monitor_read(w->handle, &id, 1, &s);  // a read from inside the callback
    w->ticks.fetch_add(1);
}
void tick_b(void* user) { static_cast<Watched*>(user)->ticks.fetch_add(1); }

// Aborts the process with a message when the test outlives its bound.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "stress: no progress for %lld s: deadlock\n",
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

zt_monitor* make_monitor(uint64_t seed, const char* history) {
    zt_monitor_options o{};
    o.size = sizeof o;
    o.backend = ZT_BACKEND_FAKE;
    o.trace_speed = 1.0;
    o.sample_ms = 1;
    o.process_ms = 3;
    o.processes_enabled = 1;
    o.history_path = history;
    o.seed = seed;
    return zt_monitor_create(&o);
}

// A failure on a worker thread: recorded, reported by the main thread.
std::mutex g_fault_lock;
std::vector<std::string> g_faults;
void fault(const std::string& what) {
    char text[256];
    zt_last_error(text, sizeof text);
    std::lock_guard lock(g_fault_lock);
    if (g_faults.size() < 20) g_faults.push_back(what + " (" + text + ")");
}
#define EXPECT_OK(call)                       \
    do {                                      \
        if ((call) < 0) fault(#call);         \
    } while (0)

// One pass of every read function over one monitor.
void read_everything(zt_monitor* m, std::vector<zt_metric_info>& metrics, std::vector<int32_t>& ids,
                     std::vector<zt_sample>& samples) {
    if (zt_monitor_generation(m) == 0) fault("zt_monitor_generation");
    int32_t count = zt_monitor_metrics(m, nullptr, 0);
    if (count <= 0) return fault("zt_monitor_metrics count");
    metrics.resize(static_cast<size_t>(count));
    // The catalogue may be rebuilt between the calls: any count is fine.
    EXPECT_OK(zt_monitor_metrics(m, metrics.data(), count));
    ids.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i;
    samples.resize(ids.size());
    if (zt_monitor_read(m, ids.data(), count, samples.data()) != count) fault("zt_monitor_read");

    int32_t id = zt_monitor_find(m, "cpu.load");
    if (id < 0) return fault("zt_monitor_find");
    zt_ring_view ring{};
    if (zt_monitor_ring(m, id, &ring) == ZT_OK) {
        if (ring.count > ring.capacity || ring.head >= static_cast<int32_t>(ring.capacity)) fault("ring bounds");
        // Read the live slots as a careful host would: each whole.
        for (uint32_t k = 0; k < std::min<uint32_t>(ring.count, 64); ++k) {
            uint32_t slot = (static_cast<uint32_t>(ring.head) + ring.capacity - k) % ring.capacity;
            (void)std::atomic_ref<const float>(ring.values[slot]).load(std::memory_order_relaxed);
            (void)std::atomic_ref<const int64_t>(ring.times[slot]).load(std::memory_order_relaxed);
        }
    }  // else a rebuild dropped the id meanwhile
    zt_history_point points[32];
    for (uint32_t tier = ZT_TIER_RING; tier <= ZT_TIER_HOUR; ++tier)
        if (zt_history_read(m, id, tier, INT64_MIN, INT64_MAX, points, 32) < 0 && zt_last_status() != ZT_ERR_ARGUMENT)
            fault("zt_history_read");
    zt_process_info processes[4];
    for (uint32_t sort : {ZT_SORT_CPU, ZT_SORT_MEMORY, ZT_SORT_DISK, 3u, 4u, ZT_SORT_NAME})
        EXPECT_OK(zt_processes_list(m, sort, processes, 4));
    zt_alert_event events[8];
    EXPECT_OK(zt_alerts_poll(m, events, 8));
    zt_helper_info helper;
    EXPECT_OK(zt_helper_status(m, &helper));
    char text[64];
    EXPECT_OK(zt_format_value(metrics[0].unit, 0, samples[0].value, nullptr, text, sizeof text));
}

// Waits until a paused monitor's last tick has committed and called back.
void settle(Watched& w, zt_monitor_status& last) {
    uint64_t seen = ~uint64_t{0};
    for (int stable = 0, round = 0; stable < 5 && round < 500; ++round) {
        std::this_thread::sleep_for(10ms);
        zt_monitor_status s{};
        if (zt_monitor_poll(w.handle, &s) == 1) last = s;
        uint64_t now = w.ticks.load();
        stable = now == seen && now == last.frames ? stable + 1 : 0;
        seen = now;
    }
}

TEST(Stress, RunningMonitorsUnderEveryCallAtOnce) {
    zt_init_options init{};
    init.abi_version = ZT_ABI_VERSION;
    init.log_level = ZT_LOG_ERROR;
    ASSERT_EQ(zt_init(&init), ZT_OK);
    zt::test::ScratchFolder folder;
    Watchdog watchdog(kDeadlockAfter);

    std::array<Watched, kMonitors> monitors;
    for (int i = 0; i < kMonitors; ++i) {
        Watched& w = monitors[i];
        w.history = folder.file("history" + std::to_string(i) + ".zth");
        w.trace = folder.file("trace" + std::to_string(i) + ".zttrace");
        w.export_path = folder.file("export" + std::to_string(i) + ".json");
        w.handle = make_monitor(static_cast<uint64_t>(i + 1), w.history.c_str());
        ASSERT_NE(w.handle, nullptr);
        ASSERT_EQ(zt_monitor_set_tick_callback(w.handle, tick_a, &w), ZT_OK);
        ASSERT_EQ(zt_monitor_start(w.handle), ZT_OK);
    }

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            std::vector<zt_metric_info> metrics;
            std::vector<int32_t> ids;
            std::vector<zt_sample> samples;
            for (int pass = r; !stop.load(); ++pass) read_everything(monitors[pass % kMonitors].handle, metrics, ids, samples);
        });
    }
    threads.emplace_back([&] {  // the poller: frame counts only grow
        std::array<uint64_t, kMonitors> frames{};
        while (!stop.load()) {
            for (int i = 0; i < kMonitors; ++i) {
                zt_monitor_status s{};
                int32_t got = zt_monitor_poll(monitors[i].handle, &s);
                if (got < 0) fault("zt_monitor_poll");
                if (got == 1 && s.frames <= frames[i]) fault("frame count went back");
                if (got == 1) frames[i] = s.frames;
            }
            std::this_thread::yield();
        }
    });
    threads.emplace_back([&] {  // the changer: rules, traces, saves, switches
        zt_alert_rule rules[2]{};
        std::strcpy(rules[0].key, "cpu.load");
        std::strcpy(rules[1].key, "memory.used");
        rules[0].active = rules[1].active = 1;
        int32_t ids[2] = {0, 1};
        for (int round = 0; !stop.load(); ++round) {
            for (Watched& w : monitors) {
                rules[0].above = round % 2;
                rules[0].threshold = (round % 10) / 10.0;
                EXPECT_OK(zt_alerts_set(w.handle, rules, 1 + round % 2));
                if (round % 3 == 0) EXPECT_OK(zt_trace_record(w.handle, w.trace.c_str()));
                if (round % 3 == 2) EXPECT_OK(zt_trace_stop(w.handle));
                EXPECT_OK(zt_history_flush(w.handle));
                EXPECT_OK(zt_export(w.handle, ids, 2, ZT_TIER_RING, INT64_MIN, INT64_MAX, round % 2,
                                    w.export_path.c_str()));
                EXPECT_OK(zt_monitor_set_processes_enabled(w.handle, round % 4 != 1));
                EXPECT_OK(zt_monitor_set_tick_callback(w.handle, round % 2 ? tick_b : tick_a, &w));
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    threads.emplace_back([&] {  // monitors created and freed beside the others
        std::string history = folder.file("churn.zth");
        for (uint64_t seed = 100; !stop.load(); ++seed) {
            zt_monitor* m = make_monitor(seed, history.c_str());
            if (m == nullptr) return fault("zt_monitor_create");
            EXPECT_OK(zt_monitor_start(m));
            std::vector<zt_metric_info> metrics;
            std::vector<int32_t> ids;
            std::vector<zt_sample> samples;
            for (int k = 0; k < 3; ++k) read_everything(m, metrics, ids, samples);
            EXPECT_OK(zt_trace_record(m, folder.file("churn.zttrace").c_str()));
            EXPECT_OK(zt_monitor_free(m));  // with a recording and a history file open
        }
    });

    std::this_thread::sleep_for(kRunTime);
    stop.store(true);
    for (std::thread& t : threads) t.join();
    {
        std::lock_guard lock(g_fault_lock);
        for (const std::string& f : g_faults) ADD_FAILURE() << f;
    }

    for (Watched& w : monitors) {
        // One last recording of a few frames, closed by the free.
        ASSERT_EQ(zt_trace_record(w.handle, w.trace.c_str()), ZT_OK);
        const uint64_t from = w.ticks.load();
        for (int k = 0; k < 500 && w.ticks.load() < from + 3; ++k) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(zt_monitor_pause(w.handle, 1), ZT_OK);
        zt_monitor_status last{};
        settle(w, last);
        // Every committed frame called back exactly once and sits in the ring.
        EXPECT_GT(last.frames, 0u);
        EXPECT_EQ(w.ticks.load(), last.frames);
        int32_t id = zt_monitor_find(w.handle, "cpu.load");
        ASSERT_GE(id, 0);
        zt_ring_view ring{};
        ASSERT_EQ(zt_monitor_ring(w.handle, id, &ring), ZT_OK);
        EXPECT_EQ(ring.count, std::min<uint64_t>(last.frames, ring.capacity));
        EXPECT_EQ(static_cast<uint64_t>(ring.head), (last.frames - 1) % ring.capacity);
        EXPECT_EQ(ring.times[ring.head], last.t_ms);
        for (uint32_t k = 1; k < ring.count; ++k) {
            uint32_t newer = (static_cast<uint32_t>(ring.head) + ring.capacity - k + 1) % ring.capacity;
            uint32_t older = (newer + ring.capacity - 1) % ring.capacity;
            if (ring.times[older] > ring.times[newer]) {
                ADD_FAILURE() << "ring times go back at slot " << older;
                break;
            }
        }
        EXPECT_EQ(zt_monitor_free(w.handle), ZT_OK);

        // What it wrote loads whole.
        zt::HistoryStore store;
        std::string error;
        zt::HistoryFileAccess access;
        EXPECT_EQ(zt::load_history_file(store, w.history, error, access), zt::kHistoryLoaded) << error;
        zt::TraceReader reader;
        ASSERT_TRUE(reader.open(w.trace, error)) << error;
        zt::TraceRecord record;
        int records = 0;
        while (reader.next(record)) ++records;
        EXPECT_FALSE(reader.failed()) << reader.error();
        EXPECT_GE(records, 2);  // a catalogue and at least the frame before the pause
    }
    zt_shutdown();
}

}  // namespace

namespace {

// A disk that stalls in the history file's sync, until the test lets it go
// (or a long timeout passes, so that a read held up behind it fails the test
// instead of hanging it).
struct StalledSync {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int waiting = 0;
    static inline int syncs = 0;
    static inline bool released = false;

    static void hook(zt::FileStep step) {
        if (step != zt::FileStep::kSync) return;
        std::unique_lock lock(mutex);
        ++syncs;
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, 20s, [] { return released; });
        --waiting;
    }
    static void reset() {
        std::lock_guard lock(mutex);
        waiting = syncs = 0;
        released = false;
    }
    static bool wait_for_stall(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return waiting == count; });
    }
    static void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

uint64_t saved_sequence(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    uint8_t header[24] = {};
    size_t got = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    uint64_t sequence = 0;
    for (int i = 7; got == sizeof header && i >= 0; --i) sequence = sequence << 8 | header[16 + i];
    return sequence;
}

// A flush stalled in its sync holds up no reader, no tick and no periodic
// save (that one is skipped, not started twice); a second flush waits for
// the first and then writes its own, so the saves land in order.
TEST(Stress, AStalledHistorySyncHoldsUpNoReaderAndSavesStayInOrder) {
    ASSERT_EQ(zt_init(nullptr), ZT_OK);
    zt::test::ScratchFolder folder;
    const std::string path = folder.file("history.zth");
    zt_monitor_options o{};
    o.size = sizeof o;
    o.backend = ZT_BACKEND_FAKE;
    o.history_path = path.c_str();  // step mode: one tick per poll
    zt_monitor* m = zt_monitor_create(&o);
    ASSERT_NE(m, nullptr);
    zt_monitor_status status{};
    ASSERT_EQ(zt_monitor_poll(m, &status), 1);
    const int32_t id = zt_monitor_find(m, "cpu.load");
    ASSERT_GE(id, 0);

    StalledSync::reset();
    zt::set_file_step_hook(&StalledSync::hook);
    int32_t first = 1, second = 1;
    std::thread flush([&] { first = zt_history_flush(m); });
    ASSERT_TRUE(StalledSync::wait_for_stall(1));

    const auto start = std::chrono::steady_clock::now();
    zt_sample sample{};
    EXPECT_EQ(zt_monitor_read(m, &id, 1, &sample), 1);
    EXPECT_EQ(sample.status, ZT_SAMPLE_VALID);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(zt_monitor_poll(m, &status), 1);  // the 60th tick's save is due
    const auto took = std::chrono::steady_clock::now() - start;
    std::thread again([&] { second = zt_history_flush(m); });
    {
        std::lock_guard lock(StalledSync::mutex);
        EXPECT_EQ(StalledSync::syncs, 1) << "no other save reached the disk while the first was stalled";
        EXPECT_FALSE(StalledSync::released);
    }
    EXPECT_LT(took, 5s) << "a read and 60 ticks waited for the stalled disk";

    StalledSync::release();
    flush.join();
    again.join();
    zt::set_file_step_hook(nullptr);
    EXPECT_EQ(first, ZT_OK);
    EXPECT_EQ(second, ZT_OK);
    EXPECT_EQ(StalledSync::syncs, 2);
    EXPECT_EQ(saved_sequence(path), 2u);
    EXPECT_EQ(zt_monitor_free(m), ZT_OK);
    EXPECT_EQ(saved_sequence(path), 3u);
    zt_shutdown();
}

// Recording again into the file being recorded: the new recording replaces
// the old one whole, however the ticks fall. No frame of the old recording
// may land in the file after the new one has taken it over.
TEST(Stress, RecordingAgainIntoTheSameFileLeavesOneWholeTrace) {
    ASSERT_EQ(zt_init(nullptr), ZT_OK);
    zt::test::ScratchFolder folder;
    const std::string path = folder.file("same.zttrace");
    zt_monitor* m = make_monitor(5, nullptr);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(zt_monitor_start(m), ZT_OK);
    int damaged = 0;
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(zt_trace_record(m, path.c_str()), ZT_OK);
        std::this_thread::sleep_for(15ms);
        ASSERT_EQ(zt_trace_record(m, path.c_str()), ZT_OK);
        std::this_thread::sleep_for(1ms);
        ASSERT_EQ(zt_trace_stop(m), ZT_OK);
        zt::TraceReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(path, error)) << error;
        zt::TraceRecord record;
        while (reader.next(record)) {
        }
        if (reader.failed()) {
            ++damaged;
            ADD_FAILURE() << "round " << round << ": " << reader.error();
            if (damaged == 3) break;
        }
    }
    EXPECT_EQ(zt_monitor_free(m), ZT_OK);
    zt_shutdown();
}

}  // namespace

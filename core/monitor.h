// The engine behind one zt_monitor handle: owns its sources, builds the
// catalogue, runs one tick per sample period (on its sampler thread, or on
// the caller's thread in step mode), commits each frame into the rings,
// history, alerts and a trace being recorded, and answers readers.
//
// Locks: the data lock guards everything readers see; the callback lock
// guards the tick callback; the wait lock serves sleeping and waking. No two
// of them are ever held together. The tick lock (outermost) keeps ticks of
// one monitor from ever running concurrently.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/alert_engine.h"
#include "core/backend.h"
#include "core/catalogue.h"
#include "core/history_file.h"
#include "core/history_store.h"
#include "core/sample_frame.h"
#include "core/sample_store.h"
#include "core/trace_file.h"
#include "zenthora.h"

namespace zt {

struct MonitorConfig {
    uint32_t backend = ZT_BACKEND_SYSTEM;
    std::string trace_path;
    double trace_speed = 1.0;  // 0: step mode for the simulated and trace sources
    uint32_t sample_ms = 1000;  // 0 means 1000
    uint32_t process_ms = 2000;  // 0 means 2000
    bool processes_enabled = true;
    std::string history_path;
    uint64_t seed = 1;
    // Sources given ready-made (tests, embedders); used whatever `backend` says.
    std::vector<std::unique_ptr<Backend>> backends;
    std::unique_ptr<ProcessSource> process_source;
};

// Process-list sort keys: ZT_SORT_*, and the two the header keeps for the
// auxiliary figures.
enum ProcessSort : uint32_t {
    kSortCpu = ZT_SORT_CPU,
    kSortMemory = ZT_SORT_MEMORY,
    kSortDisk = ZT_SORT_DISK,
    kSortAuxRates = 3,
    kSortAuxValue = 4,
    kSortName = ZT_SORT_NAME,
};

// The longest sampler period, in microseconds: a deadline this far ahead
// still fits the clock's nanosecond count. A replay's period is
// sample_ms * 1000 / speed; a speed so small that it passes this is refused
// at creation. The other sources never divide by the speed, so any finite
// speed >= 0 suits them.
inline constexpr double kMaxPeriodUs = 9.0e15;

// Step-mode frames start at 2026-01-01T00:00:00Z.
inline constexpr int64_t kStepEpochMs = 1767225600000;

class Monitor {
public:
    explicit Monitor(MonitorConfig config);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Threads and stepping.
    void start();
    void set_paused(bool paused) noexcept { paused_.store(paused); }
    int poll(zt_monitor_status& out);
    void set_processes_enabled(bool on);
    void set_tick_callback(zt_tick_fn fn, void* user);
    void tick();
    void sample_processes(int64_t now_ms);

    bool step_mode() const noexcept { return step_mode_; }
    uint32_t sample_ms() const noexcept { return config_.sample_ms; }
    uint32_t process_ms() const noexcept { return config_.process_ms; }

    // Readers: each takes the data lock once and copies.
    CataloguePtr catalogue() const;
    uint32_t generation() const;
    zt_monitor_status stamp() const;
    bool ring_info(int32_t id, zt_ring_view& out) const;
    std::vector<zt_history_point> ring(int32_t id, uint32_t tier, int64_t from_ms, int64_t to_ms) const;
    // The same points by metric key, whatever its id is now: a key no
    // longer in the catalogue has no live ring but keeps its history.
    std::vector<zt_history_point> ring_by_key(std::string_view key, uint32_t tier, int64_t from_ms,
                                              int64_t to_ms) const;
    void read_latest(const int32_t* ids, int32_t n, zt_sample* out) const;
    bool latest_by_key(std::string_view key, double& value) const;
    std::vector<ProcessInfo> processes(uint32_t sort) const;

    // History. save_history waits for a save under way, then writes its
    // own and answers for it.
    void clear_history();
    int32_t save_history(std::string& error);

    // Trace recording. A recording that failed while the monitor wrote it
    // is reported once, by the next start_trace or stop_trace.
    bool start_trace(const std::string& path, std::string& error);
    bool stop_trace(std::string& error);

    // Alerts.
    void set_alert_rules(std::vector<zt_alert_rule> rules);
    int32_t poll_alerts(zt_alert_event* out, int32_t cap);

private:
    struct Range {
        uint32_t first = 0;
        uint32_t end = 0;
    };
    // After a rebuild whose describe threw, sources are in one of three
    // states until a rebuild succeeds.
    enum class SourceIds : uint8_t {
        Published,  // ids of the published catalogue
        Pending,    // ids of the abandoned catalogue: sampled aside, mapped by key
        Unknown,    // the source that threw: not sampled
    };

    void rebuild_catalogue(bool keep_generation);
    void describe_all(Catalogue& next, std::vector<Range>& ranges);
    void enter_failed_rebuild(std::shared_ptr<Catalogue> partial, std::vector<Range> ranges);
    void sample_backend(size_t index);
    void commit_frame(const SampleFrame& frame, double tick_ms);
    void record_history(const Catalogue& catalogue, int64_t t_ms);
    void evaluate_alerts(int64_t t_ms);
    void write_trace(const Catalogue& catalogue, const SampleFrame& frame);
    int32_t write_history(bool wait, std::string& error);
    void stop();
    void sampler_loop();
    void processes_loop();

    MonitorConfig config_;
    bool step_mode_ = false;
    std::vector<std::unique_ptr<Backend>> backends_;
    std::unique_ptr<ProcessSource> process_source_;

    mutable std::mutex data_lock_;
    SampleStore store_;  // holds the published catalogue
    std::vector<ProcessInfo> processes_;
    HistoryStore history_;
    std::vector<SeriesHistory*> history_cache_;
    uint64_t history_cache_epoch_ = 0;
    uint32_t history_cache_generation_ = 0;
    AlertEngine alerts_;
    uint64_t frames_committed_ = 0;
    uint64_t frames_polled_ = 0;
    zt_monitor_status status_{};
    std::vector<Range> ranges_;

    // The trace recording, written after each commit outside the data lock
    // so that readers never wait on its disk writes. Never held with the
    // data lock.
    std::mutex trace_lock_;
    std::unique_ptr<TraceWriter> trace_;  // under trace_lock_
    std::string trace_failure_;           // a recording that failed, not yet reported; under trace_lock_

    // History saves run one at a time in the order they encode: save_lock_
    // is taken before the data lock and held to the end of the write.
    std::mutex save_lock_;
    std::vector<uint8_t> save_bytes_;                                 // under save_lock_
    HistoryFileAccess history_access_ = HistoryFileAccess::kReplace;  // under save_lock_
    uint64_t history_sequence_ = 0;  // the last save's sequence; under save_lock_

    // Owned by the ticking thread (under the tick lock).
    std::mutex tick_lock_;
    SampleFrame frame_;
    SampleFrame previous_frame_;
    uint64_t tick_count_ = 0;
    bool rebuild_failed_ = false;
    std::vector<SourceIds> source_ids_;
    std::shared_ptr<const Catalogue> pending_catalogue_;
    std::vector<Range> pending_ranges_;
    std::vector<uint32_t> pending_to_published_;
    SampleFrame pending_frame_;

    std::mutex callback_lock_;
    zt_tick_fn tick_fn_ = nullptr;
    void* tick_user_ = nullptr;

    std::mutex wait_lock_;
    std::condition_variable wake_;
    std::atomic<bool> running_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> processes_enabled_{false};
    std::thread sampler_thread_;
    std::thread processes_thread_;
};

}  // namespace zt

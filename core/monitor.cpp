/*
 * Drives a set of sampling sources and publishes what they report to concurrent readers. A tick,
 * run by the sampler thread or by poll in step mode, refreshes the catalogue if a source's layout
 * changed, fills a frame, and commits it to the store, the history and the alerts under the data
 * lock. The trace is written after that lock is released, and the tick callback comes last.
 * Process lists are sampled separately, by their own thread or at the end of a stepped tick. The
 * tick, data, trace, save, wait and callback locks each cover a different part, so that slow work
 * does not hold up readers.
 */
#include "core/monitor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include "core/clock.h"
#include "core/errors.h"
#include "core/fake_backend.h"
#include "core/history_file.h"
#include "core/log.h"
#include "core/platform/platform.h"
#include "core/trace_backend.h"

namespace zt {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void name_thread(const char* name) { platform::set_thread_name(name); }

// Sort keys: NaN sorts as the smallest value so the order stays strict.
double sort_value(double v) { return std::isnan(v) ? -std::numeric_limits<double>::infinity() : v; }

// Byte order, case-sensitive: "Z" sorts before "a", and a name that is a prefix of another comes
// first.
bool name_less(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);  // memcmp compares as unsigned bytes
    return c != 0 ? c < 0 : a.size() < b.size();
}

}  // namespace

// Sources are chosen first, then saved history is loaded, then the first catalogue is built. A bad
// backend choice, an unreadable trace or a source that fails to describe itself makes construction
// throw.
Monitor::Monitor(MonitorConfig config) : config_(std::move(config)) {
    if (config_.sample_ms == 0) config_.sample_ms = 1000;
    if (config_.process_ms == 0) config_.process_ms = 2000;

    // Ready-made backends win over the backend setting. A trace_speed of zero selects step mode,
    // in which no threads run and poll advances time; the system backend has no such mode.
    if (!config_.backends.empty()) {
        backends_ = std::move(config_.backends);
        process_source_ = std::move(config_.process_source);
        step_mode_ = config_.trace_speed == 0.0;
    } else {
        switch (config_.backend) {
            case ZT_BACKEND_SYSTEM:
                backends_ = win::make_os_backends();
                if (config_.processes_enabled) process_source_ = win::make_os_process_source();
                break;
            case ZT_BACKEND_FAKE:
                backends_.push_back(std::make_unique<FakeBackend>(config_.seed));
                if (config_.processes_enabled)
                    process_source_ = std::make_unique<FakeProcessSource>(config_.seed);
                step_mode_ = config_.trace_speed == 0.0;
                break;
            case ZT_BACKEND_TRACE: {
                if (config_.trace_path.empty()) throw ArgumentError("trace_path is empty");
                auto trace = std::make_unique<TraceBackend>(config_.trace_path);
                if (!trace->error().empty())
                    throw IoError("Cannot read trace " + config_.trace_path + ": " + trace->error());
                backends_.push_back(std::move(trace));
                step_mode_ = config_.trace_speed == 0.0;
                break;
            }
            default:
                throw ArgumentError("unknown backend");
        }
    }
    // The config lives as long as the monitor, so leftovers are dropped here, including a process
    // source that was passed without backends.
    config_.backends.clear();
    config_.process_source.reset();
    if (!config_.processes_enabled) process_source_.reset();
    processes_enabled_.store(config_.processes_enabled);
    source_ids_.assign(backends_.size(), SourceIds::Published);

    // A history file that can't be loaded costs only a warning; the monitor still starts.
    if (!config_.history_path.empty()) {
        std::string error;
        load_history_file(history_, config_.history_path, error, history_access_);
        if (!error.empty()) log_printf(kLogWarn, "history %s: %s", config_.history_path.c_str(), error.c_str());
    }

    rebuild_catalogue(false);
}

Monitor::~Monitor() {
    try {
        stop();
    } catch (...) {
        // Destruction goes on whatever the final save or close did.
    }
}

// ---------------------------------------------------------------------------
// Catalogue

void Monitor::describe_all(Catalogue& next, std::vector<Range>& ranges) {
    // Each source appends its metrics to the same catalogue, and its range is half-open: sources
    // adding three and two metrics get [0, 3) and [3, 5).
    ranges.clear();
    for (auto& backend : backends_) {
        Range r;
        r.first = static_cast<uint32_t>(next.size());
        // The range is stored before describe runs, so after an exception the last range belongs
        // to the source that threw.
        ranges.push_back(r);
        backend->describe(next);
        ranges.back().end = static_cast<uint32_t>(next.size());
    }
}

// Descriptions are gathered without the data lock, so readers keep using the old catalogue
// meanwhile. keep_generation is false only for the constructor's build, which has nothing
// published to fall back on.
void Monitor::rebuild_catalogue(bool keep_generation) {
    auto next = std::make_shared<Catalogue>();
    std::vector<Range> ranges;
    try {
        describe_all(*next, ranges);
    } catch (...) {
        if (!keep_generation) throw;  // the first build: creation fails
        // The sources described before the one that threw now hold ids of
        // `next`; the last range is the one that threw.
        if (!ranges.empty()) ranges.back().end = static_cast<uint32_t>(next->size());
        enter_failed_rebuild(std::move(next), std::move(ranges));
        throw;
    }

    std::lock_guard lock(data_lock_);
    // The generation must rise for readers to notice the change: if 7 is published and the new
    // catalogue says 1, it becomes 8. At the largest value it stays put rather than wrap to zero.
    if (keep_generation && next->generation() <= store_.catalogue()->generation()) {
        uint32_t current = store_.catalogue()->generation();
        next->set_generation(current == std::numeric_limits<uint32_t>::max() ? current : current + 1);
    }
    store_.rebuild(next);
    // Ranges and source states change together with the store: from here the ids the sources hold
    // are those of the published catalogue again.
    ranges_ = std::move(ranges);
    rebuild_failed_ = false;
    source_ids_.assign(backends_.size(), SourceIds::Published);
    pending_catalogue_.reset();
    log_printf(kLogInfo, "catalogue generation %u: %d metrics", next->generation(), static_cast<int>(next->size()));
}

// Records which ids each source now holds, so ticks can go on with the published catalogue. If the
// second of three sources threw, the first is Pending, the second Unknown, and the third keeps its
// state unless it was Pending.
void Monitor::enter_failed_rebuild(std::shared_ptr<Catalogue> partial, std::vector<Range> ranges) {
    rebuild_failed_ = true;
    size_t thrower = ranges.empty() ? 0 : ranges.size() - 1;
    for (size_t i = 0; i < backends_.size(); ++i) {
        if (i < thrower) source_ids_[i] = SourceIds::Pending;
        else if (i == thrower) source_ids_[i] = SourceIds::Unknown;
        // Sources after the one that threw did not describe: a published one
        // keeps its ids, but one still holding ids of an earlier abandoned
        // catalogue has lost its mapping with it.
        else if (source_ids_[i] == SourceIds::Pending) source_ids_[i] = SourceIds::Unknown;
    }
    // The readers' accessor takes the data lock, so this must not run while that lock is held.
    CataloguePtr published = catalogue();
    // Metrics are matched by key, since positions may differ between the two catalogues. A metric
    // the published one lacks maps to kNoMetric and its samples are dropped.
    pending_to_published_.assign(partial->size(), kNoMetric);
    for (uint32_t id = 0; id < partial->size(); ++id)
        pending_to_published_[id] = published->find((*partial)[id].key);
    pending_ranges_ = std::move(ranges);
    pending_catalogue_ = std::move(partial);
}

// ---------------------------------------------------------------------------
// Tick and commit

void Monitor::sample_backend(size_t index) {
    Backend& backend = *backends_[index];
    // The state tells which catalogue the source's ids refer to, and so whether it may write
    // straight into frame_.
    switch (source_ids_[index]) {
        case SourceIds::Published:
            backend.sample(frame_);
            break;
        case SourceIds::Pending: {
            // The source writes under its pending ids into a scratch frame; each sample is then
            // copied to the published id with the same key.
            pending_frame_.t_ms = frame_.t_ms;
            backend.sample(pending_frame_);
            frame_.t_ms = pending_frame_.t_ms;  // a replay source stamps its recorded time
            const Range& r = pending_ranges_[index];
            for (uint32_t id = r.first; id < r.end; ++id) {
                uint32_t to = pending_to_published_[id];
                if (to != kNoMetric && to < frame_.values.size())
                    frame_.set(to, pending_frame_.values[id], pending_frame_.status[id]);
            }
            break;
        }
        case SourceIds::Unknown:
            // Its ids can't be mapped, so it isn't sampled and its metrics stay as the frame's
            // reset left them.
            break;
    }
}

void Monitor::tick() {
    // Held for the whole tick, because the frames, the tick count and the source states have no
    // other guard.
    std::lock_guard tick_guard(tick_lock_);
    const Clock::time_point start = Clock::now();

    bool rebuilt = false;
    // Layout checks happen on every tenth tick, not on the very first, whose catalogue is new.
    // Stepped and replayed monitors check each tick, so a change takes effect in the frame where
    // it occurs.
    if ((tick_count_ % 10 == 0 && tick_count_ != 0) || step_mode_ || config_.backend == ZT_BACKEND_TRACE) {
        bool changed = rebuild_failed_;  // a failed rebuild is retried at the next check
        for (auto& backend : backends_)
            if (backend->layout_changed()) changed = true;
        if (changed) {
            rebuilt = true;
            try {
                // A failure leaves the published catalogue in use, and the tick goes on with the
                // source states set by enter_failed_rebuild.
                rebuild_catalogue(true);
            } catch (const std::exception& e) {
                log_printf(kLogError, "catalogue rebuild failed: %s", e.what());
            }
        }
    }

    size_t n;
    {
        std::lock_guard lock(data_lock_);
        // Read after a possible rebuild, so the frame is sized for the catalogue it will be
        // committed against.
        n = store_.size();
    }
    // The last frame is kept for slow sources, which repeat their samples from it.
    std::swap(frame_, previous_frame_);
    // Stepped time depends only on the tick count: with sample_ms at 1000 the third tick, count 2,
    // is stamped kStepEpochMs + 2000.
    frame_.t_ms = step_mode_ ? kStepEpochMs + static_cast<int64_t>(config_.sample_ms) * static_cast<int64_t>(tick_count_)
                             : wall_clock_ms();
    frame_.reset(n);
    if (rebuild_failed_) {
        pending_frame_.reset(pending_catalogue_->size());
    }

    for (size_t i = 0; i < backends_.size(); ++i) {
        Backend& backend = *backends_[i];
        // Slow sources are read on ticks 0, 10, 20 and so on.
        if (!backend.is_slow() || tick_count_ % 10 == 0) {
            const Clock::time_point t0 = Clock::now();
            sample_backend(i);
            double took = ms_since(t0);
            if (took > 50.0) log_printf(kLogWarn, "backend %s took %.1f ms", backend.name(), took);
        } else if (!rebuilt && source_ids_[i] == SourceIds::Published &&
                   previous_frame_.values.size() == frame_.values.size() && i < ranges_.size()) {
            // Between its readings a slow source repeats its last samples. This holds only while
            // ids keep their meaning, so it is skipped after a rebuild attempt, for unpublished
            // ids or when the frame size changed.
            const Range& r = ranges_[i];
            for (uint32_t id = r.first; id < r.end && id < frame_.values.size(); ++id)
                frame_.set(id, previous_frame_.values[id], previous_frame_.status[id]);
        }
    }

    // Counted before the commit, so an exception there doesn't make the next tick reuse this
    // number and its stepped time.
    ++tick_count_;
    commit_frame(frame_, ms_since(start));

    // Step mode has no process thread, so the list is taken here and gets the frame's own time.
    if (step_mode_ && processes_enabled_.load() && process_source_ != nullptr) sample_processes(frame_.t_ms);

    // The count is already raised, so saves fall on the 60th, 120th and later multiples of 60.
    if (!config_.history_path.empty() && tick_count_ % 60 == 0) {
        std::string error;
        if (write_history(false, error) != ZT_OK) log_printf(kLogWarn, "history: %s", error.c_str());
    }

    // The data lock is free here, so the callback can call the readers and finds the new frame
    // committed.
    std::lock_guard cb(callback_lock_);
    if (tick_fn_ != nullptr) tick_fn_(tick_user_);
}

void Monitor::commit_frame(const SampleFrame& frame, double tick_ms) {
    CataloguePtr catalogue;
    {
        // One lock spans the store, history, alerts and status, so a reader never sees a status
        // from one frame with values from another.
        std::lock_guard lock(data_lock_);
        catalogue = store_.catalogue();
        // The store must take the frame first: history and alerts both read its latest samples.
        CommitCounts counts = store_.commit(frame);
        record_history(*catalogue, frame.t_ms);
        evaluate_alerts(frame.t_ms);
        ++frames_committed_;
        status_.t_ms = frame.t_ms;
        status_.frames = frames_committed_;
        status_.generation = catalogue->generation();
        status_.valid = counts.valid;
        status_.missing = counts.missing;
        status_.tick_ms = tick_ms;
    }
    // Only the ticking thread commits, so frames reach the trace in order.
    std::lock_guard lock(trace_lock_);
    if (trace_ != nullptr) write_trace(*catalogue, frame);
}

void Monitor::record_history(const Catalogue& catalogue, int64_t t_ms) {
    const size_t n = catalogue.size();
    // The cache spares a key lookup per metric and frame. It is dropped when the history's epoch,
    // the generation or the size changes, since a stored pointer may then be stale or belong to
    // another metric's id.
    if (history_cache_epoch_ != history_.epoch() || history_cache_generation_ != catalogue.generation() ||
        history_cache_.size() != n) {
        history_cache_.assign(n, nullptr);
        history_cache_epoch_ = history_.epoch();
        history_cache_generation_ = catalogue.generation();
    }
    std::span<const zt_sample> latest = store_.latest();
    for (uint32_t id = 0; id < n; ++id) {
        // A missing sample leaves a gap in the history instead of a false value, and metrics
        // without the lowest recorded bit are not kept.
        if (latest[id].status == kSampleMissing || (catalogue[id].recorded & 1u) == 0) continue;
        SeriesHistory*& series = history_cache_[id];
        if (series == nullptr) series = &history_.series(catalogue[id].key);
        HistoryStore::record(*series, t_ms, latest[id].value);
    }
}

void Monitor::evaluate_alerts(int64_t t_ms) {
    const Catalogue& catalogue = *store_.catalogue();
    std::span<const zt_sample> latest = store_.latest();
    // Rules name metrics by key, so they carry over a catalogue rebuild. False tells the
    // evaluation that there is no value for an unknown key or a missing sample.
    alerts_.evaluate_all(t_ms, [&](std::string_view key, double& value) {
        uint32_t id = catalogue.find(key);
        if (id == kNoMetric || id >= latest.size() || latest[id].status == kSampleMissing) return false;
        value = latest[id].value;
        return true;
    });
}

void Monitor::write_trace(const Catalogue& catalogue, const SampleFrame& frame) {
    // The caller holds trace_lock_. The catalogue goes first because the frame's values are
    // identified by position in it.
    trace_->write_catalogue(catalogue);  // written only when its generation is new to this file
    trace_->write_frame(frame);
    if (!trace_->recording()) {
        // The writer logged it; the host hears of it at its next trace call.
        trace_failure_ = trace_->failure();
        trace_.reset();
    }
}

// ---------------------------------------------------------------------------
// Threads

void Monitor::start() {
    // In step mode poll does the ticking, so no threads are started.
    if (step_mode_) return;
    // The exchange lets just one caller start the threads; a call while running does nothing.
    if (running_.exchange(true)) return;
    try {
        sampler_thread_ = std::thread([this] { sampler_loop(); });
        if (process_source_ != nullptr) processes_thread_ = std::thread([this] { processes_loop(); });
    } catch (...) {
        // Leave the monitor not running and freeable.
        running_.store(false);
        { std::lock_guard lock(wait_lock_); }
        wake_.notify_all();
        if (sampler_thread_.joinable()) sampler_thread_.join();
        throw;
    }
}

void Monitor::sampler_loop() {
    name_thread("Orvek sampler");
    Clock::time_point deadline = Clock::now();
    // A replay at speed 2.0 with sample_ms at 1000 ticks every 500 ms; other backends run at speed
    // 1.
    double speed = config_.backend == ZT_BACKEND_TRACE && config_.trace_speed > 0.0 ? config_.trace_speed : 1.0;
    // Bounded below so a sampler never spins, and above so a crawling replay
    // neither overflows the conversion nor the deadline arithmetic.
    const double us = std::clamp(std::trunc(config_.sample_ms * 1000.0 / speed), 1000.0, kMaxPeriodUs);
    const auto period = std::chrono::microseconds(static_cast<int64_t>(us));
    while (running_.load()) {
        if (!paused_.load()) {
            try {
                tick();
            } catch (const std::exception& e) {
                log_printf(kLogError, "sampler tick failed: %s", e.what());
            }
        }
        // Adding to the old deadline keeps ticks from drifting by their own duration. A late
        // sampler skips what it missed: with a 1000 ms period, a deadline of 5000 and the clock at
        // 5300, the next tick is due at 6300.
        deadline += period;
        Clock::time_point now = Clock::now();
        if (deadline < now) deadline = now + period;
        std::unique_lock lock(wait_lock_);
        // The predicate ends the wait early on stop and sends spurious wake-ups back to sleep.
        wake_.wait_until(lock, deadline, [&] { return !running_.load(); });
    }
}

void Monitor::processes_loop() {
    name_thread("Orvek processes");
    while (running_.load()) {
        if (processes_enabled_.load()) {
            if (!paused_.load()) {
                try {
                    sample_processes(wall_clock_ms());
                } catch (const std::exception& e) {
                    log_printf(kLogError, "process sampling failed: %s", e.what());
                }
            }
            std::unique_lock lock(wait_lock_);
            // The period runs from the end of a sampling, so a slow listing is still followed by a
            // full pause. A deadline beyond the clock's range is held at its maximum.
            Clock::time_point now = Clock::now();
            auto period = std::chrono::milliseconds(config_.process_ms);
            Clock::time_point deadline = now < Clock::time_point::max() - period ? now + period : Clock::time_point::max();
            wake_.wait_until(lock, deadline, [&] { return !running_.load() || !processes_enabled_.load(); });
        } else {
            // While disabled the thread sleeps without a deadline until it is enabled or stopped.
            std::unique_lock lock(wait_lock_);
            wake_.wait(lock, [&] { return !running_.load() || processes_enabled_.load(); });
        }
    }
}

void Monitor::stop() {
    // Taking and releasing the wait lock before the notify matters: a thread that has just seen
    // the old flag is then already waiting, so the wake-up can't be lost. Joining comes before the
    // trace is closed and the history saved, so the threads add nothing after that.
    if (running_.exchange(false)) {
        { std::lock_guard lock(wait_lock_); }
        wake_.notify_all();
        if (sampler_thread_.joinable()) sampler_thread_.join();
        if (processes_thread_.joinable()) processes_thread_.join();
    }
    {
        std::lock_guard lock(trace_lock_);
        if (trace_ != nullptr) {
            trace_->close();
            trace_.reset();
        }
    }
    std::string error;
    // The final save waits for one already under way, since skipping it could lose the newest
    // points.
    if (!config_.history_path.empty() && write_history(true, error) != ZT_OK)
        log_printf(kLogWarn, "history: %s", error.c_str());
}

// Returns 1 only if a frame was committed since the last poll. Three commits between two polls
// give a single 1 with the newest status. In step mode the call makes the frame itself unless
// paused.
int Monitor::poll(zt_monitor_status& out) {
    if (step_mode_ && !paused_.load()) tick();
    std::lock_guard lock(data_lock_);
    if (frames_committed_ == frames_polled_) return 0;
    out = status_;
    frames_polled_ = frames_committed_;
    return 1;
}

void Monitor::set_tick_callback(zt_tick_fn fn, void* user) {
    // The tick holds this lock during the callback, so once another thread returns from here the
    // old function is no longer running and its user data can go.
    std::lock_guard lock(callback_lock_);
    tick_fn_ = fn;
    tick_user_ = user;
}

// ---------------------------------------------------------------------------
// Processes

void Monitor::sample_processes(int64_t now_ms) {
    if (process_source_ == nullptr) return;
    // Listing can be slow, so it runs without the data lock. The replaced list ends up in fresh,
    // which is declared before the lock and so is freed after its release.
    std::vector<ProcessInfo> fresh;
    process_source_->list(fresh, now_ms);
    std::lock_guard lock(data_lock_);
    // Checked again under the lock: a listing begun before processes were disabled must not bring
    // back the list that was cleared.
    if (processes_enabled_.load()) processes_.swap(fresh);
}

void Monitor::set_processes_enabled(bool on) {
    {
        std::lock_guard lock(wait_lock_);
        // The flag changes under the wait lock so the process thread can't miss it between its
        // check and its sleep. Without a source it stays off.
        processes_enabled_.store(on && process_source_ != nullptr);
    }
    if (!on) {
        // Declared before the lock, so the old list is freed once readers can go on.
        std::vector<ProcessInfo> dropped;
        std::lock_guard lock(data_lock_);
        processes_.swap(dropped);
    }
    wake_.notify_all();
}

std::vector<ProcessInfo> Monitor::processes(uint32_t sort) const {
    if (sort > kSortName) throw ArgumentError("unknown sort");
    std::vector<ProcessInfo> list;
    {
        std::lock_guard lock(data_lock_);
        // Readers sort their own copy, so the lock is held just for copying.
        list = processes_;
    }
    // Largest first; the stable sort leaves equal processes in the order their source listed them.
    auto by = [&](auto key) {
        std::stable_sort(list.begin(), list.end(),
                         [&](const ProcessInfo& a, const ProcessInfo& b) { return sort_value(key(a)) > sort_value(key(b)); });
    };
    switch (sort) {
        case kSortCpu: by([](const ProcessInfo& p) { return p.cpu; }); break;
        // The count passes through int64_t, so a 64-bit value with its top bit set becomes
        // negative and sorts last.
        case kSortMemory:
            by([](const ProcessInfo& p) { return static_cast<double>(static_cast<int64_t>(p.private_bytes)); });
            break;
        case kSortDisk: by([](const ProcessInfo& p) { return p.disk_read + p.disk_write; }); break;
        case kSortAuxRates: by([](const ProcessInfo& p) { return p.aux_rate_1 + p.aux_rate_2; }); break;
        case kSortAuxValue: by([](const ProcessInfo& p) { return p.aux_value; }); break;
        // Names sort ascending, unlike the numeric keys.
        case kSortName:
            std::stable_sort(list.begin(), list.end(),
                             [](const ProcessInfo& a, const ProcessInfo& b) { return name_less(a.name, b.name); });
            break;
    }
    return list;
}

// ---------------------------------------------------------------------------
// Readers

CataloguePtr Monitor::catalogue() const {
    std::lock_guard lock(data_lock_);
    // The caller shares ownership, so its catalogue stays valid when a rebuild publishes another.
    return store_.catalogue();
}

uint32_t Monitor::generation() const {
    std::lock_guard lock(data_lock_);
    return store_.catalogue()->generation();
}

zt_monitor_status Monitor::stamp() const {
    std::lock_guard lock(data_lock_);
    return status_;
}

bool Monitor::ring_info(int32_t id, zt_ring_view& out) const {
    std::lock_guard lock(data_lock_);
    return store_.ring_info(id, out);
}

std::vector<zt_history_point> Monitor::ring(int32_t id, uint32_t tier, int64_t from_ms, int64_t to_ms) const {
    std::lock_guard lock(data_lock_);
    // The sign is checked before the cast, which would turn -1 into a huge index. Tier 0 reads the
    // live ring; other tiers look up the history by the metric's key.
    if (id < 0 || static_cast<size_t>(id) >= store_.size()) throw RangeError("metric id out of range");
    if (tier == 0) return store_.ring(id, from_ms, to_ms);
    return history_.query((*store_.catalogue())[static_cast<uint32_t>(id)].key, tier, from_ms, to_ms);
}

std::vector<zt_history_point> Monitor::ring_by_key(std::string_view key, uint32_t tier, int64_t from_ms,
                                                   int64_t to_ms) const {
    std::lock_guard lock(data_lock_);
    // History is asked by key alone, so it can answer for a metric the current catalogue no longer
    // has. In tier 0 an unknown key gives an empty result, not an error.
    if (tier != 0) return history_.query(key, tier, from_ms, to_ms);
    uint32_t id = store_.catalogue()->find(key);
    if (id == kNoMetric) return {};
    return store_.ring(static_cast<int32_t>(id), from_ms, to_ms);
}

void Monitor::read_latest(const int32_t* ids, int32_t n, zt_sample* out) const {
    std::lock_guard lock(data_lock_);
    store_.read_latest(ids, n, out);
}

bool Monitor::latest_by_key(std::string_view key, double& value) const {
    std::lock_guard lock(data_lock_);
    return store_.latest_by_key(key, value);
}

// ---------------------------------------------------------------------------
// History, trace, alerts

// The bytes are encoded under the data lock and written after it is
// released, so no reader and no commit waits on the disk. A periodic save
// (wait false) that finds another under way is skipped: the next is due 60
// ticks later.
int32_t Monitor::write_history(bool wait, std::string& error) {
    std::unique_lock save(save_lock_, std::defer_lock);
    if (wait)
        save.lock();
    else if (!save.try_lock())
        return ZT_OK;
    {
        std::lock_guard lock(data_lock_);
        // The save lock stays held until the write ends and guards save_bytes_, so the buffer
        // can't be overwritten once the data lock is gone. The save lock is taken before the data
        // lock, and that order must be kept.
        encode_history_file(history_, save_bytes_);
    }
    return write_history_file(save_bytes_, config_.history_path, history_access_, history_sequence_, error)
               ? ZT_OK
               : ZT_ERR_IO;
}

void Monitor::clear_history() {
    std::lock_guard lock(data_lock_);
    history_.clear();
}

int32_t Monitor::save_history(std::string& error) {
    if (config_.history_path.empty()) return ZT_OK;
    return write_history(true, error);
}

bool Monitor::start_trace(const std::string& path, std::string& error) {
    auto writer = std::make_unique<TraceWriter>();
    std::lock_guard lock(trace_lock_);
    // An earlier recording's failure is reported once in place of starting; the next call can then
    // open its file.
    if (!trace_failure_.empty()) {
        error = std::move(trace_failure_);
        trace_failure_.clear();
        return false;
    }
    // Opened under the lock: the new file may be the one being recorded,
    // which the open truncates, and no frame of the old recording may land
    // in it after that.
    if (!writer->open(path, error)) return false;
    if (trace_ != nullptr) trace_->close();  // its last records stand; a failure here has no one to tell
    // Reached only after a successful open, so a path that can't be opened leaves the current
    // recording running.
    trace_ = std::move(writer);
    return true;
}

bool Monitor::stop_trace(std::string& error) {
    std::lock_guard lock(trace_lock_);
    if (trace_ != nullptr) {
        // Closing can itself fail, so the failure is read after it and before the writer is
        // destroyed.
        trace_->close();
        if (!trace_->failure().empty()) trace_failure_ = trace_->failure();
        trace_.reset();
    }
    // True also when nothing was being recorded. Otherwise the failure comes from this close or
    // from a write that ended the recording earlier.
    if (trace_failure_.empty()) return true;
    error = std::move(trace_failure_);
    // A moved-from string has unspecified content; clearing it keeps the same failure from being
    // reported twice.
    trace_failure_.clear();
    return false;
}

void Monitor::set_alert_rules(std::vector<zt_alert_rule> rules) {
    // Commits evaluate the rules under this lock, so a frame sees either the old set or the new
    // one.
    std::lock_guard lock(data_lock_);
    alerts_.set_rules(std::move(rules));
}

int32_t Monitor::poll_alerts(zt_alert_event* out, int32_t cap) {
    std::lock_guard lock(data_lock_);
    return alerts_.poll(out, cap);
}

}  // namespace zt

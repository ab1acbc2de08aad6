// The C interface of monitors: create, free, run, read.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/library.h"
#include "core/monitor.h"
#include "core/monitor_handle.h"
#include "core/status.h"
#include "zenthora.h"

using namespace zt;

namespace {

// Stops at the first bad field by throwing ArgumentError, before a monitor exists. Both paths are
// copied into strings, a null pointer becoming an empty one, and zero periods pass through
// unchanged.
MonitorConfig config_from(const zt_monitor_options& o) {
    MonitorConfig c;
    if (o.backend > ZT_BACKEND_TRACE) throw ArgumentError("unknown backend");
    c.backend = o.backend;
    c.trace_path = o.trace_path != nullptr ? o.trace_path : "";
    // Written as a negated >= so that NaN, which fails every comparison, is refused too; isfinite
    // then refuses infinity.
    if (!(o.trace_speed >= 0.0) || !std::isfinite(o.trace_speed)) throw ArgumentError("trace_speed must be >= 0");
    // With sample_ms 0, taken as 1000, the period is 1000000 / speed microseconds, so speeds below
    // about 1.1e-10 pass kMaxPeriodUs. Speed 0 means step mode and must not reach the division.
    // The 1000.0 makes the product a double, so a large sample_ms cannot wrap.
    if (o.backend == ZT_BACKEND_TRACE && o.trace_speed > 0.0 &&
        (o.sample_ms == 0 ? 1000.0 : o.sample_ms) * 1000.0 / o.trace_speed > kMaxPeriodUs)
        throw ArgumentError("trace_speed is too small");
    c.trace_speed = o.trace_speed;
    c.sample_ms = o.sample_ms;
    c.process_ms = o.process_ms;
    c.processes_enabled = o.processes_enabled != 0;
    c.history_path = o.history_path != nullptr ? o.history_path : "";
    c.seed = o.seed;
    return c;
}

}  // namespace

extern "C" {

ZT_API zt_monitor* zt_monitor_create(const zt_monitor_options* options) {
    return guarded_value<zt_monitor*>(nullptr, [&]() -> zt_monitor* {
        if (!library_initialized()) {
            set_last_error(ZT_ERR_STATE, "zt_init has not been called");
            return nullptr;
        }
        if (options == nullptr) throw ArgumentError("options must not be NULL");
        if (options->size < 4 || options->size > sizeof(zt_monitor_options))
            throw ArgumentError("zt_monitor_options.size is wrong");
        // Only the caller's stated size is copied over a zeroed struct, so a shorter struct leaves
        // the remaining fields at zero instead of reading past its end.
        zt_monitor_options o{};
        std::memcpy(&o, options, options->size);
        MonitorConfig config = config_from(o);
        // The cell comes first so that a throwing Monitor constructor leaves nothing behind: the
        // unique_ptr frees the cell, and no later allocation can strand a finished monitor.
        auto cell = std::make_unique<zt_monitor>();
        cell->monitor = new Monitor(std::move(config));
        clear_last_error();
        return cell.release();
    });
}

// Takes NULL as a no-op, unlike the calls that go through monitor_of. The cell has no destructor
// of its own, so the monitor is deleted separately and first. The handle must not be used
// afterwards, since its null check would read freed memory.
ZT_API int32_t zt_monitor_free(zt_monitor* monitor) {
    return guarded([&]() -> int32_t {
        if (monitor == nullptr) return ZT_OK;
        delete monitor->monitor;
        delete monitor;
        return ZT_OK;
    });
}

ZT_API int32_t zt_monitor_start(zt_monitor* monitor) {
    return guarded([&]() -> int32_t {
        monitor_of(monitor).start();
        return ZT_OK;
    });
}

// Stores an atomic flag and returns without waiting for a tick already running.
ZT_API int32_t zt_monitor_pause(zt_monitor* monitor, int32_t paused) {
    return guarded([&]() -> int32_t {
        monitor_of(monitor).set_paused(paused != 0);
        return ZT_OK;
    });
}

ZT_API int32_t zt_monitor_poll(zt_monitor* monitor, zt_monitor_status* out) {
    return guarded([&]() -> int32_t {
        if (out == nullptr) throw ArgumentError("out must not be NULL");
        return monitor_of(monitor).poll(*out);
    });
}

ZT_API uint32_t zt_monitor_generation(zt_monitor* monitor) {
    return guarded_value<uint32_t>(0, [&] { return monitor_of(monitor).generation(); });
}

// Returns the full count even when cap is smaller: with 50 metrics and cap 20, entries 0 to 19 are
// filled and 50 comes back. The index in out is the metric id.
ZT_API int32_t zt_monitor_metrics(zt_monitor* monitor, zt_metric_info* out, int32_t cap) {
    return guarded([&]() -> int32_t {
        if (check_out_cap(out, cap) != ZT_OK) return ZT_ERR_ARGUMENT;
        // Count and entries are read through this one pointer, so they describe the same
        // catalogue.
        CataloguePtr catalogue = monitor_of(monitor).catalogue();
        const auto count = static_cast<uint32_t>(catalogue->size());
        for (uint32_t id = 0; id < count && id < static_cast<uint32_t>(cap); ++id) catalogue->info(id, out[id]);
        return static_cast<int32_t>(count);
    });
}

ZT_API int32_t zt_monitor_find(zt_monitor* monitor, const char* key) {
    return guarded([&]() -> int32_t {
        if (key == nullptr) throw ArgumentError("key must not be NULL");
        CataloguePtr catalogue = monitor_of(monitor).catalogue();
        uint32_t id = catalogue->find(key);
        if (id == kNoMetric) return set_last_error(ZT_ERR_NOT_FOUND, std::string("no metric ") + key);
        // The id belongs to the catalogue searched here; after a rebuild the same key may have
        // another.
        return static_cast<int32_t>(id);
    });
}

ZT_API int32_t zt_monitor_read(zt_monitor* monitor, const int32_t* ids, int32_t n, zt_sample* out) {
    return guarded([&]() -> int32_t {
        // Null arrays are accepted when n is 0. On success the result is n itself, not a tally of
        // metrics that had a value.
        if (n < 0 || (n > 0 && (ids == nullptr || out == nullptr)))
            return set_last_error(ZT_ERR_ARGUMENT, "bad ids / n");
        monitor_of(monitor).read_latest(ids, n, out);
        return n;
    });
}

ZT_API int32_t zt_monitor_ring(zt_monitor* monitor, int32_t id, zt_ring_view* out) {
    return guarded([&]() -> int32_t {
        if (out == nullptr) throw ArgumentError("out must not be NULL");
        if (!monitor_of(monitor).ring_info(id, *out)) return set_last_error(ZT_ERR_ARGUMENT, "metric id out of range");
        return ZT_OK;
    });
}

ZT_API int32_t zt_monitor_set_processes_enabled(zt_monitor* monitor, int32_t enabled) {
    return guarded([&]() -> int32_t {
        monitor_of(monitor).set_processes_enabled(enabled != 0);
        return ZT_OK;
    });
}

ZT_API int32_t zt_monitor_set_tick_callback(zt_monitor* monitor, zt_tick_fn fn, void* user) {
    return guarded([&]() -> int32_t {
        monitor_of(monitor).set_tick_callback(fn, user);
        return ZT_OK;
    });
}

}  // extern "C"

// The C interface of history, export, trace, alerts, processes and
// formatting.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/export_file.h"
#include "core/format.h"
#include "core/monitor.h"
#include "core/monitor_handle.h"
#include "core/status.h"
#include "core/utf8.h"
#include "zenthora.h"

using namespace zt;

namespace {

void copy_text(const std::string& text, char* field, size_t cap) {
    copy_utf8_truncated(text.data(), text.size(), field, cap);
}

// Clears the record before filling it, so that padding and the rest of each text field hold zeros
// and not what the caller's memory held before. Each text is handed over with the size of its own
// field, which bounds the copy.
void fill_process(const ProcessInfo& p, zt_process_info& out) {
    std::memset(&out, 0, sizeof out);
    out.pid = p.pid;
    out.ppid = p.ppid;
    copy_text(p.name, out.name, sizeof out.name);
    copy_text(p.path, out.path, sizeof out.path);
    copy_text(p.user, out.user, sizeof out.user);
    out.cpu = p.cpu;
    out.working_set = p.working_set;
    out.private_bytes = p.private_bytes;
    out.disk_read = p.disk_read;
    out.disk_write = p.disk_write;
    out.aux_rate_1 = p.aux_rate_1;
    out.aux_rate_2 = p.aux_rate_2;
    out.aux_value = p.aux_value;
    out.aux_count = p.aux_count;
    out.aux_load = p.aux_load;
    out.threads = p.threads;
    out.flags = p.flags;
}

}  // namespace

extern "C" {

// Answers the number of points found, not the number copied, so a caller can see that its buffer
// was too small and call again with a larger one. With 500 points and cap 100, out gets the last
// 100 in their order and the result is 500.
ZT_API int32_t zt_history_read(zt_monitor* monitor, int32_t id, uint32_t tier, int64_t from_ms, int64_t to_ms,
                               zt_history_point* out, int32_t cap) {
    return guarded([&]() -> int32_t {
        // Has to come before the cast of cap to size_t below: a negative cap would turn into a
        // huge size and the copy would run past the caller's buffer.
        if (check_out_cap(out, cap) != ZT_OK) return ZT_ERR_ARGUMENT;
        // Relies on ZT_TIER_HOUR being the highest tier code; a tier added above it needs this
        // bound moved, here and in zt_export.
        if (tier > ZT_TIER_HOUR) return set_last_error(ZT_ERR_ARGUMENT, "bad tier");
        std::vector<zt_history_point> points = monitor_of(monitor).ring(id, tier, from_ms, to_ms);
        const size_t copy = std::min(points.size(), static_cast<size_t>(cap));
        if (copy > 0) std::copy(points.end() - static_cast<std::ptrdiff_t>(copy), points.end(), out);
        return static_cast<int32_t>(points.size());
    });
}

ZT_API int32_t zt_history_clear(zt_monitor* monitor) {
    return guarded([&]() -> int32_t {
        monitor_of(monitor).clear_history();
        return ZT_OK;
    });
}

ZT_API int32_t zt_history_flush(zt_monitor* monitor) {
    return guarded([&]() -> int32_t {
        std::string error;
        // Whatever status save_history answers other than ZT_OK, the caller gets ZT_ERR_IO; the
        // detail survives in the error text.
        if (monitor_of(monitor).save_history(error) != ZT_OK) return set_last_error(ZT_ERR_IO, error);
        return ZT_OK;
    });
}

ZT_API int32_t zt_export(zt_monitor* monitor, const int32_t* ids, int32_t n, uint32_t tier, int64_t from_ms,
                         int64_t to_ms, uint32_t format, const char* path) {
    return guarded([&]() -> int32_t {
        // A null path must be stopped here, since write_export takes a std::string and building
        // one from a null pointer is undefined.
        if (path == nullptr) throw ArgumentError("path must not be NULL");
        if (n < 0 || (n > 0 && ids == nullptr)) return set_last_error(ZT_ERR_ARGUMENT, "bad ids / n");
        if (format > ZT_EXPORT_JSON) return set_last_error(ZT_ERR_ARGUMENT, "bad format");
        if (tier > ZT_TIER_HOUR) return set_last_error(ZT_ERR_ARGUMENT, "bad tier");
        Monitor& m = monitor_of(monitor);
        // One snapshot serves the id check and the lookup of descriptors. Holding the shared
        // pointer keeps it alive until the export ends, even if the monitor publishes another
        // catalogue meanwhile.
        CataloguePtr catalogue = m.catalogue();
        // Checks the whole list before reading points, so one bad id fails the call with the file
        // at path untouched. With n 0 both loops are skipped and an export without series is
        // written.
        for (int32_t i = 0; i < n; ++i)
            if (ids[i] < 0 || static_cast<size_t>(ids[i]) >= catalogue->size())
                return set_last_error(ZT_ERR_ARGUMENT, "metric id out of range");
        // Points are gathered by key, so a catalogue rebuilt meanwhile can
        // never put one metric's points under another metric's name.
        std::vector<ExportSeries> series;
        series.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const MetricDescriptor& d = (*catalogue)[static_cast<uint32_t>(ids[i])];
            series.push_back(make_export_series(d, m.ring_by_key(d.key, tier, from_ms, to_ms)));
        }
        std::string error;
        if (!write_export(series, format, path, error)) return set_last_error(ZT_ERR_IO, error);
        return ZT_OK;
    });
}

ZT_API int32_t zt_trace_record(zt_monitor* monitor, const char* path) {
    return guarded([&]() -> int32_t {
        if (path == nullptr) throw ArgumentError("path must not be NULL");
        std::string error;
        if (!monitor_of(monitor).start_trace(path, error)) return set_last_error(ZT_ERR_IO, error);
        return ZT_OK;
    });
}

ZT_API int32_t zt_trace_stop(zt_monitor* monitor) {
    return guarded([&]() -> int32_t {
        std::string error;
        if (!monitor_of(monitor).stop_trace(error)) return set_last_error(ZT_ERR_IO, error);
        return ZT_OK;
    });
}

ZT_API int32_t zt_alerts_set(zt_monitor* monitor, const zt_alert_rule* rules, int32_t n) {
    return guarded([&]() -> int32_t {
        Monitor& m = monitor_of(monitor);
        if (n < 0 || (n > 0 && rules == nullptr)) return set_last_error(ZT_ERR_ARGUMENT, "bad rules / n");
        // Copies the rules, so the array is not read through this vector after the caller frees
        // it. A null pointer with n 0 passes the check above and gives an empty list.
        m.set_alert_rules(std::vector<zt_alert_rule>(rules, rules + n));
        return ZT_OK;
    });
}

ZT_API int32_t zt_alerts_poll(zt_monitor* monitor, zt_alert_event* out, int32_t cap) {
    return guarded([&]() -> int32_t {
        Monitor& m = monitor_of(monitor);
        if (check_out_cap(out, cap) != ZT_OK) return ZT_ERR_ARGUMENT;
        return m.poll_alerts(out, cap);
    });
}

ZT_API int32_t zt_processes_list(zt_monitor* monitor, uint32_t sort, zt_process_info* out, int32_t cap) {
    return guarded([&]() -> int32_t {
        if (check_out_cap(out, cap) != ZT_OK) return ZT_ERR_ARGUMENT;
        std::vector<ProcessInfo> list = monitor_of(monitor).processes(sort);
        // Fills records from the front of the list, while the result is the full count: 12
        // processes with cap 5 fill five records and answer 12.
        const size_t copy = std::min(list.size(), static_cast<size_t>(cap));
        for (size_t i = 0; i < copy; ++i) fill_process(list[i], out[i]);
        return static_cast<int32_t>(list.size());
    });
}

ZT_API int32_t zt_process_end(zt_monitor* monitor, int32_t pid, uint32_t reserved) {
    (void)reserved;
    return guarded([&]() -> int32_t {
        monitor_of(monitor);
        if (pid <= 1) return set_last_error(ZT_ERR_ARGUMENT, "refusing to end pid " + std::to_string(pid));
        return not_implemented("zt_process_end");
    });
}

ZT_API int32_t zt_helper_status(zt_monitor* monitor, zt_helper_info* out) {
    return guarded([&]() -> int32_t {
        monitor_of(monitor);
        if (out == nullptr) throw ArgumentError("out must not be NULL");
        std::memset(out, 0, sizeof *out);
        static constexpr char kMessage[] = "No helper on this platform";
        copy_utf8_truncated(kMessage, sizeof kMessage - 1, out->message, sizeof out->message);
        return ZT_OK;
    });
}

ZT_API int32_t zt_format_value(uint32_t unit, uint32_t flags, double value, const char* decimal_separator, char* buf,
                               size_t cap) {
    return guarded([&]() -> int32_t {
        // Relies on ZT_UNIT_LEVEL being the highest unit code; a unit added above it is refused
        // until this bound moves.
        if (unit > ZT_UNIT_LEVEL) return set_last_error(ZT_ERR_ARGUMENT, "bad unit");
        std::string text = format_value(unit, flags, decimal_separator, value);
        return copy_out_string(text.data(), text.size(), buf, cap);
    });
}

}  // extern "C"

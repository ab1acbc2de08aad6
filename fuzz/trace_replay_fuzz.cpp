// Replay of arbitrary trace bytes through a step-mode monitor, driven and
// read through the C interface as a host would.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_file.h"
#include "zenthora.h"

namespace {

// Ticks per input: enough to cross several catalogue records and the end.
constexpr int kPolls = 24;

// Drops each message, so log output from malformed traces goes nowhere.
void quiet_sink(int32_t, const char*, void*) {}

}  // namespace

// Each input gets its own monitor, while the library and the scratch file live as long as the
// process. A broken promise of the interface ends in abort, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zt::fuzz::ScratchFile input("replay.zttrace");
    static const std::string export_path = input.sibling("export");
    // A second zt_init would fail with ZT_ERR_STATE, so the static initialiser runs it for the
    // first input only.
    static const bool initialised = [] {
        zt_set_log_sink(quiet_sink, nullptr);
        zt_init_options o{};
        o.abi_version = ZT_ABI_VERSION;
        o.log_level = ZT_LOG_ERROR;
        return zt_init(&o) == ZT_OK;
    }();
    if (!initialised) std::abort();

    // The zeroed trace_speed selects step mode: no threads run, and each poll does one tick on
    // this thread, so nothing changes between the calls that follow a poll.
    zt_monitor_options o{};
    o.size = sizeof o;
    o.backend = ZT_BACKEND_TRACE;
    const std::string& path = input.write(data, size);
    o.trace_path = path.c_str();
    zt_monitor* m = zt_monitor_create(&o);
    if (m == nullptr) {
        // Malformed bytes may be refused, but only with these two statuses.
        int32_t status = zt_last_status();
        if (status != ZT_ERR_IO && status != ZT_ERR_ARGUMENT) std::abort();
        return 0;
    }

    zt_alert_rule rule{};
    std::vector<zt_metric_info> metrics;
    std::vector<int32_t> ids;
    std::vector<zt_sample> samples;
    zt_history_point points[8];
    for (int i = 0; i < kPolls; ++i) {
        zt_monitor_status status{};
        // Each poll must commit a frame, including those after the trace has run out.
        if (zt_monitor_poll(m, &status) != 1) std::abort();
        // The count is asked again after each poll because a replayed catalogue record can change
        // it.
        int32_t count = zt_monitor_metrics(m, nullptr, 0);
        if (count < 0) std::abort();
        metrics.resize(static_cast<size_t>(count));
        if (zt_monitor_metrics(m, metrics.data(), count) != count) std::abort();
        // One id past the catalogue is added: with 3 metrics the ids are 0 to 3, and id 3 must
        // read as missing without failing the call.
        ids.resize(static_cast<size_t>(count) + 1);
        for (int32_t id = 0; id <= count; ++id) ids[static_cast<size_t>(id)] = id;
        samples.resize(ids.size());
        if (zt_monitor_read(m, ids.data(), count + 1, samples.data()) != count + 1) std::abort();
        if (samples.back().status != ZT_SAMPLE_MISSING) std::abort();
        for (int32_t id = 0; id < count; ++id) {
            if (zt_monitor_find(m, metrics[static_cast<size_t>(id)].key) < 0) std::abort();
            zt_ring_view ring{};
            if (zt_monitor_ring(m, id, &ring) != ZT_OK || ring.count > ring.capacity) std::abort();
            // The return value is the full count and may exceed the 8 points copied, so only a
            // negative one is an error.
            for (uint32_t tier = ZT_TIER_RING; tier <= ZT_TIER_HOUR; ++tier)
                if (zt_history_read(m, id, tier, INT64_MIN, INT64_MAX, points, 8) < 0) std::abort();
        }
        // The rule needs a key from the catalogue, so it is set after the first poll. Threshold
        // and hold time stay 0: any value above zero raises it without delay.
        if (count > 0 && i == 0) {
            std::memcpy(rule.key, metrics[0].key, sizeof rule.key);
            rule.above = 1;
            rule.active = 1;
            zt_alerts_set(m, &rule, 1);
        }
    }
    zt_alert_event events[4];
    if (zt_alerts_poll(m, events, 4) < 0) std::abort();
    // The recorded keys, labels, times and values written out as text.
    const uint32_t format = size % 2 == 0 ? ZT_EXPORT_CSV : ZT_EXPORT_JSON;
    // Together with the format choice, the input size reaches all four pairs: 6 gives CSV by
    // minute, 7 JSON from the ring, 8 CSV from the ring, 9 JSON by minute.
    const uint32_t tier = size % 3 == 0 ? ZT_TIER_MINUTE : ZT_TIER_RING;
    // The count comes from metrics, not ids, because the extra id at the end would make the export
    // fail as out of range.
    if (zt_export(m, ids.data(), static_cast<int32_t>(metrics.size()), tier, INT64_MIN, INT64_MAX, format,
                  export_path.c_str()) != ZT_OK)
        std::abort();
    zt_monitor_free(m);
    return 0;
}

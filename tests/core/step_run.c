/* One step-mode run of the simulated source that leaves every file the
** library writes in the folder named by its argument: the history file,
** a trace, and CSV and JSON exports of the ring, minute and hour tiers.
** The run is deterministic, so builds of the library for different
** systems must write the same bytes (the cross-build checks this). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zenthora.h"

static char folder[400];

static const char* in_folder(const char* name) {
    static char path[512];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    return path;
}

static int fail(const char* what) {
    char text[512];
    zt_last_error(text, sizeof text);
    fprintf(stderr, "step_run: %s failed: %s\n", what, text);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: step_run FOLDER\n");
        return 2;
    }
    snprintf(folder, sizeof folder, "%s", argv[1]);
    if (zt_init(NULL) != ZT_OK) return fail("zt_init");

    char history[512];
    snprintf(history, sizeof history, "%s", in_folder("history.zth"));
    zt_monitor_options o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.backend = ZT_BACKEND_FAKE;
    o.trace_speed = 0.0; /* step mode */
    o.sample_ms = 20000; /* three ticks a minute, so both history tiers fill */
    o.history_path = history;
    o.seed = 11;
    zt_monitor* m = zt_monitor_create(&o);
    if (m == NULL) return fail("zt_monitor_create");
    if (zt_trace_record(m, in_folder("run.zttrace")) != ZT_OK) return fail("zt_trace_record");

    zt_monitor_status status;
    for (int tick = 0; tick < 400; ++tick)
        if (zt_monitor_poll(m, &status) != 1) return fail("zt_monitor_poll");
    if (zt_trace_stop(m) != ZT_OK) return fail("zt_trace_stop");

    int32_t count = zt_monitor_metrics(m, NULL, 0);
    if (count <= 0) return fail("zt_monitor_metrics");
    int32_t* ids = malloc(sizeof(int32_t) * (size_t)count);
    if (ids == NULL) return 2;
    for (int32_t i = 0; i < count; ++i) ids[i] = i;
    static const char* const tiers[] = {"ring", "minute", "hour"};
    for (uint32_t tier = 0; tier < 3; ++tier) {
        char name[64];
        snprintf(name, sizeof name, "%s.csv", tiers[tier]);
        if (zt_export(m, ids, count, tier, 0, INT64_MAX, ZT_EXPORT_CSV, in_folder(name)) != ZT_OK)
            return fail("zt_export csv");
        snprintf(name, sizeof name, "%s.json", tiers[tier]);
        if (zt_export(m, ids, count, tier, 0, INT64_MAX, ZT_EXPORT_JSON, in_folder(name)) != ZT_OK)
            return fail("zt_export json");
    }
    free(ids);
    if (zt_history_flush(m) != ZT_OK) return fail("zt_history_flush");
    if (zt_monitor_free(m) != ZT_OK) return fail("zt_monitor_free");
    zt_shutdown();
    return 0;
}

/* The monitor half of the C interface, through the public header only. */
#include <math.h>
#include <stdlib.h>

#include "c_check.h"

/* Compares the returned value, the stored status and the stored text, then counts a mismatch and
   goes on, so one run can report several. The argument got is evaluated before the body runs, so
   zt_last_status here already reflects the tested call. */
static void expect_error(int line, int32_t got, int32_t status, const char* text) {
    if (got != status || zt_last_status() != status || strcmp(last_text(), text) != 0) {
        fprintf(stderr, "line %d: got %d (last %d \"%s\"), want %d \"%s\"\n", line, got, zt_last_status(),
                last_text(), status, text);
        ++failures;
    }
}
/* A macro so that __LINE__ names the calling line. Where a call returns a pointer or a plain
   number, the tests pass zt_last_status() itself. */
#define EXPECT_ERROR(call, status, text) expect_error(__LINE__, (int32_t)(call), status, text)

/* A monitor on the simulated source, where a successful poll makes one new frame; the frame and
   tick counts below rest on that. */
static zt_monitor* make_fake(uint32_t processes, uint32_t sample_ms) {
    zt_monitor_options o = fake_options(7);
    o.processes_enabled = processes;
    o.sample_ms = sample_ms;
    return zt_monitor_create(&o);
}

/* Must run before zt_init. The size is set correctly so that the options are not refused for it
   instead. */
static void before_init(void) {
    zt_monitor_options o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    CHECK(zt_monitor_create(&o) == NULL);
    EXPECT_ERROR(zt_last_status(), ZT_ERR_STATE, "zt_init has not been called");
}

struct create_case {
    uint32_t size, backend;
    double trace_speed;
    uint32_t sample_ms;
    const char* text;
};

static void create_errors(void) {
    /* The rows pin the order of the checks as well: those with too small a speed also lack a trace
       path, yet the speed is reported. NAN needs its own row because a plain test for less than
       zero is false for it. In the 1e-9 row, 10000 ms divided by the speed would mean 1e13 ms
       between ticks. */
    static const struct create_case cases[] = {
        {3, ZT_BACKEND_FAKE, 0, 0, "zt_monitor_options.size is wrong"},
        {80, ZT_BACKEND_FAKE, 0, 0, "zt_monitor_options.size is wrong"},
        {sizeof(zt_monitor_options), 3, 0, 0, "unknown backend"},
        {sizeof(zt_monitor_options), ZT_BACKEND_FAKE, -1, 0, "trace_speed must be >= 0"},
        {sizeof(zt_monitor_options), ZT_BACKEND_FAKE, NAN, 0, "trace_speed must be >= 0"},
        {sizeof(zt_monitor_options), ZT_BACKEND_FAKE, INFINITY, 0, "trace_speed must be >= 0"},
        {sizeof(zt_monitor_options), ZT_BACKEND_TRACE, 1e-12, 0, "trace_speed is too small"},
        {sizeof(zt_monitor_options), ZT_BACKEND_TRACE, 1e-9, 10000, "trace_speed is too small"},
        {sizeof(zt_monitor_options), ZT_BACKEND_TRACE, 0, 0, "trace_path is empty"},
    };
    zt_monitor_options o;
    zt_monitor_status st;
    zt_monitor* m;
    size_t i;

    CHECK(zt_monitor_create(NULL) == NULL);
    EXPECT_ERROR(zt_last_status(), ZT_ERR_ARGUMENT, "options must not be NULL");
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        memset(&o, 0, sizeof o);
        o.size = cases[i].size;
        o.backend = cases[i].backend;
        o.trace_speed = cases[i].trace_speed;
        o.sample_ms = cases[i].sample_ms;
        m = zt_monitor_create(&o);
        /* Frees a monitor that should not exist, so a failed check leaks nothing. */
        if (m != NULL) zt_monitor_free(m);
        CHECK(m == NULL);
        EXPECT_ERROR(zt_last_status(), ZT_ERR_ARGUMENT, cases[i].text);
    }
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.backend = ZT_BACKEND_TRACE;
    o.trace_path = "/nonexistent/zt-trace.zttrace";
    CHECK(zt_monitor_create(&o) == NULL);
    CHECK(zt_last_status() == ZT_ERR_IO);
    /* 49 characters cover the text up to and including the last colon and space; the reason after
       them is left open. */
    CHECK(strncmp(last_text(), "Cannot read trace /nonexistent/zt-trace.zttrace: ", 49) == 0);

    /* Only a replay divides its period by the speed: a tiny speed on the
    ** simulated source is a threaded monitor at its own period. */
    o = fake_options(7);
    o.trace_speed = 1e-300;
    m = zt_monitor_create(&o);
    CHECK(m != NULL);
    CHECK(zt_monitor_poll(m, &st) == 0); /* not step mode, not started */
    zt_monitor_free(m);

    m = make_fake(0, 0);
    CHECK(m != NULL);
    CHECK(zt_last_status() == ZT_OK); /* a successful create resets the last error */
    zt_monitor_free(m);
    CHECK(zt_monitor_free(NULL) == 0);
}

/* The monitor is NULL throughout, and many calls carry a second bad argument, so the expected text
   shows which check comes first. zt_history_read looks at its plain arguments before the monitor,
   while zt_alerts_set looks at the monitor first. Swapping two checks breaks these lines even if
   both still work. */
static void handle_errors(void) {
    zt_monitor_status st;
    zt_metric_info info;
    zt_sample sample;
    zt_ring_view ring;
    zt_history_point point;
    zt_alert_event ev;
    zt_process_info proc;
    zt_helper_info helper;
    int32_t id = 0;
    const char* nm = "monitor must not be NULL";

    EXPECT_ERROR(zt_monitor_start(NULL), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_pause(NULL, 1), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_poll(NULL, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    EXPECT_ERROR(zt_monitor_poll(NULL, &st), ZT_ERR_ARGUMENT, nm);
    /* Failure shows as 0 here, not as a status, so the error is read separately. */
    CHECK(zt_monitor_generation(NULL) == 0);
    EXPECT_ERROR(zt_last_status(), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_metrics(NULL, NULL, -1), ZT_ERR_ARGUMENT, "bad out / cap");
    EXPECT_ERROR(zt_monitor_metrics(NULL, NULL, 1), ZT_ERR_ARGUMENT, "bad out / cap");
    EXPECT_ERROR(zt_monitor_metrics(NULL, &info, 1), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_find(NULL, NULL), ZT_ERR_ARGUMENT, "key must not be NULL");
    EXPECT_ERROR(zt_monitor_find(NULL, "cpu.load"), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_read(NULL, &id, -1, &sample), ZT_ERR_ARGUMENT, "bad ids / n");
    EXPECT_ERROR(zt_monitor_read(NULL, NULL, 1, &sample), ZT_ERR_ARGUMENT, "bad ids / n");
    EXPECT_ERROR(zt_monitor_read(NULL, &id, 1, NULL), ZT_ERR_ARGUMENT, "bad ids / n");
    EXPECT_ERROR(zt_monitor_read(NULL, &id, 1, &sample), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_ring(NULL, 0, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    EXPECT_ERROR(zt_monitor_ring(NULL, 0, &ring), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_set_processes_enabled(NULL, 1), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_monitor_set_tick_callback(NULL, NULL, NULL), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_history_read(NULL, 0, 9, 0, 1, NULL, -1), ZT_ERR_ARGUMENT, "bad out / cap");
    EXPECT_ERROR(zt_history_read(NULL, 0, 3, 0, 1, &point, 1), ZT_ERR_ARGUMENT, "bad tier");
    EXPECT_ERROR(zt_history_read(NULL, 0, 1, 0, 1, &point, 1), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_history_clear(NULL), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_history_flush(NULL), ZT_ERR_ARGUMENT, nm);
    /* Five calls that each mend one argument more: path, ids, format and tier are reported in that
       order, until the monitor is what remains wrong. */
    EXPECT_ERROR(zt_export(NULL, NULL, -1, 9, 0, 1, 9, NULL), ZT_ERR_ARGUMENT, "path must not be NULL");
    EXPECT_ERROR(zt_export(NULL, NULL, 1, 9, 0, 1, 9, "x"), ZT_ERR_ARGUMENT, "bad ids / n");
    EXPECT_ERROR(zt_export(NULL, &id, 1, 9, 0, 1, 2, "x"), ZT_ERR_ARGUMENT, "bad format");
    EXPECT_ERROR(zt_export(NULL, &id, 1, 3, 0, 1, 1, "x"), ZT_ERR_ARGUMENT, "bad tier");
    EXPECT_ERROR(zt_export(NULL, &id, 1, 0, 0, 1, 1, "x"), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_trace_record(NULL, NULL), ZT_ERR_ARGUMENT, "path must not be NULL");
    EXPECT_ERROR(zt_trace_record(NULL, "x"), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_trace_stop(NULL), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_alerts_set(NULL, NULL, -1), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_alerts_poll(NULL, NULL, -1), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_processes_list(NULL, 0, NULL, -1), ZT_ERR_ARGUMENT, "bad out / cap");
    EXPECT_ERROR(zt_processes_list(NULL, 0, &proc, 1), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_processes_list(NULL, 6, NULL, 0), ZT_ERR_ARGUMENT, nm); /* the monitor before the sort */
    EXPECT_ERROR(zt_process_end(NULL, 0, 0), ZT_ERR_ARGUMENT, nm);
    EXPECT_ERROR(zt_helper_status(NULL, NULL), ZT_ERR_ARGUMENT, nm); /* the monitor before out */
    EXPECT_ERROR(zt_helper_status(NULL, &helper), ZT_ERR_ARGUMENT, nm);
    /* The unit is checked before the buffer, which is NULL with capacity 5 in both calls. */
    EXPECT_ERROR(zt_format_value(15, 0, 1.0, NULL, NULL, 5), ZT_ERR_ARGUMENT, "bad unit");
    EXPECT_ERROR(zt_format_value(ZT_UNIT_COUNT, 0, 1.0, NULL, NULL, 5), ZT_ERR_ARGUMENT, "buf is NULL but cap > 0");
    (void)ev;
}

/* Reaches the checks that lie behind the NULL test. It must not make a frame, because step_mode
   uses the same monitor afterwards and counts from the first one. */
static void monitor_errors(zt_monitor* m) {
    zt_alert_rule rule;
    zt_alert_event ev;
    zt_helper_info helper;
    zt_ring_view ring;
    int32_t bad = -1;
    memset(&rule, 0, sizeof rule);
    EXPECT_ERROR(zt_monitor_find(m, "no.such.key"), ZT_ERR_NOT_FOUND, "no metric no.such.key");
    EXPECT_ERROR(zt_monitor_ring(m, 99999, &ring), ZT_ERR_ARGUMENT, "metric id out of range");
    EXPECT_ERROR(zt_history_read(m, -1, 1, 0, 1, NULL, 0), ZT_ERR_ARGUMENT, "metric id out of range");
    /* The folder does not exist either, so this answer shows that ids are checked before the file
       is opened. */
    EXPECT_ERROR(zt_export(m, &bad, 1, 0, 0, 1, 0, "/nonexistent-dir/x.csv"), ZT_ERR_ARGUMENT,
                 "metric id out of range");
    EXPECT_ERROR(zt_alerts_set(m, NULL, -1), ZT_ERR_ARGUMENT, "bad rules / n");
    EXPECT_ERROR(zt_alerts_set(m, NULL, 1), ZT_ERR_ARGUMENT, "bad rules / n");
    EXPECT_ERROR(zt_alerts_poll(m, NULL, -1), ZT_ERR_ARGUMENT, "bad out / cap");
    EXPECT_ERROR(zt_alerts_poll(m, NULL, 2), ZT_ERR_ARGUMENT, "bad out / cap");
    CHECK(zt_alerts_poll(m, &ev, 0) == 0);
    EXPECT_ERROR(zt_processes_list(m, 6, NULL, 0), ZT_ERR_ARGUMENT, "unknown sort");
    /* Pid 1 and anything below it are refused. In the POSIX kill call, 0 and negative numbers
       address groups of processes, and 1 is the init process. INT32_MIN is included because its
       negation does not fit in 32 bits. */
    EXPECT_ERROR(zt_process_end(m, 0, 0), ZT_ERR_ARGUMENT, "refusing to end pid 0");
    EXPECT_ERROR(zt_process_end(m, -3, 0), ZT_ERR_ARGUMENT, "refusing to end pid -3");
    EXPECT_ERROR(zt_process_end(m, 1, 0), ZT_ERR_ARGUMENT, "refusing to end pid 1");
    EXPECT_ERROR(zt_process_end(m, INT32_MIN, 0), ZT_ERR_ARGUMENT, "refusing to end pid -2147483648");
    EXPECT_ERROR(zt_process_end(m, 2, 0), ZT_ERR_NOT_IMPLEMENTED, "zt_process_end is not implemented yet");
    EXPECT_ERROR(zt_process_end(m, 1234, 0), ZT_ERR_NOT_IMPLEMENTED, "zt_process_end is not implemented yet");
    EXPECT_ERROR(zt_helper_status(m, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    /* The fill pattern makes sure that the zeros checked below were written by the call. */
    memset(&helper, 0x5A, sizeof helper);
    CHECK(zt_helper_status(m, &helper) == 0);
    CHECK(helper.state == 0 && helper.reserved[0] == 0 && strcmp(helper.message, "No helper on this platform") == 0);
    CHECK(zt_trace_record(m, "/nonexistent-dir/t.zttrace") == ZT_ERR_IO);
    CHECK(zt_history_flush(m) == 0); /* no history file */
}

/* Steps a one-minute monitor through fixed frames. The simulated clock starts at 1767225600000 and
   moves by sample_ms for each frame, so times can be compared exactly: the third frame is at
   +120000. */
static void step_mode(zt_monitor* m) {
    zt_monitor_status st;
    zt_metric_info infos[3];
    zt_sample samples[3];
    zt_ring_view ring;
    zt_history_point pts[4];
    int32_t ids[3];
    int32_t load, count, i;

    count = zt_monitor_metrics(m, NULL, 0);
    CHECK(count == 76);
    memset(infos, 0x5A, sizeof infos);
    CHECK(zt_monitor_metrics(m, infos, 2) == 76);
    CHECK(infos[2].id == 0x5A5A5A5Au); /* only min(count, cap) records are written */
    CHECK(infos[0].padding0 == 0 && infos[0].padding1 == 0);
    CHECK(infos[0].id == 0 && strcmp(infos[0].key, "cpu.load") == 0 && infos[0].parent_id == ZT_NO_METRIC);
    CHECK(infos[1].parent_id == 0 && strcmp(infos[1].label, "CPU user") == 0);
    CHECK(zt_monitor_generation(m) == 1);
    load = zt_monitor_find(m, "cpu.load");
    CHECK(load == 0);

    CHECK(zt_monitor_ring(m, load, &ring) == 0);
    CHECK(ring.head == -1 && ring.count == 0 && ring.capacity == 4096);

    for (i = 0; i < 3; ++i) {
        memset(&st, 0, sizeof st);
        CHECK(zt_monitor_poll(m, &st) == 1);
        CHECK(st.t_ms == 1767225600000LL + 60000LL * i);
        CHECK(st.frames == (uint64_t)(i + 1));
        CHECK(st.generation == 1);
        /* A metric counts as either valid or missing in a frame, so the two add up to the metric
           count. */
        CHECK(st.valid + st.missing == 76);
    }
    ids[0] = load;
    ids[1] = -5;
    ids[2] = 99999;
    /* A bad id does not fail the whole read: its sample gets status 2, and the good one is filled
       as usual. */
    CHECK(zt_monitor_read(m, ids, 3, samples) == 3);
    CHECK(samples[0].status == 0 && samples[0].t_ms == 1767225600000LL + 120000 && samples[0].value >= 0 &&
          samples[0].value <= 1);
    CHECK(samples[1].status == 2 && samples[1].t_ms == 0 && samples[1].value == 0.0);
    CHECK(samples[2].status == 2);
    CHECK(zt_monitor_read(m, NULL, 0, NULL) == 0);

    CHECK(zt_monitor_ring(m, load, &ring) == 0);
    CHECK(ring.head == 2 && ring.count == 3);
    /* The ring keeps floats, so the double from zt_monitor_read is narrowed before the comparison. */
    CHECK(ring.times[2] == 1767225600000LL + 120000 && (double)ring.values[2] == (double)(float)samples[0].value);

    /* tier 0: one point per valid sample, all four fields equal */
    CHECK(zt_history_read(m, load, 0, 0, INT64_MAX, NULL, 0) == 3);
    /* The result counts matching points, not written ones. With room for two of three, the newest
       two are written, oldest first: +60000, then +120000. */
    CHECK(zt_history_read(m, load, 0, 0, INT64_MAX, pts, 2) == 3);
    CHECK(pts[0].t_ms == 1767225600000LL + 60000 && pts[1].t_ms == 1767225600000LL + 120000);
    CHECK(pts[1].min == pts[1].max && pts[1].mean == pts[1].last && pts[1].last == ring.values[2]);
    /* tier 1 at a one-minute period: two closed buckets and the open one */
    CHECK(zt_history_read(m, load, 1, 0, INT64_MAX, pts, 4) == 3);
    CHECK(pts[0].t_ms == 1767225600000LL && pts[2].t_ms == 1767225600000LL + 120000);
    /* The coarser tier gathers the three minutes in one bucket. */
    CHECK(zt_history_read(m, load, 2, 0, INT64_MAX, pts, 4) == 1);
    /* Clearing drops the open bucket as well, so the count below is 0 rather than 1. */
    CHECK(zt_history_clear(m) == 0);
    CHECK(zt_history_read(m, load, 1, 0, INT64_MAX, NULL, 0) == 0);

    CHECK(zt_monitor_pause(m, 1) == 0);
    /* A paused poll makes no frame, which is why the next successful one is frame 4. That number
       also shows that clearing the history leaves the frame counter alone. */
    CHECK(zt_monitor_poll(m, &st) == 0);
    CHECK(zt_monitor_pause(m, 0) == 0);
    CHECK(zt_monitor_start(m) == 0); /* starts nothing in step mode */
    CHECK(zt_monitor_poll(m, &st) == 1 && st.frames == 4);
}

static int ticks = 0;
/* The address of the counter doubles as the user pointer, so the callback can check that it is
   passed through unchanged. */
static void on_tick(void* user) {
    CHECK(user == &ticks);
    ++ticks;
}

static void processes_and_callback(void) {
    zt_monitor* m = make_fake(1, 0);
    zt_monitor_status st;
    zt_process_info procs[12];
    int32_t n;
    CHECK(m != NULL);
    CHECK(zt_monitor_set_tick_callback(m, on_tick, &ticks) == 0);
    CHECK(zt_processes_list(m, ZT_SORT_CPU, NULL, 0) == 0);
    CHECK(zt_monitor_poll(m, &st) == 1);
    /* The callback has finished by the time the poll returns, so a plain int will do as counter. */
    CHECK(ticks == 1);
    n = zt_processes_list(m, ZT_SORT_NAME, procs, 12);
    CHECK(n == 12);
    CHECK(strcmp(procs[0].name, "Finder") == 0 && strcmp(procs[11].name, "mds_stores") == 0);
    CHECK(strcmp(procs[0].path, "/Applications/Finder.app") == 0 && strcmp(procs[0].user, "user") == 0);
    CHECK(zt_monitor_poll(m, &st) == 1);
    CHECK(zt_processes_list(m, ZT_SORT_CPU, procs, 12) == 12);
    for (n = 1; n < 12; ++n) CHECK(procs[n - 1].cpu >= procs[n].cpu);
    /* Capacity 1 gets the first row of the sorted list, while the result is still 12. */
    CHECK(zt_processes_list(m, ZT_SORT_MEMORY, procs, 1) == 12 && strcmp(procs[0].name, "kernel_task") == 0);
    CHECK(zt_monitor_set_processes_enabled(m, 0) == 0);
    /* Switching processes off empties the list at once, without waiting for a tick. */
    CHECK(zt_processes_list(m, ZT_SORT_CPU, NULL, 0) == 0);
    CHECK(zt_monitor_set_tick_callback(m, NULL, NULL) == 0);
    /* This tick comes after the callback was removed, so the count stays at the two earlier ones. */
    CHECK(zt_monitor_poll(m, &st) == 1);
    CHECK(ticks == 2);
    zt_monitor_free(m);

    m = make_fake(0, 0);
    CHECK(zt_monitor_set_processes_enabled(m, 1) == 0);
    CHECK(zt_monitor_poll(m, &st) == 1);
    CHECK(zt_processes_list(m, ZT_SORT_CPU, NULL, 0) == 0); /* no process source, for good */
    zt_monitor_free(m);
}

/* The order is fixed: before_init needs a library that is not yet initialized, and step_mode needs
   a monitor that has made no frame. Monitors are freed before zt_shutdown. */
int main(void) {
    zt_monitor* m;
    before_init();
    CHECK(zt_init(NULL) == 0);
    create_errors();
    handle_errors();
    m = make_fake(0, 60000);
    CHECK(m != NULL);
    monitor_errors(m);
    step_mode(m);
    zt_monitor_free(m);
    processes_and_callback();
    zt_shutdown();
    return finish("monitor_interface_test");
}

/* Export, trace, alerts and formatting through the public header only. */
#include <math.h>
#include <stdlib.h>
#ifdef _WIN32
#include "c_scratch_windows.h"
#else
#include <unistd.h>
#endif

#include "c_check.h"

/* Set once by main before any test runs; path_in_dir builds each scratch path from it. At most 255
   characters fit here, so the 512 bytes in path_in_dir still leave room for a slash and a name of
   up to 255. */
static char dir[256];

static const char* path_in_dir(const char* name) {
    /* Static so that the pointer stays valid after return, but the next call overwrites it. A
       caller that keeps the result, as trace_roundtrip does with its trace path, must not ask for
       another name meanwhile. */
    static char path[512];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    return path;
}

/* Returns a heap buffer that the caller frees, or NULL if the file cannot be opened. Binary mode
   keeps CR LF pairs as they are on each platform, which the CSV comparison depends on. */
static char* read_all(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    char* data;
    long n;
    if (f == NULL) return NULL;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra byte holds a terminator that is not counted in size, so expect_file can print the
       bytes with %s. */
    data = malloc((size_t)n + 1);
    *size = fread(data, 1, (size_t)n, f);
    data[*size] = '\0';
    fclose(f);
    return data;
}

/* Compares a whole file with the expected text. The line comes from the caller's __LINE__, so the
   message points at the failing call and not in here. */
static void expect_file(int line, const char* path, const char* expected) {
    size_t size = 0;
    char* got = read_all(path, &size);
    /* The sizes are compared before memcmp, so it never reads past the end of either buffer. A
       missing file counts as a failure and the test goes on. */
    if (got == NULL || size != strlen(expected) || memcmp(got, expected, size) != 0) {
        fprintf(stderr, "line %d: %s holds\n%s\nwant\n%s\n", line, path, got ? got : "(nothing)", expected);
        ++failures;
    }
    free(got);
}

/* Every monitor here starts from the same fake_options(11), so recording and replay differ only in
   the three fields set below. */
static zt_monitor* make_monitor(uint32_t backend, const char* trace, uint32_t processes) {
    zt_monitor_options o = fake_options(11);
    o.backend = backend;
    o.trace_path = trace;
    o.processes_enabled = processes;
    return zt_monitor_create(&o);
}

static void exports(void) {
    zt_monitor* m = make_monitor(ZT_BACKEND_FAKE, NULL, 0);
    zt_monitor_status st;
    int32_t ids[2];
    /* Two polls give each metric two points, one second apart, at 1767225600000 and 1767225601000. */
    CHECK(zt_monitor_poll(m, &st) == 1);
    CHECK(zt_monitor_poll(m, &st) == 1);
    ids[0] = zt_monitor_find(m, "cpu.cores");
    ids[1] = zt_monitor_find(m, "battery.charging");
    CHECK(zt_export(m, ids, 2, ZT_TIER_RING, 0, INT64_MAX, ZT_EXPORT_CSV, path_in_dir("x.csv")) == 0);
    expect_file(__LINE__, path_in_dir("x.csv"),
                "key,label,unit,t_unix_ms,time_utc,min,max,mean,last\r\n"
                "cpu.cores,Cores,count,1767225600000,2026-01-01T00:00:00Z,8,8,8,8\r\n"
                "cpu.cores,Cores,count,1767225601000,2026-01-01T00:00:01Z,8,8,8,8\r\n"
                "battery.charging,Charging,level,1767225600000,2026-01-01T00:00:00Z,0,0,0,0\r\n"
                "battery.charging,Charging,level,1767225601000,2026-01-01T00:00:01Z,0,0,0,0\r\n");
    /* The start time is inclusive: a range that begins exactly at the second point exports that
       point and drops the first. */
    CHECK(zt_export(m, ids, 1, ZT_TIER_RING, 1767225601000LL, INT64_MAX, ZT_EXPORT_JSON, path_in_dir("x.json")) == 0);
    expect_file(__LINE__, path_in_dir("x.json"),
                "{\"format\":\"zenthora-export\",\"version\":1,\"series\":[\n"
                "{\"key\":\"cpu.cores\",\"label\":\"Cores\",\"unit\":\"count\",\"points\":"
                "[[1767225601000,8,8,8,8]]}]}\n");
    /* No ids with a count of 0 is a valid request, which writes a complete document with an empty
       series list. */
    CHECK(zt_export(m, NULL, 0, ZT_TIER_MINUTE, 0, 1, ZT_EXPORT_JSON, path_in_dir("empty.json")) == 0);
    expect_file(__LINE__, path_in_dir("empty.json"), "{\"format\":\"zenthora-export\",\"version\":1,\"series\":[]}\n");
    /* a file that cannot be written leaves the old one as it was */
    CHECK(zt_export(m, ids, 1, ZT_TIER_RING, 0, INT64_MAX, ZT_EXPORT_CSV, "/proc/zt-no-dir/x.csv") == ZT_ERR_IO);
    zt_monitor_free(m);
}

/* Records five ticks while keeping what was read at each, then replays the file and expects the
   same status and value tick by tick. */
static void trace_roundtrip(void) {
    zt_monitor* rec = make_monitor(ZT_BACKEND_FAKE, NULL, 0);
    zt_monitor* play;
    zt_monitor_status st, st2;
    zt_sample recorded[5], replayed;
    int32_t load, i;
    const char* path = path_in_dir("run.zttrace");
    CHECK(zt_trace_record(rec, path) == 0);
    load = zt_monitor_find(rec, "disk.disk0.read"); /* a counter: rates are derived again on replay */
    for (i = 0; i < 5; ++i) {
        CHECK(zt_monitor_poll(rec, &st) == 1);
        zt_monitor_read(rec, &load, 1, &recorded[i]);
    }
    /* Recording ends before the replay monitor opens the same path. */
    CHECK(zt_trace_stop(rec) == 0);
    CHECK(zt_trace_stop(rec) == 0); /* nothing to stop */
    zt_monitor_free(rec);

    /* Processes are switched on here, so the empty process list below comes from the backend and
       not from the option. */
    play = make_monitor(ZT_BACKEND_TRACE, path, 1);
    CHECK(play != NULL);
    CHECK(zt_monitor_metrics(play, NULL, 0) == 76);
    CHECK(zt_processes_list(play, ZT_SORT_CPU, NULL, 0) == 0); /* replay has no process source */
    for (i = 0; i < 5; ++i) {
        CHECK(zt_monitor_poll(play, &st2) == 1);
        /* The replay keeps the recorded times: tick 4 is at 1767225604000, the time the poll after
           the end still reports. */
        CHECK(st2.t_ms == 1767225600000LL + 1000 * i);
        zt_monitor_read(play, &load, 1, &replayed);
        CHECK(replayed.status == recorded[i].status);
        /* Exact equality on purpose: a replayed rate has to match without any tolerance. */
        CHECK(replayed.value == recorded[i].value);
    }
    CHECK(zt_monitor_poll(play, &st2) == 1); /* after the end: held, published missing */
    CHECK(st2.t_ms == 1767225600000LL + 4000);
    CHECK(st2.valid == 0 && st2.missing == 76);
    zt_monitor_free(play);
}

/* The fake machine has 8 cores, so the rule "above 7" raises on the first poll and stays raised,
   while the rule whose key matches no metric adds no event. */
static void alerts(void) {
    zt_monitor* m = make_monitor(ZT_BACKEND_FAKE, NULL, 0);
    zt_alert_rule rules[2];
    zt_alert_event ev[4];
    zt_monitor_status st;
    memset(rules, 0, sizeof rules);
    rules[0].id = 7;
    strcpy(rules[0].key, "cpu.cores");
    rules[0].above = 1;
    rules[0].threshold = 7.0;
    rules[0].active = 1;
    rules[1] = rules[0];
    rules[1].id = 8;
    memset(rules[1].key, 'k', sizeof rules[1].key); /* fills all 96 bytes: read as 95 */
    CHECK(zt_alerts_set(m, rules, 2) == 0);
    CHECK(zt_monitor_poll(m, &st) == 1);
    /* With no buffer the call only counts the waiting events. The next call still gets the event,
       and the one after that finds none. */
    CHECK(zt_alerts_poll(m, NULL, 0) == 1);
    CHECK(zt_alerts_poll(m, ev, 4) == 1);
    CHECK(ev[0].rule_id == 7 && ev[0].raised == 1 && ev[0].t_ms == 1767225600000LL && ev[0].value == 8.0);
    CHECK(strcmp(ev[0].key, "cpu.cores") == 0);
    CHECK(zt_alerts_poll(m, ev, 4) == 0);
    /* the same rules again keep their state: no second raise */
    CHECK(zt_alerts_set(m, rules, 2) == 0);
    CHECK(zt_monitor_poll(m, &st) == 1);
    CHECK(zt_alerts_poll(m, ev, 4) == 0);
    /* NULL with a count of 0 is accepted as an empty rule set. */
    CHECK(zt_alerts_set(m, NULL, 0) == 0);
    zt_monitor_free(m);
}

/* One call to zt_format_value and its exact text. A sep of NULL or "" both give a decimal point. */
struct format_case {
    uint32_t unit, flags;
    double value;
    const char* sep;
    const char* text;
};

static void formatting(void) {
    /* Some results worked out: 1536 bytes is 1.536 thousand, so "1.54 KB", but 1536 / 1024 = 1.5
       with the binary flag; 1250 bytes/s times 8 is 10000 bits/s, so "10.0 Kb/s"; 45 °C is 45 * 9
       / 5 + 32 = 113 °F. A ratio of -0.0001 rounds to zero and must lose its minus sign. */
    static const struct format_case cases[] = {
        {ZT_UNIT_RATIO, 0, 0.05, NULL, "5.0%"},
        {ZT_UNIT_RATIO, 0, 0.5, NULL, "50%"},
        {ZT_UNIT_RATIO, ZT_FORMAT_COMPACT, 0.05, NULL, "5%"},
        {ZT_UNIT_RATIO, 0, -0.0001, NULL, "0.0%"},
        {ZT_UNIT_RATIO, 0, 0.05, ",", "5,0%"},
        {ZT_UNIT_RATIO, 0, 0.05, "", "5.0%"},
        {ZT_UNIT_BYTES, 0, 512, NULL, "512 bytes"},
        {ZT_UNIT_BYTES, 0, 1536, NULL, "1.54 KB"},
        {ZT_UNIT_BYTES, ZT_FORMAT_BINARY, 1536, NULL, "1.50 KB"},
        {ZT_UNIT_BYTES, ZT_FORMAT_BINARY | ZT_FORMAT_COMPACT, 1536, NULL, "1.5 KB"},
        {ZT_UNIT_BYTES, 0, 5e18, NULL, "5000 PB"},
        {ZT_UNIT_BYTES_PER_S, ZT_FORMAT_BITS, 1250, NULL, "10.0 Kb/s"},
        {ZT_UNIT_PER_S, 0, 1500, NULL, "1.50K/s"},
        {ZT_UNIT_HZ, 0, 2.4e9, NULL, "2.40 GHz"},
        {ZT_UNIT_CELSIUS, ZT_FORMAT_FAHRENHEIT, 45, NULL, "113 \xC2\xB0" "F"},
        {ZT_UNIT_SECONDS, 0, 3661, NULL, "1:01:01"},
        {ZT_UNIT_SECONDS, 0, 172800, NULL, "2 d 0 h"},
        {ZT_UNIT_COUNT, 0, 2.5, NULL, "2.50"},
        {ZT_UNIT_LEVEL, 0, 1.6, NULL, "2"},
        {ZT_UNIT_WATT, 0, NAN, NULL, "\xE2\x80\x93"},
    };
    char buf[64];
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        int32_t n = zt_format_value(cases[i].unit, cases[i].flags, cases[i].value, cases[i].sep, buf, sizeof buf);
        if (n != (int32_t)strlen(cases[i].text) || strcmp(buf, cases[i].text) != 0) {
            fprintf(stderr, "case %zu: got %d \"%s\", want \"%s\"\n", i, n, buf, cases[i].text);
            ++failures;
        }
    }
    CHECK(zt_format_value(15, 0, 1.0, NULL, buf, sizeof buf) == ZT_ERR_ARGUMENT);
    /* NULL with capacity 0 asks for the length alone: "1.54 KB" has 7 characters. NULL with any
       other capacity is an argument error, as the next check shows. */
    CHECK(zt_format_value(ZT_UNIT_BYTES, 0, 1536, NULL, NULL, 0) == 7);
    CHECK(zt_format_value(ZT_UNIT_BYTES, 0, 1536, NULL, NULL, 3) == ZT_ERR_ARGUMENT);
    /* Four bytes hold "1.5" and the terminator. The return value is still the full length, 7,
       which is how a caller notices the cut. */
    CHECK(zt_format_value(ZT_UNIT_BYTES, 0, 1536, NULL, buf, 4) == 7 && strcmp(buf, "1.5") == 0);
}

int main(void) {
#ifdef _WIN32
    if (scratch_make(dir, sizeof dir, "zt-data-interface") != 0) return 2;
#else
    char command[600];
    /* The process id keeps simultaneous runs apart; the command below first clears what an earlier
       run with the same id may have left. */
    snprintf(dir, sizeof dir, "/tmp/zt-data-interface-%d", (int)getpid());
    snprintf(command, sizeof command, "rm -rf '%s' && mkdir -p '%s'", dir, dir);
    if (system(command) != 0) return 2;
#endif
    formatting(); /* needs no zt_init */
    CHECK(zt_init(NULL) == 0);
    exports();
    trace_roundtrip();
    alerts();
    zt_shutdown();
#ifdef _WIN32
    if (scratch_remove(dir) != 0) ++failures;
#else
    /* Runs after zt_shutdown and before finish, so a folder that cannot be removed is added to the
       failures first. */
    snprintf(command, sizeof command, "rm -rf '%s'", dir);
    if (system(command) != 0) ++failures;
#endif
    return finish("data_interface_test");
}

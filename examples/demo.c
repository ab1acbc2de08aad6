/*
** zenthora-demo: a small host that shows this machine through Zenthora.
** It uses only the public header, as any host would.
*/
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "zenthora.h"

static const char usage[] =
    "usage: zenthora-demo [options]\n"
    "\n"
    "Shows this machine once a second: processor, memory, disks, volumes,\n"
    "network, graphics adapters, battery and the busiest processes.\n"
    "\n"
    "  --source system        measure this machine (default)\n"
    "  --source sim           a simulated machine; --seed N picks it (default 1)\n"
    "  --source trace FILE    replay a recorded trace; --speed X (default 1)\n"
    "  --seconds N            stop after N seconds (default: until Ctrl-C)\n"
    "  --record FILE.zttrace  record every sample into a trace file\n"
    "  --export FILE.csv|FILE.json\n"
    "                         export the one-minute history when done\n"
    "  --alert KEY>VALUE      raise an alert when KEY rises above VALUE\n"
    "  --alert KEY<VALUE      ... or falls below it (default: cpu.load>0.9)\n"
    "  --help                 this text\n"
    "\n"
    "History is kept in $XDG_STATE_HOME/zenthora/history.zth (else\n"
    "~/.local/state/zenthora/), the log in zenthora.log beside it.\n";

struct options {
    uint32_t backend;
    const char* trace;
    double speed;
    uint64_t seed;
    long seconds;
    const char* record;
    const char* export_path;
    char alert_key[96];
    int alert_above;
    double alert_threshold;
};

static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int sig) {
    (void)sig;
    stop_requested = 1;
}

static int bad_option(const char* what, const char* arg) {
    fprintf(stderr, "zenthora-demo: %s%s%s (try --help)\n", what, arg ? ": " : "", arg ? arg : "");
    return 2;
}

static int parse_alert(const char* text, struct options* o) {
    const char* op = strpbrk(text, "<>");
    char* end;
    size_t n;
    if (op == NULL || op == text) return 0;
    n = (size_t)(op - text);
    if (n >= sizeof o->alert_key) return 0;
    memcpy(o->alert_key, text, n);
    o->alert_key[n] = '\0';
    o->alert_above = *op == '>';
    errno = 0;
    o->alert_threshold = strtod(op + 1, &end);
    return errno == 0 && end != op + 1 && *end == '\0' && isfinite(o->alert_threshold);
}

static int parse_number(const char* text, double* out) {
    char* end;
    errno = 0;
    *out = strtod(text, &end);
    return errno == 0 && end != text && *end == '\0' && isfinite(*out);
}

static int ends_with(const char* s, const char* suffix) {
    size_t a = strlen(s), b = strlen(suffix);
    return a >= b && strcmp(s + a - b, suffix) == 0;
}

/* Returns 0 to run, 1 after --help, 2 on a bad option. */
static int parse(int argc, char** argv, struct options* o) {
    int i;
    double number;
    memset(o, 0, sizeof *o);
    o->backend = ZT_BACKEND_SYSTEM;
    o->speed = 1.0;
    o->seed = 1;
    o->seconds = -1;
    strcpy(o->alert_key, "cpu.load");
    o->alert_above = 1;
    o->alert_threshold = 0.9;
    for (i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(usage, stdout);
            return 1;
        } else if (strcmp(a, "--source") == 0) {
            if (next == NULL) return bad_option("--source needs system, sim or trace FILE", NULL);
            ++i;
            if (strcmp(next, "system") == 0) {
                o->backend = ZT_BACKEND_SYSTEM;
            } else if (strcmp(next, "sim") == 0) {
                o->backend = ZT_BACKEND_FAKE;
            } else if (strcmp(next, "trace") == 0) {
                if (i + 1 >= argc) return bad_option("--source trace needs a FILE", NULL);
                o->backend = ZT_BACKEND_TRACE;
                o->trace = argv[++i];
            } else {
                return bad_option("unknown source", next);
            }
        } else if (strcmp(a, "--seed") == 0 || strcmp(a, "--speed") == 0 || strcmp(a, "--seconds") == 0) {
            if (next == NULL || !parse_number(next, &number) || number < 0)
                return bad_option("needs a number that is not negative", a);
            ++i;
            if (strcmp(a, "--seed") == 0) {
                o->seed = (uint64_t)number;
            } else if (strcmp(a, "--speed") == 0) {
                if (number == 0) return bad_option("--speed must be above 0", next);
                o->speed = number;
            } else {
                o->seconds = (long)number;
            }
        } else if (strcmp(a, "--record") == 0) {
            if (next == NULL) return bad_option("--record needs a FILE.zttrace", NULL);
            o->record = argv[++i];
        } else if (strcmp(a, "--export") == 0) {
            if (next == NULL || !(ends_with(next, ".csv") || ends_with(next, ".json")))
                return bad_option("--export needs a FILE.csv or FILE.json", next);
            o->export_path = argv[++i];
        } else if (strcmp(a, "--alert") == 0) {
            if (next == NULL || !parse_alert(next, o)) return bad_option("--alert needs KEY>VALUE or KEY<VALUE", next);
            ++i;
        } else {
            return bad_option("unknown option", a);
        }
    }
    return 0;
}

/* $XDG_STATE_HOME/zenthora or ~/.local/state/zenthora, created if missing. */
static int state_folder(char* out, size_t cap) {
    const char* xdg = getenv("XDG_STATE_HOME");
    const char* home = getenv("HOME");
    char path[1024];
    size_t i;
    if (xdg != NULL && xdg[0] == '/') snprintf(path, sizeof path, "%s/zenthora", xdg);
    else if (home != NULL && home[0] == '/') snprintf(path, sizeof path, "%s/.local/state/zenthora", home);
    else return 0;
    for (i = 1; path[i] != '\0'; ++i) {
        if (path[i] != '/') continue;
        path[i] = '\0';
        if (mkdir(path, 0700) != 0 && errno != EEXIST) return 0;
        path[i] = '/';
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return 0;
    snprintf(out, cap, "%s", path);
    return 1;
}

static void log_sink(int32_t level, const char* text, void* user) {
    static const char* names[] = {"debug", "info", "warn", "error"};
    (void)user;
    if (level >= ZT_LOG_WARN) fprintf(stderr, "zenthora %s: %s\n", names[level & 3], text);
}

static const char* last_error(void) {
    static char text[512];
    zt_last_error(text, sizeof text);
    return text;
}

/* ---- the table ---------------------------------------------------------- */

static zt_metric_info* metrics = NULL;
static int32_t metric_count = 0;
static uint32_t metrics_generation = 0;
static zt_sample* samples = NULL;
static int32_t* ids = NULL;

static void refresh_catalogue(zt_monitor* m) {
    int32_t n = zt_monitor_metrics(m, NULL, 0), i;
    if (n < 0) return;
    free(metrics);
    free(samples);
    free(ids);
    metrics = calloc((size_t)n + 1, sizeof *metrics);
    samples = calloc((size_t)n + 1, sizeof *samples);
    ids = calloc((size_t)n + 1, sizeof *ids);
    metric_count = zt_monitor_metrics(m, metrics, n);
    if (metric_count > n) metric_count = n;
    for (i = 0; i < metric_count; ++i) ids[i] = (int32_t)i;
    metrics_generation = zt_monitor_generation(m);
}

static const char* format(const zt_sample* s, uint32_t unit) {
    static char text[8][48];
    static int next = 0;
    char* buf = text[next++ & 7];
    if (s->status == ZT_SAMPLE_MISSING) return "\xE2\x80\x93";
    zt_format_value(unit, ZT_FORMAT_BINARY * (unit == ZT_UNIT_BYTES), s->value, NULL, buf, sizeof text[0]);
    return buf;
}

/* Prints the metrics of one group whose key ends in one of `suffixes`. */
static void print_group(uint16_t group, const char* title, const char* const* suffixes) {
    int32_t i, shown = 0;
    for (i = 0; i < metric_count; ++i) {
        const zt_metric_info* info = &metrics[i];
        const char* const* s;
        int match = suffixes == NULL;
        if (info->group != group) continue;
        for (s = suffixes; s != NULL && *s != NULL && !match; ++s) match = ends_with(info->key, *s);
        if (!match) continue;
        if (shown++ == 0) printf("%s\n", title);
        printf("  %-28.28s %14s\n", info->label, format(&samples[i], info->unit));
    }
}

static void print_cores(void) {
    int32_t i, col = 0;
    for (i = 0; i < metric_count; ++i) {
        if (metrics[i].group != ZT_GROUP_CPU_CORE || !ends_with(metrics[i].key, ".load")) continue;
        if (col == 0) printf("  ");
        printf("%-10.10s %6s  ", metrics[i].label, format(&samples[i], metrics[i].unit));
        if (++col == 4) {
            printf("\n");
            col = 0;
        }
    }
    if (col != 0) printf("\n");
}

static void print_processes(zt_monitor* m) {
    zt_process_info top[5];
    int32_t n = zt_processes_list(m, ZT_SORT_CPU, top, 5), i;
    char cpu[32], mem[32];
    if (n <= 0) return;
    printf("Processes (top %d of %d by processor use)\n", n < 5 ? n : 5, n);
    for (i = 0; i < n && i < 5; ++i) {
        zt_format_value(ZT_UNIT_RATIO, 0, top[i].cpu, NULL, cpu, sizeof cpu);
        zt_format_value(ZT_UNIT_BYTES, ZT_FORMAT_BINARY, (double)top[i].private_bytes, NULL, mem, sizeof mem);
        printf("  %7u %-24.24s %8s %12s\n", top[i].pid, top[i].name, cpu, mem);
    }
}

static void draw(zt_monitor* m, int tty) {
    static const char* const total_load[] = {"cpu.load", NULL};
    static const char* const memory[] = {".total", ".used", ".available", ".free", ".commit", NULL};
    static const char* const rates[] = {".read", ".write", ".rx", ".tx", NULL};
    static const char* const free_space[] = {".free", NULL};
    zt_monitor_status st;
    time_t now = time(NULL);
    char when[32];
    if (zt_monitor_generation(m) != metrics_generation) refresh_catalogue(m);
    zt_monitor_read(m, ids, metric_count, samples);
    zt_monitor_poll(m, &st);
    strftime(when, sizeof when, "%H:%M:%S", localtime(&now));
    if (tty) printf("\x1b[H\x1b[2J");
    printf("Zenthora demo  %s  %d metrics  %llu samples\n\n", when, metric_count, (unsigned long long)st.frames);
    print_group(ZT_GROUP_CPU, "Processor", total_load);
    print_cores();
    print_group(ZT_GROUP_MEMORY, "Memory", memory);
    print_group(ZT_GROUP_SYSTEM, "Totals", rates);
    print_group(ZT_GROUP_DISK, "Disks", rates);
    print_group(ZT_GROUP_VOLUME, "Volumes (free)", free_space);
    print_group(ZT_GROUP_NETWORK, "Network", rates);
    print_group(ZT_GROUP_GPU, "Graphics", NULL);
    print_group(ZT_GROUP_BATTERY, "Battery", NULL);
    print_processes(m);
    fflush(stdout);
}

static void print_alerts(zt_monitor* m) {
    zt_alert_event events[16];
    int32_t n = zt_alerts_poll(m, events, 16), i;
    for (i = 0; i < n && i < 16; ++i)
        printf("ALERT %s: %s at %.3f\n", events[i].raised ? "raised" : "cleared", events[i].key, events[i].value);
}

static int export_history(zt_monitor* m, const char* path) {
    int32_t n = zt_monitor_metrics(m, NULL, 0), i, k = 0;
    zt_metric_info* all;
    int32_t* recorded;
    int32_t rc;
    uint32_t format = ends_with(path, ".json") ? ZT_EXPORT_JSON : ZT_EXPORT_CSV;
    if (n < 0) return 1;
    all = calloc((size_t)n + 1, sizeof *all);
    recorded = calloc((size_t)n + 1, sizeof *recorded);
    n = zt_monitor_metrics(m, all, n);
    for (i = 0; i < n; ++i)
        if (all[i].recorded & 1u) recorded[k++] = (int32_t)all[i].id;
    rc = zt_export(m, recorded, k, ZT_TIER_MINUTE, INT64_MIN, INT64_MAX, format, path);
    if (rc != ZT_OK) fprintf(stderr, "zenthora-demo: export failed: %s\n", last_error());
    else printf("exported %d metrics to %s\n", k, path);
    free(all);
    free(recorded);
    return rc != ZT_OK;
}

int main(int argc, char** argv) {
    struct options o;
    zt_init_options init;
    zt_monitor_options mo;
    zt_monitor* m;
    zt_alert_rule rule;
    char folder[1024], log_path[1100], history_path[1100];
    int rc = parse(argc, argv, &o), tty = isatty(STDOUT_FILENO);
    long elapsed = 0;
    struct sigaction sa;
    if (rc != 0) return rc == 1 ? 0 : 2;

    memset(&init, 0, sizeof init);
    init.abi_version = ZT_ABI_VERSION;
    init.log_level = ZT_LOG_INFO;
    init.graphics = ZT_GFX_NONE;
    history_path[0] = '\0';
    if (state_folder(folder, sizeof folder)) {
        snprintf(log_path, sizeof log_path, "%s/zenthora.log", folder);
        snprintf(history_path, sizeof history_path, "%s/history.zth", folder);
        init.log_path = log_path;
    }
    zt_set_log_sink(log_sink, NULL);
    if (zt_init(&init) != ZT_OK) {
        fprintf(stderr, "zenthora-demo: %s\n", last_error());
        return 1;
    }

    memset(&mo, 0, sizeof mo);
    mo.size = sizeof mo;
    mo.backend = o.backend;
    mo.trace_path = o.trace;
    mo.trace_speed = o.speed;
    mo.processes_enabled = 1;
    mo.seed = o.seed;
    /* each source keeps its own history, so a simulated run never mixes
       into the history of this machine */
    if (history_path[0] != '\0' && o.backend == ZT_BACKEND_SYSTEM) mo.history_path = history_path;
    m = zt_monitor_create(&mo);
    if (m == NULL) {
        fprintf(stderr, "zenthora-demo: %s\n", last_error());
        zt_shutdown();
        return 1;
    }

    memset(&rule, 0, sizeof rule);
    rule.id = 1;
    memcpy(rule.key, o.alert_key, sizeof rule.key);
    rule.above = (uint32_t)o.alert_above;
    rule.threshold = o.alert_threshold;
    rule.hold_ms = 3000;
    rule.active = 1;
    zt_alerts_set(m, &rule, 1);
    if (zt_monitor_find(m, o.alert_key) < 0)
        fprintf(stderr, "zenthora-demo: alert key %s names no metric yet\n", o.alert_key);
    if (o.record != NULL && zt_trace_record(m, o.record) != ZT_OK)
        fprintf(stderr, "zenthora-demo: cannot record: %s\n", last_error());

    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);

    if (zt_monitor_start(m) != ZT_OK) {
        fprintf(stderr, "zenthora-demo: %s\n", last_error());
        zt_monitor_free(m);
        zt_shutdown();
        return 1;
    }
    while (!stop_requested && (o.seconds < 0 || elapsed < o.seconds)) {
        struct timespec second = {1, 0};
        while (nanosleep(&second, &second) != 0 && errno == EINTR && !stop_requested) {
        }
        if (stop_requested) break;
        ++elapsed;
        draw(m, tty);
        print_alerts(m);
    }

    rc = 0;
    if (o.record != NULL && zt_trace_stop(m) != ZT_OK) {
        fprintf(stderr, "zenthora-demo: recording failed: %s\n", last_error());
        rc = 1;
    }
    if (o.export_path != NULL) rc |= export_history(m, o.export_path);
    zt_monitor_free(m); /* saves the history once more */
    zt_shutdown();
    free(metrics);
    free(samples);
    free(ids);
    return rc;
}

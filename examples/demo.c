/*
** zenthora-demo: a small host that shows this machine through Zenthora.
** It uses only the public header, as any host would.
*/
#define _XOPEN_SOURCE 700

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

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
    "  --view SCENE           also show SCENE in a 1280x800 window (needs DISPLAY):\n"
    "                         overview, cpu, memory, disks, network or mini\n"
    "  --png FOLDER           when done, write every scene in both themes as\n"
    "                         1280x800 pictures into FOLDER\n"
    "  --help                 this text\n"
    "\n"
    "Keys in the window: Left and Right turn the 3-D view, Home resets it,\n"
    "1 to 6 switch the scene, t the theme, space flat or 3-D; q or Escape end.\n"
    "\n"
    "History is kept in $XDG_STATE_HOME/zenthora/history.zth (else\n"
    "~/.local/state/zenthora/), the log in zenthora.log beside it.\n";

/* The string pointers refer to argv and are not owned. The alert key has its own array because it
   is cut out of the middle of an argument. */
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
    int view_scene; /* index into scenes[], -1: no window */
    const char* png_folder;
};

/* The scenes in the order of the keys 1 to 6. */
static const struct {
    const char* name;
    uint32_t kind;
} scenes[6] = {{"overview", ZT_SCENE_OVERVIEW}, {"cpu", ZT_SCENE_CPU},         {"memory", ZT_SCENE_MEMORY},
               {"disks", ZT_SCENE_DISKS},       {"network", ZT_SCENE_NETWORK}, {"mini", ZT_SCENE_MINI}};

/* Written by the signal handler and polled by the loops, hence the volatile sig_atomic_t type. */
static volatile sig_atomic_t stop_requested = 0;

/* On a terminal the table is redrawn in place, with the cursor hidden
   until the demo ends, however it ends. */
static const char show_cursor[] = "\x1b[?25h";
static const char clear_screen[] = "\x1b[H\x1b[2J"; /* home, then clear */
static volatile sig_atomic_t cursor_hidden = 0;

static void hide_cursor(void) {
    /* Set before the escape sequence goes out, so a signal arriving in between still makes the
       cursor visible again. */
    cursor_hidden = 1;
    fputs("\x1b[?25l", stdout);
    fflush(stdout);
}

static void restore_cursor(void) {
    if (!cursor_hidden) return;
    fputs(show_cursor, stdout);
    fflush(stdout);
    /* Cleared last: a signal during the output above at worst sends the sequence twice. */
    cursor_hidden = 0;
}

/* Only async-signal-safe work here: write(2) and flags. The handler is
   reset after the first signal, so a second Ctrl-C ends a slow exit. */
static void on_signal(int sig) {
    /* The interrupted code may be about to inspect errno, as the sleep loop in main does, so the
       handler puts it back. */
    int saved = errno;
    (void)sig;
    if (cursor_hidden) {
        ssize_t written = write(STDOUT_FILENO, show_cursor, sizeof show_cursor - 1);
        (void)written;
    }
    stop_requested = 1;
    errno = saved;
}

/* Returns 2, so parse can hand the result straight to main, which uses it as the exit status. */
static int bad_option(const char* what, const char* arg) {
    fprintf(stderr, "zenthora-demo: %s%s%s (try --help)\n", what, arg ? ": " : "", arg ? arg : "");
    return 2;
}

/* Splits the text at the first < or >. "cpu.load>0.9" gives an 8-byte key, above = 1 and threshold
   0.9. Returns 0 on an empty or overlong key or a bad number; the options may then be partly
   changed, which is why parse gives up at once. */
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
    /* end must have moved and must stand at the terminator, so ">" alone and ">0.9x" are both
       refused. errno catches out-of-range values, and isfinite rejects "inf" and "nan". */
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
    /* The length test comes first, because s + a - b would otherwise point before the string. */
    return a >= b && strcmp(s + a - b, suffix) == 0;
}

/* Returns 0 to run, 1 after --help, 2 on a bad option. */
static int parse(int argc, char** argv, struct options* o) {
    int i;
    double number;
    /* Leaves the optional paths NULL, which later means not requested. Only defaults other than
       zero need setting below. */
    memset(o, 0, sizeof *o);
    o->backend = ZT_BACKEND_SYSTEM;
    o->speed = 1.0;
    o->seed = 1;
    o->seconds = -1;
    strcpy(o->alert_key, "cpu.load");
    o->alert_above = 1;
    o->alert_threshold = 0.9;
    o->view_scene = -1;
    for (i = 1; i < argc; ++i) {
        const char* a = argv[i];
        /* NULL at the last argument, which the branches that take a value test before they advance
           i past it. */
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
                /* i already stands on the word "trace", so the file name is one further on. */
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
                /* The fraction is dropped, so 2.7 becomes 2; the same holds for --seconds, where
                   0.5 therefore means 0. */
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
            /* There is one alert slot, so a repeated --alert replaces the one before it. */
            if (next == NULL || !parse_alert(next, o)) return bad_option("--alert needs KEY>VALUE or KEY<VALUE", next);
            ++i;
        } else if (strcmp(a, "--view") == 0) {
            int k;
            if (next == NULL) return bad_option("--view needs a scene", NULL);
            /* The loop body is empty on purpose: k stops at the matching name, or reaches 6 when
               there is none. */
            for (k = 0; k < 6 && strcmp(next, scenes[k].name) != 0; ++k) {
            }
            if (k == 6) return bad_option("--view needs overview, cpu, memory, disks, network or mini", next);
            o->view_scene = k;
            ++i;
        } else if (strcmp(a, "--png") == 0) {
            if (next == NULL) return bad_option("--png needs a FOLDER", NULL);
            o->png_folder = argv[++i];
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
    /* A relative or empty XDG_STATE_HOME is passed over in favour of HOME. With neither absolute,
       the function returns 0, and main runs without a log file or stored history. */
    if (xdg != NULL && xdg[0] == '/') snprintf(path, sizeof path, "%s/zenthora", xdg);
    else if (home != NULL && home[0] == '/') snprintf(path, sizeof path, "%s/.local/state/zenthora", home);
    else return 0;
    /* Starts at 1 to skip the root slash. Each later slash is briefly replaced by a terminator, so
       mkdir sees every prefix in turn: for /a/b/c first /a, then /a/b. The full path follows after
       the loop. */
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
    /* The mask keeps the index inside the four names whatever level arrives. Lower levels are not
       repeated on the terminal, where they would disturb the table. */
    if (level >= ZT_LOG_WARN) fprintf(stderr, "zenthora %s: %s\n", names[level & 3], text);
}

static const char* last_error(void) {
    /* Shared by all calls, so a result has to be used before the next call overwrites it. */
    static char text[512];
    zt_last_error(text, sizeof text);
    return text;
}

/* ---- the table ---------------------------------------------------------- */

static zt_metric_info* metrics = NULL;
/* The count and the four arrays describe one catalogue and are replaced together by
   refresh_catalogue; an index is good for all of them until then. */
static int32_t metric_count = 0;
static uint32_t metrics_generation = 0;
static zt_sample* samples = NULL;
static int32_t* ids = NULL;
static int32_t* order = NULL; /* metric indices, block after block */

static void refresh_catalogue(zt_monitor* m) {
    int32_t n = zt_monitor_metrics(m, NULL, 0), i;
    /* On an error the old arrays stay in place, so the table can still be drawn from them. */
    if (n < 0) return;
    free(metrics);
    free(samples);
    free(ids);
    free(order);
    /* The extra element keeps the request above zero bytes for an empty catalogue, where calloc
       might otherwise return NULL. */
    metrics = calloc((size_t)n + 1, sizeof *metrics);
    samples = calloc((size_t)n + 1, sizeof *samples);
    ids = calloc((size_t)n + 1, sizeof *ids);
    order = calloc((size_t)n + 1, sizeof *order);
    metric_count = zt_monitor_metrics(m, metrics, n);
    /* The catalogue may grow between the two calls, and the arrays have room for the first count. */
    if (metric_count > n) metric_count = n;
    /* Asks for samples by index, so samples[i] belongs to metrics[i] throughout the table code. */
    for (i = 0; i < metric_count; ++i) ids[i] = (int32_t)i;
    metrics_generation = zt_monitor_generation(m);
}

static const char* format(const zt_sample* s, uint32_t unit) {
    static char text[8][48];
    static int next = 0;
    /* Eight buffers are used in turn, so a result survives the next seven calls, and several can
       appear in one printf. */
    char* buf = text[next++ & 7];
    if (s->status == ZT_SAMPLE_MISSING) return "\xE2\x80\x93";
    /* The comparison yields 0 or 1, so the binary flag is passed for byte values and no flags for
       other units. */
    zt_format_value(unit, ZT_FORMAT_BINARY * (unit == ZT_UNIT_BYTES), s->value, NULL, buf, sizeof text[0]);
    return buf;
}

/* One block of the table: the metrics of a group whose key ends in one of
   `suffixes` (the whole group when NULL), `columns` to a line. On a
   terminal too short for the whole table, the blocks marked `cut` end
   early with a "… N more" line. */
struct section {
    uint16_t group;
    const char* title; /* NULL: no title line */
    const char* const* suffixes;
    int columns;
    int cut;
};

/* Suffix lists end with NULL, which in_section uses to stop. */
static const char* const total_load[] = {"cpu.load", NULL};
static const char* const core_load[] = {".load", NULL};
static const char* const memory[] = {".total", ".used", ".available", ".free", ".commit", NULL};
static const char* const rates[] = {".read", ".write", ".rx", ".tx", NULL};
static const char* const free_space[] = {".free", NULL};

#define SECTION_COUNT 9
/* The order here is the order on screen. draw keeps its start and budget arrays under the same
   indices. */
static const struct section sections[SECTION_COUNT] = {
    {ZT_GROUP_CPU, "Processor", total_load, 1, 0},
    {ZT_GROUP_CPU_CORE, NULL, core_load, 4, 1},
    {ZT_GROUP_MEMORY, "Memory", memory, 1, 0},
    {ZT_GROUP_SYSTEM, "Totals", rates, 1, 0},
    {ZT_GROUP_DISK, "Disks", rates, 1, 0},
    {ZT_GROUP_VOLUME, "Volumes (free)", free_space, 1, 0},
    {ZT_GROUP_NETWORK, "Network", rates, 1, 1},
    {ZT_GROUP_GPU, "Graphics", NULL, 1, 0},
    {ZT_GROUP_BATTERY, "Battery", NULL, 1, 0},
};

static int in_section(const struct section* s, const zt_metric_info* info) {
    const char* const* suffix;
    if (info->group != s->group) return 0;
    if (s->suffixes == NULL) return 1;
    for (suffix = s->suffixes; *suffix != NULL; ++suffix)
        if (ends_with(info->key, *suffix)) return 1;
    return 0;
}

/* Metrics with the same key up to the last dot (a core, an interface)
   are one item: a cut never splits one. */
static int same_item(const char* a, const char* b) {
    const char* dot_a = strrchr(a, '.');
    const char* dot_b = strrchr(b, '.');
    /* A key without a dot counts as a whole. "a.b.rx" and "a.b.tx" both reduce to "a.b" and match;
       equal lengths are required before the bytes are compared. */
    size_t n = dot_a != NULL ? (size_t)(dot_a - a) : strlen(a);
    return (dot_b != NULL ? (size_t)(dot_b - b) : strlen(b)) == n && memcmp(a, b, n) == 0;
}

/* Rounds up: 10 metrics in 4 columns take 3 lines, and 0 metrics take none. */
static int body_lines(const struct section* s, int32_t count) { return (count + s->columns - 1) / s->columns; }

/* Prints `count` metrics (indices in `shown`) in at most `budget` lines
   below the title. */
static void print_section(FILE* out, const struct section* s, const int32_t* shown, int32_t count, int budget) {
    int32_t n = count, i, more = 0;
    if (count == 0) return;
    if (body_lines(s, count) > budget) {
        /* One line of the budget is kept for the "more" line: with budget 3 and one column, n
           starts at 2. It then moves back while the cut would fall inside an item, possibly down
           to 0. */
        n = (int32_t)(budget - 1) * s->columns;
        while (n > 0 && same_item(metrics[shown[n]].key, metrics[shown[n - 1]].key)) --n;
        /* Counts items, not metrics: an interface with two hidden rates adds one. Position n
           itself starts an item, because the cut was just moved to a boundary. */
        for (i = n; i < count; ++i) more += i == n || !same_item(metrics[shown[i]].key, metrics[shown[i - 1]].key);
    }
    if (s->title != NULL) fprintf(out, "%s\n", s->title);
    for (i = 0; i < n; ++i) {
        const zt_metric_info* info = &metrics[shown[i]];
        if (s->columns == 1) {
            fprintf(out, "  %-28.28s %14s\n", info->label, format(&samples[shown[i]], info->unit));
            continue;
        }
        if (i % s->columns == 0) fprintf(out, "  ");
        fprintf(out, "%-10.10s %6s  ", info->label, format(&samples[shown[i]], info->unit));
        /* The second condition ends a last row that is not full. */
        if (i % s->columns == s->columns - 1 || i == n - 1) fprintf(out, "\n");
    }
    if (more > 0) fprintf(out, "  \xE2\x80\xA6 %d more\n", (int)more);
}

/* The length of the longest run of whole lines of `text` that takes at
   most `rows` rows of a terminal `cols` wide (0: no wrapping). */
static size_t fitting_lines(const char* text, size_t len, int rows, int cols) {
    size_t i, end = 0;
    int row = 0, col = 0;
    for (i = 0; i < len && row < rows; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            ++row;
            col = 0;
            /* end moves only past a newline, so a line that does not fit whole is left out
               altogether. */
            end = i + 1;
        } else if ((c & 0xC0) != 0x80) { /* not a UTF-8 continuation byte */
            /* Wrapping happens when a further character arrives, not when the row fills up: at 80
               columns, 80 characters take one row and 81 take two. */
            if (cols > 0 && col == cols) {
                ++row;
                col = 0;
            }
            ++col;
        }
    }
    return end;
}

/* Shrinks the cut blocks' budgets, the longest first, until `lines` fit in
   `rows`, or every cut block is down to its "… N more" line. */
static void fit(int rows, int lines, int budget[SECTION_COUNT]) {
    /* Each pass removes one line from the largest cut block. With budgets 8 and 4 and 3 lines too
       many, the first shrinks to 5 and the second keeps its 4. If nothing more can shrink,
       fitting_lines trims the rest. */
    while (lines > rows) {
        int i, longest = -1;
        for (i = 0; i < SECTION_COUNT; ++i)
            if (sections[i].cut && budget[i] > 1 && (longest < 0 || budget[i] > budget[longest])) longest = i;
        if (longest < 0) return;
        --budget[longest];
        --lines;
    }
}

/* Prints one table. On a terminal it replaces the last one and is cut to
   the terminal's height; elsewhere tables follow one another. */
static void draw(zt_monitor* m, int tty, const zt_alert_event* alerts, int32_t alert_count) {
    zt_monitor_status st;
    zt_process_info top[5];
    int32_t process_count, start[SECTION_COUNT + 1], i, k = 0;
    /* Starts at 2 for the heading and the blank line below it. The count must follow what is
       printed further down, or fit would cut too much or too little. */
    int budget[SECTION_COUNT], lines = 2;
    struct winsize size = {0, 0, 0, 0};
    time_t now = time(NULL);
    char when[32], cpu[32], mem[32];
    char* text = NULL;
    size_t length = 0;
    FILE* out = stdout;
    /* Refreshed before the read, so that the ids and the sample buffer match the current
       catalogue. */
    if (zt_monitor_generation(m) != metrics_generation) refresh_catalogue(m);
    zt_monitor_read(m, ids, metric_count, samples);
    zt_monitor_poll(m, &st);
    process_count = zt_processes_list(m, ZT_SORT_CPU, top, 5);
    strftime(when, sizeof when, "%H:%M:%S", localtime(&now));

    /* every metric is in one block at most: one pass over each block
       lays them out in `order`, block after block */
    for (i = 0; i < SECTION_COUNT; ++i) {
        int32_t j, count;
        start[i] = k;
        for (j = 0; j < metric_count; ++j)
            if (in_section(&sections[i], &metrics[j])) order[k++] = j;
        count = k - start[i];
        budget[i] = body_lines(&sections[i], count);
        if (count > 0) lines += budget[i] + (sections[i].title != NULL);
    }
    /* An end marker, so that start[i + 1] - start[i] is also right for the last block. */
    start[SECTION_COUNT] = k;
    if (process_count > 0) lines += 1 + (process_count < 5 ? process_count : 5);
    lines += alert_count;
    if (tty && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 1) {
        /* one line fewer than the terminal has: the newline after the last
           line would scroll the top one away */
        --size.ws_row;
        fit(size.ws_row, lines, budget);
        /* the table is cut to whole lines once it is all written */
        out = open_memstream(&text, &length);
        /* If the memory stream cannot be opened, the table goes straight to the terminal, without
           the final cut to its height. */
        if (out == NULL) out = stdout;
    }
    if (tty && out == stdout) fputs(clear_screen, stdout);
    fprintf(out, "Zenthora demo  %s  %d metrics  %llu samples\n\n", when, metric_count, (unsigned long long)st.frames);
    for (i = 0; i < SECTION_COUNT; ++i) print_section(out, &sections[i], order + start[i], start[i + 1] - start[i], budget[i]);
    if (process_count > 0) fprintf(out, "Processes (top %d of %d by processor use)\n", process_count < 5 ? process_count : 5, process_count);
    for (i = 0; i < process_count && i < 5; ++i) {
        zt_format_value(ZT_UNIT_RATIO, 0, top[i].cpu, NULL, cpu, sizeof cpu);
        zt_format_value(ZT_UNIT_BYTES, ZT_FORMAT_BINARY, (double)top[i].private_bytes, NULL, mem, sizeof mem);
        fprintf(out, "  %7u %-24.24s %8s %12s\n", top[i].pid, top[i].name, cpu, mem);
    }
    for (i = 0; i < alert_count; ++i)
        fprintf(out, "ALERT %s: %s at %.3f\n", alerts[i].raised ? "raised" : "cleared", alerts[i].key, alerts[i].value);
    if (out != stdout) {
        /* Closing the stream completes text and length, so neither may be used before this point. */
        fclose(out);
        fputs(clear_screen, stdout);
        fwrite(text, 1, fitting_lines(text, length, size.ws_row, size.ws_col), stdout);
        free(text);
    }
    fflush(stdout);
}

/* ---- the window and the pictures ---------------------------------------- */

static double now_s(void) {
    /* The monotonic clock keeps deadlines and frame times steady when the wall clock is changed. */
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* A NULL view means that no window is open; main and close_window both test for it, so the struct
   has to be zeroed before its first use. */
struct window {
    Display* x;
    Window w;
    Atom close;
    zt_view* view;
    int scene, theme, three_d, quit, wants_frame;
    double last_frame;
};

static void show_scene(struct window* win) {
    zt_scene_options so;
    memset(&so, 0, sizeof so);
    so.size = sizeof so;
    /* The 3-D wish stays in the window even when a scene does not support it, so it takes effect
       again on switching to one that does. */
    so.three_d = (uint32_t)(win->three_d && zt_view_kind_supported(scenes[win->scene].kind, 1));
    if (zt_view_set_scene(win->view, scenes[win->scene].kind, &so) != ZT_OK)
        fprintf(stderr, "zenthora-demo: %s: %s\n", scenes[win->scene].name, last_error());
}

static int open_window(struct window* win, zt_monitor* m, int scene) {
    zt_view_desc d;
    XSetWindowAttributes a;
    memset(win, 0, sizeof *win);
    win->x = XOpenDisplay(NULL);
    if (win->x == NULL) {
        fprintf(stderr, "zenthora-demo: cannot open the X display\n");
        return 0;
    }
    memset(&a, 0, sizeof a);
    /* These masks match the cases in handle_events; the server does not send input events that are
       not selected here. */
    a.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | LeaveWindowMask;
    win->w = XCreateWindow(win->x, DefaultRootWindow(win->x), 0, 0, 1280, 800, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWEventMask, &a);
    XStoreName(win->x, win->w, "Zenthora");
    win->close = XInternAtom(win->x, "WM_DELETE_WINDOW", False);
    /* Asks the window manager to send a message when the user closes the window. Without it the
       manager may cut the X connection, which would end the process without its clean-up. */
    XSetWMProtocols(win->x, win->w, &win->close, 1);
    XMapWindow(win->x, win->w);
    /* Waits until the server has processed the requests, so the window exists before its id is
       handed to the view. */
    XSync(win->x, False);
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    d.surface = ZT_SURFACE_HWND;
    d.native_handle = (uint64_t)win->w;
    d.width = 1280;
    d.height = 800;
    d.vsync = 1;
    win->view = zt_view_create(&d);
    if (win->view == NULL) {
        fprintf(stderr, "zenthora-demo: no view: %s\n", last_error());
        /* Closing the connection also removes the window. The view is still NULL, so a later
           close_window does nothing. */
        XCloseDisplay(win->x);
        return 0;
    }
    zt_view_attach(win->view, m);
    win->scene = scene;
    show_scene(win);
    win->wants_frame = 1;
    win->last_frame = now_s();
    return 1;
}

static void close_window(struct window* win) {
    if (win->view == NULL) return;
    /* The view goes first because it draws into the window, and the window needs the connection to
       be destroyed. */
    zt_view_destroy(win->view);
    XDestroyWindow(win->x, win->w);
    XCloseDisplay(win->x);
    win->view = NULL;
}

static void send_pointer(struct window* win, uint32_t type, int x, int y, uint32_t button, float wheel) {
    zt_pointer_event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.x = (float)x;
    e.y = (float)y;
    e.button = button;
    e.wheel = wheel;
    zt_view_pointer(win->view, &e);
}

static void on_key(struct window* win, KeySym k) {
    zt_key_event e = {0, 0};
    if (k == XK_q || k == XK_Escape) {
        win->quit = 1;
    } else if (k >= XK_1 && k <= XK_6) {
        /* Relies on the keysyms 1 to 6 being consecutive and on scenes[] having the same order:
           key 3 gives index 2. */
        win->scene = (int)(k - XK_1);
        show_scene(win);
    } else if (k == XK_t) {
        zt_theme t;
        /* The modulo wraps from the last theme back to the first. */
        win->theme = (win->theme + 1) % (int)zt_theme_count();
        if (zt_theme_builtin((uint32_t)win->theme, &t) == ZT_OK) zt_view_set_theme(win->view, &t);
    } else if (k == XK_space) {
        win->three_d = !win->three_d;
        show_scene(win);
    } else {
        /* Other keys map to 0 and are not passed on. */
        e.key = k == XK_Left ? ZT_KEY_TURN_LEFT : k == XK_Right ? ZT_KEY_TURN_RIGHT : k == XK_Home ? ZT_KEY_RESET_VIEW : 0;
        if (e.key != 0) zt_view_key(win->view, &e);
    }
}

static void handle_events(struct window* win) {
    /* Empties the whole queue, so that a burst of motion events is handled before the next frame
       instead of one event per frame. */
    while (XPending(win->x) > 0) {
        XEvent ev;
        XNextEvent(win->x, &ev);
        switch (ev.type) {
            case MotionNotify:
                send_pointer(win, ZT_POINTER_MOVE, ev.xmotion.x, ev.xmotion.y, 0, 0);
                break;
            case ButtonPress:
            case ButtonRelease: {
                const unsigned b = ev.xbutton.button;
                const uint32_t type = ev.type == ButtonPress ? ZT_POINTER_DOWN : ZT_POINTER_UP;
                if (b == Button1 || b == Button3)
                    send_pointer(win, type, ev.xbutton.x, ev.xbutton.y, b == Button1 ? ZT_BUTTON_PRIMARY : ZT_BUTTON_SECONDARY, 0);
                else if ((b == Button4 || b == Button5) && ev.type == ButtonPress)
                    send_pointer(win, ZT_POINTER_WHEEL, ev.xbutton.x, ev.xbutton.y, 0, b == Button4 ? 1.0f : -1.0f);
                break;
            }
            case LeaveNotify:
                send_pointer(win, ZT_POINTER_LEAVE, 0, 0, 0, 0);
                break;
            case ConfigureNotify:
                if (ev.xconfigure.width > 0 && ev.xconfigure.height > 0)
                    zt_view_resize(win->view, (uint32_t)ev.xconfigure.width, (uint32_t)ev.xconfigure.height, 1.0f);
                break;
            case Expose:
                zt_view_invalidate(win->view);
                break;
            case KeyPress:
                /* Index 0 is the unshifted symbol, so Shift and Caps Lock do not change what a key
                   does. */
                on_key(win, XLookupKeysym(&ev.xkey, 0));
                break;
            case ClientMessage:
                if ((Atom)ev.xclient.data.l[0] == win->close) win->quit = 1;
                break;
            default:
                break;
        }
    }
}

/* Waits on the X connection until `deadline` (monotonic seconds), drawing
   frames as the view asks for them. */
static void run_window_until(struct window* win, double deadline) {
    while (!stop_requested && !win->quit) {
        double now = now_s(), wait = deadline - now;
        struct pollfd fd;
        int32_t r;
        if (win->wants_frame) {
            double interval = zt_view_frame_interval(win->view);
            /* The wait ends at the deadline or when the next frame is due, whichever comes first. */
            if (interval < wait) wait = interval;
        }
        /* A negative timeout would make poll wait without limit once the deadline has passed. */
        if (wait < 0) wait = 0;
        fd.fd = ConnectionNumber(win->x);
        fd.events = POLLIN;
        fd.revents = 0;
        /* Xlib may already hold events in memory that poll on the socket would not show, so the
           queue is checked first. Rounding up turns 0.4 ms into 1 ms; rounding down would give 0
           and spin until the deadline. */
        if (XPending(win->x) == 0) poll(&fd, 1, (int)ceil(wait * 1000.0));
        handle_events(win);
        if (win->quit) break;
        now = now_s();
        r = zt_view_frame(win->view, now - win->last_frame);
        win->last_frame = now;
        if (r < 0) {
            fprintf(stderr, "zenthora-demo: frame: %s\n", last_error());
            /* After an error frames are no longer timed, but the loop still tries one after the
               next event or at the deadline. */
            win->wants_frame = 0;
        } else {
            win->wants_frame = r == 1;
        }
        /* Tested after the frame, so a call whose deadline has already passed still handles events
           and draws once. */
        if (now >= deadline) return;
    }
}

/* FOLDER and its parents, created as needed. */
static int make_folder(const char* folder) {
    char path[PATH_MAX];
    size_t i;
    /* A path that would be cut short is refused, since creating its truncated form would make the
       wrong folder. */
    if (snprintf(path, sizeof path, "%s", folder) >= (int)sizeof path) return 0;
    for (i = 1; path[i] != '\0'; ++i) {
        if (path[i] != '/') continue;
        path[i] = '\0';
        if (mkdir(path, 0755) != 0 && errno != EEXIST) return 0;
        path[i] = '/';
    }
    return mkdir(path, 0755) == 0 || errno == EEXIST;
}

/* Every scene in both themes, flat and (where it has one) 3-D, into
   FOLDER; 0 when all could be written. */
static int write_pictures(zt_monitor* m, const char* folder) {
    /* realpath needs a buffer of PATH_MAX bytes. The larger one leaves room for the file name
       appended below. */
    char absolute[PATH_MAX], path[PATH_MAX + 96];
    zt_view_desc d;
    zt_view_options vo;
    zt_view* v;
    int count = 0, failed = 0, k, t, three_d;
    if (!make_folder(folder) || realpath(folder, absolute) == NULL) {
        fprintf(stderr, "zenthora-demo: cannot create %s: %s\n", folder, strerror(errno));
        return 1;
    }
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    d.surface = ZT_SURFACE_OFFSCREEN;
    d.width = 1280;
    d.height = 800;
    v = zt_view_create(&d);
    if (v == NULL) {
        fprintf(stderr, "zenthora-demo: no view for the pictures: %s\n", last_error());
        return 1;
    }
    memset(&vo, 0, sizeof vo);
    vo.size = sizeof vo;
    vo.text_scale = 1.0f;
    vo.rates_in_bits = 1;
    vo.motion = 0;
    vo.map_labels = 1;
    zt_view_set_options(v, &vo);
    zt_view_attach(v, m);
    for (k = 0; k < 6; ++k) {
        /* The bound is the answer to whether the scene has a 3-D form: 0 gives the flat pass
           alone, 1 adds the second. */
        for (three_d = 0; three_d <= zt_view_kind_supported(scenes[k].kind, 1); ++three_d) {
            zt_scene_options so;
            int32_t rc;
            memset(&so, 0, sizeof so);
            so.size = sizeof so;
            so.three_d = (uint32_t)three_d;
            rc = zt_view_set_scene(v, scenes[k].kind, &so);
            if (rc == ZT_ERR_NOT_IMPLEMENTED) {
                printf("scene %s is not available; skipped\n", scenes[k].name);
                /* Leaves the flat and 3-D loop only; the next scene still gets its turn. */
                break;
            }
            if (rc != ZT_OK) {
                fprintf(stderr, "zenthora-demo: %s: %s\n", scenes[k].name, last_error());
                failed = 1;
                break;
            }
            for (t = 0; t < (int)zt_theme_count(); ++t) {
                zt_theme theme;
                int n;
                zt_theme_builtin((uint32_t)t, &theme);
                zt_view_set_theme(v, &theme);
                /* Advances in steps of 0.1 s until the view asks for no more frames, so the
                   picture shows a settled state. The limit of 100 steps, 10 s of view time, stops
                   a view that keeps asking. */
                for (n = 0; n < 100 && zt_view_frame(v, 0.1) > 0; ++n) {
                }
                snprintf(path, sizeof path, "%s/%s-1280x800-%s-%s.png", absolute, scenes[k].name, theme.id,
                         three_d ? "3d" : "flat");
                if (zt_view_screenshot(v, path) != ZT_OK) {
                    fprintf(stderr, "zenthora-demo: %s: %s\n", path, last_error());
                    /* One failed picture does not end the run; it is remembered for the return
                       value. */
                    failed = 1;
                } else {
                    ++count;
                }
            }
        }
    }
    /* Detached before it is destroyed, while the monitor is still alive. */
    zt_view_attach(v, NULL);
    zt_view_destroy(v);
    printf("wrote %d pictures to %s\n", count, absolute);
    return failed;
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
    /* Keeps the metrics whose bit 0 of recorded is set, so k can be smaller than n and may be 0. */
    for (i = 0; i < n; ++i)
        if (all[i].recorded & 1u) recorded[k++] = (int32_t)all[i].id;
    /* The two extreme times leave the range open at both ends. */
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
    struct window win;
    if (rc != 0) return rc == 1 ? 0 : 2;
    /* Checked before anything is initialised, so this exit has nothing to undo. */
    if (o.view_scene >= 0 && (getenv("DISPLAY") == NULL || getenv("DISPLAY")[0] == '\0')) {
        fprintf(stderr, "zenthora-demo: --view needs an X display (DISPLAY is not set)\n");
        return 2;
    }
    memset(&win, 0, sizeof win);
    /* a whole table leaves in one write, so a redraw never flickers */
    if (tty) setvbuf(stdout, NULL, _IOFBF, 1 << 16);

    memset(&init, 0, sizeof init);
    init.abi_version = ZT_ABI_VERSION;
    init.log_level = ZT_LOG_INFO;
    /* A window takes precedence over pictures in choosing the graphics mode, and with neither no
       graphics are requested. */
    init.graphics = o.view_scene >= 0 ? ZT_GFX_DEFAULT : o.png_folder != NULL ? ZT_GFX_WARP : ZT_GFX_NONE;
    history_path[0] = '\0';
    if (state_folder(folder, sizeof folder)) {
        snprintf(log_path, sizeof log_path, "%s/zenthora.log", folder);
        snprintf(history_path, sizeof history_path, "%s/history.zth", folder);
        init.log_path = log_path;
    }
    /* Installed before zt_init, so that messages from the initialisation can reach the terminal. */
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
    /* Only a notice: the rule stays set, as the catalogue may gain the metric later. */
    if (zt_monitor_find(m, o.alert_key) < 0)
        fprintf(stderr, "zenthora-demo: alert key %s names no metric yet\n", o.alert_key);
    if (o.record != NULL && zt_trace_record(m, o.record) != ZT_OK)
        fprintf(stderr, "zenthora-demo: cannot record: %s\n", last_error());

    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);

    /* The rule, the recording and the signal handlers are in place before the start, so they are
       ready when sampling begins. */
    if (zt_monitor_start(m) != ZT_OK) {
        fprintf(stderr, "zenthora-demo: %s\n", last_error());
        zt_monitor_free(m);
        zt_shutdown();
        return 1;
    }
    if (o.view_scene >= 0 && !open_window(&win, m, o.view_scene)) {
        zt_monitor_free(m);
        zt_shutdown();
        return 1;
    }
    /* Hidden only after the steps that can return early, so those exits need not restore the
       cursor. */
    if (tty) hide_cursor();
    {
        double next_line = now_s() + 1.0;
        while (!stop_requested && !win.quit && (o.seconds < 0 || elapsed < o.seconds)) {
        if (win.view != NULL) {
            run_window_until(&win, next_line);
            if (stop_requested || win.quit) break;
            /* Adds a full second to the previous deadline instead of to the current time, so small
               delays do not add up to a drift. */
            next_line += 1.0;
        } else {
            struct timespec second = {1, 0};
            /* An interrupted nanosleep stores the time left in second, and the loop sleeps for
               just that. A stop request ends it early. */
            while (nanosleep(&second, &second) != 0 && errno == EINTR && !stop_requested) {
            }
        }
        if (stop_requested) break;
        /* Counts rounds of the loop, not clock time: --seconds 5 draws five tables, and 0 draws
           none. */
        ++elapsed;
        {
            zt_alert_event alerts[16];
            int32_t alert_count = zt_alerts_poll(m, alerts, 16);
            /* A negative result becomes 0 and a larger one 16, so draw stays inside the alerts
               array. */
            draw(m, tty, alerts, alert_count < 0 ? 0 : alert_count > 16 ? 16 : alert_count);
        }
        }
    }
    /* Done before the messages below, so they appear on a terminal with its cursor back. */
    restore_cursor();
    /* The view is attached to the monitor, so it has to go before the monitor is freed. */
    close_window(&win);

    rc = 0;
    /* A recording can break off while the loop runs, so its outcome is checked here and turned
       into the exit status. */
    if (o.record != NULL && zt_trace_stop(m) != ZT_OK) {
        fprintf(stderr, "zenthora-demo: recording failed: %s\n", last_error());
        rc = 1;
    }
    /* Export and pictures read from the monitor and therefore come before it is freed. Both return
       0 or 1, so the exit status becomes 1 if either fails, and one failing does not skip the
       other. */
    if (o.export_path != NULL) rc |= export_history(m, o.export_path);
    if (o.png_folder != NULL) rc |= write_pictures(m, o.png_folder);
    zt_monitor_free(m); /* saves the history once more */
    zt_shutdown();
    free(metrics);
    free(samples);
    free(ids);
    free(order);
    return rc;
}

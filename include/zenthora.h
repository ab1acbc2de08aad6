/*
** zenthora.h — the whole public interface of the Zenthora library.
**
** Zenthora samples the machine it runs on, keeps the history of what it
** measured, raises alerts, records and replays traces, exports data and
** draws map views of it. A host loads libzenthora.so and talks to it only
** through the functions and records declared here; anything not declared in
** this file is not part of the interface.
**
** Conventions that hold for every function unless its block says otherwise:
**
**   Status.    Functions that can fail return an int32_t status: ZT_OK (0)
**              or one of the negative ZT_ERR_* codes. Functions that return
**              a handle or a value return NULL or 0 on failure. In both cases
**              the reason is kept as the calling thread's "last error"
**              (zt_last_status, zt_last_error). Success leaves the last
**              error alone; only a successful zt_init, zt_monitor_create and
**              zt_view_create reset it. No function lets a C++ exception
**              out. zt_shutdown, zt_version, zt_abi_version, zt_last_status,
**              zt_last_error, zt_log and zt_set_log_sink never touch the
**              last error.
**
**   Checks.    Each function checks its arguments in the order its block
**              lists them; the first failing check decides the status and
**              the text, and nothing is written to the host's memory before
**              every check has passed. Some functions check an output or
**              key pointer before the monitor handle. The texts are fixed:
**              "monitor must not be NULL" (a NULL handle), "<name> must not
**              be NULL" (another NULL pointer: "options", "out", "key",
**              "path"), "bad out / cap", "bad ids / n", "bad rules / n",
**              "bad tier", "bad format", "bad unit", "metric id out of
**              range".
**
**   Threads.   Any thread may call any monitor or library function; the last
**              error belongs to the calling thread. View and theme functions
**              are called from one host thread only.
**
**   Records.   Every record is little-endian with natural alignment; its size
**              and field offsets are part of the interface. A record whose
**              first field is `size` is versioned: set `size` to
**              sizeof(record) (any value from 4 up to the library's size is
**              accepted; fields past `size` read as zero; any other value is
**              ZT_ERR_ARGUMENT "<record name>.size is wrong"). A zero-filled
**              record with only `size` set asks for every default.
**
**   Arrays.    A function filling out[cap] copies min(count, cap) records and
**              returns the total count, so (NULL, 0) asks for the count. A
**              negative cap, or a NULL out with cap > 0, is ZT_ERR_ARGUMENT
**              "bad out / cap".
**
**   Texts.     Every text in and out is UTF-8. A function filling buf[cap]
**              copies at most cap - 1 bytes, never splitting a character,
**              NUL-terminates, and returns the full length in bytes, also
**              when it was cut. (NULL, 0) asks for the length; NULL with
**              cap > 0 is ZT_ERR_ARGUMENT "buf is NULL but cap > 0".
**
**   Ownership. Handles are created and freed by the library; the free
**              functions accept NULL. Pointers the host passes in are read
**              during the call only, unless a function says otherwise.
**              Records and texts come back as copies in the host's memory;
**              the only library memory a host reads directly is a ring
**              (zt_monitor_ring).
**
**   Callbacks. The library calls host callbacks on its own threads or on
**              the host thread whose call caused them (a zt_log, a step-mode
**              zt_monitor_poll); each callback's block says which thread and
**              under which rules. Callbacks must not let exceptions or
**              longjmp cross the library.
*/
#ifndef ZENTHORA_H
#define ZENTHORA_H

#include <stddef.h>
#include <stdint.h>

#if defined(ZT_BUILDING_LIBRARY) && defined(_WIN32)
#define ZT_API __declspec(dllexport)
#elif defined(ZT_BUILDING_LIBRARY)
#define ZT_API __attribute__((visibility("default")))
#else
#define ZT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Versions                                                                 */
/* ------------------------------------------------------------------------ */

/* The interface version this header describes; pass it in zt_init_options. */
#define ZT_ABI_VERSION 1

/* Library version 0.1.0: minor in bits 8..15, patch in bits 0..7. */
#define ZT_VERSION_MAJOR 0
#define ZT_VERSION_MINOR 1
#define ZT_VERSION_PATCH 0

/* ------------------------------------------------------------------------ */
/* Status codes                                                             */
/* ------------------------------------------------------------------------ */
/* New codes may be added; treat any unknown negative value as a failure.   */

#define ZT_OK                   0   /* success */
#define ZT_ERR_ARGUMENT        (-1) /* invalid argument or index out of range */
#define ZT_ERR_NOT_FOUND       (-3) /* a key or id names nothing */
#define ZT_ERR_IO              (-4) /* file input or output failed */
#define ZT_ERR_FORMAT          (-5) /* a file or text is malformed */
#define ZT_ERR_STATE           (-7) /* the library is in the wrong state */
#define ZT_ERR_OUT_OF_MEMORY   (-8) /* out of memory */
#define ZT_ERR_GRAPHICS        (-9) /* graphics device failure (views only) */
#define ZT_ERR_ABI            (-10) /* zt_init asked for another ABI version */
#define ZT_ERR_NOT_IMPLEMENTED (-11) /* not available on this platform */
#define ZT_ERR_INTERNAL       (-12) /* any other failure */

/* ------------------------------------------------------------------------ */
/* Logging                                                                  */
/* ------------------------------------------------------------------------ */

#define ZT_LOG_DEBUG 0
#define ZT_LOG_INFO  1
#define ZT_LOG_WARN  2
#define ZT_LOG_ERROR 3

/*
** A log sink receives every message at or above the minimum level: `text`
** is UTF-8, NUL-terminated, without timestamp or line end, and valid only
** during the call. It is called on whatever thread logged (a monitor's
** sampler or processes thread, the view thread, the host's own threads),
** possibly from several threads at once, after the library's log lock has
** been released, so the sink may itself call zt_log.
**
** The sink must not call zt_init or zt_shutdown, nor any monitor function:
** a monitor may log while it holds its internal lock, and a call back into
** it from the sink would wait for that lock forever. A message already on its
** way when zt_set_log_sink replaces the sink may still reach the old one, so
** keep the old sink's `user` data alive for a moment after replacing it.
**
** The log file (zt_init_options.log_path) gets the same messages, one line
** each in UTC, flushed at once: "2026-01-01T00:00:00.000Z INFO  text" (the
** level name DEBUG, INFO, WARN or ERROR padded to five characters).
*/
typedef void (*zt_log_fn)(int32_t level, const char* text, void* user);

/* ------------------------------------------------------------------------ */
/* Library                                                                  */
/* ------------------------------------------------------------------------ */

/* Graphics choice flags for zt_init_options.graphics. */
#define ZT_GFX_DEFAULT 0u /* hardware adapter first, software rasterizer on retry */
#define ZT_GFX_WARP    1u /* software rasterizer from the first attempt */
#define ZT_GFX_DEBUG   2u /* start the graphics layer in its debug mode */
#define ZT_GFX_NONE    4u /* no graphics: view creation fails */

/* Input of zt_init (56 bytes; not versioned). */
typedef struct zt_init_options {
    uint32_t abi_version;   /* must be ZT_ABI_VERSION */
    uint32_t log_level;     /* minimum log level, ZT_LOG_DEBUG..ZT_LOG_ERROR */
    const char* log_path;   /* log file (appended to); NULL or "": none */
    uint32_t graphics;      /* ZT_GFX_* flags */
    uint8_t reserved[36];   /* not read */
} zt_init_options;

/*
** zt_init: initialise the library once. NULL options mean
** {ZT_ABI_VERSION, ZT_LOG_INFO, no log file, ZT_GFX_DEFAULT}.
** Checks, in order: ZT_ERR_STATE "zt_init was already called"; ZT_ERR_ABI
** "ABI version <n> requested, library has 1"; ZT_ERR_ARGUMENT "log_level out
** of range" (above 3); ZT_ERR_IO "Cannot open log file <path>" (missing
** folders on the path are created first). A failed call leaves the library
** uninitialised; only the minimum log level may have been set. On success
** logs INFO "zenthora 0.1.0 initialized (ABI 1)" and resets the last error.
** Monitors and views can be created only after a successful zt_init.
** Thread-safe; serialised with zt_shutdown. Must not be called from a log
** sink.
*/
ZT_API int32_t zt_init(const zt_init_options* options);

/*
** zt_shutdown: log a last line, close the log file and mark the library
** uninitialised. Existing monitors and views keep working; new ones cannot
** be created until zt_init succeeds again. The minimum log level and the log
** sink are kept. Does nothing before zt_init. Never fails. Thread-safe;
** must not be called from a log sink.
*/
ZT_API void zt_shutdown(void);

/* zt_version: (major << 16) | (minor << 8) | patch; 256 for 0.1.0. */
ZT_API uint32_t zt_version(void);

/* zt_abi_version: the interface version of the loaded library (1). */
ZT_API uint32_t zt_abi_version(void);

/* zt_last_status: the status of the calling thread's last failure; 0 when
** none happened since the thread began or since the last reset. */
ZT_API int32_t zt_last_status(void);

/*
** zt_last_error: copies the calling thread's last-error text into buf[cap]
** (the text rule above) and returns its full length; the text is empty
** while the status is 0. buf NULL with cap > 0 returns -1 and leaves the
** last error unchanged.
*/
ZT_API int32_t zt_last_error(char* buf, size_t cap);

/*
** zt_log: log `text` at `level` (clamped to 0..3) through the library's
** logger: to the log file and then the sink, whole (no length bound).
** Messages below the minimum level are dropped. NULL text does nothing.
** Works before zt_init: there is no log file yet, so only the sink sees it
** (the minimum level is INFO until zt_init sets another). Never fails.
*/
ZT_API void zt_log(int32_t level, const char* text);

/*
** zt_set_log_sink: install (or, with NULL fn, remove) the log sink. May be
** called before zt_init; survives zt_shutdown. Never fails. Thread-safe;
** see zt_log_fn for the calls that may still reach a replaced sink.
*/
ZT_API void zt_set_log_sink(zt_log_fn fn, void* user);

/* ------------------------------------------------------------------------ */
/* Monitors: records                                                        */
/* ------------------------------------------------------------------------ */

/* An opaque monitor handle. */
typedef struct zt_monitor zt_monitor;

/* Metric sources, zt_monitor_options.backend. */
#define ZT_BACKEND_SYSTEM 0u /* this machine, through the system sources */
#define ZT_BACKEND_FAKE   1u /* a deterministic simulated machine from `seed` */
#define ZT_BACKEND_TRACE  2u /* replay of the trace file at `trace_path` */

/*
** Input of zt_monitor_create (72 bytes, versioned). A zero-filled record
** with only `size` set means: the system source, a 1 s sample period, a 2 s
** process period, no process sampling and no history file. Note that on the
** simulated source the same zero-filled record means step mode (trace_speed
** 0: no threads, one tick per zt_monitor_poll), no processes and seed 0.
*/
typedef struct zt_monitor_options {
    uint32_t size;              /* sizeof(zt_monitor_options) */
    uint32_t backend;           /* ZT_BACKEND_* */
    const char* trace_path;     /* trace to replay (ZT_BACKEND_TRACE) */
    double trace_speed;         /* finite, >= 0: the replay speed (trace);
                                   0: step mode (fake, trace); the system
                                   source ignores it */
    uint32_t sample_ms;         /* sample period; 0 means 1000 */
    uint32_t reserved0;         /* not read */
    uint32_t process_ms;        /* process-list period; 0 means 2000 */
    uint32_t processes_enabled; /* non-zero: sample the process list; 0: the
                                   monitor gets no process source at all */
    uint8_t reserved1[16];      /* not read */
    const char* history_path;   /* history file; NULL or "": none */
    uint64_t seed;              /* seed of the simulated source */
} zt_monitor_options;

/* Metric units (zt_metric_info.unit). */
#define ZT_UNIT_RATIO       0
#define ZT_UNIT_BYTES       1
#define ZT_UNIT_BYTES_PER_S 2
#define ZT_UNIT_PER_S       3
#define ZT_UNIT_CELSIUS     4
#define ZT_UNIT_RPM         5
#define ZT_UNIT_HZ          6
#define ZT_UNIT_WATT        7
#define ZT_UNIT_VOLT        8
#define ZT_UNIT_AMPERE      9
#define ZT_UNIT_WATT_HOUR  10
#define ZT_UNIT_SECONDS    11
#define ZT_UNIT_COUNT      12
#define ZT_UNIT_DBM        13
#define ZT_UNIT_LEVEL      14

/* Metric kinds (zt_metric_info.kind). */
#define ZT_KIND_VALUE    0 /* an instantaneous value */
#define ZT_KIND_COUNTER  1 /* a cumulative counter, published as a rate per second */
#define ZT_KIND_CONSTANT 2 /* a constant such as the core count */

/* Metric groups (zt_metric_info.group). Of the system source's figures:
** - volume.*.free is the filesystem's free blocks, the superuser's reserve
**   included, so it can exceed what df calls available; volume figures are
**   read on every tenth tick and carried over between.
** - net.rx and net.tx add up the hardware interfaces (those with a device)
**   only; virtual ones (veth, bridges, tun/tap, ifb) have rows of their own
**   but stay out of the totals; loopback and IP tunnels are not listed. */
#define ZT_GROUP_SYSTEM    0
#define ZT_GROUP_CPU       1
#define ZT_GROUP_CPU_CORE  2
#define ZT_GROUP_MEMORY    3
#define ZT_GROUP_DISK      4
#define ZT_GROUP_VOLUME    5
#define ZT_GROUP_NETWORK   6
#define ZT_GROUP_GPU       7
#define ZT_GROUP_BATTERY   9

/* Absent id: a key that names no metric, a metric without a parent. */
#define ZT_NO_METRIC 0xFFFFFFFFu

/* One metric of a monitor's catalogue (200 bytes). */
typedef struct zt_metric_info {
    uint32_t id;          /* the metric id: its index in the catalogue */
    uint32_t parent_id;   /* id of the parent metric, or ZT_NO_METRIC */
    char key[96];         /* e.g. "cpu.load", NUL-terminated (a longer key is
                             cut on a character boundary) */
    char label[64];       /* display name, NUL-terminated, cut the same way */
    uint16_t unit;        /* ZT_UNIT_* */
    uint16_t kind;        /* ZT_KIND_* */
    uint16_t group;       /* ZT_GROUP_* */
    uint16_t padding0;
    uint32_t recorded;    /* bit 0: committed values go into the history */
    uint32_t padding1;
    double min;           /* expected range; both 0: open range */
    double max;
} zt_metric_info;

/* Sample status. 0 and 3 are values; 2 is missing. */
#define ZT_SAMPLE_VALID    0u
#define ZT_SAMPLE_MISSING  2u
#define ZT_SAMPLE_REPORTED 3u /* valid, as reported by the system (processor clock) */

/* The latest published sample of a metric (24 bytes). A metric never
** published reads {0.0, 0, ZT_SAMPLE_MISSING}. */
typedef struct zt_sample {
    double value;     /* a counter's rate per second; 0.0 when missing */
    int64_t t_ms;     /* frame time, Unix milliseconds */
    uint32_t status;  /* ZT_SAMPLE_* */
    uint32_t padding;
} zt_sample;

/* The status of the last committed frame (40 bytes). */
typedef struct zt_monitor_status {
    int64_t t_ms;         /* frame time, Unix milliseconds */
    uint64_t frames;      /* frames committed since creation */
    uint32_t generation;  /* catalogue generation of that frame */
    uint32_t valid;       /* metrics published valid */
    uint32_t missing;     /* metrics published missing */
    uint32_t padding;
    double tick_ms;       /* start of the tick to its commit, milliseconds */
} zt_monitor_status;

/*
** Where one metric's ring lives (32 bytes). The pointers address the live
** rings and stay valid until the monitor is freed; `times` is one ring that
** all metrics of the monitor share. The monitor keeps writing them without a
** lock the host could take (the next commit writes slot (head + 1) %
** capacity; each value and time is written whole), so a reader on a running
** monitor may see a value and a time from different ticks. head and count
** are a snapshot taken when zt_monitor_ring ran. After a catalogue change
** (zt_monitor_generation moved) an id may name another metric, and a metric
** dropped by the change is no longer written: ask for a new view.
*/
typedef struct zt_ring_view {
    const float* values;   /* capacity slots; NaN marks a missing sample */
    const int64_t* times;  /* the frame times of the slots, Unix ms */
    uint32_t capacity;     /* 4096 */
    int32_t head;          /* newest slot; -1 while empty */
    uint32_t count;        /* filled slots; oldest at (head - count + 1) mod capacity */
    uint32_t padding;
} zt_ring_view;

/*
** Called once after every committed frame, on the thread that ticked (the
** sampler thread, or the caller of zt_monitor_poll in step mode), with the
** monitor's callback lock held. It must not set its own monitor's callback,
** poll it or free it.
*/
typedef void (*zt_tick_fn)(void* user);

/* History tiers. */
#define ZT_TIER_RING   0 /* the live ring: one point per valid sample */
#define ZT_TIER_MINUTE 1 /* one-minute buckets */
#define ZT_TIER_HOUR   2 /* one-hour buckets */

/* One history point (24 bytes): a bucket, or a ring sample (tier 0). */
typedef struct zt_history_point {
    int64_t t_ms;  /* bucket start (tiers 1, 2) or sample time (tier 0) */
    float min;
    float max;
    float mean;
    float last;
} zt_history_point;

/* An alert rule (128 bytes). */
typedef struct zt_alert_rule {
    uint32_t id;          /* the host's id, echoed in events */
    char key[96];         /* metric key; byte 95 is forced to NUL */
    uint32_t above;       /* non-zero: raise above threshold; 0: below */
    double threshold;     /* in the metric's unit */
    uint32_t hold_ms;     /* how long the condition must hold before the
                             state changes */
    uint32_t reserved0;   /* not read */
    uint32_t active;      /* non-zero: evaluated */
    uint32_t reserved1;   /* not read */
} zt_alert_rule;

/* A raised or cleared alert (120 bytes). */
typedef struct zt_alert_event {
    uint32_t rule_id;     /* zt_alert_rule.id */
    uint32_t raised;      /* 1 raised, 0 cleared */
    int64_t t_ms;         /* frame time of the change, Unix ms */
    double value;         /* the value that completed the change */
    char key[96];         /* the rule's key */
} zt_alert_event;

/* ------------------------------------------------------------------------ */
/* Monitors: functions                                                      */
/* ------------------------------------------------------------------------ */
/*
** A monitor samples its sources once per sample period, keeps the last 4096
** samples of every metric, aggregates recorded metrics into history, raises
** alerts and can record a trace. Any thread may call these functions, also
** concurrently on one monitor, except zt_monitor_free (see there).
*/

/*
** zt_monitor_create: builds a monitor from `options` (versioned). Loads the
** history file when one is named, never fatally and each case logged: a
** file with a damaged header is moved aside to "<path>.bad"; one with
** damaged blocks gives what is valid and is copied to "<path>.bad" before
** the first save replaces it; one that cannot be read (or moved aside) is
** kept and never replaced. Builds the first catalogue. No thread runs
** until zt_monitor_start. Resets the last error on success.
** Returns NULL on failure; checks, in order:
**   ZT_ERR_STATE "zt_init has not been called";
**   "options must not be NULL"; "zt_monitor_options.size is wrong";
**   "unknown backend" (above ZT_BACKEND_TRACE);
**   "trace_speed must be >= 0" (also for NaN and infinities);
**   "trace_speed is too small" (ZT_BACKEND_TRACE only: the replay period,
**   sample_ms * 1000 / trace_speed microseconds, must not exceed 9e15);
**   then building the sources: "trace_path is empty" (ZT_BACKEND_TRACE),
**   ZT_ERR_IO "Cannot read trace <path>: <reason>", ZT_ERR_OUT_OF_MEMORY.
*/
ZT_API zt_monitor* zt_monitor_create(const zt_monitor_options* options);

/*
** zt_monitor_free: stops and joins the monitor's threads, closes a trace
** being recorded, saves the history file once more and frees the monitor.
** NULL is accepted. Must not run concurrently with another call on the same
** monitor, nor from its tick callback; detach views first. Returns 0.
*/
ZT_API int32_t zt_monitor_free(zt_monitor* monitor);

/*
** zt_monitor_start: starts the sampler thread ("Orvek sampler"; its first
** tick runs at once) and, with process sampling, the processes thread
** ("Orvek processes"). A second call, or a step-mode monitor, starts nothing.
*/
ZT_API int32_t zt_monitor_start(zt_monitor* monitor);

/* zt_monitor_pause: non-zero suspends ticks (and, in step mode, the tick of
** zt_monitor_poll); 0 resumes. The process list stops refreshing too. */
ZT_API int32_t zt_monitor_pause(zt_monitor* monitor, int32_t paused);

/*
** zt_monitor_poll: in step mode, unless paused, runs one tick on the calling
** thread first. Returns 1 and fills *out when a frame was committed since
** the last poll that returned 1 (out then describes the newest frame), else
** 0 with *out untouched; a negative status on failure. Checks: "out must not
** be NULL" before the monitor. In step mode an error of the tick itself is
** reported here.
*/
ZT_API int32_t zt_monitor_poll(zt_monitor* monitor, zt_monitor_status* out);

/* zt_monitor_generation: the current catalogue generation. Generations
** start at 1 and only grow, so 0 always means failure. Metric ids stay valid
** while the generation is unchanged. */
ZT_API uint32_t zt_monitor_generation(zt_monitor* monitor);

/* zt_monitor_metrics: copies metrics 0 .. min(count, cap) - 1 of the current
** catalogue (one catalogue for the whole call) and returns the metric
** count. Checks: "bad out / cap", then the monitor. */
ZT_API int32_t zt_monitor_metrics(zt_monitor* monitor, zt_metric_info* out, int32_t cap);

/* zt_monitor_find: the id (>= 0) of the metric with exactly this key, or
** ZT_ERR_NOT_FOUND "no metric <key>". Checks: "key must not be NULL"
** before the monitor. */
ZT_API int32_t zt_monitor_find(zt_monitor* monitor, const char* key);

/*
** zt_monitor_read: the latest sample of each of n ids into out[0..n-1], in
** the order of ids; an id outside the catalogue reads
** {0.0, 0, ZT_SAMPLE_MISSING} and is no error. Returns n. Checks: "bad ids /
** n" (n < 0, or n > 0 with ids or out NULL) before the monitor.
*/
ZT_API int32_t zt_monitor_read(zt_monitor* monitor, const int32_t* ids, int32_t n, zt_sample* out);

/*
** zt_monitor_ring: where metric `id`'s ring lives (see zt_ring_view for how
** long the pointers hold and what a running monitor does to them). On a
** running monitor the slots keep being rewritten, so a time and its value
** may come from different ticks: copy and re-check head if that matters.
** Checks: "out must not be NULL", the monitor, "metric id out of range".
*/
ZT_API int32_t zt_monitor_ring(zt_monitor* monitor, int32_t id, zt_ring_view* out);

/* zt_monitor_set_processes_enabled: switch process sampling on or off.
** Disabling empties the list at once. A monitor created without process
** sampling never gets a process source, so enabling does nothing there. */
ZT_API int32_t zt_monitor_set_processes_enabled(zt_monitor* monitor, int32_t enabled);

/* zt_monitor_set_tick_callback: called after every committed frame (see
** zt_tick_fn); NULL removes it. Waits for a running callback to finish, so
** it must not be called from the callback itself. */
ZT_API int32_t zt_monitor_set_tick_callback(zt_monitor* monitor, zt_tick_fn fn, void* user);

/* ------------------------------------------------------------------------ */
/* History, export, trace, alerts, processes and formatting                 */
/* ------------------------------------------------------------------------ */

/*
** zt_history_read: the points of metric `id` in `tier` (ZT_TIER_*) with
** from_ms <= t_ms < to_ms, oldest first. Copies the newest min(count, cap)
** of them (still oldest first) and returns count. Tier 1 and 2 include the
** open bucket last. Checks: "bad out / cap", "bad tier" (above
** ZT_TIER_HOUR), the monitor, "metric id out of range".
*/
ZT_API int32_t zt_history_read(zt_monitor* monitor, int32_t id, uint32_t tier, int64_t from_ms,
                               int64_t to_ms, zt_history_point* out, int32_t cap);

/* zt_history_clear: drops all history in memory; the file changes at the
** next save. */
ZT_API int32_t zt_history_clear(zt_monitor* monitor);

/* zt_history_flush: saves the history file now (0 when there is none) and
** answers for this save's own write: after a save already under way, it
** writes again. ZT_ERR_IO with the reason on failure, the file left as it
** was. An existing file that could not be read at creation is never
** overwritten: every save to it fails with ZT_ERR_IO. Readers of the
** monitor never wait for the disk; saves (every 60th tick, this call, the
** last one at zt_monitor_free) run one at a time, in order. */
ZT_API int32_t zt_history_flush(zt_monitor* monitor);

/* Export formats. */
#define ZT_EXPORT_CSV  0u
#define ZT_EXPORT_JSON 1u

/*
** zt_export: writes the points of n metrics (tier, range as in
** zt_history_read) to `path` as CSV or JSON (ZT_EXPORT_*); n 0 writes a file
** with no series. The file is replaced whole or left untouched. Checks, in
** order: "path must not be NULL", "bad ids / n" (n < 0, or n > 0 with ids
** NULL), "bad format", "bad tier", the monitor, then every id ("metric id out
** of range": no file is written); ZT_ERR_IO with the reason when the file
** cannot be written. The ids are read against one catalogue and each
** metric's points are gathered by its key, so a catalogue rebuilt during the
** call never mixes metrics up; the file is written on the calling thread
** with no lock held, so the monitor keeps ticking during a long export.
*/
ZT_API int32_t zt_export(zt_monitor* monitor, const int32_t* ids, int32_t n, uint32_t tier,
                         int64_t from_ms, int64_t to_ms, uint32_t format, const char* path);

/*
** zt_trace_record: starts recording every committed frame into a new trace
** file at `path` (replacing a recording under way once the new file is
** open). Checks: "path must not be NULL", then the monitor. ZT_ERR_IO when
** the file cannot be created (a recording under way goes on), or when the
** previous recording had failed: that failure is reported once, here or by
** zt_trace_stop, and no new recording starts on that call.
*/
ZT_API int32_t zt_trace_record(zt_monitor* monitor, const char* path);

/* zt_trace_stop: closes the recording, if any. ZT_ERR_IO when the recording
** had stopped on a write failure since the last report. */
ZT_API int32_t zt_trace_stop(zt_monitor* monitor);

/*
** zt_alerts_set: replaces the alert rules by a copy of rules[0..n-1] (n 0
** removes all). A rule equal to an old one in id, key, above and threshold
** keeps its raised state and hold timer; every other rule starts cleared.
** Checks: the monitor, then "bad rules / n" (n < 0, or n > 0 with rules NULL).
*/
ZT_API int32_t zt_alerts_set(zt_monitor* monitor, const zt_alert_rule* rules, int32_t n);

/*
** zt_alerts_poll: returns the number of pending events and moves the oldest
** min(pending, cap) into out, oldest first; the rest stay queued, and
** (NULL, 0) removes nothing. At most 256 events wait; older ones are
** dropped. Checks: the monitor, then "bad out / cap".
*/
ZT_API int32_t zt_alerts_poll(zt_monitor* monitor, zt_alert_event* out, int32_t cap);

/* Process flags. */
#define ZT_PROCESS_SYSTEM      1u /* a system process */
#define ZT_PROCESS_UNAVAILABLE 8u /* figures not available */

/* One process (1248 bytes). */
typedef struct zt_process_info {
    uint32_t pid;
    uint32_t ppid;
    char name[64];
    char path[1024];          /* executable; empty when unknown */
    char user[64];            /* empty on this platform */
    double cpu;               /* processor seconds per second: 1.0 is one full core,
                                 three busy threads read 3.0 */
    uint64_t working_set;     /* bytes resident (Linux: VmRSS) */
    uint64_t private_bytes;   /* bytes (Linux: resident anonymous plus swapped out,
                                 RssAnon + VmSwap) */
    double disk_read;         /* bytes per second fetched from storage for the process
                                 (not pipes, sockets or devices such as /dev/zero) */
    double disk_write;        /* bytes per second sent to storage for the process */
    double aux_rate_1;
    double aux_rate_2;
    double aux_value;
    uint64_t aux_count;
    double aux_load;
    uint32_t threads;
    uint32_t flags;           /* ZT_PROCESS_*; ZT_PROCESS_SYSTEM marks pids 1 to 4 only,
                                 not kernel threads */
} zt_process_info;

/* Process sort keys (stable: equal keys keep the source's order). Keys 3
** (aux_rate_1 + aux_rate_2) and 4 (aux_value), largest first, are accepted
** too; any other is ZT_ERR_ARGUMENT "unknown sort". */
#define ZT_SORT_CPU    0u /* cpu, largest first */
#define ZT_SORT_MEMORY 1u /* private_bytes, largest first */
#define ZT_SORT_DISK   2u /* disk_read + disk_write, largest first */
#define ZT_SORT_NAME   5u /* name, byte-wise ascending */

/* zt_processes_list: the process list sorted by `sort`; copies the first
** min(count, cap) in sorted order and returns count (0 without process
** sampling). Checks: "bad out / cap", the monitor, "unknown sort". */
ZT_API int32_t zt_processes_list(zt_monitor* monitor, uint32_t sort, zt_process_info* out, int32_t cap);

/* zt_process_end: never ends a process here. Checks: the monitor, then
** ZT_ERR_ARGUMENT "refusing to end pid <pid>" for pid <= 1; any other pid
** answers ZT_ERR_NOT_IMPLEMENTED "zt_process_end is not implemented yet".
** `reserved` is not read. */
ZT_API int32_t zt_process_end(zt_monitor* monitor, int32_t pid, uint32_t reserved);

/* Helper status (268 bytes). */
typedef struct zt_helper_info {
    uint32_t state;       /* always 0 */
    uint8_t reserved[8];
    char message[256];    /* "No helper on this platform" */
} zt_helper_info;

/* zt_helper_status: fills the whole of *out: state 0, reserved zero and the
** message "No helper on this platform". Checks: the monitor, then "out must
** not be NULL". Returns 0. */
ZT_API int32_t zt_helper_status(zt_monitor* monitor, zt_helper_info* out);

/* Format flags, combined with OR. */
#define ZT_FORMAT_COMPACT    1u /* fewer decimals */
#define ZT_FORMAT_BITS       2u /* bytes per second shown as bits per second */
#define ZT_FORMAT_FAHRENHEIT 4u /* degrees Celsius shown in Fahrenheit */
#define ZT_FORMAT_BINARY     8u /* byte sizes scaled by 1024, not 1000 */

/*
** zt_format_value: the display text of `value` in `unit` (ZT_UNIT_*) with
** ZT_FORMAT_* flags. decimal_separator NULL, "" or "." keeps "."; any other
** text replaces the first "." whole. A value that is not a number, or an
** infinity, gives an en dash (U+2013). Copies the text into buf[cap] (the
** text rule) and returns its full length. Checks: "bad unit" (above
** ZT_UNIT_LEVEL), then "buf is NULL but cap > 0". Needs no zt_init; touches
** no shared state, so any thread may call it at any time; locale-independent.
*/
ZT_API int32_t zt_format_value(uint32_t unit, uint32_t flags, double value, const char* decimal_separator,
                               char* buf, size_t cap);

/* ------------------------------------------------------------------------ */
/* Views and themes: records                                                */
/* ------------------------------------------------------------------------ */
/*
** The records the view functions exchange with the host. Their sizes and
** offsets are fixed like every other record's.
*/

/* Surface kinds, zt_view_desc.surface. */
#define ZT_SURFACE_OFFSCREEN        0u /* an off-screen frame buffer of the view's own */
#define ZT_SURFACE_HWND             1u /* a native window */
#define ZT_SURFACE_SWAP_CHAIN_PANEL 2u /* a composition panel */
#define ZT_SURFACE_METAL_LAYER      3u /* a layer, bound as a window */

/* Input of zt_view_create (32 bytes, versioned). */
typedef struct zt_view_desc {
    uint32_t size;          /* bytes filled, 4..32 */
    uint32_t surface;       /* ZT_SURFACE_*; above 3 is refused */
    uint64_t native_handle; /* kinds 1 and 3: an X11 Window id; kind 2: the
                               panel object; ignored for kind 0 */
    uint32_t width;         /* pixels, 1..16384 */
    uint32_t height;        /* pixels, 1..16384 */
    float scale;            /* pixels per logical unit; 0 or below means 1 */
    uint32_t vsync;         /* non-zero asks for vertical sync (the view that
                               starts the graphics device decides) */
} zt_view_desc;

/*
** Input of zt_view_set_options (28 bytes, versioned). The fields a short
** record leaves out are 0, as in every versioned record, not the view's
** defaults (given in brackets): a short record turns motion and map labels
** off.
*/
typedef struct zt_view_options {
    uint32_t size;          /* 4..28 */
    float text_scale;       /* factor on all text sizes; 0 or below means 1 [1] */
    uint32_t rates_in_bits; /* non-zero: byte rates as bits per second [1] */
    uint32_t fahrenheit;    /* non-zero: temperatures in Fahrenheit [0] */
    int32_t motion;         /* 0 no animation, 1 animation, any other value
                               follows the system setting, which here always
                               allows animations [-1] */
    uint32_t reduce_motion; /* non-zero: no animation whatever motion says [0] */
    uint32_t map_labels;    /* non-zero: value labels on the processor
                               scene's 3-D map [1] */
} zt_view_options;

/* Scene kinds, zt_view_set_scene. */
#define ZT_SCENE_OVERVIEW 0u
#define ZT_SCENE_CPU      1u
#define ZT_SCENE_MEMORY   2u
#define ZT_SCENE_DISKS    3u
#define ZT_SCENE_NETWORK  4u
#define ZT_SCENE_MINI     9u

/*
** Input of zt_view_set_scene (24 bytes, versioned). Unlike other versioned
** records, the fields a short record leaves out keep their defaults (given
** in brackets) instead of reading as zero; NULL options mean every default.
*/
typedef struct zt_scene_options {
    uint32_t size;      /* 4..24 */
    uint32_t three_d;   /* non-zero asks for the scene's 3-D presentation [0] */
    int32_t window_s;   /* history window in seconds; 0 or below means 60 [60] */
    int32_t reserved0;  /* kept, read by no scene [-1] */
    int32_t reserved1;  /* kept, read by no scene [-1] */
    uint32_t reserved2; /* kept, read by no scene [0] */
} zt_scene_options;

/* Hit kinds, zt_view_hit.kind and zt_view_item.kind. */
#define ZT_HIT_NONE    0u
#define ZT_HIT_METRIC  1u /* a metric element */
#define ZT_HIT_PROCESS 2u /* a process row */

/* What lies under the pointer or is selected (32 bytes). */
typedef struct zt_view_hit {
    uint32_t kind;   /* ZT_HIT_* */
    int32_t metric;  /* metric id in the monitor's catalogue, -1 when none */
    int32_t sub;     /* element index inside the metric's presentation
                        (scene-defined) */
    uint32_t pid;    /* process id, for ZT_HIT_PROCESS */
    double value;    /* the value shown at the element */
    int64_t t_ms;    /* Unix ms of that value; 0 when the element has no time */
} zt_view_hit;

/* One accessible item of the scene on screen (172 bytes). */
typedef struct zt_view_item {
    uint32_t kind;    /* ZT_HIT_* */
    uint32_t id;      /* metric id or pid (scene-defined) */
    uint32_t sub;     /* element index */
    float x;          /* left, logical units */
    float y;          /* top, logical units */
    float w;          /* width, logical units */
    float h;          /* height, logical units */
    char label[96];   /* UTF-8, NUL-terminated, cut on a character boundary */
    char value[48];   /* UTF-8, NUL-terminated, cut the same way */
} zt_view_item;

/* View event types, zt_view_event.type. */
#define ZT_VIEW_EVENT_SELECT          1u /* the selection changed */
#define ZT_VIEW_EVENT_SECONDARY_PRESS 2u /* the secondary button went down */
#define ZT_VIEW_EVENT_HOVER           4u /* the hovered element changed */

/* A queued view event (56 bytes). */
typedef struct zt_view_event {
    uint32_t type;      /* ZT_VIEW_EVENT_* */
    uint32_t reserved0; /* 0 */
    zt_view_hit hit;    /* the element concerned */
    uint32_t scene;     /* ZT_SCENE_* shown when the event arose */
    float x;            /* pointer position, logical units (0 for a leave) */
    float y;
    uint32_t reserved1; /* 0 */
} zt_view_event;

/* Pointer event types, zt_pointer_event.type. */
#define ZT_POINTER_MOVE   0u
#define ZT_POINTER_DOWN   1u
#define ZT_POINTER_UP     2u
#define ZT_POINTER_LEAVE  3u
#define ZT_POINTER_WHEEL  4u
#define ZT_POINTER_CANCEL 5u

/* Buttons, zt_pointer_event.button. */
#define ZT_BUTTON_PRIMARY   0u
#define ZT_BUTTON_SECONDARY 1u

/* Pointer input (28 bytes). */
typedef struct zt_pointer_event {
    uint32_t type;        /* ZT_POINTER_* */
    float x;              /* logical units */
    float y;              /* logical units */
    uint32_t button;      /* ZT_BUTTON_* */
    uint8_t reserved[8];  /* not read */
    float wheel;          /* wheel delta, for ZT_POINTER_WHEEL */
} zt_pointer_event;

/* Key codes, zt_key_event.key. */
#define ZT_KEY_RESET_VIEW  9u  /* back to the default 3-D view */
#define ZT_KEY_TURN_LEFT  15u  /* turn the 3-D view by -15 degrees */
#define ZT_KEY_TURN_RIGHT 16u  /* turn the 3-D view by +15 degrees */

/* Key input (8 bytes). */
typedef struct zt_key_event {
    uint32_t type;  /* 0 key down; the scenes act on key down only */
    uint32_t key;   /* the host's key mapped to a ZT_KEY_* code */
} zt_key_event;

/* Output of zt_view_get_status (160 bytes; not versioned: zeroed, then
** filled). */
typedef struct zt_view_status {
    uint32_t renderer;     /* the graphics layer's type: 7 OpenGL ES, or 11
                              before graphics ever started */
    char adapter[128];     /* adapter description, NUL-terminated, at most
                              127 bytes */
    uint32_t device_lost;  /* 1 while the graphics layer reports the device lost */
    uint32_t warp;         /* 1 when the device runs on the software rasterizer */
    uint32_t reserved;     /* 0 */
    double last_frame_ms;  /* processor time of the last drawn or composited frame */
    uint32_t frames;       /* frames drawn or composited */
    uint32_t skipped;      /* frames not drawn */
} zt_view_status;

/*
** Output of zt_view_get_compositor_status (44 bytes, versioned as an
** output: the library fills all 44 bytes, copies the first `size` back and
** writes the caller's `size` back).
*/
typedef struct zt_compositor_status {
    uint32_t size;              /* 4..44, kept as the caller gave it */
    uint32_t active;            /* 1 when the last frame was composited */
    uint32_t counters[5];       /* strips, time tiles and dot tiles of the last
                                   plan; time tiles and dot tiles rendered
                                   since the compositor was made; all 0 while
                                   no compositor exists */
    uint32_t composites;        /* frames composited */
    uint32_t fallback_frames;   /* frames drawn whole while compositing was on */
    uint32_t step_recomposites; /* stepped re-composites after new data */
    uint32_t step_skips;        /* steps skipped: the picture had not moved
                                   by a pixel */
} zt_compositor_status;

/*
** A theme (176 bytes): a palette read by colour index, a dark flag, an id
** and a label. A theme whose id is "high-contrast", built-in or the host's,
** is drawn in high-contrast mode.
*/
typedef struct zt_theme {
    uint32_t colors[29]; /* packed 0xAARRGGBB */
    uint32_t dark;       /* non-zero for a dark theme */
    char id[24];         /* NUL-terminated id, e.g. "night" */
    char label[32];      /* NUL-terminated display name, UTF-8 */
} zt_theme;

/* ------------------------------------------------------------------------ */
/* Views and themes: functions                                              */
/* ------------------------------------------------------------------------ */
/*
** Threads.  Every view and theme function is called from one host thread,
**           the view thread; the view's monitor may be sampled on other
**           threads meanwhile.
** Monitors. A view uses its monitor but never owns it: detach the view
**           (zt_view_attach(view, NULL)) or destroy it before freeing the
**           monitor.
** Surfaces. ZT_SURFACE_HWND and ZT_SURFACE_METAL_LAYER take an X11 Window id
**           in native_handle; ZT_SURFACE_SWAP_CHAIN_PANEL has no backend on
**           this platform and fails with ZT_ERR_GRAPHICS.
** Checks.   A NULL view, or one already destroyed through another handle
**           cell, is ZT_ERR_ARGUMENT "view must not be NULL". Output records
**           are written only on success.
*/
typedef struct zt_view zt_view;

/*
** Creates a view on the Overview scene, drawing into the surface `desc`
** names, and resets the last error. NULL on failure: ZT_ERR_STATE
** "zt_init has not been called" / "zt_init was given ZT_GFX_NONE";
** ZT_ERR_ARGUMENT "zt_view_desc must not be NULL", "zt_view_desc.size is
** wrong", "unknown surface kind" (above 3); ZT_ERR_GRAPHICS "bad view size"
** (width or height outside 1..16384), "native_handle is NULL" (kinds 1 to
** 3), or the graphics layer's reason.
*/
ZT_API zt_view* zt_view_create(const zt_view_desc* desc);
/* Destroys the view; NULL is accepted. Never touches the last error. */
ZT_API void zt_view_destroy(zt_view* view);
/* Gives the view a monitor to draw (NULL detaches). */
ZT_API int32_t zt_view_attach(zt_view* view, zt_monitor* monitor);
/* New size in pixels and scale in pixels per logical unit: ZT_ERR_ARGUMENT
** "bad view size"; ZT_ERR_GRAPHICS when the surface cannot be made again. */
ZT_API int32_t zt_view_resize(zt_view* view, uint32_t width, uint32_t height, float scale);
/* A hidden view draws nothing; its scene still advances. */
ZT_API int32_t zt_view_set_visible(zt_view* view, int32_t visible);
/*
** One step of the view, dt seconds after the previous: 1 when the view wants
** another frame soon, 0 when idle, ZT_ERR_GRAPHICS with the reason on a
** graphics failure (every frame while the device is lost).
*/
ZT_API int32_t zt_view_frame(zt_view* view, double dt);
/* Seconds the host may wait before the next zt_view_frame; 0.0 on failure. */
ZT_API double zt_view_frame_interval(zt_view* view);
/* The next frame draws. NULL is ignored; never touches the last error. */
ZT_API void zt_view_invalidate(zt_view* view);
/*
** Shows scene `kind` (ZT_SCENE_*) with `options` (NULL: defaults); the same
** kind is reconfigured. ZT_ERR_ARGUMENT "unknown scene" (above 10),
** "zt_scene_options.size is wrong"; ZT_ERR_NOT_IMPLEMENTED for kinds 5 to 8
** and 10. A failure keeps the scene.
*/
ZT_API int32_t zt_view_set_scene(zt_view* view, uint32_t kind, const zt_scene_options* options);
/* 1 when the scene kind exists (with a 3-D presentation when three_d is
** non-zero), else 0. Never touches the last error. */
ZT_API int32_t zt_view_kind_supported(uint32_t kind, int32_t three_d);
/* Checks: "theme must not be NULL", then the view. The record is copied. */
ZT_API int32_t zt_view_set_theme(zt_view* view, const zt_theme* theme);
/* Checks: "zt_view_options must not be NULL", "zt_view_options.size is
** wrong", then the view. */
ZT_API int32_t zt_view_set_options(zt_view* view, const zt_view_options* options);
/* Pointer and key input in logical units. Checks: "event must not be NULL",
** then the view. */
ZT_API int32_t zt_view_pointer(zt_view* view, const zt_pointer_event* event);
ZT_API int32_t zt_view_key(zt_view* view, const zt_key_event* event);
/* The element under the pointer / of the last click: 1 when there is one,
** else 0 (out then all zero). Checks: "out must not be NULL", the view. */
ZT_API int32_t zt_view_hover(zt_view* view, zt_view_hit* out);
ZT_API int32_t zt_view_selected(zt_view* view, zt_view_hit* out);
/* The scene's accessible items (array rule); checks out / cap first. */
ZT_API int32_t zt_view_items(zt_view* view, zt_view_item* out, int32_t cap);
/*
** The number of events queued before the call; moves up to cap of them,
** oldest first, into out (NULL with cap 0 moves none). At most 64 are kept;
** the oldest go first. Checks out / cap first.
*/
ZT_API int32_t zt_view_poll_events(zt_view* view, zt_view_event* out, int32_t cap);
/* Checks: "out must not be NULL", then the view. */
ZT_API int32_t zt_view_get_status(zt_view* view, zt_view_status* out);
/* Checks: "out must not be NULL", "zt_compositor_status.size is wrong"
** (out->size outside 4..44), then the view. */
ZT_API int32_t zt_view_get_compositor_status(zt_view* view, zt_compositor_status* out);
/*
** Compositing on or off. Only a ZT_SURFACE_METAL_LAYER view accepts it;
** any other answers ZT_ERR_NOT_IMPLEMENTED "compositing needs a
** ZT_SURFACE_METAL_LAYER view". This platform has no compositor backend:
** the first eligible frame is drawn whole and refused, and normal frames
** follow.
*/
ZT_API int32_t zt_view_set_compositing(zt_view* view, int32_t on);
/* Frees the graphics resources of a hidden view; ZT_ERR_STATE "the view
** must be hidden before releasing GPU resources" while visible. */
ZT_API int32_t zt_view_release_resources(zt_view* view);
/* Writes the current picture as a PNG. Checks: "png_path must not be NULL",
** then the view; ZT_ERR_IO, ZT_ERR_GRAPHICS with the reason. */
ZT_API int32_t zt_view_screenshot(zt_view* view, const char* png_path);
/* Always ZT_ERR_NOT_IMPLEMENTED "zt_view_play_intro is not implemented yet"
** after the view check. */
ZT_API int32_t zt_view_play_intro(zt_view* view);

/* The number of built-in themes (2). Never touches the last error. */
ZT_API uint32_t zt_theme_count(void);
/* Built-in theme `index` (0 "night", 1 "high-contrast"). Checks: "out must
** not be NULL", "theme index out of range". */
ZT_API int32_t zt_theme_builtin(uint32_t index, zt_theme* out);
/* The built-in theme with this id. Checks: "id / out must not be NULL";
** ZT_ERR_NOT_FOUND "no theme <id>". */
ZT_API int32_t zt_theme_by_id(const char* id, zt_theme* out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZENTHORA_H */

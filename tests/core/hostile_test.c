/*
** Every exported monitor-half function called with hostile arguments: NULL
** handles and outputs, negative and huge caps, wrong record sizes, ids out
** of range, keys and paths that are not UTF-8. Each row names the call, the
** result it must give and, for a failure, the status and text the thread's
** last error must then hold. Before every row the last error is set to a
** marker, so a row that succeeds proves it left the last error alone, and
** the output area is filled with a pattern that a failing call must not
** touch.
*/
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include "c_scratch_windows.h"
#undef OUT /* windows.h's parameter annotation; the rows use their own */
#else
#include <unistd.h>
#endif

#include "c_check.h"
#include "zenthora.h"

/* The output area every row writes into; big enough for any of them. */
#define OUT_BYTES 65536
/* The byte is non-zero, so a stray zero or NUL written into the area shows up as well as any other
   value, except a write of 0xA5 itself. */
#define PATTERN 0xA5
/* The 16-byte alignment lets the byte array be viewed as any of the record types that OUT casts it
   to. */
static _Alignas(16) unsigned char out_area[OUT_BYTES];
#define OUT(type) ((type*)(void*)out_area)

/* Stays NULL while the rows before zt_init run. main creates it afterwards and the later rows
   share it, so what one row changes on it is still there for the next. */
static zt_monitor* m;         /* a step-mode simulated monitor that has ticked */
static char folder[256];      /* scratch folder */
static char path_a[512];      /* a writable path */
/* The bytes FF, FE and C3 followed by "(" are invalid UTF-8: FF and FE occur in no sequence, and
   C3 needs a continuation byte, which "(" is not. */
static char path_bad[512];    /* a writable path whose name is not UTF-8 */
static char path_nodir[512];  /* a path in a folder that does not exist */
static char history_path[512];

/* The marker: a known failure whose text no row gives. */
#define MARKER_TEXT "bad unit"
/* Unit 999 is refused with ZT_ERR_ARGUMENT and MARKER_TEXT, and run_row tests for both. With a
   NULL buffer and a cap of 0 the call has no output to touch. */
static void set_marker(void) { zt_format_value(999, 0, 1.0, NULL, NULL, 0); }

/* Scans the whole area, not just the start, so a write far beyond the expected record is found
   too. */
static int area_untouched(void) {
    for (size_t i = 0; i < OUT_BYTES; ++i)
        if (out_area[i] != PATTERN) return 0;
    return 1;
}

/* The size is a parameter and not sizeof o, so that a row can claim a wrong size while the record
   behind the pointer is still complete. */
static zt_monitor_options options_of(uint32_t size, uint32_t backend) {
    zt_monitor_options o;
    /* Zeroing leaves the paths NULL and the numbers 0, so each caller sets just the field it
       tests. */
    memset(&o, 0, sizeof o);
    o.size = size;
    o.backend = backend;
    return o;
}

/* zt_monitor_create as a status: 1 for a handle (freed at once). */
static int32_t create_status(zt_monitor_options o) {
    zt_monitor* made = zt_monitor_create(&o);
    /* A NULL handle must carry a negative status. If the last status is 0 or more, -100 stands in,
       so the row fails instead of passing that value off as a result. */
    if (made == NULL) return zt_last_status() < 0 ? zt_last_status() : -100;
    /* The free runs before run_row looks at the last error, so a row wanting 1 and "" also needs
       this free to leave the cleared error alone. */
    zt_monitor_free(made);
    return 1;
}

/* Sizes 0, 3, 73 and UINT32_MAX must be refused, while 8 is accepted as a record holding just the
   first fields. */
static int32_t create_with_size(uint32_t size) { return create_status(options_of(size, ZT_BACKEND_FAKE)); }

/* The rows cover both sides of the limit: -1.0 and NAN are refused, NAN because every ordered
   comparison with it is false, while -0.0 passes because it compares equal to 0. */
static int32_t create_with_speed(double speed) {
    /* Using sizeof o inside its own initialiser is valid, because sizeof needs the type and does
       not read the value. */
    zt_monitor_options o = options_of(sizeof o, ZT_BACKEND_FAKE);
    o.trace_speed = speed;
    return create_status(o);
}

/* The path goes through unchanged, so NULL and "" both reach the library and must both give
   "trace_path is empty". */
static int32_t create_trace(const char* trace_path) {
    zt_monitor_options o = options_of(sizeof o, ZT_BACKEND_TRACE);
    o.trace_path = trace_path;
    return create_status(o);
}

/* The rows expect 1 even when the path is a FIFO, so a history path that is no regular file must
   not make creation fail. A trace path of the same kind must fail. */
static int32_t create_with_history(const char* path) {
    zt_monitor_options o = options_of(sizeof o, ZT_BACKEND_FAKE);
    o.history_path = path;
    return create_status(o);
}

/* A generation is unsigned and has no room for a negative status, so 0 is taken as failure and the
   reason is fetched from the last error. */
static int32_t generation_of(zt_monitor* handle) {
    uint32_t g = zt_monitor_generation(handle);
    return g == 0 ? zt_last_status() : (int32_t)g;
}

/* The output is a real buffer here, so a refusal can be blamed on ids or n, and run_row can see
   whether the refused call wrote to it. */
static int32_t read_ids(const int32_t* ids, int32_t n) { return zt_monitor_read(m, ids, n, OUT(zt_sample)); }

/* The tier, time range and format are all valid, which leaves the ids and the path as the one
   possible cause of failure. NULL ids with n 0 is a valid call and must succeed. */
static int32_t export_ids(const int32_t* ids, int32_t n, const char* path) {
    return zt_export(m, ids, n, ZT_TIER_RING, INT64_MIN, INT64_MAX, ZT_EXPORT_CSV, path);
}

/* Copies length bytes over the start of the filled key and adds no NUL. The length must not exceed
   sizeof rule.key, and it is passed in so that the key bytes need no terminator. */
static int32_t alerts_with(const char* key, size_t length) {
    zt_alert_rule rule;
    memset(&rule, 0, sizeof rule);
    memset(rule.key, 'k', sizeof rule.key);  /* no NUL: read as 95 bytes */
    memcpy(rule.key, key, length);
    rule.active = 1;
    rule.threshold = NAN;
    return zt_alerts_set(m, &rule, 1);
}


/* One row: a call and what it must give. */
typedef int32_t (*call_fn)(void);
/* The text decides how run_row judges a row. NULL means the marker must survive, even when the
   result is negative, as in last_error_null_buffer. Any other text means the call must have set or
   cleared the last error. */
typedef struct {
    const char* what;
    call_fn call;
    int32_t result; /* the exact result; RESULT_ANY for any success (>= 0) */
    const char* text; /* NULL: the last error is left alone; "" it is cleared */
} row;

/* Only the NULL-text branch of run_row treats this value as a wildcard. In a row with a text it
   would be compared as a literal result. */
#define RESULT_ANY INT32_MIN
#define E ZT_ERR_ARGUMENT
#define NO_MONITOR "monitor must not be NULL"

/* The arrays themselves are valid and n matches their length, so the id is the one thing wrong. -1
   lies just below the range and INT32_MAX far above it. */
static const int32_t bad_id[1] = {-1};
static const int32_t huge_id[1] = {INT32_MAX};
static const int32_t ids_0_1[2] = {0, 1};

/* Rows run before zt_init. */
#define BEFORE_INIT_ROWS(X)                                                                                         \
    X(create_before_init, create_with_size(sizeof(zt_monitor_options)), ZT_ERR_STATE, "zt_init has not been called") \
    X(version, zt_version() == 256 && zt_abi_version() == 1, 1, NULL)                                              \
    X(last_error_null_buffer, zt_last_error(NULL, 5), -1, NULL)                                                        \
    X(last_error_length, zt_last_error(NULL, 0), (int32_t)strlen(MARKER_TEXT), NULL)                               \
    X(log_null_text, (zt_log(99, NULL), zt_log(-99, "\xff\xfe"), 0), 0, NULL)                                      \
    X(init_abi_0, init_with(0, 1, NULL), ZT_ERR_ABI, "ABI version 0 requested, library has 1")                     \
    X(init_abi_max, init_with(UINT32_MAX, 9, NULL), ZT_ERR_ABI, "ABI version 4294967295 requested, library has 1")  \
    X(init_level, init_with(1, 4, NULL), E, "log_level out of range")                                              \
    X(init_level_max, init_with(1, UINT32_MAX, NULL), E, "log_level out of range")                                 \
    X(init_log_path, init_with(1, 1, "/proc/\xff\xfe/zt.log"), ZT_ERR_IO, "Cannot open log file /proc/\xff\xfe/zt.log") \
    X(init_log_fifo, init_with(1, 1, fifo_path), ZT_ERR_IO, log_fifo_text)                                        \
    X(create_after_failed_init, create_with_size(sizeof(zt_monitor_options)), ZT_ERR_STATE, "zt_init has not been called")

/* Rows run with the library initialised and `m` ticked three times. */
#define ROWS(X)                                                                                                     \
    X(init_twice, zt_init(NULL), ZT_ERR_STATE, "zt_init was already called")                                       \
    X(create_null, create_status_null(), E, "options must not be NULL")                                            \
    X(create_size_0, create_with_size(0), E, "zt_monitor_options.size is wrong")                                   \
    X(create_size_3, create_with_size(3), E, "zt_monitor_options.size is wrong")                                   \
    X(create_size_73, create_with_size(73), E, "zt_monitor_options.size is wrong")                                 \
    X(create_size_max, create_with_size(UINT32_MAX), E, "zt_monitor_options.size is wrong")                        \
    X(create_size_8, create_with_size(8), 1, "")                                                                   \
    X(create_backend_3, create_status(options_of(sizeof(zt_monitor_options), 3)), E, "unknown backend")            \
    X(create_backend_max, create_status(options_of(sizeof(zt_monitor_options), UINT32_MAX)), E, "unknown backend") \
    X(create_speed_negative, create_with_speed(-1.0), E, "trace_speed must be >= 0")                              \
    X(create_speed_nan, create_with_speed(NAN), E, "trace_speed must be >= 0")                                     \
    X(create_speed_negative_zero, create_with_speed(-0.0), 1, "")                                                  \
    X(create_trace_null, create_trace(NULL), E, "trace_path is empty")                                             \
    X(create_trace_empty, create_trace(""), E, "trace_path is empty")                                              \
    X(create_trace_not_utf8, create_trace("/nonexistent/\xff\xfe.zttrace"), ZT_ERR_IO,                             \
      "Cannot read trace /nonexistent/\xff\xfe.zttrace: cannot open /nonexistent/\xff\xfe.zttrace: No such file or directory") \
    X(create_history_not_utf8, create_with_history(history_not_utf8), 1, "")                                       \
    X(create_history_fifo, create_with_history(fifo_path), 1, "")                                                  \
    X(create_trace_fifo, create_trace(fifo_path), ZT_ERR_IO, trace_fifo_text)                                      \
    X(free_null, zt_monitor_free(NULL), 0, NULL)                                                                   \
    X(start_null, zt_monitor_start(NULL), E, NO_MONITOR)                                                           \
    X(pause_null, zt_monitor_pause(NULL, INT32_MIN), E, NO_MONITOR)                                                \
    X(poll_null_out_first, zt_monitor_poll(NULL, NULL), E, "out must not be NULL")                                 \
    X(poll_null, zt_monitor_poll(NULL, OUT(zt_monitor_status)), E, NO_MONITOR)                                     \
    X(generation_null, generation_of(NULL), E, NO_MONITOR)                                                         \
    X(metrics_negative_cap_first, zt_monitor_metrics(NULL, OUT(zt_metric_info), -1), E, "bad out / cap")           \
    X(metrics_min_cap, zt_monitor_metrics(m, OUT(zt_metric_info), INT32_MIN), E, "bad out / cap")                  \
    X(metrics_null_out, zt_monitor_metrics(m, NULL, 1), E, "bad out / cap")                                        \
    X(metrics_null, zt_monitor_metrics(NULL, NULL, 0), E, NO_MONITOR)                                              \
    X(metrics_count, zt_monitor_metrics(m, NULL, 0), RESULT_ANY, NULL)                                             \
    X(find_null_key_first, zt_monitor_find(NULL, NULL), E, "key must not be NULL")                                 \
    X(find_null, zt_monitor_find(NULL, "cpu.load"), E, NO_MONITOR)                                                 \
    X(find_empty, zt_monitor_find(m, ""), ZT_ERR_NOT_FOUND, "no metric ")                                          \
    X(find_not_utf8, zt_monitor_find(m, "cpu\xc3"), ZT_ERR_NOT_FOUND, "no metric cpu\xc3")                         \
    X(read_negative_n_first, zt_monitor_read(NULL, NULL, -1, NULL), E, "bad ids / n")                              \
    X(read_min_n, read_ids(ids_0_1, INT32_MIN), E, "bad ids / n")                                                  \
    X(read_null_ids, read_ids(NULL, 1), E, "bad ids / n")                                                          \
    X(read_null_out, zt_monitor_read(m, ids_0_1, 2, NULL), E, "bad ids / n")                                       \
    X(read_null, zt_monitor_read(NULL, NULL, 0, NULL), E, NO_MONITOR)                                              \
    X(read_nothing, zt_monitor_read(m, NULL, 0, NULL), 0, NULL)                                                    \
    X(ring_null_out_first, zt_monitor_ring(NULL, 0, NULL), E, "out must not be NULL")                              \
    X(ring_null, zt_monitor_ring(NULL, 0, OUT(zt_ring_view)), E, NO_MONITOR)                                       \
    X(ring_negative_id, zt_monitor_ring(m, -1, OUT(zt_ring_view)), E, "metric id out of range")                    \
    X(ring_huge_id, zt_monitor_ring(m, INT32_MAX, OUT(zt_ring_view)), E, "metric id out of range")                 \
    X(processes_enabled_null, zt_monitor_set_processes_enabled(NULL, 1), E, NO_MONITOR)                            \
    X(tick_callback_null, zt_monitor_set_tick_callback(NULL, NULL, NULL), E, NO_MONITOR)                           \
    X(history_negative_cap_first, zt_history_read(NULL, -1, 99, 0, 0, NULL, -1), E, "bad out / cap")               \
    X(history_null_out, zt_history_read(NULL, -1, 99, 0, 0, NULL, 1), E, "bad out / cap")                          \
    X(history_tier_first, zt_history_read(NULL, -1, 3, 0, 0, NULL, 0), E, "bad tier")                              \
    X(history_tier_max, zt_history_read(m, 0, UINT32_MAX, 0, 0, NULL, 0), E, "bad tier")                           \
    X(history_null, zt_history_read(NULL, -1, 0, 0, 0, NULL, 0), E, NO_MONITOR)                                    \
    X(history_negative_id, zt_history_read(m, -1, 0, INT64_MIN, INT64_MAX, NULL, 0), E, "metric id out of range")  \
    X(history_huge_id, zt_history_read(m, INT32_MAX, 1, INT64_MIN, INT64_MAX, NULL, 0), E, "metric id out of range") \
    X(history_reversed_range, zt_history_read(m, 0, 0, INT64_MAX, INT64_MIN, OUT(zt_history_point), 8), 0, NULL)   \
    X(history_whole_range, zt_history_read(m, 0, 0, INT64_MIN, INT64_MAX, NULL, 0), 3, NULL)                       \
    X(history_clear_null, zt_history_clear(NULL), E, NO_MONITOR)                                                   \
    X(history_flush_null, zt_history_flush(NULL), E, NO_MONITOR)                                                   \
    X(export_null_path_first, zt_export(NULL, NULL, -1, 99, 0, 0, 99, NULL), E, "path must not be NULL")           \
    X(export_negative_n, zt_export(NULL, NULL, -1, 99, 0, 0, 99, path_a), E, "bad ids / n")                        \
    X(export_null_ids, zt_export(NULL, NULL, 1, 99, 0, 0, 99, path_a), E, "bad ids / n")                           \
    X(export_format, zt_export(NULL, NULL, 0, 99, 0, 0, 2, path_a), E, "bad format")                               \
    X(export_format_max, zt_export(NULL, NULL, 0, 99, 0, 0, UINT32_MAX, path_a), E, "bad format")                  \
    X(export_tier, zt_export(NULL, NULL, 0, 3, 0, 0, ZT_EXPORT_JSON, path_a), E, "bad tier")                       \
    X(export_null, zt_export(NULL, NULL, 0, 0, 0, 0, ZT_EXPORT_JSON, path_a), E, NO_MONITOR)                       \
    X(export_negative_id, export_ids(bad_id, 1, path_a), E, "metric id out of range")                              \
    X(export_huge_id, export_ids(huge_id, 1, path_a), E, "metric id out of range")                                 \
    X(export_no_folder, export_ids(ids_0_1, 2, path_nodir), ZT_ERR_IO, export_nodir_text)                          \
    X(export_not_utf8, export_ids(ids_0_1, 2, path_bad), 0, NULL)                                                  \
    X(export_no_series, export_ids(NULL, 0, path_a), 0, NULL)                                                      \
    X(trace_null_path_first, zt_trace_record(NULL, NULL), E, "path must not be NULL")                              \
    X(trace_null, zt_trace_record(NULL, path_a), E, NO_MONITOR)                                                    \
    X(trace_empty_path, zt_trace_record(m, ""), ZT_ERR_IO, "cannot create : No such file or directory")            \
    X(trace_record_not_utf8, zt_trace_record(m, trace_not_utf8), 0, NULL)                                          \
    X(trace_record_fifo, zt_trace_record(m, fifo_path), ZT_ERR_IO, fifo_text)                                      \
    X(trace_stop_null, zt_trace_stop(NULL), E, NO_MONITOR)                                                         \
    X(trace_stop, zt_trace_stop(m), 0, NULL)                                                                       \
    X(trace_stop_again, zt_trace_stop(m), 0, NULL)                                                                 \
    X(alerts_null_first, zt_alerts_set(NULL, NULL, -1), E, NO_MONITOR)                                             \
    X(alerts_negative_n, zt_alerts_set(m, NULL, -1), E, "bad rules / n")                                           \
    X(alerts_null_rules, zt_alerts_set(m, NULL, 1), E, "bad rules / n")                                            \
    X(alerts_none, zt_alerts_set(m, NULL, 0), 0, NULL)                                                             \
    X(alerts_full_key_not_utf8, alerts_with("\xff\xfe\xc3", 3), 0, NULL)                                          \
    X(alerts_poll_null_first, zt_alerts_poll(NULL, NULL, -1), E, NO_MONITOR)                                       \
    X(alerts_poll_negative_cap, zt_alerts_poll(m, OUT(zt_alert_event), -1), E, "bad out / cap")                    \
    X(alerts_poll_null_out, zt_alerts_poll(m, NULL, 3), E, "bad out / cap")                                        \
    X(alerts_poll_count, zt_alerts_poll(m, NULL, 0), 0, NULL)                                                      \
    X(processes_negative_cap_first, zt_processes_list(NULL, 99, NULL, -1), E, "bad out / cap")                     \
    X(processes_null_out, zt_processes_list(m, 0, NULL, 2), E, "bad out / cap")                                    \
    X(processes_null, zt_processes_list(NULL, 0, NULL, 0), E, NO_MONITOR)                                          \
    X(processes_sort_6, zt_processes_list(m, 6, OUT(zt_process_info), 4), E, "unknown sort")                       \
    X(processes_sort_max, zt_processes_list(m, UINT32_MAX, NULL, 0), E, "unknown sort")                            \
    X(processes_count, zt_processes_list(m, ZT_SORT_NAME, NULL, 0), RESULT_ANY, NULL)                              \
    X(process_end_null_first, zt_process_end(NULL, 0, 0), E, NO_MONITOR)                                           \
    X(process_end_1, zt_process_end(m, 1, UINT32_MAX), E, "refusing to end pid 1")                                 \
    X(process_end_min, zt_process_end(m, INT32_MIN, 0), E, "refusing to end pid -2147483648")                      \
    X(process_end_other, zt_process_end(m, INT32_MAX, 0), ZT_ERR_NOT_IMPLEMENTED, "zt_process_end is not implemented yet") \
    X(helper_null_first, zt_helper_status(NULL, NULL), E, NO_MONITOR)                                              \
    X(helper_null_out, zt_helper_status(m, NULL), E, "out must not be NULL")                                       \
    X(format_unit_15, zt_format_value(15, 0, 1.0, NULL, (char*)out_area, 64), E, "bad unit")                       \
    X(format_unit_first, zt_format_value(UINT32_MAX, 0, 1.0, NULL, NULL, 5), E, "bad unit")                        \
    X(format_null_buf, zt_format_value(ZT_UNIT_BYTES, UINT32_MAX, NAN, "\xff", NULL, 5), E, "buf is NULL but cap > 0") \
    X(format_length, zt_format_value(ZT_UNIT_RATIO, UINT32_MAX, -INFINITY, "\xff", NULL, 0), 3, NULL)              \
    X(flush_not_utf8_history, zt_history_flush(m), 0, NULL)

/* options_of yields a real record, so a NULL options pointer needs its own helper. ROWS may name
   it earlier because the macro text is compiled only where DEFINE expands it. */
static int32_t create_status_null(void) {
    zt_monitor* made = zt_monitor_create(NULL);
    if (made == NULL) return zt_last_status();
    zt_monitor_free(made);
    return 1;
}

/* Several rows pass more than one bad value to fix the order of checks: ABI UINT32_MAX with level
   9 must report the ABI. All of these calls must fail, since main still needs an uninitialised
   library for its own zt_init. */
static int32_t init_with(uint32_t abi, uint32_t level, const char* log_path) {
    zt_init_options o;
    memset(&o, 0, sizeof o);
    o.abi_version = abi;
    o.log_level = level;
    o.log_path = log_path;
    return zt_init(&o);
}

/* These arrays are filled by main before any row runs. Row functions read them at call time, so
   the macros can use them although they are empty at start-up. */
static char history_not_utf8[512];
static char trace_not_utf8[512];
/* The row tables store the address of this array, which is a constant and so allowed in a static
   initialiser. It must stay an array: the value of a pointer variable would not be accepted there
   in standard C. */
static char export_nodir_text[700];
static char fifo_path[512];  /* a FIFO nobody reads: opening it must not block */
static char fifo_text[700];
/* Larger than the others because the path appears twice: two paths of up to 511 bytes plus 50
   bytes of fixed words make 1072, which would not fit in 700. */
static char trace_fifo_text[1500];
static char log_fifo_text[700];

/* Wraps a row's expression in a function without parameters, so it is evaluated when run_row calls
   it, after the marker, the pattern, the paths and the monitor are in place. The cast brings
   comparisons and counts to one result type. */
#define DEFINE(name, expr, result, text) \
    static int32_t name(void) { return (int32_t)(expr); }
/* The functions must be defined before the tables below take their addresses. Both come from the
   same lists, so a new row needs one entry. Its name becomes a function name and must be unique
   across both lists. */
BEFORE_INIT_ROWS(DEFINE)
ROWS(DEFINE)
#undef DEFINE

#define ENTRY(name, expr, result, text) {#name, name, result, text},
static const row before_init_rows[] = {BEFORE_INIT_ROWS(ENTRY)};
/* The order matters because the rows share one monitor. For example, trace_stop follows the rows
   that start a recording, and trace_stop_again then proves that stopping with nothing running also
   gives 0. */
static const row rows[] = {ROWS(ENTRY)};
#undef ENTRY

/* Runs one row and reports a mismatch to stderr while adding to failures, then carries on, so one
   run shows every failing row. */
static void run_row(const row* r) {
    set_marker();
    memset(out_area, PATTERN, sizeof out_area);
    int32_t got = r->call();
    if (r->text == NULL) {
        /* For example, history_whole_range passes only if the call gives 3 and the last error
           still holds the marker's status and text. A call that cleared the error on success would
           fail here. */
        int ok = (r->result == RESULT_ANY ? got >= 0 : got == r->result) && zt_last_status() == ZT_ERR_ARGUMENT &&
                 strcmp(last_text(), MARKER_TEXT) == 0;
        if (!ok) {
            fprintf(stderr, "%s: got %d (last %d \"%s\"), want %d and the last error untouched\n", r->what, got,
                    zt_last_status(), last_text(), r->result);
            ++failures;
        }
        /* The output area is not examined in this branch, since a successful call may write to it. */
        return;
    }
    /* A negative result doubles as the expected status. Otherwise the error must have been
       cleared: create_size_8 wants result 1, status 0 and text "". */
    int32_t status = r->result < 0 ? r->result : 0;
    /* strcmp compares raw bytes, so a message that replaced or dropped the invalid bytes of a path
       or key does not match. */
    if (got != r->result || zt_last_status() != status || strcmp(last_text(), r->text) != 0) {
        fprintf(stderr, "%s: got %d (last %d \"%s\"), want %d (last %d \"%s\")\n", r->what, got, zt_last_status(),
                last_text(), r->result, status, r->text);
        ++failures;
    }
    /* The test goes by the expected result, so rows that want success are left out. It is separate
       from the check above, so one row can add two failures. */
    if (r->result < 0 && !area_untouched()) {
        fprintf(stderr, "%s: a failing call wrote into its output\n", r->what);
        ++failures;
    }
}

/* Calls whose success must still respect the cap or the record bounds. */
static void bounded_writes(void) {
    /* A NULL output with cap 0 asks for the count alone. */
    int32_t count = zt_monitor_metrics(m, NULL, 0);
    /* The cap of 2 used below must be smaller than the count, or it would not show that the list
       is cut. */
    CHECK(count > 2);
    /* A cap far above the count writes the count's records and not a byte more. */
    memset(out_area, PATTERN, sizeof out_area);
    /* The cap claims far more room than out_area has, so the call must be bounded by its own
       count. The records themselves have to fit in OUT_BYTES. */
    CHECK(zt_monitor_metrics(m, OUT(zt_metric_info), INT32_MAX) == count);
    /* Starts at the first byte after the last record and runs to the end of the area. */
    for (size_t i = (size_t)count * sizeof(zt_metric_info); i < OUT_BYTES; ++i) {
        if (out_area[i] != PATTERN) {
            fprintf(stderr, "zt_monitor_metrics wrote past its records at byte %zu\n", i);
            ++failures;
            /* One report is enough, as a single overrun would otherwise print a line for every
               byte. */
            break;
        }
    }
    /* A cap of 2 writes exactly two records. */
    memset(out_area, PATTERN, sizeof out_area);
    /* The return value is still the full count and not 2, which is how a caller learns that its
       buffer was too small. */
    CHECK(zt_monitor_metrics(m, OUT(zt_metric_info), 2) == count);
    /* The byte just after the second record must keep the pattern, and the record at index 1 must
       carry id 1, which shows that both slots were used in id order. */
    CHECK(out_area[2 * sizeof(zt_metric_info)] == PATTERN && OUT(zt_metric_info)[1].id == 1);

    /* Texts: a huge cap copies the text and its NUL only; cap 1 the NUL. */
    memset(out_area, PATTERN, sizeof out_area);
    /* The result is the text length without its NUL. SIZE_MAX catches code that adds the cap to
       the buffer address, since the sum would wrap round. */
    int32_t n = zt_format_value(ZT_UNIT_BYTES, 0, 1536.0, NULL, (char*)out_area, SIZE_MAX);
    /* The NUL belongs at index n and the byte after it must be untouched. Testing n > 0 first
       keeps a negative error code from being used as an index. */
    CHECK(n > 0 && out_area[n] == 0 && out_area[n + 1] == PATTERN);
    /* The area is filled again because the previous call's text would still be at index 1, where
       the next check wants the pattern. */
    memset(out_area, PATTERN, sizeof out_area);
    /* Cap 1 leaves room for the NUL alone, yet the full length n must still be returned. */
    CHECK(zt_format_value(ZT_UNIT_BYTES, 0, 1536.0, NULL, (char*)out_area, 1) == n);
    CHECK(out_area[0] == 0 && out_area[1] == PATTERN);

    /* An out-of-range id among good ones reads missing and the rest read. */
    int32_t ids[4] = {INT32_MIN, 0, count, INT32_MAX};
    memset(out_area, PATTERN, sizeof out_area);
    /* The result counts all four entries, missing ones included. Ids run from 0 to count - 1, so
       count is the first value past the end, and just the entry at index 1 is a real metric. */
    CHECK(zt_monitor_read(m, ids, 4, OUT(zt_sample)) == 4);
    for (int i = 0; i < 4; ++i) {
        zt_sample s = OUT(zt_sample)[i];
        if (i == 1) {
            /* A non-zero time shows that the good id was really read, although a bad id comes
               before it. */
            CHECK(s.t_ms != 0);
        } else {
            /* The slot must be filled in as missing and not skipped, or the pattern bytes would
               still be there. */
            CHECK(s.value == 0.0 && s.t_ms == 0 && s.status == ZT_SAMPLE_MISSING);
        }
    }
    /* The first byte of a fifth sample must keep the pattern. */
    CHECK(out_area[4 * sizeof(zt_sample)] == PATTERN);

    /* A key that is not UTF-8 is named back byte for byte. */
    CHECK(zt_monitor_find(m, "\xff\xfe" "cpu") == ZT_ERR_NOT_FOUND);
    /* The literal is split because a hex escape takes every hex digit that follows: written
       together, the "c" of "cpu" would be read as part of \xfe. */
    CHECK(strcmp(last_text(), "no metric \xff\xfe" "cpu") == 0);
    /* A key longer than any buffer: the text is cut for the reader, whole in its length. */
    static char long_key[5000];
    /* The last byte is left at its static zero and ends the key, so the key is 4999 characters
       long. */
    memset(long_key, 'x', sizeof long_key - 1);
    CHECK(zt_monitor_find(m, long_key) == ZT_ERR_NOT_FOUND);
    /* The length must be that of the whole message: 10 for "no metric " plus 4999 for the key, so
       5009, even if the stored text is shorter. */
    CHECK(zt_last_error(NULL, 0) == (int32_t)(strlen("no metric ") + sizeof long_key - 1));

    /* The failing export left no file; the good ones wrote theirs. */
    struct stat st;
    /* Of the rows given path_a, export_no_series is the one expected to write it, so an export
       without any series must still produce a file. */
    CHECK(stat(path_a, &st) == 0);
#ifdef _WIN32
    /* Each of the three invalid bytes is expected to become one replacement character in the wide
       file name, with the "(" kept. */
    CHECK(scratch_exists_wide(folder, L"\xFFFD\xFFFD\xFFFD(.csv"));
#else
    /* The file must exist under exactly the bytes that were passed in, with nothing replaced. */
    CHECK(stat(path_bad, &st) == 0);
#endif
}

/* Runs after the monitor is freed and the library shut down, so that neither still has a file here
   in use. */
static void remove_scratch(void) {
#ifdef _WIN32
    CHECK(scratch_remove(folder) == 0);
    return;
#endif
    /* Every file that a row may leave behind has to be listed here. path_nodir is absent because
       its folder does not exist. */
    const char* names[] = {path_a, path_bad, history_path, history_not_utf8, trace_not_utf8, fifo_path};
    /* The results are ignored, because a listed file need not exist. The rmdir below is the real
       check. */
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) remove(names[i]);
    /* rmdir succeeds only on an empty folder, so this also fails if a call left an unexpected
       file, such as a temporary one from an export. */
    CHECK(rmdir(folder) == 0);
}

/* Returns 2 when the set-up fails, 1 when a check fails and 0 when all pass, so a broken
   environment can be told from a broken library. */
int main(void) {
#ifdef _WIN32
    if (scratch_make(folder, sizeof folder, "zt-hostile") != 0) return 2;
#else
    const char* tmp = getenv("TMPDIR");
    /* An empty TMPDIR counts as unset, or the folder would be made directly under the root. */
    snprintf(folder, sizeof folder, "%s/zt-hostile-XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
    /* mkdtemp replaces the X characters in folder itself, so every path below must be built after
       this call. */
    if (mkdtemp(folder) == NULL) return 2;
#endif
    snprintf(path_a, sizeof path_a, "%s/export.csv", folder);
    /* The escape \xc3 ends at "(" because that is not a hex digit. A letter from a to f there
       would have been swallowed. */
    snprintf(path_bad, sizeof path_bad, "%s/\xff\xfe\xc3(.csv", folder);
    snprintf(path_nodir, sizeof path_nodir, "%s/missing/export.csv", folder);
    snprintf(history_path, sizeof history_path, "%s/history.zth", folder);
    snprintf(history_not_utf8, sizeof history_not_utf8, "%s/\xc3.zth", folder);
    snprintf(trace_not_utf8, sizeof trace_not_utf8, "%s/\xff.zttrace", folder);
    /* The expected message names the path with .tmp added, because that is the file the export
       tries to create first. */
    snprintf(export_nodir_text, sizeof export_nodir_text, "cannot create %s.tmp: No such file or directory",
             path_nodir);

#ifdef _WIN32
    /* The device nobody reads here: a name that is not a disk file. */
    snprintf(fifo_path, sizeof fifo_path, "NUL");
#else
    /* The path is set before the three expected texts below, which copy it. */
    snprintf(fifo_path, sizeof fifo_path, "%s/fifo", folder);
#endif
    /* This is the system's text for opening a FIFO for writing without blocking while nobody reads
       it. A blocking open would wait for a reader instead. */
    snprintf(fifo_text, sizeof fifo_text, "cannot create %s: No such device or address", fifo_path);
    snprintf(trace_fifo_text, sizeof trace_fifo_text, "Cannot read trace %s: cannot open %s: Invalid argument",
             fifo_path, fifo_path);
    snprintf(log_fifo_text, sizeof log_fifo_text, "Cannot open log file %s", fifo_path);
#ifndef _WIN32
    /* The FIFO must exist before the first table runs, since init_log_fifo already uses it. */
    if (mkfifo(fifo_path, 0600) != 0) return 2;
    alarm(120); /* a call that blocks for good fails the test rather than hanging it */
#endif

    /* These rows need a library that has not been initialised, so they must finish before the
       zt_init below succeeds. */
    for (size_t i = 0; i < sizeof before_init_rows / sizeof before_init_rows[0]; ++i) run_row(&before_init_rows[i]);

    /* The shared monitor: simulated, step mode, processes, a history file. */
    zt_init_options init;
    memset(&init, 0, sizeof init);
    init.abi_version = ZT_ABI_VERSION;
    init.log_level = ZT_LOG_ERROR;
    /* This is the first call meant to succeed, so it also shows that the refused ones above left
       nothing behind that blocks a later start. */
    if (zt_init(&init) != ZT_OK) return 2;
    zt_monitor_options o = options_of(sizeof o, ZT_BACKEND_FAKE);
    o.processes_enabled = 1;
    /* This file belongs to the shared monitor and is what flush_not_utf8_history flushes, since
       that row passes m. */
    o.history_path = history_path;
    o.seed = 3;
    m = zt_monitor_create(&o);
    if (m == NULL) return 2;
    zt_monitor_status status;
    /* Each poll must report one tick. The row history_whole_range expects 3 points for metric 0,
       so the two numbers have to change together. */
    for (int k = 0; k < 3; ++k) CHECK(zt_monitor_poll(m, &status) == 1);

    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) run_row(&rows[i]);
    /* Comes after the rows because it looks for the files their exports wrote, and before the free
       because it still uses m. */
    bounded_writes();

    /* The monitor is freed while the library is still initialised, and the shutdown follows. */
    CHECK(zt_monitor_free(m) == 0);
    zt_shutdown();
    remove_scratch();
    if (failures != 0) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    /* The number is the total of both tables. The checks in bounded_writes are not counted, though
       a failure there also prevents this line. */
    printf("hostile arguments: %zu rows passed\n", sizeof before_init_rows / sizeof before_init_rows[0] +
                                                       sizeof rows / sizeof rows[0]);
    return 0;
}

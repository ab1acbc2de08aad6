/* C99 program against the public header only: every record's size and field
** offsets, and the library frame functions. */
#include <stddef.h>

#include "c_check.h"

/* Sizes alone would miss two fields of equal width that trade places, so the offsets are checked
   one by one. */
#define AT(type, field, off) CHECK(offsetof(type, field) == (off))

/* Callers built separately reach these records by byte position, so a changed number here breaks
   them even though this program still compiles. */
static void check_layouts(void) {
    CHECK(sizeof(zt_init_options) == 56);
    AT(zt_init_options, abi_version, 0);
    AT(zt_init_options, log_level, 4);
    /* The pointer takes bytes 8 to 15, so these numbers hold for 64-bit targets; with 4-byte
       pointers the later offsets would move. */
    AT(zt_init_options, log_path, 8);
    AT(zt_init_options, graphics, 16);
    AT(zt_init_options, reserved, 20);

    CHECK(sizeof(zt_monitor_options) == 72);
    AT(zt_monitor_options, size, 0);
    AT(zt_monitor_options, backend, 4);
    AT(zt_monitor_options, trace_path, 8);
    AT(zt_monitor_options, trace_speed, 16);
    AT(zt_monitor_options, sample_ms, 24);
    AT(zt_monitor_options, process_ms, 32);
    AT(zt_monitor_options, processes_enabled, 36);
    AT(zt_monitor_options, history_path, 56);
    AT(zt_monitor_options, seed, 64);

    CHECK(sizeof(zt_metric_info) == 200);
    AT(zt_metric_info, id, 0);
    AT(zt_metric_info, parent_id, 4);
    AT(zt_metric_info, key, 8);
    AT(zt_metric_info, label, 104);
    AT(zt_metric_info, unit, 168);
    AT(zt_metric_info, kind, 170);
    AT(zt_metric_info, group, 172);
    AT(zt_metric_info, recorded, 176);
    AT(zt_metric_info, min, 184);
    AT(zt_metric_info, max, 192);

    /* The size is a multiple of 8, which keeps the 8-byte fields aligned in an array: the value of
       the second sample is at 24. */
    CHECK(sizeof(zt_sample) == 24);
    AT(zt_sample, value, 0);
    AT(zt_sample, t_ms, 8);
    AT(zt_sample, status, 16);

    CHECK(sizeof(zt_monitor_status) == 40);
    AT(zt_monitor_status, t_ms, 0);
    AT(zt_monitor_status, frames, 8);
    AT(zt_monitor_status, generation, 16);
    AT(zt_monitor_status, valid, 20);
    AT(zt_monitor_status, missing, 24);
    AT(zt_monitor_status, tick_ms, 32);

    CHECK(sizeof(zt_ring_view) == 32);
    AT(zt_ring_view, values, 0);
    AT(zt_ring_view, times, 8);
    AT(zt_ring_view, capacity, 16);
    AT(zt_ring_view, head, 20);
    AT(zt_ring_view, count, 24);

    CHECK(sizeof(zt_history_point) == 24);
    AT(zt_history_point, t_ms, 0);
    AT(zt_history_point, min, 8);
    AT(zt_history_point, max, 12);
    AT(zt_history_point, mean, 16);
    AT(zt_history_point, last, 20);

    CHECK(sizeof(zt_alert_rule) == 128);
    AT(zt_alert_rule, id, 0);
    /* The key has 100 - 4 = 96 bytes of room, the same as in zt_metric_info (104 - 8) and
       zt_alert_event (120 - 24). A key that fits one record fits the others. */
    AT(zt_alert_rule, key, 4);
    AT(zt_alert_rule, above, 100);
    AT(zt_alert_rule, threshold, 104);
    AT(zt_alert_rule, hold_ms, 112);
    AT(zt_alert_rule, active, 120);

    CHECK(sizeof(zt_alert_event) == 120);
    AT(zt_alert_event, rule_id, 0);
    AT(zt_alert_event, raised, 4);
    AT(zt_alert_event, t_ms, 8);
    AT(zt_alert_event, value, 16);
    AT(zt_alert_event, key, 24);

    /* The path alone takes 1096 - 72 = 1024 bytes, so a long process list is dominated by path
       space. */
    CHECK(sizeof(zt_process_info) == 1248);
    AT(zt_process_info, ppid, 4);
    AT(zt_process_info, name, 8);
    AT(zt_process_info, path, 72);
    AT(zt_process_info, user, 1096);
    AT(zt_process_info, cpu, 1160);
    AT(zt_process_info, working_set, 1168);
    AT(zt_process_info, private_bytes, 1176);
    AT(zt_process_info, disk_read, 1184);
    AT(zt_process_info, disk_write, 1192);
    AT(zt_process_info, aux_rate_1, 1200);
    AT(zt_process_info, aux_rate_2, 1208);
    AT(zt_process_info, aux_value, 1216);
    AT(zt_process_info, aux_count, 1224);
    AT(zt_process_info, aux_load, 1232);
    AT(zt_process_info, threads, 1240);
    AT(zt_process_info, flags, 1244);

    CHECK(sizeof(zt_helper_info) == 268);
    AT(zt_helper_info, state, 0);
    AT(zt_helper_info, reserved, 4);
    AT(zt_helper_info, message, 12);
}

static int sink_calls = 0;
static void sink(int32_t level, const char* text, void* user) {
    (void)level;
    (void)text;
    /* The address of the counter doubles as the user pointer, which shows that the library hands
       it back unchanged. */
    CHECK(user == &sink_calls);
    ++sink_calls;
}

/* The steps build on each other: the sink is set before zt_init so that it hears the banner, and
   each count includes the lines before it. */
static void check_frame(void) {
    char buf[128];
    zt_init_options o;
    CHECK(zt_version() == 256u);
    CHECK(zt_abi_version() == 1u);
    zt_set_log_sink(sink, &sink_calls);

    /* Clears the fields this test does not set, so that the library reads nulls and zeros and not
       leftover stack bytes. */
    memset(&o, 0, sizeof o);
    o.abi_version = 3;
    CHECK(zt_init(&o) == ZT_ERR_ABI);
    CHECK(zt_last_status() == ZT_ERR_ABI);
    /* The result is the text length without the terminator. */
    CHECK(zt_last_error(buf, sizeof buf) == (int32_t)strlen("ABI version 3 requested, library has 1"));
    CHECK(strcmp(buf, "ABI version 3 requested, library has 1") == 0);

    o.abi_version = ZT_ABI_VERSION;
    o.log_level = ZT_LOG_INFO;
    CHECK(zt_init(&o) == ZT_OK);
    CHECK(zt_last_status() == ZT_OK);
    /* A successful call clears the earlier error, and a null buffer of size 0 is accepted for
       asking the length alone. The refused zt_init logged nothing, or the next count would be 2. */
    CHECK(zt_last_error(NULL, 0) == 0);
    CHECK(sink_calls == 1); /* the banner */
    zt_log(ZT_LOG_WARN, "from C");
    CHECK(sink_calls == 2);
    zt_shutdown();
    CHECK(sink_calls == 3); /* "zenthora shut down" */
    zt_set_log_sink(NULL, NULL);
    /* Logging after shutdown with no sink must do nothing harmful, and the count stays at 3. */
    zt_log(ZT_LOG_ERROR, "nobody listens");
    CHECK(sink_calls == 3);
}

/* The layouts come first because check_frame passes one of these records to the library. */
int main(void) {
    check_layouts();
    check_frame();
    return finish("records_test");
}

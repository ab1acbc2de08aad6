// The records of the C interface are part of the ABI: their sizes and field
// offsets must never drift. The internal constants that mirror a ZT_ value
// are defined from the header's macros.
#include <cstddef>

#include "zenthora.h"

// Stringised type and field join into one message, so a moved field stops the build with text such
// as "zt_sample.t_ms".
#define ZT_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// The size check backs up the offsets: the last field named here starts at 16, so a field added or
// widened after it shows up only in the total of 56.
static_assert(sizeof(zt_init_options) == 56);
ZT_AT(zt_init_options, log_level, 4);
ZT_AT(zt_init_options, log_path, 8);
ZT_AT(zt_init_options, graphics, 16);

static_assert(sizeof(zt_monitor_options) == 72);
ZT_AT(zt_monitor_options, backend, 4);
ZT_AT(zt_monitor_options, trace_path, 8);
ZT_AT(zt_monitor_options, trace_speed, 16);
ZT_AT(zt_monitor_options, sample_ms, 24);
ZT_AT(zt_monitor_options, process_ms, 32);
ZT_AT(zt_monitor_options, processes_enabled, 36);
ZT_AT(zt_monitor_options, history_path, 56);
ZT_AT(zt_monitor_options, seed, 64);

// key has 96 bytes before label starts (104 - 8), the same room as in zt_alert_rule (100 - 4) and
// zt_alert_event (120 - 24).
static_assert(sizeof(zt_metric_info) == 200);
ZT_AT(zt_metric_info, key, 8);
ZT_AT(zt_metric_info, label, 104);
ZT_AT(zt_metric_info, unit, 168);
ZT_AT(zt_metric_info, kind, 170);
ZT_AT(zt_metric_info, group, 172);
ZT_AT(zt_metric_info, recorded, 176);
ZT_AT(zt_metric_info, min, 184);
ZT_AT(zt_metric_info, max, 192);

static_assert(sizeof(zt_sample) == 24);
ZT_AT(zt_sample, t_ms, 8);
ZT_AT(zt_sample, status, 16);

static_assert(sizeof(zt_monitor_status) == 40);
ZT_AT(zt_monitor_status, frames, 8);
ZT_AT(zt_monitor_status, generation, 16);
ZT_AT(zt_monitor_status, valid, 20);
ZT_AT(zt_monitor_status, missing, 24);
ZT_AT(zt_monitor_status, tick_ms, 32);

static_assert(sizeof(zt_ring_view) == 32);
ZT_AT(zt_ring_view, times, 8);
ZT_AT(zt_ring_view, capacity, 16);
ZT_AT(zt_ring_view, head, 20);
ZT_AT(zt_ring_view, count, 24);

// SampleStore::ring fills this record by position as {t, v, v, v, v}. Swapping min and max would
// keep the size at 24, so only the offsets catch it.
static_assert(sizeof(zt_history_point) == 24);
ZT_AT(zt_history_point, min, 8);
ZT_AT(zt_history_point, max, 12);
ZT_AT(zt_history_point, mean, 16);
ZT_AT(zt_history_point, last, 20);

static_assert(sizeof(zt_alert_rule) == 128);
ZT_AT(zt_alert_rule, key, 4);
ZT_AT(zt_alert_rule, above, 100);
ZT_AT(zt_alert_rule, threshold, 104);
ZT_AT(zt_alert_rule, hold_ms, 112);
ZT_AT(zt_alert_rule, active, 120);

static_assert(sizeof(zt_alert_event) == 120);
ZT_AT(zt_alert_event, raised, 4);
ZT_AT(zt_alert_event, t_ms, 8);
ZT_AT(zt_alert_event, value, 16);
ZT_AT(zt_alert_event, key, 24);

// Growing a text field moves everything behind it: path spans 1024 bytes (72 to 1096), and ten
// fields at steps of 8 run from cpu at 1160 up to threads at 1240.
static_assert(sizeof(zt_process_info) == 1248);
ZT_AT(zt_process_info, name, 8);
ZT_AT(zt_process_info, path, 72);
ZT_AT(zt_process_info, user, 1096);
ZT_AT(zt_process_info, cpu, 1160);
ZT_AT(zt_process_info, working_set, 1168);
ZT_AT(zt_process_info, private_bytes, 1176);
ZT_AT(zt_process_info, disk_read, 1184);
ZT_AT(zt_process_info, disk_write, 1192);
ZT_AT(zt_process_info, aux_rate_1, 1200);
ZT_AT(zt_process_info, aux_rate_2, 1208);
ZT_AT(zt_process_info, aux_value, 1216);
ZT_AT(zt_process_info, aux_count, 1224);
ZT_AT(zt_process_info, aux_load, 1232);
ZT_AT(zt_process_info, threads, 1240);
ZT_AT(zt_process_info, flags, 1244);

// 268 is no multiple of 8, so a member needing 8-byte alignment would change the size through
// padding alone.
static_assert(sizeof(zt_helper_info) == 268);
ZT_AT(zt_helper_info, reserved, 4);
ZT_AT(zt_helper_info, message, 12);

// The view records of the C interface are part of the ABI: their sizes and
// field offsets must never drift.
#include <cstddef>

#include "zenthora.h"

// A moved field stops the build, with a message that names it, such as "zt_view_desc.width".
// Callers compiled against the old layout would otherwise read the wrong bytes.
#define ZT_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// The size check catches what the offsets cannot: a field added at the end, or a last field that
// grew.
static_assert(sizeof(zt_view_desc) == 32);
ZT_AT(zt_view_desc, surface, 4);
ZT_AT(zt_view_desc, native_handle, 8);
ZT_AT(zt_view_desc, width, 16);
ZT_AT(zt_view_desc, height, 20);
ZT_AT(zt_view_desc, scale, 24);
ZT_AT(zt_view_desc, vsync, 28);

static_assert(sizeof(zt_view_options) == 28);
ZT_AT(zt_view_options, text_scale, 4);
ZT_AT(zt_view_options, rates_in_bits, 8);
ZT_AT(zt_view_options, fahrenheit, 12);
ZT_AT(zt_view_options, motion, 16);
ZT_AT(zt_view_options, reduce_motion, 20);
ZT_AT(zt_view_options, map_labels, 24);

static_assert(sizeof(zt_scene_options) == 24);
ZT_AT(zt_scene_options, three_d, 4);
ZT_AT(zt_scene_options, window_s, 8);
ZT_AT(zt_scene_options, reserved0, 12);
ZT_AT(zt_scene_options, reserved1, 16);
ZT_AT(zt_scene_options, reserved2, 20);

static_assert(sizeof(zt_view_hit) == 32);
ZT_AT(zt_view_hit, metric, 4);
ZT_AT(zt_view_hit, sub, 8);
ZT_AT(zt_view_hit, pid, 12);
ZT_AT(zt_view_hit, value, 16);
ZT_AT(zt_view_hit, t_ms, 24);

// Label may take up to 96 bytes (28 to 124) and value the last 48 (124 to 172), so changing either
// text's capacity breaks the layout.
static_assert(sizeof(zt_view_item) == 172);
ZT_AT(zt_view_item, id, 4);
ZT_AT(zt_view_item, sub, 8);
ZT_AT(zt_view_item, x, 12);
ZT_AT(zt_view_item, y, 16);
ZT_AT(zt_view_item, w, 20);
ZT_AT(zt_view_item, h, 24);
ZT_AT(zt_view_item, label, 28);
ZT_AT(zt_view_item, value, 124);

static_assert(sizeof(zt_view_event) == 56);
ZT_AT(zt_view_event, reserved0, 4);
// The 32 bytes from here to scene are exactly the size asserted for zt_view_hit, so growth of that
// record would show up here too.
ZT_AT(zt_view_event, hit, 8);
ZT_AT(zt_view_event, scene, 40);
ZT_AT(zt_view_event, x, 44);
ZT_AT(zt_view_event, y, 48);
ZT_AT(zt_view_event, reserved1, 52);

static_assert(sizeof(zt_pointer_event) == 28);
ZT_AT(zt_pointer_event, x, 4);
ZT_AT(zt_pointer_event, y, 8);
ZT_AT(zt_pointer_event, button, 12);
ZT_AT(zt_pointer_event, reserved, 16);
ZT_AT(zt_pointer_event, wheel, 24);

static_assert(sizeof(zt_key_event) == 8);
ZT_AT(zt_key_event, key, 4);

static_assert(sizeof(zt_view_status) == 160);
ZT_AT(zt_view_status, adapter, 4);
ZT_AT(zt_view_status, device_lost, 132);
ZT_AT(zt_view_status, warp, 136);
// Fills the four bytes up to 144, which keeps last_frame_ms at a multiple of 8.
ZT_AT(zt_view_status, reserved, 140);
ZT_AT(zt_view_status, last_frame_ms, 144);
ZT_AT(zt_view_status, frames, 152);
ZT_AT(zt_view_status, skipped, 156);

static_assert(sizeof(zt_compositor_status) == 44);
ZT_AT(zt_compositor_status, active, 4);
ZT_AT(zt_compositor_status, counters, 8);
ZT_AT(zt_compositor_status, composites, 28);
ZT_AT(zt_compositor_status, fallback_frames, 32);
ZT_AT(zt_compositor_status, step_recomposites, 36);
ZT_AT(zt_compositor_status, step_skips, 40);

static_assert(sizeof(zt_theme) == 176);
// A field added ahead of dark would shift it from 116 and fail here.
ZT_AT(zt_theme, dark, 116);
ZT_AT(zt_theme, id, 120);
ZT_AT(zt_theme, label, 144);

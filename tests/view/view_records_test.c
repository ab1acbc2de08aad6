/* C99 program against the public header only: the view records' sizes and
** field offsets, and the values of their constants. */
#include <stddef.h>

#include "../core/c_check.h"

/* Pins the binary interface of the view records as a C compiler sees it: a record's size together
   with the offsets of its fields, then the numbers behind the named constants. main runs both
   groups and returns what finish gives as the exit code. A field that is moved, inserted or
   widened shows up here before it can break a caller built against the old layout. */
#define AT(type, field, off) CHECK(offsetof(type, field) == (off))

/* Offsets catch a field that moved, and the size catches growth after the last one. The gap
   between two offsets also fixes the room a field has. */
static void check_layouts(void) {
    CHECK(sizeof(zt_view_desc) == 32);
    AT(zt_view_desc, size, 0);
    AT(zt_view_desc, surface, 4);
    /* The handle has 8 bytes, from 8 to 16, so the layout does not follow the pointer size of the
       platform. */
    AT(zt_view_desc, native_handle, 8);
    AT(zt_view_desc, width, 16);
    AT(zt_view_desc, height, 20);
    AT(zt_view_desc, scale, 24);
    AT(zt_view_desc, vsync, 28);

    CHECK(sizeof(zt_view_options) == 28);
    AT(zt_view_options, size, 0);
    AT(zt_view_options, text_scale, 4);
    AT(zt_view_options, rates_in_bits, 8);
    AT(zt_view_options, fahrenheit, 12);
    AT(zt_view_options, motion, 16);
    AT(zt_view_options, reduce_motion, 20);
    AT(zt_view_options, map_labels, 24);

    CHECK(sizeof(zt_scene_options) == 24);
    AT(zt_scene_options, size, 0);
    AT(zt_scene_options, three_d, 4);
    AT(zt_scene_options, window_s, 8);
    /* Reserved fields are checked by name as well, because they hold the places from 12 up to the
       end at 24. */
    AT(zt_scene_options, reserved0, 12);
    AT(zt_scene_options, reserved1, 16);
    AT(zt_scene_options, reserved2, 20);

    CHECK(sizeof(zt_view_hit) == 32);
    AT(zt_view_hit, kind, 0);
    AT(zt_view_hit, metric, 4);
    AT(zt_view_hit, sub, 8);
    AT(zt_view_hit, pid, 12);
    AT(zt_view_hit, value, 16);
    AT(zt_view_hit, t_ms, 24);

    CHECK(sizeof(zt_view_item) == 172);
    AT(zt_view_item, kind, 0);
    AT(zt_view_item, id, 4);
    AT(zt_view_item, sub, 8);
    AT(zt_view_item, x, 12);
    AT(zt_view_item, y, 16);
    AT(zt_view_item, w, 20);
    AT(zt_view_item, h, 24);
    /* The label has 124 - 28 = 96 bytes and the value 172 - 124 = 48. */
    AT(zt_view_item, label, 28);
    AT(zt_view_item, value, 124);

    CHECK(sizeof(zt_view_event) == 56);
    AT(zt_view_event, type, 0);
    /* Fills bytes 4 to 8, so the embedded 32-byte hit starts on a multiple of 8 and ends at 40,
       where scene begins. */
    AT(zt_view_event, reserved0, 4);
    AT(zt_view_event, hit, 8);
    AT(zt_view_event, scene, 40);
    AT(zt_view_event, x, 44);
    AT(zt_view_event, y, 48);
    AT(zt_view_event, reserved1, 52);

    CHECK(sizeof(zt_pointer_event) == 28);
    AT(zt_pointer_event, type, 0);
    AT(zt_pointer_event, x, 4);
    AT(zt_pointer_event, y, 8);
    AT(zt_pointer_event, button, 12);
    AT(zt_pointer_event, reserved, 16);
    AT(zt_pointer_event, wheel, 24);

    CHECK(sizeof(zt_key_event) == 8);
    AT(zt_key_event, type, 0);
    AT(zt_key_event, key, 4);

    CHECK(sizeof(zt_view_status) == 160);
    AT(zt_view_status, renderer, 0);
    /* The adapter has 128 bytes, from 4 to 132. */
    AT(zt_view_status, adapter, 4);
    AT(zt_view_status, device_lost, 132);
    AT(zt_view_status, warp, 136);
    AT(zt_view_status, reserved, 140);
    AT(zt_view_status, last_frame_ms, 144);
    AT(zt_view_status, frames, 152);
    AT(zt_view_status, skipped, 156);

    CHECK(sizeof(zt_compositor_status) == 44);
    AT(zt_compositor_status, size, 0);
    AT(zt_compositor_status, active, 4);
    /* Twenty bytes, from 8 to 28: five 32-bit counters. */
    AT(zt_compositor_status, counters, 8);
    AT(zt_compositor_status, composites, 28);
    AT(zt_compositor_status, fallback_frames, 32);
    AT(zt_compositor_status, step_recomposites, 36);
    AT(zt_compositor_status, step_skips, 40);

    CHECK(sizeof(zt_theme) == 176);
    AT(zt_theme, colors, 0);
    AT(zt_theme, dark, 116);
    /* The id has 24 bytes, from 120 to 144, and the label the 32 that remain. */
    AT(zt_theme, id, 120);
    AT(zt_theme, label, 144);
}

/* These numbers are compiled into callers, so renumbering one would change its meaning there
   without any compile error. Only the values named here are held. */
static void check_constants(void) {
    CHECK(ZT_SURFACE_OFFSCREEN == 0 && ZT_SURFACE_HWND == 1);
    CHECK(ZT_SURFACE_SWAP_CHAIN_PANEL == 2 && ZT_SURFACE_METAL_LAYER == 3);
    CHECK(ZT_SCENE_OVERVIEW == 0 && ZT_SCENE_CPU == 1 && ZT_SCENE_MEMORY == 2);
    CHECK(ZT_SCENE_DISKS == 3 && ZT_SCENE_NETWORK == 4 && ZT_SCENE_MINI == 9);
    CHECK(ZT_HIT_NONE == 0 && ZT_HIT_METRIC == 1 && ZT_HIT_PROCESS == 2);
    CHECK(ZT_VIEW_EVENT_SELECT == 1 && ZT_VIEW_EVENT_SECONDARY_PRESS == 2 && ZT_VIEW_EVENT_HOVER == 4);
    CHECK(ZT_POINTER_MOVE == 0 && ZT_POINTER_DOWN == 1 && ZT_POINTER_UP == 2);
    CHECK(ZT_POINTER_LEAVE == 3 && ZT_POINTER_WHEEL == 4 && ZT_POINTER_CANCEL == 5);
    CHECK(ZT_BUTTON_PRIMARY == 0 && ZT_BUTTON_SECONDARY == 1);
    CHECK(ZT_KEY_RESET_VIEW == 9 && ZT_KEY_TURN_LEFT == 15 && ZT_KEY_TURN_RIGHT == 16);
}

int main(void) {
    check_layouts();
    check_constants();
    return finish("view_records_test");
}

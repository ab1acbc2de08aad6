/* C99 program against the public header only: the view and theme functions,
** their checks in order with their texts, input and events, the compositor
** status and the themes, on off-screen views. */
#include <stdlib.h>
#include <string.h>

#include "../core/c_check.h"

/* The call appears once, and the later lines read the error it left behind, so no other library
   call may come between them. The do/while form makes the macro a single statement, which lets it
   be the body of a for loop. */
#define FAILS(call, status, text)                              \
    do {                                                       \
        CHECK((call) == (status));                             \
        CHECK(zt_last_status() == (status));                   \
        CHECK(strcmp(last_text(), (text)) == 0);               \
        if (strcmp(last_text(), (text)) != 0) fprintf(stderr, "  text: %s\n", last_text()); \
    } while (0)

/* Zeroing first leaves the native handle at 0, which is accepted for an off-screen surface. The
   size field tells the library how much of the struct the caller filled in. */
static zt_view_desc offscreen(uint32_t w, uint32_t h) {
    zt_view_desc d;
    memset(&d, 0, sizeof d);
    d.size = sizeof d;
    d.surface = ZT_SURFACE_OFFSCREEN;
    d.width = w;
    d.height = h;
    return d;
}

static int init_with(uint32_t graphics) {
    zt_init_options o;
    memset(&o, 0, sizeof o);
    o.abi_version = ZT_ABI_VERSION;
    o.log_level = ZT_LOG_WARN;
    o.graphics = graphics;
    return zt_init(&o);
}

/* Sets the last error to a known failure, to see who touches it. */
static void mark_error(void) { zt_view_play_intro(NULL); }

/* Must run before anything else initialises the library, because its first check expects that
   state. It leaves the library initialised with ZT_GFX_WARP, and the checks that follow in main
   depend on that. */
static void check_creation(void) {
    zt_view_desc d = offscreen(64, 48);
    CHECK(zt_view_create(&d) == NULL);
    CHECK(zt_last_status() == ZT_ERR_STATE);
    CHECK(strcmp(last_text(), "zt_init has not been called") == 0);

    /* ZT_GFX_NONE wins when it is combined with another graphics flag. The shutdown below then
       lets the library start again with graphics. */
    CHECK(init_with(ZT_GFX_NONE | ZT_GFX_WARP) == 0);
    CHECK(zt_view_create(&d) == NULL);
    CHECK(zt_last_status() == ZT_ERR_STATE);
    CHECK(strcmp(last_text(), "zt_init was given ZT_GFX_NONE") == 0);
    zt_shutdown();
    CHECK(init_with(ZT_GFX_WARP) == 0);

    /* Each row gives the fields to change in a good description and the error expected for them.
       Sizes 3 and 33 are refused outright. Size 8 is accepted, but the width of 64 then lies
       outside the declared part and isn't used, so the row ends in a bad view size. */
    struct {
        uint32_t size, surface, width;
        uint64_t handle;
        int null_desc;
        int32_t status;
        const char* text;
    } cases[] = {
        {32, 0, 64, 0, 1, ZT_ERR_ARGUMENT, "zt_view_desc must not be NULL"},
        {3, 0, 64, 0, 0, ZT_ERR_ARGUMENT, "zt_view_desc.size is wrong"},
        {33, 0, 64, 0, 0, ZT_ERR_ARGUMENT, "zt_view_desc.size is wrong"},
        {32, 4, 64, 0, 0, ZT_ERR_ARGUMENT, "unknown surface kind"},
        {8, 0, 64, 0, 0, ZT_ERR_GRAPHICS, "bad view size"},
        {32, 0, 16385, 0, 0, ZT_ERR_GRAPHICS, "bad view size"},
        {32, 1, 64, 0, 0, ZT_ERR_GRAPHICS, "native_handle is NULL"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        zt_view_desc c = offscreen(cases[i].width, 48);
        c.size = cases[i].size;
        c.surface = cases[i].surface;
        c.native_handle = cases[i].handle;
        CHECK(zt_view_create(cases[i].null_desc ? NULL : &c) == NULL);
        CHECK(zt_last_status() == cases[i].status);
        /* Counts the failure by hand in order to print the row index, which a plain CHECK inside
           the loop wouldn't show. */
        if (strcmp(last_text(), cases[i].text) != 0) {
            fprintf(stderr, "creation case %zu: %d %s\n", i, zt_last_status(), last_text());
            ++failures;
        }
    }
    zt_view* v = zt_view_create(&d);
    CHECK(v != NULL);
    /* A successful call resets the last error, so the status and text of the failed rows above
       must be gone. */
    CHECK(zt_last_status() == 0);
    CHECK(strcmp(last_text(), "") == 0);
    zt_view_destroy(v);
}

/* Many calls here have more than one bad argument, and the expected text shows which check comes
   first. Structs, output pointers and capacities are reported before a NULL view, so reordering
   the checks in the library would break these lines. */
static void check_order(zt_view* v) {
    zt_view_options vo;
    memset(&vo, 0, sizeof vo);
    vo.size = 29;
    FAILS(zt_view_set_options(NULL, NULL), ZT_ERR_ARGUMENT, "zt_view_options must not be NULL");
    /* The view is NULL as well, but the size is reported, so the struct is checked in full before
       the view. */
    FAILS(zt_view_set_options(NULL, &vo), ZT_ERR_ARGUMENT, "zt_view_options.size is wrong");
    vo.size = 3;
    FAILS(zt_view_set_options(v, &vo), ZT_ERR_ARGUMENT, "zt_view_options.size is wrong");
    vo.size = sizeof vo;
    FAILS(zt_view_set_options(NULL, &vo), ZT_ERR_ARGUMENT, "view must not be NULL");

    zt_pointer_event pe;
    memset(&pe, 0, sizeof pe);
    zt_key_event ke = {0, ZT_KEY_RESET_VIEW};
    FAILS(zt_view_pointer(NULL, NULL), ZT_ERR_ARGUMENT, "event must not be NULL");
    FAILS(zt_view_pointer(NULL, &pe), ZT_ERR_ARGUMENT, "view must not be NULL");
    FAILS(zt_view_key(NULL, NULL), ZT_ERR_ARGUMENT, "event must not be NULL");
    FAILS(zt_view_key(NULL, &ke), ZT_ERR_ARGUMENT, "view must not be NULL");

    zt_view_hit hit;
    zt_view_status st;
    zt_compositor_status cs;
    FAILS(zt_view_hover(NULL, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    FAILS(zt_view_hover(NULL, &hit), ZT_ERR_ARGUMENT, "view must not be NULL");
    FAILS(zt_view_selected(NULL, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    FAILS(zt_view_get_status(NULL, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    FAILS(zt_view_get_status(NULL, &st), ZT_ERR_ARGUMENT, "view must not be NULL");
    FAILS(zt_view_get_compositor_status(NULL, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    /* The rest of the struct stays uninitialised, but the size has to be set because it is read as
       input. With a wrong size the call would not get as far as the view check. */
    cs.size = sizeof cs;
    FAILS(zt_view_get_compositor_status(NULL, &cs), ZT_ERR_ARGUMENT, "view must not be NULL");

    zt_view_item item;
    zt_view_event ev;
    /* A negative capacity is bad even with a buffer, and a NULL buffer is bad with capacity 1.
       NULL with 0 is the valid way to ask for the count, so that call gets through to the view
       check. */
    FAILS(zt_view_items(NULL, &item, -1), ZT_ERR_ARGUMENT, "bad out / cap");
    FAILS(zt_view_items(NULL, NULL, 1), ZT_ERR_ARGUMENT, "bad out / cap");
    FAILS(zt_view_items(NULL, NULL, 0), ZT_ERR_ARGUMENT, "view must not be NULL");
    FAILS(zt_view_poll_events(v, &ev, -1), ZT_ERR_ARGUMENT, "bad out / cap");
    FAILS(zt_view_poll_events(v, NULL, 1), ZT_ERR_ARGUMENT, "bad out / cap");

    FAILS(zt_view_set_theme(NULL, NULL), ZT_ERR_ARGUMENT, "theme must not be NULL");
    FAILS(zt_view_screenshot(NULL, NULL), ZT_ERR_ARGUMENT, "png_path must not be NULL");
    FAILS(zt_view_screenshot(NULL, "x.png"), ZT_ERR_ARGUMENT, "view must not be NULL");
    FAILS(zt_view_frame(NULL, 0.0), ZT_ERR_ARGUMENT, "view must not be NULL");
    /* This function returns a number instead of a status, so it reports failure as 0.0 and leaves
       the reason in the last error. */
    CHECK(zt_view_frame_interval(NULL) == 0.0);
    CHECK(zt_last_status() == ZT_ERR_ARGUMENT);
    /* The complaint is about the view alone, because a NULL monitor is a valid argument that
       detaches the current one. */
    FAILS(zt_view_attach(NULL, NULL), ZT_ERR_ARGUMENT, "view must not be NULL");
    FAILS(zt_view_resize(v, 0, 10, 1.0f), ZT_ERR_ARGUMENT, "bad view size");
    FAILS(zt_view_set_compositing(NULL, 1), ZT_ERR_ARGUMENT, "view must not be NULL");
    /* The view is still visible at this point. The end of main hides it first, and there the same
       call succeeds. */
    FAILS(zt_view_release_resources(v), ZT_ERR_STATE, "the view must be hidden before releasing GPU resources");
    FAILS(zt_view_play_intro(v), ZT_ERR_NOT_IMPLEMENTED, "zt_view_play_intro is not implemented yet");

    /* The unguarded functions leave the last error alone. */
    mark_error();
    /* These calls accept NULL or plain values without recording an error. The text checked below
       is the one set by mark_error, which differs from the play_intro failure just before it, so
       neither a reset nor an old error could pass. */
    zt_view_destroy(NULL);
    zt_view_invalidate(NULL);
    CHECK(zt_theme_count() == 2);
    CHECK(zt_view_kind_supported(0, 0) == 1);
    CHECK(zt_last_status() == ZT_ERR_ARGUMENT);
    CHECK(strcmp(last_text(), "view must not be NULL") == 0);
}

static void check_scenes(zt_view* v) {
    CHECK(zt_view_set_scene(v, ZT_SCENE_OVERVIEW, NULL) == 0);
    /* These kinds are known but not available and get a different status from 11, which is no
       scene at all. */
    const uint32_t later[] = {5, 6, 7, 8, 10};
    for (size_t i = 0; i < 5; ++i) FAILS(zt_view_set_scene(v, later[i], NULL), ZT_ERR_NOT_IMPLEMENTED,
                                         "this scene comes with a later work package");
    FAILS(zt_view_set_scene(v, 11, NULL), ZT_ERR_ARGUMENT, "unknown scene");
    zt_scene_options so;
    memset(&so, 0, sizeof so);
    /* Scene 0 is valid by itself, so the error can come only from the size of the options. */
    so.size = 3;
    FAILS(zt_view_set_scene(v, 0, &so), ZT_ERR_ARGUMENT, "zt_scene_options.size is wrong");
    so.size = 25;
    FAILS(zt_view_set_scene(v, 0, &so), ZT_ERR_ARGUMENT, "zt_scene_options.size is wrong");
    /* The Overview comes last on purpose: the pointer checks that run next on the same view expect
       its events to name that scene. */
    const uint32_t kinds[] = {ZT_SCENE_CPU, ZT_SCENE_MEMORY, ZT_SCENE_DISKS, ZT_SCENE_NETWORK, ZT_SCENE_MINI,
                              ZT_SCENE_OVERVIEW};
    for (size_t i = 0; i < 6; ++i) CHECK(zt_view_set_scene(v, kinds[i], NULL) == 0);

    struct {
        uint32_t kind;
        /* The flag counts as set for any value that isn't zero, so kind 9 is supported flat but
           refused with 1 and with 7. Unknown kinds up to the largest 32-bit value give 0. */
        int32_t three_d, supported;
    } table[] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 0, 1}, {3, 1, 1}, {4, 1, 1}, {5, 0, 0}, {8, 0, 0},
                 {9, 0, 1}, {9, 1, 0}, {9, 7, 0}, {10, 0, 0}, {11, 0, 0}, {0xFFFFFFFFu, 0, 0}};
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        if (zt_view_kind_supported(table[i].kind, table[i].three_d) != table[i].supported) {
            fprintf(stderr, "kind_supported(%u, %d)\n", table[i].kind, table[i].three_d);
            ++failures;
        }
}

static zt_pointer_event pointer(uint32_t type, float x, float y, uint32_t button) {
    zt_pointer_event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    return e;
}

static void send(zt_view* v, uint32_t type, float x, float y, uint32_t button) {
    zt_pointer_event e = pointer(type, x, y, button);
    CHECK(zt_view_pointer(v, &e) == 0);
}

/* Takes raw bytes and a length, so it can check a whole struct or just the part after its size
   field. */
static int all_zero(const void* p, size_t n) {
    const unsigned char* b = (const unsigned char*)p;
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return 0;
    return 1;
}

/* The Overview without a monitor: nothing to hit, so every hit is empty. */
static void check_pointer_without_monitor(zt_view* v) {
    zt_view_event ev[8];
    zt_view_hit hit;
    send(v, ZT_POINTER_DOWN, 10, 10, ZT_BUTTON_PRIMARY);
    /* The move from 10 to 14 is exactly 4 units and still counts as a click. The release queues
       one select event although nothing was hit, and the event carries the release position. */
    send(v, ZT_POINTER_MOVE, 14, 10, ZT_BUTTON_PRIMARY);
    send(v, ZT_POINTER_UP, 14, 10, ZT_BUTTON_PRIMARY);
    CHECK(zt_view_poll_events(v, ev, 8) == 1);
    CHECK(ev[0].type == ZT_VIEW_EVENT_SELECT);
    CHECK(all_zero(&ev[0].hit, sizeof ev[0].hit));
    CHECK(ev[0].scene == ZT_SCENE_OVERVIEW);
    CHECK(ev[0].x == 14.0f && ev[0].y == 10.0f);
    CHECK(ev[0].reserved0 == 0 && ev[0].reserved1 == 0);
    CHECK(zt_view_selected(v, &hit) == 0);

    send(v, ZT_POINTER_DOWN, 10, 10, ZT_BUTTON_PRIMARY);
    /* Half a unit further makes it a drag, so the release queues nothing. */
    send(v, ZT_POINTER_MOVE, 14.5f, 10, ZT_BUTTON_PRIMARY);
    send(v, ZT_POINTER_UP, 14.5f, 10, ZT_BUTTON_PRIMARY);
    CHECK(zt_view_poll_events(v, NULL, 0) == 0);

    send(v, ZT_POINTER_DOWN, 20, 20, ZT_BUTTON_SECONDARY);
    CHECK(zt_view_poll_events(v, ev, 8) == 1);
    CHECK(ev[0].type == ZT_VIEW_EVENT_SECONDARY_PRESS);
    CHECK(zt_view_hover(v, &hit) == 0);
    CHECK(zt_view_selected(v, &hit) == 0);

    /* Nothing was hovered before, so leaving changes nothing and queues no event. */
    send(v, ZT_POINTER_LEAVE, 30, 30, ZT_BUTTON_PRIMARY);
    CHECK(zt_view_poll_events(v, NULL, 0) == 0);
}

static void check_with_monitor(void) {
    zt_view_desc d = offscreen(1280, 800);
    zt_view* v = zt_view_create(&d);
    zt_monitor_options mo = fake_options(7);
    zt_monitor* m = zt_monitor_create(&mo);
    CHECK(v != NULL && m != NULL);
    if (v == NULL || m == NULL) return;
    CHECK(zt_view_attach(v, m) == 0);
    zt_monitor_status ms;
    /* Each round takes a new sample before drawing, so the frame has data to show. No scene is set
       here, and the items below come from the one the view starts with. */
    for (int i = 0; i < 3; ++i) {
        CHECK(zt_monitor_poll(m, &ms) == 1);
        CHECK(zt_view_frame(v, 1.0) >= 0);
    }

    zt_view_item items[8];
    /* The fill marks memory the library hasn't written. Room is given for eight items but six
       exist, so the seventh must still hold 0xAA afterwards. */
    memset(items, 0xAA, sizeof items);
    CHECK(zt_view_items(v, NULL, 0) == 6);
    CHECK(zt_view_items(v, items, 8) == 6);
    /* Items come in reading order: each one lies to the right of the item before it or further
       down. */
    for (int i = 0; i < 6; ++i) CHECK(items[i].kind == ZT_HIT_METRIC && (i == 0 || items[i].x > items[i - 1].x || items[i].y > items[i - 1].y));
    CHECK(items[0].x == 24.0f && items[0].w == 403.0f);
    CHECK(items[0].label[0] != 0);
    CHECK(((unsigned char*)&items[6])[0] == 0xAA);

    /* Aims at the centre of the third item, so the hit must carry that item's id as its metric and
       its index 2 as sub. */
    const float cx = items[2].x + items[2].w / 2, cy = items[2].y + items[2].h / 2;
    zt_view_event ev[64];
    zt_view_hit hit;
    send(v, ZT_POINTER_MOVE, cx, cy, 0);
    CHECK(zt_view_hover(v, &hit) == 1);
    CHECK(hit.kind == ZT_HIT_METRIC && hit.metric == (int32_t)items[2].id && hit.sub == 2);
    CHECK(zt_view_poll_events(v, ev, 64) == 1);
    CHECK(ev[0].type == ZT_VIEW_EVENT_HOVER && ev[0].hit.metric == (int32_t)items[2].id);

    const float ox = items[3].x + items[3].w / 2, oy = items[3].y + items[3].h / 2;
    /* The pointer already rests on the third item, so the loop starts with the fourth. That way
       all 70 moves change the hover and overflow the queue, and the last one ends on the third
       item again. */
    for (int i = 0; i < 70; ++i) send(v, ZT_POINTER_MOVE, i % 2 == 0 ? ox : cx, i % 2 == 0 ? oy : cy, 0);
    CHECK(zt_view_poll_events(v, NULL, 0) == 64);
    /* Returns the 64 events that were waiting although it takes just 10. The last poll takes the
       remaining 54, so the leave event below is alone in the queue. */
    CHECK(zt_view_poll_events(v, ev, 10) == 64);
    CHECK(zt_view_poll_events(v, NULL, 0) == 54);
    CHECK(zt_view_poll_events(v, ev, 64) == 54);

    send(v, ZT_POINTER_LEAVE, cx, cy, 0);
    CHECK(zt_view_poll_events(v, ev, 64) == 1);
    CHECK(ev[0].type == ZT_VIEW_EVENT_HOVER && all_zero(&ev[0].hit, sizeof ev[0].hit));
    CHECK(ev[0].x == 0.0f && ev[0].y == 0.0f);

    /* The view lets go of the monitor before either is released, so it holds no link to a monitor
       that is being freed. */
    CHECK(zt_view_attach(v, NULL) == 0);
    zt_view_destroy(v);
    CHECK(zt_monitor_free(m) == 0);
}

static void check_compositor(zt_view* v) {
    zt_compositor_status cs;
    memset(&cs, 0xAA, sizeof cs);
    /* A caller may declare a smaller struct. Just the first 8 bytes may then be written, and the
       fill must survive at bytes 8 and 43. */
    cs.size = 8;
    CHECK(zt_view_get_compositor_status(v, &cs) == 0);
    CHECK(cs.size == 8 && cs.active == 0);
    CHECK(((unsigned char*)&cs)[8] == 0xAA && ((unsigned char*)&cs)[43] == 0xAA);
    /* The comma expression sets the size and makes the call within one macro argument. Its outer
       parentheses keep the preprocessor from splitting it at the comma. */
    FAILS((cs.size = 3, zt_view_get_compositor_status(v, &cs)), ZT_ERR_ARGUMENT, "zt_compositor_status.size is wrong");
    FAILS((cs.size = 45, zt_view_get_compositor_status(v, &cs)), ZT_ERR_ARGUMENT,
          "zt_compositor_status.size is wrong");
    memset(&cs, 0xAA, sizeof cs);
    cs.size = sizeof cs;
    CHECK(zt_view_get_compositor_status(v, &cs) == 0);
    /* Skips the 4-byte size, which is the caller's own value, and expects the rest to be zero
       while compositing is off. */
    CHECK(cs.size == sizeof cs && all_zero((char*)&cs + 4, sizeof cs - 4));
    FAILS(zt_view_set_compositing(v, 1), ZT_ERR_NOT_IMPLEMENTED, "compositing needs a ZT_SURFACE_METAL_LAYER view");
    CHECK(zt_view_set_compositing(v, 0) == 0);
}

static void check_themes(zt_view* v) {
    zt_theme night, hc, found;
    CHECK(zt_theme_count() == 2);
    CHECK(zt_theme_builtin(0, &night) == 0);
    CHECK(strcmp(night.id, "night") == 0);
    /* The fill shows that a failed lookup leaves the output alone. Index 2 is the first one past
       the two built-in themes. */
    memset(&found, 0x55, sizeof found);
    FAILS(zt_theme_builtin(2, &found), ZT_ERR_ARGUMENT, "theme index out of range");
    CHECK(((unsigned char*)&found)[0] == 0x55);
    FAILS(zt_theme_builtin(0, NULL), ZT_ERR_ARGUMENT, "out must not be NULL");
    CHECK(zt_theme_builtin(1, &hc) == 0);
    CHECK(zt_theme_by_id("high-contrast", &found) == 0);
    /* Looking a theme up by index or by id must give the same bytes. */
    CHECK(memcmp(&found, &hc, sizeof hc) == 0);
    /* A prefix of "night" must not match, and the message repeats the id that was asked for. */
    FAILS(zt_theme_by_id("nigh", &found), ZT_ERR_NOT_FOUND, "no theme nigh");
    FAILS(zt_theme_by_id(NULL, &found), ZT_ERR_ARGUMENT, "id / out must not be NULL");
    FAILS(zt_theme_by_id("night", NULL), ZT_ERR_ARGUMENT, "id / out must not be NULL");
    CHECK(zt_view_set_theme(v, &hc) == 0);
    CHECK(zt_view_set_theme(v, &night) == 0);
}

/* The order matters: check_creation needs an uninitialised library, and the checks after it share
   one view and its scene. A failed creation ends the run early, since they all need that view. */
int main(void) {
    check_creation();
    zt_view_desc d = offscreen(96, 64);
    zt_view* v = zt_view_create(&d);
    CHECK(v != NULL);
    if (v == NULL) return finish("view_interface_test");
    check_order(v);
    check_scenes(v);
    check_pointer_without_monitor(v);
    check_compositor(v);
    check_themes(v);

    zt_view_status st;
    /* Draws a frame before the status is read, so the frame counter has to be at least 1. */
    CHECK(zt_view_frame(v, 0.0) >= 0);
    CHECK(zt_view_get_status(v, &st) == 0 && st.frames >= 1);
    CHECK(zt_view_frame_interval(v) > 0.0);
    /* Hiding must come before the release, which a visible view refuses. */
    CHECK(zt_view_set_visible(v, 0) == 0);
    CHECK(zt_view_release_resources(v) == 0);
    zt_view_destroy(v);

    /* Creates its own view and monitor, so it still needs the library running and has to come
       before the shutdown. */
    check_with_monitor();
    zt_shutdown();
    return finish("view_interface_test");
}

// The view's input: the scene reacts to pointer and key first, then the
// view keeps hover, press, drag and selection the same way for every
// scene, and queues the events the host polls.
#include <cmath>
#include <cstring>

#include "core/utf8.h"
#include "view/view.h"

namespace zt::view {

namespace {

// The limit holds for each axis separately and must be exceeded: a move of (4, 4) from the press
// point is still a click, while (4.5, 0) is a drag.
constexpr float kDragUnits = 4.0f;

// These four fields alone decide identity, so a change in any other field of the record does not
// count as moving to another element.
bool same_element(const zt_view_hit& a, const zt_view_hit& b) {
    return a.kind == b.kind && a.metric == b.metric && a.sub == b.sub && a.pid == b.pid;
}

// A scene may cut a text inside a character; end it on a whole one.
template <size_t N>
void end_whole(char (&text)[N]) {
    // The terminator goes in first because strlen on the next line needs one inside the array,
    // even when the scene filled it to the last byte.
    text[N - 1] = '\0';
    text[utf8_whole_length(text, std::strlen(text))] = '\0';
}

}  // namespace

// Uses the scene without a test, so callers must have one; pointer() returns early when there is
// none.
zt_view_hit View::hit_at(float x, float y) {
    zt_view_hit hit{};
    // A miss is all zero whatever the scene left in the record, so it
    // never reads as a hover change.
    if (!scene->hit_test(x, y, hit) || hit.kind == ZT_HIT_NONE) hit = zt_view_hit{};
    return hit;
}

void View::queue(uint32_t type, const zt_view_hit& hit, float x, float y) {
    zt_view_event e{};
    e.type = type;
    e.hit = hit;
    e.scene = scene ? scene->kind() : 0;
    e.x = x;
    e.y = y;
    push_event(e);
}

int32_t View::pointer(const zt_pointer_event& event) {
    if (!scene) return 0;
    // The scene's answer only adds a redraw. The view's own handling below runs whether or not the
    // scene used the event.
    if (scene->on_pointer(event)) dirty = true;
    switch (event.type) {
        case ZT_POINTER_DOWN:
            // Another button going down ends a primary press in progress, so the release that
            // follows selects nothing.
            pressed = event.button == ZT_BUTTON_PRIMARY;
            press_x = event.x;
            press_y = event.y;
            dragged = false;
            if (event.button == ZT_BUTTON_SECONDARY)
                queue(ZT_VIEW_EVENT_SECONDARY_PRESS, hit_at(event.x, event.y), event.x, event.y);
            break;
        case ZT_POINTER_MOVE: {
            // Once set, the drag flag stays for the rest of the press, so coming back to the press
            // point does not turn the drag into a click.
            if (pressed && (std::fabs(event.x - press_x) > kDragUnits || std::fabs(event.y - press_y) > kDragUnits))
                dragged = true;
            const zt_view_hit hit = hit_at(event.x, event.y);
            // Moves within one element stop here: no event is queued and the stored hover keeps
            // the record from when the element was entered.
            if (same_element(hit, hover)) break;
            hover = hit;
            queue(ZT_VIEW_EVENT_HOVER, hit, event.x, event.y);
            dirty = true;
            break;
        }
        case ZT_POINTER_UP:
            // A click on empty space also gets here: the all-zero hit replaces the selection and
            // is queued, which is how the host learns that it was cleared.
            if (pressed && !dragged) {
                selection = hit_at(event.x, event.y);
                queue(ZT_VIEW_EVENT_SELECT, selection, event.x, event.y);
                dirty = true;
            }
            pressed = false;
            dragged = false;
            break;
        case ZT_POINTER_LEAVE:
        case ZT_POINTER_CANCEL:
            pressed = false;
            dragged = false;
            // Sent only when something was hovered, so a leave followed by a cancel queues one
            // event. Its position is 0, 0, not a place in the scene.
            if (hover.kind != ZT_HIT_NONE) {
                hover = zt_view_hit{};
                queue(ZT_VIEW_EVENT_HOVER, hover, 0.0f, 0.0f);
                dirty = true;
            }
            break;
        default:
            break;
    }
    return 0;
}

int32_t View::key(const zt_key_event& event) {
    if (scene && scene->on_key(event)) dirty = true;
    return 0;
}

bool View::hovered(zt_view_hit& out) const {
    out = hover;
    return hover.kind != ZT_HIT_NONE;
}

bool View::selected(zt_view_hit& out) const {
    out = selection;
    return selection.kind != ZT_HIT_NONE;
}

void View::items(std::vector<zt_view_item>& out) {
    out.clear();
    if (!scene) return;
    if (visible)
        scene->items(out);
    else
        scene->hidden_items(out);
    for (zt_view_item& item : out) {
        end_whole(item.label);
        end_whole(item.value);
    }
}

void View::push_event(const zt_view_event& event) {
    // A full queue loses its oldest event, so a host that polls rarely still gets the latest ones.
    if (events.size() >= kMaxEvents) events.pop_front();
    events.push_back(event);
}

int32_t View::poll_events(zt_view_event* out, int32_t cap) {
    const auto queued = int32_t(events.size());
    // Without room to write, the call is a pure count and removes nothing.
    if (out == nullptr || cap <= 0) return queued;
    const int32_t n = queued < cap ? queued : cap;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = events.front();
        events.pop_front();
    }
    // This is the count before removal: with 10 queued and a cap of 4, four are written, 10 is
    // returned and six stay for the next call.
    return queued;
}

int32_t View::set_compositing(bool on, bool force) {
    // Forcing extends compositing to off-screen views only; other surface kinds are refused either
    // way. Turning it off is accepted on any surface.
    const bool allowed = surface_kind == ZT_SURFACE_METAL_LAYER || (force && surface_kind == ZT_SURFACE_OFFSCREEN);
    if (on && !allowed) return ZT_ERR_NOT_IMPLEMENTED;
    // A repeated request changes nothing, so turning it on again with another force value leaves
    // the earlier one in place.
    if (on == compositing_on) return 0;
    compositing_on = on;
    blocked = false;
    if (on) {
        forced = force;
        dirty = true;
        return 0;
    }
    forced = false;
    stop_compositing();
    dirty = true;
    return 0;
}

void View::compositor_status(zt_compositor_status& out) const {
    out = zt_compositor_status{};
    out.size = sizeof(zt_compositor_status);
    out.active = compositing_active ? 1 : 0;
    // Without a compositor the counters stay at the zero set above, while the frame totals below
    // are still reported.
    if (compositor) {
        out.counters[0] = compositor->strip_count;
        out.counters[1] = compositor->time_tile_count;
        out.counters[2] = compositor->dot_tile_count;
        out.counters[3] = compositor->time_tiles_rendered;
        out.counters[4] = compositor->dot_tiles_rendered;
    }
    out.composites = composites;
    out.fallback_frames = fallback_frames;
    out.step_recomposites = step_recomposites;
    out.step_skips = step_skips;
}

}  // namespace zt::view

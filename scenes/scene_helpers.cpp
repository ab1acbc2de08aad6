// Slot bodies, Tween and the small helpers the scenes share.
#include "scenes/scene_helpers.h"

#include <algorithm>
#include <cstdio>

#include "view/easing.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/orbit_camera.h"
#include "view/render_context.h"
#include "view/scene.h"
#include "view/theme.h"

namespace zt::view {
namespace {

constexpr double kConfigureTiltSeconds = 0.45;
constexpr double kKeyTurnSeconds = 0.2;
constexpr double kKeyTurnDegrees = 15.0;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

// UTF-8 continuation bytes are 10xxxxxx, so the mask leaves 0x80 for them and for no other byte.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One trimming step of ellipsize_to_width: the last byte, the rest of its
// character, and a lead byte left standing.
void trim_character(std::string& text) {
    // pop_back needs a non-empty string, which the loop in ellipsize_to_width tests before each
    // call.
    text.pop_back();
    while (!text.empty() && is_continuation(text.back())) text.pop_back();
    // The loop above stops at the lead byte, which is not valid text alone. Of E2 82 AC the first
    // pop takes AC, the loop 82 and this line E2.
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0x80) text.pop_back();
}

}  // namespace

// A duration of 0 skips the division and counts as the end of the ease; the clamp keeps a late
// frame from running past it.
double Tween::value() const {
    const double t = duration > 0.0 ? std::clamp(elapsed / duration, 0.0, 1.0) : 1.0;
    return from + (to - from) * ease_out(t);
}

void Tween::retarget(double target, double d) {
    // Negated so that a NaN duration jumps as well.
    if (!(d > 0.0)) {
        from = to = target;
        elapsed = duration = 0.0;
        return;
    }
    if (target == to && !running()) {
        from = to;
        return;
    }
    // value() reads all four fields, so it has to run before the lines below change them;
    // otherwise the new ease would not start where the scalar stands.
    from = value();
    to = target;
    elapsed = 0.0;
    duration = d;
}

// The step that reaches the end moves the value yet already answers false: duration 0.5, elapsed
// 0.25 and dt 0.25 give 0.5 < 0.5.
bool Tween::advance(double dt) {
    if (!running()) return false;
    if (dt > 0.0) elapsed += dt;
    return running();
}

void configure_orbit_scene(Scene& scene, OrbitCamera& camera, bool rendered, bool motion,
                           const zt_scene_options& options) {
    scene.options = options;
    camera.set_tilt(options.three_d != 0, rendered && motion ? kConfigureTiltSeconds : 0.0);
}

void configure_copy_scene(Scene& scene, const zt_scene_options& options) { scene.options = options; }

// A tilt that starts from flat can still read 0 while its tween runs; the second test asks for
// depth from that first frame on.
bool orbit_wants_depth(const OrbitCamera& camera) { return camera.tilt() > 0.0 || camera.tilt_running(); }

bool orbit_is_animating(const OrbitCamera& camera) { return camera.tilt_running() || camera.yaw_running(); }

void hidden_items_as_items(Scene& scene, std::vector<zt_view_item>& out) { scene.items(out); }

void store_scene_size(Scene& scene, float width, float height) {
    scene.width = width;
    scene.height = height;
}

bool rect_contains(const Rect& r, float x, float y) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }

bool orbit_stage_key(OrbitCamera& camera, const zt_key_event& event, uint8_t motion) {
    // Tests the target, not the eased tilt: keys work as soon as the stage starts to tilt and stop
    // as soon as it starts to flatten.
    if (event.type != 0 || camera.tilt_target < 0.5) return false;
    const double d = motion ? kKeyTurnSeconds : 0.0;
    switch (event.key) {
        case ZT_KEY_TURN_LEFT:
            camera.rotate(-kKeyTurnDegrees, d);
            return true;
        case ZT_KEY_TURN_RIGHT:
            camera.rotate(kKeyTurnDegrees, d);
            return true;
        case ZT_KEY_RESET_VIEW:
            camera.reset_yaw(d);
            return true;
        default:
            return false;
    }
}

// The caller keeps dragging, last_x and last_y between events; the position means something only
// while dragging is set. Moves check neither area nor tilt, so a drag that began inside goes on
// outside.
bool orbit_drag_pointer(OrbitCamera& camera, const Rect& area, const zt_pointer_event& e, uint8_t& dragging,
                        float& last_x, float& last_y) {
    const bool three_d = camera.tilt_target >= 0.5;
    switch (e.type) {
        case ZT_POINTER_MOVE: {
            if (!dragging) return false;
            const float dx = e.x - last_x, dy = e.y - last_y;
            last_x = e.x;
            last_y = e.y;
            if (dx == 0.0f && dy == 0.0f) return false;
            camera.drag(dx, dy);
            return true;
        }
        case ZT_POINTER_DOWN:
            if (e.button == ZT_BUTTON_PRIMARY && rect_contains(area, e.x, e.y) && three_d) {
                dragging = 1;
                last_x = e.x;
                last_y = e.y;
            }
            return false;
        case ZT_POINTER_UP:
        case ZT_POINTER_CANCEL: {
            const bool was = dragging != 0;
            dragging = 0;
            return was;
        }
        case ZT_POINTER_LEAVE:
            dragging = 0;
            return false;
        case ZT_POINTER_WHEEL:
            if (!three_d || !rect_contains(area, e.x, e.y) || e.wheel == 0.0f) return false;
            camera.zoom_by(e.wheel);
            return true;
        default:
            return false;
    }
}

TextStyle scaled_text_style(const RenderContext& ctx, uint32_t font, float size, float tracking) {
    return TextStyle{font, size * ctx.text_scale, tracking};
}

std::string format_or_dash(const RenderContext& ctx, bool available, const Tween& tween) {
    if (!available) return "\xE2\x80\x93";  // –
    return ctx.format_metric(tween.value(), 0, 0, false);
}

std::string ellipsize_to_width(const RenderContext& ctx, const TextStyle& style, std::string_view text,
                               float max_width) {
    if (ctx.text_width(text, style) <= max_width) return std::string(text);
    std::string head(text);
    std::string candidate;
    // Measures again after each trimmed character. The last pass leaves head empty and tries the
    // ellipsis alone; if that is too wide as well, the loop ends and the answer is empty.
    while (!head.empty()) {
        trim_character(head);
        candidate.assign(head).append(kEllipsis);
        if (ctx.text_width(candidate, style) <= max_width) return candidate;
    }
    return std::string();
}

void draw_spotlight_frame(const RenderContext& ctx, const Rect& r) {
    const ResolvedTheme& theme = ctx.theme;
    const Color& bg = theme.colors[0];
    const Color none;
    MapRenderer& out = ctx.renderer;
    const float W = ctx.width;
    const float H = ctx.height;
    // Top and bottom strips span the full width, the side strips only the height of r, so the four
    // do not overlap. The max calls keep a strip from going negative when r reaches past the view:
    // W 800, x 700 and w 150 give -50, hence 0.
    out.rect(bg, none, nullptr, 0.0f, 0.0f, W, std::max(r.y, 0.0f), 0.0f, 0.0f);
    out.rect(bg, none, nullptr, 0.0f, r.y + r.h, W, std::max(H - r.y - r.h, 0.0f), 0.0f, 0.0f);
    out.rect(bg, none, nullptr, 0.0f, r.y, std::max(r.x, 0.0f), r.h, 0.0f, 0.0f);
    out.rect(bg, none, nullptr, r.x + r.w, r.y, std::max(W - r.x - r.w, 0.0f), r.h, 0.0f, 0.0f);
    out.rect(none, bg, nullptr, r.x - 16.0f, r.y - 16.0f, r.w + 32.0f, r.h + 32.0f, 28.0f, 16.0f);
    out.rect(none, theme.colors[theme.high_contrast ? 4 : 3], nullptr, r.x, r.y, r.w, r.h, 12.0f, 1.0f);
}

// Divisions round down, so 90 gives "1 MIN". Days start at two: 86400 is "24 H", 172799 is "47 H"
// and 172800 is "2 D".
std::string format_duration_caps(int32_t s) {
    char buf[32];
    if (s >= 172800) {
        std::snprintf(buf, sizeof buf, "%d D", s / 86400);
    } else if (s >= 3600) {
        std::snprintf(buf, sizeof buf, "%d H", s / 3600);
    } else if (s >= 60) {
        std::snprintf(buf, sizeof buf, "%d MIN", s / 60);
    } else {
        std::snprintf(buf, sizeof buf, "%d S", s);
    }
    return buf;
}

// The 12 is the 8 wide swatch and a gap of 4, and does not grow with the text scale. The swatch is
// centred on the text line: a line height of 14 puts it 3 below y.
float draw_chart_badge(const RenderContext& ctx, const Color& colour, std::string_view text, float x, float y) {
    const ResolvedTheme& theme = ctx.theme;
    const TextStyle style = scaled_text_style(ctx, 0, 11.0f, 0.0f);
    const float lh = ctx.line_height(style);
    const bool hc = theme.high_contrast;
    ctx.renderer.rect(colour, hc ? theme.colors[4] : Color{}, nullptr, x, y + (lh - 8.0f) / 2.0f, 8.0f, 8.0f, 2.0f,
                      hc ? 1.0f : 0.0f);
    ctx.text.draw(style, text, theme.colors[5], MapText::kNoClip, x + 12.0f, y);
    return ctx.text_width(text, style) + 12.0f;
}

}  // namespace zt::view

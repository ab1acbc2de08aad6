// What the scenes share besides the Scene contract: the slot bodies that
// several scenes use unchanged, the eased scalar Tween, and small layout,
// text and drawing helpers. All of it runs on the view thread; nothing here
// locks or keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "view/color.h"
#include "view/fonts.h"
#include "view/rect.h"
#include "zenthora.h"

namespace zt::view {

class Scene;
struct OrbitCamera;
struct RenderContext;

// A scalar eased out cubically from `from` to `to`; duration 0 is settled.
// A zero-filled Tween reads 0. The owner advances it.
struct Tween {
    double from = 0.0;
    double to = 0.0;
    double elapsed = 0.0;   // seconds
    double duration = 0.0;  // seconds

    bool running() const { return duration > 0.0 && elapsed < duration; }
    double value() const;
    // Starts towards `target` from the current value. A duration of 0 or
    // less jumps; the settled target again changes nothing; the same target
    // while running starts a fresh ease from where the value stands.
    void retarget(double target, double duration);
    // Adds max(dt, 0) while running; true while it still runs afterwards.
    bool advance(double dt);
};

// Slot bodies. The orbit form of Scene::configure: the whole record, then
// the camera flat or tilted, eased over 0.45 s once the scene has rendered
// with motion allowed, else at once.
void configure_orbit_scene(Scene& scene, OrbitCamera& camera, bool rendered, bool motion,
                           const zt_scene_options& options);
// The copy form: the whole record, nothing else.
void configure_copy_scene(Scene& scene, const zt_scene_options& options);
// Scene::wants_depth of a stage: tilted at all, or tilting.
bool orbit_wants_depth(const OrbitCamera& camera);
// Scene::is_animating of a stage: the tilt or the yaw tween runs.
bool orbit_is_animating(const OrbitCamera& camera);
// Scene::hidden_items: the scene's own items.
void hidden_items_as_items(Scene& scene, std::vector<zt_view_item>& out);
// Scene::resize: the logical size, nothing else.
void store_scene_size(Scene& scene, float width, float height);

// Half-open: the right and bottom edges are outside, as is NaN.
bool rect_contains(const Rect& rect, float x, float y);

// Turns of an orbit stage by key: 15 and 16 turn by -15 and +15 degrees,
// 9 turns back; only on key down and while the stage is (going) 3-D. True
// when the key was taken and a redraw is needed.
bool orbit_stage_key(OrbitCamera& camera, const zt_key_event& event, uint8_t motion);

// The camera part of an orbit stage's pointer input. A primary press inside
// `area` starts a drag while the stage is (going) 3-D; a move while dragging
// turns the camera by the step since the last position, unless that step is
// zero; up, cancel and leave end the drag; the wheel zooms inside `area` in
// 3-D. True when the camera turned or zoomed, or when up or cancel ended a
// drag. The hover, which moves and leave also change, is the caller's.
bool orbit_drag_pointer(OrbitCamera& camera, const Rect& area, const zt_pointer_event& event, uint8_t& dragging,
                        float& last_x, float& last_y);

// {font, size x the context's text scale, tracking}.
TextStyle scaled_text_style(const RenderContext& ctx, uint32_t font, float size, float tracking);

// The tween's value as a ratio, or "–" when not available.
std::string format_or_dash(const RenderContext& ctx, bool available, const Tween& tween);

// The text when it fits `max_width`, else its head and "…" trimmed byte by
// byte (a multi-byte character goes whole, and the one before it when
// that ends in a lead byte); "…" alone, or nothing when even that is too
// wide.
std::string ellipsize_to_width(const RenderContext& ctx, const TextStyle& style, std::string_view text,
                               float max_width);

// Covers the view outside `rect` with the background, softens the edge
// with a halo and frames the rectangle.
void draw_spotlight_frame(const RenderContext& ctx, const Rect& rect);

// A window length in whole units: "59 S", "1 MIN", "24 H", "2 D".
std::string format_duration_caps(int32_t seconds);

// A chart's legend entry: a swatch and the text in colour 5 at (x, y);
// answers the text's width + 12.
float draw_chart_badge(const RenderContext& ctx, const Color& colour, std::string_view text, float x, float y);

}  // namespace zt::view

// The object behind a zt_view handle: one animated map presentation of one
// monitor's data, drawn into a surface the host owns (a window, a panel, a
// layer) or into an off-screen frame buffer of its own.
//
// The drawing half (size, fonts, text, renderer, theme, options, scenes,
// the depth and cross-fade targets) is the ViewCanvas; the View adds the
// surface, the graphics start and release, screenshots, the link to a
// monitor, the setters and the frame loop with its pacing.
//
// Graphics: not ready --ensure_graphics--> ready (device reference, 70
// view ids, drawing objects, main surface) --release_graphics--> not ready.
// They start at creation, in the first visible frame after a release and
// in a screenshot; they go at a release of a hidden view, at destruction
// and after a failed start. A view uses its monitor but never owns it.
//
// View thread only: the view holds no lock; the monitor is read through its
// own locked queries and its sample period.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "view/chart_strips.h"
#include "view/compositor.h"
#include "view/map_renderer.h"
#include "view/view_canvas.h"
#include "zenthora.h"

namespace zt::view {

class View : public ViewCanvas {
public:
    static constexpr uint32_t kMaxSize = 16384;  // pixels per axis
    static constexpr double kSameSceneHoldSeconds = 0.45;
    static constexpr double kResizeHoldSeconds = 0.25;
    static constexpr double kFastRate = 1.0 / 60.0;
    static constexpr double kSlowRate = 1.0 / 30.0;
    static constexpr double kMinNativeGap = 0.049999;  // between two drawn frames while compositing
    static constexpr size_t kMaxEvents = 64;

    View() = default;
    ~View();

    // The monitor to draw (null detaches); the next frame updates the scene.
    void attach(const Monitor* m);
    // 0; -1 "unknown scene" or "zt_scene_options.size is wrong"; -11 "this
    // scene comes with a later work package". A failure keeps the scene.
    int32_t set_scene(uint32_t kind, const zt_scene_options* scene_options, std::string& error);
    void set_theme(const zt_theme& t);
    void set_options(const zt_view_options& o);
    void set_visible(bool on);
    // 0; -1 "bad view size" with size and scale kept; -9 when the off-screen
    // surface cannot be made again (frames then answer 0 until a resize,
    // to the same size or another, succeeds).
    int32_t resize(uint32_t w, uint32_t h, float s, std::string& error);
    void status(zt_view_status& out) const;
    void invalidate() { dirty = true; }

    // Input (view_input.cpp): the scene reacts first, then the view keeps
    // hover, press, drag and selection and queues events. Both answer 0.
    int32_t pointer(const zt_pointer_event& event);
    int32_t key(const zt_key_event& event);
    // Copy the record; true when its kind is not 0.
    bool hovered(zt_view_hit& out) const;
    bool selected(zt_view_hit& out) const;
    // The scene's accessible items (hidden_items while hidden), texts
    // ending on a whole character.
    void items(std::vector<zt_view_item>& out);
    // When 64 are queued the oldest goes.
    void push_event(const zt_view_event& event);
    // The number queued before the call; moves min(that, cap) into out,
    // oldest first (none when out is null or cap <= 0).
    int32_t poll_events(zt_view_event* out, int32_t cap);
    // 0; -11 when turning on is not allowed: only layer views composite,
    // or an off-screen view when forced.
    int32_t set_compositing(bool on, bool force);
    void compositor_status(zt_compositor_status& out) const;

    // Surfaces (view_surfaces.cpp).
    bool ensure_graphics(std::string& error);
    bool create_surfaces(std::string& error);
    void destroy_main_surface();
    void destroy_aux_targets();
    void release_graphics();
    // -7 while visible; otherwise the graphics go and 0.
    int32_t release_resources();
    // 0; -4 when the read-back or the file fails; -9 when graphics or a
    // target cannot be had. Neither the clocks nor the scene move.
    int32_t screenshot(const std::string& png_path, std::string& error);

    // The frame loop (view_frame.cpp). frame answers 1 when the view wants
    // another frame soon, 0 when idle, -9 with error_text on a graphics
    // failure.
    int32_t frame(double dt);
    double frame_interval() const;
    bool update_from_monitor();
    double scene_interval() const;
    bool can_apply() const;
    double step_time(int32_t k) const;
    bool step_active() const;
    bool compositor_applies() const;
    bool composite(bool data_changed);
    void warm_compositor();

    // Surface description.
    uint32_t surface_kind = ZT_SURFACE_OFFSCREEN;
    uint64_t native_handle = 0;
    float inverse_scale[2] = {1.0f, 1.0f};  // kind 2: both 1 / scale
    bool vsync = true;
    bool graphics_ready = false;
    uint32_t graphics_choice = 0;
    uint32_t renderer_type = gfx::RendererType::Count;
    std::string adapter_name;
    gfx::FrameBufferHandle main_frame_buffer;
    RenderTarget offscreen_target;  // kind 0 only
    RenderTarget screenshot_target;

    zt_theme theme_record{};

    // Monitor link.
    uint64_t frames_seen = 0;
    uint32_t generation_seen = 0;
    bool resync = true;
    int64_t data_arrival_ns = 0;  // steady clock; 0 = never

    // Frame state.
    bool visible = true;
    bool dirty = true;
    double clock = 0.0;
    double last_draw = -1.0;  // -1: never drawn
    double hold_until = 0.0;
    zt_view_hit hover{};
    zt_view_hit selection{};
    bool pressed = false;
    float press_x = 0.0f;
    float press_y = 0.0f;
    bool dragged = false;
    std::deque<zt_view_event> events;
    std::string error_text;
    double last_frame_ms = 0.0;
    uint32_t frames_drawn = 0;
    uint32_t frames_skipped = 0;

    // Compositor state. The compositor is made by the first composite of
    // a forced off-screen view and lives as long as the view.
    std::unique_ptr<Compositor> compositor;
    bool compositing_on = false;
    bool forced = false;
    StripRecorder published_strips;
    StripRecorder composite_recording;
    ShapeCapture published_capture;
    ShapeCapture step_check_capture;
    StripRecorder step_check_recording;
    int32_t tween_step = 1;
    bool advanced = false;
    uint32_t step_recomposites = 0;
    uint32_t step_skips = 0;
    bool compositing_active = false;
    bool full_pass_pending = false;
    bool warm_pending = false;
    uint32_t warm_counter = 0;
    bool too_soon = false;
    bool blocked = false;
    uint32_t fallback_frames = 0;
    uint32_t composites = 0;

private:
    // The swap chain's description at the current size.
    gfx::SwapChainDesc swap_chain_desc();
    double period_s() const;
    double pacing_interval() const;
    // Compositing active, full pass and warm-up pending all end; the
    // compositor's targets go (or only its plan, without graphics).
    void stop_compositing();
    // The whole picture on base + `id` into the main frame buffer, then the
    // graphics frame; the frame's time and counters.
    void draw_main(int64_t started_ns, uint16_t id = kMainId);
    // The time and counters of a drawn or composited frame.
    void count_drawn(int64_t started_ns);
    // A composite that could not be: blocked until something changes.
    bool refuse_compositing(bool was_active);
    // Renders every queued tile job, 64 per graphics frame.
    void render_queued_tiles(int32_t queued);
    double period_ms() const { return period_s() * 1000.0; }
    // 0, or -9 with error_text when the device was lost.
    int32_t device_check();
    // The scene's hit at (x, y), all zero for a miss.
    zt_view_hit hit_at(float x, float y);
    void queue(uint32_t type, const zt_view_hit& hit, float x, float y);
};

// Allocates a view for `desc` (kind, handle, size, scale, vsync as given),
// starts its graphics and shows the first scene sized to it, not
// configured. Null with status -9 and `error` set when the graphics or the
// surface cannot be had.
std::unique_ptr<View> create_view(const zt_view_desc& desc, uint32_t graphics_choice, int32_t& status,
                                  std::string& error);

// The steady clock in nanoseconds.
int64_t steady_now_ns();

namespace testing {
// Scenes come from `factory` in place of make_scene (null restores it), so
// tests can script what a view shows.
using SceneFactory = std::unique_ptr<Scene> (*)(uint32_t kind);
void set_scene_factory(SceneFactory factory);
}  // namespace testing

}  // namespace zt::view

// The view object: creation, destruction, the monitor link, the change of
// scene and the setters.
#include "view/view.h"

#include <chrono>
#include <cmath>
#include <algorithm>
#include <cstring>

#include "core/utf8.h"
#include "view/graphics_device.h"
#include "view/theme.h"

namespace zt::view {

namespace {

// Creates and destroys a view and applies the host's changes to it. The setters mostly record
// state and raise flags for the frame loop: dirty requests a redraw, resync a fresh scene update,
// and clearing blocked lets compositing be tried again. set_scene and resize check their arguments
// before changing the view. Graphics start before the first scene is made and are released after
// the scenes are gone.
testing::SceneFactory g_scene_factory = nullptr;

// An installed factory replaces make_scene for every kind. Either may answer null, so callers test
// the result.
std::unique_ptr<Scene> new_scene(uint32_t kind) {
    return g_scene_factory != nullptr ? g_scene_factory(kind) : make_scene(kind);
}

constexpr uint32_t kLastSceneKind = 10;

// NaN fails the comparison and infinity the second test; sizes are divided by the scale, so zero
// must not pass either.
bool good_scale(float s) { return s > 0.0f && std::isfinite(s); }

}  // namespace

namespace testing {
void set_scene_factory(SceneFactory factory) { g_scene_factory = factory; }
}  // namespace testing

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<View> create_view(const zt_view_desc& desc, uint32_t graphics_choice, int32_t& status,
                                  std::string& error) {
    auto view = std::make_unique<View>();
    View& v = *view;
    v.surface_kind = desc.surface;
    v.native_handle = desc.native_handle;
    v.width = desc.width;
    v.height = desc.height;
    v.scale = good_scale(desc.scale) ? desc.scale : 1.0f;
    v.vsync = desc.vsync != 0;
    v.theme_record = *builtin_theme(0);
    v.theme = resolve_theme(v.theme_record);
    v.graphics_choice = graphics_choice;
    // Set before the attempt, so the early return already carries the failure. Leaving there
    // destroys the half-built view, and its destructor calls release_graphics.
    status = ZT_ERR_GRAPHICS;
    if (!v.ensure_graphics(error)) return nullptr;
    v.scene = new_scene(ZT_SCENE_OVERVIEW);
    if (v.scene) v.scene->resize(float(v.width) / v.scale, float(v.height) / v.scale);
    status = 0;
    return view;
}

View::~View() {
    // Scenes are destroyed before the graphics are released, the outgoing one of a pending
    // cross-fade included.
    previous_scene.reset();
    scene.reset();
    release_graphics();
}

void View::attach(const Monitor* m) {
    monitor = m;
    // Counts taken from the previous monitor mean nothing for the new one, so both restart at
    // zero.
    frames_seen = 0;
    generation_seen = 0;
    resync = true;
    dirty = true;
}

int32_t View::set_scene(uint32_t kind, const zt_scene_options* scene_options, std::string& error) {
    if (kind > kLastSceneKind) {
        error = "unknown scene";
        return ZT_ERR_ARGUMENT;
    }
    zt_scene_options o = kDefaultSceneOptions;
    if (scene_options != nullptr) {
        if (scene_options->size < 4 || scene_options->size > sizeof(zt_scene_options)) {
            error = "zt_scene_options.size is wrong";
            return ZT_ERR_ARGUMENT;
        }
        // Copies only the bytes the caller declared: a shorter record keeps the defaults in its
        // tail, and the bound above keeps the copy inside `o`. The size is then raised to the full
        // record.
        std::memcpy(&o, scene_options, scene_options->size);
        o.size = sizeof(zt_scene_options);
        if (o.window_s <= 0) o.window_s = 60;
    }
    blocked = false;
    // The same kind keeps its scene object, so there is no cross-fade and the hover record stays.
    if (scene && scene->kind() == kind) {
        hold_until = clock + kSameSceneHoldSeconds;
        scene->configure(o);
        resync = true;
        dirty = true;
        return 0;
    }
    // Built before the current scene is touched, so a null answer leaves the old one showing.
    std::unique_ptr<Scene> next = new_scene(kind);
    if (!next) {
        error = "this scene comes with a later work package";
        return ZT_ERR_NOT_IMPLEMENTED;
    }
    // Only a picture on screen is worth fading out; a second change before
    // the capture replaces the pending one's successor outright.
    if (scene && gfx::isValid(main_frame_buffer) && visible && !previous_scene) previous_scene = std::move(scene);
    next->configure(o);
    next->resize(float(width) / scale, float(height) / scale);
    // An old scene that was not moved to previous_scene above is destroyed by this assignment.
    scene = std::move(next);
    if (!scene->wants_depth()) destroy_target(depth_target);
    // The old hover described something in the replaced scene.
    hover = zt_view_hit{};
    resync = true;
    dirty = true;
    return 0;
}

void View::set_theme(const zt_theme& t) {
    theme_record = t;
    theme = resolve_theme(theme_record);
    dirty = true;
}

void View::set_options(const zt_view_options& o) {
    options = o;
    // An infinite factor would blow every text up as surely as 0 hides it.
    if (!(options.text_scale > 0.0f) || !std::isfinite(options.text_scale)) options.text_scale = 1.0f;
    blocked = false;
    resync = true;
    dirty = true;
}

// Hiding ends compositing at once but leaves the graphics up; release_resources lets those go.
void View::set_visible(bool on) {
    if (on == visible) return;
    visible = on;
    if (on)
        dirty = true;
    else
        stop_compositing();
}

void View::stop_compositing() {
    if (compositor) {
        if (graphics_ready)
            compositor->release_all();
        else
            compositor->flush_backend();
    }
    compositing_active = false;
    full_pass_pending = false;
    warm_pending = false;
}

int32_t View::resize(uint32_t w, uint32_t h, float s, std::string& error) {
    // An off-screen view whose surface could not be remade has no valid frame buffer, so a resize
    // to the same size must get past this shortcut to try again.
    const bool same = w == width && h == height && s == scale;
    if (same && (surface_kind != ZT_SURFACE_OFFSCREEN || !graphics_ready || gfx::isValid(main_frame_buffer)))
        return 0;
    if (w < 1 || w > kMaxSize || h < 1 || h > kMaxSize || !good_scale(s)) {
        error = "bad view size";
        return ZT_ERR_ARGUMENT;
    }
    // Stored before the surfaces are touched, because swap_chain_desc describes the chain at the
    // current size.
    width = w;
    height = h;
    scale = s;
    destroy_aux_targets();
    if (graphics_ready && surface_kind == ZT_SURFACE_OFFSCREEN) {
        destroy_main_surface();
        if (!create_surfaces(error)) return ZT_ERR_GRAPHICS;
    } else if (gfx::isValid(main_frame_buffer)) {
        gfx::updateSwapChain(main_frame_buffer, swap_chain_desc());
    }
    // Scenes work in logical units: 1920 by 1080 pixels at scale 1.5 become 1280 by 720.
    if (scene) scene->resize(float(width) / scale, float(height) / scale);
    blocked = false;
    // The maximum keeps a longer hold from being cut short: a scene reconfigured at clock 10 holds
    // until 10.45, and a resize at 10.1 would otherwise end that at 10.35.
    if (compositing_on) hold_until = std::max(hold_until, clock + kResizeHoldSeconds);
    dirty = true;
    return 0;
}

void View::status(zt_view_status& out) const {
    // Cleared first, so fields not assigned below read as zero.
    out = zt_view_status{};
    out.renderer = renderer_type;
    copy_utf8_truncated(adapter_name.data(), adapter_name.size(), out.adapter, sizeof out.adapter);
    out.device_lost = graphics_device_lost() ? 1 : 0;
    out.warp = graphics_is_warp() ? 1 : 0;
    out.last_frame_ms = last_frame_ms;
    out.frames = frames_drawn;
    out.skipped = frames_skipped;
}

}  // namespace zt::view

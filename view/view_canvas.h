// The drawing half of a view: what drawing reads (size, scale, view ids,
// fonts, text, renderer, theme, options, monitor, scenes, data time, the
// depth and cross-fade targets, the fade, the glow dots) and the drawing
// path itself. The View derives from it and adds surfaces, the frame loop
// and input.
//
// View ids, relative to the block's base: + 0 the multisampled depth pass,
// + 1 the cross-fade capture, + 2 the main picture, + 3 a native surface's
// screenshot, + 4 its read-back blit, + 5 the whole picture of a refused
// composite, + 6 onward the compositor's tiles.
//
// A cross-fade: capture_cross_fade renders the replaced scene into the
// cross-fade target on + 1; every later render draws that picture over the
// new scene at a smoothstep of the remaining fade. When the captured scene
// went through the depth pass on + 0, that id is spent for the graphics
// frame, so the render that follows shows the captured picture alone (when
// its own scene wants depth too); the new scene's own depth pass starts a
// frame later.
//
// View thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "view/fonts.h"
#include "view/gfx/gfx.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/scene.h"
#include "view/theme.h"
#include "view/view_records.h"
#include "zenthora.h"

namespace zt {
class Monitor;
}

namespace zt::view {

// A frame buffer and its colour texture, which it owns; absent when the
// frame buffer is invalid.
struct RenderTarget {
    gfx::FrameBufferHandle frame_buffer;
    gfx::TextureHandle color;
    bool has_depth = false;  // the multisampled colour + depth target

    bool exists() const { return gfx::isValid(frame_buffer); }
};

class ViewCanvas {
public:
    static constexpr int32_t kViewIds = 70;
    static constexpr uint16_t kDepthPassId = 0;
    static constexpr uint16_t kCrossFadeId = 1;
    static constexpr uint16_t kMainId = 2;
    static constexpr uint16_t kFallbackId = 5;   // the whole picture when a composite cannot be
    static constexpr uint16_t kFirstTileId = 6;  // the compositor's tiles, 64 per graphics frame
    static constexpr double kCrossFadeSeconds = 0.45;
    static constexpr double kCrossFadeStillSeconds = 0.15;  // without motion

    ViewCanvas() = default;
    ViewCanvas(const ViewCanvas&) = delete;
    ViewCanvas& operator=(const ViewCanvas&) = delete;

    // Fonts, text and renderer on the running device, and whether it can
    // multisample both target formats. False with `error` set; the caller
    // then gives the graphics back.
    bool init_drawing(std::string& error);

    // Draws the scene (only the background without one) into `frame_buffer`
    // on `id`: through the depth pass when the scene wants depth and the
    // device can multisample, then the cross-fade overlay, except into the
    // cross-fade target itself.
    void render(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer, StripRecorder* recorder);
    // One Scene::render with its context, the flush and the glow dots. With
    // a capture, no graphics view is touched and nothing is submitted: the
    // flushed shapes are recorded into it.
    void draw_scene(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer, Scene& scene, StripRecorder* recorder,
                    ShapeCapture* capture);
    // The captured previous picture over the current one while a fade runs.
    void draw_cross_fade(gfx::ViewId id);
    // Renders the previous scene into the cross-fade target (made when
    // absent) on base + 1 and starts the fade. False, with nothing started,
    // without a previous scene or when the target cannot be made.
    bool capture_cross_fade();

    // A BGRA8 target of the view's size; with depth 4x multisampled with a
    // D24S8 depth texture. False when the layer refuses it.
    bool create_target(RenderTarget& target, bool depth);
    void destroy_target(RenderTarget& target);

    // Animations are allowed: not by reduce_motion or motion 0; motion 1,
    // and any other value as the system allows, which here is always.
    bool motion_enabled() const;

    // The time the scene draws for (see RenderContext::now_ms).
    double scene_time_ms(double period_s) const;
    // The background as the layer's clear colour, 0xRRGGBBFF.
    uint32_t clear_rgba() const;

    uint32_t width = 0;  // pixels
    uint32_t height = 0;
    float scale = 1.0f;  // pixels per logical unit
    int32_t view_id_base = -1;
    bool multisampling = false;
    FontSet fonts;
    MapText text;
    MapRenderer renderer;
    ResolvedTheme theme;
    zt_view_options options = kDefaultViewOptions;
    const Monitor* monitor = nullptr;  // not owned
    std::unique_ptr<Scene> scene;
    // The replaced scene whose picture the next frame captures.
    std::unique_ptr<Scene> previous_scene;
    int64_t data_time_ms = 0;
    double data_age_s = 0.0;
    RenderTarget depth_target;
    RenderTarget cross_fade_target;
    double fade_remaining = 0.0;
    double fade_duration = 0.0;
    std::vector<GlowDot> glow_dots;
    // The last capture used the depth pass (base + 0) of this graphics frame.
    bool depth_pass_captured = false;

private:
    // Binds, clears and touches a view over the whole target.
    void prepare_view(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer) const;
    // A prepared view showing a texture over the whole target.
    void show_texture(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer, gfx::TextureHandle texture);
    float logical_width() const { return float(width) / scale; }
    float logical_height() const { return float(height) / scale; }
};

}  // namespace zt::view

// The view's drawing path: depth pass, scene render, glow dots, cross-fade.
#include "view/view_canvas.h"

#include <algorithm>
#include <utility>

#include "view/scene_source.h"

namespace zt::view {

namespace {

// Turns a scene into draws for one graphics view and keeps the offscreen targets this takes. The
// way in is render: it either runs draw_scene straight into the given frame buffer, or runs it
// into the multisampled depth target and lays the resulting texture over the frame buffer, then
// adds the fading old picture. A capture for the cross-fade goes through the same render with the
// two scenes swapped, and depth_pass_captured carries its use of the depth pass to the next
// ordinary render. init_drawing has to succeed before any drawing.
constexpr uint16_t kClearAll = gfx::kClearColor | gfx::kClearDepth | gfx::kClearStencil;
// The targets are only ever drawn 1:1 over the view, so point sampling
// shows the same pixels and costs the software rasterizer far less.
constexpr uint64_t kOneToOneSampling = gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp;
constexpr uint64_t kPlainTargetFlags = gfx::kTextureRt | kOneToOneSampling;
constexpr uint64_t kMultisampledColorFlags = gfx::kTextureRtMsaaX4 | kOneToOneSampling;
// Write-only because depth is tested during the pass and not sampled afterwards; show_texture
// reads just the colour texture.
constexpr uint64_t kMultisampledDepthFlags = gfx::kTextureRtMsaaX4 | gfx::kTextureRtWriteOnly;

bool can_multisample(const gfx::Caps& caps, gfx::TextureFormat::Enum format) {
    return (caps.formats[format] & gfx::kCapsFormatTextureFramebufferMsaa) != 0;
}

}  // namespace

bool ViewCanvas::init_drawing(std::string& error) {
    if (!fonts.load() || !text.init(fonts)) {
        error = "font or text setup failed";
        return false;
    }
    if (!renderer.init()) {
        error = std::string("no chart shaders for ") + gfx::getRendererName(gfx::getRendererType());
        return false;
    }
    const gfx::Caps* caps = gfx::getCaps();
    // Both formats have to pass, since create_target pairs them in one frame buffer. Otherwise
    // render draws a depth scene straight into the caller's frame buffer.
    multisampling = caps != nullptr && can_multisample(*caps, gfx::TextureFormat::BGRA8) &&
                    can_multisample(*caps, gfx::TextureFormat::D24S8);
    return true;
}

bool ViewCanvas::motion_enabled() const {
    if (options.reduce_motion != 0 || options.motion == 0) return false;
    // Motion 1 asks for animations; any other value defers to the system,
    // which here has no setting and so allows them.
    return true;
}

double ViewCanvas::scene_time_ms(double period_s) const {
    const double t = double(data_time_ms);
    if (!motion_enabled()) return t;
    // The age is capped at one period, so the scene's time stops when the next sample is late.
    // With a 2 s period, an age of 0.5 s gives t + 500 and an age of 3 s gives t + 2000.
    return t + std::min(period_s * 1000.0, data_age_s * 1000.0);
}

// The shift pushes the alpha byte out at the top and makes room for an opaque one below:
// 0xFF102030 becomes 0x102030FF.
uint32_t ViewCanvas::clear_rgba() const { return color_to_argb(theme.colors[0]) << 8 | 0xFFu; }

void ViewCanvas::prepare_view(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer) const {
    // Draws keep their submission order, so text, glow dots and the cross-fade land over what was
    // drawn before them.
    gfx::setViewMode(id, gfx::ViewMode::Sequential);
    gfx::setViewFrameBuffer(id, frame_buffer);
    gfx::setViewClear(id, kClearAll, clear_rgba(), 1.0f, 0);
    gfx::setViewRect(id, 0, 0, uint16_t(width), uint16_t(height), 0.0f, 1.0f);
    // Without a scene nothing else is submitted to the view, and the touch is what makes the clear
    // happen.
    gfx::touch(id);
}

void ViewCanvas::show_texture(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer, gfx::TextureHandle texture) {
    prepare_view(id, frame_buffer);
    renderer.begin_frame(id, logical_width(), logical_height(), scale);
    renderer.image(texture, 0, 0, logical_width(), logical_height(), 1.0f);
}

void ViewCanvas::render(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer, StripRecorder* recorder) {
    if (!scene) {
        prepare_view(id, frame_buffer);
        return;
    }
    // A render into the cross-fade target is a capture: drawing the overlay
    // there would sample the texture being drawn.
    const bool capturing = cross_fade_target.exists() && frame_buffer.idx == cross_fade_target.frame_buffer.idx;
    // A capture leaves the flag alone through the short circuit. The next ordinary render reads
    // and clears it, whichever branch it then takes.
    const bool depth_pass_spent = !capturing && std::exchange(depth_pass_captured, false);

    // The depth target is made on first need. If that fails, the scene is drawn directly and the
    // next render tries again.
    if (scene->wants_depth() && multisampling && (depth_target.exists() || create_target(depth_target, true))) {
        if (depth_pass_spent && cross_fade_target.exists()) {
            // The capture's depth pass holds base + 0 in this graphics frame.
            show_texture(id, frame_buffer, cross_fade_target.color);
            return;
        }
        draw_scene(gfx::ViewId(view_id_base + kDepthPassId), depth_target.frame_buffer, *scene, nullptr, nullptr);
        show_texture(id, frame_buffer, depth_target.color);
        if (capturing) depth_pass_captured = true;
    } else {
        // A scene that draws directly has no use for the multisampled textures, so their memory is
        // given back here.
        destroy_target(depth_target);
        draw_scene(id, frame_buffer, *scene, recorder, nullptr);
    }
    if (!capturing) draw_cross_fade(id);
}

void ViewCanvas::draw_scene(gfx::ViewId id, gfx::FrameBufferHandle frame_buffer, Scene& s, StripRecorder* recorder,
                            ShapeCapture* capture) {
    if (capture == nullptr) {
        prepare_view(id, frame_buffer);
    } else {
        // From here until the end of the call the renderer records shapes instead of submitting
        // them. Both fields are put back below, or later frames would draw nothing.
        renderer.capture = capture;
        renderer.gpu_on = false;
    }
    const float w = logical_width(), h = logical_height();
    renderer.begin_frame(id, w, h, scale);
    text.begin_frame(scale);

    const SceneSource source(monitor);
    glow_dots.clear();
    const RenderContext ctx{renderer,
                            text,
                            fonts,
                            theme,
                            w,
                            h,
                            scale,
                            scene_time_ms(source.period_seconds()),
                            options.text_scale,
                            options.rates_in_bits != 0,
                            options.fahrenheit != 0,
                            options.map_labels != 0,
                            motion_enabled(),
                            recorder,
                            &glow_dots};
    s.render(ctx);
    // Shapes and text go out first, then the dots the scene collected in glow_dots, so that the
    // dots lie on top of both.
    renderer.flush(&text);
    for (const GlowDot& dot : glow_dots) draw_glow_dot(ctx, dot.color, dot.x, dot.y, dot.opacity);
    renderer.flush(nullptr);

    // composite sets renderer.capture itself and passes no capture here, so its setting has to
    // survive this call.
    if (capture != nullptr) {
        renderer.capture = nullptr;
        renderer.gpu_on = true;
    }
}

void ViewCanvas::draw_cross_fade(gfx::ViewId id) {
    // The negated comparisons also turn away NaN, and a zero duration never reaches the division
    // below.
    if (!(fade_remaining > 0.0) || !cross_fade_target.exists() || !(fade_duration > 0.0)) return;
    renderer.begin_frame(id, logical_width(), logical_height(), scale);
    const double u = std::clamp(fade_remaining / fade_duration, 0.0, 1.0);
    // Opacity starts at 1 and falls to 0 with flat ends: with a quarter of the fade left, u is
    // 0.25 and the opacity 0.0625 * 2.5, about 0.16.
    const double opacity = u * u * (3.0 - 2.0 * u);
    renderer.image(cross_fade_target.color, 0, 0, logical_width(), logical_height(), float(opacity));
}

bool ViewCanvas::capture_cross_fade() {
    if (!previous_scene) return false;
    if (!cross_fade_target.exists() && !create_target(cross_fade_target, false)) return false;
    // The previous scene stands in for the current one during its render.
    struct Swap {
        std::unique_ptr<Scene>& a;
        std::unique_ptr<Scene>& b;
        Swap(std::unique_ptr<Scene>& x, std::unique_ptr<Scene>& y) : a(x), b(y) { a.swap(b); }
        ~Swap() { a.swap(b); }
    } swap(scene, previous_scene);
    // The swap is undone when this function returns, so previous_scene still holds the old scene
    // afterwards and the caller has to drop it.
    render(gfx::ViewId(view_id_base + kCrossFadeId), cross_fade_target.frame_buffer, nullptr);
    fade_duration = fade_remaining = motion_enabled() ? kCrossFadeSeconds : kCrossFadeStillSeconds;
    return true;
}

bool ViewCanvas::create_target(RenderTarget& target, bool depth) {
    destroy_target(target);
    const uint16_t w = uint16_t(width), h = uint16_t(height);
    gfx::TextureHandle textures[2];
    textures[0] = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::BGRA8,
                                       depth ? kMultisampledColorFlags : kPlainTargetFlags);
    uint8_t count = 1;
    if (depth)
        textures[count++] = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::D24S8, kMultisampledDepthFlags);
    // The last argument hands the textures to the frame buffer, which is why destroy_target
    // destroys just the frame buffer.
    const gfx::FrameBufferHandle fb = gfx::createFrameBuffer(count, textures, true);
    if (!gfx::isValid(fb)) {
        // The frame buffer did not take the textures over.
        for (uint8_t i = 0; i < count; ++i)
            if (gfx::isValid(textures[i])) gfx::destroy(textures[i]);
        return false;
    }
    target = RenderTarget{fb, textures[0], depth};
    return true;
}

void ViewCanvas::destroy_target(RenderTarget& target) {
    if (target.exists()) gfx::destroy(target.frame_buffer);
    target = RenderTarget{};
}

}  // namespace zt::view

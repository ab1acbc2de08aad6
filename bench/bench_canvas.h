// The view's drawing path into a readable 1280 x 800 target of its own, for
// the drawing benchmarks: a frame is rendered on the main view id and
// finished by reading the target back.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "view/graphics_device.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace zt::bench {

class BenchCanvas {
public:
    static constexpr uint32_t kWidth = 1280, kHeight = 800;

    BenchCanvas() {
        std::string error;
        if (view::acquire_graphics(ZT_GFX_WARP, false, error) != 0) throw std::runtime_error(error);
        canvas.view_id_base = view::alloc_view_ids(view::ViewCanvas::kViewIds);
        if (canvas.view_id_base < 0 || !canvas.init_drawing(error)) throw std::runtime_error("no drawing: " + error);
        canvas.theme = view::resolve_theme(*view::builtin_theme(0));
        canvas.width = kWidth;
        canvas.height = kHeight;
        color_ = gfx::createTexture2D(kWidth, kHeight, false, 1, gfx::TextureFormat::BGRA8,
                                      gfx::kTextureRt | gfx::kTextureReadBack);
        frame_buffer_ = gfx::createFrameBuffer(1, &color_, true);
        pixels_.resize(size_t(kWidth) * kHeight * 4);
    }
    ~BenchCanvas() {
        canvas.scene.reset();
        canvas.previous_scene.reset();
        canvas.destroy_target(canvas.depth_target);
        canvas.destroy_target(canvas.cross_fade_target);
        gfx::destroy(frame_buffer_);
        canvas.text.release_gpu();
        canvas.renderer.release_gpu();
        gfx::frame();
        view::free_view_ids(canvas.view_id_base, view::ViewCanvas::kViewIds);
        view::release_graphics();
    }
    BenchCanvas(const BenchCanvas&) = delete;
    BenchCanvas& operator=(const BenchCanvas&) = delete;

    // The scene's update from the canvas's monitor, stamped with its data
    // time (nothing to update without a scene).
    void update() {
        view::SceneSource source(canvas.monitor);
        canvas.data_time_ms = source.stamp().t_ms;
        if (canvas.scene) canvas.scene->update(source, 0.0);
    }
    // The canvas's render into the target, submitted.
    void render() {
        canvas.render(gfx::ViewId(canvas.view_id_base + view::ViewCanvas::kMainId), frame_buffer_, nullptr);
    }
    // Everything submitted rendered to the end and read back.
    void finish() {
        const uint32_t ready = gfx::readTexture(color_, pixels_.data());
        while (gfx::frame() < ready) {
        }
    }
    // One frame, rendered to the end.
    void frame() {
        render();
        finish();
    }
    // The BGRA bytes of pixel (x, y) of the last read-back.
    const uint8_t* pixel(uint32_t x, uint32_t y) const { return pixels_.data() + (size_t(y) * kWidth + x) * 4; }

    view::ViewCanvas canvas;

private:
    gfx::TextureHandle color_;
    gfx::FrameBufferHandle frame_buffer_;
    std::vector<uint8_t> pixels_;
};

// The time `work` takes, in ms.
template <class Work>
double time_ms(Work&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace zt::bench

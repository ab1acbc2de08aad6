// The view's drawing path into a readable 1280 x 800 target of its own, for
// the drawing benchmarks: a scene is set up and shown, stepped (poll,
// update, advance, render) on the main view id, and the frame finished by
// reading the target back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/monitor.h"
#include "tests/view/inert_scene.h"
#include "view/graphics_device.h"
#include "view/scene.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "view/view_canvas.h"
#include "view/view_records.h"

namespace zt::bench {

// The time `work` takes, in ms.
template <class Work>
double time_ms(Work&& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline constexpr uint32_t kCanvasWidth = 1280, kCanvasHeight = 800;

// `scene` configured with `o`, flat or in 3-D, and sized to w x h.
template <class S>
std::unique_ptr<S> set_up(std::unique_ptr<S> scene, bool three_d, uint32_t w = kCanvasWidth, uint32_t h = kCanvasHeight,
                          zt_scene_options o = view::kDefaultSceneOptions) {
    o.three_d = three_d ? 1 : 0;
    scene->configure(o);
    scene->resize(float(w), float(h));
    return scene;
}

class BenchCanvas {
public:
    static constexpr uint32_t kWidth = kCanvasWidth, kHeight = kCanvasHeight;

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

    // `scene` set up at the canvas's size and shown.
    void show(std::unique_ptr<view::Scene> scene, bool three_d, zt_scene_options o = view::kDefaultSceneOptions) {
        canvas.scene = set_up(std::move(scene), three_d, canvas.width, canvas.height, o);
    }
    // The empty frame every scene's goal is measured above: a scene that
    // draws nothing.
    void show_floor() { show(std::make_unique<test::InertScene>(), false); }
    // A poll of `monitor` (none without one), the update, an advance by dt
    // and the render, submitted; answers their time in ms.
    double step(Monitor* monitor, double dt) {
        return time_ms([&] {
            if (monitor != nullptr) {
                zt_monitor_status st{};
                monitor->poll(st);
            }
            update();
            canvas.scene->advance(dt);
            render();
        });
    }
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

}  // namespace zt::bench

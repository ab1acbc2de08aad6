// The fixture of drawing tests: a ViewCanvas on the software rasterizer
// with its 70 view ids and its fonts, text and renderer, drawing into a
// readable target of w x h pixels at a scale through the real drawing path
// (depth pass and cross-fade included) on base + 2. Scenes are fed from the
// monitor a test attaches, or from an empty source.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pictures.h"
#include "view/color.h"
#include "view/graphics_device.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace zt::test {

// BGRA8 pixels of one drawn frame, top row first.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;

    // Red, green, blue, alpha at (x, y).
    std::array<int, 4> rgba(uint32_t x, uint32_t y) const {
        const uint8_t* p = bgra.data() + (size_t(y) * width + x) * 4;
        return {p[2], p[1], p[0], p[3]};
    }
};

// A colour as 0..255 red, green, blue, alpha.
inline std::array<int, 4> bytes(const view::Color& c) {
    return {int(std::lround(c.r * 255)), int(std::lround(c.g * 255)), int(std::lround(c.b * 255)),
            int(std::lround(c.a * 255))};
}

// Every channel within `tolerance` of the wanted one.
inline ::testing::AssertionResult near(const std::array<int, 4>& got, const std::array<int, 4>& want,
                                       int tolerance) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return ::testing::AssertionFailure() << "got (" << got[0] << ", " << got[1] << ", " << got[2] << ", "
                                                 << got[3] << "), want (" << want[0] << ", " << want[1] << ", "
                                                 << want[2] << ", " << want[3] << ") within " << tolerance;
    return ::testing::AssertionSuccess();
}

class CanvasFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(zt::view::acquire_graphics(ZT_GFX_WARP, false, error), 0) << error;
        holds_device_ = true;
        canvas.view_id_base = zt::view::alloc_view_ids(zt::view::ViewCanvas::kViewIds);
        ASSERT_GE(canvas.view_id_base, 0);
        ASSERT_TRUE(canvas.init_drawing(error)) << error;
        set_theme(0);
        set_size(64, 48, 1.0f);
    }

    void TearDown() override {
        canvas.scene.reset();
        canvas.previous_scene.reset();
        destroy_targets();
        canvas.text.release_gpu();
        canvas.renderer.release_gpu();
        zt::gfx::frame();
        if (canvas.view_id_base >= 0) zt::view::free_view_ids(canvas.view_id_base, zt::view::ViewCanvas::kViewIds);
        if (holds_device_) zt::view::release_graphics();
    }

    void set_theme(uint32_t builtin) { canvas.theme = zt::view::resolve_theme(*zt::view::builtin_theme(builtin)); }

    // A new readable target of w x h pixels; the canvas's own targets go,
    // as on a resize. The scene, when there is one, gets the logical size.
    void set_size(uint32_t w, uint32_t h, float scale) {
        destroy_targets();
        canvas.width = w;
        canvas.height = h;
        canvas.scale = scale;
        target_.color = zt::gfx::createTexture2D(uint16_t(w), uint16_t(h), false, 1, zt::gfx::TextureFormat::BGRA8,
                                                 zt::gfx::kTextureRt | zt::gfx::kTextureReadBack);
        target_.frame_buffer = zt::gfx::createFrameBuffer(1, &target_.color, true);
        ASSERT_TRUE(target_.exists());
        if (canvas.scene) canvas.scene->resize(float(w) / scale, float(h) / scale);
    }

    // Installs a scene sized to the canvas and feeds it once.
    template <typename S>
    S& show(std::unique_ptr<S> scene) {
        S& s = *scene;
        s.resize(float(canvas.width) / canvas.scale, float(canvas.height) / canvas.scale);
        canvas.scene = std::move(scene);
        feed();
        return s;
    }

    // Feeds the scene from `monitor` (null: the empty source) from now on.
    void attach(const zt::Monitor* monitor) {
        canvas.monitor = monitor;
        feed();
    }

    // The scene's update from the attached monitor, as on new data: the
    // data time becomes the monitor's last frame time and the age 0.
    void feed(double animation_s = 0.0) {
        zt::view::SceneSource source(canvas.monitor);
        canvas.data_time_ms = source.stamp().t_ms;
        canvas.data_age_s = 0.0;
        if (canvas.scene) canvas.scene->update(source, animation_s);
    }

    // One graphics frame: the capture of the previous scene first when
    // `capture` is set, then the picture on base + 2, read back; kept as
    // <name>.png when a name is given.
    Picture draw(const std::string& name = "", bool capture = false) {
        if (capture) {
            EXPECT_TRUE(canvas.capture_cross_fade());
        }
        canvas.render(main_id(), target_.frame_buffer, nullptr);
        return read_back(name);
    }

    // The target as it stands after running what is recorded so far.
    Picture read_back(const std::string& name = "") {
        Picture p{canvas.width, canvas.height, std::vector<uint8_t>(size_t(canvas.width) * canvas.height * 4, 0xEE)};
        const uint32_t ready = zt::gfx::readTexture(target_.color, p.bgra.data());
        EXPECT_NE(ready, 0u);
        while (zt::gfx::frame() < ready) {
        }
        if (!name.empty()) {
            EXPECT_TRUE(save_picture(name, p.bgra.data(), p.width, p.height)) << name;
        }
        return p;
    }

    zt::gfx::ViewId main_id() const {
        return zt::gfx::ViewId(canvas.view_id_base + zt::view::ViewCanvas::kMainId);
    }
    zt::gfx::FrameBufferHandle main_frame_buffer() const { return target_.frame_buffer; }

    zt::view::ViewCanvas canvas;

private:
    void destroy_targets() {
        canvas.destroy_target(target_);
        canvas.destroy_target(canvas.depth_target);
        canvas.destroy_target(canvas.cross_fade_target);
        canvas.fade_remaining = 0.0;
    }

    zt::view::RenderTarget target_;
    bool holds_device_ = false;
};

}  // namespace zt::test

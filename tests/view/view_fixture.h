// The fixture of view tests: views made through create_view on the
// software rasterizer, scripted scenes through the view's scene-factory
// seam, the off-screen picture read back, and screenshots decoded with
// libpng.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvas_fixture.h"
#include "core/monitor.h"
#include "inert_scene.h"
#include "pictures.h"
#include "view/color.h"
#include "view/orbit_camera.h"
#include "view/render_context.h"
#include "view/view.h"

namespace zt::test {

constexpr view::Color kRed{1, 0, 0, 1};
constexpr view::Color kBlue{0, 0, 1, 1};

// A scene the test drives: a flat rectangle or (with depth) a ground block
// over one half or all of the view, and the answers of the slots the
// frame loop asks. It counts what the view called.
class ScriptScene final : public InertScene {
public:
    enum Cover { kAll, kTop, kBottom };

    ScriptScene(uint32_t k, view::Color c, Cover cover = kAll, bool depth = false)
        : kind_(k), color_(c), cover_(cover), depth_(depth) {}

    uint32_t kind() const override { return kind_; }
    void configure(const zt_scene_options& o) override {
        options = o;
        ++configures;
    }
    void update(view::SceneSource&, double animation_s) override {
        ++updates;
        last_animation_s = animation_s;
    }
    bool advance(double dt) override {
        advanced_s += dt;
        if (animating_s > 0) animating_s -= dt;
        return moving || animating_s > 0;
    }
    void render(const view::RenderContext& ctx) override {
        ++renders;
        const float y0 = cover_ == kBottom ? ctx.height / 2 : 0.0f;
        const float y1 = cover_ == kTop ? ctx.height / 2 : ctx.height;
        if (!depth_) {
            ctx.renderer.rect(color_, view::Color{}, nullptr, 0, y0, ctx.width, y1 - y0, 0.0f, 0.0f);
            return;
        }
        // At tilt 0 a ground point (x, z) lands on logical (x, z).
        const view::OrbitCamera camera{0, 45, 0, 45, 1};
        const view::CameraPose pose =
            camera.pose({0, 0, ctx.width, ctx.height, 0, 20, 0}, {0, 0, ctx.width, ctx.height});
        ctx.renderer.patch_view = view::patch_lighting(pose, true, nullptr, ctx.width, ctx.height, ctx.scale);
        view::PatchInstance p;
        p.rect[0] = 0;
        p.rect[1] = y0;
        p.rect[2] = ctx.width;
        p.rect[3] = y1;
        p.height[1] = 0.5f;
        p.fill = color_;
        ctx.renderer.patches.push_back(p);
        ctx.renderer.flush(nullptr);
        ctx.renderer.patch_view = view::PatchView::screen(ctx.width, ctx.height, ctx.scale);
    }
    bool wants_depth() const override { return depth_; }
    bool is_animating() const override { return animating_s > 0; }
    bool has_history() const override { return history; }
    float history_width() const override { return history_width_; }

    bool moving = false;          // advance answers true
    double animating_s = 0.0;     // a presentation animation this long
    bool history = false;
    float history_width_ = 0.0f;  // logical
    int updates = 0;
    int configures = 0;
    int renders = 0;
    double last_animation_s = -1.0;
    double advanced_s = 0.0;

private:
    uint32_t kind_;
    view::Color color_;
    Cover cover_;
    bool depth_;
};

// A simulated machine in step mode: each poll commits one frame.
inline std::unique_ptr<Monitor> step_monitor(uint32_t sample_ms = 1000) {
    MonitorConfig config;
    config.backend = ZT_BACKEND_FAKE;
    config.trace_speed = 0.0;
    config.sample_ms = sample_ms;
    config.processes_enabled = false;
    return std::make_unique<Monitor>(std::move(config));
}

// BGRA8 pixels read back, top row first.
using zt::test::Picture;

// A PNG file decoded into RGBA rows; width 0 when it cannot be read.
struct Png {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    std::array<int, 4> at(uint32_t x, uint32_t y) const {
        const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

inline Png read_png(const std::string& path) {
    Png out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return out;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return out;
    }
    out.width = image.width;
    out.height = image.height;
    out.rgba = std::move(pixels);
    return out;
}

class ViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        factory() = nullptr;
        view::testing::set_scene_factory(&scripted);
        folder_ = std::filesystem::temp_directory_path() /
                  ("zt_view_test_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        view::testing::set_scene_factory(nullptr);
        factory() = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // Scenes the views make from now on (the first one included); null
    // gives the library's own.
    static std::function<std::unique_ptr<view::Scene>(uint32_t)>& factory() {
        static std::function<std::unique_ptr<view::Scene>(uint32_t)> f;
        return f;
    }
    static std::unique_ptr<view::Scene> scripted(uint32_t kind) {
        return factory() ? factory()(kind) : view::make_scene(kind);
    }

    static zt_view_desc desc(uint32_t w, uint32_t h, float scale = 1.0f, uint32_t surface = ZT_SURFACE_OFFSCREEN,
                             uint64_t handle = 0) {
        return zt_view_desc{sizeof(zt_view_desc), surface, handle, w, h, scale, 0};
    }

    static std::unique_ptr<view::View> make(const zt_view_desc& d) {
        int32_t status = 1;
        std::string error;
        auto v = view::create_view(d, ZT_GFX_WARP, status, error);
        EXPECT_EQ(status, 0) << error;
        EXPECT_NE(v, nullptr) << error;
        return v;
    }

    // Shows `scene` as the view's current one, sized, as a creation would.
    template <typename S>
    static S& install(view::View& v, std::unique_ptr<S> scene) {
        S& s = *scene;
        s.resize(float(v.width) / v.scale, float(v.height) / v.scale);
        v.scene = std::move(scene);
        v.resync = true;
        v.dirty = true;
        return s;
    }

    // The off-screen view's picture as the last frame left it.
    static Picture pixels(view::View& v) {
        Picture p{v.width, v.height, std::vector<uint8_t>(size_t(v.width) * v.height * 4, 0xEE)};
        const uint32_t ready = gfx::readTexture(v.offscreen_target.color, p.bgra.data());
        EXPECT_NE(ready, 0u);
        while (gfx::frame() < ready) {
        }
        return p;
    }

    // A screenshot decoded, and kept as <name>.png when a name is given.
    Png shot(view::View& v, const std::string& name = "") {
        const std::string path = (folder_ / "shot.png").string();
        std::string error;
        EXPECT_EQ(v.screenshot(path, error), 0) << error;
        Png png = read_png(path);
        EXPECT_EQ(png.width, v.width);
        EXPECT_EQ(png.height, v.height);
        if (!name.empty() && png.width > 0) {
            // save_picture takes BGRA.
            std::vector<uint8_t> bgra = png.rgba;
            for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
            EXPECT_TRUE(save_picture(name, bgra.data(), png.width, png.height));
        }
        return png;
    }

    std::filesystem::path folder_;
};

}  // namespace zt::test

// The rig of every scene test: a stepped simulated monitor (or scripted
// sources) behind a SceneSource, one call that makes, configures, sizes,
// feeds, advances and draws a scene through the canvas fixture's real
// drawing path (depth pass included) and reads the picture back, the size
// sweep, and the scene pictures named <scene>-<W>x<H>-<theme>-<flat|3d>.
//
// Drawing is at text scale 1 with motion off in a built-in theme, so a
// picture depends only on the data and the size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "core/monitor.h"
#include "view/canvas_fixture.h"
#include "view/scene.h"
#include "view/scene_source.h"

namespace zt::test {

// Steps a step-mode monitor n times.
inline void poll_monitor(Monitor& monitor, int polls) {
    zt_monitor_status st{};
    for (int i = 0; i < polls; ++i) ASSERT_GE(monitor.poll(st), 0);
}

// The simulated machine of every scene test: seed 7, processes on, step
// mode, one frame per `sample_ms`, polled `polls` times.
inline std::unique_ptr<Monitor> simulated_monitor(int polls, uint32_t sample_ms = 1000) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.sample_ms = sample_ms;
    c.processes_enabled = true;
    c.seed = 7;
    auto m = std::make_unique<Monitor>(std::move(c));
    poll_monitor(*m, polls);
    return m;
}

// A step-mode monitor over scripted sources instead of the simulated one.
inline std::unique_ptr<Monitor> scripted_monitor(std::vector<std::unique_ptr<Backend>> backends,
                                                 std::unique_ptr<ProcessSource> processes, int polls,
                                                 uint32_t sample_ms = 1000) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.sample_ms = sample_ms;
    c.processes_enabled = processes != nullptr;
    c.seed = 7;
    c.backends = std::move(backends);
    c.process_source = std::move(processes);
    auto m = std::make_unique<Monitor>(std::move(c));
    poll_monitor(*m, polls);
    return m;
}

// Sizes every scene is drawn at, in logical units at scale 1.
inline constexpr uint32_t kSweepWidths[] = {1, 40, 100, 160, 400, 1000};
inline constexpr uint32_t kSweepHeights[] = {1, 60, 200, 700};

// Built-in theme index to the name a picture carries.
inline const char* rig_theme_name(uint32_t theme) { return theme == 0 ? "night" : "high-contrast"; }

// <scene>-<W>x<H>-<theme>-<flat|3d>
inline std::string scene_picture_name(const std::string& scene, uint32_t w, uint32_t h, uint32_t theme,
                                      bool three_d) {
    return scene + "-" + std::to_string(w) + "x" + std::to_string(h) + "-" + rig_theme_name(theme) + "-" +
           (three_d ? "3d" : "flat");
}

// What one rig draw is asked for.
struct SceneShot {
    uint32_t width = 400;  // pixels
    uint32_t height = 300;
    float scale = 1.0f;
    uint32_t theme = 0;  // built-in theme
    bool three_d = false;
    int32_t window_s = 60;
    double advance_s = 0.0;  // one Scene::advance before the render
    std::string picture;  // kept as <picture>.png when not empty
};

// A shot of w x h pixels, flat or 3-D, in a built-in theme; with `keep_as`
// its picture is kept under that scene's picture name.
inline SceneShot shot_at(uint32_t w, uint32_t h, bool three_d = false, uint32_t theme = 0,
                         const char* keep_as = nullptr) {
    SceneShot s;
    s.width = w;
    s.height = h;
    s.three_d = three_d;
    s.theme = theme;
    if (keep_as != nullptr) s.picture = scene_picture_name(keep_as, w, h, theme, three_d);
    return s;
}

class SceneRig : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        canvas.options.text_scale = 1.0f;
        canvas.options.motion = 0;
    }

    void TearDown() override {
        canvas.scene.reset();
        canvas.monitor = nullptr;
        CanvasFixture::TearDown();
        monitor.reset();
    }

    // The monitor the scenes read from; the rig keeps it.
    void attach(std::unique_ptr<Monitor> m) {
        monitor = std::move(m);
        canvas.monitor = monitor.get();
    }
    // More frames of the attached monitor.
    void poll(int polls) { poll_monitor(*monitor, polls); }

    // make_scene of a kind; null for a kind without a scene.
    view::Scene* open(uint32_t kind, const SceneShot& shot) {
        std::unique_ptr<view::Scene> s = view::make_scene(kind);
        if (!s) return nullptr;
        return &install(std::move(s), shot);
    }

    // Installs a made scene: configure, resize, update(source, 0).
    view::Scene& install(std::unique_ptr<view::Scene> s, const SceneShot& shot) {
        set_theme(shot.theme);
        set_size(shot.width, shot.height, shot.scale);
        zt_scene_options o = view::kDefaultSceneOptions;
        o.three_d = shot.three_d ? 1 : 0;
        o.window_s = shot.window_s;
        s->configure(o);
        view::Scene& scene = *s;
        canvas.scene = std::move(s);
        scene.resize(float(shot.width) / shot.scale, float(shot.height) / shot.scale);
        feed(0.0);
        return scene;
    }

    // One advance and one render of the installed scene, read back.
    Picture shoot(const SceneShot& shot) {
        canvas.scene->advance(shot.advance_s);
        return draw(shot.picture);
    }

    // The whole rig call: make, configure, size, feed, advance, render.
    Picture shoot_scene(uint32_t kind, const SceneShot& shot) {
        if (open(kind, shot) == nullptr) {
            ADD_FAILURE() << "no scene of kind " << kind;
            return {};
        }
        return shoot(shot);
    }

    // The size sweep, flat and 3-D, each drawn once and handed to `check`.
    void sweep(uint32_t kind, const std::string& scene_name, uint32_t theme,
               const std::function<void(const SceneShot&, const Picture&)>& check) {
        for (uint32_t w : kSweepWidths) {
            for (uint32_t h : kSweepHeights) {
                for (bool three_d : {false, true}) {
                    const SceneShot shot = shot_at(w, h, three_d, theme, scene_name.c_str());
                    SCOPED_TRACE(shot.picture);
                    const Picture p = shoot_scene(kind, shot);
                    if (check) check(shot, p);
                }
            }
        }
    }

    std::unique_ptr<Monitor> monitor;
};

}  // namespace zt::test

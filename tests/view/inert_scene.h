// A scene whose slots do nothing but keep the options and the size: tests
// and benchmarks of the drawing path derive from it and override only the
// slots they look at.
#pragma once

#include <cstdint>
#include <vector>

#include "view/scene.h"

namespace zt::test {

class InertScene : public view::Scene {
public:
    uint32_t kind() const override { return 0; }
    void configure(const zt_scene_options& o) override { options = o; }
    void update(view::SceneSource&, double) override {}
    bool advance(double) override { return false; }
    void render(const view::RenderContext&) override {}
    bool wants_depth() const override { return false; }
    bool is_animating() const override { return false; }
    bool has_history() const override { return false; }
    float history_width() const override { return 0.0f; }
    void items(std::vector<zt_view_item>&) override {}
    void hidden_items(std::vector<zt_view_item>&) override {}
    bool hit_test(float, float, zt_view_hit&) override { return false; }
    bool on_pointer(const zt_pointer_event&) override { return false; }
    bool on_key(const zt_key_event&) override { return false; }
    void resize(float w, float h) override {
        width = w;
        height = h;
    }
};

}  // namespace zt::test

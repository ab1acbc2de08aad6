// A scene that paints through a callback and is inert otherwise: the
// drawing kit's tests and benchmark draw through the real canvas with it.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "view/render_context.h"
#include "view/scene.h"

namespace zt::test {

class KitScene final : public view::Scene {
public:
    explicit KitScene(std::function<void(const view::RenderContext&)> paint) : paint_(std::move(paint)) {}
    uint32_t kind() const override { return 0; }
    void configure(const zt_scene_options&) override {}
    void update(view::SceneSource&, double) override {}
    bool advance(double) override { return false; }
    void render(const view::RenderContext& ctx) override { paint_(ctx); }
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

private:
    std::function<void(const view::RenderContext&)> paint_;
};

}  // namespace zt::test

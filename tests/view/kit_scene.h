// A scene that paints through a callback and is inert otherwise: the
// drawing kit's tests and benchmark draw through the real canvas with it.
#pragma once

#include <functional>
#include <utility>

#include "inert_scene.h"
#include "view/render_context.h"

namespace zt::test {

class KitScene final : public InertScene {
public:
    explicit KitScene(std::function<void(const view::RenderContext&)> paint) : paint_(std::move(paint)) {}
    void render(const view::RenderContext& ctx) override { paint_(ctx); }

private:
    std::function<void(const view::RenderContext&)> paint_;
};

}  // namespace zt::test

// Steady flat overview frames allocate nothing in the scene's render at
// the two picture sizes: texts, charts and scratch reuse what the first
// frames grew. (In 3-D the stage's own draw still allocates.)
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/counting_new.h"
#include "scene_rig.h"
#include "scenes/overview_scene.h"

namespace zt::view {
namespace {

// Forwards every slot to an Overview and counts allocations in its render
// while armed.
class CountedOverview final : public Scene {
public:
    uint32_t kind() const override { return inner.kind(); }
    void configure(const zt_scene_options& o) override { inner.configure(o); }
    void update(SceneSource& s, double a) override { inner.update(s, a); }
    bool advance(double dt) override { return inner.advance(dt); }
    void render(const RenderContext& ctx) override {
        g_counting = armed;
        inner.render(ctx);
        g_counting = false;
    }
    bool wants_depth() const override { return inner.wants_depth(); }
    bool is_animating() const override { return inner.is_animating(); }
    bool has_history() const override { return inner.has_history(); }
    float history_width() const override { return inner.history_width(); }
    void items(std::vector<zt_view_item>& out) override { inner.items(out); }
    void hidden_items(std::vector<zt_view_item>& out) override { inner.hidden_items(out); }
    bool hit_test(float x, float y, zt_view_hit& hit) override { return inner.hit_test(x, y, hit); }
    bool on_pointer(const zt_pointer_event& e) override { return inner.on_pointer(e); }
    bool on_key(const zt_key_event& e) override { return inner.on_key(e); }
    void resize(float w, float h) override { inner.resize(w, h); }

    Overview inner;
    bool armed = false;
};

class OverviewAllocations : public test::SceneRig {};

TEST_F(OverviewAllocations, SteadyFramesAllocateNothing) {
    attach(test::simulated_monitor(90));
    for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{480u, 300u}}) {
        {
            SCOPED_TRACE(w);
            test::SceneShot shot = test::shot_at(w, h);
            auto scene = std::make_unique<CountedOverview>();
            CountedOverview& s = *scene;
            install(std::move(scene), shot);
            for (int i = 0; i < 3; ++i) shoot(shot);
            g_allocations = 0;
            s.armed = true;
            for (int i = 0; i < 3; ++i) shoot(shot);
            s.armed = false;
            EXPECT_EQ(g_allocations.load(), 0);
        }
    }
}

}  // namespace
}  // namespace zt::view

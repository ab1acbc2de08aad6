// Steady Mini frames allocate nothing: once a frame has laid the scene out
// and filled its text cache, redrawing the same data, text included,
// reuses every buffer.
#include <gtest/gtest.h>

#include "core/counting_new.h"
#include "scene_rig.h"
#include "scenes/mini.h"

namespace zt::view {
namespace {

class MiniAllocations : public test::SceneRig {};

TEST_F(MiniAllocations, SteadyFramesAllocateNothing) {
    attach(test::simulated_monitor(90));
    auto* mini = static_cast<Mini*>(open(ZT_SCENE_MINI, test::shot_at(400, 400)));
    ASSERT_NE(mini, nullptr);
    auto frame = [&] {
        mini->advance(0.0);
        canvas.render(main_id(), main_frame_buffer(), nullptr);
    };
    for (int i = 0; i < 3; ++i) {
        frame();
        read_back();
    }
    ASSERT_TRUE(mini->rows_shown);
    ASSERT_TRUE(mini->processes_shown);
    const uint64_t glyphs = canvas.text.glyphs_rasterised();
    ASSERT_GT(glyphs, 0u);

    long counted = 0;
    for (int i = 0; i < 20; ++i) {
        counted += allocations_during(frame);
        read_back();
    }
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(canvas.text.glyphs_rasterised(), glyphs);
}

}  // namespace
}  // namespace zt::view

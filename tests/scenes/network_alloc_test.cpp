// Steady flat network frames allocate nothing: once the first frames have
// grown the texts (title, legend, header and row lines) and the renderer's
// queues, drawing the same data again takes nothing from the heap, on a
// large view with packet lines and on a small one.
#include <gtest/gtest.h>

#include <utility>

#include "core/counting_new.h"
#include "scene_rig.h"
#include "scenes/network.h"

namespace zt::view {
namespace {

class NetworkAllocations : public test::SceneRig {};

TEST_F(NetworkAllocations, SteadyFlatFramesAllocateNothing) {
    attach(test::simulated_monitor(90));
    for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{480u, 300u}}) {
        test::SceneShot shot;
        shot.width = w;
        shot.height = h;
        ASSERT_NE(open(ZT_SCENE_NETWORK, shot), nullptr);
        ASSERT_FALSE(static_cast<Network&>(*canvas.scene).interfaces.empty());
        for (int frame = 0; frame < 6; ++frame) {
            g_counting = frame >= 3;
            canvas.scene->advance(0.0);
            canvas.render(main_id(), main_frame_buffer(), nullptr);
            g_counting = false;
            read_back();
            if (frame == 2) g_allocations = 0;
        }
        EXPECT_EQ(g_allocations.load(), 0) << w << " x " << h;
    }
}

}  // namespace
}  // namespace zt::view

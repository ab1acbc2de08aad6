// Steady disk frames, flat and 3-D, allocate nothing: once the first
// frames have grown the scratch, the fit cache and the renderer's queues, a
// render of the same data, on the simulated machine or over 16 disks,
// takes no memory from the heap.
#include <gtest/gtest.h>

#include "core/counting_new.h"
#include "disk_script.h"
#include "scene_rig.h"
#include "scenes/disks.h"

namespace zt::view {
namespace {

class DisksAllocations : public test::SceneRig {
protected:
    long steady_render_allocations(bool three_d) {
        test::SceneShot s = test::shot_at(1000, 700, three_d);
        if (open(ZT_SCENE_DISKS, s) == nullptr) return -1;
        long counted = -1;
        for (int frame = 0; frame < 6; ++frame) {
            if (frame == 4) {
                g_allocations = 0;
                g_counting = true;
            }
            canvas.scene->advance(0.0);
            canvas.render(main_id(), main_frame_buffer(), nullptr);
            if (frame == 4) {
                g_counting = false;
                counted = g_allocations.load();
            }
            read_back();
        }
        return counted;
    }
};

TEST_F(DisksAllocations, SteadyFramesAllocateNothing) {
    attach(test::simulated_monitor(125));
    for (bool three_d : {false, true}) EXPECT_EQ(steady_render_allocations(three_d), 0) << "simulated " << three_d;
    test::DiskScript script = test::many_disks(16, 4);
    for (auto& d : script.disks) {
        d.read_ops = 100;
        d.write_ops = 50;
        d.read_time = 0.2;
    }
    attach(test::disk_script_monitor(script, 20));
    for (bool three_d : {false, true}) EXPECT_EQ(steady_render_allocations(three_d), 0) << "16 disks " << three_d;
}

}  // namespace
}  // namespace zt::view

// Steady 3-D history frames allocate nothing: once the first frames have
// grown the lane scratch, the batches and the renderer's queues, a tilted
// render of the same twelve series (grouped lanes, labels longer than a
// short string) takes no memory from the heap, nor does one that turns the
// camera on every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/counting_new.h"
#include "history_scene.h"
#include "scene_rig.h"

namespace zt::view {
namespace {

class HistoryAllocations : public test::SceneRig {
protected:
    HistoryScene& open_tilted() {
        test::SceneShot shot = test::shot_at(900, 600, true);
        auto s = std::make_unique<HistoryScene>();
        HistoryScene& scene = *s;
        scene.window = ChartWindow{0.0, 600000.0, 2500.0};
        data.resize(HistoryView3d::kMaxSeries);
        for (int i = 0; i < HistoryView3d::kMaxSeries; ++i) {
            std::vector<SeriesSample>& d = data[size_t(i)];
            for (int k = 0; k <= 600; ++k) d.push_back({1000.0 * k, float(0.5 + 0.4 * std::sin(k * 0.05 + i))});
            HistorySeries h;
            h.label = "Disk " + std::to_string(i) + " read and write of the volume";
            h.value_text = std::to_string(40 + i) + " %";
            h.detail = "0 - 100 %";
            h.samples = &d;
            h.scale = 1.0;
            h.color = canvas.theme.colors[11 + i % 8];
            h.metric_id = i;
            h.sub_index = i < 8 ? i / 3 : -1;  // groups of three, then single lanes
            scene.series.push_back(h);
        }
        install(std::move(s), shot);
        return scene;
    }

    // Allocations of `counted` renders after `warm_up` ones; each picture
    // is read back uncounted.
    long frames_allocations(int warm_up, int counted) {
        long allocations = 0;
        for (int frame = 0; frame < warm_up + counted; ++frame) {
            g_allocations = 0;
            g_counting = frame >= warm_up;
            canvas.scene->advance(0.0);
            canvas.render(main_id(), main_frame_buffer(), nullptr);
            g_counting = false;
            allocations += g_allocations.load();
            read_back();
        }
        return allocations;
    }

    std::vector<std::vector<SeriesSample>> data;
};

TEST_F(HistoryAllocations, SteadyTiltedFramesAllocateNothing) {
    attach(test::simulated_monitor(5));
    HistoryScene& scene = open_tilted();
    EXPECT_EQ(frames_allocations(3, 5), 0) << "still";
    ASSERT_EQ(scene.view.orbit.tilt(), 1.0);
    ASSERT_EQ(scene.view.order.size(), size_t(HistoryView3d::kMaxSeries));
    ASSERT_GT(scene.view.picks.size(), size_t(HistoryView3d::kMaxSeries));

    // The legend rows and ribbons change order as the camera turns round;
    // the first turn grows the batches to the largest pose, the second
    // repeats its poses.
    int step = 0;
    scene.pose = [&step](HistoryView3d& v) { v.orbit.yaw_target = 30.0 * (step++ % 12); };
    EXPECT_EQ(frames_allocations(12, 12), 0) << "turning";
}

}  // namespace
}  // namespace zt::view

// The processor scene on the simulated machine and on scripted metrics:
// what it reads, lays out, draws, hits and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/format.h"
#include "cpu_scene_rig.h"

namespace zt::test {
namespace {

using view::CpuScene;
using view::Rect;

TEST_F(CpuRig, PicturesAtTheUsualSizes) {
    attach(simulated_monitor(5));
    const uint32_t sizes[][2] = {{1000, 700}, {1280, 800}, {1400, 900}, {560, 420}};
    for (const auto& wh : sizes) {
        for (uint32_t theme : {0u, 1u}) {
            for (bool three_d : {false, true}) {
                const SceneShot s = shot_at(wh[0], wh[1], three_d, theme, true);
                SCOPED_TRACE(s.picture);
                const Picture p = shoot_cpu(s);
                ASSERT_EQ(p.width, wh[0]);
            }
        }
    }
}

}  // namespace
}  // namespace zt::test

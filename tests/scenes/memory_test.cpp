// The memory scene on the simulated machine: layout, panels, items, hit
// test, input and pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scenes/memory.h"
#include "scene_rig.h"

namespace zt::test {
namespace {

using view::MemoryScene;

class MemorySceneTest : public SceneRig {
protected:
    MemoryScene& open_memory(const SceneShot& shot) {
        view::Scene* s = open(ZT_SCENE_MEMORY, shot);
        EXPECT_NE(s, nullptr);
        return static_cast<MemoryScene&>(*s);
    }
};

TEST_F(MemorySceneTest, Pictures) {
    attach(simulated_monitor(90));
    struct Size {
        uint32_t w, h;
        float scale;
    };
    for (const Size& size : {Size{1280, 800, 1.0f}, Size{1024, 640, 1.0f}, Size{800, 600, 2.0f}}) {
        for (uint32_t theme : {0u, 1u}) {
            for (bool three_d : {false, true}) {
                SceneShot shot;
                shot.width = size.w;
                shot.height = size.h;
                shot.scale = size.scale;
                shot.theme = theme;
                shot.three_d = three_d;
                shot.picture = scene_picture_name("memory", size.w, size.h, theme, three_d);
                SCOPED_TRACE(shot.picture);
                shoot_scene(ZT_SCENE_MEMORY, shot);
            }
        }
    }
}

}  // namespace
}  // namespace zt::test

// The scene factory: the six kinds answer a scene of that kind, the rest null.
#include "view/scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace zt::view {
namespace {

TEST(MakeScene, AnswersASceneOfEachKindAndNullForTheRest) {
    const uint32_t never[] = {5, 6, 7, 8, 10, 11, 0xFFFFFFFF};
    for (const uint32_t kind : never) EXPECT_EQ(make_scene(kind), nullptr) << kind;
    for (const uint32_t kind : {0u, 1u, 2u, 3u, 4u, 9u}) {
        const std::unique_ptr<Scene> s = make_scene(kind);
        ASSERT_NE(s, nullptr) << kind;
        EXPECT_EQ(s->kind(), kind);
        // The base defaults: the default options, size 0 by 0 until resized.
        EXPECT_EQ(s->options.size, 24u);
        EXPECT_EQ(s->options.three_d, 0u);
        EXPECT_EQ(s->options.window_s, 60);
        EXPECT_EQ(s->width, 0.0f);
        EXPECT_EQ(s->height, 0.0f);
    }
}

}  // namespace
}  // namespace zt::view

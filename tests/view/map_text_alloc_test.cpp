// Steady-state text frames allocate nothing: measuring, fit hits, cached
// and uncached draws of glyphs already in the atlas, and the flush.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/counting_new.h"
#include "gfx_fixture.h"
#include "view/map_text.h"

namespace zt::test {
namespace {

using view::MapText;

class TextAllocations : public GfxTest {};

TEST_F(TextAllocations, SteadyFramesAllocateNothing) {
    view::FontSet fonts;
    ASSERT_TRUE(fonts.load());
    MapText text;
    ASSERT_TRUE(text.init(fonts));
    view::TextFitCache fit;
    Target target = make_target(320, 200);
    std::vector<std::string> labels;
    for (int i = 0; i < 300; ++i) labels.push_back("core " + std::to_string(i) + " \xC2\xB7 42 %");

    long counted = -1;
    for (int frame = 0; frame < 6; ++frame) {
        if (frame == 4) {
            g_allocations = 0;
            g_counting = true;
        }
        clear_view(0, target, 320, 200, 0x000000ff);
        text.begin_frame(1);
        text.recycle_atlas();
        // 300 runs: the last 44 are past the run cache and laid out anew;
        // odd frames move one run by a pixel, so its slot is stored again.
        for (int i = 0; i < 300; ++i) {
            const float x = float(i % 4) * 80 + (i == 3 && frame % 2 == 1 ? 1.0f : 0.0f);
            text.draw({uint32_t(i % 7), 10, 0}, labels[size_t(i)], {1, 1, 1, 1}, MapText::kNoClip, x,
                      float(i / 4 % 20) * 10);
        }
        float width = view::measure_text(fonts, {0, 12, 0}, labels[7]);
        width += fit.fit(fonts, {0, 12, 0}, labels[9], 40).width;
        EXPECT_GT(width, 0);
        text.flush(0, 320, 200);
        if (frame == 4) {
            g_counting = false;
            counted = g_allocations.load();
        }
        gfx::frame();
    }
    EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace zt::test

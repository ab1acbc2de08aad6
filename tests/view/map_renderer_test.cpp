// The map renderer through the real graphics layer: shapes rendered into
// black targets and probed pixel by pixel, and the numbers it keeps.
#include "view/map_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "core/log_capture.h"
#include "gfx_fixture.h"
#include "oblique_view.h"
#include "pictures.h"
#include "view/fonts.h"
#include "view/map_text.h"

namespace zt::test {
namespace {

using zt::view::build_patch_mesh;
using zt::view::Color;
using zt::view::MapRenderer;
using zt::view::MapText;
using zt::view::MeshVertex;
using zt::view::PatchInstance;
using zt::view::PatchView;
using zt::view::ShapeCapture;

constexpr float kPi = std::numbers::pi_v<float>;
// What an untouched pixel reads back as: render() clears with 0x000000ff, opaque black in RGBA
// order, so alpha is 255 here too.
constexpr uint32_t kBlack = argb(255, 0, 0, 0);
constexpr uint32_t kRedPx = argb(255, 255, 0, 0);
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};
// Stands in for the stroke wherever only a fill is wanted; the tests pass it together with a
// stroke width of 0.
constexpr Color kNone{};

// The pixel is packed with alpha in the top byte, then red, green and blue, so 0xffff0000 gives
// 255 at shift 16 and 0 at shift 8.
int channel(uint32_t px, int shift) { return int((px >> shift) & 0xff); }
int red(uint32_t px) { return channel(px, 16); }
int green(uint32_t px) { return channel(px, 8); }
int blue(uint32_t px) { return channel(px, 0); }
int alpha(uint32_t px) { return channel(px, 24); }

// Device pixels as read back from the target, in rows of w. Coordinates given to at() are device
// pixels too, so at a ratio of 2 logical x 10 is column 20.
struct Picture {
    uint16_t w = 0, h = 0;
    std::vector<uint8_t> px;
    uint32_t at(int x, int y) const { return bgra_at(px, w, x, y); }
};

// The layer's read-back of a colour as bytes.
uint32_t as_pixel(const Color& c) {
    // Rounds to the nearest byte: 0.2 gives 51 and 0.6 gives 153. There is no clamping, so
    // components have to stay within 0 to 1.
    auto byte = [](float v) { return uint32_t(std::lround(v * 255.0f)); };
    return argb(byte(c.a), byte(c.r), byte(c.g), byte(c.b));
}

// Width and height are device pixels; the renderer is told the size divided by the ratio. The
// tests fill this by position, so the order of the fields matters.
struct TargetSetup {
    uint16_t w = 32, h = 32;
    float ratio = 1.0f;
    bool depth = false;
    uint64_t msaa = 0;  // gfx::kTextureRtMsaaX4 or 0
};

// Gives every test a renderer of its own that is already initialised, so settings a test leaves in
// it, such as a view or pattern colours, do not reach the next one.
class MapRendererTest : public GfxTest {
protected:
    void SetUp() override {
        GfxTest::SetUp();
        ASSERT_TRUE(renderer.init());
    }
    // Undoes SetUp in reverse: the renderer lets go of its GPU objects while the graphics layer of
    // the base fixture is still up.
    void TearDown() override {
        renderer.release_gpu();
        GfxTest::TearDown();
    }

    // One frame into a black target: begin_frame at the target's logical
    // size, `queue`, flush with `text`; read back and kept as
    // map_renderer-<name>.png.
    Picture render(const std::string& name, TargetSetup setup, const std::function<void(MapRenderer&)>& queue,
                   MapText* text = nullptr) {
        // The second slot is filled only when a depth buffer is asked for; n tells the framebuffer
        // how many entries count.
        gfx::TextureHandle tex[2];
        tex[0] = gfx::createTexture2D(setup.w, setup.h, false, 1, gfx::TextureFormat::BGRA8,
                                      gfx::kTextureRt | gfx::kTextureReadBack | setup.msaa);
        uint8_t n = 1;
        // The depth buffer takes the same MSAA flag as the colour texture, since the attachments
        // of one framebuffer must agree in their sample count.
        if (setup.depth)
            tex[n++] = gfx::createTexture2D(setup.w, setup.h, false, 1, gfx::TextureFormat::D24S8,
                                            gfx::kTextureRt | gfx::kTextureRtWriteOnly | setup.msaa);
        // With true the framebuffer takes over the textures, so destroying fb at the end is enough
        // and tex must not be destroyed on its own.
        gfx::FrameBufferHandle fb = gfx::createFrameBuffer(n, tex, true);
        EXPECT_TRUE(gfx::isValid(fb));
        Target t{fb, tex[0]};
        clear_view(0, t, setup.w, setup.h, 0x000000ff);
        // The renderer works in logical units: a 64 pixel target at ratio 2 is begun as 32 units
        // wide. This comes before the callback because begin_frame empties the batches.
        renderer.begin_frame(0, setup.w / setup.ratio, setup.h / setup.ratio, setup.ratio);
        // The text's frame has to be open before the callback runs, as the callback may draw text
        // into it.
        if (text != nullptr) {
            text->begin_frame(setup.ratio);
            text->recycle_atlas();
        }
        // The callback may flush by itself in between; the flush after it then submits only what
        // has been queued since.
        queue(renderer);
        renderer.flush(text);
        // The pixels are copied out before fb, and the texture with it, is destroyed, so the
        // returned picture does not depend on the target.
        Picture p{setup.w, setup.h, read_pixels(tex[0], setup.w, setup.h)};
        EXPECT_TRUE(save_picture("map_renderer-" + name, p.px.data(), p.w, p.h));
        gfx::destroy(fb);
        return p;
    }

    MapRenderer renderer;
};

// ---- rectangles ----

TEST_F(MapRendererTest, RectangleFillsItsPixelsExactly) {
    // An edge at 8 with a width of 16 spans 8 to 24, so 8 is the first and 23 the last pixel
    // covered in both directions.
    Picture p = render("rect-fill", {}, [](MapRenderer& r) {
        r.rect(kRed, kNone, nullptr, 8, 8, 16, 16, 0, 0);
    });
    EXPECT_EQ(p.at(10, 10), kRedPx);
    for (int y = 8; y < 24; ++y) {
        EXPECT_EQ(p.at(7, y), kBlack);
        EXPECT_EQ(p.at(8, y), kRedPx);
        EXPECT_EQ(p.at(23, y), kRedPx);
        EXPECT_EQ(p.at(24, y), kBlack);
    }
    EXPECT_EQ(p.at(16, 7), kBlack);
    EXPECT_EQ(p.at(16, 24), kBlack);
}

TEST_F(MapRendererTest, RectangleEdgeBetweenPixelsCoversHalf) {
    // The left edge at 8.5 cuts pixel 8 in half: half of 255 is about 0x80. Pixel 9 lies wholly
    // inside.
    Picture p = render("rect-half-pixel", {}, [](MapRenderer& r) {
        r.rect(kRed, kNone, nullptr, 8.5f, 8, 16, 16, 0, 0);
    });
    EXPECT_NEAR(red(p.at(8, 16)), 0x80, 2);
    EXPECT_EQ(p.at(9, 16), kRedPx);
}

TEST_F(MapRendererTest, HalfAlphaFillIsPremultipliedOnce) {
    Picture p = render("rect-half-alpha", {}, [](MapRenderer& r) {
        r.rect({1, 0, 0, 0.5f}, kNone, nullptr, 8, 8, 16, 16, 0, 0);
    });
    EXPECT_NEAR(red(p.at(16, 16)), 0x80, 1);  // 0x40 if alpha were applied twice
}

TEST_F(MapRendererTest, StrokeCoversItsWidthInsideTheEdge) {
    // A stroke of 2 on an edge at 8 takes columns 8 and 9 and leaves 10 to the fill. Nothing is
    // painted at 7, so the stroke does not widen the rectangle.
    Picture p = render("rect-stroke", {}, [](MapRenderer& r) {
        r.rect(kRed, kGreen, nullptr, 8, 8, 16, 16, 0, 2);
    });
    const uint32_t green_px = argb(255, 0, 255, 0);
    EXPECT_EQ(p.at(7, 16), kBlack);
    EXPECT_EQ(p.at(8, 16), green_px);
    EXPECT_EQ(p.at(9, 16), green_px);
    EXPECT_EQ(p.at(10, 16), kRedPx);
    EXPECT_EQ(p.at(16, 9), green_px);
    EXPECT_EQ(p.at(16, 10), kRedPx);
}

TEST_F(MapRendererTest, RoundedCornerLeavesTheCornerPixelBlack) {
    // Radius 8 on a side of 16 makes a circle around (16, 16). The centre of pixel (8, 8) is 7.5 x
    // 1.414 = 10.6 away from there, well beyond the radius, so not even the anti-aliased rim
    // reaches it.
    Picture p = render("rect-radius", {}, [](MapRenderer& r) {
        r.rect(kRed, kNone, nullptr, 8, 8, 16, 16, 8, 0);
    });
    EXPECT_EQ(p.at(8, 8), kBlack);
    EXPECT_EQ(p.at(23, 23), kBlack);
    EXPECT_EQ(p.at(16, 16), kRedPx);
}

TEST_F(MapRendererTest, ClipCutsBetweenPixels) {
    // A clip is left, top, right and bottom edge, not a size. The right edge at 12 makes 11 the
    // last column shown, with no soft transition.
    const float clip[4] = {0, 0, 12, 32};
    Picture p = render("rect-clip", {}, [&](MapRenderer& r) {
        r.rect(kRed, kNone, clip, 8, 8, 16, 16, 0, 0);
    });
    EXPECT_EQ(p.at(11, 16), kRedPx);
    EXPECT_EQ(p.at(12, 16), kBlack);
}

// ---- lines ----

struct LineCase {
    // The y and the width are logical units while the rows are device rows, which lets one table
    // cover different pixel ratios.
    const char* name;
    float ratio, y, width;
    std::vector<std::pair<int, int>> rows;  // device row, expected red (±2)
};

TEST_F(MapRendererTest, LinesCoverTheirWidthInDeviceRows) {
    // Expected values follow from coverage. A width of 1 at y 20.0 spans 19.5 to 20.5, half of
    // rows 19 and 20 each. At ratio 2, y 20.25 and width 0.5 become 40.5 and 1 device pixel, which
    // fills row 40 exactly.
    const LineCase cases[] = {
        {"line-centred", 1, 20.5f, 1, {{19, 0}, {20, 255}, {21, 0}}},
        {"line-on-edge", 1, 20.0f, 1, {{18, 0}, {19, 0x80}, {20, 0x80}, {21, 0}}},
        {"line-thin", 1, 20.5f, 0.5f, {{19, 0}, {20, 0x80}, {21, 0}}},
        {"line-thin-ratio2", 2, 20.25f, 0.5f, {{39, 0}, {40, 255}, {41, 0}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        TargetSetup setup;
        setup.w = setup.h = 64;
        setup.ratio = c.ratio;
        // The line runs from x 2 to 28 and is probed at logical x 10, away from both ends, so that
        // the caps do not influence the rows.
        Picture p = render(c.name, setup, [&](MapRenderer& r) { r.line(kRed, 2, c.y, 28, c.y, c.width); });
        for (auto [row, value] : c.rows) EXPECT_NEAR(red(p.at(int(10 * c.ratio), row)), value, 2) << "row " << row;
    }
}

// ---- area slices ----

TEST_F(MapRendererTest, AreaSliceFillsDownToTheBaseline) {
    // The slice goes from (0, 10) to (32, 10) along its top, and the last number is the baseline
    // at y 30. Rows 10 to 29 are therefore filled, and the outer columns are probed to show that
    // the sides are not faded.
    Picture p = render("area-flat", {}, [](MapRenderer& r) {
        r.area_slice(kRed, nullptr, 0, 10, 32, 10, 30);
    });
    for (int x : {0, 16, 31}) {
        EXPECT_EQ(p.at(x, 9), kBlack);
        EXPECT_EQ(p.at(x, 10), kRedPx);
        EXPECT_EQ(p.at(x, 29), kRedPx);
        EXPECT_EQ(p.at(x, 30), kBlack);
    }
}

TEST_F(MapRendererTest, AreaSliceAboveTheClipTopStartsThere) {
    // The top of the slice at 10 lies above the clip's top at 20, so the fill has to begin with a
    // hard edge at 20. The clip's bottom at 40 is below the baseline, which still ends the fill at
    // 30.
    const float clip[4] = {0, 20, 32, 40};
    Picture p = render("area-clip-top", {}, [&](MapRenderer& r) {
        r.area_slice(kRed, clip, 0, 10, 32, 10, 30);
    });
    EXPECT_EQ(p.at(16, 19), kBlack);
    EXPECT_EQ(p.at(16, 20), kRedPx);
    EXPECT_EQ(p.at(16, 29), kRedPx);
    EXPECT_EQ(p.at(16, 30), kBlack);
}

TEST_F(MapRendererTest, AreaSliceUnderASlopeIsAntiAliased) {
    Picture p = render("area-slope", {}, [](MapRenderer& r) {
        r.area_slice(kRed, nullptr, 0, 10, 32, 20, 30);
    });
    // The top edge is y = 10 + 10 x / 32. At the centre of column 16, x = 16.5, that is 15.16, so
    // 0.84 of row 15 is covered: 0.84 x 255 is about 215.
    EXPECT_NEAR(red(p.at(16, 15)), 215, 3);
    EXPECT_EQ(p.at(16, 14), kBlack);
    EXPECT_EQ(p.at(16, 16), kRedPx);
}

// ---- flat patches ----

PatchInstance flat_patch(float x0, float z0, float x1, float z1, Color fill) {
    // The rectangle is given by its two corners in the x and z of the ground plane; in the default
    // screen view z runs down the picture. Heights and outline keep their defaults.
    PatchInstance p;
    p.rect[0] = x0, p.rect[1] = z0, p.rect[2] = x1, p.rect[3] = z1;
    p.fill = fill;
    return p;
}

PatchInstance ring_patch(float inner, float outer, float start, float sweep, Color fill) {
    PatchInstance p;
    // A ring is inner radius, outer radius, start angle and sweep, the angles in radians. It is
    // read as a ring only while patch_view.ring_mode is 1, and its centre comes from the view, not
    // from the patch.
    p.ring[0] = inner, p.ring[1] = outer, p.ring[2] = start, p.ring[3] = sweep;
    p.fill = fill;
    return p;
}

TEST_F(MapRendererTest, FlatRectanglePatch) {
    const Color fill{0.2f, 0.6f, 1.0f, 1.0f};
    Picture p = render("patch-rect", {}, [&](MapRenderer& r) {
        r.patches.push_back(flat_patch(10, 10, 30, 20, fill));
        // A flush draws with the patch_view as it is at that moment, so the first patch has to go
        // out before the matrix is changed. Doubling every element also doubles w, and the
        // division by w cancels it.
        r.flush(nullptr);
        // The same view with clip w = 2 everywhere: the same pixels.
        for (float& m : r.patch_view.matrix) m *= 2;
        r.patches.push_back(flat_patch(10, 24, 30, 30, fill));
    });
    for (int y : {15, 27}) {
        EXPECT_EQ(p.at(20, y), as_pixel(fill));
        EXPECT_EQ(p.at(9, y), kBlack);
        EXPECT_EQ(p.at(10, y), as_pixel(fill));
        EXPECT_EQ(p.at(29, y), as_pixel(fill));
        EXPECT_EQ(p.at(30, y), kBlack);
    }
    EXPECT_EQ(p.at(20, 23), kBlack);
    EXPECT_EQ(p.at(20, 24), as_pixel(fill));
}

TEST_F(MapRendererTest, RingSectorCoversItsQuarterOnly) {
    Picture p = render("patch-sector", {64, 64}, [&](MapRenderer& r) {
        // The centre and mode belong to the view and hold for every patch of the flush.
        r.patch_view.ring_centre[0] = 32;
        r.patch_view.ring_centre[1] = 32;
        r.patch_view.ring_mode = 1;
        r.patches.push_back(ring_patch(8, 16, 0, kPi / 2, kRed));
    });
    // The pixel's centre is 8.5 right of and below the ring's centre, at radius 12.0, inside the
    // band of 8 to 16. Angles grow clockwise because y points down the screen.
    EXPECT_EQ(p.at(40, 40), kRedPx);  // 45 degrees clockwise from +x
    // This pixel and the next are at radius 12.5, within the band, so only the angle can keep them
    // black.
    EXPECT_EQ(p.at(19, 32), kBlack);
    EXPECT_EQ(p.at(32, 19), kBlack);
    // Here the angle fits but the radius is 4.5 x 1.414 = 6.4, short of the inner 8.
    EXPECT_EQ(p.at(36, 36), kBlack);  // inside the inner radius
}

TEST_F(MapRendererTest, CentredOutlineStraddlesTheRingsEdge) {
    const Color fill{0, 0, 1, 1}, outline{1, 1, 0, 1};
    Picture p = render("patch-ring-outline", {64, 64}, [&](MapRenderer& r) {
        r.patch_view.ring_centre[0] = 32;
        r.patch_view.ring_centre[1] = 32.5f;  // row 32's centre line
        r.patch_view.ring_mode = 1;
        PatchInstance ring = ring_patch(4, 16, 0, 2 * kPi, fill);
        // The outline is 4 wide and, through the true in the style code, centred on the outer
        // radius of 16. It covers radii 14 to 18 instead of lying wholly inside the edge.
        ring.height[2] = 4;
        ring.height[3] = zt::view::patch_style_code(0, true, 0);
        ring.outline = outline;
        r.patches.push_back(ring);
    });
    // Pixel 32 +- r - 0.5 of row 32 has its centre at radius r.
    for (int sign : {1, -1}) {
        // For radius 15.5 this gives column 47 on the right and 16 on the left, whose centres 47.5
        // and 16.5 are both 15.5 away from 32.
        auto at_radius = [&](float radius) { return p.at(int(32 + float(sign) * radius - 0.5f), 32); };
        EXPECT_EQ(at_radius(15.5f), as_pixel(outline));
        EXPECT_EQ(at_radius(17.5f), as_pixel(outline));
        EXPECT_EQ(at_radius(12.5f), as_pixel(fill));
        EXPECT_EQ(at_radius(19.5f), kBlack);
    }
}

TEST_F(MapRendererTest, StripesShowOnlyOnceTheirColourIsSet) {
    const Color fill{0.2f, 0.4f, 0.6f, 1.0f};
    Picture p = render("patch-stripes", {96, 48}, [&](MapRenderer& r) {
        // Two flushes in one frame: the colour is taken at each.
        PatchInstance sea = flat_patch(4, 4, 44, 44, fill);
        sea.height[3] = zt::view::patch_style_code(1, false, 0);
        r.patches.push_back(sea);
        r.flush(nullptr);
        // Until here the pattern colour has alpha 0, so the first patch asks for stripes but shows
        // none. Setting the colour after the flush leaves that patch plain.
        r.patterns.sea_color = {1, 1, 1, 1};
        // The vector holds a copy of the first patch, so the same variable can be moved 48 to the
        // right and queued again as the second one.
        sea.rect[0] += 48, sea.rect[2] += 48;
        r.patches.push_back(sea);
    });
    int plain = 0, striped = 0, brightest = 0;
    // Probes start 2 pixels inside the patch's edges at 4 and 44, so that the anti-aliased border
    // is not counted as a stripe.
    for (int y = 6; y < 42; ++y) {
        for (int x = 6; x < 42; ++x) {
            plain += p.at(x, y) != as_pixel(fill);
            const uint32_t s = p.at(x + 48, y);
            striped += s != as_pixel(fill);
            brightest = std::max(brightest, red(s));
            // The stripes are mixed into the fill and must not make the patch translucent.
            EXPECT_EQ(alpha(s), 255);
        }
    }
    EXPECT_EQ(plain, 0);
    // Stripes 1 unit wide every 9, anti-aliased over about a pixel.
    EXPECT_GT(striped, 36 * 36 / 9);
    // Of 1296 probed pixels a stripe every 9 units touches at least 144, and more with the soft
    // edges; 648 would mean that the stripes swamp the fill.
    EXPECT_LT(striped, 36 * 36 / 2);
    EXPECT_GT(brightest, 200);
}

TEST_F(MapRendererTest, StyleCodeChoosesThePattern) {
    using zt::view::patch_style_code;
    struct Case {
        // The raw code as it goes into height[3]; the last case uses 4.0 directly, a code with no
        // pattern behind it.
        float code;
        bool striped;
    };
    const Case cases[] = {
        {patch_style_code(0, false, 0), false},     {patch_style_code(1, false, 0), true},
        {patch_style_code(2, false, 0), true},      {patch_style_code(3, false, 0), false},  // not faded in yet
        {patch_style_code(3, false, 1), true},      {patch_style_code(1, true, 0), true},
        {4.0f, false},
    };
    const Color fill{0.2f, 0.4f, 0.6f, 1.0f};
    // Seven cases, each in a cell 32 pixels wide, make a picture of 224 by 32.
    const int n = int(std::size(cases));
    Picture p = render("patch-patterns", {uint16_t(32 * n), 32}, [&](MapRenderer& r) {
        // All pattern colours are opaque white, so a plain result can only come from the style
        // code.
        r.patterns.sea_color = r.patterns.hatch_color = r.patterns.survey_color = {1, 1, 1, 1};
        for (int i = 0; i < n; ++i) {
            PatchInstance patch = flat_patch(float(32 * i + 2), 2, float(32 * i + 30), 30, fill);
            patch.height[3] = cases[i].code;
            r.patches.push_back(patch);
        }
    });
    for (int i = 0; i < n; ++i) {
        // Counts over the inner 24 x 24 pixels of a cell, 2 in from the patch's edge. Stripes have
        // to change more than 576 / 12 = 48 of them.
        int changed = 0;
        for (int y = 4; y < 28; ++y)
            for (int x = 32 * i + 4; x < 32 * i + 28; ++x) changed += p.at(x, y) != as_pixel(fill);
        // Plain patches keep every pixel; stripes change a good share.
        if (cases[i].striped)
            EXPECT_GT(changed, 24 * 24 / 12) << "code " << cases[i].code;
        else
            EXPECT_EQ(changed, 0) << "code " << cases[i].code;
    }
}

// ---- 3-D ----

PatchInstance block(float x0, float z0, float x1, float z1, float top, Color fill) {
    PatchInstance p = flat_patch(x0, z0, x1, z1, fill);
    // height[1] is the top of the block, its base staying at the default. The walls then run from
    // the base up to it.
    p.height[1] = top;
    p.outline = {0, 0, 0, 0.5f};
    return p;
}

// The parameter is the MSAA flag for both attachments, as single and multisampled targets have to
// give the same pixels away from the edges.
class MapRenderer3dTest : public MapRendererTest, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(MapRenderer3dTest, BlocksAreLitAndDepthTested) {
    const Oblique cam{128, 96, 20, 20, 2.0f};
    const Color near_fill{0.8f, 0.6f, 0.2f, 1.0f}, far_fill{0.2f, 0.8f, 0.4f, 1.0f};
    // The near block goes first; the tall one behind covers its top on
    // screen but lies further away.
    const PatchInstance near_block = block(8, 28, 32, 38, 6, near_fill);
    const PatchInstance far_block = block(10, 4, 30, 24, 16, far_fill);
    TargetSetup setup{128, 96, 1, true, GetParam()};
    // The name depends on the parameter, so one run does not overwrite the other's picture.
    const std::string name = GetParam() != 0 ? "patch-blocks-msaa4" : "patch-blocks";
    Picture p = render(name, setup, [&](MapRenderer& r) {
        r.patch_view = cam.view();
        // The far block is drawn last. Without the depth test it would paint over the near block's
        // top, and the first probe below would read the far fill.
        r.patches = {near_block, far_block};
    });
    auto pixel = [&](float x, float y, float z) {
        auto s = cam.project(x, y, z);
        // A failed expectation does not stop the test, so the coordinates are also clamped to keep
        // the read within the picture.
        EXPECT_TRUE(s[0] >= 0 && s[0] < setup.w && s[1] >= 0 && s[1] < setup.h);
        return p.at(std::clamp(int(s[0]), 0, setup.w - 1), std::clamp(int(s[1]), 0, setup.h - 1));
    };
    // Arguments are x, height and z. Tops are expected at exactly their fill, since shading
    // applies to the walls only.
    EXPECT_EQ(pixel(20, 6, 30), as_pixel(near_fill));  // near top, in front of the far wall
    EXPECT_EQ(pixel(20, 16, 14), as_pixel(far_fill));
    const uint32_t wall = pixel(20, 3, 38);  // its front wall, facing +z
    const float fill[3] = {near_fill.r, near_fill.g, near_fill.b};
    const int got[3] = {red(wall), green(wall), blue(wall)};
    for (int i = 0; i < 3; ++i) {
        // A lit wall lies between 0.62 and 0.905 of its fill, give or take one for rounding. For
        // the red of 0.8, which is 204, that allows 125 to 185.
        EXPECT_GE(got[i], int(0.62f * fill[i] * 255) - 1) << i;
        EXPECT_LE(got[i], int(0.905f * fill[i] * 255) + 1) << i;
    }
    EXPECT_EQ(alpha(wall), 255);
}

// Runs each test of the class once on a plain target and once with four samples.
INSTANTIATE_TEST_SUITE_P(Targets, MapRenderer3dTest, ::testing::Values(uint64_t{0}, gfx::kTextureRtMsaaX4));

// ---- immediate meshes ----

// A quad of face code 1 over the whole unit box in u and the given v, w.
std::vector<MeshVertex> wall_quad(float v0, float v1, float w0, float w1) {
    // Each vertex is a position (u, v, w) inside the patch's box followed by a normal whose first
    // number is the face code. The corners go around the quad, as kQuadIndices expects.
    return {{{0, v0, w0}, {1, 0, 0}}, {{1, v0, w0}, {1, 0, 0}}, {{1, v1, w1}, {1, 0, 0}}, {{0, v1, w1}, {1, 0, 0}}};
}
// Two triangles, 0-1-2 and 2-3-0, sharing the diagonal between corners 0 and 2.
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 2, 3, 0};

TEST_F(MapRendererTest, MeshWallAtFullAmbientKeepsItsFill) {
    const Oblique cam{128, 96, 20, 20, 2.0f};
    const Color fill{0.8f, 0.6f, 0.2f, 1.0f};
    bool drawn = false;
    Picture p = render("mesh-wall", {128, 96, 1, true, 0}, [&](MapRenderer& r) {
        r.patch_view = cam.view();
        // Ambient 1 with diffuse 0 takes the light's direction out, so the wall can be compared
        // with its fill exactly instead of within a range.
        r.patch_view.ambient = 1;
        r.patch_view.diffuse = 0;
        PatchInstance box = block(8, 10, 32, 30, 20, fill);
        // With v fixed at 1 the quad stands on the side at z 30, and w from 0 to 1 raises it from
        // the base to the top at 20. The point probed below is halfway up.
        drawn = r.mesh(box, wall_quad(1, 1, 0, 1), kQuadIndices, nullptr);  // the front side
    });
    EXPECT_TRUE(drawn);
    auto s = cam.project(20, 10, 30);
    EXPECT_EQ(p.at(int(s[0]), int(s[1])), as_pixel(fill));
}

TEST_F(MapRendererTest, MeshFloorQuadIsScissoredByItsClip) {
    // A floor quad: w is 0 throughout, so its edges in w do not count.
    const std::vector<MeshVertex> floor = {
        {{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {1, 0, 0}}, {{1, 1, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}}};
    // The fractions are dropped at all four sides: left 10.7 becomes 10, and right 30.9 becomes
    // 30, which is the first column outside. That leaves columns 10 to 29 and rows 5 to 19.
    const float clip[4] = {10.7f, 5.2f, 30.9f, 20.4f};
    bool drawn = false;
    Picture p = render("mesh-clip", {40, 30}, [&](MapRenderer& r) {
        // The patch reaches one unit beyond the 40 x 30 target all around, so its own edges stay
        // out of sight and only the clip can bound the red.
        drawn = r.mesh(flat_patch(-1, -1, 41, 31, kRed), floor, kQuadIndices, clip);
    });
    EXPECT_TRUE(drawn);
    int outside = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool in = x >= 10 && x <= 29 && y >= 5 && y <= 19;
            if (in)
                EXPECT_EQ(p.at(x, y), kRedPx) << x << "," << y;
            else
                outside += p.at(x, y) != kBlack;
        }
    }
    EXPECT_EQ(outside, 0);
}

TEST_F(MapRendererTest, MeshClipOffTheLeftKeepsItsRightEdge) {
    const std::vector<MeshVertex> floor = {
        {{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {1, 0, 0}}, {{1, 1, 0}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}}};
    // The clip has to be cut at the target's left edge, not moved there: moving its width of 30 to
    // x 0 would fill up to column 29, while the right edge belongs at 20.
    const float clip[4] = {-10, 0, 20, 30};
    Picture p = render("mesh-clip-left", {40, 30}, [&](MapRenderer& r) {
        EXPECT_TRUE(r.mesh(flat_patch(-1, -1, 41, 31, kRed), floor, kQuadIndices, clip));
    });
    EXPECT_EQ(p.at(0, 15), kRedPx);
    EXPECT_EQ(p.at(19, 15), kRedPx);
    EXPECT_EQ(p.at(20, 15), kBlack);
}

TEST_F(MapRendererTest, MeshRefusesWhatItCannotDraw) {
    const auto quad = wall_quad(0, 1, 0, 1);
    // The quad has vertices 0 to 3, so index 4 points past the end and the whole mesh is refused.
    const std::vector<uint16_t> past_the_end = {0, 1, 4};
    Picture p = render("mesh-refused", {}, [&](MapRenderer& r) {
        const PatchInstance box = flat_patch(0, 0, 32, 32, kRed);
        EXPECT_FALSE(r.mesh(box, {}, kQuadIndices, nullptr));
        EXPECT_FALSE(r.mesh(box, quad, {}, nullptr));
        EXPECT_FALSE(r.mesh(box, quad, past_the_end, nullptr));
        r.gpu_on = false;
        EXPECT_FALSE(r.mesh(box, quad, kQuadIndices, nullptr));
        // Switched back on so that the flush at the end of render() works as usual; the black
        // pixel then shows that no refused mesh was left behind.
        r.gpu_on = true;
    });
    EXPECT_EQ(p.at(16, 16), kBlack);
    MapRenderer bare;  // never initialised: no patch program
    EXPECT_FALSE(bare.mesh(flat_patch(0, 0, 1, 1, kRed), quad, kQuadIndices, nullptr));
}

// ---- images ----

TEST_F(MapRendererTest, ImageKeepsItsTopRowAtTheTopAndScalesByAlpha) {
    // Point sampling keeps the enlarged rows sharp: each of the 4 texels covers 8 pixels, so row 2
    // shows the first texel row and row 30 the last, unmixed.
    constexpr uint64_t kPoint = gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp;
    // An uploaded texture, its first row red (BGRA), the rest blue.
    std::vector<uint8_t> src(4 * 4 * 4, 0);
    // Bytes 2 and 3 of a BGRA texel are red and alpha; the rest of the buffer is zero already.
    for (int x = 0; x < 4; ++x) src[size_t(x) * 4 + 2] = src[size_t(x) * 4 + 3] = 255;
    for (int i = 4; i < 16; ++i) src[size_t(i) * 4 + 0] = src[size_t(i) * 4 + 3] = 255;
    // gfx::copy takes its own copy of the bytes, so src need not outlive the upload.
    gfx::TextureHandle uploaded = gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::BGRA8, kPoint,
                                                       gfx::copy(src.data(), uint32_t(src.size())));
    ASSERT_TRUE(gfx::isValid(uploaded));
    // A render target drawn the same way by the renderer in a frame before.
    Target drawn = make_target(4, 4, gfx::kTextureRt | kPoint);
    ASSERT_TRUE(gfx::isValid(drawn.fb));
    clear_view(0, drawn, 4, 4, 0x0000ffff);
    renderer.begin_frame(0, 4, 4, 1);
    renderer.rect(kRed, kNone, nullptr, 0, 0, 4, 1, 0, 0);
    renderer.flush(nullptr);
    // The frame is closed here because render() uses view 0 again with another framebuffer, and a
    // view has a single one per frame.
    gfx::frame();

    Picture p = render("image", {128, 32}, [&](MapRenderer& r) {
        r.image(uploaded, 0, 0, 32, 32, 1);
        r.image(uploaded, 32, 0, 32, 32, 0.5f);
        r.image(drawn.color, 64, 0, 32, 32, 1);
        r.image(drawn.color, 96, 0, 32, 32, 0.5f);
        r.image(uploaded, 0, 0, 128, 32, 0);  // nothing at alpha 0
    });
    // Column 16 lies in the uploaded image and 80 in the drawn one; 32 further right is the same
    // image at alpha 0.5. Over black that halves the colour but leaves the target's alpha at 255.
    for (int x : {16, 80}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(p.at(x, 2), kRedPx);
        EXPECT_EQ(p.at(x, 30), argb(255, 0, 0, 255));
        EXPECT_NEAR(red(p.at(x + 32, 2)), 0x80, 1);
        EXPECT_EQ(alpha(p.at(x + 32, 2)), 255);
        EXPECT_NEAR(blue(p.at(x + 32, 30)), 0x80, 1);
    }
    gfx::destroy(uploaded);
    gfx::destroy(drawn.fb);
}

// ---- numbers ----

TEST_F(MapRendererTest, QueueingGuards) {
    const float clip[4] = {0, 0, 10, 10};
    const Color faint{1, 1, 1, 0};
    // Nothing is flushed in this test; it looks at the batches on the CPU, where a refused shape
    // leaves no record.
    renderer.begin_frame(0, 32, 32, 1);
    renderer.rect(kRed, kNone, nullptr, 0, 0, 0, 5, 0, 0);        // no width
    renderer.rect(kRed, kNone, nullptr, 0, 0, 5, -1, 0, 0);       // no height
    renderer.rect(kRed, kNone, nullptr, 0, 0, NAN, 5, 0, 0);      // NaN width
    renderer.rect(faint, kNone, nullptr, 0, 0, 5, 5, 0, 0);       // nothing visible
    renderer.rect(faint, kGreen, nullptr, 0, 0, 5, 5, 0, 0);      // stroke of width 0
    renderer.rect(faint, faint, nullptr, 0, 0, 5, 5, 0, 2);       // invisible stroke
    EXPECT_EQ(renderer.rect_batch().size(), 0u);
    renderer.rect(faint, kGreen, clip, 1, 2, 3, 4, -5, 1);       // stroke only
    ASSERT_EQ(renderer.rect_batch().size(), 1u);
    // This reference is good only until the next rect(), which may make the vector reallocate.
    const auto& r = renderer.rect_batch()[0];
    EXPECT_EQ(r.shape[0], 0.0f);  // a negative radius is no radius (nor an area slice)
    EXPECT_EQ(r.clip[2], 10.0f);
    renderer.rect(kRed, kNone, nullptr, 1, 2, 3, 4, 1, 0);
    // Without a clip the record gets bounds so far out that they never cut, so the batch holds the
    // same kind of record either way.
    EXPECT_EQ(renderer.rect_batch()[1].clip[0], -1e9f);

    renderer.line(faint, 0, 0, 10, 10, 1);
    renderer.line(kRed, 0, 0, 10, 10, 0);
    renderer.line(kRed, 0, 0, 10, 10, NAN);
    EXPECT_EQ(renderer.line_batch().size(), 0u);
    renderer.line(kRed, 0, 0, 10, 10, 1);
    EXPECT_EQ(renderer.line_batch().size(), 1u);

    renderer.area_slice(kRed, clip, 5, 0, 5, 0, 10);  // no width
    renderer.area_slice(kRed, clip, 6, 0, 5, 0, 10);
    renderer.area_slice(faint, clip, 0, 0, 5, 0, 10);
    // Still the two rectangles from above: slices share the rectangles' batch, and all three were
    // refused.
    EXPECT_EQ(renderer.rect_batch().size(), 2u);
    renderer.begin_frame(0, 32, 32, 2);
    renderer.area_slice(kRed, clip, 0, 1, 5, 2, 10);
    ASSERT_EQ(renderer.rect_batch().size(), 1u);
    const auto& a = renderer.rect_batch()[0];
    // A radius of -1 marks a record as an area slice, and the field after it then holds the
    // baseline. This is why rect() must never pass on a negative radius.
    EXPECT_EQ(a.shape[0], -1.0f);
    EXPECT_EQ(a.shape[1], 10.0f);
    // A slice has no stroke, so the stroke's colour carries the exact clip top and bottom, while
    // the clip rectangle itself is widened by a device pixel: 0 - 1/2 = -0.5 and 10 + 1/2 = 10.5.
    EXPECT_EQ(a.stroke.r, 0.0f);   // clip top
    EXPECT_EQ(a.stroke.g, 10.0f);  // clip bottom
    EXPECT_EQ(a.clip[1], -0.5f);   // one pixel at ratio 2
    EXPECT_EQ(a.clip[3], 10.5f);
}

TEST_F(MapRendererTest, BeginFrameDefaultsAndEmptiesTheBatches) {
    renderer.rect(kRed, kNone, nullptr, 0, 0, 5, 5, 0, 0);
    renderer.patches.push_back(flat_patch(0, 0, 1, 1, kRed));
    // A height or ratio of 0 falls back to 1, which keeps later divisions by them defined. The
    // next call shows the same for NaN and negative values.
    renderer.begin_frame(7, 300, 0, 0);
    EXPECT_EQ(renderer.view_id(), 7);
    EXPECT_EQ(renderer.width(), 300.0f);
    EXPECT_EQ(renderer.height(), 1.0f);
    EXPECT_EQ(renderer.pixel_ratio(), 1.0f);
    EXPECT_TRUE(renderer.rect_batch().empty());
    EXPECT_TRUE(renderer.patches.empty());
    renderer.begin_frame(7, NAN, -4, NAN);
    EXPECT_EQ(renderer.width(), 1.0f);
    EXPECT_EQ(renderer.height(), 1.0f);
    EXPECT_EQ(renderer.pixel_ratio(), 1.0f);

    // Maps x from 0..200 to -1..1 by 2/200 = 0.01, and z from 0..100 to 1..-1 by -2/100 = -0.02,
    // so the origin is the top left corner. The matrix is stored by columns, with the offsets
    // last; depth is 0.5 throughout.
    const PatchView v = PatchView::screen(200, 100, 2);
    const float expected[16] = {0.01f, 0, 0, 0, 0, 0, 0, 0, 0, -0.02f, 0, 0, -1, 1, 0.5f, 1};
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(v.matrix[i], expected[i]) << i;
    EXPECT_EQ(v.three_d, 0);
    EXPECT_EQ(v.pixels_per_unit, 2.0f);
    EXPECT_EQ(v.light[1], 1.0f);
    EXPECT_EQ(v.ambient, 1.0f);
    EXPECT_EQ(v.diffuse, 0.0f);
    EXPECT_EQ(v.ring_mode, 0.0f);
    EXPECT_EQ(v.fringe, 1.0f);
}

TEST_F(MapRendererTest, InitSetsTheStripesOnly) {
    const auto& p = renderer.patterns;
    // The first two numbers are the sine and negated cosine of the stripes' angle, about 0.342 and
    // 0.940 for 160 degrees; the third is the spacing.
    EXPECT_NEAR(p.sea_stripes[0], std::sin(160 * kPi / 180), 1e-6);
    EXPECT_NEAR(p.sea_stripes[1], -std::cos(160 * kPi / 180), 1e-6);
    EXPECT_EQ(p.sea_stripes[2], 9.0f);
    EXPECT_EQ(p.hatch_stripes[2], 7.0f);
    EXPECT_NEAR(p.survey_stripes[1], -std::cos(135 * kPi / 180), 1e-6);
    EXPECT_EQ(p.survey_stripes[3], 4.0f);
    // Alpha 0 means that stripes stay invisible until the caller gives them a colour.
    EXPECT_EQ(p.sea_color.a, 0.0f);
    EXPECT_EQ(p.survey_color.a, 0.0f);
    EXPECT_EQ(p.origin[0], 0.0f);
}

TEST_F(MapRendererTest, GpuOffRecordsTheFrameAndDrawsNothing) {
    ShapeCapture first, second;
    auto frame = [&](MapRenderer& r, ShapeCapture& sink, int extra) {
        r.capture = &sink;
        // Turning the GPU off stops the drawing but not the bookkeeping: the flush below still
        // writes to the capture and empties the batches.
        r.gpu_on = false;
        r.rect(kRed, kNone, nullptr, 4, 4, 10, 10, 3, 0);
        const float clip[4] = {0, 0, 32, 32};
        r.area_slice(kRed, clip, 0, 20, 8, 22, 30);
        r.line(kGreen, 0, 1, 30, 2, 1.5f);
        PatchInstance ring = ring_patch(2, 4, 0.5f, 1, kRed);
        ring.rect[0] = 1, ring.height[0] = 2, ring.height[1] = 3;
        r.patches.push_back(ring);
        // Extra rectangles make a capture of another length, for the comparison that has to fail
        // whatever the values are.
        for (int i = 0; i < extra; ++i) r.rect(kRed, kNone, nullptr, 20, 20, 2, 2, 0, 0);
        r.flush(nullptr);
        EXPECT_TRUE(r.patches.empty());
        EXPECT_TRUE(r.rect_batch().empty());
        r.gpu_on = true;
        // The sinks are locals while the renderer lives on in the fixture and is flushed again by
        // render(), so the pointer is taken back here.
        r.capture = nullptr;
    };
    Picture p = render("gpu-off", {}, [&](MapRenderer& r) { frame(r, first, 0); });
    EXPECT_EQ(p.at(8, 8), kBlack);
    // Each shape of the rectangle batch becomes five numbers: x, y, width, height and radius for a
    // rectangle, then both ends of the top and the baseline for a slice. The clip is not recorded.
    const std::vector<float> rects = {4, 4, 10, 10, 3, 0, 20, 8, 22, 30};
    const std::vector<float> lines = {0, 1, 30, 2, 1.5f};
    // Ten numbers per patch: rectangle, radii, angles and heights. The angles are multiplied by
    // the outer radius of 4, turning 0.5 and 1 into arc lengths of 2 and 4, so differences read as
    // distances like the others.
    const std::vector<float> patches = {1, 0, 0, 0, 2, 4, 0.5f * 4, 1 * 4, 2, 3};
    EXPECT_EQ(first.rects, rects);
    EXPECT_EQ(first.lines, lines);
    EXPECT_EQ(first.patches, patches);

    renderer.begin_frame(0, 32, 32, 1);
    frame(renderer, second, 0);
    EXPECT_EQ(zt::view::max_abs_difference(first, second), 0.0f);
    second.lines[3] += 0.25f;
    EXPECT_EQ(zt::view::max_abs_difference(first, second), 0.25f);
    second.lines[3] = NAN;
    // NaN must not slip through as no difference, which a plain comparison would let happen, since
    // comparisons with NaN are false.
    EXPECT_EQ(zt::view::max_abs_difference(first, second), std::numeric_limits<float>::infinity());
    ShapeCapture third;
    renderer.begin_frame(0, 32, 32, 1);
    frame(renderer, third, 1);
    // Captures of different lengths have no matching pairs to measure, so the result is infinity
    // and no tolerance can accept it.
    EXPECT_EQ(zt::view::max_abs_difference(first, third), std::numeric_limits<float>::infinity());
    EXPECT_EQ(zt::view::max_abs_difference(ShapeCapture{}, ShapeCapture{}), 0.0f);
}

TEST_F(MapRendererTest, FlushesSubmitWhatCameSinceTheLastAndKeepCapacity) {
    Picture p = render("two-flushes", {}, [&](MapRenderer& r) {
        for (int i = 0; i < 100; ++i) r.rect(kRed, kNone, nullptr, 0, 0, 16, 32, 0, 0);
        // Taken when the vector has grown to its full size; a flush should empty it without giving
        // the memory back, so the next frame queues without allocating.
        const size_t capacity = r.rect_batch().capacity();
        r.flush(nullptr);
        EXPECT_TRUE(r.rect_batch().empty());
        EXPECT_EQ(r.rect_batch().capacity(), capacity);
        // Spans columns 8 to 23, so it overlaps the red of 0 to 15. Green at column 12 shows that
        // the second flush is drawn after the first.
        r.rect(kGreen, kNone, nullptr, 8, 0, 16, 32, 0, 0);  // over the red
    });
    EXPECT_EQ(p.at(4, 16), kRedPx);
    EXPECT_EQ(p.at(12, 16), argb(255, 0, 255, 0));
    EXPECT_EQ(p.at(20, 16), argb(255, 0, 255, 0));
}

TEST(PatchStyleCode, Cases) {
    using zt::view::patch_style_code;
    // The code is the pattern number, plus 64 for a centred outline, plus half the fade for
    // pattern 3, capped at 0.4995: 3 + 64 + 0.4995. The cap keeps the fraction below a half.
    EXPECT_FLOAT_EQ(patch_style_code(3, true, 2), 67.4995f);
    // Patterns other than 3 have no fade, so 0.7 is ignored; below, a negative or NaN fade counts
    // as 0.
    EXPECT_EQ(patch_style_code(1, false, 0.7f), 1.0f);
    EXPECT_EQ(patch_style_code(3, false, -1), 3.0f);
    EXPECT_EQ(patch_style_code(3, false, NAN), 3.0f);
    EXPECT_FLOAT_EQ(patch_style_code(3, false, 0.5f), 3.25f);
    EXPECT_EQ(patch_style_code(0, true, 0.5f), 64.0f);
    EXPECT_EQ(patch_style_code(2, true, 0.5f), 66.0f);
}

TEST(PatchMesh, OneSegmentWithoutWalls) {
    const auto m = build_patch_mesh(1, false);
    // One segment has two columns, u 0 and 1, each with a vertex at v 0 and at v 1. All lie at w
    // 1, the top.
    const float expected[4][3] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
    ASSERT_EQ(m.vertices.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m.vertices[size_t(i)].position[k], expected[i][k]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m.vertices[size_t(i)].normal[k], 0.0f);
    }
    EXPECT_EQ(m.indices, (std::vector<uint16_t>{0, 2, 3, 0, 3, 1}));
}

TEST(PatchMesh, FortyEightSegmentsWithWalls) {
    const auto m = build_patch_mesh(48, true);
    // 48 segments have 49 columns of two vertices, 98 for each of the top and the two long sides.
    // The two ends add 4 each: 294 + 8 = 302.
    EXPECT_EQ(m.vertices.size(), 98u * 3 + 8);
    // Each segment is two triangles, 6 indices, on three faces, and each end is another 6: 864 +
    // 12 = 876.
    EXPECT_EQ(m.indices.size(), 48u * 6 * 3 + 12);
    int per_code[5] = {};
    for (const MeshVertex& v : m.vertices) {
        const int code = int(v.normal[0]);
        // These stop the test at once, because the code is used as an array index right after.
        ASSERT_GE(code, 0);
        ASSERT_LE(code, 4);
        ++per_code[code];
        // The face's fixed coordinate: top w = 1, sides v = 1 and 0, ends u = 0 and 1.
        constexpr int kAxis[5] = {2, 1, 1, 0, 0};
        constexpr float kAt[5] = {1, 1, 0, 0, 1};
        EXPECT_EQ(v.position[kAxis[code]], kAt[code]) << code;
    }
    EXPECT_EQ(per_code[0], 98);
    EXPECT_EQ(per_code[1], 98);
    EXPECT_EQ(per_code[2], 98);
    EXPECT_EQ(per_code[3], 4);
    EXPECT_EQ(per_code[4], 4);
    for (uint16_t i : m.indices) EXPECT_LT(i, m.vertices.size());
    // Each triangle stays on one face.
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        // The face code sits in the vertices, so a triangle mixing two codes would have it
        // interpolated across its area. Vertices on shared edges are therefore repeated per face.
        const float code = m.vertices[m.indices[t]].normal[0];
        EXPECT_EQ(m.vertices[m.indices[t + 1]].normal[0], code);
        EXPECT_EQ(m.vertices[m.indices[t + 2]].normal[0], code);
    }
}

// ---- text ----

// White text over a red rectangle: the text's flush follows the shapes'.
class MapRendererTextTest : public MapRendererTest {
protected:
    // The fonts are loaded once for the whole suite. The result is kept and asserted in each
    // SetUp, so a failed load fails every test instead of passing unnoticed.
    static void SetUpTestSuite() { fonts_loaded_ = fonts_.load(); }
    void SetUp() override {
        MapRendererTest::SetUp();
        ASSERT_TRUE(fonts_loaded_);
        ASSERT_TRUE(text.init(fonts_));
    }
    void TearDown() override {
        text.release_gpu();
        MapRendererTest::TearDown();
    }

    void queue(MapRenderer& r) {
        r.rect(kRed, kNone, nullptr, 0, 0, 32, 32, 0, 0);
        text.draw({0, 16, 0}, "H", {1, 1, 1, 1}, MapText::kNoClip, 8, 4);
    }
    // Pixels with the text's white over the red.
    static int text_pixels(const Picture& p) {
        // The red rectangle has no green in it, so a green above 200 can only come from the white
        // text.
        int n = 0;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) n += green(p.at(x, y)) > 200;
        return n;
    }

    static zt::view::FontSet fonts_;
    static bool fonts_loaded_;
    MapText text;
};
zt::view::FontSet MapRendererTextTest::fonts_;
bool MapRendererTextTest::fonts_loaded_ = false;

TEST_F(MapRendererTextTest, TextDrawsOverTheShapes) {
    Picture p = render("text", {}, [&](MapRenderer& r) { queue(r); }, &text);
    // An empty vertex list after the frame shows that the flush has handed the text over.
    EXPECT_TRUE(text.frame_vertices().empty());
    EXPECT_GT(text_pixels(p), 10);
    EXPECT_EQ(p.at(2, 30), kRedPx);
}

TEST_F(MapRendererTextTest, GpuOffFlushesNoText) {
    Picture p = render("text-gpu-off", {}, [&](MapRenderer& r) {
        // Left off when the callback returns, so it also holds for the flush in render(). The
        // text's vertices then stay where they were queued.
        r.gpu_on = false;
        queue(r);
    }, &text);
    EXPECT_FALSE(text.frame_vertices().empty());
    EXPECT_EQ(text_pixels(p), 0);
    EXPECT_EQ(p.at(2, 30), kBlack);
}

TEST_F(MapRendererTextTest, WithoutShapeProgramsTheTextStillDraws) {
    // The shape programs are gone, so the rectangle is dropped and the background stays black, but
    // the flush must still go on to the text.
    renderer.release_gpu();
    Picture p = render("text-no-programs", {}, [&](MapRenderer& r) { queue(r); }, &text);
    EXPECT_TRUE(text.frame_vertices().empty());
    EXPECT_GT(text_pixels(p), 10);
    EXPECT_EQ(p.at(2, 30), kBlack);
}

// ---- budgets ----

TEST_F(MapRendererTest, OutOfInstanceMemoryWarnsOnceAndDropsTheRest) {
    LogCapture log;
    // 30,000 records of 80 bytes pass the 2 MiB of the frame.
    Picture p = render("out-of-memory", {200, 150}, [](MapRenderer& r) {
        // One rectangle per pixel, row by row, so the picture shows how far the memory went: 2 MiB
        // / 80 bytes is 26,214 records, which ends in row 131. The first pixel is red and the
        // last, number 29,999, stays black.
        for (int i = 0; i < 30000; ++i) r.rect(kRed, kNone, nullptr, float(i % 200), float(i / 200), 1, 1, 0, 0);
    });
    EXPECT_EQ(p.at(0, 0), kRedPx);
    EXPECT_EQ(p.at(199, 149), kBlack);
    int warnings = 0;
    for (auto& [level, text] : log.lines()) warnings += level == ZT_LOG_WARN && text == "map renderer: out of instance memory";
    EXPECT_EQ(warnings, 1);
}

TEST_F(MapRendererTest, OtherRendererTypesHaveNoShaders) {
    LogCapture log;
    renderer.release_gpu();
    gfx::testing::reportRendererType(gfx::RendererType::Direct3D11);
    const bool ok = renderer.init();
    // Count ends the override, straight after init() so that the rendering and the second init()
    // below see the real type again.
    gfx::testing::reportRendererType(gfx::RendererType::Count);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.contains(ZT_LOG_WARN, "map renderer: no shaders for Direct3D 11"));
    // Nothing is drawn.
    Picture p = render("no-shaders", {}, [](MapRenderer& r) { r.rect(kRed, kNone, nullptr, 0, 0, 32, 32, 0, 0); });
    EXPECT_EQ(p.at(16, 16), kBlack);
    EXPECT_TRUE(renderer.init());
}

TEST_F(MapRendererTest, InitWorksAgainAfterRelease) {
    renderer.release_gpu();
    ASSERT_TRUE(renderer.init());
    // No release in between: init() has to cope with programs and buffers that already exist.
    ASSERT_TRUE(renderer.init());  // over a running one
    Picture p = render("init-again", {}, [](MapRenderer& r) { r.rect(kRed, kNone, nullptr, 0, 0, 32, 32, 0, 0); });
    EXPECT_EQ(p.at(16, 16), kRedPx);
}

}  // namespace
}  // namespace zt::test

// MapText through the real graphics layer: glyph placement, sub-pixel
// shifts, clipping, colour and coverage, the run cache, the atlas and
// transient budgets, and pictures of every font for a person to look at.
#include "view/map_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "gfx_fixture.h"
#include "pictures.h"

namespace zt::test {
namespace {

using view::Color;
using view::FontSet;
using view::MapText;
using view::TextClip;
using view::TextStyle;

// Text is drawn through a real MapText into an offscreen target, and the results are judged in
// three ways: by pixels read back, by the vertices the frame has gathered, and by counters of
// rasterised glyphs and cached vertices. A frame begins with its pixel ratio, recycles the atlas,
// takes the draws, and is flushed before the graphics layer submits it and the pixels can be read.
// Tests about layout or caching skip the flush and inspect the vertices directly. The fonts are
// loaded once for the suite, while each test gets a MapText of its own, so run cache, atlas and
// counters start afresh.
constexpr Color kWhite{1, 1, 1, 1};

// "<name>-x<ratio>", the picture name of a case drawn at a ratio.
std::string with_ratio(const char* name, float ratio) {
    // The ratio is cut to a whole number: 2.0 gives "text-hg-x2", and 2.5 would give the same name
    // and so the same picture.
    std::string s(name);
    s += "-x";
    s += std::to_string(int(ratio));
    return s;
}

// A frame read back, four bytes a pixel. Width and height are in target pixels, not logical units,
// so tests multiply their coordinates by the ratio before looking here.
struct Picture {
    std::vector<uint8_t> bgra;
    uint16_t width = 0, height = 0;
    uint32_t at(int x, int y) const { return bgra_at(bgra, width, x, y); }
    // Alpha is masked off because the background is opaque black. Any colour at all counts as ink,
    // even the faint edge of an antialiased glyph.
    bool ink(int x, int y) const { return (at(x, y) & 0xFFFFFF) != 0; }
    int ink_count() const {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += ink(x, y);
        return n;
    }
};

// Holds one MapText across all the frames of a test, which is what lets a test compare a second
// frame with what the first one left in the caches.
class MapTextTest : public GfxTest {
protected:
    // The result is kept rather than asserted here, so that SetUp can fail every test by name if
    // the fonts are missing.
    static void SetUpTestSuite() { fonts_loaded_ = fonts_.load(); }

    void SetUp() override {
        // The base fixture comes first, since init needs the graphics layer. TearDown runs the
        // other way round and drops the MapText before the base fixture ends.
        GfxTest::SetUp();
        ASSERT_TRUE(fonts_loaded_);
        text_ = std::make_unique<MapText>();
        ASSERT_TRUE(text_->init(fonts_));
    }
    void TearDown() override {
        text_.reset();
        GfxTest::TearDown();
    }

    // One frame of w x h logical units at `ratio` on black: begin, recycle,
    // the draws, flush, read back.
    Picture frame(float ratio, float w, float h, const std::function<void(MapText&)>& draws) {
        Picture p;
        // Rounded, not cut, so that a product just below a whole number does not lose a pixel. 40
        // units at ratio 2 make 80 pixels.
        p.width = uint16_t(std::lround(w * ratio));
        p.height = uint16_t(std::lround(h * ratio));
        Target t = make_target(p.width, p.height);
        clear_view(0, t, p.width, p.height, 0x000000ff);
        text_->begin_frame(ratio);
        text_->recycle_atlas();
        draws(*text_);
        // Flush takes the logical size, although the target is w * ratio pixels wide. The ratio
        // was already given to begin_frame.
        text_->flush(0, w, h);
        // The draws reach the target once the frame is submitted, so reading back has to come
        // after this call.
        gfx::frame();
        p.bgra = read_pixels(t.color, p.width, p.height);
        // Each call makes a target of its own, and tests call this repeatedly, so the frame buffer
        // is given back once the pixels are copied out.
        gfx::destroy(t.fb);
        return p;
    }

    static FontSet fonts_;
    static bool fonts_loaded_;
    std::unique_ptr<MapText> text_;
};
FontSet MapTextTest::fonts_;
bool MapTextTest::fonts_loaded_ = false;

// Runs each TEST_P at one and at two pixels per logical unit. Pixel positions in these tests scale
// with the ratio and ink counts with its square.
class PerRatio : public MapTextTest, public ::testing::WithParamInterface<float> {};
INSTANTIATE_TEST_SUITE_P(Ratios, PerRatio, ::testing::Values(1.0f, 2.0f),
                         [](const auto& info) { return std::string("x").append(std::to_string(int(info.param))); });

// The box runs from the pen at (4, 4) to the measured width and the font's line height. This ties
// measure_text to what draw really puts down: if the two disagreed, ink would leave the box.
TEST_P(PerRatio, InksOnlyInsideItsLineBox) {
    const float r = GetParam();
    const TextStyle style{0, 16, 0};
    Picture p = frame(r, 40, 28, [&](MapText& t) { t.draw(style, "Hg", kWhite, MapText::kNoClip, 4, 4); });
    save_picture(with_ratio("text-hg", r), p.bgra.data(), p.width, p.height);
    const float right = 4 + view::measure_text(fonts_, style, "Hg");
    const float bottom = 4 + 16 * fonts_[0].line_height_factor();
    int ink = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (!p.ink(x, y)) continue;
            ++ink;
            // One pixel of slack on each side allows for antialiased edges and for a box edge that
            // falls inside a pixel.
            EXPECT_GE(x, 4 * r - 1) << x << "," << y;
            EXPECT_LE(x, right * r + 1) << x << "," << y;
            EXPECT_GE(y, 4 * r - 1) << x << "," << y;
            EXPECT_LE(y, bottom * r + 1) << x << "," << y;
        }
    // Guards against an empty picture, which would pass the box checks. The floor is 60 pixels at
    // ratio 1 and 240 at ratio 2.
    EXPECT_GT(ink, 60 * r * r);
}

TEST_P(PerRatio, WholePixelsMoveThePictureQuartersReshapeIt) {
    const float r = GetParam();
    auto at = [&](float x) {
        return frame(r, 40, 24, [&](MapText& t) { t.draw({0, 16, 0}, "Hg", kWhite, MapText::kNoClip, x, 2); });
    };
    Picture four = at(4), five = at(5);
    // One logical unit is r pixels, so moving the pen from 4 to 5 must shift the picture by 1 or 2
    // whole columns without changing a single pixel.
    const int step = int(r);
    for (int y = 0; y < four.height; ++y)
        for (int x = 0; x + step < four.width; ++x) ASSERT_EQ(four.at(x, y), five.at(x + step, y)) << x << "," << y;
    // The comparison above starts at column step of the moved picture, so the columns before it
    // are checked here.
    for (int y = 0; y < four.height; ++y)
        for (int x = 0; x < step; ++x) EXPECT_FALSE(five.ink(x, y));
    // At 4.25 and 4.5 the pen lands on other quarter-pixel shifts.
    EXPECT_NE(at(4.25f / r).bgra, at(4.5f / r).bgra);
}

TEST_P(PerRatio, ClipColourAndCoverage) {
    const float r = GetParam();
    // A clip through the middle of the H leaves no ink right of it.
    const float h_width = view::measure_text(fonts_, {0, 24, 0}, "H");
    // The clip is in logical units, like the pen. It cuts the first H in half and hides the second
    // one entirely.
    const float cut = 4 + h_width / 2;
    Picture clipped = frame(r, 40, 32, [&](MapText& t) {
        t.draw({0, 24, 0}, "HH", kWhite, TextClip{0, 0, cut, 32}, 4, 2);
    });
    save_picture(with_ratio("text-clip", r), clipped.bgra.data(), clipped.width, clipped.height);
    int left_ink = 0;
    for (int y = 0; y < clipped.height; ++y)
        for (int x = 0; x < clipped.width; ++x) {
            // The pixel the cut passes through may be partly inked, so blankness is required from
            // the next whole pixel on. A cut at 12.3 would be checked from column 13.
            if (x >= int(std::ceil(cut * r))) EXPECT_FALSE(clipped.ink(x, y)) << x << "," << y;
            else left_ink += clipped.ink(x, y);
        }
    EXPECT_GT(left_ink, 20 * r * r);

    // Red text inks red alone.
    Picture red = frame(r, 40, 24, [&](MapText& t) { t.draw({3, 16, 0}, "Hg", {1, 0, 0, 1}, MapText::kNoClip, 4, 2); });
    int reds = 0;
    for (int y = 0; y < red.height; ++y)
        for (int x = 0; x < red.width; ++x) {
            // The low two bytes are blue and green. Even antialiased edges must leave them at
            // zero, so coverage may scale the text colour but not tint it.
            EXPECT_EQ(red.at(x, y) & 0xFFFF, 0u) << x << "," << y;
            // Full red means a pixel with complete coverage, which shows that opaque text reaches
            // its colour undimmed.
            reds += (red.at(x, y) >> 16 & 0xFF) == 0xFF;
        }
    EXPECT_GT(reds, 10);

    // Half alpha over black: a fully covered stem reads 0x80.
    Picture half = frame(r, 40, 64, [&](MapText& t) { t.draw({3, 48, 0}, "I", {1, 1, 1, 0.5f}, MapText::kNoClip, 4, 4); });
    save_picture(with_ratio("text-half-alpha", r), half.bgra.data(), half.width, half.height);
    // At ratio 1 this is 4 + 28.8, cut to row 32, and at ratio 2 it is row 65.
    const int row = int((4 + 48 * 0.6f) * r);  // inside the stem's height
    uint32_t brightest = 0;
    int full = 0;
    for (int x = 0; x < half.width; ++x) {
        const uint32_t g = half.at(x, row) >> 8 & 0xFF;
        brightest = std::max(brightest, g);
        // Half of 255 is 127.5, which may round to 0x7F or 0x80, so both count as full coverage.
        full += g >= 0x7F;
    }
    EXPECT_NEAR(int(brightest), 0x80, 1);
    EXPECT_GE(full, int(5 * r));  // the stem is about 7 px wide
}

// The fixture's MapText outlives the first frame, so the second should find both runs stored. They
// differ in font, tracking, colour and clip, so a replay that lost one of these would change the
// picture.
TEST_F(MapTextTest, SecondIdenticalFrameComesFromTheCache) {
    auto draws = [](MapText& t) {
        t.draw({0, 12, 0}, "CPU 42 %", kWhite, MapText::kNoClip, 2, 2);
        t.draw({5, 12, 0.5f}, "disk0 \xE2\x86\x91 12 MB/s", {0.2f, 0.8f, 1, 1}, TextClip{0, 0, 60, 40}, 2, 20);
    };
    Picture first = frame(1, 96, 40, draws);
    const uint64_t rasterised = text_->glyphs_rasterised();
    const uint64_t cached = text_->cached_vertices();
    EXPECT_GT(rasterised, 10u);
    // The two texts have 18 visible glyphs, 108 vertices at six each. The bound is lower because
    // the clip of the second run may drop some.
    EXPECT_GT(cached, 60u);
    Picture second = frame(1, 96, 40, draws);
    // An unchanged glyph count means nothing was rasterised again, and an unchanged vertex total
    // means that reused runs are not added twice.
    EXPECT_EQ(text_->glyphs_rasterised(), rasterised);
    EXPECT_EQ(text_->cached_vertices(), cached);
    EXPECT_EQ(first.bgra, second.bgra);
    EXPECT_GT(second.ink_count(), 50);
}

// Slots follow the order of draws within a frame, so the first draw after begin_frame takes slot 0
// again. If replaced vertices stayed in the total, 3000 texts would add up to over 130,000 and
// reach the bound long before the end.
TEST_F(MapTextTest, RestoringASlotReplacesItsVerticesInTheTotal) {
    // Each frame draws another text in slot 0; the total is that text's
    // alone, so caching never stops.
    for (int i = 0; i < 3000; ++i) {
        text_->begin_frame(1);
        const std::string value = std::to_string(i * 7919);
        text_->draw({0, 12, 0}, value, kWhite, MapText::kNoClip, 0, 0);
        ASSERT_EQ(text_->cached_vertices(), text_->frame_vertices().size()) << i;
    }
    EXPECT_GT(text_->cached_vertices(), 0u);
    // A run past the total's bound is drawn, not cached.
    text_->begin_frame(1);
    const std::string long_text(200, 'W');
    // Each run has 200 glyphs, or 1200 vertices. Five make 6000, and the sixth would bring the
    // total to 7200, past the bound, so it is drawn without being stored.
    for (int i = 0; i < 6; ++i) text_->draw({0, 10, 0}, long_text, kWhite, MapText::kNoClip, 0, float(i * 12));
    EXPECT_LE(text_->cached_vertices(), MapText::kMaxCachedVertices);
    EXPECT_EQ(text_->frame_vertices().size(), 6u * 200 * 6);
    EXPECT_EQ(text_->cached_vertices(), 5u * 200 * 6);
}

TEST_F(MapTextTest, PenRoundsToQuarterPixels) {
    // Returns the first corner's x, its texture coordinate and the second corner's x. Together
    // they show where the glyph stands and which shifted image it uses.
    auto vertices_at = [&](float x) {
        text_->begin_frame(1);
        text_->draw({0, 16, 0}, "H", kWhite, MapText::kNoClip, x, 0);
        auto v = text_->frame_vertices();
        return std::vector<float>{v[0].x, v[0].u, v[1].x};
    };
    // 10.9 is pixel 11 at shift 0; 10.6 is pixel 10 at shift 2, as 10.5.
    EXPECT_EQ(vertices_at(10.9f), vertices_at(11));
    // 10.6 is 42.4 quarters and rounds to 42, which is 10.5. 10.75 is 43 quarters, the same whole
    // pixel but the next shift, so it must differ.
    EXPECT_EQ(vertices_at(10.6f), vertices_at(10.5f));
    EXPECT_NE(vertices_at(10.6f), vertices_at(10.75f));
}

// All cases share one frame, as a rejected draw must add no vertices. The first case that did
// would make the later ones fail too, so the first name reported is the one to look at.
TEST_F(MapTextTest, DrawsNothingForBadInput) {
    const float nan = std::nanf(""), inf = INFINITY;
    struct {
        const char* name;
        TextStyle style;
        Color color;
        float x, y;
    } cases[] = {
        {"NaN x", {0, 12, 0}, kWhite, nan, 0},   {"infinite y", {0, 12, 0}, kWhite, 0, inf},
        {"NaN size", {0, nan, 0}, kWhite, 0, 0}, {"infinite tracking", {0, 12, inf}, kWhite, 0, 0},
        {"alpha 0", {0, 12, 0}, {1, 1, 1, 0}, 0, 0}, {"NaN alpha", {0, 12, 0}, {1, 1, 1, nan}, 0, 0},
        {"no such font", {7, 12, 0}, kWhite, 0, 0},  {"size 0", {0, 0, 0}, kWhite, 0, 0},
        {"beyond every atlas", {0, 1e30f, 0}, kWhite, 0, 0},
    };
    text_->begin_frame(1);
    for (auto& c : cases) {
        text_->draw(c.style, "Hg", c.color, MapText::kNoClip, c.x, c.y);
        EXPECT_TRUE(text_->frame_vertices().empty()) << c.name;
    }
    text_->draw({0, 12, 0}, "", kWhite, MapText::kNoClip, 0, 0);
    EXPECT_TRUE(text_->frame_vertices().empty());
    // A NaN ratio makes the frame draw nothing, even with valid text. The next begin_frame with a
    // usable ratio has to recover from it.
    text_->begin_frame(nan);
    text_->draw({0, 12, 0}, "Hg", kWhite, MapText::kNoClip, 0, 0);
    EXPECT_TRUE(text_->frame_vertices().empty());
    // Far away, but finite: laid out without overflow, all clipped.
    text_->begin_frame(1);
    // 3e38 is near the largest float, about 3.4e38, so even counting quarter pixels, a factor of
    // four, would overflow it.
    text_->draw({0, 12, 1e30f}, "Hg", kWhite, MapText::kNoClip, 3e38f, -3e38f);
    EXPECT_TRUE(text_->frame_vertices().empty());
}

TEST_F(MapTextTest, AtlasFullWarnsOnceAndRecyclingClearsIt) {
    LogCapture log;
    std::string ascii;
    for (char c = 32; c < 127; ++c) ascii += c;
    auto warns = [&](const std::string& text) {
        int n = 0;
        for (auto& [level, line] : log.lines()) n += level == ZT_LOG_WARN && line == text;
        return n;
    };
    text_->begin_frame(1);
    text_->recycle_atlas();
    // Twenty sizes of 95 characters each ask for 1900 different glyphs, far more than a 1024 by
    // 1024 atlas holds at this height.
    for (int size = 60; size < 80; ++size)
        text_->draw({0, float(size), 0}, ascii, kWhite, MapText::kNoClip, 0, 0);
    EXPECT_EQ(warns("map text atlas full"), 1);
    // Size 90 has not been drawn, so this glyph needs new room and gets none. The refusal is
    // silent, as the warning was already given.
    EXPECT_EQ(text_->glyph(0, 'A', 0, 90), nullptr);
    EXPECT_EQ(warns("map text atlas full"), 1);

    log.clear();
    text_->begin_frame(1);
    // Recycling empties the full atlas, so size 60 and the glyph refused before both fit now.
    text_->recycle_atlas();
    text_->draw({0, 60, 0}, ascii, kWhite, MapText::kNoClip, 0, 0);
    EXPECT_NE(text_->glyph(0, 'A', 0, 90), nullptr);
    EXPECT_EQ(warns("map text atlas full"), 0);
    // Past three quarters the atlas is emptied before it is full.
    text_->begin_frame(1);
    text_->recycle_atlas();
    ASSERT_NE(text_->glyph(0, 'A', 0, 20), nullptr);  // from here on a hit until emptied
    bool emptied = false;
    int sizes = 0;
    for (int size = 20; size < 60 && !emptied; ++size) {
        text_->draw({0, float(size), 0}, ascii, kWhite, MapText::kNoClip, 0, 0);
        text_->recycle_atlas();
        const uint64_t before = text_->glyphs_rasterised();
        EXPECT_NE(text_->glyph(0, 'A', 0, 20), nullptr);
        // Looking up a glyph that is present rasterises nothing. If the count rises by exactly
        // one, the marker was gone and had to be made again, so recycle_atlas emptied the atlas.
        emptied = text_->glyphs_rasterised() == before + 1;
        ++sizes;
    }
    EXPECT_TRUE(emptied);
    // At least four sizes must go in first, otherwise an atlas emptied on every call would pass as
    // well.
    EXPECT_GT(sizes, 3);
    EXPECT_EQ(warns("map text atlas full"), 0);
}

TEST_F(MapTextTest, OutOfTransientVertexMemoryWarnsOnce) {
    LogCapture log;
    // 300 runs of 64 glyphs: 115,200 vertices, 2.3 MB of the 2 MiB pool.
    const std::string line(64, 'E');
    Picture p = frame(1, 64, 64, [&](MapText& t) {
        for (int i = 0; i < 300; ++i) t.draw({0, 8, 0}, line, kWhite, MapText::kNoClip, 0, float(i % 60));
    });
    int n = 0;
    for (auto& [level, text] : log.lines()) n += level == ZT_LOG_WARN && text == "map text: out of transient vertex memory";
    EXPECT_EQ(n, 1);
    // The flush drops all the text instead of drawing the part that would fit, and it still leaves
    // the vertex list empty.
    EXPECT_EQ(p.ink_count(), 0);
    EXPECT_TRUE(text_->frame_vertices().empty());
}

TEST_F(MapTextTest, AtlasSizeFollowsTheRatio) {
    text_->recycle_atlas();  // before any frame: nothing to do
    EXPECT_EQ(text_->atlas_size(), 0);
    struct {
        float ratio;
        int32_t size;
    } cases[] = {{1, 1024}, {2.5f, 1024}, {2.51f, 2048}, {3, 2048}, {1.5f, 1024}};
    for (auto c : cases) {
        text_->begin_frame(c.ratio);
        EXPECT_EQ(text_->atlas_size(), c.size) << c.ratio;
        EXPECT_EQ(text_->atlas_pixels().size(), size_t(c.size) * size_t(c.size));
    }
    // Crossing 2.5 rebuilds the glyphs; a ratio change alone empties the runs.
    text_->begin_frame(2.5f);
    text_->draw({0, 12, 0}, "A", kWhite, MapText::kNoClip, 0, 0);
    EXPECT_EQ(text_->cached_vertices(), 6u);
    const uint64_t rasterised = text_->glyphs_rasterised();
    text_->begin_frame(2.51f);
    EXPECT_EQ(text_->cached_vertices(), 0u);
    // 12 * 2.5 and this size * 2.51 both come to 30 pixels. The old glyph would therefore be found
    // if it were still there, and the one new rasterisation shows that the atlas was rebuilt.
    text_->draw({0, 12.0f * 2.5f / 2.51f, 0}, "A", kWhite, MapText::kNoClip, 0, 0);
    EXPECT_EQ(text_->glyphs_rasterised(), rasterised + 1);

    // After a release the object can be initialised again, and the atlas returns with the next
    // begin_frame.
    text_->release_gpu();
    EXPECT_EQ(text_->atlas_size(), 0);
    EXPECT_TRUE(text_->atlas_pixels().empty());
    ASSERT_TRUE(text_->init(fonts_));
    text_->begin_frame(1);
    EXPECT_EQ(text_->atlas_size(), 1024);
}

// A failed init leaves the object fit for another try: the same MapText succeeds once the reported
// renderer is changed.
TEST_F(MapTextTest, NoProgramForAnotherRenderer) {
    MapText other;
    gfx::testing::reportRendererType(gfx::RendererType::Direct3D11);
    EXPECT_FALSE(other.init(fonts_));
    gfx::testing::reportRendererType(gfx::RendererType::Count);
    EXPECT_TRUE(other.init(fonts_));
}

TEST_F(MapTextTest, PicturesOfEveryFont) {
    // Indexed by font number, so the order must match that of the FontSet.
    const char* names[] = {"Archivo Regular",         "Archivo Medium",        "Archivo SemiBold", "Archivo Bold",
                           "Archivo Narrow SemiBold", "IBM Plex Mono Regular", "IBM Plex Mono Medium"};
    const float sizes[] = {10.5f, 12, 14, 16, 20, 24};
    const char* symbols = " \xE2\x80\x93 \xC2\xB7 \xE2\x86\x91 \xE2\x86\x93 \xE2\x80\xA6 \xE2\x88\x92 \xC2\xB0";
    for (float ratio : {1.0f, 2.0f}) {
        // The six sizes add up to 96.5. With a line height factor of about 1.2 and the gap of 6, a
        // font takes roughly 122 units of height.
        Picture p = frame(ratio, 540, 7 * 122, [&](MapText& t) {
            float y = 4;
            for (uint32_t font = 0; font < view::kFontCount; ++font) {
                for (float size : sizes) {
                    char label[96];
                    std::snprintf(label, sizeof label, "%s %g%s", names[font], double(size), symbols);
                    t.draw({font, size, 0}, label, kWhite, MapText::kNoClip, 6, y);
                    y += size * fonts_[font].line_height_factor();
                }
                y += 6;
            }
        });
        EXPECT_GT(p.ink_count(), 5000);
        save_picture(with_ratio("text-fonts", ratio), p.bgra.data(), p.width, p.height);
    }
    // The atlas of the last frame, coverage as grey.
    const auto pixels = text_->atlas_pixels();
    const auto size = uint32_t(text_->atlas_size());
    // The atlas holds one coverage byte per pixel. It is repeated in blue, green and red, with
    // alpha at 255 so that the picture is opaque.
    std::vector<uint8_t> bgra(size_t(size) * size * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        bgra[4 * i] = bgra[4 * i + 1] = bgra[4 * i + 2] = pixels[i];
        bgra[4 * i + 3] = 255;
    }
    save_picture("text-atlas", bgra.data(), size, size);
}

}  // namespace
}  // namespace zt::test

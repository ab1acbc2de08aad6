// Themes and colours: the built-in table against the palette as published,
// the colour maths, and the palette and heat ramp drawn through the
// graphics layer and read back byte for byte.
#include "view/theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gfx_fixture.h"
#include "pictures.h"

namespace zt::view {
namespace {

// Holds the expected palette as its own table of ARGB words and checks the theme code against it
// at three levels: the built-in records, the colour functions on floats, and pixels drawn through
// the graphics layer. Both pixel tests resolve the themes, turn colours into rectangles, draw them
// in one instanced call and compare the bytes read back with the same table. Comparisons are exact
// throughout, so a rounding change of one step in any channel fails.
struct PaletteRow {
    uint32_t index;
    uint32_t night;
    uint32_t high_contrast;
};

// The published palette, row by row.
constexpr PaletteRow kPalette[kThemeColors] = {
    {0, 0xFF0A0D14, 0xFF000000},  {1, 0xFF121826, 0xFF000000},  {2, 0xFF1A2133, 0xFF000000},
    {3, 0xFF283247, 0xFFFFFFFF},  {4, 0xFFF2F5FA, 0xFFFFFFFF},  {5, 0xFFA6B0C3, 0xFFFFFFFF},
    {6, 0xFF5B7CFF, 0xFFFFFF00},  {7, 0xFF0A0D14, 0xFF000000},  {8, 0xFFFF6B6B, 0xFFFF5050},
    {9, 0xFFFFC24D, 0xFFFFFF00},  {10, 0xFF5CE6A4, 0xFF00FF00}, {11, 0xFF22D3EE, 0xFF00FFFF},
    {12, 0xFFC084FC, 0xFFFF80FF}, {13, 0xFFA3E635, 0xFF00FF00}, {14, 0xFF2DD4BF, 0xFF80FFFF},
    {15, 0xFFFBBF24, 0xFFFFFF00}, {16, 0xFFFB7185, 0xFFFF8080}, {17, 0xFF5B7CFF, 0xFF8080FF},
    {18, 0xFF5CE6A4, 0xFF00FF80}, {19, 0xFF22D3EE, 0xFF00FFFF}, {20, 0xFF7FA8F8, 0xFF00FFFF},
    {21, 0xFFC084FC, 0xFFFFFF00}, {22, 0xFFEE5FA8, 0xFFFF5050}, {23, 0xFFF43F5E, 0xFFFF5050},
    {24, 0xFFC084FC, 0xFFFF80FF}, {25, 0xFFF472B6, 0xFFFFFF00}, {26, 0xFF2DD4BF, 0xFF00FF00},
    {27, 0xFF60A5FA, 0xFF00FFFF}, {28, 0xFF1A2133, 0xFF000000},
};

// The index is used as a position, which works because the rows are listed in index order. A theme
// number other than 0 answers the high-contrast column.
uint32_t palette(uint32_t theme, uint32_t index) {
    return theme == 0 ? kPalette[index].night : kPalette[index].high_contrast;
}

// A host's record of the given id; the rest copied from theme 0.
std::unique_ptr<zt_theme> host_theme(const char* id, size_t id_bytes) {
    auto t = std::make_unique<zt_theme>(*builtin_theme(0));
    // Clears the whole field first, so a shorter id leaves no letters of the copied one and ends
    // in zeros.
    std::memset(t->id, 0, sizeof t->id);
    // Copies exactly the given number of bytes, which may fill the field and leave no terminator
    // but must not exceed it.
    std::memcpy(t->id, id, id_bytes);
    return t;
}

// Exact equality, with no tolerance: expected values have to be computed so that they round to the
// same float. A NaN channel would fail even against NaN.
void expect_color(const Color& got, const Color& want, const std::string& what) {
    EXPECT_EQ(got.r, want.r) << what;
    EXPECT_EQ(got.g, want.g) << what;
    EXPECT_EQ(got.b, want.b) << what;
    EXPECT_EQ(got.a, want.a) << what;
}

TEST(Theme, BuiltinTableIsThePublishedPalette) {
    const zt_theme* night = builtin_theme(0);
    const zt_theme* contrast = builtin_theme(1);
    ASSERT_NE(night, nullptr);
    ASSERT_NE(contrast, nullptr);
    for (const PaletteRow& row : kPalette) {
        EXPECT_EQ(night->colors[row.index], row.night) << "night colour " << row.index;
        EXPECT_EQ(contrast->colors[row.index], row.high_contrast) << "high-contrast colour " << row.index;
    }
    EXPECT_STREQ(night->id, "night");
    EXPECT_STREQ(night->label, "Night");
    EXPECT_EQ(night->dark, 1u);
    EXPECT_STREQ(contrast->id, "high-contrast");
    EXPECT_STREQ(contrast->label, "High contrast");
    EXPECT_EQ(contrast->dark, 1u);

    // The first index past the table answers null, like any other number out of range.
    EXPECT_EQ(builtin_theme(2), nullptr);
    EXPECT_EQ(builtin_theme(0xFFFFFFFFu), nullptr) << "-1 taken as unsigned";
}

TEST(Theme, ByIdMatchesExactBytesAndLength) {
    struct Case {
        const char* id;
        size_t length;
        const zt_theme* want;
    };
    const Case cases[] = {
        {"night", 5, builtin_theme(0)},
        {"nigh", 4, nullptr},
        {"night ", 6, nullptr},
        {"Night", 5, nullptr},
        {"high-contrast", 13, builtin_theme(1)},
        {"night\0", 6, nullptr},  // a terminator inside the length is a byte too
        {"", 0, nullptr},
    };
    // The view is built with an explicit length, so the case with a zero byte inside really passes
    // six bytes; from the pointer alone it would shrink to "night" and match.
    for (const Case& c : cases)
        EXPECT_EQ(theme_by_id(std::string_view(c.id, c.length)), c.want) << '"' << c.id << "\" / " << c.length;
}

TEST(Theme, ResolveConvertsEveryColourAndFindsHighContrastById) {
    for (uint32_t theme = 0; theme < kBuiltinThemeCount; ++theme) {
        ResolvedTheme r = resolve_theme(*builtin_theme(theme));
        // Goes back to ARGB, so the stored word has to survive the trip through floats unchanged.
        for (uint32_t i = 0; i < kThemeColors; ++i) EXPECT_EQ(color_to_argb(r.colors[i]), palette(theme, i));
        EXPECT_EQ(r.dark, 1);
        EXPECT_EQ(r.high_contrast, theme == 1 ? 1 : 0);
    }
    // A host's theme: only the id decides, whatever the colours.
    auto contrast = host_theme("high-contrast", 13);
    // Theme 0 is dark, so clearing the field shows that the value is taken from the record and not
    // assumed.
    contrast->dark = 0;
    ResolvedTheme r = resolve_theme(*contrast);
    EXPECT_EQ(r.high_contrast, 1);
    EXPECT_EQ(r.dark, 0);
    // The colours are still those of the night theme, although the id has turned the high-contrast
    // flag on.
    EXPECT_EQ(color_to_argb(r.colors[0]), kPalette[0].night);
    // One byte longer than the real id: a comparison of the first 13 bytes alone would accept it.
    EXPECT_EQ(resolve_theme(*host_theme("high-contrast2", 14)).high_contrast, 0);

    // 24 bytes of id without a terminator and a label without one either, at
    // the very end of a heap block: reading past the id would run off it.
    auto unterminated = host_theme("high-contrastxxxxxxxxxxx", 24);
    std::memset(unterminated->label, 'x', sizeof unterminated->label);
    EXPECT_EQ(resolve_theme(*unterminated).high_contrast, 0);
}

TEST(Theme, DefaultResolvedThemeIsDarkWithZeroColours) {
    ResolvedTheme r;
    EXPECT_EQ(r.dark, 1);
    EXPECT_EQ(r.high_contrast, 0);
    // All four channels are zero, so an unresolved theme draws fully transparent.
    EXPECT_EQ(color_to_argb(r.colors[28]), 0u);
}

TEST(Theme, ColourMaths) {
    const ResolvedTheme themes[] = {resolve_theme(*builtin_theme(0)), resolve_theme(*builtin_theme(1))};
    auto stop = [&](uint32_t theme, uint32_t i) { return themes[theme].colors[i]; };
    auto mid = [&](uint32_t theme, uint32_t i, uint32_t j) {
        const Color a = stop(theme, i), b = stop(theme, j);
        // Averages in double and rounds to float once, which keeps the expected midpoint exact
        // enough for the equality check.
        auto m = [](float x, float y) { return float((double(x) + double(y)) / 2); };
        return Color{m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double third = 1.0 / 3.0, two_thirds = 2.0 / 3.0;
    struct HeatCase {
        uint32_t theme;
        double fraction;
        Color want;
    };
    // Theme 0 blends five stops, 19 to 23, a quarter apart: 0.125 is halfway between 19 and 20,
    // and 0.875 halfway between 22 and 23. Theme 1 does not blend. It shows 19 below one third, 21
    // from there to below two thirds, and 23 above, with each threshold belonging to the upper
    // band. Fractions outside 0 to 1 take the nearest end, and NaN takes the first stop.
    const HeatCase heat[] = {
        {0, 0.0, stop(0, 19)},
        {0, 0.5, stop(0, 21)},
        {0, 1.0, stop(0, 23)},
        {0, 0.125, mid(0, 19, 20)},
        {0, 0.875, mid(0, 22, 23)},
        {0, -3.0, stop(0, 19)},
        {0, 7.0, stop(0, 23)},
        {0, nan, stop(0, 19)},
        {1, 0.0, stop(1, 19)},
        {1, 0.5, stop(1, 21)},
        {1, 1.0, stop(1, 23)},
        {1, 0.125, stop(1, 19)},
        {1, -3.0, stop(1, 19)},
        {1, nan, stop(1, 19)},
        {1, std::nextafter(third, 0.0), stop(1, 19)},
        {1, third, stop(1, 21)},
        {1, std::nextafter(two_thirds, 0.0), stop(1, 21)},
        {1, two_thirds, stop(1, 23)},
    };
    for (const HeatCase& c : heat)
        expect_color(heat_color(themes[c.theme], c.fraction), c.want,
                     "heat theme " + std::to_string(c.theme) + " at " + std::to_string(c.fraction));

    // Just under the half of the first step: exact rounding gives 0 where
    // adding 0.5 in float would give 1.
    const float under_half = std::nextafter(0.5f / 255.0f, 0.0f);
    // The division is itself rounded, so this confirms in double that the value really lies below
    // the half before a case relies on it.
    ASSERT_LT(double(under_half) * 255.0, 0.5);
    struct ArgbCase {
        Color c;
        uint32_t want;
    };
    // Channels are limited to 0 to 1 before scaling: 2 and infinity give FF, while -1, minus
    // infinity and NaN give 00. An alpha of 0.5 rounds up to 80 just as a colour channel does.
    const ArgbCase argb[] = {
        {{1, 0.5f, 0, 1}, 0xFFFF8000},  // 127.5 rounds up
        {{2, -1, 0, 0.5f}, 0x80FF0000},
        {{std::numeric_limits<float>::quiet_NaN(), 1, 1, 1}, 0xFF00FFFF},
        {{0, 0, 0, std::numeric_limits<float>::quiet_NaN()}, 0x00000000},
        {{under_half, 0, 0, 1}, 0xFF000000},
        {{std::numeric_limits<float>::infinity(), 0, 0, -std::numeric_limits<float>::infinity()}, 0x00FF0000},
    };
    for (const ArgbCase& c : argb) EXPECT_EQ(color_to_argb(c.c), c.want) << std::hex << c.want;

    // An 8-bit value divided by 255 and scaled back has to round to itself, shown here for the
    // palette's own words.
    for (const PaletteRow& row : kPalette) {
        EXPECT_EQ(color_to_argb(argb_to_color(row.night)), row.night) << row.index;
        EXPECT_EQ(color_to_argb(argb_to_color(row.high_contrast)), row.high_contrast) << row.index;
    }
    // The word reads alpha 80, red FF, green 00, blue 33, that is 128, 255, 0 and 51.
    expect_color(argb_to_color(0x80FF0033), Color{1, 0, 51 / 255.0f, 128 / 255.0f}, "argb_to_color");

    // Quarters and halves are exact in binary, so the midpoint is 0.5 in all four channels without
    // rounding. The two differ in every channel, which tells at which end a limited or NaN
    // position stopped.
    const Color a{0, 0.25f, 1, 1}, b{1, 0.75f, 0, 0};
    expect_color(lerp_color(a, b, 0.5), Color{0.5f, 0.5f, 0.5f, 0.5f}, "lerp 0.5");
    expect_color(lerp_color(a, b, -1), a, "lerp below 0");
    expect_color(lerp_color(a, b, 2), b, "lerp above 1");
    expect_color(lerp_color(a, b, nan), a, "lerp NaN");
    expect_color(with_alpha(a, 0.3f), Color{0, 0.25f, 1, 0.3f}, "with_alpha");
}

// The palette and the heat ramp drawn as rectangles, blending off, and read
// back: what reaches the screen is exactly the theme's bytes.
class ThemePixels : public test::GfxTest {
protected:
    // One instance as it is copied into the instance buffer: 16 bytes of rectangle, 16 of colour
    // and 48 of filler. Both tests fill the rectangle with left, top, right and bottom in pixels
    // and leave the filler zero.
    struct Rect {
        float rect[4];
        Color color;
        float pad[12];
    };
    // The size is also the stride given to the instance buffer, so a changed member would shift
    // the rectangles after the first.
    static_assert(sizeof(Rect) == 80);

    // Draws the rectangles into a w x h target cleared to opaque white and
    // returns its BGRA bytes.
    std::vector<uint8_t> draw(const std::vector<Rect>& rects, uint16_t w, uint16_t h) {
        test::Target t = test::make_target(w, h);
        auto prog = test::make_program(test::kRectVs, test::kRectFs);
        auto view_size = gfx::createUniform("u_viewSize", gfx::UniformType::Vec4);
        clear_view(0, t, w, h, 0xffffffff);
        const uint32_t n = uint32_t(rects.size());
        // With less room than asked for, some rectangles would be missing from the picture.
        EXPECT_EQ(gfx::getAvailInstanceDataBuffer(n, sizeof(Rect)), n);
        gfx::InstanceDataBuffer idb;
        gfx::allocInstanceDataBuffer(&idb, n, sizeof(Rect));
        // The instances must be in the buffer before the submit and the frame that draw from it.
        std::memcpy(idb.data, rects.data(), rects.size() * sizeof(Rect));
        const float size[] = {float(w), float(h), 1, 0};
        gfx::setUniform(view_size, size);
        gfx::setVertexBuffer(0, quad_vb);
        gfx::setIndexBuffer(quad_ib);
        gfx::setInstanceDataBuffer(&idb);
        // Colour and alpha writes without a blend mode, so a colour's alpha is stored as it is and
        // not mixed with the white behind it.
        gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
        gfx::submit(0, prog);
        // Runs the queued clear and draw; the read below needs their result.
        gfx::frame();
        return test::read_pixels(t.color, w, h);
    }
};

TEST_F(ThemePixels, SwatchesReadBackByteForByte) {
    // Swatches of 10 x 10 pixels, a column per colour and a row per theme.
    constexpr uint16_t side = 10, w = side * kThemeColors, h = side * kBuiltinThemeCount;
    std::vector<Rect> rects;
    for (uint32_t theme = 0; theme < kBuiltinThemeCount; ++theme) {
        const ResolvedTheme r = resolve_theme(*builtin_theme(theme));
        for (uint32_t i = 0; i < kThemeColors; ++i)
            rects.push_back({{float(i * side), float(theme * side), float((i + 1) * side), float((theme + 1) * side)},
                             r.colors[i],
                             {}});
    }
    auto px = draw(rects, w, h);
    // Saved before the comparison, so a failing run leaves its picture to look at.
    EXPECT_TRUE(test::save_picture("theme-swatches", px.data(), w, h));
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Dividing by the side finds the swatch again: pixel 57,12 belongs to theme 1, colour
            // 5.
            const uint32_t want = palette(uint32_t(y / side), uint32_t(x / side));
            // The count rises for each wrong pixel but just the first five are printed; otherwise
            // one bad colour would report a hundred times.
            if (test::bgra_at(px, w, x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << test::bgra_at(px, w, x, y)
                              << ", colour " << std::dec << x / side << " is " << std::hex << want;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ThemePixels, HeatStripEndsAndMiddleAreTheRampStops) {
    // Column x shows the fraction (x - 1) / 254: column 0 lies below 0,
    // columns 1, 128 and 255 at 0, 0.5 and 1. One row per theme.
    constexpr uint16_t w = 256, band = 12, h = band * kBuiltinThemeCount;
    // 254 steps put the middle on a whole column: 127 / 254 is exactly 0.5 at column 128, where
    // 255 steps would have none. Column 0 gives -1 / 254, which must look like 0.
    auto fraction = [](int x) { return (x - 1) / 254.0; };
    std::vector<Rect> rects;
    ResolvedTheme themes[kBuiltinThemeCount];
    for (uint32_t theme = 0; theme < kBuiltinThemeCount; ++theme) {
        themes[theme] = resolve_theme(*builtin_theme(theme));
        // Rectangles one pixel wide, so no column mixes two fractions.
        for (int x = 0; x < w; ++x)
            rects.push_back({{float(x), float(theme * band), float(x + 1), float((theme + 1) * band)},
                             heat_color(themes[theme], fraction(x)),
                             {}});
    }
    auto px = draw(rects, w, h);
    EXPECT_TRUE(test::save_picture("theme-heat-strip", px.data(), w, h));
    for (uint32_t theme = 0; theme < kBuiltinThemeCount; ++theme) {
        // The middle row of the band, 6 for the first theme and 18 for the second, well away from
        // the neighbouring band.
        const int y = int(theme * band + band / 2);
        EXPECT_EQ(test::bgra_at(px, w, 0, y), palette(theme, 19)) << "below 0, theme " << theme;
        EXPECT_EQ(test::bgra_at(px, w, 1, y), palette(theme, 19)) << "at 0, theme " << theme;
        EXPECT_EQ(test::bgra_at(px, w, 128, y), palette(theme, 21)) << "at 0.5, theme " << theme;
        EXPECT_EQ(test::bgra_at(px, w, 255, y), palette(theme, 23)) << "at 1, theme " << theme;
        int wrong = 0;
        for (int x = 0; x < w; ++x) {
            // The columns between the stops have no entry in the palette, so they are compared
            // with the ramp function itself. This holds only if the graphics layer rounds a float
            // channel to the same byte as color_to_argb.
            const uint32_t want = color_to_argb(heat_color(themes[theme], fraction(x)));
            if (test::bgra_at(px, w, x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "column " << x << " is " << std::hex << test::bgra_at(px, w, x, y) << ", want "
                              << want;
        }
        EXPECT_EQ(wrong, 0) << "theme " << theme;
    }
}

}  // namespace
}  // namespace zt::view

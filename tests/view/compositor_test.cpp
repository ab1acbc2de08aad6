// The strip and tile compositor: strip geometry, the hashes, planning,
// tile rendering into real targets on the software rasterizer, and
// publishing to the off-screen backend.
#include "view/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "canvas_fixture.h"
#include "pictures.h"
#include "view/chart_strips.h"
#include "view/gfx/gfx.h"

namespace zt::view {
namespace {

using zt::test::Picture;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// ---- strip geometry

struct GeometryCase {
    const char* name;
    float x, w;
    double t0, t1;
    float ymin, ymax;
    int32_t width, height;  // the surface
    float scale;
    bool ok;
    int32_t gx = 0, gy = 0, gw = 0, gh = 0, tile_width = 0, margin = 0;
    double right_edge = 0.0;
};

constexpr double kT = 1.7e12 + 333.25;  // a Unix time in ms, off the second

TEST(StripGeometry, Table) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const GeometryCase cases[] = {
        // x 10.5 and right edge 110.5 both round up; the right edge keeps the half.
        {"a left edge at .5 rounds away from zero", 10.5f, 100, kT - 10000, kT, 10, 60, 320, 120, 1, true, 11, 8, 100,
         54, 25, 3, 99.5},
        {"10.5 device pixels at scale 2 round up too", 5.25f, 50, kT - 10000, kT, 10, 60, 320, 240, 2, true, 11, 16,
         100, 108, 25, 6, 99.5},
        {"clamped to the surface's left edge", -20, 100, kT - 10000, kT, 10, 60, 320, 120, 1, true, 0, 8, 80, 54, 20,
         3, 80},
        {"clamped to the surface's right edge; a narrow strip gets 16-pixel tiles", 250, 100, kT - 10000, kT, 10, 60,
         300, 120, 1, true, 250, 8, 50, 54, 16, 3, 100},
        {"clamped to the surface's top and bottom", 10, 100, kT - 10000, kT, -10, 200, 320, 120, 1, true, 10, 0, 100,
         120, 25, 3, 100},
        {"tiles of a quarter of the width, rounded up", 0, 201, 0, 20100, 10, 60, 320, 120, 1, true, 0, 8, 201, 54,
         51, 3, 201},
        {"a small scale keeps a 2-pixel margin", 40, 400, kT - 10000, kT, 10, 60, 320, 120, 0.25f, true, 10, 2, 100,
         14, 25, 2, 100},
        {"the margin rounds up", 8, 80, kT - 10000, kT, 10, 60, 320, 120, 1.25f, true, 10, 10, 100, 68, 25, 4, 100},
        {"an empty window", 10, 100, kT, kT, 10, 60, 320, 120, 1, false},
        {"a reversed window", 10, 100, kT, kT - 1, 10, 60, 320, 120, 1, false},
        {"a window not a number", 10, 100, nan, kT, 10, 60, 320, 120, 1, false},
        {"an endless window", 10, 100, -kInf, kT, 10, 60, 320, 120, 1, false},
        {"a window too long to measure", 10, 100, -1e308, 1e308, 10, 60, 320, 120, 1, false},
        {"no width", 10, 0, kT - 10000, kT, 10, 60, 320, 120, 1, false},
        {"a negative width", 10, -5, kT - 10000, kT, 10, 60, 320, 120, 1, false},
        {"an endless width", 10, float(kInf), kT - 10000, kT, 10, 60, 320, 120, 1, false},
        {"a left edge not a number", kNaNf, 100, kT - 10000, kT, 10, 60, 320, 120, 1, false},
        {"ymax below ymin", 10, 100, kT - 10000, kT, 60, 10, 320, 120, 1, false},
        {"no shapes (the recorder's start values)", 10, 100, kT - 10000, kT, 1e30f, -1e30f, 320, 120, 1, false},
        {"scale 0", 10, 100, kT - 10000, kT, 10, 60, 320, 120, 0, false},
        {"a negative scale", 10, 100, kT - 10000, kT, 10, 60, 320, 120, -1, false},
        {"an endless scale", 10, 100, kT - 10000, kT, 10, 60, 320, 120, float(kInf), false},
        {"one pixel wide (10 to round(11.2))", 10, 1.2f, kT - 10000, kT, 10, 60, 320, 120, 1, false},
        {"one pixel left on the surface", 299, 10, kT - 10000, kT, 10, 60, 300, 120, 1, false},
        {"right of the surface", 400, 100, kT - 10000, kT, 10, 60, 300, 120, 1, false},
        {"below the surface", 10, 100, kT - 10000, kT, 200, 250, 320, 120, 1, false},
    };
    for (const GeometryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChartStrip strip{.id = 1,
                               .x = c.x,
                               .w = c.w,
                               .t0 = c.t0,
                               .t1 = c.t1,
                               .ymin = c.ymin,
                               .ymax = c.ymax,
                               .shapes = {},
                               .dots = {}};
        const std::optional<StripGeometry> g =
            strip_geometry(strip, c.width, c.height, c.scale, Compositor::kTileFraction, c.t1);
        ASSERT_EQ(g.has_value(), c.ok);
        if (!g) continue;
        EXPECT_EQ(g->x, c.gx);
        EXPECT_EQ(g->y, c.gy);
        EXPECT_EQ(g->w, c.gw);
        EXPECT_EQ(g->h, c.gh);
        EXPECT_EQ(g->tile_width, c.tile_width);
        EXPECT_EQ(g->margin, c.margin);
        EXPECT_EQ(g->scale, c.scale);
        EXPECT_DOUBLE_EQ(g->right_edge, c.right_edge);
        const double ppm = double(c.w) * c.scale / (c.t1 - c.t0);
        EXPECT_DOUBLE_EQ(g->px_per_ms, ppm);
        EXPECT_DOUBLE_EQ(g->tile_ms, c.tile_width / ppm);
        // At the end time every tile boundary falls on a whole pixel,
        // floor(right edge) + k tiles from the strip's x.
        for (int k = -4; k <= 2; ++k) {
            const double boundary = g->right_edge - (c.t1 - (g->origin + k * g->tile_ms)) * g->px_per_ms;
            EXPECT_NEAR(boundary, std::floor(c.right_edge) + k * c.tile_width, 1e-4) << "k " << k;
        }
    }
}

// ---- hashes

TEST(Fnv1a, StartValueAndKnownVectors) {
    EXPECT_EQ(kFnvStart, 0x14650fb0739d0383ull);
    EXPECT_EQ(fnv1a(nullptr, 0), 0x14650fb0739d0383ull);
    // "a" by hand: 0x14650fb0739d0383 ^ 0x61 = 0x14650fb0739d03e2; times
    // the prime 2^40 + 0x1b3 is (x << 40) + x * 0x1b3 = 0x9d03e20000000000
    // + 0xa7b9a8d473cd9906 = 0x44bd8ad473cd9906 (mod 2^64).
    EXPECT_EQ(fnv1a("a", 1), 0x44bd8ad473cd9906ull);
    // The published FNV-1a 64 vector of "a", from the usual start value.
    EXPECT_EQ(fnv1a("a", 1, 0xcbf29ce484222325ull), 0xaf63dc4c8601ec8cull);
    // Chained calls are one run over the bytes.
    EXPECT_EQ(fnv1a("bc", 2, fnv1a("a", 1)), fnv1a("abc", 3));
}

TEST(StripLayoutHash, EveryLayoutFieldCountsAndTheOriginDoesNot) {
    const StripGeometry base{.x = 10,
                             .y = 8,
                             .w = 200,
                             .h = 54,
                             .scale = 1.0f,
                             .px_per_ms = 0.01,
                             .right_edge = 200.25,
                             .tile_width = 50,
                             .tile_ms = 5000,
                             .origin = 20475,
                             .margin = 3};
    // The fields' little-endian bytes in order: six i32, two f64, one f32.
    unsigned char bytes[44];
    size_t at = 0;
    auto put = [&](const auto& v) {
        std::memcpy(bytes + at, &v, sizeof v);
        at += sizeof v;
    };
    put(base.x), put(base.y), put(base.w), put(base.h), put(base.tile_width), put(base.margin);
    put(base.px_per_ms), put(base.right_edge), put(base.scale);
    ASSERT_EQ(at, sizeof bytes);
    EXPECT_EQ(strip_layout_hash(base), fnv1a(bytes, sizeof bytes));

    const std::pair<const char*, std::function<void(StripGeometry&)>> fields[] = {
        {"x", [](StripGeometry& g) { g.x += 1; }},
        {"y", [](StripGeometry& g) { g.y += 1; }},
        {"w", [](StripGeometry& g) { g.w += 1; }},
        {"h", [](StripGeometry& g) { g.h += 1; }},
        {"tile width", [](StripGeometry& g) { g.tile_width += 1; }},
        {"margin", [](StripGeometry& g) { g.margin += 1; }},
        {"pixels per ms", [](StripGeometry& g) { g.px_per_ms *= 1.0001; }},
        {"right edge", [](StripGeometry& g) { g.right_edge += 0.5; }},
        {"scale", [](StripGeometry& g) { g.scale = 2.0f; }},
    };
    for (const auto& [name, change] : fields) {
        StripGeometry g = base;
        change(g);
        EXPECT_NE(strip_layout_hash(g), strip_layout_hash(base)) << name;
    }
    // The grid's origin moves with time; tiles must outlive it.
    StripGeometry later = base;
    later.origin += 1000;
    EXPECT_EQ(strip_layout_hash(later), strip_layout_hash(base));
}

// ---- hand-made strips

constexpr double kT1 = 20500;       // window end of the compositor cases
constexpr double kWindow = 20000;   // 200 logical pixels: 0.01 px per ms, tiles of 50 px = 5 s
constexpr int32_t kSurfaceW = 320;
constexpr int32_t kSurfaceH = 120;
const Color kRed{0.9f, 0.2f, 0.1f, 1.0f};
const Color kGreen{0.2f, 0.9f, 0.3f, 1.0f};

// One sample a second, at 500, 1500, ... up to `last`.
std::vector<SeriesSample> samples_to(double last, float v = 5.0f) {
    std::vector<SeriesSample> s;
    for (double t = 500; t <= last; t += 1000) s.push_back({t, v});
    return s;
}

ChartFrame frame_of(float x, double t1) {
    return ChartFrame{.x = x, .y = 10, .w = 200, .h = 50, .t0 = t1 - kWindow, .t1 = t1, .vmin = 0, .vmax = 10};
}

StripDot dot_of(const ChartFrame& frame, std::vector<SeriesSample> samples, float opacity = 1.0f) {
    return StripDot{
        .frame = frame, .samples = std::move(samples), .lo = 0, .hi = 10, .colour = kGreen, .opacity = opacity};
}

// A strip as a scene records it: a plotted series (line and fill) over the
// 20 s window ending at t1, 200 units wide from x, rows 10 to 60, sampled
// up to one period past t1 (windows end one step behind the data), and
// the series' head dot.
ChartStrip plotted_strip(uint32_t id, double t1, float x = 10, float value = 5.0f, bool with_dot = true) {
    ChartStrip s{
        .id = id, .x = x, .w = 200, .t0 = t1 - kWindow, .t1 = t1, .ymin = 10, .ymax = 60, .shapes = {}, .dots = {}};
    StripShape shape;
    shape.kind = kStripPlot;
    shape.frame = frame_of(x, t1);
    shape.style.line = kRed;
    shape.style.line_width = 2.0f;
    shape.style.fill = times_alpha(kRed, 0.25f);
    shape.samples = samples_to(t1 + 1000, value);
    s.shapes.push_back(shape);
    if (with_dot) s.dots.push_back(dot_of(shape.frame, shape.samples));
    return s;
}

StripRecorder recording(std::vector<ChartStrip> strips) {
    StripRecorder rec;
    rec.strips = std::move(strips);
    return rec;
}

struct ContentCase {
    const char* name;
    double series_end;  // last sample before the append
    double appended;
    int64_t tile;
    bool changes;
};

TEST(TileContentHash, LooksAtTheLastSampleInsideAndTheFirstAfter) {
    // Origin 20500, tiles of 5 s, a margin of 3 px = 300 ms: tile -2 holds
    // 10200..15800, tile -1 15200..20800, tile 0 20200..25800, tile 1
    // 25200..30800.
    const ContentCase cases[] = {
        {"beyond the window and margin, a later sample already there", 21500, 22500, -2, false},
        {"beyond the window and margin of the tile before the head", 21500, 22500, -1, false},
        {"inside the window", 21500, 22500, 0, true},
        {"at the window's right end", 24500, 25500, 0, true},
        {"inside the left margin only", 24500, 25300, 1, true},
        {"the first sample after the window, where there was none", 20500, 21500, -1, true},
    };
    ChartStrip strip = plotted_strip(1, kT1);
    const std::optional<StripGeometry> g =
        strip_geometry(strip, kSurfaceW, kSurfaceH, 1.0f, Compositor::kTileFraction, strip.t1);
    ASSERT_TRUE(g);
    ASSERT_DOUBLE_EQ(g->origin, kT1);
    ASSERT_EQ(g->margin, 3);
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        strip.shapes[0].samples = samples_to(c.series_end);
        const uint64_t before = tile_content_hash(strip, *g, c.tile);
        strip.shapes[0].samples.push_back({c.appended, 7.0f});
        EXPECT_EQ(tile_content_hash(strip, *g, c.tile) != before, c.changes);
    }
    // The tile's index and the series' style count as well.
    strip.shapes[0].samples = samples_to(21500);
    const uint64_t tile0 = tile_content_hash(strip, *g, 0);
    EXPECT_NE(tile_content_hash(strip, *g, 1), tile0);
    strip.shapes[0].style.line = kGreen;
    EXPECT_NE(tile_content_hash(strip, *g, 0), tile0);
}

// ---- the compositor on the software rasterizer

class TileCompositor : public zt::test::CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        if (HasFatalFailure()) return;
        comp = std::make_unique<Compositor>(make_offscreen_backend());
    }
    void TearDown() override {
        comp.reset();  // its targets go before the device
        CanvasFixture::TearDown();
    }

    bool update(const StripRecorder& rec, double ms_to_next = 1000, double period = 1000, float scale = 1.0f,
                int32_t width = kSurfaceW, int32_t height = kSurfaceH) {
        return comp->update(rec, width, height, canvas.theme, ms_to_next, period, scale);
    }

    // Runs up to n jobs on the tile views and the graphics frame they need;
    // answers the jobs left.
    int32_t render(int32_t n = Compositor::kTilesPerRender) {
        const int32_t left =
            comp->render_tiles(canvas.renderer, canvas.text, canvas.fonts, canvas.theme, first_tile_id(), n);
        gfx::frame();
        return left;
    }

    gfx::ViewId first_tile_id() const {
        return gfx::ViewId(canvas.view_id_base + ViewCanvas::kFirstTileId);
    }
    // A view of the canvas that nothing here draws on.
    gfx::ViewId spare_id() const { return gfx::ViewId(canvas.view_id_base + 3); }

    // The colour texture of a target; kept as <name>.png when named.
    static Picture picture(const TileTarget& t, const std::string& name = "") {
        Picture p{t.width, t.height, std::vector<uint8_t>(size_t(t.width) * t.height * 4, 0xEE)};
        const uint32_t ready = gfx::readTexture(gfx::TextureHandle{t.color}, p.bgra.data());
        EXPECT_NE(ready, 0u);
        while (gfx::frame() < ready) {
        }
        if (!name.empty()) {
            EXPECT_TRUE(zt::test::save_picture(name, p.bgra.data(), p.width, p.height)) << name;
        }
        return p;
    }

    // Fills a frame buffer with opaque magenta, so that a later clear shows.
    void paint(uint16_t frame_buffer, uint32_t width, uint32_t height) {
        gfx::setViewFrameBuffer(spare_id(), gfx::FrameBufferHandle{frame_buffer});
        gfx::setViewClear(spare_id(), gfx::kClearColor, 0xff00ffff, 1.0f, 0);
        gfx::setViewRect(spare_id(), 0, 0, uint16_t(width), uint16_t(height));
        gfx::touch(spare_id());
        gfx::frame();
    }

    // Every target of every state.
    std::vector<const TileTarget*> targets() const {
        std::vector<const TileTarget*> out;
        for (const StripState& s : comp->states()) {
            for (const TimeTile& t : s.tiles) out.push_back(&t);
            for (const DotTile& d : s.dots) out.push_back(&d);
        }
        return out;
    }
    std::vector<int32_t> target_ids() const {
        std::vector<int32_t> ids;
        for (const TileTarget* t : targets()) ids.push_back(t->id);
        return ids;
    }

    // Grid indices of the time tiles queued for rendering, sorted.
    std::vector<int64_t> queued_indices() const {
        std::vector<int64_t> out;
        for (const TileJob& j : comp->jobs())
            if (j.kind == 0 && !j.discard) out.push_back(comp->states()[size_t(j.state)].tiles[size_t(j.tile)].index);
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t queued_dots() const {
        return size_t(std::count_if(comp->jobs().begin(), comp->jobs().end(),
                                    [](const TileJob& j) { return j.kind == 1; }));
    }

    std::unique_ptr<Compositor> comp;
};

TEST_F(TileCompositor, TheFirstUpdateQueuesEveryTileAndDotAndTheSameStripsNothing) {
    const StripRecorder rec = recording({plotted_strip(1, kT1)});
    ASSERT_TRUE(update(rec));
    // Tiles -5..0: from t0 less the margin to t1 plus the time to the next
    // sample, one period and the margin.
    ASSERT_EQ(comp->states().size(), 1u);
    const StripState& state = comp->states()[0];
    EXPECT_EQ(queued_indices(), (std::vector<int64_t>{-5, -4, -3, -2, -1, 0}));
    EXPECT_EQ(queued_dots(), 1u);
    EXPECT_EQ(comp->strip_count, 1u);
    EXPECT_EQ(comp->time_tile_count, 6u);
    EXPECT_EQ(comp->dot_tile_count, 1u);
    for (const TileTarget* t : targets()) {
        const TileTarget* kept = comp->backend().find_target(t->id);
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(kept->frame_buffer, gfx::kInvalidHandle);
        EXPECT_NE(kept->color, gfx::kInvalidHandle);
    }
    EXPECT_EQ(state.tiles[0].width, 50u);
    EXPECT_EQ(state.tiles[0].height, 54u);
    EXPECT_EQ(state.dots[0].width, 18u);
    EXPECT_EQ(state.dots[0].height, 18u);

    EXPECT_EQ(render(), 0);
    EXPECT_EQ(comp->time_tiles_rendered, 6u);
    EXPECT_EQ(comp->dot_tiles_rendered, 1u);
    for (const TimeTile& t : state.tiles) EXPECT_TRUE(t.needed && t.valid && t.holds_picture);
    comp->publish(true);
    EXPECT_EQ(comp->publishes, 1u);
    ASSERT_NE(comp->backend().pending(), nullptr);

    ASSERT_TRUE(update(rec));
    EXPECT_TRUE(comp->jobs().empty());
    comp->publish(false);
    EXPECT_EQ(comp->publishes, 1u);
    EXPECT_EQ(comp->unchanged_publishes, 1u);
}

TEST_F(TileCompositor, ANewSampleRerendersOnlyTheTilesWhoseWindowHoldsIt) {
    ASSERT_TRUE(update(recording({plotted_strip(1, kT1)})));
    render();
    const std::vector<int32_t> ids = target_ids();
    // The window moves a second a step and its newest sample comes one
    // period past its end. Tiles hold origin + 5 s k with 300 ms margins.
    struct Step {
        double t1;
        std::vector<int64_t> rendered;
    };
    const Step steps[] = {
        {21500, {0}},     // 22500 in tile 0
        {22500, {0}},     // 23500
        {23500, {0, 1}},  // 24500, and tile 1 comes into the window
        {24500, {0, 1}},  // 25500 in tile 0's right margin and in tile 1
        {25500, {0, 1}},  // 26500 in tile 1, and tile 0's first sample after it
        {26500, {1}},     // 27500
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t1);
        ASSERT_TRUE(update(recording({plotted_strip(1, s.t1)})));
        EXPECT_EQ(queued_indices(), s.rendered);
        EXPECT_EQ(queued_dots(), 0u);
        render();
        // The tile leaving the window on the left is the one taken up on
        // the right: no target is made.
        EXPECT_EQ(comp->time_tile_count, 6u);
        EXPECT_EQ(target_ids(), ids);
    }
}

struct ResizeCase {
    const char* name;
    int32_t width, height;
    float scale;
    bool retiles;
};

TEST_F(TileCompositor, AResizeThatMovesTheStripReleasesEveryTargetAndRetiles) {
    const ResizeCase cases[] = {
        {"a wider surface leaves the strip alone", 400, 120, 1.0f, false},
        {"a narrower surface clips the strip", 150, 120, 1.0f, true},
        {"a lower surface clips the strip", 320, 40, 1.0f, true},
        {"another scale", 640, 240, 2.0f, true},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        comp = std::make_unique<Compositor>(make_offscreen_backend());
        const StripRecorder rec = recording({plotted_strip(1, kT1)});
        ASSERT_TRUE(update(rec));
        render();
        const std::vector<int32_t> before = target_ids();

        ASSERT_TRUE(update(rec, 1000, 1000, c.scale, c.width, c.height));
        const std::vector<int32_t> after = target_ids();
        if (!c.retiles) {
            EXPECT_EQ(after, before);
            EXPECT_TRUE(comp->jobs().empty());
            continue;
        }
        for (int32_t id : before) EXPECT_EQ(comp->backend().find_target(id), nullptr) << id;
        for (int32_t id : after) {
            EXPECT_GT(id, *std::max_element(before.begin(), before.end()));
            EXPECT_NE(comp->backend().find_target(id), nullptr) << id;
        }
        const StripState& s = comp->states()[0];
        EXPECT_EQ(comp->jobs().size(), s.tiles.size() + s.dots.size());
        for (const TimeTile& t : s.tiles) {
            EXPECT_EQ(t.width, uint32_t(s.geometry.tile_width));
            EXPECT_EQ(t.height, uint32_t(s.geometry.h));
        }
        EXPECT_EQ(s.dots[0].width, uint32_t(2 * std::ceil(9 * c.scale)));
        EXPECT_EQ(render(), 0);
    }
}

struct FailureCase {
    const char* name;
    std::function<StripRecorder()> strips;
    double period;
    bool ok;
};

TEST_F(TileCompositor, AnUpdateFailsOnAStripItCannotTile) {
    const FailureCase cases[] = {
        {"exactly 12 tiles", [] { return recording({plotted_strip(1, kT1)}); }, 29000, true},
        {"more than 12 tiles", [] { return recording({plotted_strip(1, kT1)}); }, 40000, false},
        {"a strip recorded twice with another rectangle",
         [] {
             StripRecorder rec = recording({plotted_strip(1, kT1)});
             find_or_add_strip(rec, 1, frame_of(12, kT1));
             return rec;
         },
         1000, false},
        {"a strip without width, after a new one",
         [] {
             ChartStrip bad = plotted_strip(2, kT1);
             bad.w = 0;
             return recording({plotted_strip(3, kT1), bad});
         },
         1000, false},
        {"a head dot without shapes",
         [] {
             ChartStrip bad = plotted_strip(1, kT1);
             bad.shapes.clear();
             bad.ymin = 1e30f;
             bad.ymax = -1e30f;
             return recording({bad});
         },
         1000, false},
    };
    const StripRecorder good = recording({plotted_strip(1, kT1)});
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(update(good));
        render();
        EXPECT_EQ(update(c.strips(), 1000, c.period), c.ok);
        // Nothing half-planned is left to render.
        EXPECT_TRUE(c.ok || comp->jobs().empty());
        // The next update plans afresh.
        ASSERT_TRUE(update(good));
        render();
        for (const TimeTile& t : comp->states()[0].tiles) EXPECT_TRUE(t.valid || !t.needed);
    }
}

TEST_F(TileCompositor, StatesNotSeenGoWithTheirTargets) {
    ASSERT_TRUE(update(recording({plotted_strip(1, kT1, 10), plotted_strip(2, kT1, 110)})));
    render();
    ASSERT_EQ(comp->states().size(), 2u);
    std::vector<int32_t> gone;
    for (const TimeTile& t : comp->states()[0].tiles) gone.push_back(t.id);
    gone.push_back(comp->states()[0].dots[0].id);

    // Strip 2 alone, with a new sample: its jobs follow its state to index 0.
    ASSERT_TRUE(update(recording({plotted_strip(2, kT1 + 1000, 110)})));
    ASSERT_EQ(comp->states().size(), 1u);
    EXPECT_EQ(comp->states()[0].id, 2u);
    EXPECT_EQ(comp->strip_count, 1u);
    EXPECT_EQ(comp->time_tile_count, 6u);
    for (int32_t id : gone) EXPECT_EQ(comp->backend().find_target(id), nullptr) << id;
    for (int32_t id : target_ids()) EXPECT_NE(comp->backend().find_target(id), nullptr) << id;
    ASSERT_FALSE(comp->jobs().empty());
    for (const TileJob& j : comp->jobs()) EXPECT_EQ(j.state, 0);
    EXPECT_EQ(render(), 0);
    for (const TimeTile& t : comp->states()[0].tiles) EXPECT_TRUE(t.valid || !t.needed);
}

// Column x of a tile of the constant series at 5: its 2-wide line lies at
// rows 26 and 27 (35 - 8: frame rows 10..60, the strip from row 8), filled
// (premultiplied, a quarter) down to the frame's bottom.
void expect_series_column(const Picture& p, uint32_t x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(p.rgba(x, 5), (std::array<int, 4>{0, 0, 0, 0}));  // above the line
    for (uint32_t y : {26u, 27u}) {
        const auto line = p.rgba(x, y);
        EXPECT_EQ(line[3], 255);
        EXPECT_GT(line[0], 200);
        EXPECT_LT(line[1], 80);
    }
    const auto fill = p.rgba(x, 45);
    EXPECT_NEAR(fill[3], 64, 2);
    EXPECT_NEAR(fill[0], 57, 2);
    EXPECT_EQ(p.rgba(x, p.height - 1), (std::array<int, 4>{0, 0, 0, 0}));  // below the frame
}

bool all_transparent(const Picture& p) {
    return std::all_of(p.bgra.begin(), p.bgra.end(), [](uint8_t b) { return b == 0; });
}

TEST_F(TileCompositor, JobsRunNewestFirstAtMostNOnConsecutiveViewsIntoClearedTiles) {
    ASSERT_TRUE(update(recording({plotted_strip(1, kT1)})));
    ASSERT_EQ(comp->jobs().size(), 7u);
    for (const TileTarget* t : targets()) paint(t->frame_buffer, t->width, t->height);
    // A view just past the n the call may use keeps what it was given.
    gfx::TextureHandle marker_color =
        gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::BGRA8, gfx::kTextureRt);
    gfx::FrameBufferHandle marker = gfx::createFrameBuffer(1, &marker_color, true);
    ASSERT_TRUE(gfx::isValid(marker));
    const gfx::ViewId past = gfx::ViewId(first_tile_id() + 3);
    gfx::setViewFrameBuffer(past, marker);
    gfx::setViewClear(past, gfx::kClearColor, 0x00ff00ff, 1.0f, 0);
    gfx::setViewRect(past, 0, 0, 4, 4);
    gfx::touch(past);

    EXPECT_EQ(render(3), 4);
    const StripState& s = comp->states()[0];
    // Queued tiles in order, then the dot: the dot and the last two tiles ran.
    EXPECT_TRUE(s.dots[0].valid && s.dots[0].holds_picture);
    for (size_t i = 0; i < s.tiles.size(); ++i) EXPECT_EQ(s.tiles[i].valid, i >= 4) << i;
    EXPECT_EQ(comp->time_tiles_rendered, 2u);
    EXPECT_EQ(comp->dot_tiles_rendered, 1u);
    // Tile -1 is sampled all through; tile 0 only up to 21.5 s, 10 px in.
    const Picture before_head = picture(s.tiles[4]);
    for (uint32_t x : {0u, 25u, 49u}) expect_series_column(before_head, x);
    const Picture head = picture(s.tiles[5]);
    expect_series_column(head, 5);
    for (uint32_t y = 0; y < head.height; ++y) EXPECT_EQ(head.rgba(30, y), (std::array<int, 4>{0, 0, 0, 0})) << y;
    EXPECT_EQ(picture(s.tiles[0]).rgba(0, 0), (std::array<int, 4>{255, 0, 255, 255}));  // not run yet
    TileTarget m;
    m.width = m.height = 4;
    m.color = marker_color.idx;
    EXPECT_EQ(picture(m).rgba(1, 1), (std::array<int, 4>{0, 255, 0, 255}));
    gfx::destroy(marker);

    EXPECT_EQ(render(64), 0);
    for (const TimeTile& t : s.tiles) EXPECT_TRUE(t.valid);

    // A discard of every pictured tile leaves them transparent and empty.
    for (const TileTarget* t : targets()) paint(t->frame_buffer, t->width, t->height);
    EXPECT_TRUE(comp->has_dirty_tiles());
    EXPECT_EQ(comp->queue_dirty_tiles(), 7);
    EXPECT_EQ(render(), 0);
    EXPECT_FALSE(comp->has_dirty_tiles());
    for (const TimeTile& t : s.tiles) EXPECT_TRUE(!t.valid && !t.holds_picture && t.hash == 0);
    EXPECT_TRUE(!s.dots[0].valid && !s.dots[0].holds_picture && s.dots[0].hash == 0);
    EXPECT_TRUE(all_transparent(picture(s.tiles[5])));
    EXPECT_TRUE(all_transparent(picture(s.dots[0])));
    EXPECT_EQ(comp->time_tiles_rendered, 6u);  // discards render nothing
    // Emptied tiles render again on the next update.
    ASSERT_TRUE(update(recording({plotted_strip(1, kT1)})));
    EXPECT_EQ(comp->jobs().size(), 7u);
}

TEST_F(TileCompositor, ATargetThatCannotBeMadeFailsTheUpdateAndAddsNoTile) {
    OffscreenBackend backend;
    TileTarget t;
    t.id = 42;
    gfx::testing::failNextFrameBuffers(1);
    EXPECT_FALSE(backend.acquire_target(t, 16, 16));
    EXPECT_EQ(t.frame_buffer, gfx::kInvalidHandle);
    EXPECT_EQ(t.color, gfx::kInvalidHandle);
    EXPECT_EQ(backend.find_target(42), nullptr);

    // A time tile.
    const StripRecorder rec = recording({plotted_strip(1, kT1)});
    gfx::testing::failNextFrameBuffers(1);
    EXPECT_FALSE(update(rec));
    for (const StripState& s : comp->states()) EXPECT_TRUE(s.tiles.empty() && s.dots.empty());
    EXPECT_EQ(comp->backend().find_target(1), nullptr);
    ASSERT_TRUE(update(rec));
    render();
    std::vector<int32_t> ids = target_ids();
    const int32_t failed = *std::max_element(ids.begin(), ids.end()) + 1;

    // A dot tile: a second dot on the same strip.
    StripRecorder two_dots = rec;
    two_dots.strips[0].dots.push_back(two_dots.strips[0].dots[0]);
    gfx::testing::failNextFrameBuffers(1);
    EXPECT_FALSE(update(two_dots));
    EXPECT_EQ(comp->states()[0].dots.size(), 1u);
    EXPECT_EQ(comp->backend().find_target(failed), nullptr);
    for (int32_t id : target_ids()) EXPECT_NE(id, failed);
    ASSERT_TRUE(update(two_dots));
    EXPECT_EQ(comp->states()[0].dots.size(), 2u);
    EXPECT_EQ(render(), 0);
    for (const TileTarget* target : targets()) {
        const TileTarget* kept = comp->backend().find_target(target->id);
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(kept->frame_buffer, gfx::kInvalidHandle);
    }
}

TEST_F(TileCompositor, ThePlanSlidesTilesByTheTimeToTheNextSampleAndPlacesTheDots) {
    // A right edge at 200.25 px from x 10: grid boundaries at whole pixels.
    ChartStrip strip = plotted_strip(1, kT1, 10.25f, 3.31f, false);
    const ChartFrame& f = strip.shapes[0].frame;
    struct DotCase {
        const char* name;
        StripDot dot;
        bool visible;
        bool visible_when_due;  // with no time left to the next sample
    };
    std::vector<SeriesSample> gap = samples_to(kT1 + 1000, 3.31f);
    for (SeriesSample& s : gap)
        if (s.t >= kT1 - 500) s.v = kNaNf;
    const DotCase dots[] = {
        {"a value now and at the next sample", dot_of(f, samples_to(kT1 + 1000, 3.31f)), true, true},
        {"the series ends before the window's end", dot_of(f, samples_to(kT1 - 500, 3.31f)), false, false},
        {"no value at the next sample", dot_of(f, samples_to(kT1, 3.31f)), false, true},
        {"a gap at the window's end", dot_of(f, gap), false, false},
        {"faded to 0.002", dot_of(f, samples_to(kT1 + 1000, 3.31f), 0.002f), false, false},
        {"just above 0.002", dot_of(f, samples_to(kT1 + 1000, 3.31f), 0.0021f), true, true},
    };
    for (const DotCase& d : dots) strip.dots.push_back(d.dot);

    for (double ms_to_next : {1000.0, 250.0, 0.0}) {
        SCOPED_TRACE(ms_to_next);
        ASSERT_TRUE(update(recording({strip}), ms_to_next));
        const StripGeometry& g = comp->states()[0].geometry;
        const CompositorPlan& plan = comp->plan();
        EXPECT_DOUBLE_EQ(plan.seconds_to_next, ms_to_next / 1000);
        ASSERT_EQ(plan.strips.size(), 1u);
        const PlanStrip& ps = plan.strips[0];
        EXPECT_EQ(ps.x, 10);
        EXPECT_EQ(ps.y, 8);
        EXPECT_EQ(ps.w, 200);
        EXPECT_EQ(ps.h, 54);
        const std::vector<TimeTile>& tiles = comp->states()[0].tiles;
        ASSERT_EQ(ps.tiles.size(), tiles.size());
        for (size_t i = 0; i < tiles.size(); ++i) {
            const PlanTile& p = ps.tiles[i];
            EXPECT_EQ(p.id, tiles[i].id);
            EXPECT_EQ(p.visible, tiles[i].needed ? 1 : 0);
            if (!p.visible) continue;
            EXPECT_NEAR(p.x0 - p.x1, ms_to_next * g.px_per_ms, 1e-9);
            EXPECT_NEAR(p.x0, 200 + 50 * double(tiles[i].index), 1e-6);
            EXPECT_EQ(p.y0, 0);
            EXPECT_EQ(p.y1, 0);
        }
        // The dot at 210.25, 43.45 lands its tile on whole pixels: the
        // sub-pixel offsets go into the tile's picture.
        ASSERT_EQ(plan.dots.size(), std::size(dots));
        for (size_t i = 0; i < std::size(dots); ++i) {
            SCOPED_TRACE(dots[i].name);
            EXPECT_EQ(plan.dots[i].visible, (ms_to_next > 0 ? dots[i].visible : dots[i].visible_when_due) ? 1 : 0);
            EXPECT_NEAR(plan.dots[i].x0, 201, 1e-5);
            EXPECT_EQ(plan.dots[i].x1, plan.dots[i].x0);
        }
        const DotTile& head = comp->states()[0].dots[0];
        EXPECT_NEAR(head.sub_x, 0.25, 1e-5);
        EXPECT_NEAR(head.sub_y, 0.45, 1e-5);
        EXPECT_NEAR(plan.dots[0].y0, 34, 1e-4);
        EXPECT_NEAR(plan.dots[0].y1, 34, 1e-4);
        EXPECT_NEAR(plan.dots[1].y0, -9, 1e-9);  // no value: 0 - side / 2
        EXPECT_EQ(comp->states()[0].dots[1].sub_y, 0.0f);
        EXPECT_NEAR(plan.dots[2].y0, 34, 1e-4);
        EXPECT_NEAR(plan.dots[2].y1, ms_to_next > 0 ? -9 - head.sub_y : 34, 1e-4);
    }

    // Published; then 300 ms on within the same period the window has slid
    // 3 px, the tiles' positions at the next sample stand, and nothing else
    // changed: an unchanged publish.
    ASSERT_TRUE(update(recording({strip}), 1000));
    EXPECT_EQ(render(), 0);
    comp->publish(true);
    const CompositorPlan first = comp->plan();
    ChartStrip slid = strip;
    slid.t0 += 300;
    slid.t1 += 300;
    for (StripShape& shape : slid.shapes) shape.frame.t0 += 300, shape.frame.t1 += 300;
    ASSERT_TRUE(update(recording({slid}), 700));
    EXPECT_TRUE(comp->jobs().empty());
    const auto& slid_tiles = comp->plan().strips[0].tiles;
    ASSERT_EQ(slid_tiles.size(), first.strips[0].tiles.size());
    for (size_t i = 0; i < slid_tiles.size(); ++i) {
        if (!slid_tiles[i].visible) continue;
        EXPECT_NEAR(slid_tiles[i].x0, first.strips[0].tiles[i].x0 - 3, 1e-6) << i;
        EXPECT_NEAR(slid_tiles[i].x1, first.strips[0].tiles[i].x1, 1e-6) << i;
    }
    comp->publish(false);
    EXPECT_EQ(comp->publishes, 1u);
    EXPECT_EQ(comp->unchanged_publishes, 1u);

    // The dot moves to 6 (row 30), its offsets those of its making. The
    // same layout: the backend and the published plan take only the dots
    // and the time to the next sample; the tiles stay as first published.
    for (SeriesSample& sample : slid.dots[0].samples) sample.v = 6.0f;
    ASSERT_TRUE(update(recording({slid}), 700));
    EXPECT_TRUE(comp->jobs().empty());
    EXPECT_NEAR(comp->states()[0].dots[0].sub_y, 0.45, 1e-5);
    EXPECT_NEAR(comp->plan().dots[0].y0, 30 - 9 - 0.45, 1e-4);
    comp->publish(false);
    EXPECT_EQ(comp->publishes, 2u);
    const CompositorPlan* pending = comp->backend().pending();
    ASSERT_NE(pending, nullptr);
    EXPECT_DOUBLE_EQ(pending->seconds_to_next, 0.7);
    ASSERT_EQ(pending->dots.size(), std::size(dots));
    EXPECT_NEAR(pending->dots[0].y0, 30 - 9 - 0.45, 1e-4);
    EXPECT_NEAR(comp->published_plan().dots[0].y0, 30 - 9 - 0.45, 1e-4);
    for (size_t i = 0; i < slid_tiles.size(); ++i) {
        EXPECT_EQ(pending->strips[0].tiles[i].x0, first.strips[0].tiles[i].x0) << i;
        EXPECT_EQ(comp->published_plan().strips[0].tiles[i].x0, first.strips[0].tiles[i].x0) << i;
    }

    // A forced publish hands over the whole plan, equal or not.
    comp->publish(true);
    EXPECT_EQ(comp->publishes, 3u);
    pending = comp->backend().pending();
    ASSERT_NE(pending, nullptr);
    for (size_t i = 0; i < slid_tiles.size(); ++i) EXPECT_EQ(pending->strips[0].tiles[i].x0, slid_tiles[i].x0) << i;

    comp->flush_backend();
    EXPECT_EQ(comp->backend().pending(), nullptr);
    EXPECT_FALSE(comp->published());
}

TEST_F(TileCompositor, ATimeTileAndADotTileLookRight) {
    ASSERT_TRUE(update(recording({plotted_strip(1, kT1)})));
    EXPECT_EQ(render(), 0);
    const StripState& s = comp->states()[0];
    // Tile -1 holds 15.5 s to 20.5 s, all of it sampled.
    const auto tile = std::find_if(s.tiles.begin(), s.tiles.end(), [](const TimeTile& t) { return t.index == -1; });
    ASSERT_NE(tile, s.tiles.end());
    const Picture p = picture(*tile, "compositor-tile");
    for (uint32_t x : {2u, 25u, 47u}) expect_series_column(p, x);

    const Picture dot = picture(s.dots[0], "compositor-dot");
    EXPECT_EQ(dot.rgba(0, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(dot.rgba(9, 1), (std::array<int, 4>{0, 0, 0, 0}));
    // The dot's colour at the centre, a glow fading out around it.
    for (uint32_t y : {8u, 9u}) {
        const auto centre = dot.rgba(9, y);
        EXPECT_EQ(centre[3], 255);
        EXPECT_GT(centre[1], 200);
        EXPECT_LT(centre[0], 80);
    }
    EXPECT_GT(dot.rgba(9, 3)[3], 0);
    EXPECT_LT(dot.rgba(9, 3)[3], 80);
}

}  // namespace
}  // namespace zt::view

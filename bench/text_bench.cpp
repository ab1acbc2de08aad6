// Text of the map views: measuring, fitting, drawing from and past the run
// cache, filling the glyph atlas (beside stb_truetype rasterising the same
// glyphs alone), and a whole 1280x800 frame of labels against a floor frame
// of flat instanced rectangles.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/gfx_device.h"
#include "view/fonts.h"
#include "view/map_text.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace {

using zt::bench::Device;
using zt::bench::kHeight;
using zt::bench::kWidth;
using zt::view::Color;
using zt::view::FontSet;
using zt::view::MapText;
using zt::view::TextStyle;

// Times map text in widening steps: measuring and fitting on the CPU, drawing one label or filling
// the atlas on a TextDevice, then whole frames with a read-back. The cases share one FontSet, but
// each drawing case builds its own device, so neither atlas nor run cache carries over between
// cases. Most cases check a width, count or number of lit pixels outside the timed loop and call
// SkipWithError on a mismatch, so wrong output is reported as an error instead of a time.
constexpr Color kWhite{1, 1, 1, 1};

// Loads the fonts at the first call and returns the same set from then on. If the load throws, the
// static stays uninitialised and the next call tries again.
const FontSet& fonts() {
    static FontSet set = [] {
        FontSet s;
        if (!s.load()) throw std::runtime_error("the embedded fonts do not load");
        return s;
    }();
    return set;
}

std::string printable_ascii() {
    std::string s;
    // Codes 32 to 126, 95 characters with the space. Stopping at 127 also keeps a signed char from
    // overflowing.
    for (char c = 32; c < 127; ++c) s += c;
    return s;
}

// ---- measuring and fitting ----

void BM_MeasureText(benchmark::State& state) {
    // Each middle dot takes two bytes, so the 32 bytes hold 30 code points. The space after \xB7
    // ends the hex escape; a hex digit there would be read as part of it.
    const std::string label = "Processor 3 \xC2\xB7 4.21 GHz \xC2\xB7 37 % ";  // 32 bytes
    const TextStyle style{4, 10.5f, 0.7f};
    if (label.size() != 32) state.SkipWithError("the label is not 32 bytes");
    float width = 0;
    for (auto _ : state) {
        width = zt::view::measure_text(fonts(), style, label);
        benchmark::DoNotOptimize(width);
    }
    // Written as a negated range so that a NaN width fails too.
    if (!(width > 100 && width < 200)) state.SkipWithError("the width is wrong");
}
BENCHMARK(BM_MeasureText);

void BM_FitHit(benchmark::State& state) {
    zt::view::TextFitCache cache;
    const TextStyle style{0, 12, 0};
    const std::string text = "Intel(R) Ethernet Controller I225-V #2";
    // Fills the cache before timing, so the timed calls, with the same style, text and width, find
    // this entry. A final size of 1 shows that they added no other.
    cache.fit(fonts(), style, text, 120);
    for (auto _ : state) benchmark::DoNotOptimize(cache.fit(fonts(), style, text, 120).width);
    if (cache.size() != 1) state.SkipWithError("the fit missed");
}
BENCHMARK(BM_FitHit);

// Each fit misses: the cache is emptied before it (its one entry).
void BM_FitMiss60(benchmark::State& state) {
    zt::view::TextFitCache cache;
    const TextStyle style{0, 12, 0};
    const std::string text = "Samsung SSD 990 PRO 2TB (nvme0n1) mounted on /srv/data/media";
    if (text.size() != 60) state.SkipWithError("the text is not 60 code points");
    // Half the full width forces the fit to shorten the text. About 30 of the 60 characters should
    // remain, and the limits of 20 and 40 leave room for uneven glyph widths.
    const float half = zt::view::measure_text(fonts(), style, text) / 2;
    size_t length = 0;
    for (auto _ : state) {
        cache.clear();
        length = cache.fit(fonts(), style, text, half).text.size();
    }
    if (length < 20 || length > 40) state.SkipWithError("the fit is wrong");
}
BENCHMARK(BM_FitMiss60);

// ---- drawing ----

// Pixels well above the dark grey background, in the last read-back.
uint32_t lit_pixels(const Device& d) {
    uint32_t n = 0;
    // Steps over four-byte pixels and tests the second byte of each; the comparison adds 0 or 1.
    // White text raises all colour channels, so one is enough.
    for (size_t i = 0; i < d.pixel.size(); i += 4) n += d.pixel[i + 1] > 0x60;
    return n;
}

// The Device base is constructed before text and destroyed after it, so text.init and the
// destructor of text both run while the device exists.
class TextDevice : public Device {
public:
    TextDevice() {
        if (!text.init(fonts())) throw std::runtime_error("no text program");
    }
    MapText text;
};

// 20 code points, 17 of them with pixels.
constexpr char kLabel20[] = "Download 12.4 MB/s \xE2\x86\x93";
// 8 letters, 4 for the number, 4 for the unit and 1 arrow; the three spaces give no quad. At six
// vertices a quad, one label is 102 vertices.
constexpr size_t kLabelQuads = 17;

void BM_DrawCached20(benchmark::State& state) {
    TextDevice d;
    const std::string label = kLabel20;
    for (auto _ : state) {
        d.text.begin_frame(1);
        d.text.draw({0, 12, 0}, label, kWhite, MapText::kNoClip, 10, 10);
    }
    // 102 vertices in the frame show that begin_frame dropped those of earlier iterations. 102 in
    // the cache show one stored run, not one per iteration.
    if (d.text.frame_vertices().size() != 6 * kLabelQuads || d.text.cached_vertices() != 6 * kLabelQuads)
        state.SkipWithError("the run was not cached");
}
BENCHMARK(BM_DrawCached20);

// Whole-pixel moves keep every glyph in the atlas and miss the run cache.
void BM_DrawUncached20(benchmark::State& state) {
    TextDevice d;
    const std::string label = kLabel20;
    float x = 10;
    for (auto _ : state) {
        d.text.begin_frame(1);
        d.text.draw({0, 12, 0}, label, kWhite, MapText::kNoClip, x, 10);
        // Alternates between 10 and 11, so no frame asks for the position of the frame before.
        // Both values are exact in a float, which makes the == test reliable.
        x = x == 10 ? 11 : 10;
    }
    if (d.text.frame_vertices().size() != 6 * kLabelQuads) state.SkipWithError("the glyphs are missing");
}
BENCHMARK(BM_DrawUncached20);

// ---- the atlas ----

const float kFillSizes[] = {12, 16, 24};

void BM_AtlasFill(benchmark::State& state) {
    TextDevice d;
    const std::string ascii = printable_ascii();
    uint64_t glyphs = 0;
    for (auto _ : state) {
        // Each iteration must start with an empty atlas, or only the first would rasterise.
        // Releasing and rebuilding the text program is kept out of the time.
        state.PauseTiming();
        d.text.release_gpu();
        if (!d.text.init(fonts())) state.SkipWithError("no text program");
        d.text.begin_frame(1);
        const uint64_t before = d.text.glyphs_rasterised();
        state.ResumeTiming();
        for (uint32_t font = 0; font < zt::view::kFontCount; ++font)
            for (float size : kFillSizes) d.text.draw({font, size, 0}, ascii, kWhite, MapText::kNoClip, 0, 0);
        // Taken as a difference, so the result holds whether or not init resets the counter. The
        // expected count is 94 characters at three sizes for each font.
        glyphs = d.text.glyphs_rasterised() - before;
    }
    // Every printable character but the space has pixels.
    if (glyphs != zt::view::kFontCount * 3 * 94) state.SkipWithError("glyphs are missing");
    state.counters["glyphs"] = double(glyphs);
    state.SetItemsProcessed(int64_t(state.iterations() * glyphs));
}
BENCHMARK(BM_AtlasFill)->Unit(benchmark::kMillisecond);

// The baseline: stb_truetype rasterising the same glyphs into a scratch
// bitmap, without the atlas.
void BM_AtlasFillStbAlone(benchmark::State& state) {
    // stb_truetype keeps a pointer to the font bytes instead of copying them, so they must outlive
    // infos; the static set in fonts() does.
    stbtt_fontinfo infos[zt::view::kFontCount];
    for (uint32_t i = 0; i < zt::view::kFontCount; ++i)
        if (!stbtt_InitFont(&infos[i], fonts()[i].data(), 0)) state.SkipWithError("stb_truetype refuses a font");
    // Every glyph overwrites the last one here, and 64 is also the row stride passed below. A
    // glyph box has to fit in 64 x 64, which limits how far kFillSizes can grow.
    std::vector<unsigned char> scratch(64 * 64);
    uint64_t glyphs = 0;
    for (auto _ : state) {
        glyphs = 0;
        for (auto& info : infos)
            for (float size : kFillSizes) {
                const float scale = stbtt_ScaleForMappingEmToPixels(&info, size);
                for (int c = 33; c < 127; ++c) {
                    int x0, y0, x1, y1;
                    // The box and the bitmap need the same scale and the same 0.25 pixel shift,
                    // otherwise the width and height would not match the glyph drawn.
                    stbtt_GetCodepointBitmapBoxSubpixel(&info, c, scale, scale, 0.25f, 0, &x0, &y0, &x1, &y1);
                    stbtt_MakeCodepointBitmapSubpixel(&info, scratch.data(), x1 - x0, y1 - y0, 64, scale, scale, 0.25f,
                                                      0, c);
                    ++glyphs;
                }
            }
        benchmark::DoNotOptimize(scratch.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * glyphs));
}
BENCHMARK(BM_AtlasFillStbAlone)->Unit(benchmark::kMillisecond);

// ---- whole frames ----

// 300 runs of 24 glyphs over the frame: 256 from the run cache, 44 laid out.
void BM_TextFrame(benchmark::State& state) {
    TextDevice d;
    std::vector<std::string> labels;
    for (int i = 0; i < 300; ++i) {
        std::string s = "core " + std::to_string(i) + " load " + std::to_string(i * 37 % 100) + "% at 4.2 GHz";
        // Makes all runs equally long. Label 7, "core 7 load 59% at 4.2 GHz", has 26 characters
        // and loses the last two.
        s.resize(24, '.');
        labels.push_back(s);
    }
    auto draw_frame = [&] {
        d.text.begin_frame(1);
        d.text.recycle_atlas();
        // Six columns 210 pixels apart and 50 rows 16 pixels apart; run 299 lands at x 1054, y
        // 786. The fonts rotate through indices 0 to 6.
        for (int i = 0; i < 300; ++i)
            d.text.draw({uint32_t(i % 7), 12, 0}, labels[size_t(i)], kWhite, MapText::kNoClip, float(i % 6) * 210 + 4,
                        float(i / 6) * 16 + 2);
        // The text drawn so far is submitted here, before frame(0) completes the frame without
        // rectangles. finish comes last, so the pixels are there for lit_pixels.
        d.text.flush(0, kWidth, kHeight);
        d.frame(0);
        d.finish();
    };
    draw_frame();  // rasterises the glyphs once
    for (auto _ : state) draw_frame();
    if (lit_pixels(d) < 20000) state.SkipWithError("the text is missing");
    state.SetItemsProcessed(int64_t(state.iterations()) * 300 * 24);
}
BENCHMARK(BM_TextFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: 10,000 flat rectangles from a trivial program.
void BM_FloorFrameRects(benchmark::State& state) {
    // Uses the same frame and finish pair as BM_TextFrame, so both times carry the cost of
    // completing a frame.
    Device d;
    for (auto _ : state) {
        d.frame(zt::bench::kRects);
        d.finish();
    }
    if (lit_pixels(d) < 100000) state.SkipWithError("the rectangles are missing");
    state.SetItemsProcessed(int64_t(state.iterations()) * zt::bench::kRects);
}
BENCHMARK(BM_FloorFrameRects)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// MapText: the map views' text renderer.
//
// Glyphs are rasterised on demand with stb_truetype, at a quarter-pixel
// horizontal shift, into a one-channel atlas packed on shelves, and drawn as
// textured quads in one draw per flush. Text that repeats frame after frame
// in the same order is served from a per-frame run cache: one comparison
// and one copy of its vertices per draw.
//
// Per frame, on the view thread:
//
//   begin_frame(ratio) -> recycle_atlas() -> draw()... -> flush(view, w, h)
//
// Atlas states: none (size 0) -> 1024 or 2048 by the first begin_frame
// (2048 above a ratio of 2.5) -> filled shelf by shelf -> emptied by
// recycle_atlas (when it was full, or its shelves passed three quarters),
// remade when the ratio crosses 2.5, dropped by release_gpu. A glyph and the
// cached runs that use it stay valid until the atlas is emptied.
//
// Coordinates are logical units with the origin at the top left and y down;
// the pixel ratio turns them into the device pixels glyphs are laid out in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "view/color.h"
#include "view/fonts.h"

namespace zt::view {

// A glyph's place in the atlas: position and size in pixels (0 by 0 for a
// glyph without pixels) and the offsets of its bitmap from the pen on the
// baseline.
struct Glyph {
    uint16_t atlas_x = 0;
    uint16_t atlas_y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    int16_t left = 0;
    int16_t top = 0;
};

// One corner of a text quad: logical position, atlas coordinates 0..1 and
// the colour as unsigned bytes red, green, blue, alpha (not premultiplied).
struct TextVertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    uint8_t rgba[4] = {};
};
static_assert(sizeof(TextVertex) == 20);

// A clip rectangle in logical units: left, top, right, bottom.
struct TextClip {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
    bool operator==(const TextClip&) const = default;
};

// One cached draw: what it was asked and the vertices it made.
struct TextRun {
    uint32_t font = 0;
    float size = 0.0f;
    float tracking = 0.0f;
    TextClip clip;
    float x = 0.0f;
    float y = 0.0f;
    uint32_t argb = 0;
    std::string text;
    std::vector<TextVertex> vertices;
    bool valid = false;
};

class MapText {
public:
    // A clip wider than any view: no clip.
    static constexpr TextClip kNoClip{-1e9f, -1e9f, 1e9f, 1e9f};
    static constexpr uint32_t kMaxCachedRuns = 256;
    static constexpr size_t kMaxCachedRunBytes = 256;
    static constexpr uint64_t kMaxCachedVertices = 6553;
    // Larger pixel sizes have no glyphs (no glyph of them fits an atlas,
    // and the rasteriser's integer boxes stay far from overflow).
    static constexpr float kMaxPixelSize = 4096.0f;

    MapText();
    ~MapText();
    MapText(const MapText&) = delete;
    MapText& operator=(const MapText&) = delete;

    // Remembers `fonts` (which must outlive this object, or the next init),
    // prepares the rasteriser for each of the seven fonts, and makes the
    // text program for the running renderer. True only when all seven
    // fonts loaded and the program exists; needs a running graphics layer.
    bool init(const FontSet& fonts);

    // Starts a frame at `pixel_ratio` device pixels per logical unit: a new
    // ratio empties the run cache; the atlas is made or remade at the size
    // the ratio needs.
    void begin_frame(float pixel_ratio);

    // Empties the atlas when it was found full or its shelves passed three
    // quarters of it. Call once per frame before drawing; works before the
    // first begin_frame too (it then has nothing to do).
    void recycle_atlas();

    // Queues UTF-8 text whose line's top-left corner is (x, y), its baseline
    // one ascender lower, clipped to `clip` (always given; kNoClip for
    // none). Nothing is queued for an empty text, an alpha of 0 or less, a
    // font index past the table, a size of 0 or less, non-finite
    // coordinates, size, tracking or ratio, or before init and begin_frame.
    void draw(const TextStyle& style, std::string_view text, const Color& color, const TextClip& clip, float x,
              float y);

    // The glyph of a code point at a pixel size and a quarter-pixel shift
    // (0..3), rasterised into the atlas on first use; null when the atlas
    // is full (logged once until recycled) or there is no atlas.
    const Glyph* glyph(uint32_t font, uint32_t code_point, int32_t shift, float pixel_size);

    // Uploads what changed in the atlas and submits the frame's text on
    // `view_id` for a view of width x height logical units; then the
    // frame's text is gone. Nothing without program or atlas.
    void flush(uint16_t view_id, float width, float height);

    // Gives back every graphics object, the atlas and the caches; the next
    // init and begin_frame start again.
    void release_gpu();

    // State, for tests and the benchmarks.
    float pixel_ratio() const { return ratio_; }
    int32_t atlas_size() const { return atlas_size_; }
    std::span<const uint8_t> atlas_pixels() const { return pixels_; }
    std::span<const TextVertex> frame_vertices() const { return frame_vertices_; }
    uint64_t cached_vertices() const { return cached_vertices_; }
    // Glyphs rasterised since construction.
    uint64_t glyphs_rasterised() const { return rasterised_; }

private:
    struct Gpu;  // graphics handles and the rasteriser's font infos

    void make_atlas(int32_t size);
    void empty_atlas();
    void lay_out(const TextStyle& style, std::string_view text, const uint8_t rgba[4], const TextClip& clip, float x,
                 float y);

    std::unique_ptr<Gpu> gpu_;
    const FontSet* fonts_ = nullptr;
    float ratio_ = 1.0f;
    std::unordered_map<uint64_t, Glyph> glyphs_;
    std::vector<TextVertex> frame_vertices_;
    std::vector<TextRun> runs_;
    uint64_t run_index_ = 0;
    uint64_t cached_vertices_ = 0;
    std::vector<uint8_t> pixels_;
    int32_t atlas_size_ = 0;
    int32_t cursor_x_ = 0;
    int32_t shelf_top_ = 0;
    int32_t shelf_height_ = 0;
    bool dirty_ = false;
    int32_t dirty_left_ = 0;
    int32_t dirty_top_ = 0;
    int32_t dirty_right_ = 0;
    int32_t dirty_bottom_ = 0;
    bool atlas_full_warned_ = false;
    uint64_t rasterised_ = 0;
};

}  // namespace zt::view

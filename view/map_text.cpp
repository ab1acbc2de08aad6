// MapText: glyph atlas, layout, run cache and the text draw.
#include "view/map_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/embedded_assets.h"
#include "core/log.h"
#include "view/gfx/gfx.h"
#include "view/theme.h"

// stb_truetype lives in this translation unit alone, with internal linkage.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace zt::view {

namespace {

// The text shaders per renderer; this layer runs OpenGL ES alone.
struct TextShaders {
    gfx::RendererType::Enum renderer;
    const unsigned char* vertex;
    size_t vertex_size;
    const unsigned char* fragment;
    size_t fragment_size;
};
// init looks for the running renderer here; with no matching row the program stays invalid, init
// returns false and flush draws nothing.
constexpr TextShaders kTextShaders[] = {
    {gfx::RendererType::OpenGLES, assets::shaders_text_vert, assets::shaders_text_vert_size,
     assets::shaders_text_frag, assets::shaders_text_frag_size},
};

// The source factor is one, so the colour leaving the fragment shader has to be multiplied by its
// alpha already.
constexpr uint64_t kTextState = gfx::kStateWriteRgb | gfx::kStateWriteA |
                                gfx::stateBlendFunc(gfx::kStateBlendOne, gfx::kStateBlendInvSrcAlpha);
// Point sampling fits because lay_out places glyph quads on whole pixels, one texel to a pixel;
// the quarter-pixel offsets are baked into the bitmaps instead.
constexpr uint32_t kAtlasFlags = gfx::kSamplerUClamp | gfx::kSamplerVClamp | gfx::kSamplerPoint;

// Past this many pixels from the origin nothing is laid out: far outside
// any view, and still exact in an integer.
constexpr float kMaxPen = 1e15f;

void warn(const char* text) { log_write(kLogWarn, text, std::strlen(text)); }

// Packs the shift into bits 0-2, the code point into 3-23, the size in 64ths of a pixel into 32-55
// and the font into 56-63. Font 1, 'A' (65), shift 2 at 12.5 pixels gives 1 << 56 | 800 << 32 |
// 522. Sizes that round to the same 64th share one bitmap.
uint64_t glyph_key(uint32_t font, uint32_t code_point, int32_t shift, float pixel_size) {
    const auto size64 = uint64_t(std::lround(pixel_size * 64.0f)) & 0xFFFFFF;
    return (uint64_t(shift) & 0x7) | (uint64_t(code_point) & 0x1FFFFF) << 3 | size64 << 32 |
           (uint64_t(font) & 0xFF) << 56;
}

}  // namespace

struct MapText::Gpu {
    gfx::ProgramHandle program;
    gfx::TextureHandle atlas;
    gfx::UniformHandle view_size;
    gfx::UniformHandle sampler;
    gfx::VertexLayout layout;
    // stb_truetype keeps a pointer to the font bytes rather than a copy, so the data passed to
    // init must outlive these.
    stbtt_fontinfo infos[kFontCount] = {};
    bool loaded[kFontCount] = {};
};

MapText::MapText() : gpu_(std::make_unique<Gpu>()), glyphs_(8) { glyphs_.max_load_factor(1.0f); }

MapText::~MapText() { release_gpu(); }

// Keeps a pointer to `fonts`, which must therefore outlive its use here. The atlas is not made
// here but in begin_frame, once the pixel ratio is known. A false result still leaves the fonts
// that did load usable by glyph.
bool MapText::init(const FontSet& fonts) {
    Gpu& g = *gpu_;
    // A second init starts over rather than leak the first one's objects.
    gfx::destroy(g.program);
    gfx::destroy(g.view_size);
    gfx::destroy(g.sampler);
    g.program = {};
    g.view_size = {};
    g.sampler = {};

    fonts_ = &fonts;
    bool all_loaded = true;
    for (uint32_t i = 0; i < kFontCount; ++i) {
        const FontMetrics& m = fonts[i];
        // The tests for null and empty data come first so that stb_truetype never parses a missing
        // font; glyph refuses a font whose flag is false.
        g.loaded[i] = m.data() != nullptr && m.size() > 0 && stbtt_InitFont(&g.infos[i], m.data(), 0) != 0;
        all_loaded = all_loaded && g.loaded[i];
    }

    const gfx::RendererType::Enum renderer = gfx::getRendererType();
    for (const TextShaders& s : kTextShaders) {
        if (s.renderer != renderer) continue;
        gfx::ShaderHandle vs = gfx::createShader(gfx::makeRef(s.vertex, uint32_t(s.vertex_size)));
        gfx::ShaderHandle fs = gfx::createShader(gfx::makeRef(s.fragment, uint32_t(s.fragment_size)));
        g.program = gfx::createProgram(vs, fs, true);
        break;
    }
    g.view_size = gfx::createUniform("u_viewSize", gfx::UniformType::Vec4);
    g.sampler = gfx::createUniform("s_atlas", gfx::UniformType::Sampler);
    // Must describe TextVertex exactly, position, texture coordinates, then four colour bytes
    // scaled to 0..1, because flush copies the vertices as raw bytes.
    g.layout.begin(renderer)
        .add(gfx::Attrib::Position, 2, gfx::AttribType::Float)
        .add(gfx::Attrib::TexCoord0, 2, gfx::AttribType::Float)
        .add(gfx::Attrib::Color0, 4, gfx::AttribType::Uint8, true)
        .end();
    return all_loaded && gfx::isValid(g.program);
}

// Call before the frame's draws: it rewinds the run index, so that the first draw meets the first
// cached run again, and makes the atlas if there is none of the right size.
void MapText::begin_frame(float pixel_ratio) {
    // Cached vertices were snapped to the pixel grid of the old ratio. draw does not compare the
    // ratio when it looks for a hit, so the runs have to be dropped here.
    if (pixel_ratio != ratio_) {
        for (TextRun& run : runs_) {
            run.valid = false;
            run.vertices.clear();
        }
        cached_vertices_ = 0;
    }
    ratio_ = pixel_ratio;
    run_index_ = 0;
    frame_vertices_.clear();
    // A ratio of 2 gets 1024 pixels a side, a ratio of 3 gets 2048. After release_gpu the stored
    // size is 0, so the next frame makes an atlas whatever the ratio.
    const int32_t size = pixel_ratio > 2.5f ? 2048 : 1024;
    if (size != atlas_size_) make_atlas(size);
}

void MapText::make_atlas(int32_t size) {
    Gpu& g = *gpu_;
    gfx::destroy(g.atlas);
    // Set before empty_atlas, which takes the area to upload from it.
    atlas_size_ = size;
    pixels_.assign(size_t(size) * size_t(size), 0);
    // Created without contents; the first flush fills it, since empty_atlas marks the whole area
    // dirty.
    g.atlas = gfx::createTexture2D(uint16_t(size), uint16_t(size), false, 1, gfx::TextureFormat::R8, kAtlasFlags);
    empty_atlas();
}

// The atlas as new: no glyphs, no runs, fresh shelves, all to upload.
void MapText::empty_atlas() {
    std::fill(pixels_.begin(), pixels_.end(), uint8_t(0));
    glyphs_.clear();
    // Runs hold texture coordinates into the old packing, so they cannot outlive the glyphs.
    for (TextRun& run : runs_) {
        run.valid = false;
        run.vertices.clear();
    }
    cached_vertices_ = 0;
    // The first shelf starts at row 1 and column 6 and counts as at least 4 high, so the second
    // shelf starts at row 6 or below.
    cursor_x_ = 6;
    shelf_top_ = 1;
    shelf_height_ = 4;
    dirty_ = true;
    dirty_left_ = dirty_top_ = 0;
    dirty_right_ = dirty_bottom_ = atlas_size_;
    atlas_full_warned_ = false;
}

// Empties the atlas once a glyph has failed to fit or the current shelf starts below three
// quarters of the height, past row 768 of 1024. Runs laid out with glyphs missing are dropped too
// and get laid out afresh. Vertices already queued keep their old texture coordinates, so this
// belongs where none are waiting for flush.
void MapText::recycle_atlas() {
    if (atlas_size_ == 0) return;
    if (atlas_full_warned_ || int64_t(shelf_top_) * 4 > int64_t(atlas_size_) * 3) empty_atlas();
}

// Finds or rasterises one glyph at a quarter-pixel shift of 0 to 3. Null means unusable input or
// no room; a glyph without a bitmap, such as a space, is cached as an entry of its own. Failure
// for lack of room is not cached, so the next call tries again. The pointer is dead once the atlas
// is emptied.
const Glyph* MapText::glyph(uint32_t font, uint32_t code_point, int32_t shift, float pixel_size) {
    const Gpu& g = *gpu_;
    // The size test is written as a negated range so that NaN fails it as well.
    if (atlas_size_ == 0 || !FontSet::check_font(font) || !g.loaded[font] || shift < 0 || shift > 3 ||
        !(pixel_size > 0.0f && pixel_size <= kMaxPixelSize))
        return nullptr;
    const uint64_t key = glyph_key(font, code_point, shift, pixel_size);
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return &it->second;

    const stbtt_fontinfo& info = g.infos[font];
    const float scale = stbtt_ScaleForMappingEmToPixels(&info, pixel_size);
    const float x_shift = float(shift) * 0.25f;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The box is relative to the pen position on the baseline with y downwards, so y0 is usually
    // negative.
    stbtt_GetCodepointBitmapBoxSubpixel(&info, int(code_point), scale, scale, x_shift, 0.0f, &x0, &y0, &x1, &y1);
    const int width = x1 - x0, height = y1 - y0;
    Glyph out;
    // The offsets are stored as 16-bit values; a box outside that range is cached like a blank
    // glyph.
    if (width > 0 && height > 0 && x0 >= INT16_MIN && x0 <= INT16_MAX && y0 >= INT16_MIN && y0 <= INT16_MAX) {
        // Glyphs fill a shelf from left to right with one free pixel between them. At 1024 wide, a
        // cursor at 1010 and a 20-pixel glyph need 1031, so a new shelf opens below the tallest
        // glyph of this one.
        if (cursor_x_ + width + 1 > atlas_size_) {
            shelf_top_ += shelf_height_ + 1;
            cursor_x_ = 1;
            shelf_height_ = 0;
        }
        // Width + 2 is column 1 plus the glyph plus its gap: a glyph wider than that fits on no
        // shelf. The warning is given once until the atlas is emptied.
        if (shelf_top_ + height + 1 > atlas_size_ || width + 2 > atlas_size_) {
            if (!atlas_full_warned_) warn("map text atlas full");
            atlas_full_warned_ = true;
            return nullptr;
        }
        const size_t stride = size_t(atlas_size_);
        uint8_t* at = pixels_.data() + size_t(shelf_top_) * stride + size_t(cursor_x_);
        // Rasterises straight into the atlas copy, with the atlas width as the row stride.
        stbtt_MakeCodepointBitmapSubpixel(&info, at, width, height, int(stride), scale, scale, x_shift, 0.0f,
                                          int(code_point));
        if (pixel_size < 16.0f) {
            // Small text: darken the coverage curve so thin stems hold up.
            for (int row = 0; row < height; ++row)
                for (uint8_t* p = at + size_t(row) * stride; p < at + size_t(row) * stride + size_t(width); ++p) {
                    // Squares the uncovered part: coverage 128 leaves 127, whose square over 255
                    // is 63, so 192 is stored. 0 and 255 stay as they are.
                    const uint32_t inv = 255u - *p;
                    *p = uint8_t(255u - (inv * inv + 127u) / 255u);
                }
        }
        ++rasterised_;
        out.atlas_x = uint16_t(cursor_x_);
        out.atlas_y = uint16_t(shelf_top_);
        out.width = uint16_t(width);
        out.height = uint16_t(height);
        out.left = int16_t(x0);
        out.top = int16_t(y0);
        dirty_ = true;
        // Grows the dirty box to cover this glyph; this has to happen before the cursor moves past
        // it.
        dirty_left_ = std::min(dirty_left_, cursor_x_);
        dirty_top_ = std::min(dirty_top_, shelf_top_);
        dirty_right_ = std::max(dirty_right_, cursor_x_ + width);
        dirty_bottom_ = std::max(dirty_bottom_, shelf_top_ + height);
        cursor_x_ += width + 1;
        shelf_height_ = std::max(shelf_height_, height);
    }
    return &glyphs_.emplace(key, out).first->second;
}

// Appends the text's triangles to the frame's vertices, copying them from the run cache when the
// same call came at the same place in the previous sequence of draws. Nothing reaches the GPU
// until flush.
void MapText::draw(const TextStyle& style, std::string_view text, const Color& color, const TextClip& clip, float x,
                   float y) {
    if (text.empty() || !(color.a > 0.0f) || fonts_ == nullptr || atlas_size_ == 0) return;
    // Non-finite input would turn into integers below; such text is not drawn.
    if (!FontSet::check_font(style.font) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(style.size) ||
        !std::isfinite(style.tracking) || !std::isfinite(ratio_) || !(ratio_ > 0.0f) || !(style.size > 0.0f))
        return;
    const uint32_t argb = color_to_argb(color);

    // Runs are matched by their order in the frame, not by content. Calls rejected above take no
    // index, while texts too long to cache still do, so an inserted or removed draw shifts all
    // later ones to other slots and they are laid out again.
    const uint64_t k = run_index_++;
    TextRun* slot = nullptr;
    if (k < kMaxCachedRuns && text.size() <= kMaxCachedRunBytes) {
        if (runs_.size() < k + 1) runs_.resize(k + 1);
        slot = &runs_[k];
        if (slot->valid && slot->argb == argb && slot->x == x && slot->y == y && slot->font == style.font &&
            slot->size == style.size && slot->tracking == style.tracking && slot->clip == clip &&
            slot->text == text) {
            frame_vertices_.insert(frame_vertices_.end(), slot->vertices.begin(), slot->vertices.end());
            return;
        }
    }

    const size_t start = frame_vertices_.size();
    // Unpacks to the byte order of the vertex: 0x80FF0000 becomes 255, 0, 0, 128.
    const uint8_t rgba[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
    lay_out(style, text, rgba, clip, x, y);
    if (slot == nullptr) return;

    // The slot's old vertices leave the total before the new ones count.
    const uint64_t produced = frame_vertices_.size() - start;
    cached_vertices_ -= slot->valid ? slot->vertices.size() : 0;
    if (cached_vertices_ + produced <= kMaxCachedVertices) {
        slot->font = style.font;
        slot->size = style.size;
        slot->tracking = style.tracking;
        slot->clip = clip;
        slot->x = x;
        slot->y = y;
        slot->argb = argb;
        slot->text.assign(text);
        slot->vertices.assign(frame_vertices_.begin() + ptrdiff_t(start), frame_vertices_.end());
        slot->valid = true;
        cached_vertices_ += produced;
    } else {
        // Over the vertex budget the text is still drawn this frame from the vertices just laid
        // out; only the cache goes without it.
        slot->vertices.clear();
        slot->valid = false;
    }
}

// Works in physical pixels and converts back to logical units at the end. The baseline snaps to a
// whole pixel and each glyph to a quarter pixel across, which keeps text sharp with near-even
// spacing.
void MapText::lay_out(const TextStyle& style, std::string_view text, const uint8_t rgba[4], const TextClip& clip,
                      float x, float y) {
    const FontMetrics& font = (*fonts_)[style.font];
    const float r = ratio_;
    const float scale = style.size / float(font.units_per_em());
    const float pixel_size = style.size * r;
    if (!(pixel_size <= kMaxPixelSize)) return;
    // `y` is the top of the line, so the ascender is added. With ascender 800 of 1000 units, size
    // 13, y 10 and ratio 2, (10.4 + 10) x 2 = 40.8 snaps to 41.
    const float base = std::round((float(font.ascender()) * scale + y) * r);
    float pen = x * r;
    // Also stops NaN and infinity, which must not reach the integer conversion.
    if (!(std::fabs(base) < kMaxPen)) return;
    const int64_t baseline = int64_t(base);
    const float clip_left = clip.left * r, clip_top = clip.top * r;
    const float clip_right = clip.right * r, clip_bottom = clip.bottom * r;
    const float inv_atlas = 1.0f / float(atlas_size_);
    const float step = style.tracking * r;

    size_t pos = 0;
    while (pos < text.size()) {
        if (!(std::fabs(pen) < kMaxPen)) break;
        // The loop has no other step and relies on the decoder to move `pos` forward.
        const uint32_t cp = decode_utf8(text.data(), text.size(), pos);
        const int32_t advance = font.advance(cp);
        auto px = int64_t(std::floor(pen));
        int32_t shift = int32_t(std::lround((pen - float(px)) * 4.0f));
        // A pen at 10.3 gives pixel 10, shift 1; at 10.9 the fraction rounds to four quarters,
        // which is pixel 11 with shift 0.
        if (shift == 4) {
            ++px;
            shift = 0;
        }
        const Glyph* g = glyph(style.font, cp, shift, pixel_size);
        // The pen moves by the unrounded advance, so snapping errors do not add up along the line.
        // It moves before the test below, so blank and missing glyphs keep their space.
        pen += step + float(advance) * scale * r;
        if (g == nullptr || g->width == 0) continue;

        float left = float(px + g->left), top = float(baseline + g->top);
        float right = left + float(g->width), bottom = top + float(g->height);
        float u0 = float(g->atlas_x) * inv_atlas, v0 = float(g->atlas_y) * inv_atlas;
        float u1 = float(g->atlas_x + g->width) * inv_atlas, v1 = float(g->atlas_y + g->height) * inv_atlas;
        // Clipping is done on the quad itself. One pixel is one texel, so cutting 3 pixels off the
        // left moves u0 by 3 / 1024 in a 1024 atlas, and the rest of the glyph is not stretched.
        if (left < clip_left) {
            u0 += (clip_left - left) * inv_atlas;
            left = clip_left;
        }
        if (right > clip_right) {
            u1 -= (right - clip_right) * inv_atlas;
            right = clip_right;
        }
        if (top < clip_top) {
            v0 += (clip_top - top) * inv_atlas;
            top = clip_top;
        }
        if (bottom > clip_bottom) {
            v1 -= (bottom - clip_bottom) * inv_atlas;
            bottom = clip_bottom;
        }
        // Glyphs wholly outside the clip come out inverted or empty after the cuts and are dropped
        // here.
        if (!(right > left && bottom > top)) continue;
        const float l = left / r, t = top / r, rt = right / r, b = bottom / r;
        auto vertex = [&](float vx, float vy, float u, float v) {
            TextVertex out{vx, vy, u, v, {rgba[0], rgba[1], rgba[2], rgba[3]}};
            frame_vertices_.push_back(out);
        };
        // Two triangles with their shared corners repeated, as the draw uses no index buffer.
        vertex(l, t, u0, v0);
        vertex(rt, t, u1, v0);
        vertex(rt, b, u1, v1);
        vertex(l, t, u0, v0);
        vertex(rt, b, u1, v1);
        vertex(l, b, u0, v1);
    }
}

// Uploads the changed part of the atlas first, so that the draw finds its new glyphs, then submits
// the queued vertices and empties the queue. The run index is left alone, so draws after a flush
// in the same frame go on to further cache slots.
void MapText::flush(uint16_t view_id, float width, float height) {
    Gpu& g = *gpu_;
    if (!gfx::isValid(g.program) || atlas_size_ == 0 || !gfx::isValid(g.atlas)) return;
    if (dirty_) {
        if (dirty_right_ > dirty_left_ && dirty_bottom_ > dirty_top_) {
            const uint32_t w = uint32_t(dirty_right_ - dirty_left_), h = uint32_t(dirty_bottom_ - dirty_top_);
            // The rows are packed tightly, w bytes each, so the dirty box has to be copied row by
            // row out of the wider atlas.
            const gfx::Memory* mem = gfx::alloc(w * h);
            const size_t stride = size_t(atlas_size_);
            for (uint32_t row = 0; row < h; ++row)
                std::memcpy(mem->data + size_t(row) * w,
                            pixels_.data() + (size_t(dirty_top_) + row) * stride + size_t(dirty_left_), w);
            gfx::updateTexture2D(g.atlas, 0, 0, uint16_t(dirty_left_), uint16_t(dirty_top_), uint16_t(w), uint16_t(h),
                                 mem);
        }
        // The next upload covers only what changes from here on.
        dirty_ = false;
        // An inverted box is the empty one: the next glyph's min and max then yield exactly its
        // own rectangle.
        dirty_left_ = dirty_top_ = atlas_size_;
        dirty_right_ = dirty_bottom_ = 0;
    }
    const auto count = uint32_t(frame_vertices_.size());
    if (count > 0) {
        // When memory is short the whole batch is left out rather than drawn in part; it is still
        // cleared below.
        if (gfx::getAvailTransientVertexBuffer(count, g.layout) < count) {
            warn("map text: out of transient vertex memory");
        } else {
            gfx::TransientVertexBuffer tvb;
            gfx::allocTransientVertexBuffer(&tvb, count, g.layout);
            std::memcpy(tvb.data, frame_vertices_.data(), size_t(count) * sizeof(TextVertex));
            const float view_size[4] = {width, height, ratio_, 0.0f};
            gfx::setUniform(g.view_size, view_size);
            gfx::setVertexBuffer(0, &tvb);
            gfx::setTexture(0, g.sampler, g.atlas, gfx::kSamplerUseTextureFlags);
            gfx::setState(kTextState);
            gfx::submit(view_id, g.program);
        }
    }
    frame_vertices_.clear();
}

void MapText::release_gpu() {
    Gpu& g = *gpu_;
    gfx::destroy(g.view_size);
    gfx::destroy(g.sampler);
    gfx::destroy(g.program);
    gfx::destroy(g.atlas);
    // The destructor calls this again, so the handles are reset to keep a second pass from
    // destroying the same objects.
    g.view_size = {};
    g.sampler = {};
    g.program = {};
    g.atlas = {};
    glyphs_.clear();
    // Swapping with an empty vector gives the memory back, which clear would not do.
    std::vector<uint8_t>().swap(pixels_);
    frame_vertices_.clear();
    runs_.clear();
    run_index_ = 0;
    cached_vertices_ = 0;
    // With size 0, draw, glyph and flush return early until begin_frame makes a new atlas; drawing
    // also needs init again for the program.
    atlas_size_ = 0;
    dirty_ = false;
    atlas_full_warned_ = false;
}

}  // namespace zt::view

// MapRenderer: everything of a map view except text. Rounded rectangles,
// anti-aliased lines, area fills under chart lines, images, and patches
// (the map's tiles: rectangles or ring sectors on a ground plane, flat or
// raised into lit 3-D blocks).
//
// Scenes queue shapes between begin_frame and flush; flush sends each kind
// as instanced draws on the frame's view id, in the order patches,
// rectangles, lines, then the text of the given MapText. A frame may flush
// several times: each flush submits what was queued since the last one, so
// later shapes draw over earlier ones. image and mesh submit at once.
// Rectangles, lines and images are in logical units (pixels divided by the
// pixel ratio), origin at the top left, y downwards.
//
// The renderer can also record what it would draw as plain numbers into a
// ShapeCapture, which the compositor compares between frames.
//
// States: no GPU objects (construction, release_gpu) --init--> ready.
// Queueing and flush work in both; without the patch program a flush only
// records and flushes the text. Used only on the view thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "view/color.h"
#include "view/gfx/gfx.h"

namespace zt::view {

class MapText;

// A ring sector whose sweep reaches this is drawn as a full ring (no ends).
// Picking has its own, tighter bound.
inline constexpr float kDrawFullRingSweep = 6.2831f;

// Rectangle clip meaning "no clip".
inline constexpr float kNoClip = 1e9f;

// Projection and lighting of patches.
struct PatchView {
    // Column-order 4x4 matrix from a world point (x, height, z) to clip space.
    float matrix[16] = {};
    // 1: depth test and write, walls shaded, no edge fringe.
    uint8_t three_d = 0;
    float light[3] = {0.0f, 1.0f, 0.0f};  // unit direction towards the light
    float ambient = 1.0f;
    float diffuse = 0.0f;
    float wall_outline = 1.0f;  // pixels
    float pixels_per_unit = 1.0f;
    float ring_centre[2] = {0.0f, 0.0f};  // x, z
    float ring_mode = 0.0f;  // 0 rectangles, 1 ring sectors, between blends
    float fringe = 1.0f;     // anti-aliasing pixels around flat patches

    // The flat view of screen-space patches: ground (x, z) lands on logical
    // (x, y); height has no effect.
    static PatchView screen(float width, float height, float pixel_ratio);
};

// One patch; scenes append these to MapRenderer::patches.
struct PatchInstance {
    float rect[4] = {};    // x0, z0, x1, z1 (rectangle mode)
    float ring[4] = {};    // inner radius, outer radius, start angle, sweep (radians)
    float height[4] = {};  // base, top, outline width in pixels, style code
    Color fill;
    Color outline;
};
static_assert(sizeof(PatchInstance) == 80);

// A rounded rectangle: (x, y, w, h); (corner radius, stroke width, 0, 0);
// fill; stroke; clip (left, top, right, bottom). An area slice: (x0, y0,
// x1, y1); (-1, baseline, 0, 0); fill; (clip top, clip bottom, 0, 0); clip
// widened by one pixel in y.
struct RectInstance {
    float rect[4];
    float shape[4];
    Color fill;
    Color stroke;
    float clip[4];
};
static_assert(sizeof(RectInstance) == 80);

// (x0, y0, x1, y1); (width, 0, 0, 0); colour.
struct LineInstance {
    float line[4];
    float width[4];
    Color color;
};
static_assert(sizeof(LineInstance) == 48);

// A vertex of the patch meshes and of immediate meshes: position (u along,
// v across, w up) in the patch's unit box; normal x holds the face code
// (0 top, 1 and 2 the long sides at v = 1 and v = 0, 3 and 4 the ends at
// u = 0 and u = 1).
struct MeshVertex {
    float position[3];
    float normal[3];
};
static_assert(sizeof(MeshVertex) == 24);

struct PatchMesh {
    std::vector<MeshVertex> vertices;
    std::vector<uint16_t> indices;
};

// The patch mesh of n segments along u, with or without the four walls.
PatchMesh build_patch_mesh(int segments, bool walls);

// What a frame would draw, as numbers: rectangles (x, y, w, h, radius) or
// area slices (x0, y0, x1, y1, baseline); lines (x0, y0, x1, y1, width);
// patches (x0, z0, x1, z1, inner, outer, start x m, sweep x m, base, top)
// with m the larger radius, so that angles count as arc lengths.
struct ShapeCapture {
    std::vector<float> rects;
    std::vector<float> lines;
    std::vector<float> patches;

    // Empties the lists and keeps their storage.
    void clear() {
        rects.clear();
        lines.clear();
        patches.clear();
    }
};

// The largest difference between two captures: +infinity when any list
// differs in length or a difference is NaN; 0 when all are empty.
float max_abs_difference(const ShapeCapture& a, const ShapeCapture& b);

// The style code of a patch: the pattern kind (0 plain, 1 sea, 2 hatch,
// 3 survey stripes), plus clamp(fraction, 0, 0.999) / 2 for kind 3 (how far
// the survey stripes have faded in), plus 64 when the outline straddles the
// patch edge (half of it outside).
float patch_style_code(int32_t kind, bool outline_centred, float fraction);

class MapRenderer {
public:
    // Stripes: (x and z of the stripes' normal direction, spacing, stripe
    // width), in world units. Colours at alpha 0 show no pattern.
    struct Patterns {
        float sea_stripes[4] = {};
        Color sea_color;
        float hatch_stripes[4] = {};
        Color hatch_color;
        float survey_stripes[4] = {};
        Color survey_color;
        float origin[4] = {};  // x, z of the point the stripes count from
    };

    MapRenderer() = default;
    ~MapRenderer();
    MapRenderer(const MapRenderer&) = delete;
    MapRenderer& operator=(const MapRenderer&) = delete;

    // Makes the programs, uniforms, layouts and meshes for the running
    // renderer and sets the pattern stripes. False, with a WARN, when there
    // are no programs for the renderer type; every handle is then invalid.
    bool init();
    // Destroys every graphics handle; queued shapes stay.
    void release_gpu();

    // Starts a frame on `view_id`: the logical size (at least 1 x 1), the
    // pixel ratio (1 unless above 0), the screen patch view, empty batches.
    void begin_frame(uint16_t view_id, float width, float height, float pixel_ratio);

    // Queues a rounded rectangle; nothing unless w > 0, h > 0 and there is
    // a visible fill or stroke. `clip` is (left, top, right, bottom) or null.
    // A negative radius counts as 0.
    void rect(const Color& fill, const Color& stroke, const float* clip, float x, float y, float w, float h,
              float radius, float stroke_width);
    // Queues a line; nothing unless alpha > 0 and width > 0.
    void line(const Color& color, float x0, float y0, float x1, float y1, float width);
    // Queues the fill between the segment (x0, y0)-(x1, y1) and the
    // horizontal baseline; nothing unless x1 > x0 and alpha > 0. `clip` is
    // (left, top, right, bottom) or null.
    void area_slice(const Color& fill, const float* clip, float x0, float y0, float x1, float y1, float baseline);

    // Draws a texture at once over (x, y, w, h) with the alpha (at most 1).
    void image(gfx::TextureHandle texture, float x, float y, float w, float h, float alpha);
    // Draws one patch over the given geometry at once with the current
    // patch view, lit and depth-tested as in 3-D; `clip` (left, top, right,
    // bottom, logical units) or null. False, drawing nothing, with the GPU
    // off, without the patch program, for an empty list or an index past
    // the vertices, or when this frame's transient memory is short.
    bool mesh(const PatchInstance& instance, std::span<const MeshVertex> vertices, std::span<const uint16_t> indices,
              const float* clip);

    // Records the queued shapes (when a capture is set), submits them unless
    // the GPU is off, empties the batches and then flushes `text` (unless
    // the GPU is off).
    void flush(MapText* text);
    // Appends the queued shapes to `capture` when one is set.
    void capture_shapes();

    const std::vector<RectInstance>& rect_batch() const { return rects_; }
    const std::vector<LineInstance>& line_batch() const { return lines_; }
    uint16_t view_id() const { return view_id_; }
    float width() const { return width_; }
    float height() const { return height_; }
    float pixel_ratio() const { return pixel_ratio_; }

    // Applies to the patches of the next flush and to meshes.
    PatchView patch_view;
    Patterns patterns;
    // Patches of this frame, submitted in vector order; scenes append and
    // may sort.
    std::vector<PatchInstance> patches;
    // Where capture_shapes records; null records nothing. Not owned.
    ShapeCapture* capture = nullptr;
    // False: flush records only; image and mesh draw nothing.
    bool gpu_on = true;

private:
    enum Program { kPatch, kRect, kLine, kImage, kProgramCount };
    enum Uniform {
        kPatchMvp,
        kPatchShape,
        kPatchLight,
        kPatchShade,
        kPatchView,
        kSeaStripes,
        kSeaColor,
        kHatchStripes,
        kHatchColor,
        kSurveyStripes,
        kSurveyColor,
        kPatternOrigin,
        kViewSize,
        kImageRect,
        kImageUv,
        kImageAlpha,
        kImageSampler,
        kUniformCount
    };
    static constexpr int kMeshCount = 4;  // (walls ? 2 : 0) + (ring ? 1 : 0)

    bool create_programs();
    void create_meshes();
    void set_patch_uniforms(const float light[4], const float shade[4], const float shape[4], const float view[4]);
    void set_view_size();
    // Sends `count` records of `stride` bytes in chunks that fit the
    // instance memory; `setup` binds everything but the instance data.
    template <typename Setup>
    void submit_instances(const void* records, uint32_t count, uint16_t stride, Program program, Setup setup);
    void submit_patches();

    gfx::ProgramHandle programs_[kProgramCount];
    gfx::UniformHandle uniforms_[kUniformCount];
    gfx::VertexLayout patch_layout_;
    gfx::VertexLayout quad_layout_;
    gfx::VertexBufferHandle mesh_vb_[kMeshCount];
    gfx::IndexBufferHandle mesh_ib_[kMeshCount];
    gfx::VertexBufferHandle quad_vb_;
    gfx::IndexBufferHandle quad_ib_;
    uint16_t view_id_ = 0;
    float width_ = 1.0f;
    float height_ = 1.0f;
    float pixel_ratio_ = 1.0f;
    std::vector<RectInstance> rects_;
    std::vector<LineInstance> lines_;
};

}  // namespace zt::view

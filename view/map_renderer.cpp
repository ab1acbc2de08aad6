// MapRenderer: shape batches, their instanced submission and the shape
// capture.
#include "view/map_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numbers>

#include "assets/embedded_assets.h"
#include "core/log.h"
#include "view/map_text.h"

namespace zt::view {
namespace {

// Source bytes of one program's two stages.
struct ProgramSource {
    // The sizes are held by address and read only in create_programs, so building the table does
    // not depend on their values.
    const unsigned char* vs;
    const std::size_t* vs_size;
    const unsigned char* fs;
    const std::size_t* fs_size;
};

// The programs of one renderer type, in the order of MapRenderer::Program.
using ShaderSet = ProgramSource[4];

const ShaderSet kGlslEs = {
    {assets::shaders_patch_vert, &assets::shaders_patch_vert_size, assets::shaders_patch_frag,
     &assets::shaders_patch_frag_size},
    {assets::shaders_rect_vert, &assets::shaders_rect_vert_size, assets::shaders_rect_frag,
     &assets::shaders_rect_frag_size},
    {assets::shaders_line_vert, &assets::shaders_line_vert_size, assets::shaders_line_frag,
     &assets::shaders_line_frag_size},
    {assets::shaders_image_vert, &assets::shaders_image_vert_size, assets::shaders_image_frag,
     &assets::shaders_image_frag_size},
};

// The layer compiles GLSL ES 3.00 only; no other back end has programs.
const ShaderSet* shaders_for(gfx::RendererType::Enum type) {
    // Null makes create_programs fail, and with it init.
    return type == gfx::RendererType::OpenGLES ? &kGlslEs : nullptr;
}

// Created in this order, all four-float vectors but the first and last.
constexpr const char* kUniformName[] = {
    "u_patchMvp",   "u_patchShape",   "u_patchLight",  "u_patchShade",    "u_patchView",   "u_seaStripes",
    "u_seaColor",   "u_hatchStripes", "u_hatchColor",  "u_surveyStripes", "u_surveyColor", "u_patternOrigin",
    "u_viewSize",   "u_imageRect",    "u_imageUv",     "u_imageAlpha",    "s_image",
};

// Blending for premultiplied colour: the source is added in full and the target is scaled by 1 -
// alpha. Half-transparent white must arrive as (0.5, 0.5, 0.5, 0.5); unmultiplied colours would
// come out too bright.
constexpr uint64_t kBlendState = gfx::kStateWriteRgb | gfx::kStateWriteA |
                                 gfx::stateBlendFuncSeparate(gfx::kStateBlendOne, gfx::kStateBlendInvSrcAlpha,
                                                             gfx::kStateBlendOne, gfx::kStateBlendInvSrcAlpha);
// The 3D state also tests and writes depth, so nearer faces hide farther ones; flat shapes use
// kBlendState and leave depth alone.
constexpr uint64_t k3dState = kBlendState | gfx::kStateDepthTestLess | gfx::kStateWriteZ | gfx::kStateMsaa;

constexpr int kRingSegments = 48;

// Resets the handle after destroying it, so a second call on the same handle does nothing.
// release_gpu relies on this, as it runs from both init and the destructor.
template <typename T>
void destroy_handle(T& handle) {
    if (gfx::isValid(handle)) gfx::destroy(handle);
    handle = T{};
}

// Stores the unit normal of the stripe direction, then spacing and width. For 45 degrees the
// direction is (0.707, 0.707) and the stored normal (0.707, -0.707), so a dot product with it
// measures distance across the stripes.
void set_stripes(float out[4], float degrees, float spacing, float width) {
    const float a = degrees * std::numbers::pi_v<float> / 180.0f;
    out[0] = std::sin(a);
    out[1] = -std::cos(a);
    out[2] = spacing;
    out[3] = width;
}

// A scissor edge in whole pixels within the layer's range; NaN gives 0.
uint16_t scissor_pixels(float v) {
    // The limit comes before the cast because converting a float outside the 16-bit range is
    // undefined; 70000 gives 65535.
    return v > 0.0f ? static_cast<uint16_t>(std::min(v, 65535.0f)) : uint16_t{0};
}

// Clips are left, top, right, bottom. A null clip becomes bounds at plus and minus kNoClip, so
// every record carries a rectangle and needs no separate flag for being unclipped.
void copy_clip(float out[4], const float* clip) {
    if (clip != nullptr) {
        std::memcpy(out, clip, sizeof(float) * 4);
    } else {
        out[0] = out[1] = -kNoClip;
        out[2] = out[3] = kNoClip;
    }
}

}  // namespace

// Maps the flat picture, with x to the right and z downwards, to clip space at a constant depth of
// 0.5. At 800 x 600, (0, 0) goes to (-1, 1) and (400, 300) to (0, 0). Both sides must be non-zero,
// which begin_frame ensures by raising them to at least 1.
PatchView PatchView::screen(float width, float height, float pixel_ratio) {
    PatchView v;
    v.matrix[0] = 2.0f / width;    // x' = 2x / width - 1
    v.matrix[9] = -2.0f / height;  // y' = -2z / height + 1
    v.matrix[12] = -1.0f;
    v.matrix[13] = 1.0f;
    v.matrix[14] = 0.5f;
    v.matrix[15] = 1.0f;
    v.pixels_per_unit = pixel_ratio;
    return v;
}

// Builds one patch in unit coordinates (u, v, w), with a face code in the normal's first
// component: 0 for the top, 1 and 2 for the walls at v = 1 and v = 0, 3 and 4 for the ends at u =
// 0 and u = 1. One segment gives 4 vertices, or 20 with walls; 48 segments with walls give 302.
// Indices are 16-bit, so with walls segments must not exceed 10920.
PatchMesh build_patch_mesh(int segments, bool walls) {
    const int n = std::max(segments, 1);
    PatchMesh m;
    // Adds n + 1 vertex pairs along u. For the top a pair spans v from 0 to 1 at w = 1, and the
    // argument v is ignored; for a wall it spans w from 0 to 1 at the given v.
    auto strip = [&](float code, float v, bool top) {
        const auto b0 = static_cast<uint16_t>(m.vertices.size());
        for (int i = 0; i <= n; ++i) {
            const float u = float(i) / float(n);
            if (top) {
                m.vertices.push_back({{u, 0.0f, 1.0f}, {code, 0.0f, 0.0f}});
                m.vertices.push_back({{u, 1.0f, 1.0f}, {code, 0.0f, 0.0f}});
            } else {
                m.vertices.push_back({{u, v, 0.0f}, {code, 0.0f, 0.0f}});
                m.vertices.push_back({{u, v, 1.0f}, {code, 0.0f, 0.0f}});
            }
        }
        // Each segment joins two neighbouring pairs with two triangles that share a diagonal: from
        // vertex 0 these are 0, 2, 3 and 0, 3, 1.
        for (int i = 0; i < n; ++i) {
            const auto b = static_cast<uint16_t>(b0 + 2 * i);
            m.indices.insert(m.indices.end(), {b, uint16_t(b + 2), uint16_t(b + 3), b, uint16_t(b + 3), uint16_t(b + 1)});
        }
    };
    // Closes one end of the patch with a single quad across v and w at a fixed u, so it needs no
    // subdivision.
    auto cap = [&](float code, float u) {
        const auto b = static_cast<uint16_t>(m.vertices.size());
        const float corners[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};  // (v, w)
        for (auto& c : corners) m.vertices.push_back({{u, c[0], c[1]}, {code, 0.0f, 0.0f}});
        m.indices.insert(m.indices.end(), {b, uint16_t(b + 1), uint16_t(b + 2), b, uint16_t(b + 2), uint16_t(b + 3)});
    };
    strip(0.0f, 0.0f, true);
    if (walls) {
        strip(1.0f, 1.0f, false);
        strip(2.0f, 0.0f, false);
        cap(3.0f, 0.0f);
        cap(4.0f, 1.0f);
    }
    return m;
}

// Gives the largest difference between values at the same position. Differing counts or a NaN give
// infinity, so such captures fail any finite tolerance; two empty captures give 0.
float max_abs_difference(const ShapeCapture& a, const ShapeCapture& b) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    if (a.rects.size() != b.rects.size() || a.lines.size() != b.lines.size() || a.patches.size() != b.patches.size())
        return kInf;
    float worst = 0.0f;
    for (auto [x, y] : {std::pair{&a.rects, &b.rects}, {&a.lines, &b.lines}, {&a.patches, &b.patches}}) {
        for (size_t i = 0; i < x->size(); ++i) {
            const float d = std::fabs((*x)[i] - (*y)[i]);
            // NaN needs its own test because std::max(worst, d) would keep worst and hide it.
            if (std::isnan(d)) return kInf;
            worst = std::max(worst, d);
        }
    }
    return worst;
}

// Packs three facts into one float. Kind 3 with fraction 0.5 gives 3.25, and a centred outline
// makes that 67.25. The fraction is capped and halved so that it adds less than 0.5, and kind must
// stay below 64 for the outline flag to be separable.
float patch_style_code(int32_t kind, bool outline_centred, float fraction) {
    float code = float(kind);
    // NaN fades in nothing.
    if (kind == 3) code += (fraction > 0.0f ? std::min(fraction, 0.999f) : 0.0f) / 2.0f;
    if (outline_centred) code += 64.0f;
    return code;
}

MapRenderer::~MapRenderer() { release_gpu(); }

// May be called again, since it first releases what an earlier call made. If any program fails,
// those already made are destroyed too, and a false result leaves no valid program for flush,
// image or mesh to draw with.
bool MapRenderer::init() {
    release_gpu();
    if (!create_programs()) {
        for (auto& p : programs_) destroy_handle(p);
        log_printf(kLogWarn, "map renderer: no shaders for %s", gfx::getRendererName(gfx::getRendererType()));
        return false;
    }
    // This checks only the count. The index i picks both the name and the slot, so the names must
    // also be kept in the order of the uniform constants by hand.
    static_assert(std::size(kUniformName) == kUniformCount);
    for (int i = 0; i < kUniformCount; ++i) {
        const auto type = i == kPatchMvp       ? gfx::UniformType::Mat4
                          : i == kImageSampler ? gfx::UniformType::Sampler
                                               : gfx::UniformType::Vec4;
        uniforms_[i] = gfx::createUniform(kUniformName[i], type);
    }
    // Two groups of three floats, matching MeshVertex as build_patch_mesh fills it; the Normal
    // slot carries the face code rather than a direction.
    patch_layout_.begin()
        .add(gfx::Attrib::Position, 3, gfx::AttribType::Float)
        .add(gfx::Attrib::Normal, 3, gfx::AttribType::Float)
        .end();
    quad_layout_.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
    create_meshes();
    // The stripe patterns get their defaults on each successful init, so a caller's own stripes
    // have to be set after it. Colours and the pattern origin are not touched here.
    set_stripes(patterns.sea_stripes, 160.0f, 9.0f, 1.0f);
    set_stripes(patterns.hatch_stripes, 45.0f, 7.0f, 1.0f);
    set_stripes(patterns.survey_stripes, 135.0f, 12.0f, 4.0f);
    return true;
}

bool MapRenderer::create_programs() {
    const ShaderSet* set = shaders_for(gfx::getRendererType());
    if (set == nullptr) return false;
    // Stops at the first program that fails and leaves the earlier ones in programs_ for init to
    // destroy.
    for (int i = 0; i < kProgramCount; ++i) {
        const ProgramSource& s = (*set)[i];
        const gfx::ShaderHandle vs = gfx::createShader(gfx::makeRef(s.vs, uint32_t(*s.vs_size)));
        const gfx::ShaderHandle fs = gfx::createShader(gfx::makeRef(s.fs, uint32_t(*s.fs_size)));
        programs_[i] = gfx::createProgram(vs, fs, true);
        if (!gfx::isValid(programs_[i])) return false;
    }
    return true;
}

void MapRenderer::create_meshes() {
    for (int i = 0; i < kMeshCount; ++i) {
        // Bit 0 of the mesh number selects ring subdivision and bit 1 walls, so mesh 3 is a ring
        // with walls. submit_patches computes its number by the same rule, and both must change
        // together.
        const PatchMesh m = build_patch_mesh((i & 1) != 0 ? kRingSegments : 1, (i & 2) != 0);
        // The data is copied because m is gone at the end of each pass of the loop.
        mesh_vb_[i] = gfx::createVertexBuffer(
            gfx::copy(m.vertices.data(), uint32_t(m.vertices.size() * sizeof(MeshVertex))), patch_layout_);
        mesh_ib_[i] = gfx::createIndexBuffer(gfx::copy(m.indices.data(), uint32_t(m.indices.size() * sizeof(uint16_t))));
    }
    // A unit square with corners (0,0), (1,0), (1,1), (0,1), shared by rectangles, lines and
    // images; each instance or uniform gives it its place and size.
    const float quad[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    quad_vb_ = gfx::createVertexBuffer(gfx::copy(quad, sizeof quad), quad_layout_);
    quad_ib_ = gfx::createIndexBuffer(gfx::copy(indices, sizeof indices));
}

// Also works on a renderer that holds only some of its handles or none, because destroy_handle
// skips invalid ones.
void MapRenderer::release_gpu() {
    for (int i = 0; i < kMeshCount; ++i) {
        destroy_handle(mesh_vb_[i]);
        destroy_handle(mesh_ib_[i]);
    }
    destroy_handle(quad_vb_);
    destroy_handle(quad_ib_);
    for (auto& u : uniforms_) destroy_handle(u);
    for (auto& p : programs_) destroy_handle(p);
}

// Starts an empty frame. It puts patch_view back to the flat screen view, so a 3D view must be set
// after this call, and it drops any shapes not yet flushed.
void MapRenderer::begin_frame(uint16_t view_id, float width, float height, float pixel_ratio) {
    view_id_ = view_id;
    width_ = width >= 1.0f ? width : 1.0f;  // NaN gives 1 as well
    height_ = height >= 1.0f ? height : 1.0f;
    pixel_ratio_ = pixel_ratio > 0.0f ? pixel_ratio : 1.0f;
    patch_view = PatchView::screen(width_, height_, pixel_ratio_);
    patches.clear();
    rects_.clear();
    lines_.clear();
}

void MapRenderer::rect(const Color& fill, const Color& stroke, const float* clip, float x, float y, float w, float h,
                       float radius, float stroke_width) {
    // Written as a negated test so that a NaN size is refused as well; w <= 0 would let it
    // through.
    if (!(w > 0.0f && h > 0.0f)) return;
    // A rectangle is kept if its fill or its stroke can show; a stroke needs both alpha and width.
    if (!(fill.a > 0.0f || (stroke.a > 0.0f && stroke_width > 0.0f))) return;
    // A negative radius would make the record an area slice.
    RectInstance& r = rects_.emplace_back(
        RectInstance{{x, y, w, h}, {radius > 0.0f ? radius : 0.0f, stroke_width, 0.0f, 0.0f}, fill, stroke, {}});
    copy_clip(r.clip, clip);
}

// Lines carry no clip, unlike rectangles and area slices. A zero-length line is still recorded.
void MapRenderer::line(const Color& color, float x0, float y0, float x1, float y1, float width) {
    if (!(color.a > 0.0f && width > 0.0f)) return;
    lines_.push_back(LineInstance{{x0, y0, x1, y1}, {width, 0.0f, 0.0f, 0.0f}, color});
}

// Stores a slice as a rectangle record, so slices and rectangles keep their order in one batch. A
// radius of -1 marks it, the rect holds two end points instead of a corner and a size, and the
// baseline takes the place of the stroke width.
void MapRenderer::area_slice(const Color& fill, const float* clip, float x0, float y0, float x1, float y1,
                             float baseline) {
    if (!(x1 > x0 && fill.a > 0.0f)) return;
    float c[4];
    copy_clip(c, clip);
    // One device pixel in picture units. The clip is widened by it above and below, while the
    // exact top and bottom travel in the unused stroke colour. At ratio 2, a clip from 10 to 110
    // becomes 9.5 to 110.5. The floor of 0.25 limits the margin to 4 units.
    const float f = 1.0f / std::max(pixel_ratio_, 0.25f);
    rects_.push_back(RectInstance{{x0, y0, x1, y1},
                                  {-1.0f, baseline, 0.0f, 0.0f},
                                  fill,
                                  {c[1], c[3], 0.0f, 0.0f},
                                  {c[0], c[1] - f, c[2], c[3] + f}});
}

void MapRenderer::set_view_size() {
    const float size[4] = {width_, height_, pixel_ratio_, 0.0f};
    gfx::setUniform(uniforms_[kViewSize], size);
}

// Sets all that the patch program reads apart from instance data; submit_patches and mesh both go
// through it. The pattern colours are passed by address as four floats, so Color must stay four
// packed floats.
void MapRenderer::set_patch_uniforms(const float light[4], const float shade[4], const float shape[4],
                                     const float view[4]) {
    gfx::setUniform(uniforms_[kPatchMvp], patch_view.matrix);
    gfx::setUniform(uniforms_[kPatchShape], shape);
    gfx::setUniform(uniforms_[kPatchLight], light);
    gfx::setUniform(uniforms_[kPatchShade], shade);
    gfx::setUniform(uniforms_[kPatchView], view);
    gfx::setUniform(uniforms_[kSeaStripes], patterns.sea_stripes);
    gfx::setUniform(uniforms_[kSeaColor], &patterns.sea_color);
    gfx::setUniform(uniforms_[kHatchStripes], patterns.hatch_stripes);
    gfx::setUniform(uniforms_[kHatchColor], &patterns.hatch_color);
    gfx::setUniform(uniforms_[kSurveyStripes], patterns.survey_stripes);
    gfx::setUniform(uniforms_[kSurveyColor], &patterns.survey_color);
    gfx::setUniform(uniforms_[kPatternOrigin], patterns.origin);
}

// Draws the records in as many parts as the instance memory allows: 1000 records with room for 600
// go out as 600 and then 400. setup runs before each submit, so every part gets its own uniforms,
// buffers and state.
template <typename Setup>
void MapRenderer::submit_instances(const void* records, uint32_t count, uint16_t stride, Program program,
                                   Setup setup) {
    const auto* bytes = static_cast<const uint8_t*>(records);
    while (count > 0) {
        const uint32_t n = gfx::getAvailInstanceDataBuffer(count, stride);
        // With no room left the remaining records are dropped with a warning; parts already
        // submitted stay drawn.
        if (n == 0) {
            log_printf(kLogWarn, "map renderer: out of instance memory");
            return;
        }
        gfx::InstanceDataBuffer idb;
        gfx::allocInstanceDataBuffer(&idb, n, stride);
        std::memcpy(idb.data, bytes, size_t(n) * stride);
        setup();
        gfx::setInstanceDataBuffer(&idb);
        gfx::submit(view_id_, programs_[program]);
        bytes += size_t(n) * stride;
        count -= n;
    }
}

// Draws all patches with the one patch_view current at flush time, so changing the view between
// adding patches affects the earlier ones too.
void MapRenderer::submit_patches() {
    const PatchView& v = patch_view;
    const bool three_d = v.three_d != 0;
    // The fourth light component tells the shader whether the view is 3D.
    const float light[4] = {v.light[0], v.light[1], v.light[2], three_d ? 1.0f : 0.0f};
    const float shade[4] = {v.ambient, v.diffuse, v.wall_outline, v.pixels_per_unit};
    const float shape[4] = {v.ring_centre[0], v.ring_centre[1], v.ring_mode, 0.0f};
    const float view[4] = {v.fringe, 0.0f, 0.0f, 0.0f};
    // Walls are needed only in 3D and fine segments only for rings: a flat plain view uses mesh 0,
    // a 3D ring view 2 + 1 = 3.
    const int mesh = (three_d ? 2 : 0) + (v.ring_mode > 0.0f ? 1 : 0);
    const uint64_t state = three_d ? k3dState : kBlendState;
    submit_instances(patches.data(), uint32_t(patches.size()), sizeof(PatchInstance), kPatch, [&] {
        set_patch_uniforms(light, shade, shape, view);
        gfx::setVertexBuffer(0, mesh_vb_[mesh]);
        gfx::setIndexBuffer(mesh_ib_[mesh]);
        gfx::setState(state);
    });
}

// Submits the frame's shapes as patches, then rectangles, then lines, with text last, and empties
// the lists whether or not anything was drawn. A second flush in the same frame therefore sends
// only shapes added since.
void MapRenderer::flush(MapText* text) {
    // Must come before the lists are cleared. It does not depend on gpu_on, so shapes can be
    // captured without drawing.
    capture_shapes();
    // Testing the patch program is enough for all of them, because init leaves either every
    // program valid or none.
    const bool draw = gpu_on && gfx::isValid(programs_[kPatch]);
    if (draw) {
        if (!patches.empty()) submit_patches();
        auto quad = [&] {
            set_view_size();
            gfx::setVertexBuffer(0, quad_vb_);
            gfx::setIndexBuffer(quad_ib_);
            gfx::setState(kBlendState);
        };
        if (!rects_.empty()) submit_instances(rects_.data(), uint32_t(rects_.size()), sizeof(RectInstance), kRect, quad);
        if (!lines_.empty()) submit_instances(lines_.data(), uint32_t(lines_.size()), sizeof(LineInstance), kLine, quad);
    }
    patches.clear();
    rects_.clear();
    lines_.clear();
    if (gpu_on && text != nullptr) text->flush(view_id_, width_, height_);
}

// Appends to the capture instead of replacing it, so several flushes add up. Rectangles and lines
// take 5 floats each and patches 10, a layout max_abs_difference compares value by value.
void MapRenderer::capture_shapes() {
    if (capture == nullptr) return;
    for (const RectInstance& r : rects_) {
        // For an area slice the radius is only the marker -1, so its baseline is recorded instead.
        const float last = r.shape[0] < 0.0f ? r.shape[1] : r.shape[0];
        capture->rects.insert(capture->rects.end(), {r.rect[0], r.rect[1], r.rect[2], r.rect[3], last});
    }
    for (const LineInstance& l : lines_)
        capture->lines.insert(capture->lines.end(), {l.line[0], l.line[1], l.line[2], l.line[3], l.width[0]});
    for (const PatchInstance& p : patches) {
        // The last two ring values are scaled by the larger magnitude of the first two, so a
        // deviation counts in proportion to the ring's size: 0.01 on a ring of 200 is recorded as
        // a difference of 2.
        const float m = std::max(std::fabs(p.ring[0]), std::fabs(p.ring[1]));
        capture->patches.insert(capture->patches.end(), {p.rect[0], p.rect[1], p.rect[2], p.rect[3], p.ring[0],
                                                         p.ring[1], p.ring[2] * m, p.ring[3] * m, p.height[0],
                                                         p.height[1]});
    }
}

// Submits at once instead of batching, so an image goes out before the shapes still waiting for
// flush. It draws nothing for a NaN alpha, and alpha above 1 is capped.
void MapRenderer::image(gfx::TextureHandle texture, float x, float y, float w, float h, float alpha) {
    if (!gpu_on || !gfx::isValid(programs_[kImage]) || !gfx::isValid(texture) || !(alpha > 0.0f)) return;
    set_view_size();
    const float rect[4] = {x, y, w, h};
    const float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float a[4] = {std::min(alpha, 1.0f), 0.0f, 0.0f, 0.0f};
    gfx::setUniform(uniforms_[kImageRect], rect);
    gfx::setUniform(uniforms_[kImageUv], uv);
    gfx::setUniform(uniforms_[kImageAlpha], a);
    gfx::setTexture(0, uniforms_[kImageSampler], texture);
    gfx::setVertexBuffer(0, quad_vb_);
    gfx::setIndexBuffer(quad_ib_);
    gfx::setState(kBlendState);
    gfx::submit(view_id_, programs_[kImage]);
}

// Draws the caller's own triangles at once with the patch program. False means nothing was
// submitted: drawing is off, the input is empty or has an index out of range, or the frame's
// memory is short.
bool MapRenderer::mesh(const PatchInstance& instance, std::span<const MeshVertex> vertices,
                       std::span<const uint16_t> indices, const float* clip) {
    if (!gpu_on || !gfx::isValid(programs_[kPatch]) || vertices.empty() || indices.empty()) return false;
    if (vertices.size() > UINT32_MAX || indices.size() > UINT32_MAX) return false;
    // An index past the vertices would read another draw's memory.
    if (*std::max_element(indices.begin(), indices.end()) >= vertices.size()) return false;
    const auto nv = uint32_t(vertices.size());
    const auto ni = uint32_t(indices.size());
    // The room is checked in full before allocating, because a partly filled buffer would leave
    // indices pointing at missing vertices.
    if (gfx::getAvailTransientVertexBuffer(nv, patch_layout_) < nv || gfx::getAvailTransientIndexBuffer(ni) < ni)
        return false;
    gfx::TransientVertexBuffer tvb;
    gfx::allocTransientVertexBuffer(&tvb, nv, patch_layout_);
    gfx::TransientIndexBuffer tib;
    gfx::allocTransientIndexBuffer(&tib, ni);
    if (tvb.data == nullptr || tib.data == nullptr || gfx::getAvailInstanceDataBuffer(1, sizeof(PatchInstance)) < 1)
        return false;
    gfx::InstanceDataBuffer idb;
    gfx::allocInstanceDataBuffer(&idb, 1, sizeof(PatchInstance));
    // Everything is copied into frame memory here, so the caller may reuse its spans and instance
    // after the call.
    std::memcpy(tvb.data, vertices.data(), vertices.size_bytes());
    std::memcpy(tib.data, indices.data(), indices.size_bytes());
    std::memcpy(idb.data, &instance, sizeof instance);

    const PatchView& v = patch_view;
    // The 3D flag is fixed at 1 whatever patch_view.three_d says, and the zeros switch off wall
    // outline, ring mode and fringe, which describe the built-in patches.
    const float light[4] = {v.light[0], v.light[1], v.light[2], 1.0f};
    const float shade[4] = {v.ambient, v.diffuse, 0.0f, v.pixels_per_unit};
    const float zero[4] = {};
    set_patch_uniforms(light, shade, zero, zero);
    if (clip != nullptr) {
        // Edges in whole pixels from the top left; a left or top edge off
        // the picture does not move the opposite edge.
        const float r = pixel_ratio_;
        // With ratio 2 and clip (-10, 5, 100, 50), x is 0 and y 10, the width is 200 - 0 = 200 and
        // the height 100 - 10 = 90. Subtracting the raw left edge of -20 would give 220 and move
        // the right edge outwards.
        const uint16_t x = scissor_pixels(clip[0] * r), y = scissor_pixels(clip[1] * r);
        gfx::setScissor(x, y, scissor_pixels(clip[2] * r - std::max(clip[0] * r, 0.0f)),
                        scissor_pixels(clip[3] * r - std::max(clip[1] * r, 0.0f)));
    }
    gfx::setVertexBuffer(0, &tvb);
    gfx::setIndexBuffer(&tib);
    gfx::setInstanceDataBuffer(&idb);
    gfx::setState(k3dState);
    gfx::submit(view_id_, programs_[kPatch]);
    return true;
}

}  // namespace zt::view

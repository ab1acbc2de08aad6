// Recording a frame: view settings, transient memory, copies, read-backs
// and draws, kept until frame() runs them.
#include <algorithm>
#include <cstring>

#include "view/gfx/context.h"

namespace zt::gfx {

using namespace detail;

namespace {

// Works for strides that are not powers of two, since the offset must be a whole number of
// elements: align_up(50, 12) gives 60. A stride of zero hands the value back and so avoids the
// division.
uint32_t align_up(uint32_t value, uint32_t stride) { return stride == 0 ? value : (value + stride - 1) / stride * stride; }

// Counts the whole elements that fit behind the aligned cursor, without reserving them. With a
// pool of 100 bytes, 50 used and a stride of 12, the offset is 60 and (100 - 60) / 12 leaves room
// for 3.
uint32_t avail_vertices(uint32_t num, uint32_t stride) {
    if (!g || stride == 0) return 0;
    uint32_t offset = align_up(g->vertex_used, stride);
    uint32_t size = uint32_t(g->vertex_pool.size());
    // Alignment can push the offset past the end, and the unsigned subtraction below would then
    // wrap.
    if (offset >= size) return 0;
    return std::min(num, (size - offset) / stride);
}

// Takes num * stride bytes of the vertex pool; answers the byte offset or
// UINT32_MAX when they do not fit.
uint32_t take_vertices(uint32_t num, uint32_t stride) {
    // All or nothing: a request that fits only in part fails and leaves the cursor where it was.
    if (num == 0 || avail_vertices(num, stride) < num) return UINT32_MAX;
    uint32_t offset = align_up(g->vertex_used, stride);
    // Padding skipped by the alignment counts as used until reset_frame_record rewinds the cursor.
    g->vertex_used = offset + num * stride;
    return offset;
}

}  // namespace

namespace detail {

// The pools are only rewound, not cleared, so pointers handed out by the alloc functions point at
// bytes that later allocations will overwrite.
void reset_frame_record() {
    g->draws.clear();
    g->blits.clear();
    g->captured.clear();
    g->touched.fill(0);
    g->vertex_used = 0;
    g->index_used = 0;
    g->pending = Draw{};
}

}  // namespace detail

// ---- views ----

void resetView(ViewId id) {
    if (g && id < kMaxViews) g->views[id] = View{};
}

void setViewMode(ViewId id, ViewMode::Enum mode) {
    if (g && id < kMaxViews) g->views[id].mode = mode;
}

void setViewFrameBuffer(ViewId id, FrameBufferHandle handle) {
    // Only the index is stored; whether it names a live frame buffer is not checked here.
    if (g && id < kMaxViews) g->views[id].frame_buffer = handle.idx;
}

void setViewClear(ViewId id, uint16_t flags, uint32_t rgba, float depth, uint8_t stencil) {
    if (!g || id >= kMaxViews) return;
    View& v = g->views[id];
    v.clear_flags = flags;
    v.clear_rgba = rgba;
    v.clear_depth = depth;
    v.clear_stencil = stencil;
}

void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    setViewRect(id, x, y, width, height, 0.0f, 1.0f);
}

void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height, float min_depth,
                 float max_depth) {
    if (!g || id >= kMaxViews) return;
    View& v = g->views[id];
    v.x = x;
    v.y = y;
    // A zero size becomes 1, so the stored rectangle is never empty.
    v.width = std::max<uint16_t>(width, 1);
    v.height = std::max<uint16_t>(height, 1);
    v.min_depth = min_depth;
    v.max_depth = max_depth;
}

void touch(ViewId id) {
    if (g && id < kMaxViews) g->touched[id] = 1;
}

// ---- transient memory ----

uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout) {
    return avail_vertices(num, layout.getStride());
}

uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32) {
    // Transient indices are 16 bits wide. Asking for 32-bit ones finds no room, which also makes
    // allocTransientIndexBuffer fail.
    if (!g || index32) return 0;
    uint32_t used = align_up(g->index_used, 2);
    uint32_t size = uint32_t(g->index_pool.size());
    return used >= size ? 0 : std::min(num, (size - used) / 2);
}

// Instance data comes out of the same pool as transient vertices, so taking one leaves less for
// the other.
uint32_t getAvailInstanceDataBuffer(uint32_t num, uint16_t stride) { return avail_vertices(num, stride); }

void allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout) {
    if (tvb == nullptr) return;
    *tvb = TransientVertexBuffer{};
    // The result was reset above, so a failed request leaves default values in it rather than
    // those of an earlier allocation.
    uint32_t offset = g ? take_vertices(num, layout.getStride()) : UINT32_MAX;
    if (offset == UINT32_MAX) return;
    tvb->data = g->vertex_pool.data() + offset;
    tvb->size = num * layout.getStride();
    tvb->stride = layout.getStride();
    // The position in the pool travels as a byte offset, so vertices are counted from zero within
    // this allocation.
    tvb->startVertex = 0;
    tvb->offset = offset;
    tvb->layout = layout;
}

void allocTransientIndexBuffer(TransientIndexBuffer* tib, uint32_t num, bool index32) {
    if (tib == nullptr) return;
    *tib = TransientIndexBuffer{};
    if (num == 0 || getAvailTransientIndexBuffer(num, index32) < num) return;
    uint32_t offset = align_up(g->index_used, 2);
    g->index_used = offset + num * 2;
    tib->data = g->index_pool.data() + offset;
    tib->size = num * 2;
    // Counts indices from the start of the pool, not bytes; setIndexBuffer multiplies it by 2
    // again.
    tib->startIndex = offset / 2;
}

void allocInstanceDataBuffer(InstanceDataBuffer* idb, uint32_t num, uint16_t stride) {
    if (idb == nullptr) return;
    *idb = InstanceDataBuffer{};
    uint32_t offset = g ? take_vertices(num, stride) : UINT32_MAX;
    if (offset == UINT32_MAX) return;
    idb->data = g->vertex_pool.data() + offset;
    idb->size = num * stride;
    idb->offset = offset;
    idb->num = num;
    idb->stride = stride;
}

// ---- copies and read-backs ----

void blit(ViewId id, const TextureRegion& dst, const TextureRegion& src) {
    if (!g || id >= kMaxViews) return;
    // The number of blits recorded so far becomes this one's sequence number within the frame.
    g->blits.push_back(Blit{id, uint32_t(g->blits.size()), dst, src});
}

uint32_t readTexture(const TextureRegion& region, void* data) {
    Texture* t = g ? g->textures.get(region.handle) : nullptr;
    if (t == nullptr || t->dying || data == nullptr) return 0;
    // Nothing is read yet. The answer is the frame number at which the data is due: at frame 10
    // with a latency of 2 it is 13. The pointer is kept, so the memory must live until then; 0
    // means the request was refused.
    uint32_t when = g->frame + 1 + g_read_latency;
    g->reads.push_back(Read{region.handle, region.mip, data, when});
    return when;
}

uint32_t readTexture(TextureHandle handle, void* data, uint8_t mip) {
    TextureRegion region(handle, 0, 0, 0, 0);
    region.mip = mip;
    return readTexture(region, data);
}

// ---- draw state and submit ----

void setState(uint64_t state, uint32_t) {
    // Replaces the whole state word; bits from an earlier call are not merged.
    if (g) g->pending.state = state;
}

void setScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    if (!g) return;
    Draw& d = g->pending;
    d.scissor = true;
    d.sx = x;
    d.sy = y;
    d.sw = width;
    d.sh = height;
}

void setTexture(uint8_t stage, UniformHandle sampler, TextureHandle handle, uint32_t flags) {
    if (!g || stage >= kMaxStages) return;
    Texture* t = g->textures.get(handle.idx);
    g->pending.textures[stage] = t != nullptr ? handle.idx : kInvalidHandle;
    // The special flag value picks the flags the texture was created with, cut to 32 bits. Without
    // a texture the value passes through unchanged.
    g->pending.sampler_flags[stage] = flags == kSamplerUseTextureFlags && t != nullptr ? uint32_t(t->flags) : flags;
    // A sampler uniform holds its stage number. It is written to the shared uniform, not to the
    // pending draw, so it outlasts submit().
    if (Uniform* u = g->uniforms.get(sampler.idx); u != nullptr && u->type == UniformType::Sampler)
        u->value[0] = float(stage);
}

void setVertexBuffer(uint8_t, VertexBufferHandle handle, uint32_t start_vertex, uint32_t num_vertices) {
    if (!g) return;
    Draw& d = g->pending;
    d.vertices = Source::Static;
    d.vb = handle.idx;
    d.start_vertex = start_vertex;
    d.num_vertices = num_vertices;
}

void setVertexBuffer(uint8_t, const TransientVertexBuffer* tvb, uint32_t start_vertex, uint32_t num_vertices) {
    if (!g || tvb == nullptr || tvb->data == nullptr || tvb->stride == 0) return;
    Draw& d = g->pending;
    uint32_t total = tvb->size / tvb->stride;
    d.vertices = Source::Transient;
    d.vb_offset = tvb->offset;
    d.layout = tvb->layout;
    // The start is clamped first so that the subtraction cannot wrap: with 4 vertices, start 3 and
    // a count of UINT32_MAX give start 3 and count 1.
    d.start_vertex = std::min(start_vertex, total);
    d.num_vertices = std::min(num_vertices, total - d.start_vertex);
}

void setIndexBuffer(IndexBufferHandle handle, uint32_t first_index, uint32_t num_indices) {
    if (!g) return;
    Draw& d = g->pending;
    d.indices = Source::Static;
    d.ib = handle.idx;
    d.first_index = first_index;
    d.num_indices = num_indices;
}

void setIndexBuffer(const TransientIndexBuffer* tib, uint32_t first_index, uint32_t num_indices) {
    if (!g || tib == nullptr || tib->data == nullptr) return;
    Draw& d = g->pending;
    uint32_t total = tib->size / 2;
    d.indices = Source::Transient;
    d.ib_offset = tib->startIndex * 2;
    d.first_index = std::min(first_index, total);
    d.num_indices = std::min(num_indices, total);
    // The pool range is what the draw may read.
    d.num_indices = std::min(d.num_indices, total - d.first_index);
    // The first index is folded into the byte offset and then zeroed so it is not applied twice.
    // With startIndex 10 and first index 6, the offset is 20 + 12 = 32.
    d.ib_offset += d.first_index * 2;
    d.first_index = 0;
}

void setInstanceDataBuffer(const InstanceDataBuffer* idb, uint32_t start, uint32_t num) {
    if (!g || idb == nullptr || idb->data == nullptr) return;
    Draw& d = g->pending;
    uint32_t first = std::min(start, idb->num);
    // The start is folded into the offset here too. Of 10 instances, start 8 and count 5 skip 8
    // strides and draw 2.
    d.instance_offset = idb->offset + first * idb->stride;
    d.instance_count = std::min(num, idb->num - first);
    d.instance_stride = idb->stride;
}

void submit(ViewId id, ProgramHandle program, uint32_t) {
    if (!g) return;
    Program* p = g->programs.get(program.idx);
    if (id < kMaxViews && p != nullptr && !p->dying) {
        // Has to run before the capture loop, which trusts each handle and count to match the
        // uniforms as they are now.
        resolve_uniforms(*p);
        Draw& d = g->pending;
        d.view = id;
        d.program = program.idx;
        // Taken before this draw's values are appended. If 20 floats are stored and this program
        // captures 16, the draw starts at 20 and the next one at 36.
        d.uniform_offset = uint32_t(g->captured.size());
        d.uniform_generation = p->resolved_generation;
        for (auto& pu : p->uniforms) {
            if (pu.handle == kInvalidHandle) continue;
            const Uniform& u = g->uniforms[pu.handle];
            size_t n = size_t(floats_per_element(u.type)) * size_t(pu.count);
            // The values are copied, so a later setUniform affects only draws submitted after it.
            g->captured.insert(g->captured.end(), u.value.begin(), u.value.begin() + ptrdiff_t(n));
        }
        g->draws.push_back(d);
    }
    // Reset even when the draw was refused, so no state leaks into the next one.
    g->pending = Draw{};
}

}  // namespace zt::gfx

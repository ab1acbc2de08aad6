// Running a recorded frame: copies and draws view by view, read-backs,
// presenting, and the destructions the frame deferred.
#include <algorithm>
#include <array>
#include <iterator>

#include "view/gfx/context.h"

namespace zt::gfx {

using namespace detail;

namespace {

// Plays back the frame recorded in the global g on the current GL context. frame() uploads the
// transient vertex and index data, then run_views() walks the views in order: copies first, then
// the clear, the draws and the resolve. Read-backs that are due follow, then presenting. Deferred
// destructions come last, so that handles used by the frame stay valid while it runs, and the
// record is reset for the next one. Sampler objects are made on first use and cached by their flag
// word.
GLuint sampler_for(uint32_t flags) {
    for (auto& [f, s] : g->samplers)
        if (f == flags) return s;
    GLuint s = 0;
    glGenSamplers(1, &s);
    auto wrap = [](uint32_t mode) {
        switch (mode & 3u) {
        case 1: return GL_MIRRORED_REPEAT;
        case 2:
        case 3: return GL_CLAMP_TO_EDGE;
        default: return GL_REPEAT;
        }
    };
    // Wrap modes take two bits per axis, S in bits 0-1 and T in bits 2-3. Low bits 0110 give S
    // mode 2, clamp to edge, and T mode 1, mirrored repeat.
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap(flags));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap(flags >> 2));
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, (flags & kSamplerMinPoint) ? GL_NEAREST : GL_LINEAR);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, (flags & kSamplerMagPoint) ? GL_NEAREST : GL_LINEAR);
    g->samplers.emplace_back(flags, s);
    return s;
}

// Copies the colour of fbo into resolve_fbo, where the frame buffer has one. It changes the read
// and draw bindings, so run_views() binds the next view's frame buffer afresh.
void resolve(FrameBuffer& fb) {
    if (fb.resolve_fbo == 0) return;
    // The scissor box left by the last clear or draw would clip the blit.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb.resolve_fbo);
    glBlitFramebuffer(0, 0, fb.width, fb.height, 0, 0, fb.width, fb.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

// Copies a rectangle between two textures of the same format at mip 0. Missing textures, differing
// formats and empty rectangles are skipped silently.
void run_blit(const Blit& b) {
    Texture* src = g->textures.get(b.src.handle);
    Texture* dst = g->textures.get(b.dst.handle);
    if (src == nullptr || dst == nullptr || src->tex == 0 || dst->tex == 0 || src->format != dst->format) return;
    // Width and height both zero mean the whole source. If just one is zero, the size stays zero
    // and the copy is dropped below.
    int sw = b.src.width == 0 && b.src.height == 0 ? src->width : b.src.width;
    int sh = b.src.width == 0 && b.src.height == 0 ? src->height : b.src.height;
    // Clips to what both textures can hold: a 256 wide source read from x 200 into a 128 wide
    // target at x 0 gives min(256, 56, 128) = 56.
    int w = std::min({sw, src->width - int(b.src.x), dst->width - int(b.dst.x)});
    int h = std::min({sh, src->height - int(b.src.y), dst->height - int(b.dst.y)});
    if (w <= 0 || h <= 0) return;
    GLbitfield mask = is_depth(src->format) ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT;
    GLenum att = is_depth(src->format) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0;
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g->read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, att, GL_TEXTURE_2D, src->tex, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g->draw_fbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, att, GL_TEXTURE_2D, dst->tex, 0);
    glBlitFramebuffer(b.src.x, b.src.y, b.src.x + w, b.src.y + h, b.dst.x, b.dst.y, b.dst.x + w, b.dst.y + h, mask,
                      GL_NEAREST);
    // Detaching keeps these shared framebuffers from holding on to a texture deleted later, or
    // from mixing a depth attachment into a later colour copy.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, att, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, att, GL_TEXTURE_2D, 0, 0);
}

// Reads one mip level into r.data, which must have room for width * height bytes for R8 and four
// times that otherwise. Depth textures and missing textures leave the memory untouched.
void run_read(const Read& r) {
    Texture* t = g->textures.get(r.texture);
    if (t == nullptr || t->tex == 0 || is_depth(t->format)) return;
    // A mip side does not drop below 1: a 256x64 texture gives 32x8 at mip 3 and 2x1 at mip 7.
    int w = std::max(1, t->width >> r.mip), h = std::max(1, t->height >> r.mip);
    auto& s = g->scratch;
    s.resize(size_t(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g->read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->tex, r.mip);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // RGBA bytes are a combination ES 3 accepts for normalised colour formats, so pixels go
    // through the scratch buffer and are converted afterwards.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s.data());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    auto* out = static_cast<uint8_t*>(r.data);
    size_t n = size_t(w) * h;
    if (t->format == TextureFormat::R8) {
        for (size_t i = 0; i < n; ++i) out[i] = s[i * 4];
    } else {
        for (size_t i = 0; i < n; ++i) {
            // Swaps red and blue, so the caller receives the bytes in BGRA order.
            out[i * 4 + 0] = s[i * 4 + 2];
            out[i * 4 + 1] = s[i * 4 + 1];
            out[i * 4 + 2] = s[i * 4 + 0];
            out[i * 4 + 3] = s[i * 4 + 3];
        }
    }
}

// Maps a 4-bit code to a GL factor. Codes 0 and 1 both mean zero; 14 and 15 lie past the table and
// give GL_ONE.
GLenum blend_factor(uint64_t code) {
    static constexpr GLenum kFactors[] = {GL_ZERO,
                                          GL_ZERO,
                                          GL_ONE,
                                          GL_SRC_COLOR,
                                          GL_ONE_MINUS_SRC_COLOR,
                                          GL_SRC_ALPHA,
                                          GL_ONE_MINUS_SRC_ALPHA,
                                          GL_DST_ALPHA,
                                          GL_ONE_MINUS_DST_ALPHA,
                                          GL_DST_COLOR,
                                          GL_ONE_MINUS_DST_COLOR,
                                          GL_SRC_ALPHA_SATURATE,
                                          GL_CONSTANT_COLOR,
                                          GL_ONE_MINUS_CONSTANT_COLOR};
    return code < std::size(kFactors) ? kFactors[code] : GL_ONE;
}

// Sets colour mask, depth and blending in full from the draw's state word, so nothing carries over
// from the draw before.
void apply_state(uint64_t state) {
    glColorMask((state & kStateWriteR) != 0, (state & kStateWriteG) != 0, (state & kStateWriteB) != 0,
                (state & kStateWriteA) != 0);
    uint64_t test = (state & kStateDepthTestMask) >> 4;
    bool write_z = (state & kStateWriteZ) != 0;
    // GL writes depth only while the depth test is enabled. A draw that writes depth without
    // testing therefore enables it with test code 0, GL_ALWAYS.
    if (test != 0 || write_z) {
        static constexpr GLenum kFuncs[] = {GL_ALWAYS, GL_LESS,     GL_LEQUAL, GL_EQUAL, GL_GEQUAL,
                                            GL_GREATER, GL_NOTEQUAL, GL_NEVER,  GL_ALWAYS};
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(test < std::size(kFuncs) ? kFuncs[test] : GL_ALWAYS);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(write_z);
    uint64_t blend = (state & kStateBlendMask) >> 12;
    if (blend != 0) {
        glEnable(GL_BLEND);
        // The four nibbles are, from the lowest, source colour, destination colour, source alpha
        // and destination alpha. 0x6565 gives GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA for both
        // pairs.
        glBlendFuncSeparate(blend_factor(blend & 0xf), blend_factor((blend >> 4) & 0xf),
                            blend_factor((blend >> 8) & 0xf), blend_factor((blend >> 12) & 0xf));
    } else {
        glDisable(GL_BLEND);
    }
}

// Points the program inputs at the buffer currently bound to GL_ARRAY_BUFFER, so the caller binds
// that first. base is a byte offset into it, and the locations set up are added to the enabled bit
// mask.
void bind_attributes(const VertexLayout& layout, uintptr_t base, uint32_t& enabled) {
    uint32_t want = 0;
    for (uint32_t a = 0; a < Attrib::Count; ++a) {
        auto attrib = static_cast<Attrib::Enum>(a);
        int loc = kAttribLocation[a];
        if (!layout.has(attrib) || loc < 0) continue;
        uint8_t num;
        AttribType::Enum type;
        bool normalized;
        layout.decode(attrib, num, type, normalized);
        GLenum gl_type = type == AttribType::Uint8 ? GL_UNSIGNED_BYTE
                         : type == AttribType::Int16 ? GL_SHORT
                         : type == AttribType::Half  ? GL_HALF_FLOAT
                                                     : GL_FLOAT;
        glEnableVertexAttribArray(loc);
        glVertexAttribPointer(loc, num, gl_type, normalized, layout.getStride(),
                              reinterpret_cast<const void*>(base + layout.getOffset(attrib)));
        // The divisor is kept per location in the vertex array object. Without this reset, a
        // location used before for instance data would still advance per instance.
        glVertexAttribDivisor(loc, 0);
        want |= 1u << loc;
    }
    enabled |= want;
}

// Issues one draw inside the view's rectangle. enabled holds the attribute arrays left on by
// earlier draws and is updated here. A missing program or buffer drops the draw.
void run_draw(const Draw& d, const View& view, uint32_t& enabled) {
    Program* p = g->programs.get(d.program);
    if (p == nullptr) return;
    glUseProgram(p->program);

    // The captured floats have no tags: they are packed in the order of p->uniforms, and this
    // pointer walks along with the loop.
    const float* captured = g->captured.data() + d.uniform_offset;
    for (auto& pu : p->uniforms) {
        // Another generation means the values were captured for a different uniform list, so none
        // of them are uploaded.
        if (d.uniform_generation != p->resolved_generation) break;
        // Skipped entries do not move the pointer, so whatever captures the values must skip the
        // same ones.
        if (pu.handle == kInvalidHandle || pu.location < 0) continue;
        switch (uniform_type_of(pu.type)) {
        case UniformType::Vec4: glUniform4fv(pu.location, pu.count, captured); break;
        case UniformType::Mat3: glUniformMatrix3fv(pu.location, pu.count, GL_FALSE, captured); break;
        case UniformType::Mat4: glUniformMatrix4fv(pu.location, pu.count, GL_FALSE, captured); break;
        case UniformType::Sampler: glUniform1i(pu.location, int(captured[0])); break;
        default: break;
        }
        // Moves on by the whole array: a Vec4 uniform with count 2 has used 8 floats.
        captured += floats_per_element(uniform_type_of(pu.type)) * uint32_t(pu.count);
    }

    for (uint8_t stage = 0; stage < kMaxStages; ++stage) {
        Texture* t = g->textures.get(d.textures[stage]);
        glActiveTexture(GL_TEXTURE0 + stage);
        // Stages without a texture are bound to 0, so that a draw does not sample what an earlier
        // one left bound.
        glBindTexture(GL_TEXTURE_2D, t != nullptr ? t->tex : 0);
        glBindSampler(stage, t != nullptr ? sampler_for(d.sampler_flags[stage]) : 0);
    }

    uint32_t now_enabled = 0;
    uint32_t vertex_count = 0;
    if (d.vertices == Source::Static) {
        VertexBuffer* vb = g->vertex_buffers.get(d.vb);
        if (vb == nullptr) return;
        glBindBuffer(GL_ARRAY_BUFFER, vb->buffer);
        bind_attributes(vb->layout, uintptr_t(d.start_vertex) * vb->layout.getStride(), now_enabled);
        // UINT32_MAX means up to the end of the buffer: 100 vertices from start 30 give 70, and a
        // start of 120 gives 0 rather than wrapping round.
        vertex_count = d.num_vertices == UINT32_MAX ? vb->num_vertices - std::min(vb->num_vertices, d.start_vertex)
                                                    : d.num_vertices;
    } else if (d.vertices == Source::Transient) {
        glBindBuffer(GL_ARRAY_BUFFER, g->vertex_pool_buffer);
        bind_attributes(d.layout, d.vb_offset + uintptr_t(d.start_vertex) * d.layout.getStride(), now_enabled);
        vertex_count = d.num_vertices;
    }
    if (d.instance_count > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, g->vertex_pool_buffer);
        // Instance data is split into vec4 inputs of 16 bytes, so a stride of 80 fills five
        // locations, up to the limit.
        uint32_t vectors = std::min<uint32_t>(d.instance_stride / 16, kMaxInstanceVectors);
        for (uint32_t i = 0; i < vectors; ++i) {
            GLuint loc = kInstanceLocation + i;
            glEnableVertexAttribArray(loc);
            glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, d.instance_stride,
                                  reinterpret_cast<const void*>(uintptr_t(d.instance_offset) + i * 16));
            // Divisor 1 advances the data once per instance instead of once per vertex.
            glVertexAttribDivisor(loc, 1);
            now_enabled |= 1u << loc;
        }
    }
    // Turns off arrays that an earlier draw used and this one does not, as they could point at
    // unrelated or deleted buffers. With 0111 enabled before and 0101 now, location 1 is disabled.
    for (uint32_t loc = 0; loc < 32; ++loc)
        if ((enabled & ~now_enabled) & (1u << loc)) glDisableVertexAttribArray(loc);
    enabled = now_enabled;

    apply_state(d.state);
    int x0 = view.x, y0 = view.y, x1 = view.x + view.width, y1 = view.y + view.height;
    // The draw's scissor can shrink the view rectangle but not leave it: a view spanning x 100 to
    // 300 with a scissor from 50 to 150 leaves 100 to 150. An empty overlap skips the draw.
    if (d.scissor) {
        x0 = std::max<int>(x0, d.sx);
        y0 = std::max<int>(y0, d.sy);
        x1 = std::min<int>(x1, d.sx + d.sw);
        y1 = std::min<int>(y1, d.sy + d.sh);
        if (x1 <= x0 || y1 <= y0) return;
    }
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0, y1 - y0);

    GLsizei instances = d.instance_count > 0 ? GLsizei(d.instance_count) : 1;
    if (d.indices != Source::None) {
        uint32_t available = 0;
        uintptr_t offset = 0;
        if (d.indices == Source::Static) {
            IndexBuffer* ib = g->index_buffers.get(d.ib);
            if (ib == nullptr) return;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->buffer);
            available = ib->num_indices;
        } else {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->index_pool_buffer);
            offset = d.ib_offset;
            available = d.num_indices;
        }
        // For a static buffer this keeps the range inside it: 36 indices, first 30 and 12
        // requested give 6.
        uint32_t first = std::min(d.first_index, available);
        uint32_t count = std::min(d.num_indices, available - first);
        if (count == 0) return;
        // Indices are 16 bits wide, hence the factor 2 in the byte offset.
        glDrawElementsInstanced(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_SHORT,
                                reinterpret_cast<const void*>(offset + uintptr_t(first) * 2), instances);
    } else if (vertex_count > 0) {
        // Starts at vertex 0 because start_vertex is already part of the attribute offsets.
        glDrawArraysInstanced(GL_TRIANGLES, 0, GLsizei(vertex_count), instances);
    }
}

// Groups the draws by view with a counting sort, which keeps their recorded order within a view,
// then runs the views in ascending order. Draw::view must be below kMaxViews, since it indexes the
// tables directly.
void run_views() {
    auto& draws = g->draws;
    std::array<uint32_t, kMaxViews + 1> start{};
    // Counts go one slot up so that the running sum yields start offsets. Draws in views 2, 0, 2
    // give view 0 the range 0 to 1 and view 2 the range 1 to 3, and order becomes 1, 0, 2.
    for (const Draw& d : draws) ++start[d.view + 1];
    for (uint32_t v = 0; v < kMaxViews; ++v) start[v + 1] += start[v];
    g->order.resize(draws.size());
    {
        std::array<uint32_t, kMaxViews> cursor{};
        std::copy(start.begin(), start.end() - 1, cursor.begin());
        for (uint32_t i = 0; i < draws.size(); ++i) g->order[cursor[draws[i].view]++] = i;
    }

    glBindVertexArray(g->vao);
    uint32_t enabled = 0;
    size_t next_blit = 0;
    // std::sort is not stable, so seq keeps copies within one view in the order they were
    // recorded.
    std::sort(g->blits.begin(), g->blits.end(),
              [](const Blit& a, const Blit& b) { return a.view != b.view ? a.view < b.view : a.seq < b.seq; });
    for (uint32_t v = 0; v < kMaxViews; ++v) {
        // Copies run before the view's clear and draws, and also for views that draw nothing.
        for (; next_blit < g->blits.size() && g->blits[next_blit].view == v; ++next_blit) run_blit(g->blits[next_blit]);
        bool has_draws = start[v + 1] > start[v];
        // A touched view without draws still goes on, so that its clear happens.
        if (!has_draws && !g->touched[v]) continue;
        const View& view = g->views[v];
        FrameBuffer* fb = g->frame_buffers.get(view.frame_buffer);
        if (fb == nullptr || fb->fbo == 0) continue;  // no back buffer of its own: nothing to draw into

        glBindFramebuffer(GL_FRAMEBUFFER, fb->fbo);
        glViewport(view.x, view.y, view.width, view.height);
        glDepthRangef(view.min_depth, view.max_depth);
        if (view.clear_flags != 0) {
            // glClear obeys the scissor box and the write masks. The box limits it to the view,
            // and the masks are reopened below because the last draw may have closed them.
            glEnable(GL_SCISSOR_TEST);
            glScissor(view.x, view.y, view.width, view.height);
            GLbitfield mask = 0;
            if (view.clear_flags & kClearColor) {
                uint32_t c = view.clear_rgba;
                glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
                // The colour is packed with red in the top byte: 0x336699ff clears to 0.2, 0.4,
                // 0.6, 1.0.
                glClearColor(float((c >> 24) & 0xff) / 255.0f, float((c >> 16) & 0xff) / 255.0f,
                             float((c >> 8) & 0xff) / 255.0f, float(c & 0xff) / 255.0f);
                mask |= GL_COLOR_BUFFER_BIT;
            }
            if (view.clear_flags & kClearDepth) {
                glDepthMask(GL_TRUE);
                glClearDepthf(view.clear_depth);
                mask |= GL_DEPTH_BUFFER_BIT;
            }
            if (view.clear_flags & kClearStencil) {
                glStencilMask(0xff);
                glClearStencil(view.clear_stencil);
                mask |= GL_STENCIL_BUFFER_BIT;
            }
            glClear(mask);
        }
        for (uint32_t i = start[v]; i < start[v + 1]; ++i) run_draw(draws[g->order[i]], view, enabled);
        resolve(*fb);
        fb->drawn = true;
    }
    // Runs copies recorded for a view number past the last view, after everything else.
    for (; next_blit < g->blits.size(); ++next_blit) run_blit(g->blits[next_blit]);
    for (uint32_t loc = 0; loc < 32; ++loc)
        if (enabled & (1u << loc)) glDisableVertexAttribArray(loc);
    glBindVertexArray(0);
}

}  // namespace

namespace detail {

void destroy_now_texture(uint16_t idx) {
    if (Texture* t = g->textures.get(idx)) delete_texture_gl(*t);
    g->textures.release(idx);
}

// Deletes the frame buffer and, if it owns them, its textures. The fields needed for that are
// copied out first, because the slot is given up before the textures go.
void destroy_now_frame_buffer(uint16_t idx) {
    FrameBuffer* fb = g->frame_buffers.get(idx);
    if (fb == nullptr) return;
    bool owns = fb->owns_textures;
    uint16_t textures[kMaxAttachments];
    uint8_t num = fb->num;
    std::copy(std::begin(fb->textures), std::end(fb->textures), textures);
    delete_frame_buffer_gl(*fb);
    g->frame_buffers.release(idx);
    if (owns)
        for (uint8_t i = 0; i < num; ++i) destroy_now_texture(textures[i]);
}

void destroy_now_shader(uint16_t idx) {
    if (Shader* s = g->shaders.get(idx)) glDeleteShader(s->shader);
    g->shaders.release(idx);
}

// Deletes the program and drops its hold on both shaders. A shader goes with it once it is marked
// dying and no program refers to it.
void destroy_now_program(uint16_t idx) {
    Program* p = g->programs.get(idx);
    if (p == nullptr) return;
    glDeleteProgram(p->program);
    uint16_t shaders[2] = {p->vs, p->fs};
    bool destroy_shaders = p->destroy_shaders;
    g->programs.release(idx);
    for (uint16_t s : shaders) {
        Shader* sh = g->shaders.get(s);
        if (sh == nullptr) continue;
        --sh->program_refs;
        if (destroy_shaders) sh->dying = true;
        // Another program may still hold it.
        if (sh->dying && sh->program_refs <= 0) destroy_now_shader(s);
    }
}

// Carries out the queued destructions. Programs go before shaders so that their references are
// already dropped when the shader counts are checked.
void run_destructions() {
    for (uint16_t i : g->dying_frame_buffers) destroy_now_frame_buffer(i);
    for (uint16_t i : g->dying_textures) destroy_now_texture(i);
    for (uint16_t i : g->dying_programs) destroy_now_program(i);
    for (uint16_t i : g->dying_shaders) {
        Shader* s = g->shaders.get(i);
        // A shader still in use is left alone. destroy_now_program() frees it with its last
        // program, provided it is marked dying; one freed that way already is null here.
        if (s != nullptr && s->program_refs <= 0) destroy_now_shader(i);
    }
    for (uint16_t i : g->dying_vertex_buffers) {
        if (VertexBuffer* vb = g->vertex_buffers.get(i)) glDeleteBuffers(1, &vb->buffer);
        g->vertex_buffers.release(i);
    }
    for (uint16_t i : g->dying_index_buffers) {
        if (IndexBuffer* ib = g->index_buffers.get(i)) glDeleteBuffers(1, &ib->buffer);
        g->index_buffers.release(i);
    }
    g->dying_frame_buffers.clear();
    g->dying_textures.clear();
    g->dying_programs.clear();
    g->dying_shaders.clear();
    g->dying_vertex_buffers.clear();
    g->dying_index_buffers.clear();
}

}  // namespace detail

// Runs the recorded frame and returns its number, or 0 when there is no context. The argument has
// no effect.
uint32_t frame(bool) {
    if (!g) return 0;
    prepare_swap_chains();
    // The transient pools must reach GL before run_views(), whose draws refer to them by byte
    // offset. Just the used part is uploaded.
    if (g->vertex_used > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, g->vertex_pool_buffer);
        glBufferData(GL_ARRAY_BUFFER, g->vertex_used, g->vertex_pool.data(), GL_STREAM_DRAW);
    }
    if (g->index_used > 0) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->index_pool_buffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, g->index_used, g->index_pool.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    run_views();
    uint32_t number = g->frame + 1;
    size_t kept = 0;
    for (const Read& r : g->reads) {
        // Runs the reads that are due and packs the rest to the front. After frame 7 the number is
        // 8, so a read set for 8 runs now and one set for 9 waits.
        if (r.frame <= number)
            run_read(r);
        else
            g->reads[kept++] = r;
    }
    g->reads.resize(kept);
    present();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Comes after the draws, reads and presenting, which may still look up the queued handles.
    run_destructions();
    reset_frame_record();
    g->frame = number;
    return number;
}

}  // namespace zt::gfx

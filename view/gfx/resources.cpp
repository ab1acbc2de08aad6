// The layer's resources: vertex layouts, shaders, programs and uniforms,
// static buffers, textures and frame buffers.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/log.h"
#include "view/gfx/context.h"

namespace zt::gfx {

using namespace detail;

namespace {

// Zero marks a format that createTexture2D refuses. BGRA8 is stored as RGBA8 because upload()
// swaps the channels on the way in.
GLenum gl_internal_format(TextureFormat::Enum f) {
    switch (f) {
    case TextureFormat::R8: return GL_R8;
    case TextureFormat::BGRA8: return GL_RGBA8;
    case TextureFormat::D24S8: return GL_DEPTH24_STENCIL8;
    default: return 0;
    }
}

// Turns the render target level in the flags into a sample count: levels 0 and 1 give 1, level 2
// gives 2, level 3 gives 4, and so on up to the driver's limit.
GLsizei samples_of(uint64_t flags) {
    uint64_t rt = (flags & kTextureRtMask) >> 36;
    if (rt < 2) return 1;
    GLint max_samples = 1;
    glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
    return std::min<GLsizei>(GLsizei(1) << (rt - 1), std::max(max_samples, 1));
}

// Uploads rows of `pitch` bytes packed (and, for BGRA8, swizzled to RGBA).
void upload(Texture& t, uint16_t x, uint16_t y, uint16_t w, uint16_t h, const uint8_t* src, uint32_t pitch) {
    uint32_t bpp = bytes_per_texel(t.format);
    uint32_t row = w * bpp;
    // One buffer shared by all uploads. The caller's pixels stay untouched, since the swizzle
    // works on this copy.
    auto& s = g->scratch;
    s.resize(size_t(row) * h);
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* out = s.data() + size_t(r) * row;
        std::memcpy(out, src + size_t(r) * pitch, row);
        // Swaps bytes 0 and 2 of each four-byte texel, turning B, G, R, A into R, G, B, A.
        if (t.format == TextureFormat::BGRA8)
            for (uint32_t i = 0; i < row; i += 4) std::swap(out[i], out[i + 2]);
    }
    glBindTexture(GL_TEXTURE_2D, t.tex);
    // The copied rows have no padding. With GL's default alignment of 4, an R8 row of 3 texels
    // would be read as 4 bytes and the following rows would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, t.format == TextureFormat::R8 ? GL_RED : GL_RGBA,
                    GL_UNSIGNED_BYTE, s.data());
}

}  // namespace

namespace detail {

// Matches a program's uniforms to the named uniforms of the moment.
void resolve_uniforms(Program& p) {
    // The generation moves when a uniform is created, grows or is released for good. While it
    // stands still the earlier match holds and the search is skipped.
    if (p.resolved_generation == g->uniform_generation) return;
    p.capture_floats = 0;
    for (auto& pu : p.uniforms) {
        // Stays invalid when nothing matches, and submit() then captures no value for it.
        pu.handle = kInvalidHandle;
        for (uint16_t i = 0; i < g->uniforms.capacity(); ++i) {
            Uniform* u = g->uniforms.get(i);
            // The type must agree as well as the name, since it decides how many floats an element
            // takes.
            if (u != nullptr && u->name == pu.name && u->type == uniform_type_of(pu.type)) {
                pu.handle = i;
                // The smaller of the shader's array size and the uniform's own: 8 in the shader
                // and 4 in the uniform give 4. This keeps submit() from copying past the end of
                // the value array.
                pu.count = std::min<GLint>(pu.gl_count, u->num);
                p.capture_floats += floats_per_element(u->type) * uint32_t(pu.count);
                break;
            }
        }
    }
    p.resolved_generation = g->uniform_generation;
}

// A texture may own a texture object, a renderbuffer or both. The names are not zeroed, so the
// caller must drop the slot afterwards.
void delete_texture_gl(Texture& t) {
    if (t.tex != 0) glDeleteTextures(1, &t.tex);
    if (t.rb != 0) glDeleteRenderbuffers(1, &t.rb);
}

void delete_frame_buffer_gl(FrameBuffer& fb) {
    if (fb.fbo != 0) glDeleteFramebuffers(1, &fb.fbo);
    if (fb.resolve_fbo != 0) glDeleteFramebuffers(1, &fb.resolve_fbo);
    if (fb.color_rb != 0) glDeleteRenderbuffers(1, &fb.color_rb);
    if (fb.depth_rb != 0) glDeleteRenderbuffers(1, &fb.depth_rb);
    if (fb.surface != EGL_NO_SURFACE) g->device.destroy_surface(fb.surface);
    // Clears the names, so a second call finds nothing to delete. Attached textures are not
    // deleted here.
    fb = FrameBuffer{};
}

// With storage_rb set, a texture that has a renderbuffer is attached through it, so drawing goes
// to that storage; otherwise the texture object itself is attached.
void attach(GLenum target, GLenum attachment, const Texture& t, bool storage_rb) {
    if (storage_rb && t.rb != 0)
        glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, t.rb);
    else
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, t.tex, 0);
}

}  // namespace detail

// ---- vertex layout ----

VertexLayout& VertexLayout::begin(RendererType::Enum) {
    *this = VertexLayout{};
    return *this;
}

// Attributes are packed in the order of the calls, each starting where the stride stood. Three
// 4-byte components followed by four 1-byte ones get offsets 0 and 12 and a stride of 16.
VertexLayout& VertexLayout::add(Attrib::Enum attrib, uint8_t num, AttribType::Enum type, bool normalized, bool) {
    static constexpr uint8_t kSize[AttribType::Count] = {1, 4, 2, 2, 4};
    mask_ |= 1u << attrib;
    offset_[attrib] = stride_;
    num_[attrib] = num;
    type_[attrib] = uint8_t(type);
    normalized_[attrib] = normalized;
    // Uint10 packs its components into one 4-byte word, whatever num says.
    stride_ = uint16_t(stride_ + (type == AttribType::Uint10 ? 4 : num * kSize[type]));
    return *this;
}

// Leaves a gap that belongs to no attribute; the next add() starts behind it.
VertexLayout& VertexLayout::skip(uint8_t bytes) {
    stride_ = uint16_t(stride_ + bytes);
    return *this;
}

// Nothing is left to finish, as add() and skip() keep the stride up to date.
void VertexLayout::end() {}

void VertexLayout::decode(Attrib::Enum attrib, uint8_t& num, AttribType::Enum& type, bool& normalized) const {
    num = num_[attrib];
    type = static_cast<AttribType::Enum>(type_[attrib]);
    normalized = normalized_[attrib] != 0;
}

// ---- shaders, programs, uniforms ----

ShaderHandle createShader(const Memory* mem) {
    ShaderHandle h;
    // The data opens with a four-byte tag naming the stage, and the rest is source text. Each path
    // releases mem once, so the caller must not use it afterwards.
    if (!g || mem == nullptr || mem->size < 4) {
        release(mem);
        return h;
    }
    bool vertex = std::memcmp(mem->data, kVertexShaderTag, 4) == 0;
    bool fragment = std::memcmp(mem->data, kFragmentShaderTag, 4) == 0;
    // The length is given explicitly, so the text needs no terminating zero. The copy must be made
    // before mem is released.
    std::string source(reinterpret_cast<const char*>(mem->data) + 4, mem->size - 4);
    release(mem);
    if (!vertex && !fragment) return h;
    if (vertex) {
        // Rows count from the top: flip every vertex stage's output.
        size_t at = source.find("void main()");
        // The search is for this exact spelling, 11 characters long. A vertex shader that writes
        // its main differently yields an invalid handle.
        if (at == std::string::npos) return h;
        source.replace(at, 11, "void zt_main()");
        // The renamed main runs first and sets the position; only then is y negated.
        source += "\nvoid main() { zt_main(); gl_Position.y = -gl_Position.y; }\n";
    }
    GLuint sh = glCreateShader(vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* text = source.c_str();
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(sh, sizeof log - 1, nullptr, log);
        log_printf(kLogWarn, "gfx: shader does not compile: %s", log);
        glDeleteShader(sh);
        return h;
    }
    // A slot is taken only after compiling succeeds, so a broken shader uses none.
    h.idx = g->shaders.alloc();
    if (!isValid(h)) {
        glDeleteShader(sh);
        return h;
    }
    g->shaders[h.idx].shader = sh;
    g->shaders[h.idx].vertex = vertex;
    return h;
}

ProgramHandle createProgram(ShaderHandle vsh, ShaderHandle fsh, bool destroy_shaders) {
    ProgramHandle h;
    if (!g) return h;
    // Shaders handed over with the program go with it even when it fails.
    auto fail = [&] {
        if (destroy_shaders) {
            destroy(vsh);
            destroy(fsh);
        }
        return ProgramHandle{};
    };
    Shader* vs = g->shaders.get(vsh.idx);
    Shader* fs = g->shaders.get(fsh.idx);
    // The order of the arguments matters: a vertex stage first, a fragment stage second.
    if (vs == nullptr || fs == nullptr || !vs->vertex || fs->vertex) return fail();
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs->shader);
    glAttachShader(prog, fs->shader);
    // Locations bound here take effect at the next link, so this must come before glLinkProgram.
    // Being fixed, they are the same for every program; negative entries have no location and are
    // skipped.
    for (uint32_t a = 0; a < Attrib::Count; ++a)
        if (kAttribLocation[a] >= 0) glBindAttribLocation(prog, GLuint(kAttribLocation[a]), kAttribName[a]);
    // The names i_data0, i_data1 and so on get consecutive locations from kInstanceLocation
    // upwards.
    for (uint32_t i = 0; i < kMaxInstanceVectors; ++i) {
        std::string name = "i_data" + std::to_string(i);
        glBindAttribLocation(prog, kInstanceLocation + i, name.c_str());
    }
    glLinkProgram(prog);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(prog, sizeof log - 1, nullptr, log);
        log_printf(kLogWarn, "gfx: program does not link: %s", log);
        glDeleteProgram(prog);
        return fail();
    }
    h.idx = g->programs.alloc();
    if (!isValid(h)) {
        glDeleteProgram(prog);
        return fail();
    }
    Program& p = g->programs[h.idx];
    p.program = prog;
    p.vs = vsh.idx;
    p.fs = fsh.idx;
    p.destroy_shaders = destroy_shaders;
    // Counted only once the program has its slot, so no failure path has to take the references
    // back.
    ++vs->program_refs;
    ++fs->program_refs;
    GLint count = 0;
    glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[128] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(prog, GLuint(i), sizeof name - 1, nullptr, &size, &type, name);
        // Uniforms of a GL type the layer has no counterpart for are left out and never set from
        // here.
        if (uniform_type_of(type) == UniformType::Count) continue;
        ProgramUniform pu;
        pu.name = name;
        // GL reports an array with its first element, as in "name[0]". Cutting at the bracket
        // gives the plain name that createUniform uses.
        if (size_t bracket = pu.name.find('['); bracket != std::string::npos) pu.name.resize(bracket);
        pu.location = glGetUniformLocation(prog, pu.name.c_str());
        pu.type = type;
        pu.gl_count = size;
        p.uniforms.push_back(std::move(pu));
    }
    // The handles are filled in by resolve_uniforms at submit, so uniforms may be created before
    // or after the program.
    p.resolved_generation = 0;
    return h;
}

void destroy(ShaderHandle handle) {
    if (g) defer_destroy(g->shaders, g->dying_shaders, handle.idx);
}

void destroy(ProgramHandle handle) {
    // submit() records only the program's index for frame() to use later, so destruction goes
    // through defer_destroy.
    if (g) defer_destroy(g->programs, g->dying_programs, handle.idx);
}

// Uniforms are shared by name: a second call with the same name and type returns the same handle
// and adds a reference. The same name with another type gets an invalid handle.
UniformHandle createUniform(const char* name, UniformType::Enum type, uint16_t num) {
    UniformHandle h;
    if (!g || name == nullptr || type == UniformType::End || type >= UniformType::Count) return h;
    num = std::max<uint16_t>(num, 1);
    for (uint16_t i = 0; i < g->uniforms.capacity(); ++i) {
        Uniform* u = g->uniforms.get(i);
        if (u != nullptr && u->name == name) {
            if (u->type != type) return h;
            ++u->refs;
            // The array grows but never shrinks. Going from 4 to 8 elements keeps the first 4 and
            // zeroes the rest, and the new generation makes programs work out their counts again.
            if (num > u->num) {
                u->num = num;
                u->value.resize(size_t(floats_per_element(type)) * num, 0.0f);
                ++g->uniform_generation;
            }
            h.idx = i;
            return h;
        }
    }
    h.idx = g->uniforms.alloc();
    if (!isValid(h)) return h;
    Uniform& u = g->uniforms[h.idx];
    u.name = name;
    u.type = type;
    u.num = num;
    u.refs = 1;
    u.value.assign(size_t(floats_per_element(type)) * num, 0.0f);
    ++g->uniform_generation;
    return h;
}

void setUniform(UniformHandle handle, const void* value, uint16_t num) {
    Uniform* u = g ? g->uniforms.get(handle.idx) : nullptr;
    // Sampler values are stage numbers and are set by setTexture alone.
    if (u == nullptr || value == nullptr || u->type == UniformType::Sampler) return;
    // UINT16_MAX means all elements, and larger counts are cut to the uniform's size. The caller's
    // data must hold that many elements.
    uint16_t n = num == UINT16_MAX ? u->num : std::min(num, u->num);
    std::memcpy(u->value.data(), value, sizeof(float) * floats_per_element(u->type) * n);
}

void destroy(UniformHandle handle) {
    Uniform* u = g ? g->uniforms.get(handle.idx) : nullptr;
    // Only the last reference frees the slot. This need not be deferred, because recorded draws
    // carry their own copy of the values.
    if (u == nullptr || --u->refs > 0) return;
    g->uniforms.release(handle.idx);
    // Makes programs search again, so none keeps the index of a slot that may be reused.
    ++g->uniform_generation;
}

// ---- static buffers ----

VertexBufferHandle createVertexBuffer(const Memory* mem, const VertexLayout& layout) {
    VertexBufferHandle h;
    // A zero stride is refused before a slot is taken, as the vertex count below divides by it.
    if (g && mem != nullptr && layout.getStride() > 0) h.idx = g->vertex_buffers.alloc();
    if (isValid(h)) {
        VertexBuffer& vb = g->vertex_buffers[h.idx];
        glGenBuffers(1, &vb.buffer);
        glBindBuffer(GL_ARRAY_BUFFER, vb.buffer);
        glBufferData(GL_ARRAY_BUFFER, mem->size, mem->data, GL_STATIC_DRAW);
        vb.layout = layout;
        // An incomplete vertex at the end is not counted: 100 bytes with a stride of 12 make 8
        // vertices.
        vb.num_vertices = mem->size / layout.getStride();
    }
    release(mem);
    return h;
}

IndexBufferHandle createIndexBuffer(const Memory* mem) {
    IndexBufferHandle h;
    if (g && mem != nullptr) h.idx = g->index_buffers.alloc();
    if (isValid(h)) {
        IndexBuffer& ib = g->index_buffers[h.idx];
        glGenBuffers(1, &ib.buffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib.buffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, mem->size, mem->data, GL_STATIC_DRAW);
        // This binding belongs to the bound vertex array object, so it is cleared rather than left
        // in that object's state.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        // Static indices are 16 bits wide as well.
        ib.num_indices = mem->size / 2;
    }
    release(mem);
    return h;
}

void destroy(VertexBufferHandle handle) {
    if (g) defer_destroy(g->vertex_buffers, g->dying_vertex_buffers, handle.idx);
}

void destroy(IndexBufferHandle handle) {
    if (g) defer_destroy(g->index_buffers, g->dying_index_buffers, handle.idx);
}

// ---- textures and frame buffers ----

TextureHandle createTexture2D(uint16_t width, uint16_t height, bool, uint16_t num_layers,
                              TextureFormat::Enum format, uint64_t flags, const Memory* mem) {
    TextureHandle h;
    GLenum internal = gl_internal_format(format);
    if (!g || internal == 0 || width == 0 || height == 0 || num_layers > 1) {
        release(mem);
        return h;
    }
    h.idx = g->textures.alloc();
    if (!isValid(h)) {
        release(mem);
        return h;
    }
    // Errors left over from earlier calls must be drained, or the check at the end would blame
    // them on this texture.
    while (glGetError() != GL_NO_ERROR) {
    }
    Texture& t = g->textures[h.idx];
    t.width = width;
    t.height = height;
    t.format = format;
    t.flags = flags;
    bool rt = (flags & kTextureRtMask) != 0;
    GLsizei samples = rt ? samples_of(flags) : 1;
    bool write_only = rt && (flags & kTextureRtWriteOnly) != 0;
    // Three shapes result: a plain texture has only a texture object, a write-only target only a
    // renderbuffer, and a multisampled target that can be read has both, one to draw into and one
    // to resolve into.
    if (samples > 1 || write_only) {
        glGenRenderbuffers(1, &t.rb);
        glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples > 1 ? samples : 0, internal, width, height);
    }
    if (!write_only) {
        glGenTextures(1, &t.tex);
        glBindTexture(GL_TEXTURE_2D, t.tex);
        // The storage is immutable and has a single level, which is why updateTexture2D accepts
        // mip 0 only.
        glTexStorage2D(GL_TEXTURE_2D, 1, internal, width, height);
        // Data that is too short is not uploaded, yet the texture is still created, with undefined
        // contents.
        if (mem != nullptr && !is_depth(format) &&
            mem->size >= uint32_t(width) * height * bytes_per_texel(format))
            upload(t, 0, 0, width, height, mem->data, uint32_t(width) * bytes_per_texel(format));
    }
    release(mem);
    // Catches failed storage allocation from either branch. Both the GL objects and the slot are
    // given back.
    if (glGetError() != GL_NO_ERROR) {
        delete_texture_gl(t);
        g->textures.release(h.idx);
        return TextureHandle{};
    }
    return h;
}

void updateTexture2D(TextureHandle handle, uint16_t, uint8_t mip, uint16_t x, uint16_t y, uint16_t width,
                     uint16_t height, const Memory* mem, uint16_t pitch) {
    Texture* t = g ? g->textures.get(handle.idx) : nullptr;
    // A rectangle that reaches over the edge is refused whole, not clipped. A texture without a
    // texture object cannot be updated either.
    if (t != nullptr && mem != nullptr && t->tex != 0 && mip == 0 && !is_depth(t->format) && width > 0 &&
        height > 0 && uint32_t(x) + width <= t->width && uint32_t(y) + height <= t->height) {
        uint32_t row = uint32_t(width) * bytes_per_texel(t->format);
        uint32_t stride = pitch == UINT16_MAX ? row : pitch;
        // The last row needs only its own bytes, not a full pitch: 3 rows of 40 bytes at a pitch
        // of 64 need 2 * 64 + 40 = 168.
        if (stride >= row && mem->size >= stride * (height - 1u) + row) upload(*t, x, y, width, height, mem->data, stride);
    }
    release(mem);
}

void destroy(TextureHandle handle) {
    // Pending reads are dropped only if defer_destroy accepted the handle.
    if (!g || defer_destroy(g->textures, g->dying_textures, handle.idx) == nullptr) return;
    // A read that has not run yet must never write into the caller's
    // memory, which may be gone once the texture is.
    std::erase_if(g->reads, [&](const Read& r) { return r.texture == handle.idx; });
}

FrameBufferHandle createFrameBuffer(uint8_t num, const TextureHandle* handles, bool destroy_textures) {
    FrameBufferHandle h;
    if (!g || num == 0 || num > kMaxAttachments || handles == nullptr || frame_buffer_refused()) return h;
    bool msaa = false;
    // All handles are checked before a slot or GL object exists, so these returns have nothing to
    // undo.
    for (uint8_t i = 0; i < num; ++i) {
        Texture* t = g->textures.get(handles[i].idx);
        if (t == nullptr || t->dying) return h;
        // Only a texture with both kinds of storage needs a resolve; a write-only target has
        // nothing to resolve into.
        if (t->rb != 0 && t->tex != 0) msaa = true;
    }
    h.idx = g->frame_buffers.alloc();
    if (!isValid(h)) return h;
    FrameBuffer& fb = g->frame_buffers[h.idx];
    glGenFramebuffers(1, &fb.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    GLenum buffers[kMaxAttachments];
    GLsizei colours = 0;
    for (uint8_t i = 0; i < num; ++i) {
        const Texture& t = g->textures[handles[i].idx];
        // Colour attachments are numbered apart from depth, so depth may stand anywhere in the
        // list: depth followed by one colour still puts the colour at attachment 0.
        GLenum att = is_depth(t.format) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0 + colours;
        if (!is_depth(t.format)) buffers[colours++] = att;
        attach(GL_FRAMEBUFFER, att, t, true);
        fb.textures[i] = handles[i].idx;
        // The first attachment sets the size of the frame buffer.
        if (i == 0 || fb.width == 0) {
            fb.width = t.width;
            fb.height = t.height;
        }
    }
    glDrawBuffers(colours, buffers);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // The second frame buffer takes the texture objects themselves, as single-sampled targets for
    // the multisampled contents. Depth is not resolved.
    if (complete && msaa) {
        glGenFramebuffers(1, &fb.resolve_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fb.resolve_fbo);
        GLsizei n = 0;
        for (uint8_t i = 0; i < num; ++i) {
            const Texture& t = g->textures[handles[i].idx];
            if (is_depth(t.format) || t.tex == 0) continue;
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + n, GL_TEXTURE_2D, t.tex, 0);
            ++n;
        }
        // The list holds consecutive attachments from 0, so its first n entries fit this frame
        // buffer too.
        glDrawBuffers(n, buffers);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Undoes everything, including a resolve frame buffer that was already made. The textures stay
    // with the caller, even if they were to be handed over.
    if (!complete) {
        delete_frame_buffer_gl(fb);
        g->frame_buffers.release(h.idx);
        return FrameBufferHandle{};
    }
    fb.num = num;
    fb.owns_textures = destroy_textures;
    return h;
}

void destroy(FrameBufferHandle handle) {
    FrameBuffer* fb = g ? defer_destroy(g->frame_buffers, g->dying_frame_buffers, handle.idx) : nullptr;
    // Without ownership the textures live on, and so do their pending reads.
    if (fb == nullptr || !fb->owns_textures) return;
    // Owned textures go with the frame buffer, so their reads are cancelled for the same reason as
    // when a texture is destroyed directly.
    for (uint8_t i = 0; i < fb->num; ++i)
        std::erase_if(g->reads, [&](const Read& r) { return r.texture == fb->textures[i]; });
}

}  // namespace zt::gfx

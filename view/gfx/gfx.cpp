// zt::gfx: the map views' graphics layer on OpenGL ES 3 through EGL.
//
// Resources become GL objects at once (the context is current on the view
// thread); their destruction waits until the end of the next frame, because
// draws recorded earlier in the frame may still use them. Draws, clears and
// blits are recorded and run in frame(). Every draw goes into a frame-buffer
// object with y flipped in the vertex stage, so that GL's row 0 is the top of
// the picture and window coordinates equal top-left pixel coordinates;
// swap chains present with a flipping blit into their window surface.
#include "view/gfx/gfx.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "view/gfx/egl_device.h"

namespace zt::gfx {
namespace {

// Bounds the per-view arrays and the counting sort in run_views. A view id at or above it is
// ignored by the view setters, blit and submit, so a recorded view number can index those arrays
// without a further check.
constexpr uint32_t kMaxViews = 256;
constexpr uint8_t kMaxStages = 8;
constexpr uint8_t kMaxAttachments = 4;
// Mesh attributes take locations 0 to 6, so the instance vectors use 7 to 11 and the two sets do
// not collide. A new mesh attribute must stay clear of that range.
constexpr uint32_t kInstanceLocation = 7;  // i_data0; i_data1..4 follow
constexpr uint32_t kMaxInstanceVectors = 5;

// Vertex input locations, bound by name before every program link.
constexpr int kAttribLocation[Attrib::Count] = {
    0,   // Position
    1,   // Normal
    5,   // Tangent
    -1,  // Bitangent
    2,   // Color0
    6,   // Color1
    -1, -1, -1, -1,
    3,   // TexCoord0
    4,   // TexCoord1
    -1, -1, -1, -1, -1, -1,
};
// Indexed like kAttribLocation, with a null name exactly where the location is -1. createProgram
// binds names with a location of 0 or more, so the two tables must change together or a null
// pointer reaches GL.
constexpr const char* kAttribName[Attrib::Count] = {
    "a_position", "a_normal", "a_tangent", nullptr, "a_color0", "a_color1", nullptr, nullptr, nullptr, nullptr,
    "a_texcoord0", "a_texcoord1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// A fixed table of slots addressed by 16-bit index. The item array keeps its size after reset, so
// pointers from get() survive later allocs. An index carries no generation: once released it is
// the next one handed out, so a slot must stay taken for as long as recorded work may name it.
template <typename T>
class HandlePool {
public:
    void reset(size_t capacity) {
        items_.assign(capacity, T{});
        used_.assign(capacity, 0);
        free_.clear();
        // Pushed from the top down so that indices are handed out in rising order: capacity 4
        // leaves 3, 2, 1, 0 on the stack, and the first alloc takes 0.
        for (size_t i = capacity; i-- > 0;) free_.push_back(static_cast<uint16_t>(i));
    }
    // A full pool answers kInvalidHandle and changes nothing. Callers that have already made a GL
    // object must then delete it themselves.
    uint16_t alloc() {
        if (free_.empty()) return kInvalidHandle;
        uint16_t idx = free_.back();
        free_.pop_back();
        items_[idx] = T{};
        used_[idx] = 1;
        return idx;
    }
    // Clears the record but knows nothing of GL, so the caller deletes the GL objects first or
    // their names are lost. A slot that is not taken is ignored, which keeps a double release from
    // putting one index on the free list twice.
    void release(uint16_t idx) {
        if (!alive(idx)) return;
        items_[idx] = T{};
        used_[idx] = 0;
        free_.push_back(idx);
    }
    bool alive(uint16_t idx) const { return idx < used_.size() && used_[idx] != 0; }
    T* get(uint16_t idx) { return alive(idx) ? &items_[idx] : nullptr; }
    // Has no liveness check, unlike get(). Use it for an index that was just allocated or already
    // looked up.
    T& operator[](uint16_t idx) { return items_[idx]; }
    size_t capacity() const { return used_.size(); }

private:
    std::vector<T> items_;
    std::vector<uint8_t> used_;
    std::vector<uint16_t> free_;
};

// Which of the two GL names are set tells the kind of storage. A plain texture has tex alone, a
// write-only target has rb alone, and a multisampled one has both: draws go to rb, and resolve()
// copies colour into tex for sampling.
struct Texture {
    GLuint tex = 0;  // sampled storage (the resolve target of a multisampled texture)
    GLuint rb = 0;   // multisampled or write-only storage
    uint16_t width = 0, height = 0;
    TextureFormat::Enum format = TextureFormat::Count;
    // Kept after creation because setTexture takes the sampler settings from the low 32 bits when
    // a draw asks for the texture's own flags.
    uint64_t flags = 0;
    bool dying = false;
};

// Serves two kinds of target. An ordinary one refers to textures from the pool; a swap chain owns
// the renderbuffers below plus a window surface, and its picture reaches the window in present().
struct FrameBuffer {
    GLuint fbo = 0;
    GLuint resolve_fbo = 0;  // multisampled frame buffers: the colour textures
    uint16_t width = 0, height = 0;
    uint8_t num = 0;
    uint16_t textures[kMaxAttachments] = {};
    bool owns_textures = false;
    bool dying = false;
    // Swap chains.
    bool swap_chain = false;
    SwapChainDesc desc;
    // Set by createSwapChain and taken up by prepare_swap_chains at the start of the next frame(),
    // which makes the window surface. It is cleared before the attempt, so a failure is reported
    // once and not retried each frame.
    bool surface_pending = false;
    bool update_pending = false;
    EGLSurface surface = EGL_NO_SURFACE;
    GLuint color_rb = 0, depth_rb = 0;
    // Set when run_views has processed a view into this target and cleared by present(), so a swap
    // chain that got nothing this frame is not swapped.
    bool drawn = false;
};

struct Shader {
    GLuint shader = 0;
    bool vertex = false;
    // Counts the linked programs that use the shader. A dying shader with a count above zero stays
    // in the pool until the last of those programs is destroyed.
    int program_refs = 0;
    bool dying = false;
};

struct ProgramUniform {
    std::string name;
    GLint location = -1;
    GLenum type = 0;
    GLint gl_count = 0;  // array size in the program
    GLint count = 0;     // elements captured: at most the uniform's own count
    // While this is invalid, no values are captured for the uniform at submit and none are set at
    // draw time.
    uint16_t handle = kInvalidHandle;
};

struct Program {
    GLuint program = 0;
    uint16_t vs = kInvalidHandle, fs = kInvalidHandle;
    bool destroy_shaders = false;
    std::vector<ProgramUniform> uniforms;
    // The value of Context::uniform_generation at the last matching. That counter starts at 1, so
    // 0 forces a matching at the first submit.
    uint64_t resolved_generation = 0;
    uint32_t capture_floats = 0;  // floats one submit captures
    bool dying = false;
};

// Shared by name: creating the same name again adds a reference to this record. value holds num
// elements laid out as floats; for a sampler its first float is the texture stage.
struct Uniform {
    std::string name;
    UniformType::Enum type = UniformType::Vec4;
    uint16_t num = 1;
    int refs = 0;
    std::vector<float> value;
};

struct VertexBuffer {
    GLuint buffer = 0;
    VertexLayout layout;
    uint32_t num_vertices = 0;
    bool dying = false;
};

struct IndexBuffer {
    GLuint buffer = 0;
    uint32_t num_indices = 0;
    bool dying = false;
};

struct View {
    uint16_t x = 0, y = 0, width = 1, height = 1;
    float min_depth = 0.0f, max_depth = 1.0f;
    uint16_t clear_flags = 0;
    uint32_t clear_rgba = 0x000000ff;
    float clear_depth = 1.0f;
    uint8_t clear_stencil = 0;
    uint16_t frame_buffer = kInvalidHandle;
    ViewMode::Enum mode = ViewMode::Default;
};

enum class Source : uint8_t { None, Static, Transient };

// A self-contained record of one draw. It holds handles rather than GL names, and run_draw looks
// them up later. That works because destroyed resources keep their slots until the frame's draws
// have run.
struct Draw {
    uint16_t view = 0;
    uint16_t program = kInvalidHandle;
    uint64_t state = 0;
    bool scissor = false;
    uint16_t sx = 0, sy = 0, sw = 0, sh = 0;
    Source vertices = Source::None;
    uint16_t vb = kInvalidHandle;
    uint32_t vb_offset = 0;  // transient: bytes into the pool
    uint32_t start_vertex = 0, num_vertices = 0;
    VertexLayout layout;  // transient vertices
    Source indices = Source::None;
    uint16_t ib = kInvalidHandle;
    uint32_t ib_offset = 0;
    // UINT32_MAX asks for the rest of a static index buffer; run_draw cuts it down to what the
    // buffer holds.
    uint32_t first_index = 0, num_indices = UINT32_MAX;
    uint32_t instance_offset = 0, instance_count = 0;
    uint16_t instance_stride = 0;
    uint16_t textures[kMaxStages] = {kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle,
                                     kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle};
    uint32_t sampler_flags[kMaxStages] = {};
    // Index of this draw's first float in Context::captured. It is an index and not a pointer
    // because that vector may move as later submits append to it.
    uint32_t uniform_offset = 0;
    uint64_t uniform_generation = 0;  // the program's uniform matching at submit
};

struct Blit {
    uint16_t view;
    uint32_t seq;  // submission order within the view
    TextureRegion dst, src;
};

// The destination belongs to the caller and must stay valid until the frame numbered here has run,
// or until the texture is destroyed, which drops the request.
struct Read {
    uint16_t texture;
    uint8_t mip;
    void* data;
    uint32_t frame;
};

struct Context {
    EglDevice device;
    Caps caps;
    InternalData internal;
    CallbackI* callback = nullptr;
    uint32_t reset = 0;
    uint32_t frame = 0;

    HandlePool<Texture> textures;
    HandlePool<FrameBuffer> frame_buffers;
    HandlePool<Shader> shaders;
    HandlePool<Program> programs;
    HandlePool<Uniform> uniforms;
    HandlePool<VertexBuffer> vertex_buffers;
    HandlePool<IndexBuffer> index_buffers;
    // Goes up when a uniform is added, grown or removed. Programs compare it with their own number
    // to see whether their matching is still current.
    uint64_t uniform_generation = 1;

    std::array<View, kMaxViews> views{};
    std::array<uint8_t, kMaxViews> touched{};
    std::vector<Draw> draws;
    std::vector<uint32_t> order;
    std::vector<float> captured;  // uniform values per submit
    std::vector<Blit> blits;
    std::vector<Read> reads;
    // The draw being put together. The setters write into it, submit copies it into the list, and
    // then it returns to defaults, so no draw state carries over to the next submit.
    Draw pending;

    // CPU side of the transient memory, shared by transient vertices and instance data. It is
    // sized once in init, so pointers handed to callers stay put. frame() uploads the used part,
    // and the same bytes are handed out again in the next frame.
    std::vector<uint8_t> vertex_pool;
    std::vector<uint8_t> index_pool;
    uint32_t vertex_used = 0, index_used = 0;
    GLuint vertex_pool_buffer = 0, index_pool_buffer = 0;

    GLuint vao = 0, read_fbo = 0, draw_fbo = 0;
    std::vector<std::pair<uint32_t, GLuint>> samplers;
    std::vector<uint8_t> scratch;

    std::vector<uint16_t> dying_textures, dying_frame_buffers, dying_programs, dying_shaders,
        dying_vertex_buffers, dying_index_buffers;
};

// Exists between a successful init and shutdown. The three variables below live outside it, so the
// settings of the test hooks outlast a shutdown and can be made before init.
std::unique_ptr<Context> g;
int g_fail_inits = 0;
uint32_t g_read_latency = 0;
RendererType::Enum g_reported_type = RendererType::Count;

// Records whether the bytes belong to the block. release() casts any Memory to this type, so each
// block passed to a create or update call must come from alloc, copy or makeRef.
struct OwnedMemory : Memory {
    bool owned = false;
};

// Accepts null. The create and update calls that take a Memory consume it on each of their paths,
// failures included, so the caller must not use the block again.
void release(const Memory* mem) {
    auto* m = static_cast<const OwnedMemory*>(mem);
    if (m == nullptr) return;
    if (m->owned) delete[] m->data;
    delete m;
}

void raise(Fatal::Enum code, const char* text) {
    if (g && g->callback != nullptr) g->callback->fatal(__FILE__, __LINE__, code, text);
}

// Zero marks a format without support here, and createTexture2D refuses it. BGRA8 is stored as
// RGBA8, which is why upload and run_read swap red and blue.
GLenum gl_internal_format(TextureFormat::Enum f) {
    switch (f) {
    case TextureFormat::R8: return GL_R8;
    case TextureFormat::BGRA8: return GL_RGBA8;
    case TextureFormat::D24S8: return GL_DEPTH24_STENCIL8;
    default: return 0;
    }
}

uint32_t bytes_per_texel(TextureFormat::Enum f) { return f == TextureFormat::R8 ? 1 : 4; }

bool is_depth(TextureFormat::Enum f) { return f == TextureFormat::D24S8; }

// Turns the render-target code in the flags into a sample count. Codes 0 and 1 mean one sample, 2
// means 2, 3 means 4, 4 means 8, capped by the driver: code 4 gives 1 << 3 = 8, and with a maximum
// of 4 the answer is 4.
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
    // The same scratch buffer serves run_read, so its contents do not outlive either call.
    auto& s = g->scratch;
    s.resize(size_t(row) * h);
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* out = s.data() + size_t(r) * row;
        std::memcpy(out, src + size_t(r) * pitch, row);
        if (t.format == TextureFormat::BGRA8)
            for (uint32_t i = 0; i < row; i += 4) std::swap(out[i], out[i + 2]);
    }
    glBindTexture(GL_TEXTURE_2D, t.tex);
    // Rows in the scratch buffer are packed without padding. At GL's default alignment of 4, an R8
    // row 5 texels wide would be read as 8 bytes and each following row would start too late.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, t.format == TextureFormat::R8 ? GL_RED : GL_RGBA,
                    GL_UNSIGNED_BYTE, s.data());
}

// Returns the sampler object for a flag word and makes it on first use. The whole word is the key,
// so words that differ in bits unused here get separate objects. They live until shutdown.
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
    // Bits 0 and 1 give the horizontal wrap mode, bits 2 and 3 the vertical one. Low bits 1001 (9)
    // mirror across, since 9 & 3 is 1, and clamp down, since 9 >> 2 is 2.
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap(flags));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap(flags >> 2));
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, (flags & kSamplerMinPoint) ? GL_NEAREST : GL_LINEAR);
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, (flags & kSamplerMagPoint) ? GL_NEAREST : GL_LINEAR);
    g->samplers.emplace_back(flags, s);
    return s;
}

uint32_t floats_per_element(UniformType::Enum type) {
    switch (type) {
    case UniformType::Mat3: return 9;
    case UniformType::Mat4: return 16;
    case UniformType::Vec4: return 4;
    default: return 1;
    }
}

// Answers Count for GL types with no counterpart, such as a plain float or a vec3. createProgram
// leaves those uniforms out of its list, so they cannot be set through this layer.
UniformType::Enum uniform_type_of(GLenum gl_type) {
    switch (gl_type) {
    case GL_FLOAT_VEC4: return UniformType::Vec4;
    case GL_FLOAT_MAT3: return UniformType::Mat3;
    case GL_FLOAT_MAT4: return UniformType::Mat4;
    case GL_SAMPLER_2D: return UniformType::Sampler;
    default: return UniformType::Count;
    }
}

// Matches a program's uniforms to the named uniforms of the moment.
void resolve_uniforms(Program& p) {
    // The search below compares each program uniform with the whole pool, which is too much work
    // for each submit. It runs again only after the set of uniforms has changed.
    if (p.resolved_generation == g->uniform_generation) return;
    p.capture_floats = 0;
    for (auto& pu : p.uniforms) {
        pu.handle = kInvalidHandle;
        for (uint16_t i = 0; i < g->uniforms.capacity(); ++i) {
            Uniform* u = g->uniforms.get(i);
            // Both name and type must agree. A shader uniform with no partner keeps an invalid
            // handle and is skipped by submit and run_draw.
            if (u != nullptr && u->name == pu.name && u->type == uniform_type_of(pu.type)) {
                pu.handle = i;
                // The smaller of the two array sizes: a program array of 8 matched to a uniform of
                // 4 uses 4 elements. This keeps submit from reading past the stored value and GL
                // from being given more than the program declares.
                pu.count = std::min<GLint>(pu.gl_count, u->num);
                p.capture_floats += floats_per_element(u->type) * uint32_t(pu.count);
                break;
            }
        }
    }
    p.resolved_generation = g->uniform_generation;
}

void delete_texture_gl(Texture& t) {
    if (t.tex != 0) glDeleteTextures(1, &t.tex);
    if (t.rb != 0) glDeleteRenderbuffers(1, &t.rb);
}

// Deletes the GL objects and the surface but not the attached textures, which have slots of their
// own. The record is reset at the end, so whatever is still needed from it must be copied out
// beforehand.
void delete_frame_buffer_gl(FrameBuffer& fb) {
    if (fb.fbo != 0) glDeleteFramebuffers(1, &fb.fbo);
    if (fb.resolve_fbo != 0) glDeleteFramebuffers(1, &fb.resolve_fbo);
    if (fb.color_rb != 0) glDeleteRenderbuffers(1, &fb.color_rb);
    if (fb.depth_rb != 0) glDeleteRenderbuffers(1, &fb.depth_rb);
    if (fb.surface != EGL_NO_SURFACE) g->device.destroy_surface(fb.surface);
    fb = FrameBuffer{};
}

// With storage_rb set, the renderbuffer is preferred where there is one, so draws land in the
// multisampled storage. A texture without a renderbuffer is attached directly at level 0.
void attach(GLenum target, GLenum attachment, const Texture& t, bool storage_rb) {
    if (storage_rb && t.rb != 0)
        glFramebufferRenderbuffer(target, attachment, GL_RENDERBUFFER, t.rb);
    else
        glFramebufferTexture2D(target, attachment, GL_TEXTURE_2D, t.tex, 0);
}

// (Re)makes the storage of a swap chain's frame buffer at its size.
bool build_swap_chain_storage(FrameBuffer& fb) {
    // Names are made once and kept over a rebuild; a resize replaces only the storage behind them.
    if (fb.fbo == 0) glGenFramebuffers(1, &fb.fbo);
    if (fb.color_rb == 0) glGenRenderbuffers(1, &fb.color_rb);
    // The cap keeps the size within 16 bits. Without it a width of 70000 would wrap round to 4464.
    fb.width = static_cast<uint16_t>(std::min<uint32_t>(fb.desc.width, 16384));
    fb.height = static_cast<uint16_t>(std::min<uint32_t>(fb.desc.height, 16384));
    glBindRenderbuffer(GL_RENDERBUFFER, fb.color_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, fb.width, fb.height);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, fb.color_rb);
    Texture* depth = g->textures.get(fb.desc.depthTexture);
    // A depth texture named in the description takes precedence over a private depth buffer. It is
    // looked up anew at each rebuild, and one that is gone or not a depth format falls through to
    // depthFormat.
    if (depth != nullptr && is_depth(depth->format)) {
        attach(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, *depth, true);
    } else if (fb.desc.depthFormat == TextureFormat::D24S8) {
        if (fb.depth_rb == 0) glGenRenderbuffers(1, &fb.depth_rb);
        glBindRenderbuffer(GL_RENDERBUFFER, fb.depth_rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, fb.width, fb.height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, fb.depth_rb);
    }
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Drops reset bits that a swap chain does not keep or that the capabilities do not offer, and
// raises each side to at least 1 so that the storage has a valid size.
SwapChainDesc masked(const SwapChainDesc& desc) {
    SwapChainDesc d = desc;
    d.reset &= kResetKeptBySwapChain;
    if ((g->caps.supported & kCapsTransparentBackbuffer) == 0) d.reset &= ~kResetTransparentBackbuffer;
    if ((g->caps.supported & kCapsHdr10) == 0) d.reset &= ~kResetHdr10;
    d.width = std::max<uint32_t>(d.width, 1);
    d.height = std::max<uint32_t>(d.height, 1);
    return d;
}

// Runs at the start of frame(), ahead of the draws, so views recorded this frame land in storage
// of the new size. Dying swap chains are passed over, since they are about to be deleted.
void prepare_swap_chains() {
    for (uint16_t i = 0; i < g->frame_buffers.capacity(); ++i) {
        FrameBuffer* fb = g->frame_buffers.get(i);
        if (fb == nullptr || !fb->swap_chain || fb->dying) continue;
        if (fb->update_pending) {
            fb->update_pending = false;
            build_swap_chain_storage(*fb);
        }
        if (fb->surface_pending) {
            fb->surface_pending = false;
            // Only X11 windows have a counterpart here; a composition
            // swap chain has none.
            if ((fb->desc.reset & kResetComposition) == 0) fb->surface = g->device.create_window_surface(fb->desc.nwh);
            if (fb->surface == EGL_NO_SURFACE) {
                raise(Fatal::UnableToInitialize, "Failed to create swap chain.");
            } else {
                // EGL applies the swap interval to the surface that is current, so the new surface
                // is made current for this one call. Afterwards the context goes back to having no
                // surface, which is how the rest of the layer runs.
                g->device.make_current(fb->surface);
                g->device.set_swap_interval((g->reset & kResetVsync) ? 1 : 0);
                g->device.make_current(EGL_NO_SURFACE);
            }
        }
    }
}

void resolve(FrameBuffer& fb) {
    if (fb.resolve_fbo == 0) return;
    // The scissor also limits a frame-buffer blit. Left on from the last draw, it would resolve
    // just that draw's rectangle.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb.resolve_fbo);
    // GL ES demands identical source and destination rectangles when the source is multisampled,
    // so the whole picture is copied. Depth is not resolved.
    glBlitFramebuffer(0, 0, fb.width, fb.height, 0, 0, fb.width, fb.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

void run_blit(const Blit& b) {
    Texture* src = g->textures.get(b.src.handle);
    Texture* dst = g->textures.get(b.dst.handle);
    // Both sides need sampled storage and the same format; any other pair is skipped without a
    // report. A texture destroyed earlier in the frame is still here, because destruction comes
    // after the blits.
    if (src == nullptr || dst == nullptr || src->tex == 0 || dst->tex == 0 || src->format != dst->format) return;
    // A region of 0 by 0 stands for the whole source.
    int sw = b.src.width == 0 && b.src.height == 0 ? src->width : b.src.width;
    int sh = b.src.width == 0 && b.src.height == 0 ? src->height : b.src.height;
    // Clips to both textures so that the copy stays 1:1. With a 256 wide source read from x 200
    // and a 128 wide target written at x 100, the limits are 256, 56 and 28, so 28 columns are
    // copied.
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
    // The two scratch frame buffers are detached after use. GL removes a deleted texture only from
    // the frame buffers bound at that moment, so an attachment left here would keep its storage
    // alive.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, att, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, att, GL_TEXTURE_2D, 0, 0);
}

void run_read(const Read& r) {
    Texture* t = g->textures.get(r.texture);
    if (t == nullptr || t->tex == 0 || is_depth(t->format)) return;
    int w = std::max(1, t->width >> r.mip), h = std::max(1, t->height >> r.mip);
    auto& s = g->scratch;
    // Sized for four bytes a pixel whatever the format, because RGBA with unsigned bytes is the
    // read format GL ES accepts for these normalised colour buffers.
    s.resize(size_t(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g->read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->tex, r.mip);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s.data());
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    auto* out = static_cast<uint8_t*>(r.data);
    size_t n = size_t(w) * h;
    // The caller's memory receives the texture's own layout: one byte a pixel for R8, four in
    // blue, green, red, alpha order otherwise. No rows are turned over, as row 0 is already the
    // top.
    if (t->format == TextureFormat::R8) {
        for (size_t i = 0; i < n; ++i) out[i] = s[i * 4];
    } else {
        for (size_t i = 0; i < n; ++i) {
            out[i * 4 + 0] = s[i * 4 + 2];
            out[i * 4 + 1] = s[i * 4 + 1];
            out[i * 4 + 2] = s[i * 4 + 0];
            out[i * 4 + 3] = s[i * 4 + 3];
        }
    }
}

// Translates one 4-bit code of the blend field. Codes 0 and 1 both give zero, and 14 and 15, which
// lie past the table, give one.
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

// Sets colour mask, depth and blending outright for each draw, switching off what is not asked
// for, so nothing from the draw before shows through.
void apply_state(uint64_t state) {
    glColorMask((state & kStateWriteR) != 0, (state & kStateWriteG) != 0, (state & kStateWriteB) != 0,
                (state & kStateWriteA) != 0);
    uint64_t test = (state & kStateDepthTestMask) >> 4;
    bool write_z = (state & kStateWriteZ) != 0;
    // GL writes no depth while the depth test is off. A draw that writes depth without testing
    // therefore enables the test with code 0, which maps to GL_ALWAYS.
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
        // The field holds four codes, lowest first: source and target colour, then source and
        // target alpha. 0x6565 means source alpha (5) and one minus source alpha (6) for both
        // colour and alpha.
        glBlendFuncSeparate(blend_factor(blend & 0xf), blend_factor((blend >> 4) & 0xf),
                            blend_factor((blend >> 8) & 0xf), blend_factor((blend >> 12) & 0xf));
    } else {
        glDisable(GL_BLEND);
    }
}

// Points the attributes at the array buffer bound now, so the right buffer must be bound before
// the call. base is a byte offset into it. The locations switched on are added to enabled for
// run_draw to compare with the previous draw.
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
        // GL takes a byte offset in the pointer argument. Starting at vertex 3 with stride 20
        // makes base 60, so an attribute at offset 12 is read from byte 72.
        glVertexAttribPointer(loc, num, gl_type, normalized, layout.getStride(),
                              reinterpret_cast<const void*>(base + layout.getOffset(attrib)));
        glVertexAttribDivisor(loc, 0);
        want |= 1u << loc;
    }
    enabled |= want;
}

void run_draw(const Draw& d, const View& view, uint32_t& enabled) {
    Program* p = g->programs.get(d.program);
    if (p == nullptr) return;
    glUseProgram(p->program);

    const float* captured = g->captured.data() + d.uniform_offset;
    for (auto& pu : p->uniforms) {
        // The captured floats follow the uniform matching made at submit. If a later submit
        // matched the program again, handles and counts may differ and the floats would be
        // misread, so none are applied.
        if (d.uniform_generation != p->resolved_generation) break;
        if (pu.handle == kInvalidHandle || pu.location < 0) continue;
        switch (uniform_type_of(pu.type)) {
        case UniformType::Vec4: glUniform4fv(pu.location, pu.count, captured); break;
        case UniformType::Mat3: glUniformMatrix3fv(pu.location, pu.count, GL_FALSE, captured); break;
        case UniformType::Mat4: glUniformMatrix4fv(pu.location, pu.count, GL_FALSE, captured); break;
        // A sampler's captured float is the stage number that setTexture stored in the uniform.
        case UniformType::Sampler: glUniform1i(pu.location, int(captured[0])); break;
        default: break;
        }
        // Moves past this uniform's floats in the order in which submit appended them; one Mat4
        // advances by 16. The list order must not change between submit and draw.
        captured += floats_per_element(uniform_type_of(pu.type)) * uint32_t(pu.count);
    }

    // Goes through all stages, including those the draw leaves empty, so a texture or sampler
    // bound for an earlier draw cannot be sampled by this one.
    for (uint8_t stage = 0; stage < kMaxStages; ++stage) {
        Texture* t = g->textures.get(d.textures[stage]);
        glActiveTexture(GL_TEXTURE0 + stage);
        glBindTexture(GL_TEXTURE_2D, t != nullptr ? t->tex : 0);
        glBindSampler(stage, t != nullptr ? sampler_for(d.sampler_flags[stage]) : 0);
    }

    uint32_t now_enabled = 0;
    uint32_t vertex_count = 0;
    if (d.vertices == Source::Static) {
        VertexBuffer* vb = g->vertex_buffers.get(d.vb);
        if (vb == nullptr) return;
        glBindBuffer(GL_ARRAY_BUFFER, vb->buffer);
        // The start vertex goes into the attribute offset, since the draw calls below begin at
        // vertex 0 and the indexed call takes no base vertex. Indices therefore count from
        // start_vertex.
        bind_attributes(vb->layout, uintptr_t(d.start_vertex) * vb->layout.getStride(), now_enabled);
        // UINT32_MAX means the rest of the buffer. The inner minimum prevents wrap-around: 100
        // vertices from start 120 give 100 - 100 = 0 and not a huge count.
        vertex_count = d.num_vertices == UINT32_MAX ? vb->num_vertices - std::min(vb->num_vertices, d.start_vertex)
                                                    : d.num_vertices;
    } else if (d.vertices == Source::Transient) {
        glBindBuffer(GL_ARRAY_BUFFER, g->vertex_pool_buffer);
        bind_attributes(d.layout, d.vb_offset + uintptr_t(d.start_vertex) * d.layout.getStride(), now_enabled);
        vertex_count = d.num_vertices;
    }
    if (d.instance_count > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, g->vertex_pool_buffer);
        // Instance data is read as whole vec4s. A stride of 64 gives 4 vectors at locations 7 to
        // 10; anything past the fifth vector is ignored.
        uint32_t vectors = std::min<uint32_t>(d.instance_stride / 16, kMaxInstanceVectors);
        for (uint32_t i = 0; i < vectors; ++i) {
            GLuint loc = kInstanceLocation + i;
            glEnableVertexAttribArray(loc);
            glVertexAttribPointer(loc, 4, GL_FLOAT, GL_FALSE, d.instance_stride,
                                  reinterpret_cast<const void*>(uintptr_t(d.instance_offset) + i * 16));
            // Divisor 1 steps these inputs once per instance instead of once per vertex.
            glVertexAttribDivisor(loc, 1);
            now_enabled |= 1u << loc;
        }
    }
    // All draws share one vertex array object, so inputs from the draw before stay enabled until
    // switched off. A plain mesh after an instanced one would otherwise still fetch locations 7
    // and up from data that is not meant for it.
    for (uint32_t loc = 0; loc < 32; ++loc)
        if ((enabled & ~now_enabled) & (1u << loc)) glDisableVertexAttribArray(loc);
    enabled = now_enabled;

    apply_state(d.state);
    int x0 = view.x, y0 = view.y, x1 = view.x + view.width, y1 = view.y + view.height;
    // The scissor is given in target pixels, not relative to the view, and is cut to the view's
    // rectangle. View 0,0 800x600 with scissor 700,500 200x200 leaves 700,500 100x100.
    if (d.scissor) {
        x0 = std::max<int>(x0, d.sx);
        y0 = std::max<int>(y0, d.sy);
        x1 = std::min<int>(x1, d.sx + d.sw);
        y1 = std::min<int>(y1, d.sy + d.sh);
        // An empty intersection draws nothing. It must leave here because glScissor rejects a
        // negative size with an error.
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
            // The index buffer binding is part of the vertex array object, so it is made here,
            // after run_views has bound that object.
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ib->buffer);
            available = ib->num_indices;
        } else {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->index_pool_buffer);
            offset = d.ib_offset;
            available = d.num_indices;
        }
        // Keeps the read inside the buffer: with 36 indices, a first index of 30 and a count of
        // UINT32_MAX, 6 are drawn. A first index past the end leaves a count of 0.
        uint32_t first = std::min(d.first_index, available);
        uint32_t count = std::min(d.num_indices, available - first);
        if (count == 0) return;
        // Indices are 16 bits wide, hence the factor of 2 in the byte offset.
        glDrawElementsInstanced(GL_TRIANGLES, GLsizei(count), GL_UNSIGNED_SHORT,
                                reinterpret_cast<const void*>(offset + uintptr_t(first) * 2), instances);
    } else if (vertex_count > 0) {
        glDrawArraysInstanced(GL_TRIANGLES, 0, GLsizei(vertex_count), instances);
    }
}

void run_views() {
    auto& draws = g->draws;
    std::array<uint32_t, kMaxViews + 1> start{};
    // A counting sort by view that keeps submission order within a view. Draws for views 2, 0, 2
    // make start 0, 1, 1, 3, and order becomes 1, 0, 2. The count goes one place up so that the
    // running sum leaves each view's first position in start[v].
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
    // std::sort may reorder equal elements, so seq decides within a view and blits run in the
    // order they were recorded.
    std::sort(g->blits.begin(), g->blits.end(),
              [](const Blit& a, const Blit& b) { return a.view != b.view ? a.view < b.view : a.seq < b.seq; });
    for (uint32_t v = 0; v < kMaxViews; ++v) {
        // A view's blits run before its clear and draws, so those draws can sample the result.
        // They run even if the view itself has nothing to draw.
        for (; next_blit < g->blits.size() && g->blits[next_blit].view == v; ++next_blit) run_blit(g->blits[next_blit]);
        bool has_draws = start[v + 1] > start[v];
        // A view without draws is skipped, clear included, unless touch() marked it this frame.
        if (!has_draws && !g->touched[v]) continue;
        const View& view = g->views[v];
        FrameBuffer* fb = g->frame_buffers.get(view.frame_buffer);
        if (fb == nullptr || fb->fbo == 0) continue;  // no back buffer of its own: nothing to draw into

        // Bound after the blits, because they change the read and draw bindings.
        glBindFramebuffer(GL_FRAMEBUFFER, fb->fbo);
        glViewport(view.x, view.y, view.width, view.height);
        glDepthRangef(view.min_depth, view.max_depth);
        if (view.clear_flags != 0) {
            glEnable(GL_SCISSOR_TEST);
            // glClear takes no notice of the viewport, so the scissor is what keeps the clear
            // inside the view's rectangle.
            glScissor(view.x, view.y, view.width, view.height);
            GLbitfield mask = 0;
            if (view.clear_flags & kClearColor) {
                // The colour is packed with red in the top byte and alpha in the lowest:
                // 0x336699ff clears to 0.2, 0.4, 0.6, 1.0.
                uint32_t c = view.clear_rgba;
                // Write masks apply to clears too. The last draw may have turned colour or depth
                // writes off, so each mask is opened before its buffer is cleared.
                glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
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
        // Resolved at the end of each view and not once a frame, so that a later view can sample
        // what this one drew.
        resolve(*fb);
        fb->drawn = true;
    }
    for (; next_blit < g->blits.size(); ++next_blit) run_blit(g->blits[next_blit]);
    // The next frame starts with an empty record of enabled inputs, so the vertex array object has
    // to be left with none enabled.
    for (uint32_t loc = 0; loc < 32; ++loc)
        if (enabled & (1u << loc)) glDisableVertexAttribArray(loc);
    glBindVertexArray(0);
}

// Runs after all views. Each swap chain drawn this frame has its surface made current, receives
// its picture through the default frame buffer and is swapped.
void present() {
    for (uint16_t i = 0; i < g->frame_buffers.capacity(); ++i) {
        FrameBuffer* fb = g->frame_buffers.get(i);
        if (fb == nullptr || !fb->swap_chain || fb->surface == EGL_NO_SURFACE || !fb->drawn) continue;
        fb->drawn = false;
        if (!g->device.make_current(fb->surface)) continue;
        int sw = 0, sh = 0;
        if (!g->device.surface_size(fb->surface, sw, sh)) sh = fb->height;
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb->fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The window's row 0 is at the bottom, so the target's vertical range runs downwards from
        // its top edge. With a 700 high window and a 600 high picture, rows 0 to 600 land on 700
        // to 100, and the picture stays at the window's top.
        glBlitFramebuffer(0, 0, fb->width, fb->height, 0, sh, fb->width, sh - fb->height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        bool swapped = g->device.swap(fb->surface);
        // The error is fetched before the next EGL call, because make_current would overwrite it.
        EGLint error = swapped ? EGL_SUCCESS : eglGetError();
        g->device.make_current(EGL_NO_SURFACE);
        if (error == EGL_CONTEXT_LOST) raise(Fatal::DeviceLost, "Device lost.");
    }
}

void destroy_now_texture(uint16_t idx) {
    if (Texture* t = g->textures.get(idx)) delete_texture_gl(*t);
    g->textures.release(idx);
}

void destroy_now_frame_buffer(uint16_t idx) {
    FrameBuffer* fb = g->frame_buffers.get(idx);
    if (fb == nullptr) return;
    // What is needed after the deletion is copied first, since delete_frame_buffer_gl resets the
    // record. Owned textures go last, once the frame buffer that refers to them is gone.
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

void destroy_now_program(uint16_t idx) {
    Program* p = g->programs.get(idx);
    if (p == nullptr) return;
    glDeleteProgram(p->program);
    // Releasing the slot clears the record, so the shader handles are copied out before it.
    uint16_t shaders[2] = {p->vs, p->fs};
    bool destroy_shaders = p->destroy_shaders;
    g->programs.release(idx);
    for (uint16_t s : shaders) {
        Shader* sh = g->shaders.get(s);
        if (sh == nullptr) continue;
        --sh->program_refs;
        // The shader is marked even if other programs hold it; whichever program drops the last
        // reference then deletes it.
        if (destroy_shaders) sh->dying = true;
        // Another program may still hold it.
        if (sh->dying && sh->program_refs <= 0) destroy_now_shader(s);
    }
}

// Called near the end of frame(), when draws, blits, reads and presents are done. Nothing is
// allocated during the run, so a texture listed here and also owned by a dying frame buffer is met
// a second time as a free slot and ignored.
void run_destructions() {
    for (uint16_t i : g->dying_frame_buffers) destroy_now_frame_buffer(i);
    for (uint16_t i : g->dying_textures) destroy_now_texture(i);
    for (uint16_t i : g->dying_programs) destroy_now_program(i);
    for (uint16_t i : g->dying_shaders) {
        Shader* s = g->shaders.get(i);
        // Programs were handled just above, so their references are already gone. A shader still
        // in use is left out; its dying mark makes destroy_now_program delete it later.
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

// Needs an open device with a current context and the frame-buffer pool at its final capacity, so
// init calls it after both.
void fill_caps() {
    Caps& c = g->caps;
    c = Caps{};
    c.rendererType = g_reported_type == RendererType::Count ? RendererType::OpenGLES : g_reported_type;
    c.supported = kCapsInstancing | kCapsSwapChain;
    c.vendorId = g->device.vendor_id();
    c.homogeneousDepth = true;
    // False although this is GL, because the flip in the vertex stage puts row 0 at the top.
    c.originBottomLeft = false;
    c.limits.maxViews = kMaxViews;
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    c.limits.maxTextureSize = uint32_t(v);
    c.limits.maxFrameBuffers = uint32_t(g->frame_buffers.capacity());
    c.limits.maxTextureSamplers = kMaxStages;
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    uint16_t msaa = samples >= 4 ? kCapsFormatTextureFramebufferMsaa : 0;
    c.formats[TextureFormat::R8] = kCapsFormatTexture2d | kCapsFormatTextureFramebuffer;
    c.formats[TextureFormat::BGRA8] = kCapsFormatTexture2d | kCapsFormatTextureFramebuffer | msaa;
    c.formats[TextureFormat::D24S8] = kCapsFormatTexture2d | kCapsFormatTextureFramebuffer | msaa;
}

// Must come after the draws have run, since they refer to the captured floats and the pool
// offsets. The views are left alone and keep their settings from frame to frame. pending is
// dropped as well, because it may point into transient memory that is about to be reused.
void reset_frame_record() {
    g->draws.clear();
    g->blits.clear();
    g->captured.clear();
    g->touched.fill(0);
    g->vertex_used = 0;
    g->index_used = 0;
    g->pending = Draw{};
}

// Marks a resource for destruction at the end of the next frame.
template <typename T>
T* defer_destroy(HandlePool<T>& pool, std::vector<uint16_t>& dying, uint16_t idx) {
    // Null means there is nothing to do: no layer, no such resource, or one already dying. A
    // repeated destroy therefore does not enter the list twice, and callers use the answer to
    // decide on further cleanup.
    T* r = g ? pool.get(idx) : nullptr;
    if (r == nullptr || r->dying) return nullptr;
    r->dying = true;
    dying.push_back(idx);
    return r;
}

// Works for strides that are not powers of two: 25 with stride 12 becomes 36. A stride of 0 leaves
// the value as it is.
uint32_t align_up(uint32_t value, uint32_t stride) { return stride == 0 ? value : (value + stride - 1) / stride * stride; }

// Counts what fits after alignment. With 100 of 1000 bytes used and stride 24, the block would
// start at 120, and 880 / 24 gives 36 vertices.
uint32_t avail_vertices(uint32_t num, uint32_t stride) {
    if (!g || stride == 0) return 0;
    uint32_t offset = align_up(g->vertex_used, stride);
    uint32_t size = uint32_t(g->vertex_pool.size());
    if (offset >= size) return 0;
    return std::min(num, (size - offset) / stride);
}

// Takes num * stride bytes of the vertex pool; answers the byte offset or
// UINT32_MAX when they do not fit.
uint32_t take_vertices(uint32_t num, uint32_t stride) {
    // The check comes first and bounds num * stride by the pool size, so the sum below cannot
    // overflow. A request for 0 also answers UINT32_MAX and leaves the caller's buffer empty.
    if (num == 0 || avail_vertices(num, stride) < num) return UINT32_MAX;
    uint32_t offset = align_up(g->vertex_used, stride);
    g->vertex_used = offset + num * stride;
    return offset;
}

}  // namespace

// ---- vertex layout ----

VertexLayout& VertexLayout::begin(RendererType::Enum) {
    *this = VertexLayout{};
    return *this;
}

// Places the attribute at the current end of the vertex, so the order of calls is the order in
// memory. Three floats of position and four bytes of colour give offsets 0 and 12 and a stride of
// 16. Uint10 packs its components into 4 bytes, whatever their number.
VertexLayout& VertexLayout::add(Attrib::Enum attrib, uint8_t num, AttribType::Enum type, bool normalized, bool) {
    static constexpr uint8_t kSize[AttribType::Count] = {1, 4, 2, 2, 4};
    mask_ |= 1u << attrib;
    offset_[attrib] = stride_;
    num_[attrib] = num;
    type_[attrib] = uint8_t(type);
    normalized_[attrib] = normalized;
    stride_ = uint16_t(stride_ + (type == AttribType::Uint10 ? 4 : num * kSize[type]));
    return *this;
}

VertexLayout& VertexLayout::skip(uint8_t bytes) {
    stride_ = uint16_t(stride_ + bytes);
    return *this;
}

// There is nothing to finish: the stride is the plain sum of what was added and skipped, with no
// padding.
void VertexLayout::end() {}

void VertexLayout::decode(Attrib::Enum attrib, uint8_t& num, AttribType::Enum& type, bool& normalized) const {
    num = num_[attrib];
    type = static_cast<AttribType::Enum>(type_[attrib]);
    normalized = normalized_[attrib] != 0;
}

// ---- start and stop ----

bool init(const Init& in) {
    // A second init while running is refused and leaves the running layer as it is.
    if (g) return false;
    if (g_fail_inits > 0) {
        --g_fail_inits;
        return false;
    }
    if (in.type != RendererType::Count && in.type != RendererType::OpenGLES) return false;
    // The context is built aside and moved into g only once the device has opened. After a failure
    // g is still null, so the other functions stay inert and init can be called again.
    auto ctx = std::make_unique<Context>();
    if (!ctx->device.open(in.vendorId == kPciIdSoftwareRasterizer, in.debug)) return false;
    g = std::move(ctx);
    g->callback = in.callback;
    g->reset = in.resolution.reset;
    g->textures.reset(4096);
    g->frame_buffers.reset(1024);
    g->shaders.reset(512);
    g->programs.reset(512);
    g->uniforms.reset(512);
    g->vertex_buffers.reset(4096);
    g->index_buffers.reset(4096);
    g->vertex_pool.assign(in.limits.transientVbSize, 0);
    g->index_pool.assign(in.limits.transientIbSize, 0);
    glGenVertexArrays(1, &g->vao);
    glGenBuffers(1, &g->vertex_pool_buffer);
    glGenBuffers(1, &g->index_pool_buffer);
    glGenFramebuffers(1, &g->read_fbo);
    glGenFramebuffers(1, &g->draw_fbo);
    fill_caps();
    g->internal.caps = &g->caps;
    g->internal.context = g->device.context();
    g->internal.display = g->device.display();
    g->frame = 0;
    return true;
}

// Deletes without waiting for a frame, so recorded draws and outstanding reads are dropped and
// their destinations are not written. GL objects go before the device closes because deleting them
// needs the context.
void shutdown() {
    if (!g) return;
    for (uint16_t i = 0; i < g->frame_buffers.capacity(); ++i)
        if (FrameBuffer* fb = g->frame_buffers.get(i)) delete_frame_buffer_gl(*fb);
    for (uint16_t i = 0; i < g->textures.capacity(); ++i)
        if (Texture* t = g->textures.get(i)) delete_texture_gl(*t);
    for (uint16_t i = 0; i < g->programs.capacity(); ++i)
        if (Program* p = g->programs.get(i)) glDeleteProgram(p->program);
    for (uint16_t i = 0; i < g->shaders.capacity(); ++i)
        if (Shader* s = g->shaders.get(i)) glDeleteShader(s->shader);
    for (uint16_t i = 0; i < g->vertex_buffers.capacity(); ++i)
        if (VertexBuffer* vb = g->vertex_buffers.get(i)) glDeleteBuffers(1, &vb->buffer);
    for (uint16_t i = 0; i < g->index_buffers.capacity(); ++i)
        if (IndexBuffer* ib = g->index_buffers.get(i)) glDeleteBuffers(1, &ib->buffer);
    for (auto& [flags, s] : g->samplers) glDeleteSamplers(1, &s);
    glDeleteVertexArrays(1, &g->vao);
    glDeleteBuffers(1, &g->vertex_pool_buffer);
    glDeleteBuffers(1, &g->index_pool_buffer);
    glDeleteFramebuffers(1, &g->read_fbo);
    glDeleteFramebuffers(1, &g->draw_fbo);
    g->device.close();
    g.reset();
}

const Caps* getCaps() { return g ? &g->caps : nullptr; }

// Answers an empty record rather than null when the layer is not running.
const InternalData* getInternalData() {
    static InternalData none;
    return g ? &g->internal : &none;
}

RendererType::Enum getRendererType() {
    if (!g) return RendererType::Count;
    return g_reported_type == RendererType::Count ? RendererType::OpenGLES : g_reported_type;
}

const char* getRendererName(RendererType::Enum type) {
    static constexpr const char* kNames[RendererType::Count] = {
        "Noop", "AGC", "Direct3D 11", "Direct3D 12", "GNM", "Metal", "NVN", "OpenGL ES", "OpenGL", "Vulkan", "WebGPU"};
    return type < RendererType::Count ? kNames[type] : "none";
}

uint32_t frame(bool) {
    if (!g) return 0;
    // Storage and surfaces come first, then transient data, since the views below draw into the
    // one and from the other.
    prepare_swap_chains();
    if (g->vertex_used > 0) {
        glBindBuffer(GL_ARRAY_BUFFER, g->vertex_pool_buffer);
        // Re-specifying the whole buffer gives it fresh storage, so the driver can let earlier
        // draws finish with the old contents.
        glBufferData(GL_ARRAY_BUFFER, g->vertex_used, g->vertex_pool.data(), GL_STREAM_DRAW);
    }
    if (g->index_used > 0) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g->index_pool_buffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, g->index_used, g->index_pool.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    run_views();
    uint32_t number = g->frame + 1;
    // Due reads run after the draws and blits, so they see this frame's picture, and before
    // destruction. Those for a later frame are moved to the front of the vector, in order, and the
    // rest is cut off.
    size_t kept = 0;
    for (const Read& r : g->reads) {
        if (r.frame <= number)
            run_read(r);
        else
            g->reads[kept++] = r;
    }
    g->reads.resize(kept);
    present();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    run_destructions();
    reset_frame_record();
    g->frame = number;
    return number;
}

// ---- memory ----

const Memory* alloc(uint32_t size) {
    auto* m = new OwnedMemory;
    m->data = new uint8_t[size > 0 ? size : 1]();
    m->size = size;
    m->owned = true;
    return m;
}

// The bytes are copied before the call returns, so the source may change or go away afterwards;
// makeRef below keeps pointing at the caller's bytes, which must last until the block is consumed.
const Memory* copy(const void* data, uint32_t size) {
    const Memory* m = alloc(size);
    if (size > 0) std::memcpy(m->data, data, size);
    return m;
}

const Memory* makeRef(const void* data, uint32_t size) {
    auto* m = new OwnedMemory;
    m->data = static_cast<uint8_t*>(const_cast<void*>(data));
    m->size = size;
    return m;
}

// ---- views ----

void resetView(ViewId id) {
    if (g && id < kMaxViews) g->views[id] = View{};
}

void setViewMode(ViewId id, ViewMode::Enum mode) {
    if (g && id < kMaxViews) g->views[id].mode = mode;
}

void setViewFrameBuffer(ViewId id, FrameBufferHandle handle) {
    // The handle is stored unchecked and looked up in run_views. A view whose target no longer
    // exists is skipped there.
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
    v.width = std::max<uint16_t>(width, 1);
    v.height = std::max<uint16_t>(height, 1);
    v.min_depth = min_depth;
    v.max_depth = max_depth;
}

void touch(ViewId id) {
    if (g && id < kMaxViews) g->touched[id] = 1;
}

// ---- shaders, programs, uniforms ----

ShaderHandle createShader(const Memory* mem) {
    ShaderHandle h;
    if (!g || mem == nullptr || mem->size < 4) {
        release(mem);
        return h;
    }
    bool vertex = std::memcmp(mem->data, kVertexShaderTag, 4) == 0;
    bool fragment = std::memcmp(mem->data, kFragmentShaderTag, 4) == 0;
    // The first four bytes are the stage tag, the rest is source text. The length is explicit, so
    // the text needs no terminating zero, and the copy lets mem be released before compiling.
    std::string source(reinterpret_cast<const char*>(mem->data) + 4, mem->size - 4);
    release(mem);
    if (!vertex && !fragment) return h;
    if (vertex) {
        // Rows count from the top: flip every vertex stage's output.
        size_t at = source.find("void main()");
        // The entry point must be spelt exactly like this, eleven characters, or the shader is
        // refused.
        if (at == std::string::npos) return h;
        source.replace(at, 11, "void zt_main()");
        // The shader's own main is renamed and called from a new one, which negates y after
        // everything else has been written to gl_Position.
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
    // Both shaders must exist and be of the right stage, so a swapped pair is refused here instead
    // of at link time.
    if (vs == nullptr || fs == nullptr || !vs->vertex || fs->vertex) return fail();
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs->shader);
    glAttachShader(prog, fs->shader);
    for (uint32_t a = 0; a < Attrib::Count; ++a)
        if (kAttribLocation[a] >= 0) glBindAttribLocation(prog, GLuint(kAttribLocation[a]), kAttribName[a]);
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
    // Counted only once the program is certain to exist; the failure paths above have no counts to
    // take back.
    ++vs->program_refs;
    ++fs->program_refs;
    GLint count = 0;
    glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[128] = {};
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(prog, GLuint(i), sizeof name - 1, nullptr, &size, &type, name);
        if (uniform_type_of(type) == UniformType::Count) continue;
        ProgramUniform pu;
        pu.name = name;
        // GL reports an array as name[0]. Cutting at the bracket leaves the bare name that
        // createUniform was given, which the matching compares.
        if (size_t bracket = pu.name.find('['); bracket != std::string::npos) pu.name.resize(bracket);
        pu.location = glGetUniformLocation(prog, pu.name.c_str());
        pu.type = type;
        pu.gl_count = size;
        p.uniforms.push_back(std::move(pu));
    }
    p.resolved_generation = 0;
    return h;
}

void destroy(ShaderHandle handle) {
    if (g) defer_destroy(g->shaders, g->dying_shaders, handle.idx);
}

void destroy(ProgramHandle handle) {
    if (g) defer_destroy(g->programs, g->dying_programs, handle.idx);
}

UniformHandle createUniform(const char* name, UniformType::Enum type, uint16_t num) {
    UniformHandle h;
    if (!g || name == nullptr || type == UniformType::End || type >= UniformType::Count) return h;
    num = std::max<uint16_t>(num, 1);
    for (uint16_t i = 0; i < g->uniforms.capacity(); ++i) {
        Uniform* u = g->uniforms.get(i);
        if (u != nullptr && u->name == name) {
            // One name has one type. Asking for it again with another type gives an invalid handle
            // and leaves the existing uniform unchanged.
            if (u->type != type) return h;
            ++u->refs;
            // The array grows to the largest size asked for and does not shrink. New elements
            // start at zero, and the generation goes up because programs may now use more elements
            // than they matched before.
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
    if (u == nullptr || value == nullptr || u->type == UniformType::Sampler) return;
    // UINT16_MAX means all elements; a larger count than the uniform holds is cut. Two Mat4
    // elements copy 2 * 16 * 4 = 128 bytes, which value must supply.
    uint16_t n = num == UINT16_MAX ? u->num : std::min(num, u->num);
    std::memcpy(u->value.data(), value, sizeof(float) * floats_per_element(u->type) * n);
}

void destroy(UniformHandle handle) {
    Uniform* u = g ? g->uniforms.get(handle.idx) : nullptr;
    // Each createUniform of a name needs its own destroy. The last one frees the slot at once
    // instead of waiting for the frame, since recorded draws carry their own copy of the values.
    if (u == nullptr || --u->refs > 0) return;
    g->uniforms.release(handle.idx);
    ++g->uniform_generation;
}

// ---- static buffers ----

VertexBufferHandle createVertexBuffer(const Memory* mem, const VertexLayout& layout) {
    VertexBufferHandle h;
    // A stride of 0 is refused because the vertex count is found by dividing by it. The block is
    // released in either case.
    if (g && mem != nullptr && layout.getStride() > 0) h.idx = g->vertex_buffers.alloc();
    if (isValid(h)) {
        VertexBuffer& vb = g->vertex_buffers[h.idx];
        glGenBuffers(1, &vb.buffer);
        glBindBuffer(GL_ARRAY_BUFFER, vb.buffer);
        glBufferData(GL_ARRAY_BUFFER, mem->size, mem->data, GL_STATIC_DRAW);
        vb.layout = layout;
        // An incomplete vertex at the end is not counted: 100 bytes at stride 16 give 6.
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
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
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

// ---- transient memory ----

uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout) {
    return avail_vertices(num, layout.getStride());
}

uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32) {
    // Transient indices are 16 bits wide, so a request for 32-bit ones finds no room and the
    // allocation stays empty.
    if (!g || index32) return 0;
    uint32_t used = align_up(g->index_used, 2);
    uint32_t size = uint32_t(g->index_pool.size());
    return used >= size ? 0 : std::min(num, (size - used) / 2);
}

uint32_t getAvailInstanceDataBuffer(uint32_t num, uint16_t stride) { return avail_vertices(num, stride); }

void allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout) {
    if (tvb == nullptr) return;
    *tvb = TransientVertexBuffer{};
    // Either all num vertices fit or the buffer stays empty with null data, which setVertexBuffer
    // then ignores. Ask getAvailTransientVertexBuffer first when a partial amount is of use.
    uint32_t offset = g ? take_vertices(num, layout.getStride()) : UINT32_MAX;
    if (offset == UINT32_MAX) return;
    // Points into the CPU pool. The caller fills it before frame(), which uploads the pool and
    // then hands the same bytes out again.
    tvb->data = g->vertex_pool.data() + offset;
    tvb->size = num * layout.getStride();
    tvb->stride = layout.getStride();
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
    // Clears errors left by earlier calls, so the check at the end reports failures of this
    // creation alone.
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
    if (samples > 1 || write_only) {
        glGenRenderbuffers(1, &t.rb);
        glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
        // A write-only target without multisampling passes 0 samples, which gives ordinary
        // single-sample storage.
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples > 1 ? samples : 0, internal, width, height);
    }
    if (!write_only) {
        glGenTextures(1, &t.tex);
        glBindTexture(GL_TEXTURE_2D, t.tex);
        glTexStorage2D(GL_TEXTURE_2D, 1, internal, width, height);
        // Data shorter than the full picture is not uploaded. The texture is still created, with
        // undefined contents.
        if (mem != nullptr && !is_depth(format) &&
            mem->size >= uint32_t(width) * height * bytes_per_texel(format))
            upload(t, 0, 0, width, height, mem->data, uint32_t(width) * bytes_per_texel(format));
    }
    release(mem);
    // Catches storage the driver could not provide. Both GL objects and the slot are given back,
    // so the caller sees just an invalid handle.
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
    if (t != nullptr && mem != nullptr && t->tex != 0 && mip == 0 && !is_depth(t->format) && width > 0 &&
        height > 0 && uint32_t(x) + width <= t->width && uint32_t(y) + height <= t->height) {
        uint32_t row = uint32_t(width) * bytes_per_texel(t->format);
        uint32_t stride = pitch == UINT16_MAX ? row : pitch;
        // The last row needs only its own bytes, not a full pitch: 10 R8 texels by 3 rows at pitch
        // 16 need 16 * 2 + 10 = 42 bytes. A shorter block, or a pitch smaller than a row, leaves
        // the texture unchanged.
        if (stride >= row && mem->size >= stride * (height - 1u) + row) upload(*t, x, y, width, height, mem->data, stride);
    }
    release(mem);
}

void destroy(TextureHandle handle) {
    if (!g || defer_destroy(g->textures, g->dying_textures, handle.idx) == nullptr) return;
    // A read that has not run yet must never write into the caller's
    // memory, which may be gone once the texture is.
    std::erase_if(g->reads, [&](const Read& r) { return r.texture == handle.idx; });
}

FrameBufferHandle createFrameBuffer(uint8_t num, const TextureHandle* handles, bool destroy_textures) {
    FrameBufferHandle h;
    if (!g || num == 0 || num > kMaxAttachments || handles == nullptr) return h;
    bool msaa = false;
    for (uint8_t i = 0; i < num; ++i) {
        Texture* t = g->textures.get(handles[i].idx);
        if (t == nullptr || t->dying) return h;
        // Both storages present means a multisampled texture that is sampled later, so the frame
        // buffer needs a second one to resolve into.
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
        // Colour attachments are numbered among themselves: colour, depth, colour become colour 0,
        // depth-stencil and colour 1. GL ES requires entry i of the draw buffer list to name
        // attachment i, and this numbering provides that.
        GLenum att = is_depth(t.format) ? GL_DEPTH_STENCIL_ATTACHMENT : GL_COLOR_ATTACHMENT0 + colours;
        if (!is_depth(t.format)) buffers[colours++] = att;
        attach(GL_FRAMEBUFFER, att, t, true);
        fb.textures[i] = handles[i].idx;
        if (i == 0 || fb.width == 0) {
            fb.width = t.width;
            fb.height = t.height;
        }
    }
    glDrawBuffers(colours, buffers);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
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
        glDrawBuffers(n, buffers);
        complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
        delete_frame_buffer_gl(fb);
        g->frame_buffers.release(h.idx);
        return FrameBufferHandle{};
    }
    fb.num = num;
    // Ownership passes only here, after all checks. When creation fails, the textures stay with
    // the caller even if destroy_textures was set.
    fb.owns_textures = destroy_textures;
    return h;
}

FrameBufferHandle createSwapChain(const SwapChainDesc& desc) {
    FrameBufferHandle h;
    if (!g) return h;
    h.idx = g->frame_buffers.alloc();
    if (!isValid(h)) return h;
    FrameBuffer& fb = g->frame_buffers[h.idx];
    fb.swap_chain = true;
    fb.desc = masked(desc);
    // The storage is made now, so views can draw into the swap chain at once; the window surface
    // waits for the next frame().
    fb.surface_pending = true;
    build_swap_chain_storage(fb);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return h;
}

void updateSwapChain(FrameBufferHandle handle, const SwapChainDesc& desc) {
    FrameBuffer* fb = g ? g->frame_buffers.get(handle.idx) : nullptr;
    if (fb == nullptr || !fb->swap_chain) return;
    uint64_t window = fb->desc.nwh;
    fb->desc = masked(desc);
    // The window stays the one given at creation, because its surface already exists; an update
    // changes size, depth and reset bits.
    fb->desc.nwh = window;
    fb->update_pending = true;
}

void destroy(FrameBufferHandle handle) {
    FrameBuffer* fb = g ? defer_destroy(g->frame_buffers, g->dying_frame_buffers, handle.idx) : nullptr;
    // The slot is still taken, so fb remains readable. Owned textures will go with it, and reads
    // still waiting on them are dropped so that they cannot write into the caller's memory later.
    if (fb == nullptr || !fb->owns_textures) return;
    for (uint8_t i = 0; i < fb->num; ++i)
        std::erase_if(g->reads, [&](const Read& r) { return r.texture == fb->textures[i]; });
}

void blit(ViewId id, const TextureRegion& dst, const TextureRegion& src) {
    if (!g || id >= kMaxViews) return;
    g->blits.push_back(Blit{id, uint32_t(g->blits.size()), dst, src});
}

uint32_t readTexture(const TextureRegion& region, void* data) {
    Texture* t = g ? g->textures.get(region.handle) : nullptr;
    if (t == nullptr || t->dying || data == nullptr) return 0;
    // The number of the frame() call that will fill the memory, so the caller waits until frame()
    // returns it or more. After frame 7, no latency gives 8 and a latency of 2 gives 10. Zero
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
    // With kSamplerUseTextureFlags, the wrap and filter bits given at creation apply, taken from
    // the low half of the texture's flags.
    g->pending.sampler_flags[stage] = flags == kSamplerUseTextureFlags && t != nullptr ? uint32_t(t->flags) : flags;
    // The stage is stored as the sampler uniform's value and travels with the other uniforms:
    // submit captures it, and run_draw hands it to GL.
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
    // Start and count are both held inside the block, since the pool around it belongs to other
    // allocations. With 10 vertices, start 8 and count 5, two are drawn.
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
    // The first index is folded into the byte offset. A block of 12 indices at startIndex 100,
    // read from index 6, goes from byte 200 to 212 with 6 indices left and first_index 0.
    d.ib_offset += d.first_index * 2;
    d.first_index = 0;
}

void setInstanceDataBuffer(const InstanceDataBuffer* idb, uint32_t start, uint32_t num) {
    if (!g || idb == nullptr || idb->data == nullptr) return;
    Draw& d = g->pending;
    uint32_t first = std::min(start, idb->num);
    // Skipped instances move the byte offset: start 2 at stride 64 adds 128. A start past the end
    // leaves a count of 0, and run_draw then draws a single instance without instance inputs.
    d.instance_offset = idb->offset + first * idb->stride;
    d.instance_count = std::min(num, idb->num - first);
    d.instance_stride = idb->stride;
}

void submit(ViewId id, ProgramHandle program, uint32_t) {
    if (!g) return;
    Program* p = g->programs.get(program.idx);
    if (id < kMaxViews && p != nullptr && !p->dying) {
        // Must come before the capture below, which relies on current handles and counts to index
        // the uniforms without checks.
        resolve_uniforms(*p);
        Draw& d = g->pending;
        d.view = id;
        d.program = program.idx;
        d.uniform_offset = uint32_t(g->captured.size());
        d.uniform_generation = p->resolved_generation;
        // Values are copied at submit, so a later setUniform affects later draws and not this one.
        // Order and element counts are those run_draw uses when it walks the floats again.
        for (auto& pu : p->uniforms) {
            if (pu.handle == kInvalidHandle) continue;
            const Uniform& u = g->uniforms[pu.handle];
            size_t n = size_t(floats_per_element(u.type)) * size_t(pu.count);
            g->captured.insert(g->captured.end(), u.value.begin(), u.value.begin() + ptrdiff_t(n));
        }
        g->draws.push_back(d);
    }
    // Reset even when the submit was refused, so state meant for a rejected draw does not end up
    // in the next one.
    g->pending = Draw{};
}

// ---- test hooks ----

namespace testing {
void raiseFatal(Fatal::Enum code, const char* text) { raise(code, text); }
// Each init made while the layer is stopped uses up one of the n failures, before the device is
// opened.
void failNextInits(int n) { g_fail_inits = n; }
void setReadBackLatency(uint32_t frames) { g_read_latency = frames; }
void reportRendererType(RendererType::Enum type) {
    g_reported_type = type;
    // Corrects the capabilities of a running layer as well; otherwise fill_caps picks the value up
    // at the next init. Count restores the real type.
    if (g) g->caps.rendererType = type == RendererType::Count ? RendererType::OpenGLES : type;
}
}  // namespace testing

}  // namespace zt::gfx

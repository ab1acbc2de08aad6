// The graphics layer's state, shared by its files: the context and its
// handle pools (context.cpp), resources (resources.cpp), the recording of
// draws, clears, blits and read-backs (recording.cpp), their execution in
// frame() (frame.cpp) and swap chains (swap_chain.cpp).
//
// Resources become GL objects at once (the context is current on the view
// thread); their destruction waits until the end of the next frame, because
// draws recorded earlier in the frame may still use them. Draws, clears and
// blits are recorded and run in frame(). Every draw goes into a frame-buffer
// object with y flipped in the vertex stage, so that GL's row 0 is the top of
// the picture and window coordinates equal top-left pixel coordinates;
// swap chains present with a flipping blit into their window surface.
#pragma once

#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "view/gfx/egl_device.h"
#include "view/gfx/gfx.h"

namespace zt::gfx::detail {

inline constexpr uint32_t kMaxViews = 256;
inline constexpr uint8_t kMaxStages = 8;
inline constexpr uint8_t kMaxAttachments = 4;
inline constexpr uint32_t kInstanceLocation = 7;  // i_data0; i_data1..4 follow
inline constexpr uint32_t kMaxInstanceVectors = 5;

// Vertex input locations, bound by name before every program link.
inline constexpr int kAttribLocation[Attrib::Count] = {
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
inline constexpr const char* kAttribName[Attrib::Count] = {
    "a_position", "a_normal", "a_tangent", nullptr, "a_color0", "a_color1", nullptr, nullptr, nullptr, nullptr,
    "a_texcoord0", "a_texcoord1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

template <typename T>
class HandlePool {
public:
    void reset(size_t capacity) {
        items_.assign(capacity, T{});
        used_.assign(capacity, 0);
        free_.clear();
        for (size_t i = capacity; i-- > 0;) free_.push_back(static_cast<uint16_t>(i));
    }
    uint16_t alloc() {
        if (free_.empty()) return kInvalidHandle;
        uint16_t idx = free_.back();
        free_.pop_back();
        items_[idx] = T{};
        used_[idx] = 1;
        return idx;
    }
    void release(uint16_t idx) {
        if (!alive(idx)) return;
        items_[idx] = T{};
        used_[idx] = 0;
        free_.push_back(idx);
    }
    bool alive(uint16_t idx) const { return idx < used_.size() && used_[idx] != 0; }
    T* get(uint16_t idx) { return alive(idx) ? &items_[idx] : nullptr; }
    T& operator[](uint16_t idx) { return items_[idx]; }
    size_t capacity() const { return used_.size(); }

private:
    std::vector<T> items_;
    std::vector<uint8_t> used_;
    std::vector<uint16_t> free_;
};

struct Texture {
    GLuint tex = 0;  // sampled storage (the resolve target of a multisampled texture)
    GLuint rb = 0;   // multisampled or write-only storage
    uint16_t width = 0, height = 0;
    TextureFormat::Enum format = TextureFormat::Count;
    uint64_t flags = 0;
    bool dying = false;
};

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
    bool surface_pending = false;
    bool update_pending = false;
    EGLSurface surface = EGL_NO_SURFACE;
    GLuint color_rb = 0, depth_rb = 0;
    bool drawn = false;
};

struct Shader {
    GLuint shader = 0;
    bool vertex = false;
    int program_refs = 0;
    bool dying = false;
};

struct ProgramUniform {
    std::string name;
    GLint location = -1;
    GLenum type = 0;
    GLint gl_count = 0;  // array size in the program
    GLint count = 0;     // elements captured: at most the uniform's own count
    uint16_t handle = kInvalidHandle;
};

struct Program {
    GLuint program = 0;
    uint16_t vs = kInvalidHandle, fs = kInvalidHandle;
    bool destroy_shaders = false;
    std::vector<ProgramUniform> uniforms;
    uint64_t resolved_generation = 0;
    uint32_t capture_floats = 0;  // floats one submit captures
    bool dying = false;
};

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
    uint32_t first_index = 0, num_indices = UINT32_MAX;
    uint32_t instance_offset = 0, instance_count = 0;
    uint16_t instance_stride = 0;
    uint16_t textures[kMaxStages] = {kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle,
                                     kInvalidHandle, kInvalidHandle, kInvalidHandle, kInvalidHandle};
    uint32_t sampler_flags[kMaxStages] = {};
    uint32_t uniform_offset = 0;
    uint64_t uniform_generation = 0;  // the program's uniform matching at submit
};

struct Blit {
    uint16_t view;
    uint32_t seq;  // submission order within the view
    TextureRegion dst, src;
};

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
    uint64_t uniform_generation = 1;

    std::array<View, kMaxViews> views{};
    std::array<uint8_t, kMaxViews> touched{};
    std::vector<Draw> draws;
    std::vector<uint32_t> order;
    std::vector<float> captured;  // uniform values per submit
    std::vector<Blit> blits;
    std::vector<Read> reads;
    Draw pending;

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

// The running layer; null while it is stopped.
extern std::unique_ptr<Context> g;
// Read-backs answer this many frames later (a test hook).
extern uint32_t g_read_latency;
// Frame-buffer creations still to fail (tests).
extern int g_fail_frame_buffers;
// True when a test asked this creation to fail.
bool frame_buffer_refused();

struct OwnedMemory : Memory {
    bool owned = false;
};

// Frees a memory block handed to the layer.
void release(const Memory* mem);
// Reports a fatal error through the host's callback.
void raise(Fatal::Enum code, const char* text);

inline uint32_t bytes_per_texel(TextureFormat::Enum f) { return f == TextureFormat::R8 ? 1 : 4; }

inline bool is_depth(TextureFormat::Enum f) { return f == TextureFormat::D24S8; }

inline uint32_t floats_per_element(UniformType::Enum type) {
    switch (type) {
    case UniformType::Mat3: return 9;
    case UniformType::Mat4: return 16;
    case UniformType::Vec4: return 4;
    default: return 1;
    }
}

inline UniformType::Enum uniform_type_of(GLenum gl_type) {
    switch (gl_type) {
    case GL_FLOAT_VEC4: return UniformType::Vec4;
    case GL_FLOAT_MAT3: return UniformType::Mat3;
    case GL_FLOAT_MAT4: return UniformType::Mat4;
    case GL_SAMPLER_2D: return UniformType::Sampler;
    default: return UniformType::Count;
    }
}

// Marks a resource for destruction at the end of the next frame.
template <typename T>
inline T* defer_destroy(HandlePool<T>& pool, std::vector<uint16_t>& dying, uint16_t idx) {
    T* r = g ? pool.get(idx) : nullptr;
    if (r == nullptr || r->dying) return nullptr;
    r->dying = true;
    dying.push_back(idx);
    return r;
}

// resources.cpp
void resolve_uniforms(Program& p);
void delete_texture_gl(Texture& t);
void delete_frame_buffer_gl(FrameBuffer& fb);
void attach(GLenum target, GLenum attachment, const Texture& t, bool storage_rb);

// recording.cpp
void reset_frame_record();

// frame.cpp
void run_destructions();

// swap_chain.cpp
void prepare_swap_chains();
void present();

}  // namespace zt::gfx::detail

// The layer's start and stop, its memory blocks and its test hooks.
#include <cstring>
#include <memory>

#include "view/gfx/context.h"

namespace zt::gfx {

using namespace detail;

namespace {

// Starts and stops the one graphics context `g`, and makes and frees the memory blocks handed to
// the layer. init opens the device, sizes the handle pools and creates the shared GL objects;
// shutdown deletes the GL objects while the device is still open and then drops `g`. The test
// counters and the reported renderer type live outside `g`, so they can be set before init and
// outlast a shutdown.
int g_fail_inits = 0;
RendererType::Enum g_reported_type = RendererType::Count;

// Needs `g` set, its GL context current and its frame-buffer pool already sized, since the limits
// are read from all three.
void fill_caps() {
    Caps& c = g->caps;
    c = Caps{};
    c.rendererType = g_reported_type == RendererType::Count ? RendererType::OpenGLES : g_reported_type;
    c.supported = kCapsInstancing | kCapsSwapChain;
    c.vendorId = g->device.vendor_id();
    c.homogeneousDepth = true;
    c.originBottomLeft = false;
    c.limits.maxViews = kMaxViews;
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    c.limits.maxTextureSize = uint32_t(v);
    c.limits.maxFrameBuffers = uint32_t(g->frame_buffers.capacity());
    c.limits.maxTextureSamplers = kMaxStages;
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    // Multisampled targets are announced only when GL offers at least 4 samples, and only for
    // BGRA8 and D24S8 below.
    uint16_t msaa = samples >= 4 ? kCapsFormatTextureFramebufferMsaa : 0;
    c.formats[TextureFormat::R8] = kCapsFormatTexture2d | kCapsFormatTextureFramebuffer;
    c.formats[TextureFormat::BGRA8] = kCapsFormatTexture2d | kCapsFormatTextureFramebuffer | msaa;
    c.formats[TextureFormat::D24S8] = kCapsFormatTexture2d | kCapsFormatTextureFramebuffer | msaa;
}

}  // namespace

namespace detail {

std::unique_ptr<Context> g;
uint32_t g_read_latency = 0;
int g_fail_frame_buffers = 0;

// Each refusal uses up one count: after failNextFrameBuffers(2), two calls answer true and the
// next answers false.
bool frame_buffer_refused() {
    if (g_fail_frame_buffers <= 0) return false;
    --g_fail_frame_buffers;
    return true;
}

void release(const Memory* mem) {
    // The cast requires a block made by alloc, copy or makeRef, which all create an OwnedMemory.
    // Bytes behind a makeRef block are left alone, as its `owned` stays false.
    auto* m = static_cast<const OwnedMemory*>(mem);
    if (m == nullptr) return;
    if (m->owned) delete[] m->data;
    delete m;
}

void raise(Fatal::Enum code, const char* text) {
    // Without a running layer or a callback the error is dropped silently.
    if (g && g->callback != nullptr) g->callback->fatal(__FILE__, __LINE__, code, text);
}

}  // namespace detail

// ---- start and stop ----

bool init(const Init& in) {
    // A second init is refused before the failure counter is touched, so it does not use up a
    // requested failure.
    if (g) return false;
    if (g_fail_inits > 0) {
        --g_fail_inits;
        return false;
    }
    if (in.type != RendererType::Count && in.type != RendererType::OpenGLES) return false;
    auto ctx = std::make_unique<Context>();
    // The context stays local until its device is open, so a failed open leaves `g` null and init
    // can be tried again.
    if (!ctx->device.open(in.vendorId == kPciIdSoftwareRasterizer, in.debug)) return false;
    g = std::move(ctx);
    g->callback = in.callback;
    g->reset = in.resolution.reset;
    // Handles are 16-bit, so every capacity has to stay below kInvalidHandle. A full pool hands
    // out that value instead of growing.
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
    // Runs after the pools are reset; earlier, maxFrameBuffers would be reported as 0.
    fill_caps();
    g->internal.caps = &g->caps;
    g->internal.context = g->device.context();
    g->internal.display = g->device.display();
    g->frame = 0;
    return true;
}

void shutdown() {
    if (!g) return;
    // Walking the slots by index also reaches resources still waiting for their deferred
    // destruction, as they stay alive in the pool until then. Uniforms have no loop because they
    // hold no GL object.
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
    // Closing comes after the last GL delete, since those calls need the context.
    g->device.close();
    g.reset();
}

const Caps* getCaps() { return g ? &g->caps : nullptr; }

const InternalData* getInternalData() {
    // While the layer is stopped callers get this empty record, so the result is never null,
    // unlike that of getCaps.
    static InternalData none;
    return g ? &g->internal : &none;
}

RendererType::Enum getRendererType() {
    if (!g) return RendererType::Count;
    return g_reported_type == RendererType::Count ? RendererType::OpenGLES : g_reported_type;
}

const char* getRendererName(RendererType::Enum type) {
    // The names are indexed by the enum's value, so their order must follow RendererType.
    static constexpr const char* kNames[RendererType::Count] = {
        "Noop", "AGC", "Direct3D 11", "Direct3D 12", "GNM", "Metal", "NVN", "OpenGL ES", "OpenGL", "Vulkan", "WebGPU"};
    return type < RendererType::Count ? kNames[type] : "none";
}

// ---- memory ----

const Memory* alloc(uint32_t size) {
    auto* m = new OwnedMemory;
    // At least one byte is allocated, so `data` is a real array even for size 0, and the trailing
    // parentheses zero it.
    m->data = new uint8_t[size > 0 ? size : 1]();
    m->size = size;
    m->owned = true;
    return m;
}

const Memory* copy(const void* data, uint32_t size) {
    const Memory* m = alloc(size);
    if (size > 0) std::memcpy(m->data, data, size);
    return m;
}

// The bytes are not copied, so they must stay valid for as long as the block is in use.
const Memory* makeRef(const void* data, uint32_t size) {
    auto* m = new OwnedMemory;
    m->data = static_cast<uint8_t*>(const_cast<void*>(data));
    m->size = size;
    return m;
}

// ---- test hooks ----

namespace testing {
void raiseFatal(Fatal::Enum code, const char* text) { raise(code, text); }
void failNextInits(int n) { g_fail_inits = n; }
void setReadBackLatency(uint32_t frames) { g_read_latency = frames; }
void failNextFrameBuffers(int n) { g_fail_frame_buffers = n; }
void reportRendererType(RendererType::Enum type) {
    g_reported_type = type;
    // fill_caps reads the type only during init, so a running layer's caps are updated here. Count
    // restores the real type.
    if (g) g->caps.rendererType = type == RendererType::Count ? RendererType::OpenGLES : type;
}
}  // namespace testing

}  // namespace zt::gfx

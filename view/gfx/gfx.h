// zt::gfx: the map views' graphics layer on OpenGL ES 3 through EGL.
//
// The interface follows the immediate-mode renderer model the view runtime is
// written against: resources are made at once and named by 16-bit handles
// (0xFFFF invalid); draws, clears and blits are recorded per view id and run
// at frame(), views in ascending id order, draws of a view in submission
// order; view settings stay until changed or reset; transient buffers live
// for one frame; uniform values are captured at each submit.
//
// One orientation holds for the whole layer: memory row 0 of every texture,
// render target included, is the top of the picture, scissor rectangles and
// view rectangles count from the top left, and a texture coordinate v of 0
// samples row 0; in fragment shaders gl_FragCoord.y counts rows from the
// top. BGRA8 textures are read back as B, G, R, A bytes.
//
// Every call comes from the thread that called init(); only the callback's
// fatal path may be reached from elsewhere (tests).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zt::gfx {

inline constexpr uint16_t kInvalidHandle = 0xFFFF;

#define ZT_GFX_HANDLE(name) \
    struct name { \
        uint16_t idx = kInvalidHandle; \
    }; \
    inline bool isValid(name h) { return h.idx != kInvalidHandle; }

ZT_GFX_HANDLE(TextureHandle)
ZT_GFX_HANDLE(FrameBufferHandle)
ZT_GFX_HANDLE(ShaderHandle)
ZT_GFX_HANDLE(ProgramHandle)
ZT_GFX_HANDLE(UniformHandle)
ZT_GFX_HANDLE(VertexBufferHandle)
ZT_GFX_HANDLE(IndexBufferHandle)
#undef ZT_GFX_HANDLE

using ViewId = uint16_t;

struct RendererType {
    enum Enum : uint32_t {
        Noop = 0,
        Agc,
        Direct3D11,
        Direct3D12,
        Gnm,
        Metal,
        Nvn,
        OpenGLES,
        OpenGL,
        Vulkan,
        WebGPU,
        Count,  // 11: none
    };
};

struct TextureFormat {
    enum Enum : uint32_t {
        R8 = 44,
        BGRA8 = 73,
        D24S8 = 98,
        Count = 105,  // none
    };
};

struct UniformType {
    enum Enum : uint32_t { Sampler = 0, End, Vec4, Mat3, Mat4, Count };
};

struct ViewMode {
    enum Enum : uint32_t { Default = 0, Sequential, DepthAscending, DepthDescending, Count };
};

struct Fatal {
    enum Enum : uint32_t {
        DebugCheck = 0,
        InvalidShader,
        UnableToInitialize,
        UnableToCreateTexture,
        DeviceLost,
        Count,
    };
};

struct Attrib {
    enum Enum : uint32_t {
        Position = 0,
        Normal,
        Tangent,
        Bitangent,
        Color0,
        Color1,
        Color2,
        Color3,
        Indices,
        Weight,
        TexCoord0,
        TexCoord1,
        TexCoord2,
        TexCoord3,
        TexCoord4,
        TexCoord5,
        TexCoord6,
        TexCoord7,
        Count,
    };
};

struct AttribType {
    enum Enum : uint32_t { Uint8 = 0, Uint10, Int16, Half, Float, Count };
};

// Draw state (setState).
inline constexpr uint64_t kStateWriteR = 0x1;
inline constexpr uint64_t kStateWriteG = 0x2;
inline constexpr uint64_t kStateWriteB = 0x4;
inline constexpr uint64_t kStateWriteA = 0x8;
inline constexpr uint64_t kStateWriteRgb = 0x7;
inline constexpr uint64_t kStateWriteZ = 0x4000000000;
inline constexpr uint64_t kStateDepthTestLess = 0x10;
inline constexpr uint64_t kStateDepthTestLequal = 0x20;
inline constexpr uint64_t kStateDepthTestAlways = 0x80;
inline constexpr uint64_t kStateDepthTestMask = 0xf0;
inline constexpr uint64_t kStateBlendZero = 0x1000;
inline constexpr uint64_t kStateBlendOne = 0x2000;
inline constexpr uint64_t kStateBlendSrcAlpha = 0x5000;
inline constexpr uint64_t kStateBlendInvSrcAlpha = 0x6000;
inline constexpr uint64_t kStateBlendMask = 0xffff000;
inline constexpr uint64_t kStateMsaa = 0x0100000000000000;
constexpr uint64_t stateBlendFuncSeparate(uint64_t src_rgb, uint64_t dst_rgb, uint64_t src_a, uint64_t dst_a) {
    return (src_rgb | (dst_rgb << 4)) | ((src_a | (dst_a << 4)) << 8);
}
constexpr uint64_t stateBlendFunc(uint64_t src, uint64_t dst) { return stateBlendFuncSeparate(src, dst, src, dst); }

// View clear (setViewClear).
inline constexpr uint16_t kClearColor = 0x1;
inline constexpr uint16_t kClearDepth = 0x2;
inline constexpr uint16_t kClearStencil = 0x4;

// Texture creation flags.
inline constexpr uint64_t kTextureRt = 0x1000000000;
inline constexpr uint64_t kTextureRtMsaaX2 = 0x2000000000;
inline constexpr uint64_t kTextureRtMsaaX4 = 0x3000000000;
inline constexpr uint64_t kTextureRtMsaaX8 = 0x4000000000;
inline constexpr uint64_t kTextureRtMsaaX16 = 0x5000000000;
inline constexpr uint64_t kTextureRtMask = 0x7000000000;
inline constexpr uint64_t kTextureRtWriteOnly = 0x8000000000;
inline constexpr uint64_t kTextureBlitDst = 0x400000000000;
inline constexpr uint64_t kTextureReadBack = 0x800000000000;

// Sampler flags (low 32 bits of a texture's flags, or setTexture's flags).
inline constexpr uint32_t kSamplerUClamp = 0x2;
inline constexpr uint32_t kSamplerVClamp = 0x8;
inline constexpr uint32_t kSamplerMinPoint = 0x40;
inline constexpr uint32_t kSamplerMagPoint = 0x100;
inline constexpr uint32_t kSamplerMipPoint = 0x400;
inline constexpr uint32_t kSamplerPoint = kSamplerMinPoint | kSamplerMagPoint | kSamplerMipPoint;
inline constexpr uint32_t kSamplerUseTextureFlags = 0xffffffff;

// Reset flags (Init::resolution.reset, SwapChainDesc::reset).
inline constexpr uint32_t kResetVsync = 0x80;
inline constexpr uint32_t kResetFlipAfterRender = 0x4000;
inline constexpr uint32_t kResetHdr10 = 0x10000;
inline constexpr uint32_t kResetTransparentBackbuffer = 0x100000;
inline constexpr uint32_t kResetComposition = 0x200000;
inline constexpr uint32_t kResetKeptBySwapChain = 0x338071;

// Caps::supported bits this layer may report.
inline constexpr uint64_t kCapsHdr10 = 0x0000000000040000;
inline constexpr uint64_t kCapsTransparentBackbuffer = 0x0000000400000000;
inline constexpr uint64_t kCapsInstancing = 0x0000000000100000;
inline constexpr uint64_t kCapsSwapChain = 0x0000000800000000;

// Caps::formats bits.
inline constexpr uint16_t kCapsFormatTexture2d = 0x0001;
inline constexpr uint16_t kCapsFormatTextureFramebuffer = 0x2000;
inline constexpr uint16_t kCapsFormatTextureFramebufferMsaa = 0x4000;
inline constexpr uint16_t kCapsFormatTextureMsaa = 0x8000;

inline constexpr uint16_t kPciIdNone = 0x0000;
inline constexpr uint16_t kPciIdSoftwareRasterizer = 0x1414;

class CallbackI {
public:
    virtual ~CallbackI() = default;
    virtual void fatal(const char* file_path, uint16_t line, Fatal::Enum code, const char* str) = 0;
    virtual void traceVargs(const char* file_path, uint16_t line, const char* format, va_list args) = 0;
    virtual void profilerBegin(const char* name, uint32_t abgr, const char* file_path, uint16_t line) = 0;
    virtual void profilerBeginLiteral(const char* name, uint32_t abgr, const char* file_path, uint16_t line) = 0;
    virtual void profilerEnd() = 0;
    virtual uint32_t cacheReadSize(uint64_t id) = 0;
    virtual bool cacheRead(uint64_t id, void* data, uint32_t size) = 0;
    virtual void cacheWrite(uint64_t id, const void* data, uint32_t size) = 0;
    virtual void screenShot(const char* file_path, uint32_t width, uint32_t height, uint32_t pitch,
                            const void* data, uint32_t size, bool yflip) = 0;
    virtual void captureBegin(uint32_t width, uint32_t height, uint32_t pitch, TextureFormat::Enum format,
                              bool yflip) = 0;
    virtual void captureEnd() = 0;
    virtual void captureFrame(const void* data, uint32_t size) = 0;
};

struct PlatformData {
    void* ndt = nullptr;
    void* nwh = nullptr;
    void* context = nullptr;
    void* backBuffer = nullptr;
    void* backBufferDS = nullptr;
};

struct Resolution {
    TextureFormat::Enum format = TextureFormat::BGRA8;
    uint32_t width = 1280;
    uint32_t height = 720;
    uint32_t reset = 0;
    uint8_t numBackBuffers = 2;
    uint8_t maxFrameLatency = 0;
};

struct InitLimits {
    uint16_t maxEncoders = 8;
    uint32_t minResourceCbSize = 64 << 10;
    uint32_t transientVbSize = 6 << 20;
    uint32_t transientIbSize = 2 << 20;
};

struct Init {
    RendererType::Enum type = RendererType::Count;  // Count: the layer's own choice
    uint16_t vendorId = kPciIdNone;  // kPciIdSoftwareRasterizer: the software rasterizer only
    uint16_t deviceId = 0;
    uint64_t capabilities = UINT64_MAX;
    bool debug = false;
    bool profile = false;
    PlatformData platformData;
    Resolution resolution;
    InitLimits limits;
    CallbackI* callback = nullptr;
};

struct CapsLimits {
    uint32_t maxViews = 256;
    uint32_t maxTextureSize = 0;
    uint32_t maxFrameBuffers = 0;
    uint32_t maxTextureSamplers = 0;
};

struct Caps {
    RendererType::Enum rendererType = RendererType::Count;
    uint64_t supported = 0;
    uint16_t vendorId = kPciIdNone;
    uint16_t deviceId = 0;
    bool homogeneousDepth = true;
    bool originBottomLeft = false;
    uint8_t numGPUs = 1;
    CapsLimits limits;
    uint16_t formats[TextureFormat::Count] = {};
};

// Native handles of the running device, for the adapter texts.
struct InternalData {
    const Caps* caps = nullptr;
    void* context = nullptr;  // the EGLContext; null when not running
    void* display = nullptr;  // the EGLDisplay
};

// A block of bytes handed to a create or update call, which consumes it.
struct Memory {
    uint8_t* data = nullptr;
    uint32_t size = 0;
};

// One layout serves every renderer: begin's renderer and add's as_int are
// accepted and ignored.
class VertexLayout {
public:
    VertexLayout& begin(RendererType::Enum renderer = RendererType::Noop);
    VertexLayout& add(Attrib::Enum attrib, uint8_t num, AttribType::Enum type, bool normalized = false,
                      bool as_int = false);
    VertexLayout& skip(uint8_t bytes);
    void end();
    bool has(Attrib::Enum attrib) const { return (mask_ >> attrib) & 1u; }
    uint16_t getOffset(Attrib::Enum attrib) const { return offset_[attrib]; }
    uint16_t getStride() const { return stride_; }
    void decode(Attrib::Enum attrib, uint8_t& num, AttribType::Enum& type, bool& normalized) const;

private:
    uint32_t mask_ = 0;
    uint16_t stride_ = 0;
    uint16_t offset_[Attrib::Count] = {};
    uint8_t num_[Attrib::Count] = {};
    uint8_t type_[Attrib::Count] = {};
    uint8_t normalized_[Attrib::Count] = {};
};

struct TransientVertexBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t startVertex = 0;
    uint16_t stride = 0;
    uint32_t offset = 0;  // byte offset in the frame's pool
    VertexLayout layout;
};

struct TransientIndexBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t startIndex = 0;
    bool isIndex16 = true;
};

struct InstanceDataBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t offset = 0;  // byte offset in the frame's vertex pool
    uint32_t num = 0;
    uint16_t stride = 0;
};

// A frame buffer bound to a native surface.
struct SwapChainDesc {
    uint64_t nwh = 0;  // an X11 Window id
    const float* scale = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t reset = 0;
    uint32_t colorFormat = TextureFormat::Count;
    uint32_t depthFormat = TextureFormat::Count;
    uint16_t depthTexture = kInvalidHandle;
    uint8_t reserved0 = 0;
    uint8_t reserved1 = 0;
};

struct TextureRegion {
    uint16_t handle = kInvalidHandle;
    uint8_t mip = 0;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t layer = 0;
    uint16_t width = 0;  // 0 with height 0: the whole texture
    uint16_t height = 0;
    uint16_t depth = 0;
    TextureRegion() = default;
    TextureRegion(TextureHandle h, uint16_t x_, uint16_t y_, uint16_t w, uint16_t h_)
        : handle(h.idx), x(x_), y(y_), width(w), height(h_) {}
};

// Start and stop. init() is headless: no native window is needed.
bool init(const Init& init);
void shutdown();
const Caps* getCaps();
const InternalData* getInternalData();
RendererType::Enum getRendererType();
const char* getRendererName(RendererType::Enum type);

// Runs the recorded frame and answers the number of the frame just run
// (1 for the first). `capture` is accepted and ignored.
uint32_t frame(bool capture = false);

// Memory blocks.
const Memory* alloc(uint32_t size);
const Memory* copy(const void* data, uint32_t size);
const Memory* makeRef(const void* data, uint32_t size);

// Views.
void resetView(ViewId id);
// The mode is accepted and ignored: every view runs its draws in the order
// they were submitted.
void setViewMode(ViewId id, ViewMode::Enum mode);
void setViewFrameBuffer(ViewId id, FrameBufferHandle handle);
void setViewClear(ViewId id, uint16_t flags, uint32_t rgba = 0x000000ff, float depth = 1.0f, uint8_t stencil = 0);
void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void setViewRect(ViewId id, uint16_t x, uint16_t y, uint16_t width, uint16_t height, float min_depth,
                 float max_depth);
void touch(ViewId id);

// Shaders from GLSL ES 3.00 sources. The memory holds "VSH\n" or "FSH\n"
// followed by the source; a vertex source's entry point reads "void main()".
// Vertex inputs are named a_position, a_normal,
// a_color0, a_texcoord0, a_texcoord1 and i_data0..i_data4 (instance data).
inline constexpr char kVertexShaderTag[] = "VSH\n";
inline constexpr char kFragmentShaderTag[] = "FSH\n";
ShaderHandle createShader(const Memory* mem);
ProgramHandle createProgram(ShaderHandle vsh, ShaderHandle fsh, bool destroy_shaders = false);
void destroy(ShaderHandle handle);
void destroy(ProgramHandle handle);

// Uniforms are shared by name: a second create of a name answers the same
// handle and adds a reference.
UniformHandle createUniform(const char* name, UniformType::Enum type, uint16_t num = 1);
void setUniform(UniformHandle handle, const void* value, uint16_t num = 1);
void destroy(UniformHandle handle);

// Static buffers.
VertexBufferHandle createVertexBuffer(const Memory* mem, const VertexLayout& layout);
IndexBufferHandle createIndexBuffer(const Memory* mem);  // 16-bit indices
void destroy(VertexBufferHandle handle);
void destroy(IndexBufferHandle handle);

// Per-frame transient memory: 2 MiB of vertices shared with instance data,
// 64 KiB of indices.
uint32_t getAvailTransientVertexBuffer(uint32_t num, const VertexLayout& layout);
uint32_t getAvailTransientIndexBuffer(uint32_t num, bool index32 = false);
uint32_t getAvailInstanceDataBuffer(uint32_t num, uint16_t stride);
void allocTransientVertexBuffer(TransientVertexBuffer* tvb, uint32_t num, const VertexLayout& layout);
void allocTransientIndexBuffer(TransientIndexBuffer* tib, uint32_t num, bool index32 = false);
void allocInstanceDataBuffer(InstanceDataBuffer* idb, uint32_t num, uint16_t stride);

// Textures and frame buffers: one mip level and one layer each, so
// has_mips and updateTexture2D's layer are ignored (num_layers above 1
// fails).
TextureHandle createTexture2D(uint16_t width, uint16_t height, bool has_mips, uint16_t num_layers,
                              TextureFormat::Enum format, uint64_t flags = 0, const Memory* mem = nullptr);
void updateTexture2D(TextureHandle handle, uint16_t layer, uint8_t mip, uint16_t x, uint16_t y, uint16_t width,
                     uint16_t height, const Memory* mem, uint16_t pitch = UINT16_MAX);
void destroy(TextureHandle handle);
FrameBufferHandle createFrameBuffer(uint8_t num, const TextureHandle* handles, bool destroy_textures = false);
FrameBufferHandle createSwapChain(const SwapChainDesc& desc);
void updateSwapChain(FrameBufferHandle handle, const SwapChainDesc& desc);
void destroy(FrameBufferHandle handle);

// Copies run when their view runs, before its draws; read-backs when the
// frame has rendered. readTexture answers the frame number (as frame()
// answers it) after which the data is in memory; destroying the texture
// first cancels the read.
void blit(ViewId id, const TextureRegion& dst, const TextureRegion& src);
uint32_t readTexture(const TextureRegion& region, void* data);
uint32_t readTexture(TextureHandle handle, void* data, uint8_t mip = 0);

// Draw state, reset by every submit. setState's rgba (the blend constant) is
// accepted and ignored: blend factors that name the constant see GL's
// default, transparent black. submit's depth is accepted and ignored (it
// would order draws only in the depth view modes).
void setState(uint64_t state, uint32_t rgba = 0);
void setScissor(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
void setTexture(uint8_t stage, UniformHandle sampler, TextureHandle handle, uint32_t flags = kSamplerUseTextureFlags);
// One vertex stream: `stream` is ignored.
void setVertexBuffer(uint8_t stream, VertexBufferHandle handle, uint32_t start_vertex = 0,
                     uint32_t num_vertices = UINT32_MAX);
void setVertexBuffer(uint8_t stream, const TransientVertexBuffer* tvb, uint32_t start_vertex = 0,
                     uint32_t num_vertices = UINT32_MAX);
void setIndexBuffer(IndexBufferHandle handle, uint32_t first_index = 0, uint32_t num_indices = UINT32_MAX);
void setIndexBuffer(const TransientIndexBuffer* tib, uint32_t first_index = 0, uint32_t num_indices = UINT32_MAX);
void setInstanceDataBuffer(const InstanceDataBuffer* idb, uint32_t start = 0, uint32_t num = UINT32_MAX);
void submit(ViewId id, ProgramHandle program, uint32_t depth = 0);

namespace testing {
// Raises a fatal error through the callback as the layer would (device
// loss cannot be provoked on the software rasterizer).
void raiseFatal(Fatal::Enum code, const char* text);
// The next n start attempts fail.
void failNextInits(int n);
// The next n frame-buffer creations (swap chains included) answer an
// invalid handle.
void failNextFrameBuffers(int n);
// Read-backs answer this many frames later than they otherwise would.
void setReadBackLatency(uint32_t frames);
// getRendererType and the caps answer this type (while the layer runs)
// until called with RendererType::Count; drawing is unchanged. Lets tests
// reach the code paths of renderers this machine lacks.
void reportRendererType(RendererType::Enum type);
}  // namespace testing

}  // namespace zt::gfx

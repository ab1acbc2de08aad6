// The map renderer on the software rasterizer: the CPU cost of queueing and
// flushing a busy frame (allocations counted), 10,000 rounded, stroked
// rectangles against the same rectangles flat from a trivial program, and
// a tilted 3-D map of walled blocks and ring sectors against an empty
// frame, each drawn at 1280x800 and read back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "tests/view/oblique_view.h"
#include "view/gfx/gfx.h"
#include "view/map_renderer.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements below pair malloc with free; the warning cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace gfx = zt::gfx;
using zt::view::Color;
using zt::view::MapRenderer;
using zt::view::PatchInstance;

constexpr uint16_t kWidth = 1280, kHeight = 800;
constexpr uint32_t kRects = 10000;
constexpr gfx::ViewId kView = 0;

constexpr char kFlatVs[] = R"(VSH
#version 300 es
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
uniform vec4 u_viewSize;
out vec4 v_color;
void main() {
    vec2 p = i_data0.xy + i_data0.zw * a_position.xy;
    gl_Position = vec4(2.0 * p.x / u_viewSize.x - 1.0, 1.0 - 2.0 * p.y / u_viewSize.y, 0.0, 1.0);
    v_color = vec4(i_data1.rgb * i_data1.a, i_data1.a);
}
)";
constexpr char kFlatFs[] = R"(FSH
#version 300 es
precision mediump float;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)";

// A started software device with a map renderer and one target.
class Device {
public:
    explicit Device(uint64_t msaa = 0, bool depth = false) {
        gfx::Init init;
        init.vendorId = gfx::kPciIdSoftwareRasterizer;
        init.limits.transientVbSize = 0x200000;
        init.limits.transientIbSize = 0x10000;
        if (!gfx::init(init)) throw std::runtime_error("no graphics device");
        gfx::TextureHandle tex[2];
        tex[0] = gfx::createTexture2D(kWidth, kHeight, false, 1, gfx::TextureFormat::BGRA8,
                                      gfx::kTextureRt | gfx::kTextureReadBack | msaa);
        color = tex[0];
        uint8_t n = 1;
        if (depth)
            tex[n++] = gfx::createTexture2D(kWidth, kHeight, false, 1, gfx::TextureFormat::D24S8,
                                            gfx::kTextureRt | gfx::kTextureRtWriteOnly | msaa);
        fb = gfx::createFrameBuffer(n, tex, true);
        if (!gfx::isValid(fb) || !renderer.init()) throw std::runtime_error("no target or programs");
        pixels.assign(size_t(kWidth) * kHeight * 4, 0);
    }
    ~Device() {
        renderer.release_gpu();
        gfx::shutdown();
    }

    void begin() {
        gfx::setViewFrameBuffer(kView, fb);
        gfx::setViewClear(kView, gfx::kClearColor | gfx::kClearDepth, 0x000000ff, 1.0f);
        gfx::setViewRect(kView, 0, 0, kWidth, kHeight, 0.0f, 1.0f);
        gfx::touch(kView);
        renderer.begin_frame(kView, kWidth, kHeight, 1);
    }

    // Runs the frame and waits for its pixels; answers one of them.
    uint32_t finish() {
        uint32_t ready = gfx::readTexture(color, pixels.data());
        while (gfx::frame() < ready) {
        }
        uint32_t px;
        std::memcpy(&px, pixels.data() + 4 * (size_t(kWidth) * 400 + 640), 4);
        return px;
    }

    MapRenderer renderer;
    gfx::TextureHandle color;
    gfx::FrameBufferHandle fb;
    std::vector<uint8_t> pixels;
};

Color shade(uint32_t i) { return {float(i % 7) / 7, 0.5f, 0.25f, 0.8f}; }

void queue_rects(MapRenderer& r) {
    const Color stroke{0.9f, 0.9f, 0.9f, 1.0f};
    for (uint32_t i = 0; i < kRects; ++i)
        r.rect(shade(i), stroke, nullptr, float(i % 100) * 12.8f, float(i / 100) * 8.0f, 11, 7, 2, 1);
}

// 10,000 rectangles, 5,000 lines and 2,000 patches queued and flushed; the
// layer's frame, which would render them, runs outside the timing.
void BM_QueueAndFlush(benchmark::State& state) {
    Device device;
    MapRenderer& r = device.renderer;
    const float clip[4] = {0, 0, 1280, 800};
    auto one_frame = [&] {
        r.begin_frame(kView, kWidth, kHeight, 1);
        queue_rects(r);
        for (uint32_t i = 0; i < 5000; ++i) {
            const float x = float(i % 100) * 12.8f, y = float(i / 100) * 16.0f;
            r.line(shade(i), x, y, x + 12, y + 3, 1.5f);
        }
        for (uint32_t i = 0; i < 2000; ++i) {
            PatchInstance& p = r.patches.emplace_back();
            const float x = float(i % 50) * 25.0f, z = float(i / 50) * 20.0f;
            p.rect[0] = x, p.rect[1] = z, p.rect[2] = x + 22, p.rect[3] = z + 17;
            p.fill = shade(i);
        }
        r.area_slice(shade(0), clip, 0, 400, 1280, 300, 800);
        r.flush(nullptr);
    };
    one_frame();  // the batches and the layer's records grow once
    gfx::frame();
    long allocations = 0;
    for (auto _ : state) {
        g_allocations = 0;
        g_counting = true;
        one_frame();
        g_counting = false;
        allocations += g_allocations.load();
        state.PauseTiming();
        gfx::frame();
        state.ResumeTiming();
    }
    state.counters["allocations"] = double(allocations);
    if (allocations != 0) state.SkipWithError("a frame allocated");
    state.SetItemsProcessed(int64_t(state.iterations()) * (kRects + 5000 + 2000 + 1));
}
BENCHMARK(BM_QueueAndFlush)->Unit(benchmark::kMicrosecond);

// The floor: the same rectangles as flat quads from a trivial program.
void BM_FlatRectsFloor(benchmark::State& state) {
    Device device;
    auto vs = gfx::createShader(gfx::makeRef(kFlatVs, sizeof kFlatVs - 1));
    auto fs = gfx::createShader(gfx::makeRef(kFlatFs, sizeof kFlatFs - 1));
    gfx::ProgramHandle program = gfx::createProgram(vs, fs, true);
    gfx::UniformHandle view_size = gfx::createUniform("u_viewSize", gfx::UniformType::Vec4);
    gfx::VertexLayout layout;
    layout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
    const float quad[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    gfx::VertexBufferHandle vb = gfx::createVertexBuffer(gfx::copy(quad, sizeof quad), layout);
    gfx::IndexBufferHandle ib = gfx::createIndexBuffer(gfx::copy(indices, sizeof indices));
    struct Record {
        float rect[4];
        Color color;
    };
    std::vector<Record> records(kRects);
    for (uint32_t i = 0; i < kRects; ++i) records[i] = {{float(i % 100) * 12.8f, float(i / 100) * 8.0f, 11, 7}, shade(i)};
    auto one_frame = [&] {
        device.begin();
        gfx::InstanceDataBuffer idb;
        gfx::allocInstanceDataBuffer(&idb, kRects, sizeof(Record));
        std::memcpy(idb.data, records.data(), records.size() * sizeof(Record));
        const float size[4] = {kWidth, kHeight, 1, 0};
        gfx::setUniform(view_size, size);
        gfx::setVertexBuffer(0, vb);
        gfx::setIndexBuffer(ib);
        gfx::setInstanceDataBuffer(&idb);
        gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA |
                      gfx::stateBlendFunc(gfx::kStateBlendOne, gfx::kStateBlendInvSrcAlpha));
        gfx::submit(kView, program);
        return device.finish();
    };
    one_frame();  // the rasterizer compiles its programs at first use
    for (auto _ : state) benchmark::DoNotOptimize(one_frame());
    gfx::destroy(program);
    gfx::destroy(view_size);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRects);
}
BENCHMARK(BM_FlatRectsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundedStrokedRects(benchmark::State& state) {
    Device device;
    auto one_frame = [&] {
        device.begin();
        queue_rects(device.renderer);
        device.renderer.flush(nullptr);
        return device.finish();
    };
    uint32_t px = one_frame();  // the rasterizer compiles its programs at first use
    for (auto _ : state) px = one_frame();
    if ((px >> 24) != 0xff) state.SkipWithError("no rectangle at the centre");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRects);
}
BENCHMARK(BM_RoundedStrokedRects)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the 3-D frame: an empty frame read back, from a plain
// target (0) and from the 3-D frame's own 4x MSAA target with depth (1),
// which adds the multisampled clears and the resolve.
void BM_EmptyFrameFloor(benchmark::State& state) {
    const bool msaa = state.range(0) != 0;
    Device device(msaa ? gfx::kTextureRtMsaaX4 : 0, msaa);
    auto one_frame = [&] {
        device.begin();
        return device.finish();
    };
    one_frame();
    for (auto _ : state) benchmark::DoNotOptimize(one_frame());
}
BENCHMARK(BM_EmptyFrameFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2,000 walled blocks in a 50 x 40 grid, then 100 walled ring sectors in
// a second flush (a ring patch view), tilted, into 4x MSAA with depth.
void BM_TiltedBlocksAndRings(benchmark::State& state) {
    Device device(gfx::kTextureRtMsaaX4, true);
    MapRenderer& r = device.renderer;
    const zt::test::Oblique cam{kWidth, kHeight, 490, 300, 1.15f, 700};
    r.patterns.sea_color = {0.9f, 0.95f, 1.0f, 0.6f};
    r.patterns.hatch_color = {0.1f, 0.1f, 0.1f, 0.5f};
    std::vector<PatchInstance> blocks(2000), rings(100);
    for (uint32_t i = 0; i < 2000; ++i) {
        PatchInstance& p = blocks[i];
        const float x = float(i % 50) * 12.0f, z = float(i / 50) * 15.0f;
        p.rect[0] = x, p.rect[1] = z, p.rect[2] = x + 10, p.rect[3] = z + 12;
        p.height[1] = 5 + float((i * 7919) % 36);
        p.height[2] = 1;
        p.height[3] = zt::view::patch_style_code(int32_t(i % 3), i % 5 == 0, 0);
        p.fill = shade(i);
        p.fill.a = 1;
        p.outline = {0.05f, 0.05f, 0.08f, 0.8f};
    }
    for (uint32_t i = 0; i < 100; ++i) {
        PatchInstance& p = rings[i];
        const float inner = 20 + float(i / 10) * 14;
        const float sweep = 2 * std::numbers::pi_v<float> / 10;
        p.ring[0] = inner, p.ring[1] = inner + 12, p.ring[2] = float(i % 10) * sweep, p.ring[3] = sweep * 0.92f;
        p.height[1] = 4 + float(i % 10) * 3;
        p.height[2] = 1;
        p.fill = shade(i + 3);
        p.fill.a = 1;
        p.outline = {0.05f, 0.05f, 0.08f, 0.8f};
    }
    auto one_frame = [&] {
        device.begin();
        r.patch_view = cam.view();
        r.patches.assign(blocks.begin(), blocks.end());
        r.flush(nullptr);
        r.patch_view.ring_centre[0] = 820;
        r.patch_view.ring_centre[1] = 300;
        r.patch_view.ring_mode = 1;
        r.patches.assign(rings.begin(), rings.end());
        r.flush(nullptr);
        return device.finish();
    };
    uint32_t px = one_frame();  // the rasterizer compiles its programs at first use
    for (auto _ : state) px = one_frame();
    if ((px >> 24) != 0xff) state.SkipWithError("nothing at the centre");
    state.SetItemsProcessed(int64_t(state.iterations()) * 2100);
}
BENCHMARK(BM_TiltedBlocksAndRings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

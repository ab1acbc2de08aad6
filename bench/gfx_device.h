// A started software device for the benchmarks: a 1280x800 BGRA8 target
// read back after each frame, and the floor every drawing benchmark is
// held against, 10,000 flat 11 x 7 instanced rectangles from a trivial
// program.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "view/gfx/gfx.h"

namespace zt::bench {

namespace gfx = zt::gfx;

constexpr uint16_t kWidth = 1280, kHeight = 800;
constexpr uint32_t kRects = 10000;

constexpr char kRectVs[] = R"(VSH
#version 300 es
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
uniform vec4 u_viewSize;
out vec4 v_color;
void main() {
    vec2 p = mix(i_data0.xy, i_data0.zw, a_position.xy);
    gl_Position = vec4(2.0 * p.x / u_viewSize.x - 1.0, 1.0 - 2.0 * p.y / u_viewSize.y, 0.0, 1.0);
    v_color = vec4(i_data1.rgb * i_data1.a, i_data1.a);
}
)";
constexpr char kRectFs[] = R"(FSH
#version 300 es
precision mediump float;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)";

struct Record {
    float rect[4], color[4], extra[12];
};
static_assert(sizeof(Record) == 80);

class Device {
public:
    // `msaa` is the targets' multisampling flag (0: none); `depth` adds a
    // depth target beside the colour one.
    explicit Device(uint64_t msaa = 0, bool depth = false) : depth_(depth) {
        gfx::Init init;
        init.vendorId = gfx::kPciIdSoftwareRasterizer;
        init.limits.transientVbSize = 0x200000;
        init.limits.transientIbSize = 0x10000;
        if (!gfx::init(init)) throw std::runtime_error("no graphics device");
        gfx::TextureHandle targets[2];
        targets[0] = gfx::createTexture2D(kWidth, kHeight, false, 1, gfx::TextureFormat::BGRA8,
                                          gfx::kTextureRt | gfx::kTextureReadBack | msaa);
        if (depth)
            targets[1] = gfx::createTexture2D(kWidth, kHeight, false, 1, gfx::TextureFormat::D24S8,
                                              gfx::kTextureRt | gfx::kTextureRtWriteOnly | msaa);
        color = targets[0];
        fb = gfx::createFrameBuffer(depth ? 2 : 1, targets, true);
        if (!gfx::isValid(fb)) throw std::runtime_error("no target");
        layout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
        const float quad[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        vb = gfx::createVertexBuffer(gfx::copy(quad, sizeof quad), layout);
        ib = gfx::createIndexBuffer(gfx::copy(indices, sizeof indices));
        auto vs = gfx::createShader(gfx::makeRef(kRectVs, sizeof kRectVs - 1));
        auto fs = gfx::createShader(gfx::makeRef(kRectFs, sizeof kRectFs - 1));
        program = gfx::createProgram(vs, fs, true);
        view_size = gfx::createUniform("u_viewSize", gfx::UniformType::Vec4);
        records.resize(kRects);
        for (uint32_t i = 0; i < kRects; ++i) {
            float x = float(i % 100) * 12.8f, y = float(i / 100) * 8.0f;
            records[i] = Record{{x, y, x + 11.0f, y + 7.0f}, {float(i % 7) / 7, 0.5f, 0.25f, 0.8f}, {}};
        }
    }
    ~Device() { gfx::shutdown(); }

    // View 0 on the target, cleared to dark grey (and depth 1).
    void begin_view() {
        gfx::setViewFrameBuffer(0, fb);
        gfx::setViewClear(0, depth_ ? gfx::kClearColor | gfx::kClearDepth : gfx::kClearColor, 0x202020ff, 1.0f);
        gfx::setViewRect(0, 0, 0, kWidth, kHeight, 0.0f, 1.0f);
        gfx::touch(0);
    }

    // A frame of the first `rects` rectangles on view 0.
    uint32_t frame(uint32_t rects) {
        begin_view();
        if (rects > 0) {
            gfx::InstanceDataBuffer idb;
            gfx::allocInstanceDataBuffer(&idb, rects, sizeof(Record));
            std::memcpy(idb.data, records.data(), size_t(rects) * sizeof(Record));
            const float size[] = {kWidth, kHeight, 1, 0};
            gfx::setUniform(view_size, size);
            gfx::setVertexBuffer(0, vb);
            gfx::setIndexBuffer(ib);
            gfx::setInstanceDataBuffer(&idb);
            gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA |
                          gfx::stateBlendFunc(gfx::kStateBlendOne, gfx::kStateBlendInvSrcAlpha));
            gfx::submit(0, program);
        }
        return gfx::frame();
    }

    // The frame has rendered once a read of it arrives.
    uint8_t finish() {
        pixel.assign(size_t(kWidth) * kHeight * 4, 0);
        uint32_t ready = gfx::readTexture(color, pixel.data());
        while (gfx::frame() < ready) {
        }
        return pixel[4 * (size_t(kWidth) * 3 + 3)];
    }

    // The BGRA pixel (x, y) of the last read-back as one little-endian word.
    uint32_t pixel_at(uint32_t x, uint32_t y) const {
        uint32_t px;
        std::memcpy(&px, pixel.data() + 4 * (size_t(kWidth) * y + x), 4);
        return px;
    }

    gfx::TextureHandle color;
    gfx::FrameBufferHandle fb;
    gfx::VertexLayout layout;
    gfx::VertexBufferHandle vb;
    gfx::IndexBufferHandle ib;
    gfx::ProgramHandle program;
    gfx::UniformHandle view_size;
    std::vector<Record> records;
    std::vector<uint8_t> pixel;

private:
    bool depth_;
};

}  // namespace zt::bench

// Test helpers for the graphics layer: a started software device, small
// programs, render targets and pixel read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "view/gfx/gfx.h"

namespace zt::test {

namespace gfx = zt::gfx;

// Lets tests draw on a software device and compare the resulting pixels on the CPU. GfxTest starts
// the device in SetUp and shuts it down in TearDown, so the free helpers that create programs,
// targets and read-backs work only between the two. A test makes a program and a Target, sets up a
// view, submits its draws and calls read_pixels, which runs frames until the data has arrived.
// Fatal errors reported meanwhile are collected in the fixture's callback for the test to inspect.
class RecordingCallback final : public gfx::CallbackI {
public:
    std::vector<std::pair<int, std::string>> fatals;
    void fatal(const char*, uint16_t, gfx::Fatal::Enum code, const char* str) override {
        // A null message is stored as an empty string, since a std::string cannot be built from
        // null. The function returns, so the caller carries on after a fatal error.
        fatals.emplace_back(int(code), str != nullptr ? str : "");
    }
    void traceVargs(const char*, uint16_t, const char*, va_list) override {}
    void profilerBegin(const char*, uint32_t, const char*, uint16_t) override {}
    void profilerBeginLiteral(const char*, uint32_t, const char*, uint16_t) override {}
    void profilerEnd() override {}
    // A size of 0 says that nothing is cached, and cacheWrite drops what it gets, so no test
    // depends on data from an earlier run.
    uint32_t cacheReadSize(uint64_t) override { return 0; }
    bool cacheRead(uint64_t, void*, uint32_t) override { return false; }
    void cacheWrite(uint64_t, const void*, uint32_t) override {}
    void screenShot(const char*, uint32_t, uint32_t, uint32_t, const void*, uint32_t, bool) override {}
    void captureBegin(uint32_t, uint32_t, uint32_t, gfx::TextureFormat::Enum, bool) override {}
    void captureEnd() override {}
    void captureFrame(const void*, uint32_t) override {}
};

// Clip-space triangles in a_position, one colour from u_color.
inline constexpr char kSolidVs[] = R"(VSH
#version 300 es
in vec3 a_position;
void main() { gl_Position = vec4(a_position, 1.0); }
)";
inline constexpr char kSolidFs[] = R"(FSH
#version 300 es
precision mediump float;
uniform vec4 u_color;
out vec4 o_color;
void main() { o_color = u_color; }
)";

// Unit quad instances: i_data0 is a pixel rectangle (x0, y0, x1, y1) from the
// top left, i_data1 its colour; u_viewSize.xy the target size.
inline constexpr char kRectVs[] = R"(VSH
#version 300 es
in vec3 a_position;
in vec4 i_data0;
in vec4 i_data1;
in vec4 i_data2;
in vec4 i_data3;
in vec4 i_data4;
uniform vec4 u_viewSize;
out vec4 v_color;
void main() {
    vec2 p = mix(i_data0.xy, i_data0.zw, a_position.xy);
    gl_Position = vec4(2.0 * p.x / u_viewSize.x - 1.0, 1.0 - 2.0 * p.y / u_viewSize.y, 0.0, 1.0);
    v_color = i_data1 + (i_data2 + i_data3 + i_data4) * 0.0;
}
)";
// Joined to kRectVs by the name v_color. That shader maps pixel x 25 of 100 to 2 * 25 / 100 - 1 =
// -0.5 and y 0 to 1, the top edge. It multiplies i_data2 to i_data4 by zero, so finite values
// there do not change the colour.
inline constexpr char kRectFs[] = R"(FSH
#version 300 es
precision mediump float;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = v_color; }
)";

// A unit quad over the whole target; v = 0 at the top.
inline constexpr char kImageVs[] = R"(VSH
#version 300 es
in vec3 a_position;
out vec2 v_uv;
void main() {
    v_uv = a_position.xy;
    gl_Position = vec4(2.0 * a_position.x - 1.0, 1.0 - 2.0 * a_position.y, 0.0, 1.0);
}
)";
inline constexpr char kImageFs[] = R"(FSH
#version 300 es
precision mediump float;
uniform sampler2D s_tex;
in vec2 v_uv;
out vec4 o_color;
void main() { o_color = texture(s_tex, v_uv); }
)";

// Pass strings that stay alive, as the constants above do, because makeRef gets the bare pointer.
// strlen leaves out the terminator. The shader handles are not returned, so the caller holds only
// the program.
inline gfx::ProgramHandle make_program(const char* vs, const char* fs) {
    gfx::ShaderHandle v = gfx::createShader(gfx::makeRef(vs, uint32_t(std::strlen(vs))));
    gfx::ShaderHandle f = gfx::createShader(gfx::makeRef(fs, uint32_t(std::strlen(fs))));
    return gfx::createProgram(v, f, true);
}

struct Target {
    gfx::FrameBufferHandle fb;
    gfx::TextureHandle color;
};

// Flags passed by the caller replace both defaults, so a target meant for read_pixels must name
// the read-back flag again. BGRA8 has the four bytes per pixel that bgra_at expects.
inline Target make_target(uint16_t w, uint16_t h, uint64_t flags = gfx::kTextureRt | gfx::kTextureReadBack) {
    Target t;
    t.color = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::BGRA8, flags);
    t.fb = gfx::createFrameBuffer(1, &t.color, true);
    return t;
}

// BGRA bytes of a texture, after as many frames as the read needs.
inline std::vector<uint8_t> read_pixels(gfx::TextureHandle tex, uint16_t w, uint16_t h, uint32_t bpp = 4) {
    // The 0xEE fill makes bytes that were never written stand out from black or transparent
    // pixels. Widening w first keeps the product from overflowing int.
    std::vector<uint8_t> out(size_t(w) * h * bpp, 0xEE);
    uint32_t ready = gfx::readTexture(tex, out.data());
    // out must keep its storage until this loop ends. At least one frame is always run, even if
    // the data is ready at once.
    while (gfx::frame() < ready) {
    }
    return out;
}

inline uint32_t bgra_at(const std::vector<uint8_t>& px, uint16_t w, int x, int y) {
    const uint8_t* p = px.data() + (size_t(y) * w + size_t(x)) * 4;
    // Blue is the first byte and lands lowest, so opaque red, bytes 00 00 FF FF, gives 0xFFFF0000,
    // equal to argb(255, 255, 0, 0). x and y must lie inside the image.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// 0xAARRGGBB as read back.
constexpr uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

class GfxTest : public ::testing::Test {
protected:
    void SetUp() override {
        gfx::Init init;
        init.vendorId = gfx::kPciIdSoftwareRasterizer;
        init.limits.transientVbSize = 0x200000;
        init.limits.transientIbSize = 0x10000;
        // The device gets a pointer to a fixture member, which outlives it because TearDown runs
        // before the fixture is destroyed.
        init.callback = &callback;
        ASSERT_TRUE(gfx::init(init));
        layout.begin().add(gfx::Attrib::Position, 3, gfx::AttribType::Float).end();
        const float quad[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        // quad and indices are local arrays, so their contents are copied rather than referenced.
        quad_vb = gfx::createVertexBuffer(gfx::copy(quad, sizeof quad), layout);
        quad_ib = gfx::createIndexBuffer(gfx::copy(indices, sizeof indices));
    }
    void TearDown() override { gfx::shutdown(); }

    // Two clip-space triangles covering (x0, y0)-(x1, y1), y up.
    void solid_quad(float x0, float y0, float x1, float y1, float z = 0) {
        gfx::TransientVertexBuffer tvb;
        gfx::allocTransientVertexBuffer(&tvb, 6, layout);
        // A failed assertion leaves only this helper; the test body goes on.
        ASSERT_NE(tvb.data, nullptr);
        // Six vertices without indices, so two corners appear twice: 18 floats or 72 bytes,
        // matching six 12-byte vertices of layout.
        const float v[] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y0, z, x1, y1, z, x0, y1, z};
        std::memcpy(tvb.data, v, sizeof v);
        gfx::setVertexBuffer(0, &tvb);
    }

    void clear_view(gfx::ViewId id, const Target& t, uint16_t w, uint16_t h, uint32_t rgba) {
        gfx::setViewFrameBuffer(id, t.fb);
        // Depth is cleared to 1.0, the far end of the 0 to 1 range set for the view below.
        gfx::setViewClear(id, gfx::kClearColor | gfx::kClearDepth | gfx::kClearStencil, rgba, 1.0f, 0);
        gfx::setViewRect(id, 0, 0, w, h, 0.0f, 1.0f);
        gfx::touch(id);
    }

    RecordingCallback callback;
    gfx::VertexLayout layout;
    gfx::VertexBufferHandle quad_vb;
    gfx::IndexBufferHandle quad_ib;
};

}  // namespace zt::test

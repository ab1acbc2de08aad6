// The graphics layer on the software rasterizer: exact pixels read back
// from off-screen targets.
#include "view/gfx/gfx.h"

#include <gtest/gtest.h>

#include "gfx_fixture.h"

namespace zt::test {
namespace {

// Checks the graphics layer from the caller's side: draws are recorded into numbered views,
// gfx::frame() runs them, and the pixels of an off-screen target are compared exactly. The usual
// path is make_target, clear_view, buffers, uniforms and state for one draw, submit, frame, then
// read_pixels. View settings last from frame to frame, while draw settings belong to the next
// submit, so their order matters. The fixture supplies the shared quad, the vertex layout and the
// callback that collects fatals. The last test runs without the fixture, because it starts and
// stops the layer itself.
constexpr uint64_t kDraw = gfx::kStateWriteRgb | gfx::kStateWriteA;
// These are packed alpha first, as bgra_at returns a pixel, while clear colours are written red
// first and alpha last. A clear to 0x00ff00ff therefore reads back as kGreen, and 0x000000ff as
// kBlack.
constexpr uint32_t kBlack = argb(255, 0, 0, 0);
constexpr uint32_t kRed = argb(255, 255, 0, 0);
constexpr uint32_t kGreen = argb(255, 0, 255, 0);
constexpr uint32_t kBlue = argb(255, 0, 0, 255);

TEST_F(GfxTest, CapsAndNames) {
    const gfx::Caps* caps = gfx::getCaps();
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->limits.maxViews, 256u);
    EXPECT_TRUE(caps->homogeneousDepth);
    EXPECT_EQ(caps->vendorId, gfx::kPciIdSoftwareRasterizer);
    EXPECT_EQ(gfx::getRendererType(), gfx::RendererType::OpenGLES);
    // The number itself is pinned, not just the name, so reordering the enum fails here.
    EXPECT_EQ(uint32_t(gfx::RendererType::OpenGLES), 7u);
    EXPECT_STREQ(gfx::getRendererName(gfx::RendererType::OpenGLES), "OpenGL ES");
    // Count doubles as the value for no renderer, which is also what getRendererType answers after
    // shutdown.
    EXPECT_STREQ(gfx::getRendererName(gfx::RendererType::Count), "none");
    // The view runtime decides multisampling on this bit of both formats.
    EXPECT_NE(caps->formats[gfx::TextureFormat::BGRA8] & 0x4000, 0);
    EXPECT_NE(caps->formats[gfx::TextureFormat::D24S8] & 0x4000, 0);
    EXPECT_NE(gfx::getInternalData()->context, nullptr);
}

TEST_F(GfxTest, FrameNumbersRiseAndReadsAnswerTheNextOne) {
    uint32_t first = gfx::frame();
    EXPECT_EQ(gfx::frame(), first + 1);
    Target t = make_target(2, 2);
    // 2 x 2 pixels of 4 bytes. The read is only queued by readTexture, so this memory has to stay
    // alive until the frame that answers it.
    std::vector<uint8_t> px(16);
    // The returned number is that of the frame() call after which the data is there. With first =
    // 5, the second frame is 6, the read answers 7, and the next frame() returns 7.
    EXPECT_EQ(gfx::readTexture(t.color, px.data()), first + 2);
    EXPECT_EQ(gfx::frame(), first + 2);
}

TEST_F(GfxTest, ClearColourReadsBackAsBgra) {
    Target t = make_target(4, 3);
    // All four bytes differ so that a swapped channel shows: red 0x33, green 0x66, blue 0x99,
    // alpha 0xcc. In memory the order is blue, green, red, alpha, hence 0x99 at offset 0 and 0x33
    // at offset 2.
    clear_view(0, t, 4, 3, 0x336699cc);
    gfx::frame();
    auto px = read_pixels(t.color, 4, 3);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(px[size_t(i) * 4 + 0], 0x99);
        EXPECT_EQ(px[size_t(i) * 4 + 1], 0x66);
        EXPECT_EQ(px[size_t(i) * 4 + 2], 0x33);
        EXPECT_EQ(px[size_t(i) * 4 + 3], 0xcc);
    }
}

TEST_F(GfxTest, ViewSettingsStayAcrossFramesUntilReset) {
    Target t = make_target(2, 2);
    clear_view(3, t, 2, 2, 0x00ff00ff);
    gfx::frame();
    auto px = read_pixels(t.color, 2, 2);  // cleared green once
    ASSERT_EQ(bgra_at(px, 2, 0, 0), kGreen);
    // View 3 is only touched again: its clear colour and frame buffer were
    // kept; view 4 runs after it and clears red over its rectangle, which
    // is 1 x 1 at the origin until set.
    gfx::setViewClear(4, gfx::kClearColor, 0xff0000ff);
    gfx::setViewFrameBuffer(4, t.fb);
    gfx::touch(4);
    // Touched in the reverse of the id order on purpose. If views ran in the order they were
    // touched, the green clear of view 3 would cover the red pixel expected below.
    gfx::touch(3);
    gfx::frame();
    px = read_pixels(t.color, 2, 2);
    EXPECT_EQ(bgra_at(px, 2, 0, 0), kRed);
    // Pixel (1, 1) lies outside view 4's 1 x 1 rectangle, so a clear must stop at the view's
    // rectangle and not fill the whole target.
    EXPECT_EQ(bgra_at(px, 2, 1, 1), kGreen);
    gfx::resetView(4);  // no frame buffer any more: it draws nothing
    gfx::touch(3);
    gfx::touch(4);
    gfx::frame();
    px = read_pixels(t.color, 2, 2);
    // View 3 clears the old red away, and view 4 no longer has a target to put it back.
    EXPECT_EQ(bgra_at(px, 2, 0, 0), kGreen);
}

// Clip space has y pointing up, while the scissor and the pixels read back count rows downwards.
// Both are checked against the same picture, so a flip in just one of them shows.
TEST_F(GfxTest, ScissorAndPositionsCountFromTheTopLeft) {
    constexpr uint16_t w = 8, h = 8;
    Target t = make_target(w, h);
    auto prog = make_program(kSolidVs, kSolidFs);
    auto color = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    ASSERT_TRUE(gfx::isValid(prog));
    clear_view(0, t, w, h, 0x000000ff);
    const float red[] = {1, 0, 0, 1};
    const float blue[] = {0, 0, 1, 1};
    // The whole target, cut by a scissor 3 wide and 2 high at (1, 2).
    solid_quad(-1, -1, 1, 1);
    gfx::setUniform(color, red);
    // Holds for the next submit only. The blue quad below sets no scissor and must still appear,
    // although its pixels lie wholly outside this one, which covers columns 1 to 3 and rows 2 to
    // 3.
    gfx::setScissor(1, 2, 3, 2);
    gfx::setState(kDraw);
    gfx::submit(0, prog);
    // Clip y above 0.5 is the top quarter of the picture: rows 0 and 1.
    solid_quad(0.5f, 0.5f, 1, 1);
    gfx::setUniform(color, blue);
    gfx::setState(kDraw);
    gfx::submit(0, prog);
    gfx::frame();
    auto px = read_pixels(t.color, w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The two rectangles don't overlap, so the order of the tests below has no effect.
            // Pixels in neither keep the clear colour, which also proves that nothing spilled over
            // an edge.
            uint32_t want = kBlack;
            if (x >= 1 && x < 4 && y >= 2 && y < 4) want = kRed;
            if (x >= 6 && y < 2) want = kBlue;
            EXPECT_EQ(bgra_at(px, w, x, y), want) << x << "," << y;
        }
    }
    gfx::destroy(color);
    gfx::destroy(prog);
}

TEST_F(GfxTest, ViewsRunInIdOrderAndALaterViewSamplesAnEarlierTarget) {
    constexpr uint16_t w = 4, h = 4;
    // Target a is drawn into by view 2 and then sampled by view 9. It is never read back here,
    // only b is.
    Target a = make_target(w, h, gfx::kTextureRt);
    Target b = make_target(w, h);
    auto solid = make_program(kSolidVs, kSolidFs);
    auto image = make_program(kImageVs, kImageFs);
    auto color = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    auto sampler = gfx::createUniform("s_tex", gfx::UniformType::Sampler);

    // Submitted first, but view 9 runs after view 2 has drawn into a.
    clear_view(9, b, w, h, 0x000000ff);
    gfx::setVertexBuffer(0, quad_vb);
    gfx::setIndexBuffer(quad_ib);
    // Source and target are both 4 x 4, so point sampling takes one texel for a pixel and the edge
    // of the red quarter stays sharp. Exact comparison depends on that.
    gfx::setTexture(0, sampler, a.color, gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp);
    gfx::setState(kDraw);
    gfx::submit(9, image);

    clear_view(2, a, w, h, 0x00ff00ff);
    const float red[] = {1, 0, 0, 1};
    // Clip x from -1 to 0 is columns 0 and 1, clip y from 0 to 1 is rows 0 and 1. Being off
    // centre, the quarter also shows if the image were flipped on its way through the second view.
    solid_quad(-1, 0, 0, 1);  // top-left quarter
    gfx::setUniform(color, red);
    gfx::setState(kDraw);
    gfx::submit(2, solid);
    gfx::frame();

    // Red and green can only reach b through a. If the views ran in the order of submission, b
    // would be sampled from a before view 2 had drawn there.
    auto px = read_pixels(b.color, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(bgra_at(px, w, x, y), x < 2 && y < 2 ? kRed : kGreen) << x << "," << y;
}

TEST_F(GfxTest, MultisampledTargetIsResolvedBeforeItIsSampled) {
    constexpr uint16_t w = 8, h = 8;
    gfx::TextureHandle textures[] = {
        gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::BGRA8, 0x3000000000),
        gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::D24S8, 0xb000000000)};
    gfx::FrameBufferHandle msaa = gfx::createFrameBuffer(2, textures, true);
    ASSERT_TRUE(gfx::isValid(msaa));
    Target out = make_target(w, h);
    auto solid = make_program(kSolidVs, kSolidFs);
    auto image = make_program(kImageVs, kImageFs);
    auto color = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    auto sampler = gfx::createUniform("s_tex", gfx::UniformType::Sampler);

    // The multisampled frame buffer is wrapped by hand with its colour texture so that the
    // clear_view helper can be used on it like on a fixture target.
    clear_view(0, Target{msaa, textures[0]}, w, h, 0x000000ff);
    const float white[] = {1, 1, 1, 1};
    gfx::TransientVertexBuffer tvb;
    // The layout takes 12 bytes a vertex, three floats, so the nine floats below fill these three
    // vertices exactly. A larger array would write past the allocation.
    gfx::allocTransientVertexBuffer(&tvb, 3, layout);
    const float tri[] = {-1, -1, 0.5f, 1, -1, 0.5f, 1, 1, 0.5f};  // the lower right half
    std::memcpy(tvb.data, tri, sizeof tri);
    gfx::setVertexBuffer(0, &tvb);
    gfx::setUniform(color, white);
    // This draw writes depth and the red one after it only tests. Both ask for multisampling, so
    // coverage and depth are decided for single samples, and the diagonal can be partly one colour
    // and partly the other.
    gfx::setState(kDraw | gfx::kStateWriteZ | gfx::kStateDepthTestLess | gfx::kStateMsaa);
    gfx::submit(0, solid);
    // Farther than the triangle: the depth test keeps it out where both overlap.
    const float red[] = {1, 0, 0, 1};
    // 0.9 is compared with the 0.5 stored by the triangle and fails the less test there. Elsewhere
    // the quad passes, which gives the upper left half its red.
    solid_quad(-1, -1, 1, 1, 0.9f);
    gfx::setUniform(color, red);
    gfx::setState(kDraw | gfx::kStateDepthTestLess | gfx::kStateMsaa);
    gfx::submit(0, solid);

    clear_view(1, out, w, h, 0x000000ff);
    gfx::setVertexBuffer(0, quad_vb);
    gfx::setIndexBuffer(quad_ib);
    // Samples the multisampled colour texture directly. View 1 runs after view 0, so the samples
    // have to be merged into single pixels between the two.
    gfx::setTexture(0, sampler, textures[0], gfx::kSamplerPoint);
    gfx::setState(kDraw);
    gfx::submit(1, image);
    gfx::frame();

    auto px = read_pixels(out.color, w, h);
    // The triangle's diagonal runs from the bottom left to the top right; a
    // pixel it crosses is partly white and partly red, which the resolve
    // blends.
    int partial = 0;
    for (int i = 0; i < w; ++i) {
        // Walks the diagonal from (0, 7) at the bottom left to (7, 0) at the top right.
        uint32_t c = bgra_at(px, w, i, h - 1 - i);
        // Green tells the colours apart: white carries 255, while red and the black background
        // carry 0. A value in between means that white covered just some of the samples.
        uint8_t g = uint8_t(c >> 8);
        if (g > 0 && g < 255) ++partial;
    }
    // One blended pixel is enough. The exact count and shade depend on where the samples sit, and
    // without multisampling the count would be 0.
    EXPECT_GT(partial, 0);
    EXPECT_EQ(bgra_at(px, w, w - 1, h - 1), argb(255, 255, 255, 255));
    EXPECT_EQ(bgra_at(px, w, 0, 0), kRed);
}

// The nearer draw goes first, so without a working depth test the later red one would simply paint
// over it.
TEST_F(GfxTest, DepthTestKeepsTheNearerDraw) {
    constexpr uint16_t w = 4, h = 4;
    gfx::TextureHandle textures[] = {
        gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::BGRA8, gfx::kTextureRt | gfx::kTextureReadBack),
        gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::D24S8, gfx::kTextureRt | gfx::kTextureRtWriteOnly)};
    gfx::FrameBufferHandle fb = gfx::createFrameBuffer(2, textures, true);
    ASSERT_TRUE(gfx::isValid(fb));
    auto solid = make_program(kSolidVs, kSolidFs);
    auto color = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    clear_view(0, Target{fb, textures[0]}, w, h, 0x000000ff);
    const float green[] = {0, 1, 0, 1};
    const float red[] = {1, 0, 0, 1};
    constexpr uint64_t state = kDraw | gfx::kStateWriteZ | gfx::kStateDepthTestLess;
    // Two allocations, so that both draws keep their own vertices until the frame runs. Refilling
    // one buffer after the first submit would change what that draw reads.
    gfx::TransientVertexBuffer near, far;
    gfx::allocTransientVertexBuffer(&near, 6, layout);
    gfx::allocTransientVertexBuffer(&far, 6, layout);
    auto fill = [](gfx::TransientVertexBuffer& tvb, float z) {
        // Two triangles written out as six vertices, since no index buffer is set: 18 floats, 72
        // bytes, exactly what each allocation holds.
        const float v[] = {-1, -1, z, 1, -1, z, 1, 1, z, -1, -1, z, 1, 1, z, -1, 1, z};
        std::memcpy(tvb.data, v, sizeof v);
    };
    // A negative depth is visible only because clip depth runs from -1 to 1, the homogeneousDepth
    // checked in the first test. With a range from 0 to 1 this quad would be clipped away and red
    // would win.
    fill(near, -0.5f);
    fill(far, 0.5f);
    gfx::setVertexBuffer(0, &near);
    gfx::setUniform(color, green);
    gfx::setState(state);
    gfx::submit(0, solid);
    gfx::setVertexBuffer(0, &far);
    gfx::setUniform(color, red);
    gfx::setState(state);
    gfx::submit(0, solid);
    gfx::frame();
    auto px = read_pixels(textures[0], w, h);
    EXPECT_EQ(bgra_at(px, w, 2, 2), kGreen);
}

TEST_F(GfxTest, InstancedRectanglesFrom80ByteRecords) {
    constexpr uint16_t w = 16, h = 16;
    Target t = make_target(w, h);
    auto prog = make_program(kRectVs, kRectFs);
    auto view_size = gfx::createUniform("u_viewSize", gfx::UniformType::Vec4);
    clear_view(0, t, w, h, 0x000000ff);
    struct Record {
        float rect[4], color[4], pad[12];
    };
    // The stride passed below is 80 and the array is copied in one piece, so the struct must have
    // exactly this size, with no padding: 4 + 4 + 12 floats.
    static_assert(sizeof(Record) == 80);
    const Record records[] = {
        {{0, 0, 4, 4}, {1, 0, 0, 1}, {}},
        {{8, 2, 12, 6}, {0, 1, 0, 1}, {}},
        {{2, 10, 16, 16}, {0, 0, 1, 1}, {}},
    };
    // The answer is capped by the request, so 3 means that all three records fit. It is asked
    // first because an allocation that doesn't fit gives no memory to copy into.
    ASSERT_EQ(gfx::getAvailInstanceDataBuffer(3, 80), 3u);
    gfx::InstanceDataBuffer idb;
    gfx::allocInstanceDataBuffer(&idb, 3, 80);
    std::memcpy(idb.data, records, sizeof records);
    const float size[] = {w, h, 1, 0};
    gfx::setUniform(view_size, size);
    gfx::setVertexBuffer(0, quad_vb);
    gfx::setIndexBuffer(quad_ib);
    // One submit draws the quad once for each of the three records, which supply the rectangle and
    // the colour.
    gfx::setInstanceDataBuffer(&idb);
    gfx::setState(kDraw);
    gfx::submit(0, prog);
    gfx::frame();
    auto px = read_pixels(t.color, w, h);
    EXPECT_EQ(bgra_at(px, w, 0, 0), kRed);
    EXPECT_EQ(bgra_at(px, w, 3, 3), kRed);
    // Rectangles are left, top, right, bottom in pixels, with right and bottom excluded: {0, 0, 4,
    // 4} covers (3, 3) but not (4, 4). The green and blue checks below test the same rule on other
    // edges.
    EXPECT_EQ(bgra_at(px, w, 4, 4), kBlack);
    EXPECT_EQ(bgra_at(px, w, 8, 2), kGreen);
    EXPECT_EQ(bgra_at(px, w, 11, 5), kGreen);
    EXPECT_EQ(bgra_at(px, w, 12, 5), kBlack);
    EXPECT_EQ(bgra_at(px, w, 2, 10), kBlue);
    EXPECT_EQ(bgra_at(px, w, 15, 15), kBlue);
    EXPECT_EQ(bgra_at(px, w, 1, 10), kBlack);
}

TEST_F(GfxTest, TransientMemoryShrinksAsTheFrameUsesItAndComesBack) {
    const uint32_t pool = 0x200000;
    // Asking for the maximum returns what is left: 2097152 / 12 = 174762 whole vertices, with 8
    // bytes over. This needs a frame in which nothing transient was allocated yet.
    EXPECT_EQ(gfx::getAvailTransientVertexBuffer(UINT32_MAX, layout), pool / 12);
    EXPECT_EQ(gfx::getAvailTransientVertexBuffer(10, layout), 10u);
    EXPECT_EQ(gfx::getAvailTransientIndexBuffer(UINT32_MAX), 0x10000u / 2);

    gfx::TransientVertexBuffer tvb;
    gfx::allocTransientVertexBuffer(&tvb, 1000, layout);
    ASSERT_NE(tvb.data, nullptr);
    EXPECT_EQ(tvb.size, 12000u);
    // Instance data shares the vertex pool; its records start at a multiple of the stride.
    uint32_t instances = gfx::getAvailInstanceDataBuffer(UINT32_MAX, 80);
    // (2097152 - 12000) / 80 = 26064 whole records. The 12000 bytes used so far are already a
    // multiple of 80, so aligning the start costs nothing here.
    EXPECT_EQ(instances, (pool - 12000) / 80);
    gfx::InstanceDataBuffer idb;
    gfx::allocInstanceDataBuffer(&idb, instances, 80);
    ASSERT_NE(idb.data, nullptr);
    EXPECT_EQ(idb.offset % 80, 0u);
    // 12000 + 26064 * 80 = 2097120, which leaves 32 bytes, too few for one record. Allocating
    // anyway gives a null data pointer, so callers have to check it or ask for the available count
    // first.
    EXPECT_EQ(gfx::getAvailInstanceDataBuffer(UINT32_MAX, 80), 0u);
    gfx::allocInstanceDataBuffer(&idb, 1, 80);
    EXPECT_EQ(idb.data, nullptr);

    gfx::TransientIndexBuffer tib;
    // Takes all 32768 two-byte indices. The index pool is separate, so the full vertex pool above
    // doesn't reduce it.
    gfx::allocTransientIndexBuffer(&tib, 0x10000 / 2);
    ASSERT_NE(tib.data, nullptr);
    EXPECT_EQ(gfx::getAvailTransientIndexBuffer(1), 0u);
    gfx::allocTransientIndexBuffer(&tib, 1);
    EXPECT_EQ(tib.data, nullptr);

    // The frame makes both pools whole again. Transient memory is for one frame, and pointers into
    // it must not be used after this.
    gfx::frame();
    EXPECT_EQ(gfx::getAvailTransientVertexBuffer(UINT32_MAX, layout), pool / 12);
    EXPECT_EQ(gfx::getAvailTransientIndexBuffer(UINT32_MAX), 0x10000u / 2);
}

TEST_F(GfxTest, UniformsAreCapturedAtEachSubmitAndSharedByName) {
    constexpr uint16_t w = 4, h = 2;
    Target t = make_target(w, h);
    auto prog = make_program(kSolidVs, kSolidFs);
    auto first = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    auto second = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    // Creating the same name again returns the same handle and adds a reference, so each create
    // needs its own destroy.
    EXPECT_EQ(first.idx, second.idx);
    gfx::destroy(first);  // the other reference keeps it
    clear_view(0, t, w, h, 0x000000ff);
    const float red[] = {1, 0, 0, 1};
    const float blue[] = {0, 0, 1, 1};
    solid_quad(-1, -1, 0, 1);
    gfx::setUniform(second, red);
    gfx::setState(kDraw);
    gfx::submit(0, prog);
    solid_quad(0, -1, 1, 1);
    // The same uniform gets a second value before the frame runs. If values were looked up at draw
    // time instead of at submit, the left half would come out blue too.
    gfx::setUniform(second, blue);
    gfx::setState(kDraw);
    gfx::submit(0, prog);
    gfx::frame();
    auto px = read_pixels(t.color, w, h);
    EXPECT_EQ(bgra_at(px, w, 0, 0), kRed);
    EXPECT_EQ(bgra_at(px, w, 1, 1), kRed);
    EXPECT_EQ(bgra_at(px, w, 2, 0), kBlue);
    EXPECT_EQ(bgra_at(px, w, 3, 1), kBlue);
}

TEST_F(GfxTest, R8TextureUpdatedInASubRectangleWithOddWidth) {
    constexpr uint16_t w = 5, h = 3;
    // Rows of 5 bytes without padding. OpenGL by default expects rows to start at multiples of 4
    // bytes, so a wrong upload alignment would shift the later rows.
    std::vector<uint8_t> zero(w * h, 0);
    auto tex = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::R8,
                                    gfx::kSamplerPoint | gfx::kSamplerUClamp | gfx::kSamplerVClamp,
                                    gfx::copy(zero.data(), uint32_t(zero.size())));
    ASSERT_TRUE(gfx::isValid(tex));
    // A 3 x 2 patch at (1, 1) from rows 4 bytes apart, then a 1 x 1 at (4, 0).
    const uint8_t patch[] = {10, 20, 30, 99, 40, 50, 60};
    gfx::updateTexture2D(tex, 0, 0, 1, 1, 3, 2, gfx::copy(patch, sizeof patch), 4);
    const uint8_t one[] = {77};
    gfx::updateTexture2D(tex, 0, 0, 4, 0, 1, 1, gfx::copy(one, 1));

    Target t = make_target(w, h);
    auto image = make_program(kImageVs, kImageFs);
    auto sampler = gfx::createUniform("s_tex", gfx::UniformType::Sampler);
    clear_view(0, t, w, h, 0x000000ff);
    gfx::setVertexBuffer(0, quad_vb);
    gfx::setIndexBuffer(quad_ib);
    gfx::setTexture(0, sampler, tex);  // its own point sampling
    gfx::setState(kDraw);
    gfx::submit(0, image);
    gfx::frame();
    auto px = read_pixels(t.color, w, h);
    // A single-channel texture is sampled into red, the third byte of a BGRA pixel, which is why
    // the check reads offset 2.
    const uint8_t want[h][w] = {{0, 0, 0, 0, 77}, {0, 10, 20, 30, 0}, {0, 40, 50, 60, 0}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(px[(size_t(y) * w + x) * 4 + 2], want[y][x]) << x << "," << y;
}

TEST_F(GfxTest, ReadBackOfADestroyedTextureNeverWrites) {
    Target t = make_target(2, 2);
    clear_view(0, t, 2, 2, 0xffffffff);
    gfx::frame();
    // With latency the answer falls due later than the next frame, so the read is still pending
    // when the texture is destroyed.
    gfx::testing::setReadBackLatency(3);
    // 0xEE differs from the 0xff the target was cleared to, so even one byte written by the read
    // would show.
    std::vector<uint8_t> px(16, 0xEE);
    uint32_t ready = gfx::readTexture(t.color, px.data());
    // Affects later reads only. The one already queued keeps its due frame, as the next line
    // checks.
    gfx::testing::setReadBackLatency(0);
    EXPECT_LT(gfx::frame(), ready);
    gfx::destroy(t.fb);  // owns the texture
    // Runs on past the latency of 3, so a read that had survived the destroy would have written by
    // now.
    for (int i = 0; i < 4; ++i) gfx::frame();
    EXPECT_EQ(px, std::vector<uint8_t>(16, 0xEE));

    Target u = make_target(2, 2);
    uint8_t byte[16];
    std::memset(byte, 0xEE, sizeof byte);
    gfx::readTexture(u.color, byte);
    // The same rule without latency: the read would be answered by the very next frame, yet the
    // destroy called before it already cancels it.
    gfx::destroy(u.color);
    gfx::frame();
    EXPECT_EQ(byte[0], 0xEE);
}

TEST_F(GfxTest, BlitCopiesARegion) {
    Target src = make_target(4, 4, gfx::kTextureRt);
    auto dst = gfx::createTexture2D(4, 4, false, 1, gfx::TextureFormat::BGRA8,
                                    gfx::kTextureBlitDst | gfx::kTextureReadBack);
    clear_view(0, src, 4, 4, 0x0000ffff);
    // The destination gives only its corner, with size 0 x 0, and the source gives the 2 x 1
    // region, so (1, 2) and (2, 2) are written. View 1 puts the copy after the clear in view 0.
    gfx::blit(1, gfx::TextureRegion(dst, 1, 2, 0, 0), gfx::TextureRegion(src.color, 0, 0, 2, 1));
    gfx::frame();
    auto px = read_pixels(dst, 4, 4);
    EXPECT_EQ(bgra_at(px, 4, 1, 2), kBlue);
    EXPECT_EQ(bgra_at(px, 4, 2, 2), kBlue);
    // The destination was created without data and is expected to read as zero, alpha included,
    // wherever the copy didn't reach.
    EXPECT_EQ(bgra_at(px, 4, 3, 2), 0u);
    EXPECT_EQ(bgra_at(px, 4, 1, 3), 0u);
}

TEST_F(GfxTest, ResourcesDestroyedAfterSubmitStillServeTheirFrame) {
    constexpr uint16_t w = 2, h = 2;
    Target t = make_target(w, h);
    auto prog = make_program(kSolidVs, kSolidFs);
    auto color = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    clear_view(0, t, w, h, 0x000000ff);
    const float red[] = {1, 0, 0, 1};
    gfx::setVertexBuffer(0, quad_vb);  // the unit quad covers the top-right quarter of clip space
    gfx::setIndexBuffer(quad_ib);
    gfx::setUniform(color, red);
    gfx::setState(kDraw);
    gfx::submit(0, prog);
    // The draw is recorded but not yet run. The handles are given up here, while the resources
    // behind them have to last until the frame below has used them.
    gfx::destroy(prog);
    gfx::destroy(quad_vb);
    gfx::destroy(quad_ib);
    gfx::destroy(color);
    gfx::frame();
    auto px = read_pixels(t.color, w, h);
    EXPECT_EQ(bgra_at(px, w, 1, 0), kRed);
    EXPECT_EQ(bgra_at(px, w, 0, 1), kBlack);
}

// The first text has a stage tag but doesn't compile, the second would compile but has no tag.
// Both lengths leave out the terminating zero.
TEST_F(GfxTest, BrokenShadersGiveInvalidHandles) {
    constexpr char bad[] = "FSH\n#version 300 es\nvoid main() { this is not glsl }\n";
    constexpr char untagged[] = "#version 300 es\nvoid main() {}\n";
    EXPECT_FALSE(gfx::isValid(gfx::createShader(gfx::makeRef(bad, sizeof bad - 1))));
    EXPECT_FALSE(gfx::isValid(gfx::createShader(gfx::makeRef(untagged, sizeof untagged - 1))));
    EXPECT_FALSE(gfx::isValid(make_program(kSolidVs, bad)));
    EXPECT_FALSE(gfx::isValid(make_program(kSolidFs, kSolidVs)));  // stages swapped
    // Shows that the failures above come from the shaders and not from the helper, and that they
    // leave the layer usable.
    EXPECT_TRUE(gfx::isValid(make_program(kSolidVs, kSolidFs)));
}

TEST_F(GfxTest, SwapChainWithoutAWindowRaisesFatal2OnTheNextFrame) {
    gfx::SwapChainDesc desc;
    desc.nwh = 0x1234;
    desc.width = 64;
    desc.height = 32;
    desc.colorFormat = gfx::TextureFormat::BGRA8;
    gfx::FrameBufferHandle fb = gfx::createSwapChain(desc);
    // The handle is valid although the number given as a window is none. Failure is reported
    // through the callback during a frame, so a valid handle doesn't prove that a swap chain
    // exists.
    ASSERT_TRUE(gfx::isValid(fb));
    EXPECT_TRUE(callback.fatals.empty());
    // An update in the same frame as the creation must not lead to a second fatal.
    gfx::updateSwapChain(fb, desc);
    gfx::frame();
    ASSERT_EQ(callback.fatals.size(), 1u);
    EXPECT_EQ(callback.fatals[0].first, 2);
    EXPECT_EQ(callback.fatals[0].second, "Failed to create swap chain.");
    gfx::frame();
    EXPECT_EQ(callback.fatals.size(), 1u);  // once
    // The frame buffer stays usable as a target.
    gfx::setViewFrameBuffer(0, fb);
    gfx::touch(0);
    gfx::frame();
    gfx::destroy(fb);
    gfx::frame();
}

TEST_F(GfxTest, TestsCanInjectAFatal) {
    // Unlike the swap chain failure, this reaches the callback at once, without a frame.
    gfx::testing::raiseFatal(gfx::Fatal::DeviceLost, "Device lost.");
    ASSERT_EQ(callback.fatals.size(), 1u);
    EXPECT_EQ(callback.fatals[0].first, 4);
}

TEST(GfxStart, RestartsAndRefusesUnknownRenderers) {
    gfx::Init init;
    init.type = gfx::RendererType::Direct3D11;
    EXPECT_FALSE(gfx::init(init));
    // Count leaves the choice of renderer to the layer, and the vendor id asks for the software
    // rasterizer.
    init.type = gfx::RendererType::Count;
    init.vendorId = gfx::kPciIdSoftwareRasterizer;
    // The second round proves that shutdown leaves nothing behind that would stop a new start.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(gfx::init(init));
        EXPECT_FALSE(gfx::init(init));  // already running
        gfx::shutdown();
        EXPECT_EQ(gfx::getCaps(), nullptr);
        EXPECT_EQ(gfx::getRendererType(), gfx::RendererType::Count);
    }
    // The failure is used up by the next init, so the one after it succeeds. A failed init leaves
    // nothing running and needs no shutdown.
    gfx::testing::failNextInits(1);
    EXPECT_FALSE(gfx::init(init));
    ASSERT_TRUE(gfx::init(init));
    gfx::shutdown();
}

}  // namespace
}  // namespace zt::test

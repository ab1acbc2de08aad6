// Drawing into an X11 window: run on a virtual X server (xvfb-run), the
// window's contents are read back from the server.
#include <gtest/gtest.h>

#include "gfx_fixture.h"
#include "x11_pixel.h"

namespace zt::test {
namespace {

// Draws into an X11 window through a swap chain and compares the server's pixels, or the fatal
// errors reported to the callback, with what was submitted. The window is created and synced
// before the graphics fixture starts, and it is destroyed only after that fixture has ended, so
// that it outlives whatever draws into it. Work is submitted first and its outcome is checked
// after gfx::frame. Without a display the test is skipped and TearDown returns at once.
class WindowTest : public GfxTest {
protected:
    void SetUp() override {
        x = XOpenDisplay(nullptr);
        if (x == nullptr) GTEST_SKIP() << "no X display";
        window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(x, window);
        XSync(x, False);
        GfxTest::SetUp();
    }
    void TearDown() override {
        if (x == nullptr) return;
        GfxTest::TearDown();
        XDestroyWindow(x, window);
        XCloseDisplay(x);
    }

    uint32_t window_pixel(int px, int py, uint32_t want) { return x11_window_pixel(x, window, px, py, want); }

    // Serves both creation and resizing, so the two descriptions differ only in their size.
    gfx::SwapChainDesc desc_for(uint64_t nwh, uint32_t w, uint32_t h) {
        gfx::SwapChainDesc desc;
        desc.nwh = nwh;
        desc.width = w;
        desc.height = h;
        desc.colorFormat = gfx::TextureFormat::BGRA8;
        desc.depthFormat = gfx::TextureFormat::Count;
        desc.reserved0 = 2;
        desc.reserved1 = 2;
        return desc;
    }

    static constexpr uint16_t kWidth = 64, kHeight = 48;
    Display* x = nullptr;
    Window window = 0;
};

TEST_F(WindowTest, PictureArrivesUprightAndFollowsAResize) {
    gfx::FrameBufferHandle fb = gfx::createSwapChain(desc_for(window, kWidth, kHeight));
    ASSERT_TRUE(gfx::isValid(fb));
    gfx::frame();
    ASSERT_TRUE(callback.fatals.empty()) << callback.fatals[0].second;

    auto prog = make_program(kSolidVs, kSolidFs);
    auto color = gfx::createUniform("u_color", gfx::UniformType::Vec4);
    const float red[] = {1, 0, 0, 1};
    // The clear colour is written as RGBA: 0x0000ffff is opaque blue and reads back as 0x0000ff.
    clear_view(0, Target{fb, {}}, kWidth, kHeight, 0x0000ffff);
    solid_quad(-1, -1, 1, 1);
    gfx::setUniform(color, red);
    // The quad covers the whole view and the scissor cuts it to columns 0 to 15 and rows 0 to 7.
    // Pixel (15, 7) is the last red one and (16, 8) is already blue. An upside-down picture would
    // have its red in rows 40 to 47.
    gfx::setScissor(0, 0, 16, 8);
    gfx::setState(gfx::kStateWriteRgb | gfx::kStateWriteA);
    gfx::submit(0, prog);
    gfx::frame();
    EXPECT_EQ(window_pixel(2, 2, 0xff0000u), 0xff0000u);
    EXPECT_EQ(window_pixel(15, 7, 0xff0000u), 0xff0000u);
    EXPECT_EQ(window_pixel(16, 8, 0x0000ffu), 0x0000ffu);
    EXPECT_EQ(window_pixel(40, 30, 0x0000ffu), 0x0000ffu);

    // Resized in place: the handle stays and the smaller picture is drawn
    // from the window's top left.
    gfx::updateSwapChain(fb, desc_for(window, 32, 24));
    clear_view(0, Target{fb, {}}, 32, 24, 0x00ff00ff);
    gfx::frame();
    EXPECT_EQ(window_pixel(5, 5, 0x00ff00u), 0x00ff00u);
    // The last pixel of the 32x24 picture.
    EXPECT_EQ(window_pixel(31, 23, 0x00ff00u), 0x00ff00u);
    EXPECT_TRUE(callback.fatals.empty());
    gfx::destroy(fb);
    gfx::frame();
}

TEST_F(WindowTest, WindowThatIsGoneRaisesFatal2) {
    Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(x, gone);
    // Makes sure the server has destroyed the window before its id is used, so that creation meets
    // an id that no longer exists.
    XSync(x, False);
    gfx::FrameBufferHandle fb = gfx::createSwapChain(desc_for(gone, 8, 8));
    gfx::frame();
    ASSERT_EQ(callback.fatals.size(), 1u);
    EXPECT_EQ(callback.fatals[0].first, 2);
    EXPECT_EQ(callback.fatals[0].second, "Failed to create swap chain.");
    // The handle is given back even though its swap chain could not be made.
    gfx::destroy(fb);
    gfx::frame();
}

}  // namespace
}  // namespace zt::test

// Views: creation and its failures, view ids, status, scenes, resizes,
// release and screenshots.
#include "view/view.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/log_capture.h"
#include "view/graphics_device.h"
#include "view/theme.h"
#include "view_fixture.h"

namespace zt::test {
namespace {

using view::View;

// The level must match exactly and the text must begin with the prefix; a line shorter than the
// prefix compares unequal and is not counted. The colon in "map view graphics: " keeps start lines
// apart from "map view graphics shut down", so the two can be counted separately.
int count_lines(LogCapture& log, int level, const std::string& prefix) {
    int n = 0;
    for (auto& [l, t] : log.lines())
        if (l == level && t.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

class ViewTest : public ViewFixture {};

TEST_F(ViewTest, TwoViewsShareOneDeviceAndReportTheirStatus) {
    // Declared outside the inner block so that it outlives both views; the shutdown line is logged
    // while they are destroyed at the closing brace.
    LogCapture log;
    {
        auto a = make(desc(64, 48));
        auto b = make(desc(32, 32));
        ASSERT_TRUE(a && b);
        EXPECT_TRUE(a->graphics_ready);
        EXPECT_NE(a->view_id_base, b->view_id_base);
        zt_view_status s;
        // Filled with a non-zero pattern so that a field which status() leaves unwritten fails the
        // zero checks below instead of passing by luck.
        std::memset(&s, 0xAB, sizeof s);
        a->status(s);
        EXPECT_EQ(s.renderer, uint32_t(gfx::RendererType::OpenGLES));
        EXPECT_EQ(std::string(s.adapter), view::graphics_adapter_name());
        EXPECT_FALSE(std::string(s.adapter).empty());
        EXPECT_EQ(s.device_lost, 0u);
        EXPECT_EQ(s.warp, 1u);
        EXPECT_EQ(s.reserved, 0u);
        EXPECT_EQ(s.frames, 0u);
        EXPECT_EQ(s.skipped, 0u);
        EXPECT_EQ(s.last_frame_ms, 0.0);
        // Two views are alive but the start was logged once: the second joined the running device.
        EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics: "), 1);
    }
    EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics shut down"), 1);
    // Null capabilities mean the device is stopped, which here takes the end of both views.
    EXPECT_EQ(gfx::getCaps(), nullptr);
}

TEST_F(ViewTest, StatusCutsTheAdapterNameOnACharacterBoundary) {
    auto v = make(desc(8, 8));
    ASSERT_TRUE(v);
    // 63 two-byte characters and a third byte: 127 bytes hold 63 of them.
    v->adapter_name = "x";
    for (int i = 0; i < 80; ++i) v->adapter_name += "\xC3\xA9";
    zt_view_status s;
    v->status(s);
    EXPECT_EQ(std::strlen(s.adapter), 127u);
    EXPECT_EQ(std::string(s.adapter), v->adapter_name.substr(0, 127));
    // Without the leading "x" the text is 81 two-byte characters, 162 bytes. A cut at 127 would
    // keep half of the 64th character, so the copy ends at 63 * 2 = 126. With the "x" the same 63
    // characters end at 1 + 126 = 127 and fill the room exactly.
    v->adapter_name = "\xC3\xA9";
    for (int i = 0; i < 80; ++i) v->adapter_name += "\xC3\xA9";
    v->status(s);
    EXPECT_EQ(std::strlen(s.adapter), 126u);
}

// Each failure must return null, fill in status and error, and give back whatever hold on the
// device it took on the way. No other view is alive here, so a leaked reference would show as
// non-null capabilities.
TEST_F(ViewTest, FailedCreationsKeepNoReference) {
    struct Case {
        zt_view_desc d;
        const char* error;
    };
    // Must stay alive as long as the table below, whose entries keep its c_str() pointer.
    const std::string swap_chain = "the graphics surface could not be created: Failed to create swap chain.";
    // An id no X server hands out (the top bits are the client's base).
    const uint64_t unknown = 0x3ffffffe;
    // The rows follow the order of the checks: size first, then a null handle, then the creation
    // of the surface itself. A zero handle and an unknown one therefore end in different messages.
    const Case cases[] = {
        {desc(0, 48), "bad view size"},
        {desc(64, 16385), "bad view size"},
        {desc(64, 48, 1, ZT_SURFACE_HWND, 0), "native_handle is NULL"},
        {desc(64, 48, 1, ZT_SURFACE_METAL_LAYER, 0), "native_handle is NULL"},
        {desc(64, 48, 1, ZT_SURFACE_HWND, unknown), swap_chain.c_str()},
        {desc(64, 48, 1, ZT_SURFACE_METAL_LAYER, unknown), swap_chain.c_str()},
        {desc(64, 48, 1, ZT_SURFACE_SWAP_CHAIN_PANEL, 0x1234), swap_chain.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.d.surface) + " " + std::to_string(c.d.width) + "x" + std::to_string(c.d.height));
        // Fresh for each case, so that a result left over from the previous one cannot satisfy the
        // checks.
        int32_t status = 0;
        std::string error;
        EXPECT_EQ(view::create_view(c.d, ZT_GFX_WARP, status, error), nullptr);
        // Creation reports even a bad size as a graphics error, while resize() answers the same
        // sizes with ZT_ERR_ARGUMENT.
        EXPECT_EQ(status, ZT_ERR_GRAPHICS);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(gfx::getCaps(), nullptr);  // the device stopped again
    }
    // A renderer without the shaders of this layer: the text's are the
    // first to be missed.
    {
        gfx::testing::reportRendererType(gfx::RendererType::Direct3D11);
        int32_t status = 0;
        std::string error;
        EXPECT_EQ(view::create_view(desc(8, 8), ZT_GFX_WARP, status, error), nullptr);
        // The expectation above does not leave the test when it fails, so this line runs either
        // way and the reported renderer does not stay at Direct3D11.
        gfx::testing::reportRendererType(gfx::RendererType::Count);
        EXPECT_EQ(error, "font or text setup failed");
        EXPECT_EQ(gfx::getCaps(), nullptr);
    }
    // The start's own failure.
    gfx::testing::failNextInits(2);
    int32_t status = 0;
    std::string error;
    EXPECT_EQ(view::create_view(desc(8, 8), ZT_GFX_WARP, status, error), nullptr);
    EXPECT_EQ(status, ZT_ERR_GRAPHICS);
    EXPECT_EQ(error, "bgfx::init failed (no Direct3D 11 device, not even WARP)");
}

// Every view takes 70 consecutive ids. Three views hold 0 to 209; a fourth block would run from
// 210 to 279 and is refused.
TEST_F(ViewTest, ViewIdsComeInBlocksOfSeventy) {
    auto a = make(desc(8, 8));
    auto b = make(desc(8, 8));
    auto c = make(desc(8, 8));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->view_id_base, 0);
    EXPECT_EQ(b->view_id_base, 70);
    EXPECT_EQ(c->view_id_base, 140);
    int32_t status = 0;
    std::string error;
    // Called directly because make() itself expects success.
    EXPECT_EQ(view::create_view(desc(8, 8), ZT_GFX_WARP, status, error), nullptr);
    EXPECT_EQ(status, ZT_ERR_GRAPHICS);
    EXPECT_EQ(error, "no free bgfx views (too many views)");
    // Ending the middle view frees ids 70 to 139, and the next creation must fill that gap
    // although the blocks on both sides are still taken.
    b.reset();
    auto d = make(desc(8, 8));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->view_id_base, 70);
}

TEST_F(ViewTest, CreationCopiesTheDescriptor) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Creation replaces a scale that is zero, negative or not finite with 1 and goes on; resize()
    // refuses such values.
    for (const float s : {0.0f, -2.0f, nan, inf}) {
        auto v = make(desc(16, 8, s));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->scale, 1.0f) << s;
    }
    // Set before make(), because the view builds its first scene during creation.
    factory() = [](uint32_t k) { return std::make_unique<ScriptScene>(k, kRed); };
    zt_view_desc d = desc(300, 200, 2.0f);
    // Any non-zero value should read as on, so a value other than 1 is used.
    d.vsync = 7;
    auto v = make(d);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->vsync);
    EXPECT_EQ(v->width, 300u);
    EXPECT_EQ(v->scale, 2.0f);
    ASSERT_TRUE(v->scene);
    // Scenes are sized in logical units, pixels divided by scale: 300 / 2 = 150 and 200 / 2 = 100.
    EXPECT_EQ(v->scene->width, 150.0f);
    EXPECT_EQ(v->scene->height, 100.0f);
    // Sized, not configured.
    EXPECT_EQ(static_cast<ScriptScene&>(*v->scene).configures, 0);
    EXPECT_TRUE(v->visible && v->dirty && v->resync);
    // A time before the clock's start, as no frame has been drawn yet.
    EXPECT_EQ(v->last_draw, -1.0);
}

TEST_F(ViewTest, SmallPicturesInBothThemes) {
    auto v = make(desc(64, 48));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->frame(0), 0);
    // Kept to show further down that screenshots do not count as drawn frames.
    const uint32_t drawn = v->frames_drawn;
    const Png dark = shot(*v, "view-64x48-0");
    EXPECT_TRUE(near(dark.at(0, 0), {10, 13, 20, 255}, 0));
    v->set_theme(*view::builtin_theme(1));
    EXPECT_TRUE(v->dirty);
    // No frame() runs between set_theme() and this shot, so the screenshot has to draw the new
    // theme itself.
    const Png light = shot(*v, "view-64x48-1");
    EXPECT_TRUE(near(light.at(0, 0), {0, 0, 0, 255}, 0));
    EXPECT_EQ(v->frames_drawn, drawn);

    auto tiny = make(desc(1, 1));
    ASSERT_TRUE(tiny);
    // This view has never had a frame; the screenshot alone must produce its single pixel.
    const Png one = shot(*tiny);
    EXPECT_EQ(one.width, 1u);
    EXPECT_TRUE(near(one.at(0, 0), {10, 13, 20, 255}, 0));
}

TEST_F(ViewTest, ScreenshotPaths) {
    auto v = make(desc(16, 12));
    ASSERT_TRUE(v);
    std::string error;
    const std::string missing = (folder_ / "no such folder" / "a.png").string();
    EXPECT_EQ(v->screenshot(missing, error), ZT_ERR_IO);
    EXPECT_EQ(error, "cannot write " + missing);
    // A failed write must not create the missing folder or leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The name holds two-byte and three-byte UTF-8 characters and a space; it must reach the file
    // system unchanged, since read_png opens the same bytes.
    const std::string utf8 = (folder_ / "\xC3\xA9t\xC3\xA9 \xE2\x98\x80.png").string();
    EXPECT_EQ(v->screenshot(utf8, error), 0) << error;
    EXPECT_EQ(read_png(utf8).width, 16u);
    // An off-screen view pictures its own surface.
    EXPECT_FALSE(v->screenshot_target.exists());
}

TEST_F(ViewTest, SceneChangesAndTheirRefusals) {
    factory() = [](uint32_t k) -> std::unique_ptr<view::Scene> {
        // A null scene stands for a known kind that cannot be built yet. Kind 10 therefore gives
        // "not implemented", while 11 is refused as unknown.
        if (k == 5 || k == 10) return nullptr;
        return std::make_unique<ScriptScene>(k, kRed);
    };
    auto v = make(desc(32, 24));
    ASSERT_TRUE(v);
    view::Scene* first = v->scene.get();
    std::string error;
    EXPECT_EQ(v->set_scene(11, nullptr, error), ZT_ERR_ARGUMENT);
    EXPECT_EQ(error, "unknown scene");
    EXPECT_EQ(v->set_scene(10, nullptr, error), ZT_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(error, "this scene comes with a later work package");
    // A size of 3 cannot even hold the size field; 25, tried next, is one byte more than the full
    // record of 24.
    zt_scene_options bad{3, 0, 0, 0, 0, 0};
    EXPECT_EQ(v->set_scene(1, &bad, error), ZT_ERR_ARGUMENT);
    EXPECT_EQ(error, "zt_scene_options.size is wrong");
    bad.size = 25;
    EXPECT_EQ(v->set_scene(1, &bad, error), ZT_ERR_ARGUMENT);
    // After four refusals the view still shows the very same scene object.
    EXPECT_EQ(v->scene.get(), first);

    // A short record keeps the defaults beyond it; window_s 0 becomes 60.
    zt_scene_options shortened{12, 1, 0, 7, 7, 7};
    // Twelve bytes cover the first three fields, so three_d = 1 and window_s = 0 are read. The
    // sevens lie beyond the stated size and must not be; reserved0 keeps its default of -1, and
    // the stored size becomes the full 24.
    ASSERT_EQ(v->set_scene(1, &shortened, error), 0);
    const zt_scene_options& o = v->scene->options;
    EXPECT_EQ(o.size, 24u);
    EXPECT_EQ(o.three_d, 1u);
    EXPECT_EQ(o.window_s, 60);
    EXPECT_EQ(o.reserved0, -1);
    EXPECT_EQ(o.reserved2, 0u);
    EXPECT_EQ(v->scene->width, 32.0f);
    // Shown: the old scene waits for the capture; a second change deletes
    // its replaced scene at once.
    EXPECT_EQ(v->previous_scene.get(), first);
    view::Scene* second = v->scene.get();
    ASSERT_EQ(v->set_scene(2, nullptr, error), 0);
    // The first scene is still the one on the surface, as no frame has run since, so it stays the
    // start of the fade.
    EXPECT_EQ(v->previous_scene.get(), first);
    // The pointer is compared but must not be followed, as its scene is already deleted.
    EXPECT_NE(v->scene.get(), second);

    // Hidden: no capture follows.
    v->frame(0);
    v->set_visible(false);
    ASSERT_EQ(v->set_scene(3, nullptr, error), 0);
    EXPECT_EQ(v->previous_scene, nullptr);

    // The same kind only reconfigures.
    view::Scene* third = v->scene.get();
    v->clock = 2.0;
    ASSERT_EQ(v->set_scene(3, nullptr, error), 0);
    EXPECT_EQ(v->scene.get(), third);
    // One call came with the change to kind 3 and one with this repeat; creation alone makes none.
    EXPECT_EQ(static_cast<ScriptScene*>(third)->configures, 2);
    // The hold runs 0.45 s from the view's clock: 2.0 + 0.45.
    EXPECT_DOUBLE_EQ(v->hold_until, 2.45);
}

TEST_F(ViewTest, OptionsSettersAndVisibility) {
    auto v = make(desc(16, 16));
    ASSERT_TRUE(v);
    v->frame(0);
    EXPECT_FALSE(v->dirty);
    zt_view_options o = view::kDefaultViewOptions;
    for (const float t : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
        o.text_scale = t;
        v->blocked = true;
        // Each flag is put to the opposite of what is expected, so that the checks prove
        // set_options() changed it in every round.
        v->resync = v->dirty = false;
        v->set_options(o);
        EXPECT_EQ(v->options.text_scale, 1.0f);
        EXPECT_FALSE(v->blocked);
        EXPECT_TRUE(v->resync && v->dirty);
    }
    o.text_scale = 1.5f;
    v->set_options(o);
    EXPECT_EQ(v->options.text_scale, 1.5f);

    v->dirty = false;
    v->set_visible(true);  // no change
    EXPECT_FALSE(v->dirty);
    // Set by hand to imitate a view in the middle of compositing; hiding must drop all three, or
    // the work would seem pending when the view is shown again.
    v->compositing_active = v->full_pass_pending = v->warm_pending = true;
    v->set_visible(false);
    EXPECT_FALSE(v->compositing_active || v->full_pass_pending || v->warm_pending);
    v->set_visible(true);
    EXPECT_TRUE(v->dirty);

    v->invalidate();
    EXPECT_TRUE(v->dirty);
    v->frames_seen = 5;
    v->resync = false;
    // Detaching counts as a change of source even when no monitor was attached: the frame count
    // starts over and the scene is fed again.
    v->attach(nullptr);
    EXPECT_EQ(v->frames_seen, 0u);
    EXPECT_TRUE(v->resync);
}

TEST_F(ViewTest, Resizes) {
    factory() = [](uint32_t k) { return std::make_unique<ScriptScene>(k, kRed); };
    auto v = make(desc(64, 48));
    ASSERT_TRUE(v);
    v->frame(0);
    std::string error;
    EXPECT_EQ(v->resize(64, 48, 1.0f, error), 0);
    EXPECT_FALSE(v->dirty);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Bad {
        uint32_t w, h;
        float s;
    };
    // Sizes and scales are checked before anything is stored, so width, height and scale keep
    // their old values after each refusal.
    for (const Bad& b : {Bad{0, 48, 1}, Bad{64, 16385, 1}, Bad{64, 48, 0}, Bad{64, 48, nan}, Bad{64, 48, inf}}) {
        error.clear();
        EXPECT_EQ(v->resize(b.w, b.h, b.s, error), ZT_ERR_ARGUMENT) << b.w << "x" << b.h << " " << b.s;
        EXPECT_EQ(error, "bad view size");
        EXPECT_EQ(v->width, 64u);
        EXPECT_EQ(v->height, 48u);
        EXPECT_EQ(v->scale, 1.0f);
    }

    v->compositing_on = true;
    v->blocked = true;
    // A known clock makes the hold after a resize exact: 1.0 + 0.25 = 1.25.
    v->clock = 1.0;
    ASSERT_EQ(v->resize(300, 200, 2.0f, error), 0) << error;
    EXPECT_TRUE(v->dirty);
    EXPECT_FALSE(v->blocked);
    EXPECT_DOUBLE_EQ(v->hold_until, 1.25);
    v->compositing_on = false;
    EXPECT_EQ(v->scene->width, 150.0f);
    EXPECT_EQ(v->scene->height, 100.0f);
    const Png p = shot(*v, "view-resized-300x200-2x");
    ASSERT_EQ(p.width, 300u);
    EXPECT_EQ(p.height, 200u);
    // The last pixel of the last row proves that the logical 150 x 100 scene fills the whole 300 x
    // 200 surface.
    EXPECT_TRUE(near(p.at(299, 199), bytes(kRed), 1));

    // A surface that cannot be made again: frames rest, a screenshot
    // refuses, and a resize to the same size tries again.
    v->frame(0);
    gfx::testing::failNextFrameBuffers(1);
    EXPECT_EQ(v->resize(100, 80, 1.0f, error), ZT_ERR_GRAPHICS);
    EXPECT_EQ(error, "cannot create the off-screen surface");
    // The old surface is gone too, so the view has nothing to draw on until a resize succeeds.
    EXPECT_FALSE(gfx::isValid(v->main_frame_buffer));
    EXPECT_EQ(v->frame(0.1), 0);
    const std::string path = (folder_ / "none.png").string();
    error.clear();
    // One failure was armed and the resize used it up. The screenshot still fails, so it does not
    // try to make the surface itself.
    EXPECT_EQ(v->screenshot(path, error), ZT_ERR_GRAPHICS);
    EXPECT_EQ(error, "cannot create the off-screen surface");
    EXPECT_FALSE(std::filesystem::exists(path));
    const uint32_t drawn = v->frames_drawn;
    // With a valid surface, a resize to the same size and scale changes nothing, as at the top of
    // this test. The missing surface is what makes this call do its work, and the next frame
    // draws.
    ASSERT_EQ(v->resize(100, 80, 1.0f, error), 0) << error;
    EXPECT_TRUE(gfx::isValid(v->main_frame_buffer));
    EXPECT_EQ(v->frame(0), 0);
    EXPECT_EQ(v->frames_drawn, drawn + 1);
    EXPECT_TRUE(near(pixels(*v).rgba(99, 79), bytes(kRed), 1));
}

TEST_F(ViewTest, ReleaseOnlyWhileHidden) {
    LogCapture log;
    auto v = make(desc(32, 24));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->frame(0), 0);
    // A visible view refuses and keeps its graphics, so the caller has to hide it first.
    EXPECT_EQ(v->release_resources(), ZT_ERR_STATE);
    EXPECT_TRUE(v->graphics_ready);
    v->set_visible(false);
    EXPECT_EQ(v->frame(0.1), 0);
    EXPECT_EQ(v->release_resources(), 0);
    EXPECT_FALSE(v->graphics_ready);
    // The block of ids goes back with the graphics, so the base may differ after a restart and
    // should not be kept by callers.
    EXPECT_EQ(v->view_id_base, -1);
    EXPECT_FALSE(gfx::isValid(v->main_frame_buffer));
    EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics shut down"), 1);
    EXPECT_EQ(v->frame(0.1), 0);  // hidden: nothing starts
    EXPECT_FALSE(v->graphics_ready);

    const uint32_t drawn = v->frames_drawn;
    v->set_visible(true);
    // Showing the view starts nothing by itself; this frame brings the device back, logs the
    // second start and draws at once.
    EXPECT_EQ(v->frame(0.1), 0);
    EXPECT_TRUE(v->graphics_ready);
    EXPECT_EQ(v->frames_drawn, drawn + 1);
    EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics: "), 2);
    EXPECT_TRUE(near(pixels(*v).rgba(5, 5), {10, 13, 20, 255}, 0));

    // A screenshot of a released view starts the graphics itself.
    v->set_visible(false);
    ASSERT_EQ(v->release_resources(), 0);
    // The view is still hidden here. A frame() would rest, but a screenshot starts the graphics
    // regardless and leaves them running.
    const Png p = shot(*v);
    EXPECT_TRUE(near(p.at(1, 1), {10, 13, 20, 255}, 0));
    EXPECT_TRUE(v->graphics_ready);
}

}  // namespace
}  // namespace zt::test

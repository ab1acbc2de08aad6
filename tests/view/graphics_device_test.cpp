// The shared graphics device: reference count, start retry, fatal state,
// view-id pool and adapter texts.
#include "view/graphics_device.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "core/log_capture.h"
#include "view/gfx/gfx.h"
#include "zenthora.h"

namespace zt::view {
namespace {

using zt::test::LogCapture;

// Tests the device that views share through a reference count: acquire_graphics starts it for the
// first holder and release_graphics stops it after the last. Results are checked through return
// codes, the device's state and captured log lines, which the small helpers here search by prefix
// and suffix. The device, its fatal count and its id pool outlive a single test, so tests release
// what they acquire and compare fatal counts with a value taken beforehand. Start failures and
// fatals are injected through gfx::testing.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

int count_lines(LogCapture& log, int level, const std::string& prefix) {
    int n = 0;
    for (auto& [l, t] : log.lines())
        if (l == level && starts_with(t, prefix)) ++n;
    return n;
}

// Returns the first match at any level. If there is none the result is empty, so the suffix checks
// on it fail instead of reading a missing line.
std::string line_with(LogCapture& log, const std::string& prefix) {
    for (auto& [l, t] : log.lines())
        if (starts_with(t, prefix)) return t;
    return {};
}

bool ends_with(const std::string& s, const std::string& suffix) {
    // The length is compared first because the subtraction would wrap around for a text shorter
    // than the suffix, and compare would then throw.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(GraphicsDevice, SecondAcquireOnlyCountsAndTheLastReleaseStops) {
    LogCapture log;
    std::string error;
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    // The second acquire succeeds without starting again, so the start message is still there only
    // once.
    EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics: "), 1);
    release_graphics();
    // One holder is left, so the device must keep running after the first release.
    EXPECT_NE(gfx::getCaps(), nullptr);
    EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics shut down"), 0);
    release_graphics();
    EXPECT_EQ(gfx::getCaps(), nullptr);
    EXPECT_TRUE(log.contains(kLogInfo, "map view graphics shut down"));
    release_graphics();  // nothing held: nothing happens
    EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics shut down"), 1);
    EXPECT_TRUE(graphics_adapter_name().empty());
}

TEST(GraphicsDevice, SoftwareChoiceStartsThereWithoutRetry) {
    LogCapture log;
    std::string error;
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP | ZT_GFX_DEBUG, true, error), 0);
    EXPECT_EQ(count_lines(log, kLogWarn, "bgfx::init"), 0);
    EXPECT_TRUE(graphics_is_warp());
    std::string line = line_with(log, "map view graphics: ");
    EXPECT_TRUE(starts_with(line, "map view graphics: OpenGL ES, ")) << line;
    EXPECT_TRUE(ends_with(line, " (0x1414) (WARP)")) << line;
    // A question mark stands for an adapter without a usable name, so a real name has to differ
    // from it.
    EXPECT_NE(graphics_adapter_name(), "?");
    EXPECT_FALSE(graphics_adapter_name().empty());
    uint32_t vendor = 0;
    EXPECT_EQ(dxgi_adapter_description(vendor), graphics_adapter_name());
    EXPECT_EQ(vendor, 0x1414u);
    release_graphics();
}

TEST(GraphicsDevice, RetryTable) {
    // Each row gives the requested adapter, how many starts in a row fail, the expected return
    // code and the number of warnings. A start is tried at most twice, the second time in
    // software.
    struct Case {
        uint32_t choice;
        int failures;
        int32_t result;
        int warn_lines;
    };
    const Case cases[] = {
        {ZT_GFX_DEFAULT, 1, 0, 1},   // hardware fails, software starts
        {ZT_GFX_WARP, 1, 0, 0},      // software twice, no message
        {ZT_GFX_DEFAULT, 2, -9, 1},  // nothing starts
        {ZT_GFX_WARP, 2, -9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "choice " << c.choice << ", failures " << c.failures);
        // A new capture for each row, so that messages of earlier rows aren't counted.
        LogCapture log;
        // The failures are spent within the row: with 1 the second try succeeds, with 2 both fail.
        // None is left over to spoil the next row.
        gfx::testing::failNextInits(c.failures);
        std::string error;
        EXPECT_EQ(acquire_graphics(c.choice, false, error), c.result);
        EXPECT_EQ(count_lines(log, kLogWarn, "bgfx::init on the hardware adapter failed; retrying with WARP"),
                  c.warn_lines);
        if (c.result == 0) {
            EXPECT_TRUE(error.empty());
            // Holds for the default choice as well, because after one failure it is the software
            // retry that started.
            EXPECT_TRUE(ends_with(line_with(log, "map view graphics: "), " (WARP)"));
            release_graphics();
        } else {
            EXPECT_EQ(error, "bgfx::init failed (no Direct3D 11 device, not even WARP)");
            EXPECT_EQ(gfx::getCaps(), nullptr);
            EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics"), 0);
            release_graphics();  // the count stayed 0
            EXPECT_EQ(count_lines(log, kLogInfo, "map view graphics shut down"), 0);
        }
    }
}

TEST(GraphicsDevice, FatalsAreCountedKeptAndDeviceLossClearsAtTheNextStart) {
    LogCapture log;
    std::string error;
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    // The count is never set back, not even by a new start, so the checks below are relative to
    // this value.
    uint64_t before = graphics_fatal_count();

    // A debug check is logged like the other fatals but neither counted nor kept as the last one.
    gfx::testing::raiseFatal(gfx::Fatal::DebugCheck, "just a check");
    EXPECT_EQ(graphics_fatal_count(), before);
    EXPECT_NE(last_graphics_fatal(), "just a check");
    std::string logged = line_with(log, "bgfx fatal 0 at ");
    EXPECT_TRUE(ends_with(logged, ": just a check")) << logged;

    // The line end is stripped from the kept text, whether it is a carriage return with a line
    // feed, as here, or a line feed alone, as below.
    gfx::testing::raiseFatal(gfx::Fatal::UnableToInitialize, "Failed to create swap chain.\r\n");
    EXPECT_EQ(graphics_fatal_count(), before + 1);
    EXPECT_EQ(last_graphics_fatal(), "Failed to create swap chain.");
    EXPECT_FALSE(graphics_device_lost());

    gfx::testing::raiseFatal(gfx::Fatal::DeviceLost, "Device lost.\n");
    EXPECT_EQ(graphics_fatal_count(), before + 2);
    EXPECT_EQ(last_graphics_fatal(), "Device lost.");
    EXPECT_TRUE(graphics_device_lost());
    // Three lines for a count that rose by two: the debug check is logged at error level too.
    EXPECT_EQ(count_lines(log, kLogError, "bgfx fatal "), 3);

    // Loss leaves the holders alone; once the last lets go, a new start
    // clears the flag but not the count.
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    release_graphics();
    EXPECT_TRUE(graphics_device_lost());
    release_graphics();
    EXPECT_TRUE(graphics_device_lost());
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    EXPECT_FALSE(graphics_device_lost());
    EXPECT_EQ(graphics_fatal_count(), before + 2);
    EXPECT_EQ(last_graphics_fatal(), "Device lost.");
    release_graphics();
}

TEST(GraphicsDevice, SwapChainFailureReachesTheFatalState) {
    std::string error;
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    uint64_t before = graphics_fatal_count();
    gfx::SwapChainDesc desc;
    desc.nwh = 0x42;  // a composition panel has no counterpart here
    desc.width = 16;
    desc.height = 16;
    desc.reset = gfx::kResetComposition;
    gfx::FrameBufferHandle fb = gfx::createSwapChain(desc);
    ASSERT_TRUE(gfx::isValid(fb));
    // Creating the swap chain reports nothing yet. The failure is raised while the next frame
    // runs, so a caller has to look at the count after a frame.
    EXPECT_EQ(graphics_fatal_count(), before);
    gfx::frame();
    EXPECT_EQ(graphics_fatal_count(), before + 1);
    EXPECT_EQ(last_graphics_fatal(), "Failed to create swap chain.");
    gfx::destroy(fb);
    gfx::frame();
    release_graphics();
}

// The pool has 256 ids and hands out the lowest run that is long enough. Three runs of 70 end at
// 210, which leaves 210 to 255.
TEST(GraphicsDevice, ViewIdPoolFirstFit) {
    std::string error;
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    EXPECT_EQ(alloc_view_ids(70), 0);
    EXPECT_EQ(alloc_view_ids(70), 70);
    EXPECT_EQ(alloc_view_ids(70), 140);
    EXPECT_EQ(alloc_view_ids(70), -1);  // 46 left
    // A count of zero or less takes nothing and answers 0, which looks the same as a run starting
    // at id 0. Only -1 means failure.
    EXPECT_EQ(alloc_view_ids(0), 0);
    EXPECT_EQ(alloc_view_ids(-3), 0);
    EXPECT_EQ(alloc_view_ids(257), -1);
    free_view_ids(70, 70);
    // Fills the gap just freed, although the search could not have used it for more than 70 ids.
    EXPECT_EQ(alloc_view_ids(70), 70);
    EXPECT_EQ(alloc_view_ids(46), 210);
    EXPECT_EQ(alloc_view_ids(1), -1);
    // Frees 250 to 255, six ids. The next call covers -5 to 0 and so frees just id 0, and the two
    // allocations after it find exactly these runs.
    free_view_ids(250, 100);  // ids past the end are skipped
    free_view_ids(-5, 6);     // so are negative ones; id 0 is freed
    EXPECT_EQ(alloc_view_ids(1), 0);
    EXPECT_EQ(alloc_view_ids(6), 250);
    free_view_ids(0, 256);
    release_graphics();

    // A new start makes a new pool, every id free.
    ASSERT_EQ(acquire_graphics(ZT_GFX_WARP, false, error), 0);
    EXPECT_EQ(alloc_view_ids(256), 0);
    release_graphics();
}

TEST(GraphicsDevice, AdapterTextIsCutOnACharacterBoundary) {
    std::string two_byte;
    for (int i = 0; i < 150; ++i) two_byte += "\xC3\xA9";  // 300 bytes
    struct Case {
        const char* text;
        std::string want;
    };
    const Case cases[] = {
        {nullptr, "?"},
        {"", "?"},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe (LLVM 15.0.6, 256 bits)"},
    };
    for (const Case& c : cases) EXPECT_EQ(adapter_text(c.text), c.want);
    // The limit is 256 bytes. These characters take two bytes each, so 128 of them fit exactly and
    // nothing is split.
    EXPECT_EQ(adapter_text(two_byte.c_str()), two_byte.substr(0, 256));
    std::string odd = "a" + two_byte;
    // The leading letter shifts the pairs: a cut at 256 would keep the first byte of a character
    // without its second. The cut moves back to 255, one letter and 127 whole characters.
    EXPECT_EQ(adapter_text(odd.c_str()), odd.substr(0, 255));
    std::string exact(256, 'x');
    EXPECT_EQ(adapter_text(exact.c_str()), exact);
    EXPECT_EQ(adapter_text((exact + "y").c_str()), exact);
}

TEST(GraphicsDevice, AdapterDescriptionWithoutADeviceIsAQuestionMark) {
    // An arbitrary start value, to show that the vendor is left alone when no device is held. This
    // test acquires none and relies on the others having released theirs.
    uint32_t vendor = 77;
    EXPECT_EQ(dxgi_adapter_description(vendor), "?");
    EXPECT_EQ(vendor, 77u);
}

}  // namespace
}  // namespace zt::view

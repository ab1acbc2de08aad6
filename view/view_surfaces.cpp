// The view's graphics: start, main surface, targets, release and
// screenshots.
#include <string>

#include "view/graphics_device.h"
#include "view/read_back.h"
#include "view/view.h"

namespace zt::view {

namespace {

// Offsets into the block of bgfx view ids that starts at view_id_base. bgfx runs views in
// ascending order, so work on the read-back id follows the drawing on the screenshot id.
constexpr uint16_t kScreenshotId = 3;
constexpr uint16_t kReadBackId = 4;

std::string lost_text() { return "the graphics device was lost: " + last_graphics_fatal(); }

}  // namespace

gfx::SwapChainDesc View::swap_chain_desc() {
    gfx::SwapChainDesc desc;
    desc.nwh = native_handle;
    desc.width = width;
    desc.height = height;
    desc.colorFormat = gfx::TextureFormat::BGRA8;
    desc.depthFormat = gfx::TextureFormat::Count;
    desc.reserved0 = 2;
    desc.reserved1 = 2;
    if (surface_kind == ZT_SURFACE_SWAP_CHAIN_PANEL) {
        desc.reset = gfx::kResetComposition;
        // The descriptor keeps a pointer to these factors, so they live in the view and not in a
        // local that would be gone on return. A scale of 2 gives 0.5 on both axes.
        inverse_scale[0] = inverse_scale[1] = 1.0f / scale;
        desc.scale = inverse_scale;
    }
    return desc;
}

// Starts graphics on first use and returns at once afterwards. It either finishes completely or
// undoes what it began, so a later call can try again.
bool View::ensure_graphics(std::string& error) {
    if (graphics_ready) return true;
    if (acquire_graphics(graphics_choice, vsync, error) != 0) return false;
    // A lost device restarts only once every view has let go of it: until
    // then a start takes no reference.
    if (graphics_device_lost()) {
        // The qualified name gives back the shared device reference just taken. The member of the
        // same name would do nothing here, since graphics_ready is still false.
        zt::view::release_graphics();
        error = lost_text();
        return false;
    }
    // Set before the remaining steps, because the member release_graphics that fail() calls
    // returns early without it and would leak the reference and the ids.
    graphics_ready = true;
    const auto fail = [&](std::string text) {
        // An empty text means the step that failed has already written its own error, which is
        // kept.
        if (!text.empty()) error = std::move(text);
        release_graphics();
        return false;
    };
    view_id_base = alloc_view_ids(kViewIds);
    if (view_id_base < 0) return fail("no free bgfx views (too many views)");
    if (!init_drawing(error)) return fail({});
    // Counted before the surface is requested, so a fatal error from creating it shows as a change
    // while older ones are ignored.
    const uint64_t fatals = graphics_fatal_count();
    if (!create_surfaces(error)) return fail({});
    // The native swap chain is made by this frame; its failure shows only
    // as a fatal error.
    gfx::frame();
    if (graphics_fatal_count() != fatals || graphics_device_lost())
        return fail("the graphics surface could not be created: " + last_graphics_fatal());
    renderer_type = gfx::getRendererType();
    adapter_name = graphics_adapter_name();
    return true;
}

bool View::create_surfaces(std::string& error) {
    if (width < 1 || width > kMaxSize || height < 1 || height > kMaxSize) {
        error = "bad view size";
        return false;
    }
    if (surface_kind == ZT_SURFACE_OFFSCREEN) {
        if (!create_target(offscreen_target, false)) {
            error = "cannot create the off-screen surface";
            return false;
        }
        // A second name for the off-screen target's frame buffer, not a buffer of its own.
        main_frame_buffer = offscreen_target.frame_buffer;
        return true;
    }
    if (native_handle == 0) {
        error = "native_handle is NULL";
        return false;
    }
    main_frame_buffer = gfx::createSwapChain(swap_chain_desc());
    if (!gfx::isValid(main_frame_buffer)) {
        error = "cannot create the swap chain";
        return false;
    }
    return true;
}

void View::destroy_main_surface() {
    // Off screen the target owns the buffer, so destroying the main handle as well would free it
    // twice. Either way the handle is reset, so a second call finds nothing to destroy.
    if (surface_kind == ZT_SURFACE_OFFSCREEN)
        destroy_target(offscreen_target);
    else if (gfx::isValid(main_frame_buffer))
        gfx::destroy(main_frame_buffer);
    main_frame_buffer = gfx::FrameBufferHandle{};
}

void View::destroy_aux_targets() {
    destroy_target(depth_target);
    destroy_target(cross_fade_target);
    destroy_target(screenshot_target);
    // A cross-fade cannot go on without its target, so the remaining time goes with it.
    fade_remaining = 0.0;
}

void View::release_graphics() {
    if (!graphics_ready) return;
    // Everything that holds GPU objects lets go while the device is still referenced; the shared
    // reference goes last.
    if (compositor) compositor->release_all();
    compositing_active = false;
    text.release_gpu();
    renderer.release_gpu();
    destroy_aux_targets();
    destroy_main_surface();
    // bgfx carries out destruction when a frame is submitted, so this one flushes it before the
    // ids and the device are given up.
    gfx::frame();
    // The base is negative when start-up failed for want of free ids; then there is no block to
    // return.
    if (view_id_base >= 0) free_view_ids(view_id_base, kViewIds);
    view_id_base = -1;
    zt::view::release_graphics();
    graphics_ready = false;
}

int32_t View::release_resources() {
    if (visible) return ZT_ERR_STATE;
    release_graphics();
    return 0;
}

int32_t View::screenshot(const std::string& png_path, std::string& error) {
    if (!ensure_graphics(error)) return ZT_ERR_GRAPHICS;
    update_from_monitor();
    text.recycle_atlas();
    const bool native = surface_kind != ZT_SURFACE_OFFSCREEN;
    RenderTarget* target = &offscreen_target;
    uint16_t id = uint16_t(view_id_base + kMainId);
    // A view with a native surface is drawn into a temporary target of its own, while an
    // off-screen view renders into its existing surface and reads that back.
    if (native) {
        if (!screenshot_target.exists() && !create_target(screenshot_target, false)) {
            error = "cannot create the screenshot target";
            return ZT_ERR_GRAPHICS;
        }
        target = &screenshot_target;
        id = uint16_t(view_id_base + kScreenshotId);
    } else if (!offscreen_target.exists()) {
        // A failed resize left no surface to picture.
        error = "cannot create the off-screen surface";
        return ZT_ERR_GRAPHICS;
    }
    render(id, target->frame_buffer, nullptr);
    const bool written = read_back_png(target->color.idx, uint16_t(width), uint16_t(height),
                                       uint16_t(view_id_base + kReadBackId), png_path, error);
    if (native) {
        // Released whether or not the file was written, so a failed write leaves no target behind.
        destroy_target(screenshot_target);
        dirty = true;
    }
    return written ? 0 : ZT_ERR_IO;
}

int32_t View::device_check() {
    if (!graphics_device_lost()) return 0;
    // Leaves the text in the view, where zt_view_frame looks for it when a frame returns a
    // failure.
    error_text = lost_text();
    return ZT_ERR_GRAPHICS;
}

}  // namespace zt::view

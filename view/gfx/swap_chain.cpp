// Swap chains: a frame buffer of its own per window, presented with a
// flipping blit into the window's surface.
#include <algorithm>

#include "view/gfx/context.h"

namespace zt::gfx {

using namespace detail;

namespace {

// (Re)makes the storage of a swap chain's frame buffer at its size.
bool build_swap_chain_storage(FrameBuffer& fb) {
    // Names are generated only while they are 0, so a rebuild after updateSwapChain gives the
    // existing objects new storage and whoever holds fb.fbo keeps a valid name.
    if (fb.fbo == 0) glGenFramebuffers(1, &fb.fbo);
    if (fb.color_rb == 0) glGenRenderbuffers(1, &fb.color_rb);
    // The limit is applied before narrowing to 16 bits; a width of 70000 becomes 16384 rather than
    // wrapping to 4464.
    fb.width = static_cast<uint16_t>(std::min<uint32_t>(fb.desc.width, 16384));
    fb.height = static_cast<uint16_t>(std::min<uint32_t>(fb.desc.height, 16384));
    glBindRenderbuffer(GL_RENDERBUFFER, fb.color_rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, fb.width, fb.height);
    glBindFramebuffer(GL_FRAMEBUFFER, fb.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, fb.color_rb);
    // A live depth texture named in the description takes precedence. Only without one does a
    // D24S8 depthFormat give the chain a depth renderbuffer of its own, sized like the colour
    // buffer.
    Texture* depth = g->textures.get(fb.desc.depthTexture);
    if (depth != nullptr && is_depth(depth->format)) {
        attach(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, *depth, true);
    } else if (fb.desc.depthFormat == TextureFormat::D24S8) {
        if (fb.depth_rb == 0) glGenRenderbuffers(1, &fb.depth_rb);
        glBindRenderbuffer(GL_RENDERBUFFER, fb.depth_rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, fb.width, fb.height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, fb.depth_rb);
    }
    // Returns with fb.fbo still bound to GL_FRAMEBUFFER; createSwapChain unbinds it afterwards.
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Drops the reset flags that a swap chain does not keep or the device cannot honour, and raises a
// zero side to 1, so 0 x 600 becomes 1 x 600 and the storage is never empty.
SwapChainDesc masked(const SwapChainDesc& desc) {
    SwapChainDesc d = desc;
    d.reset &= kResetKeptBySwapChain;
    if ((g->caps.supported & kCapsTransparentBackbuffer) == 0) d.reset &= ~kResetTransparentBackbuffer;
    if ((g->caps.supported & kCapsHdr10) == 0) d.reset &= ~kResetHdr10;
    d.width = std::max<uint32_t>(d.width, 1);
    d.height = std::max<uint32_t>(d.height, 1);
    return d;
}

}  // namespace

namespace detail {

// Carries out the work that createSwapChain and updateSwapChain only flagged. Each flag is cleared
// before its work is tried, so a failure is not repeated on every later call.
void prepare_swap_chains() {
    for (uint16_t i = 0; i < g->frame_buffers.capacity(); ++i) {
        FrameBuffer* fb = g->frame_buffers.get(i);
        if (fb == nullptr || !fb->swap_chain || fb->dying) continue;
        if (fb->update_pending) {
            fb->update_pending = false;
            build_swap_chain_storage(*fb);
        }
        if (fb->surface_pending) {
            fb->surface_pending = false;
            // Only X11 windows have a counterpart here; a composition
            // swap chain has none.
            if ((fb->desc.reset & kResetComposition) == 0) fb->surface = g->device.create_window_surface(fb->desc.nwh);
            if (fb->surface == EGL_NO_SURFACE) {
                raise(Fatal::UnableToInitialize, "Failed to create swap chain.");
            } else {
                // The swap interval belongs to the surface bound to the current context, so the
                // new surface has to be current while it is set. Vsync follows the global reset
                // flags, not those of the chain.
                g->device.make_current(fb->surface);
                g->device.set_swap_interval((g->reset & kResetVsync) ? 1 : 0);
                g->device.make_current(EGL_NO_SURFACE);
            }
        }
    }
}

// Presents the chains drawn into since their last present. The drawn flag is cleared first, so a
// surface that cannot be made current loses this frame and waits for the next drawing.
void present() {
    for (uint16_t i = 0; i < g->frame_buffers.capacity(); ++i) {
        FrameBuffer* fb = g->frame_buffers.get(i);
        if (fb == nullptr || !fb->swap_chain || fb->surface == EGL_NO_SURFACE || !fb->drawn) continue;
        fb->drawn = false;
        if (!g->device.make_current(fb->surface)) continue;
        int sw = 0, sh = 0;
        // Without a known surface height the buffer's own height is used, which makes the blit
        // fill exactly its rows.
        if (!g->device.surface_size(fb->surface, sw, sh)) sh = fb->height;
        // The scissor test also cuts blits, so a rectangle left over from drawing would clip the
        // picture.
        glDisable(GL_SCISSOR_TEST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fb->fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // The destination runs from sh downwards, which flips the rows and pins the picture to the
        // top left unscaled. A 600-row buffer on a 650-pixel surface puts row 0 at y 650 and its
        // far edge at y 50.
        glBlitFramebuffer(0, 0, fb->width, fb->height, 0, sh, fb->width, sh - fb->height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        bool swapped = g->device.swap(fb->surface);
        // eglGetError reports on the latest EGL call, so it must be read before make_current
        // replaces the result of the swap.
        EGLint error = swapped ? EGL_SUCCESS : eglGetError();
        g->device.make_current(EGL_NO_SURFACE);
        if (error == EGL_CONTEXT_LOST) raise(Fatal::DeviceLost, "Device lost.");
    }
}

}  // namespace detail

// Builds the frame buffer at once but leaves the window surface to prepare_swap_chains. The handle
// comes back invalid when there is no context, creation is refused or no slot is free.
FrameBufferHandle createSwapChain(const SwapChainDesc& desc) {
    FrameBufferHandle h;
    if (!g || frame_buffer_refused()) return h;
    h.idx = g->frame_buffers.alloc();
    if (!isValid(h)) return h;
    FrameBuffer& fb = g->frame_buffers[h.idx];
    fb.swap_chain = true;
    fb.desc = masked(desc);
    fb.surface_pending = true;
    build_swap_chain_storage(fb);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return h;
}

void updateSwapChain(FrameBufferHandle handle, const SwapChainDesc& desc) {
    FrameBuffer* fb = g ? g->frame_buffers.get(handle.idx) : nullptr;
    if (fb == nullptr || !fb->swap_chain) return;
    // The surface was made for this window, so an update keeps the old window whatever desc names.
    // The storage keeps its old size until prepare_swap_chains runs.
    uint64_t window = fb->desc.nwh;
    fb->desc = masked(desc);
    fb->desc.nwh = window;
    fb->update_pending = true;
}

}  // namespace zt::gfx

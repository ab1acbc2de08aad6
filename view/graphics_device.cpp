// The process-wide graphics device shared by all map views.
#include "view/graphics_device.h"

#include <GLES3/gl3.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/utf8.h"
#include "zenthora.h"

namespace zt {
namespace {

// Kept apart from DeviceState, which has no lock, so that a fatal error raised on another thread
// touches only this.
struct FatalState {
    std::atomic<uint64_t> count{0};
    std::atomic<bool> device_lost{false};
    std::mutex mutex;
    std::string last_text;
};

FatalState& fatal_state() {
    static FatalState state;
    return state;
}

}  // namespace
}  // namespace zt

namespace zt::chart {

// Logs every code, but a DebugCheck stops there and changes neither the count, the text nor the
// flag. Null strings are replaced because printf's %s needs a real one.
void Callback::fatal(const char* file_path, uint16_t line, zt::gfx::Fatal::Enum code, const char* str) {
    zt::log_printf(zt::kLogError, "bgfx fatal %d at %s:%u: %s", int(code), file_path != nullptr ? file_path : "",
                   unsigned(line), str != nullptr ? str : "");
    if (code == zt::gfx::Fatal::DebugCheck) return;
    FatalState& s = fatal_state();
    {
        std::lock_guard lock(s.mutex);
        s.last_text = str != nullptr ? str : "";
        // Trailing line ends are removed, so "lost\r\n" is kept as "lost".
        while (!s.last_text.empty() && (s.last_text.back() == '\n' || s.last_text.back() == '\r'))
            s.last_text.pop_back();
    }
    if (code == zt::gfx::Fatal::DeviceLost) s.device_lost = true;
    // Raised last, so a thread that sees the new count also finds the text and the flag of this
    // error already stored.
    s.count.fetch_add(1);
}

}  // namespace zt::chart

namespace zt::view {
namespace {

// The state behind the reference count. In pool, true marks a view id as taken. The callback lives
// here because gfx::init is given its address, and static storage keeps that address valid for as
// long as the layer runs.
struct DeviceState {
    int32_t refs = 0;
    bool warp = false;
    uint32_t reset = 0;
    std::string label;
    std::string renderer_name;
    std::string description;
    std::vector<bool> pool;
    zt::chart::Callback callback;
};

DeviceState& device() {
    static DeviceState state;
    return state;
}

constexpr size_t kAdapterTextMax = 256;

}  // namespace

std::string adapter_text(const char* renderer) {
    if (renderer == nullptr || renderer[0] == '\0') return "?";
    size_t length = std::strlen(renderer);
    return std::string(renderer, utf8_cut_length(renderer, length, kAdapterTextMax));
}

// Writes vendor_id only on the way to a real description. adapter_text turns a null or empty GL
// string into "?", which the early return then passes on.
std::string dxgi_adapter_description(uint32_t& vendor_id) {
    device();
    const gfx::InternalData* data = gfx::getInternalData();
    if (data == nullptr || data->context == nullptr || data->caps == nullptr) return "?";
    std::string text = adapter_text(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    if (text == "?") return text;
    vendor_id = data->caps->vendorId;
    return text;
}

int32_t acquire_graphics(uint32_t choice, bool vsync, std::string& error) {
    DeviceState& d = device();
    // Only the first holder's choice and vsync take effect; later callers join the device as it
    // runs, and their arguments are ignored.
    if (d.refs > 0) {
        ++d.refs;
        return 0;
    }
    uint32_t reset = (vsync ? gfx::kResetVsync : 0u) | gfx::kResetFlipAfterRender;
    bool want_warp = (choice & ZT_GFX_WARP) != 0;
    bool debug = (choice & ZT_GFX_DEBUG) != 0;
    bool started = false;
    // At most two tries, of which the second always asks for the software rasterizer. When both
    // fail, refs is still 0, so the next acquire starts afresh.
    for (int attempt = 0; attempt < 2 && !started; ++attempt) {
        gfx::Init init;
        init.type = gfx::RendererType::OpenGLES;
        init.vendorId = want_warp ? gfx::kPciIdSoftwareRasterizer : gfx::kPciIdNone;
        init.debug = debug;
        init.platformData = gfx::PlatformData{};
        init.resolution.width = 0;
        init.resolution.height = 0;
        init.resolution.reset = reset;
        init.resolution.maxFrameLatency = 2;
        init.limits.maxEncoders = 1;
        init.limits.transientVbSize = 0x200000;
        init.limits.transientIbSize = 0x10000;
        init.callback = &d.callback;
        started = gfx::init(init);
        if (!started && !want_warp) {
            log_printf(kLogWarn, "bgfx::init on the hardware adapter failed; retrying with WARP");
            want_warp = true;
        }
    }
    if (!started) {
        error = "bgfx::init failed (no Direct3D 11 device, not even WARP)";
        return ZT_ERR_GRAPHICS;
    }
    d.refs = 1;
    d.warp = want_warp;
    d.reset = reset;
    const gfx::Caps* caps = gfx::getCaps();
    uint32_t vendor = 0;
    d.description = dxgi_adapter_description(vendor);
    // The vendor id found replaces the request as the answer, since asking for an adapter does not
    // prove which one runs. With no description, vendor stays 0 and warp becomes false.
    d.warp = vendor == gfx::kPciIdSoftwareRasterizer;
    d.renderer_name = gfx::getRendererName(gfx::getRendererType());
    // Only the flag is cleared; the fatal count and last text carry on across restarts.
    fatal_state().device_lost = false;
    char id[16];
    // The id is padded to four digits, so 0x1af gives " (0x01af)". Even eight digits need just 14
    // bytes with the terminator.
    std::snprintf(id, sizeof id, " (0x%04x)", unsigned(vendor));
    d.label = d.renderer_name + ", " + d.description + id;
    // Every start gives a fresh pool with all ids free, so blocks from an earlier run mean nothing
    // afterwards.
    d.pool.assign(caps != nullptr ? caps->limits.maxViews : 0, false);
    log_printf(kLogInfo, "map view graphics: %s%s", d.label.c_str(), d.warp ? " (WARP)" : "");
    return 0;
}

void release_graphics() {
    DeviceState& d = device();
    // A release without a holder is ignored, which keeps the count from going negative.
    if (d.refs == 0) return;
    if (--d.refs > 0) return;
    gfx::shutdown();
    d.label.clear();
    d.renderer_name.clear();
    d.description.clear();
    d.reset = 0;
    log_printf(kLogInfo, "map view graphics shut down");
}

// A request below 1 answers 0 and reserves nothing. The arithmetic is 64-bit, so start + n cannot
// overflow for a large n.
int32_t alloc_view_ids(int32_t n) {
    DeviceState& d = device();
    if (n < 1) return 0;
    auto size = static_cast<int64_t>(d.pool.size());
    if (n > size) return -1;
    for (int64_t start = 0; start + n <= size; ++start) {
        // Tries each start in turn. With id 1 taken and n = 2, starts 0 and 1 both stop at id 1;
        // start 2 reaches 4, so ids 2 and 3 are marked and 2 is returned.
        int64_t i = start;
        while (i < start + n && !d.pool[size_t(i)]) ++i;
        if (i == start + n) {
            for (int64_t k = start; k < start + n; ++k) d.pool[size_t(k)] = true;
            return int32_t(start);
        }
    }
    return -1;
}

void free_view_ids(int32_t first, int32_t n) {
    DeviceState& d = device();
    // The 64-bit counter keeps first + n from overflowing. With first -1 and n 3, only ids 0 and 1
    // are freed.
    for (int64_t id = first; id < int64_t(first) + n; ++id) {
        if (id < 0 || id >= int64_t(d.pool.size())) continue;
        gfx::resetView(gfx::ViewId(id));
        d.pool[size_t(id)] = false;
    }
}

bool graphics_device_lost() {
    device();
    return fatal_state().device_lost.load();
}

uint64_t graphics_fatal_count() {
    device();
    return fatal_state().count.load();
}

std::string last_graphics_fatal() {
    device();
    auto& s = fatal_state();
    // The text is copied under the lock, so a fatal error arriving later does not change what the
    // caller holds.
    std::lock_guard lock(s.mutex);
    return s.last_text;
}

// The reference stays valid for the life of the process, but release_graphics empties the string
// and the next start rewrites it; copy it to keep it.
const std::string& graphics_adapter_name() { return device().description; }

bool graphics_is_warp() { return device().warp; }

}  // namespace zt::view

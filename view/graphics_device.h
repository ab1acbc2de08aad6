// The process-wide graphics device shared by all map views: started by the
// first view that needs it, stopped when the last one lets go; the pool of
// view ids from which each view takes its block; the graphics callback that
// counts fatal errors and notes device loss; the adapter texts.
//
// States: stopped (count 0) --acquire_graphics--> running (count >= 1);
// each further acquire adds a holder; the last release_graphics stops the
// layer. A device-lost fatal leaves the count alone; the flag stays until
// the next successful start.
//
// Every function runs on the host's view thread, except the callback's
// fatal path, which may run anywhere: the fatal count and the device-lost
// flag are atomics and the last fatal text is guarded by a mutex.
#pragma once

#include <cstdint>
#include <string>

#include "view/gfx/gfx.h"

namespace zt::chart {

// Records fatal errors; keeps no shader cache and takes no screenshots.
class Callback final : public zt::gfx::CallbackI {
public:
    ~Callback() override = default;
    void fatal(const char* file_path, uint16_t line, zt::gfx::Fatal::Enum code, const char* str) override;
    void traceVargs(const char*, uint16_t, const char*, va_list) override {}
    void profilerBegin(const char*, uint32_t, const char*, uint16_t) override {}
    void profilerBeginLiteral(const char*, uint32_t, const char*, uint16_t) override {}
    void profilerEnd() override {}
    uint32_t cacheReadSize(uint64_t) override { return 0; }
    bool cacheRead(uint64_t, void*, uint32_t) override { return false; }
    void cacheWrite(uint64_t, const void*, uint32_t) override {}
    void screenShot(const char*, uint32_t, uint32_t, uint32_t, const void*, uint32_t, bool) override {}
    void captureBegin(uint32_t, uint32_t, uint32_t, zt::gfx::TextureFormat::Enum, bool) override {}
    void captureEnd() override {}
    void captureFrame(const void*, uint32_t) override {}
};

}  // namespace zt::chart

namespace zt::view {

// Takes a reference on the device, starting it when none runs. `choice` is
// the ZT_GFX_* set given to zt_init. Answers 0, or -9 with `error` set.
int32_t acquire_graphics(uint32_t choice, bool vsync, std::string& error);
// Drops a reference; the last one stops the device.
void release_graphics();

// First id of n consecutive free view ids (first fit), or -1.
int32_t alloc_view_ids(int32_t n);
// Frees n ids from `first` on (ids outside the pool are skipped) and resets
// their view settings.
void free_view_ids(int32_t first, int32_t n);

bool graphics_device_lost();
uint64_t graphics_fatal_count();
std::string last_graphics_fatal();
const std::string& graphics_adapter_name();
bool graphics_is_warp();

// The running adapter's description (the GL renderer string, at most 256
// bytes), or "?" with `vendor_id` untouched when there is none.
std::string dxgi_adapter_description(uint32_t& vendor_id);

// The adapter text from a renderer string: "?" for null or empty, else cut
// at 256 bytes on a character boundary.
std::string adapter_text(const char* renderer);

}  // namespace zt::view

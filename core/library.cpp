/*
 * Implements the C entry points that start and stop the library and report its version and last
 * error. zt_init and zt_shutdown take the same mutex, so they never overlap, and a second zt_init
 * fails until a shutdown has reset the state. The flag and the graphics choice are atomics, so
 * other code can read them without that mutex.
 */
#include "core/library.h"

#include <atomic>
#include <mutex>
#include <string>

#include "core/log.h"
#include "core/status.h"
#include "core/utf8.h"
#include "zenthora.h"

namespace zt {

static_assert(ZT_VERSION_MAJOR == kVersionMajor && ZT_VERSION_MINOR == kVersionMinor &&
                  ZT_VERSION_PATCH == kVersionPatch,
              "include/zenthora.h and project() in CMakeLists.txt name different versions");
static_assert(kVersionMinor < 256 && kVersionPatch < 256, "zt_version packs minor and patch in 8 bits");

namespace {

std::mutex g_init_mutex;
std::atomic<uint8_t> g_initialized{0};
std::atomic<uint32_t> g_graphics{0};

}  // namespace

bool library_initialized() noexcept { return g_initialized.load() != 0; }
uint32_t init_graphics_choice() noexcept { return g_graphics.load(); }

}  // namespace zt

using namespace zt;

extern "C" {

ZT_API int32_t zt_init(const zt_init_options* options) {
    return guarded([&]() -> int32_t {
        std::lock_guard lock(g_init_mutex);
        if (g_initialized.load()) return set_last_error(ZT_ERR_STATE, "zt_init was already called");
        zt_init_options o{};
        o.abi_version = kAbiVersion;
        o.log_level = ZT_LOG_INFO;
        // The caller's struct replaces the defaults as a whole, so a field left at zero stays
        // zero, and abi_version must be filled in.
        if (options != nullptr) o = *options;
        if (o.abi_version != kAbiVersion) {
            return set_last_error(ZT_ERR_ABI, "ABI version " + std::to_string(o.abi_version) +
                                                  " requested, library has " +
                                                  std::to_string(kAbiVersion));
        }
        if (o.log_level > 3) return set_last_error(ZT_ERR_ARGUMENT, "log_level out of range");
        log_set_level(static_cast<int32_t>(o.log_level));
        std::string path = o.log_path != nullptr ? o.log_path : "";
        if (!path.empty() && !log_open_file(path))
            return set_last_error(ZT_ERR_IO, "Cannot open log file " + path);
        // Stored before the flag, so a thread that sees the library initialized also sees this
        // choice. The failures above return earlier and leave the flag at 0, so zt_init can be
        // tried again.
        g_graphics.store(o.graphics);
        g_initialized.store(1);
        log_printf(kLogInfo, "zenthora %d.%d.%d initialized (ABI %d)", int(kVersionMajor),
                   int(kVersionMinor), int(kVersionPatch), int(kAbiVersion));
        clear_last_error();
        return ZT_OK;
    });
}

ZT_API void zt_shutdown(void) {
    try {
        std::lock_guard lock(g_init_mutex);
        if (!g_initialized.load()) return;
        log_printf(kLogInfo, "zenthora shut down");
        log_open_file(std::string());
        g_initialized.store(0);
        g_graphics.store(0);
    } catch (...) {
        // Never throws into the host and never sets the last error.
    }
}

ZT_API uint32_t zt_version(void) {
    // Version 1.2.3 would give 0x010203, which is 66051.
    return (kVersionMajor << 16) | (kVersionMinor << 8) | kVersionPatch;
}

ZT_API uint32_t zt_abi_version(void) { return kAbiVersion; }

ZT_API int32_t zt_last_status(void) { return last_error().status; }

ZT_API int32_t zt_last_error(char* buf, size_t cap) {
    // A null buffer with cap 0 is allowed and just asks for the length.
    if (buf == nullptr && cap > 0) return -1;
    const LastError& e = last_error();
    copy_utf8_truncated(e.text.data(), e.text.size(), buf, cap);
    // This is the length of the full text, not of what was copied, so a caller can tell that its
    // buffer was too small.
    return static_cast<int32_t>(e.text.size());
}

}  // extern "C"

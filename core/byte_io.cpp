/*
 * Forwards to zlib's crc32_z, which takes its length as a size_t.
 */
#include "core/byte_io.h"

#include <zlib.h>

namespace zt {

uint32_t crc32_of(const uint8_t* bytes, size_t length, uint32_t crc) noexcept {
    return static_cast<uint32_t>(crc32_z(crc, bytes, length));
}

}  // namespace zt

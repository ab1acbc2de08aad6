// Little-endian codecs, a bounded read cursor and the CRC-32 (zlib's) that
// the history file and the trace file are written with.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace zt {

// Appends the unsigned `value` in little-endian order.
template <class U>
void put_le(std::vector<uint8_t>& out, U value) {
    static_assert(std::is_unsigned_v<U>);
    for (size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
inline void put_i64(std::vector<uint8_t>& out, int64_t v) { put_le(out, static_cast<uint64_t>(v)); }
inline void put_f64(std::vector<uint8_t>& out, double v) { put_le(out, std::bit_cast<uint64_t>(v)); }
inline void put_f32(std::vector<uint8_t>& out, float v) { put_le(out, std::bit_cast<uint32_t>(v)); }

// Writes the unsigned `value` little-endian at `at` (patching a length or
// a checksum written before).
template <class U>
void store_le(uint8_t* at, U value) noexcept {
    static_assert(std::is_unsigned_v<U>);
    for (size_t i = 0; i < sizeof(U); ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <class U>
U load_le(const uint8_t* at) noexcept {
    static_assert(std::is_unsigned_v<U>);
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>(v | static_cast<U>(at[i]) << (8 * i));
    return v;
}

// A bounded read position over a byte range. Running past the end clears
// `ok`; from then on every read yields 0 (or no bytes).
struct ByteCursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    bool ok = true;

    size_t remaining() const noexcept { return ok ? size - pos : 0; }

    // The next `n` bytes, or nullptr when fewer are left.
    const uint8_t* take(size_t n) noexcept {
        if (n > remaining()) {
            ok = false;
            return nullptr;
        }
        const uint8_t* at = data + pos;
        pos += n;
        return at;
    }
    // `width` (0..8) bytes little-endian.
    uint64_t le_bytes(size_t width) noexcept {
        const uint8_t* at = take(width);
        uint64_t v = 0;
        for (size_t i = 0; at != nullptr && i < width; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
        return v;
    }
    template <class U>
    U le() noexcept {
        const uint8_t* at = take(sizeof(U));
        return at != nullptr ? load_le<U>(at) : U{};
    }
    int64_t i64() noexcept { return static_cast<int64_t>(le<uint64_t>()); }
    double f64() noexcept { return std::bit_cast<double>(le<uint64_t>()); }
    float f32() noexcept { return std::bit_cast<float>(le<uint32_t>()); }
};

// CRC-32 of `length` bytes, continuing `crc` (0 to start).
uint32_t crc32_of(const uint8_t* bytes, size_t length, uint32_t crc = 0) noexcept;

}  // namespace zt

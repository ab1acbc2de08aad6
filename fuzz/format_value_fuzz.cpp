// zt_format_value over arbitrary units, flags, doubles, separators and caps:
// the length asked for with (NULL, 0) is the length of the whole text, and a
// short buffer gets a NUL-terminated prefix of it cut on a character
// boundary.
#include <cstdlib>
#include <cstring>
#include <string>

#include "zenthora.h"

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // unit u32, flags u32, value f64, cap u8, then the separator bytes
    // (none: NULL).
    if (size < 17) return 0;
    uint32_t unit, flags;
    double value;
    std::memcpy(&unit, data, 4);
    std::memcpy(&flags, data + 4, 4);
    std::memcpy(&value, data + 8, 8);
    const size_t cap = data[16];
    std::string separator(reinterpret_cast<const char*>(data + 17), size - 17);
    separator.resize(std::strlen(separator.c_str()));
    const char* sep = size > 17 ? separator.c_str() : nullptr;

    const int32_t full = zt_format_value(unit, flags, value, sep, nullptr, 0);
    if (unit > ZT_UNIT_LEVEL) {
        if (full != ZT_ERR_ARGUMENT || zt_last_status() != ZT_ERR_ARGUMENT) std::abort();
        return 0;
    }
    if (full <= 0) std::abort();  // every text has at least one character

    std::string whole(static_cast<size_t>(full) + 1, '\x7f');
    if (zt_format_value(unit, flags, value, sep, whole.data(), whole.size()) != full) std::abort();
    if (whole[static_cast<size_t>(full)] != '\0' || std::strlen(whole.c_str()) != static_cast<size_t>(full)) std::abort();

    std::string cut(cap + 1, '\x7f');  // one guard byte past the cap
    if (zt_format_value(unit, flags, value, sep, cap ? cut.data() : nullptr, cap) != full) std::abort();
    if (cut[cap] != '\x7f') std::abort();
    if (cap > 0) {
        size_t n = std::strlen(cut.c_str());
        if (n >= cap || whole.compare(0, n, cut, 0, n) != 0) std::abort();
        // Cut only where the whole text does not go on inside a character,
        // and only when the next character would not have fitted.
        if (n < static_cast<size_t>(full)) {
            if (continuation(whole[n])) std::abort();
            size_t next = n + 1;
            while (next < static_cast<size_t>(full) && continuation(whole[next])) ++next;
            if (next <= cap - 1) std::abort();
        }
    }
    return 0;
}

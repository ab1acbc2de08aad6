/*
 * Finds character boundaries in UTF-8 by looking at lead and continuation bits, and decodes UTF-8
 * into UTF-16. The bounded copy relies on the cut function, while the decoder works alone and
 * replaces bad input instead of failing.
 */
#include "core/utf8.h"

#include <cstring>

namespace zt {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0u) == 0x80u; }

}  // namespace

size_t utf8_cut_length(const char* text, size_t length, size_t max) noexcept {
    if (length <= max) return length;
    // text[n] is the first byte left out; while it is a continuation byte, the cut would split a
    // character. For 61 C3 A9 with max 2, n steps back from 2 to 1.
    size_t n = max;
    while (n > 0 && is_continuation(static_cast<unsigned char>(text[n]))) --n;
    return n;
}

size_t utf8_whole_length(const char* text, size_t length) noexcept {
    size_t lead = length;
    while (lead > 0 && length - lead < 4 && is_continuation(static_cast<unsigned char>(text[lead - 1]))) --lead;
    if (lead == 0) return length;
    const auto b = static_cast<unsigned char>(text[lead - 1]);
    const size_t need = (b & 0xE0u) == 0xC0u ? 2 : (b & 0xF0u) == 0xE0u ? 3 : (b & 0xF8u) == 0xF0u ? 4 : 1;
    // For 61 E2 82 the lead at index 1 needs 3 bytes but has 2, so the answer is 1.
    return length - (lead - 1) < need ? lead - 1 : length;
}

size_t copy_utf8_truncated(const char* text, size_t length, char* buf, size_t cap) noexcept {
    if (buf == nullptr || cap == 0) return length;
    size_t n = utf8_cut_length(text, length, cap - 1);
    if (n > 0) std::memcpy(buf, text, n);
    buf[n] = '\0';
    // The full length lets a caller detect truncation: a result of cap or more means the text was
    // cut.
    return length;
}

std::u16string utf8_to_wide(const char* text, size_t length) {
    std::u16string out;
    out.reserve(length);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        unsigned char b = s[i];
        size_t need;
        char32_t cp;
        if (b < 0x80u) {
            need = 1;
            cp = b;
        } else if ((b & 0xE0u) == 0xC0u) {
            need = 2;
            cp = b & 0x1Fu;
        } else if ((b & 0xF0u) == 0xE0u) {
            need = 3;
            cp = b & 0x0Fu;
        } else if ((b & 0xF8u) == 0xF0u) {
            need = 4;
            cp = b & 0x07u;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        bool ok = i + need <= length;
        for (size_t k = 1; ok && k < need; ++k) {
            if (!is_continuation(s[i + k])) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            // Skips a single byte, so a valid character right after a broken lead is still
            // decoded.
            ++i;
            continue;
        }
        i += need;
        if (cp < 0x10000u) {
            out.push_back(static_cast<char16_t>(cp));
        } else if (cp <= 0x10FFFFu) {
            // U+1F600 becomes D83D DE00: 0xF600 >> 10 is 0x3D, and the low ten bits are 0x200.
            out.push_back(static_cast<char16_t>(0xD800u + ((cp - 0x10000u) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00u + (cp & 0x3FFu)));
        } else {
            out.push_back(u'\uFFFD');
        }
    }
    return out;
}

}  // namespace zt

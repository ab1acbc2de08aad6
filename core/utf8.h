// UTF-8 text helpers: copying into caller buffers without splitting a
// character, and the UTF-16 conversion used where text must be wide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zt {

// Largest n <= max such that text[0..n) does not end inside a multi-byte
// character (the cut falls before the lead byte of a character that would
// not fit whole). When length <= max the answer is length.
size_t utf8_cut_length(const char* text, size_t length, size_t max) noexcept;

// Copies text into buf[cap]: nothing when buf is NULL or cap is 0, else at
// most cap - 1 bytes cut on a character boundary and a NUL. Returns length.
size_t copy_utf8_truncated(const char* text, size_t length, char* buf, size_t cap) noexcept;

// The length of text without a multi-byte character cut off at its end
// (a lead byte short of its continuation bytes).
size_t utf8_whole_length(const char* text, size_t length) noexcept;

// UTF-8 to UTF-16. Invalid leads, cut sequences and missing continuation
// bytes become U+FFFD one byte at a time; overlong forms and surrogates
// decode to their value; values above U+10FFFF become U+FFFD.
std::u16string utf8_to_wide(const char* text, size_t length);
inline std::u16string utf8_to_wide(std::string_view text) {
    return utf8_to_wide(text.data(), text.size());
}

}  // namespace zt

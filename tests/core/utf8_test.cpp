/*
 * Runs tables of byte strings through a bounded copy, a length without a cut last character, and a
 * decoder to UTF-16. Inputs end just before, on and just after character boundaries. Malformed
 * bytes must give a defined result too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/utf8.h"

TEST(Utf8, CopyTruncated) {
    struct Case {
        std::string text;
        size_t cap;
        std::string out;
    };
    // The capacity includes the terminator. The three bytes of "a\xC3\xA9" need 4; with 3, only
    // two text bytes fit, which would split the last character, so just "a" is kept.
    const Case cases[] = {
        {"a\xC3\xA9", 3, "a"},
        {"a\xC3\xA9", 4, "a\xC3\xA9"},
        {"abc", 1, ""},
        {"abc", 3, "ab"},
        {"\xF0\x9F\x98\x80z", 4, ""},
        {"\xF0\x9F\x98\x80z", 5, "\xF0\x9F\x98\x80"},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        char buf[16];
        // Without the fill, a missing terminator could go unnoticed on a buffer that happens to
        // hold zeros.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(zt::copy_utf8_truncated(c.text.data(), c.text.size(), buf, c.cap), c.text.size());
        EXPECT_EQ(std::string(buf), c.out) << c.text << " cap " << c.cap;
    }
    // With capacity 0 not even a terminator may be written, and a null buffer still yields the
    // full length.
    char untouched = 'q';
    EXPECT_EQ(zt::copy_utf8_truncated("abc", 3, &untouched, 0), 3u);
    EXPECT_EQ(untouched, 'q');
    EXPECT_EQ(zt::copy_utf8_truncated("abc", 3, nullptr, 9), 3u);
}

TEST(Utf8, WholeLengthDropsOnlyACutCharacterAtTheEnd) {
    struct Case {
        std::string text;
        size_t whole;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xE2\x82\xAC", 4},
        {"a\xE2\x82", 1},
        {"a\xE2", 1},
        {"\xF0\x9F\x98", 0},
        {"\xF0\x9F\x98\x80", 4},
        {"a\x80\x80\x80\x80\x80", 6},  // stray continuation bytes are not a cut
    };
    for (const Case& c : cases) EXPECT_EQ(zt::utf8_whole_length(c.text.data(), c.text.size()), c.whole) << c.text;
}

TEST(Utf8, ToWide) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    // Replacement goes byte by byte for a cut sequence, so "\xE2\x82" becomes two U+FFFD, but a
    // complete sequence above the range becomes one.
    const Case cases[] = {
        {"abc", u"abc"},
        {"a\xE2\x82", u"a\uFFFD\uFFFD"},                    // cut three-byte sequence
        {"\xF0\x9F\x98\x80", std::u16string{0xD83D, 0xDE00}},  // surrogate pair
        {"\xC3\xA9", u"\u00E9"},
        {"\x80x", u"\uFFFDx"},                 // stray continuation byte
        {"\xFF\xF8", u"\uFFFD\uFFFD"},         // invalid leads
        {"\xC3(", u"\uFFFD("},                 // missing continuation: next byte re-read
        {"\xC0\xAF", u"/"},                    // overlong form decodes to its value
        {"\xED\xA0\x80", std::u16string{0xD800}},  // encoded surrogate decodes to its value
        {"\xF4\x90\x80\x80", u"\uFFFD"},       // above U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(zt::utf8_to_wide(c.in), c.out);
}

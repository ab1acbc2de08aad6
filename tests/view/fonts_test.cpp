// The embedded fonts, the TrueType metrics reader (on the committed fonts
// and on small fonts built here to reach every branch), UTF-8 decoding and
// width fitting.
#include "view/fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zt::view {
namespace {

// Checks font lookup, metrics, text measuring, UTF-8 decoding and the fitting cache against exact
// expected values. The embedded fonts are loaded once per suite into static members, and both the
// CommittedFonts tests and the Fitting tests derived from them read that shared set. The synthetic
// tests build their input from the inside out: format4 or format12 makes a subtable, cmap wraps
// it, font_with or sfnt adds the other tables, and FontMetrics::parse reads the resulting bytes.
// Lookups and advances are then compared with numbers that follow from those bytes.
class CommittedFonts : public ::testing::Test {
protected:
    // Fitting inherits this function and is a suite of its own, so a run of both suites calls
    // load() twice on the same fonts_.
    static void SetUpTestSuite() { loaded_ = fonts_.load(); }
    // A fatal failure in SetUp skips the test body, so no test measures text with fonts that did
    // not load.
    void SetUp() override { ASSERT_TRUE(loaded_); }
    static FontSet fonts_;
    static bool loaded_;
};
FontSet CommittedFonts::fonts_;
bool CommittedFonts::loaded_ = false;

TEST_F(CommittedFonts, TableKeysAndLookup) {
    // The order counts: entry i must be kEmbeddedFonts[i], and code elsewhere picks fonts by
    // number.
    const char* keys[] = {"archivo-regular",   "archivo-medium",    "archivo-semibold", "archivo-bold",
                          "archivo-narrow-semibold", "plex-mono-regular", "plex-mono-medium"};
    for (uint32_t i = 0; i < kFontCount; ++i) {
        EXPECT_STREQ(kEmbeddedFonts[i].key, keys[i]);
        EXPECT_EQ(find_embedded_font(keys[i], std::strlen(keys[i])), &kEmbeddedFonts[i]);
        // Only a floor is checked, so a font file of another size still passes while an empty or
        // stub one does not.
        EXPECT_GT(kEmbeddedFonts[i].size, 20000u);
    }
    EXPECT_EQ(find_embedded_font("archivo", 7), nullptr);  // a prefix is no key
    EXPECT_EQ(find_embedded_font("archivo-regularx", 16), nullptr);
    // The key has 15 characters, so length 14 passes "archivo-regula". The lookup must go by the
    // length given and not run on to the terminator.
    EXPECT_EQ(find_embedded_font("archivo-regular", 14), nullptr);
    EXPECT_EQ(find_embedded_font("", 0), nullptr);
    // A null name with a length above zero must be turned down before any byte is read.
    EXPECT_EQ(find_embedded_font(nullptr, 3), nullptr);
}

TEST_F(CommittedFonts, Metrics) {
    const float factors[kFontCount] = {1.088f, 1.088f, 1.088f, 1.088f, 1.347f, 1.3f, 1.3f};
    for (uint32_t i = 0; i < kFontCount; ++i) {
        EXPECT_EQ(fonts_[i].units_per_em(), 1000) << i;
        EXPECT_FLOAT_EQ(fonts_[i].line_height_factor(), factors[i]) << i;
    }
    EXPECT_EQ(fonts_[0].ascender(), 878);

    // The advance of 'A' is 682 units and the scale is 16 / 1000 = 0.016, so four of them are
    // 43.648 pixels wide.
    EXPECT_FLOAT_EQ(measure_text(fonts_, {0, 16, 0}, "AAAA"), 4 * 682 * 0.016f);
    float scale = 0;
    // The third style field is spacing added after every character, the last included: four
    // characters add 4 pixels, not 3.
    EXPECT_FLOAT_EQ(measure_text(fonts_, {0, 16, 1}, "AAAA", &scale), 4 * 682 * 0.016f + 4);
    EXPECT_FLOAT_EQ(scale, 0.016f);
    EXPECT_EQ(measure_text(fonts_, {0, 16, 1}, ""), 0.0f);
    EXPECT_EQ(measure_text(fonts_, {7, 16, 0}, "AAAA"), 0.0f);  // no such font

    // Only format-4 maps: a code point above U+FFFF is glyph 0 (.notdef, 672).
    EXPECT_EQ(fonts_[0].glyph_index(0x1F600), 0u);
    // The four bytes are one code point and so take one advance: 672 * 0.010 = 6.72.
    EXPECT_FLOAT_EQ(measure_text(fonts_, {0, 10, 0}, "\xF0\x9F\x98\x80"), 6.72f);
}

TEST_F(CommittedFonts, NarrowHoldsEveryDrawnSymbol) {
    // Every font is checked, not just the narrow one. U+2026 also matters to the Fitting tests,
    // which expect it at the end of cut text.
    for (uint32_t cp : {0x2013u, 0xB7u, 0x2191u, 0x2193u, 0x2026u, 0x2212u, 0xB0u})
        for (uint32_t font = 0; font < kFontCount; ++font)
            EXPECT_NE(fonts_[font].glyph_index(cp), 0u) << std::hex << cp << " font " << font;
}

// ---- fonts built here ----

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Font data is big-endian, so the high byte goes first. Bits above the low 16 are dropped, and
    // both bytes must already exist in the vector.
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // The high half comes first; put16 masks its value, so the second call can pass v whole.
    put16(b, at, v >> 16);
    put16(b, at + 2, v);
}
void add16(std::vector<uint8_t>& b, uint32_t v) {
    // Growing first keeps the write by put16 inside the vector.
    b.resize(b.size() + 2);
    put16(b, b.size() - 2, v);
}
void add32(std::vector<uint8_t>& b, uint32_t v) {
    b.resize(b.size() + 4);
    put32(b, b.size() - 4, v);
}

using Table = std::pair<std::string, std::vector<uint8_t>>;

// An sfnt with the tables in the given order, each 4-byte aligned.
std::vector<uint8_t> sfnt(const std::vector<Table>& tables) {
    std::vector<uint8_t> b;
    add32(b, 0x00010000);
    add16(b, uint32_t(tables.size()));
    // The three binary-search fields stay 0; parse accepts the fonts built here without them.
    add16(b, 0), add16(b, 0), add16(b, 0);
    // Table data starts after the 12-byte header and one 16-byte record per table: with four
    // tables at 12 + 64 = 76.
    size_t offset = 12 + 16 * tables.size();
    std::vector<uint8_t> body;
    for (const auto& [tag, data] : tables) {
        // The tag must have exactly four characters, since nothing pads it and another length
        // would shift the rest of the record.
        b.insert(b.end(), tag.begin(), tag.end());
        add32(b, 0);
        // Offsets count from the start of the file. A 54-byte head at 76 is padded to 56, which
        // puts the next table at 132.
        add32(b, uint32_t(offset + body.size()));
        // The length is taken before padding, so it gives the real size of the data.
        add32(b, uint32_t(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        while (body.size() % 4 != 0) body.push_back(0);
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

std::vector<uint8_t> head(uint32_t units_per_em) {
    std::vector<uint8_t> t(54, 0);
    // Units per em sit at bytes 18 and 19 of this table.
    put16(t, 18, units_per_em);
    return t;
}

std::vector<uint8_t> hhea(int16_t ascender, int16_t descender, uint32_t long_metrics) {
    std::vector<uint8_t> t(36, 0);
    // The cast keeps the two's complement bits of a negative value: -200 is stored as 0xFF38.
    put16(t, 4, uint16_t(ascender));
    put16(t, 6, uint16_t(descender));
    // This count is independent of how many entries hmtx really holds, which lets a test make the
    // two disagree.
    put16(t, 34, long_metrics);
    return t;
}

std::vector<uint8_t> hmtx(std::initializer_list<uint32_t> advances) {
    std::vector<uint8_t> t;
    // Each entry is four bytes: the advance, then a side bearing of 0.
    for (uint32_t a : advances) add16(t, a), add16(t, 0);
    return t;
}

// delta is added modulo 65536. A range_offset of 0 means delta alone; otherwise it is the distance
// in bytes from its own position in the table to the glyph value for start.
struct Segment {
    uint32_t start, end, delta, range_offset;
};

// Format 4 from raw segments (the last should end at 0xFFFF) and glyph array.
std::vector<uint8_t> format4(const std::vector<Segment>& segs, const std::vector<uint32_t>& glyphs = {}) {
    std::vector<uint8_t> t;
    add16(t, 4), add16(t, 0), add16(t, 0);
    // The format stores twice the number of segments, which is the byte size of each of the
    // parallel arrays below.
    add16(t, uint32_t(segs.size() * 2));
    add16(t, 0), add16(t, 0), add16(t, 0);
    for (const Segment& s : segs) add16(t, s.end);
    // A reserved word separates the end codes from the start codes; without it every later array
    // would be read two bytes off.
    add16(t, 0);
    for (const Segment& s : segs) add16(t, s.start);
    for (const Segment& s : segs) add16(t, s.delta);
    for (const Segment& s : segs) add16(t, s.range_offset);
    for (uint32_t g : glyphs) add16(t, g);
    // The length is filled in last, when the whole size is known.
    put16(t, 2, uint32_t(t.size()));
    return t;
}

struct Group {
    uint32_t first, last, glyph;
};

// claimed replaces the group count in the header when given, while the length field keeps the true
// size. UINT32_MAX stands for the real count.
std::vector<uint8_t> format12(const std::vector<Group>& groups, uint32_t claimed = UINT32_MAX) {
    std::vector<uint8_t> t;
    add16(t, 12), add16(t, 0);
    add32(t, uint32_t(16 + groups.size() * 12));
    add32(t, 0);
    add32(t, claimed == UINT32_MAX ? uint32_t(groups.size()) : claimed);
    for (const Group& g : groups) add32(t, g.first), add32(t, g.last), add32(t, g.glyph);
    return t;
}

struct Subtable {
    uint32_t platform, encoding;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> cmap(const std::vector<Subtable>& subs) {
    std::vector<uint8_t> t;
    add16(t, 0);
    add16(t, uint32_t(subs.size()));
    // Subtable offsets count from the start of the cmap table, not of the file: the first is at 12
    // with one subtable and at 20 with two.
    size_t offset = 4 + 8 * subs.size();
    std::vector<uint8_t> body;
    for (const Subtable& s : subs) {
        add16(t, s.platform), add16(t, s.encoding);
        add32(t, uint32_t(offset + body.size()));
        body.insert(body.end(), s.data.begin(), s.data.end());
    }
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// 'A'..'C' through the glyph array (+10), U+0100..U+01FF by delta from 1.
std::vector<uint8_t> bmp_map() {
    // The 6 skips the three range-offset words, counted from the first one, and lands on the glyph
    // array. Adding a segment would need 8 here. The second delta is -255, stored as 65281, so
    // 0x100 + 65281 wraps to glyph 1.
    return format4({{65, 67, 10, 6}, {0x100, 0x1FF, uint32_t(uint16_t(1 - 0x100)), 0}, {0xFFFF, 0xFFFF, 1, 0}},
                   {2, 0, 65535});
}

std::vector<uint8_t> font_with(std::vector<uint8_t> cmap_table, uint32_t long_metrics = 2, uint32_t units = 1000) {
    // hmtx always gets two entries here, with advances 500 and 600, whatever long_metrics says.
    // cmap comes last, so a short subtable lies at the end of the file.
    return sfnt({{"head", head(units)},
                 {"hhea", hhea(800, -200, long_metrics)},
                 {"hmtx", hmtx({500, 600})},
                 {"cmap", std::move(cmap_table)}});
}

TEST(SyntheticFont, Format4Segments) {
    auto bytes = font_with(cmap({{3, 1, bmp_map()}}));
    FontMetrics m;
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(m.units_per_em(), 1000);
    EXPECT_EQ(m.ascender(), 800);
    EXPECT_FLOAT_EQ(m.line_height_factor(), 1.0f);
    struct {
        uint32_t cp, glyph;
    } cases[] = {
        {65, 12},      // range offset: array value 2 + delta 10
        {66, 0},       // a 0 in the array stays 0
        {67, 9},       // (65535 + 10) mod 65536
        {68, 0},       // below the next segment's start
        {0x100, 1},    // delta only
        {0x1FF, 256},  //
        {0xFFFF, 0},   // (0xFFFF + 1) mod 65536
        {0x10000, 0},  // beyond format 4
        {40, 0},
    };
    // Adding the delta to the stored 0 would turn 66 into glyph 10, so the zero must be tested
    // first. Code 40 lies before the first segment, which starts at 65.
    for (auto c : cases) EXPECT_EQ(m.glyph_index(c.cp), c.glyph) << c.cp;
    // Glyphs past the long metrics take the last one's advance.
    EXPECT_EQ(m.advance(0x100), 600);
    // 'A' is glyph 12, far beyond the two entries, so it gets 600. Code 40 has no mapping and
    // takes glyph 0's 500.
    EXPECT_EQ(m.advance(65), 600);
    EXPECT_EQ(m.advance(40), 500);
    EXPECT_EQ(m.advance(40), 500);  // remembered
}

TEST(SyntheticFont, Format12AloneWhenItFits) {
    // Format 4 maps 'A'; format 12 does not, and is the only answer.
    auto bytes = font_with(cmap({{3, 1, bmp_map()}, {3, 10, format12({{0x1F600, 0x1F64F, 100}})}}));
    FontMetrics m;
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size()));
    // The second code of the group gives 0x1F601 - 0x1F600 + 100 = 101.
    EXPECT_EQ(m.glyph_index(0x1F601), 101u);
    EXPECT_EQ(m.glyph_index(65), 0u);

    // An empty format 12 still answers alone.
    bytes = font_with(cmap({{0, 4, format12({})}, {3, 1, bmp_map()}}));
    // The same object is parsed again, so the new map must replace the old one completely.
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(m.glyph_index(65), 0u);

    // Groups claimed past the end answer 0 once they run out.
    bytes = font_with(cmap({{3, 10, format12({{10, 20, 3}}, 1000000)}}));
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size()));
    // A count too large for the data does not fail the parse; the one real group still works: 15 -
    // 10 + 3 = 8.
    EXPECT_EQ(m.glyph_index(15), 8u);
    EXPECT_EQ(m.glyph_index(0x1F600), 0u);
}

TEST(SyntheticFont, TruncatedFormat12FallsBackToFormat4) {
    // The format-12 header is cut: only its first 8 bytes end the file.
    auto sub = format12({});
    // The full header is 16 bytes with the group count in the last four, so after this cut the
    // count is gone and the subtable has to be passed over.
    sub.resize(8);
    auto bytes = font_with(cmap({{3, 1, bmp_map()}, {3, 10, sub}}));
    while (bytes.size() % 4 != 0) bytes.pop_back();
    FontMetrics m;
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(m.glyph_index(65), 12u);
}

TEST(SyntheticFont, RangeOffsetPastTheEndIsGlyphZero) {
    // 0x7FF0 is 32752 bytes, far beyond this small font, so the lookup must check its position
    // before it reads.
    auto bytes = font_with(cmap({{3, 1, format4({{65, 90, 0, 0x7FF0}, {0xFFFF, 0xFFFF, 1, 0}})}}));
    FontMetrics m;
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(m.glyph_index(65), 0u);
    EXPECT_EQ(m.glyph_index(90), 0u);
    EXPECT_EQ(m.advance(90), 500);
}

TEST(SyntheticFont, AdvancePastTheData) {
    // hmtx last and cut after its first entry: the second long metric lies
    // outside the bytes and gives 0.
    auto bytes = sfnt({{"head", head(1000)},
                       {"hhea", hhea(800, -200, 2)},
                       {"cmap", cmap({{3, 1, bmp_map()}})},
                       {"hmtx", hmtx({500})}});
    FontMetrics m;
    ASSERT_TRUE(m.parse(bytes.data(), bytes.size()));
    EXPECT_EQ(m.advance(40), 500);
    // U+0100 is glyph 1, within the two metrics hhea promises, but its entry would begin where the
    // file ends. With another table behind hmtx those bytes would exist.
    EXPECT_EQ(m.advance(0x100), 0);
}

TEST(SyntheticFont, UnusableFonts) {
    auto good = font_with(cmap({{3, 1, bmp_map()}}));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> no_tables = good;
    // Bytes 4 and 5 of the file hold the table count.
    put16(no_tables, 4, 0);
    // Keeps three of the four records and half of the last.
    std::vector<uint8_t> records_past_end(good.begin(), good.begin() + 12 + 16 * 3 + 8);
    std::vector<uint8_t> cut_head = sfnt({{"hhea", hhea(800, -200, 2)},
                                          {"hmtx", hmtx({500, 600})},
                                          {"cmap", cmap({{3, 1, bmp_map()}})},
                                          {"head", std::vector<uint8_t>(19, 0)}});
    while (cut_head.size() % 4 != 0) cut_head.pop_back();
    // head starts at 76 + 36 + 8 + 60 = 180 in a file of 200 bytes. Cutting it to 196 leaves 16
    // bytes of head, so the units per em at 18 are past the end.
    cut_head.resize(cut_head.size() - 4);
    Case cases[] = {
        {"short", std::vector<uint8_t>(good.begin(), good.begin() + 11)},
        {"no tables", no_tables},
        {"records past the end", records_past_end},
        {"no hmtx", sfnt({{"head", head(1000)}, {"hhea", hhea(1, 0, 1)}, {"cmap", cmap({{3, 1, bmp_map()}})}})},
        {"no cmap", sfnt({{"head", head(1000)}, {"hhea", hhea(1, 0, 1)}, {"hmtx", hmtx({1})}})},
        {"head cut", cut_head},
        {"0 units per em", font_with(cmap({{3, 1, bmp_map()}}), 2, 0)},
        {"no long metrics", font_with(cmap({{3, 1, bmp_map()}}), 0)},
        {"only a Macintosh map", font_with(cmap({{1, 0, bmp_map()}}))},
        {"no format 4 or 12", font_with(cmap({{3, 1, std::vector<uint8_t>{0, 6, 0, 0}}}))},
        {"subtable outside", font_with(cmap({{3, 1, {}}}))},
    };
    for (Case& c : cases) {
        FontMetrics m;
        // A good parse comes first so that the failing one has state to clear.
        ASSERT_TRUE(m.parse(good.data(), good.size()));
        EXPECT_FALSE(m.parse(c.bytes.data(), c.bytes.size())) << c.name;
        // Nothing of the good font stays behind.
        EXPECT_EQ(m.units_per_em(), 1000) << c.name;
        // The good font maps 65 to glyph 12, so 0 shows that the failed parse dropped its map.
        EXPECT_EQ(m.glyph_index(65), 0u) << c.name;
    }
    FontMetrics m;
    EXPECT_FALSE(m.parse(nullptr, 100));
}

// ---- UTF-8 ----

TEST(DecodeUtf8, Table) {
    struct {
        const char* bytes;
        size_t length;
        uint32_t cp;
        size_t advance;
    } cases[] = {
        {"A", 1, 'A', 1},
        {"\xE2\x82", 2, 0xFFFD, 1},  // cut
        {"\xC3\xA9", 2, 0xE9, 2},
        {"\xE2\x80\xA6", 3, 0x2026, 3},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
        {"\xFF", 1, 0xFFFD, 1},
        {"\x80", 1, 0xFFFD, 1},
        {"\xC3\x41", 2, 0xFFFD, 1},
        {"\xC0\x80", 2, 0, 2},          // overlong: passed through
        {"\xED\xA0\x80", 3, 0xD800, 3},  // surrogate: passed through
    };
    // A bad or cut sequence gives U+FFFD and moves one byte, however many bytes its lead byte
    // announced.
    for (auto c : cases) {
        size_t pos = 0;
        EXPECT_EQ(decode_utf8(c.bytes, c.length, pos), c.cp) << c.bytes;
        EXPECT_EQ(pos, c.advance) << c.bytes;
    }
    // Decoding resumes after a bad byte.
    const char text[] = "\xC3" "A\xC3\xA9";
    // The literal above is split because a hex escape takes every hex digit that follows, so \xC3A
    // would be a single escape.
    size_t pos = 0;
    std::vector<uint32_t> cps;
    while (pos < 4) cps.push_back(decode_utf8(text, 4, pos));
    // The positions run 1, 2, 4: the lone lead byte is skipped by itself, and the 'A' behind it is
    // not lost.
    EXPECT_EQ(cps, (std::vector<uint32_t>{0xFFFD, 'A', 0xE9}));
}

// ---- fitting ----

class Fitting : public CommittedFonts {
protected:
    const TextStyle style{0, 12, 0};
    // Each test gets a new fixture object and so an empty cache, while the fonts are shared.
    TextFitCache cache;
};

TEST_F(Fitting, FitsOrCutsWithAnEllipsis) {
    // The width is rounded down to half a pixel first.
    const float whole = measure_text(fonts_, style, "Hello world");
    // Rounding up to the next half pixel, 61.3 to 61.5 for example, keeps the cache's rounding
    // down from going below the text's width. The result is copied because another fit follows
    // before it is read.
    const FittedText same = cache.fit(fonts_, style, "Hello world", std::ceil(whole * 2) / 2);
    EXPECT_EQ(cache.fit(fonts_, style, "Hello world", whole).text, "Hello wo\xE2\x80\xA6");
    EXPECT_EQ(same.text, "Hello world");
    // The comparison is exact: fit must report the same float as measure_text for the fitted text,
    // not the width it was offered.
    EXPECT_EQ(same.width, whole);

    const float hello = measure_text(fonts_, style, "Hello\xE2\x80\xA6");
    const FittedText cut = cache.fit(fonts_, style, "Hello world", std::ceil(hello * 2) / 2);
    EXPECT_EQ(cut.text, "Hello\xE2\x80\xA6");
    EXPECT_EQ(cut.width, hello);

    auto half_up = [](float w) { return std::ceil(w * 2) / 2; };
    const float ab = half_up(measure_text(fonts_, style, "AW"));
    const float a_ellipsis = half_up(measure_text(fonts_, style, "A\xE2\x80\xA6"));
    const float ellipsis = half_up(measure_text(fonts_, style, "\xE2\x80\xA6"));
    ASSERT_LT(a_ellipsis, measure_text(fonts_, style, "AW"));  // else "AW" would fit at it
    struct {
        const char* text;
        float width;
        const char* fitted;
    } cases[] = {
        {"AW", ab, "AW"},
        {"AW", a_ellipsis, "A\xE2\x80\xA6"},
        {"AW", ellipsis, "\xE2\x80\xA6"},
        {"AW", 0, "\xE2\x80\xA6"},
        {"A", 1, "\xE2\x80\xA6"},
        {"A", -5, "\xE2\x80\xA6"},
        {"", 0, ""},
    };
    // The bare ellipsis is the least result for text that is not empty, even at width 0 or -5
    // where it does not fit. Empty text stays empty.
    for (auto c : cases) {
        const FittedText& f = cache.fit(fonts_, style, c.text, c.width);
        EXPECT_EQ(f.text, c.fitted) << c.text << " at " << c.width;
        EXPECT_EQ(f.width, measure_text(fonts_, style, f.text)) << c.text;
    }
}

TEST_F(Fitting, EveryHalfPixelGivesTheLongestHeadThatFits) {
    const std::string text = "Temperature of the package 71\xC2\xB0" "C";
    const float whole = measure_text(fonts_, style, text);
    // Steps of 0.5 are exact in a float, so the cache's rounding leaves w alone. Going up to one
    // pixel beyond the full width makes sure the uncut text is reached too.
    for (float w = 0; w < whole + 1; w += 0.5f) {
        const FittedText& f = cache.fit(fonts_, style, text, w);
        EXPECT_EQ(f.width, measure_text(fonts_, style, f.text)) << w;
        if (f.text == text) continue;
        // The ellipsis is three bytes; a shorter string would make the substr below throw.
        ASSERT_GE(f.text.size(), 3u);
        EXPECT_EQ(f.text.substr(f.text.size() - 3), "\xE2\x80\xA6");
        // A bare ellipsis may be wider than w, so the bound holds only once some of the text is
        // kept.
        if (f.text.size() > 3) {
            EXPECT_LE(f.width, w + 0.01f) << w;
            // One more code point would not fit.
            const std::string head = f.text.substr(0, f.text.size() - 3);
            size_t next = head.size();
            // Moves next over one whole code point, so the two-byte degree sign is never split.
            decode_utf8(text.data(), text.size(), next);
            EXPECT_GT(measure_text(fonts_, style, text.substr(0, next) + "\xE2\x80\xA6"), w + 0.01f) << w;
        }
    }
}

TEST_F(Fitting, KeysAndCapacity) {
    // 99.74 rounds down to 99.5 and shares the next call's entry, while 99.49 becomes 99.0 and
    // needs its own.
    cache.fit(fonts_, style, "Hello world", 99.74f);
    cache.fit(fonts_, style, "Hello world", 99.5f);
    EXPECT_EQ(cache.size(), 1u);
    cache.fit(fonts_, style, "Hello world", 99.49f);
    cache.fit(fonts_, {0, 12, 0.5f}, "Hello world", 99.5f);
    cache.fit(fonts_, {1, 12, 0}, "Hello world", 99.5f);
    // The font size is not rounded for the key: 12.01 and 12 are separate entries.
    cache.fit(fonts_, {0, 12.01f, 0}, "Hello world", 99.5f);
    EXPECT_EQ(cache.size(), 5u);

    cache.clear();
    for (int i = 0; i < 4001; ++i) cache.fit(fonts_, style, "label " + std::to_string(i), 50);
    EXPECT_EQ(cache.size(), 4001u);
    cache.fit(fonts_, style, "label 0", 50);  // a hit keeps everything
    EXPECT_EQ(cache.size(), 4001u);
    // A new text that finds 4001 entries empties the cache before it is added, which leaves one.
    // Nothing is dropped by age.
    cache.fit(fonts_, style, "one more", 50);
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(Fitting, Generation) {
    EXPECT_EQ(cache.generation(), UINT64_MAX);
    cache.fit(fonts_, style, "a", 50);
    // Setting the generation the cache already has keeps its entries; only a different value
    // empties it.
    cache.set_generation(UINT64_MAX);
    EXPECT_EQ(cache.size(), 1u);
    cache.set_generation(7);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.generation(), 7u);
    cache.fit(fonts_, style, "a", 50);
    // clear() drops the entries but not the generation.
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.generation(), 7u);
}

}  // namespace
}  // namespace zt::view

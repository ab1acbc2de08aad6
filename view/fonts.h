// Fonts of the map views: the seven embedded TrueType fonts, a reader of the
// few tables text layout needs, text measurement, the one UTF-8 decoder of
// every text path, and the cache of texts fitted to a width.
//
// `FontMetrics` reads the font's bytes in place (big-endian, every read
// bounds-checked against the size it was given) and remembers advances as
// they are asked for, so measuring is a table lookup per character after the
// first use. Everything here runs on the view thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zt::view {

// One entry of the embedded font table.
struct EmbeddedFont {
    const char* key;
    const unsigned char* data;
    size_t size;
};

inline constexpr uint32_t kFontCount = 7;

// The fonts in font-index order: "archivo-regular", "archivo-medium",
// "archivo-semibold", "archivo-bold", "archivo-narrow-semibold",
// "plex-mono-regular", "plex-mono-medium".
extern const EmbeddedFont kEmbeddedFonts[kFontCount];

// The entry whose key equals the `length` bytes at `key`, or null.
const EmbeddedFont* find_embedded_font(const char* key, size_t length);

// How text is set: a font index 0..6 of the table above, the em size in
// logical pixels and the tracking in logical pixels added after every code
// point.
struct TextStyle {
    uint32_t font = 0;
    float size = 0.0f;
    float tracking = 0.0f;
};

// The metrics of one font, read from its head, hhea, hmtx and cmap tables.
class FontMetrics {
public:
    FontMetrics();

    // Reads the tables of the `size` bytes at `data`, which must outlive
    // this object. True when the font can be measured: all four tables are
    // there, units per em is not 0, there is at least one long horizontal
    // metric and a Unicode cmap of format 4 or 12. A failed parse leaves no
    // cmap (every code point is glyph 0) and nothing of an earlier font.
    bool parse(const unsigned char* data, uint64_t size);

    // The glyph of a code point, 0 when the font has none. A format-12 map
    // that fits is used alone; otherwise format 4 serves the code points
    // below U+10000.
    uint32_t glyph_index(uint32_t code_point) const;

    // The horizontal advance in font units, remembered after the first ask.
    int32_t advance(uint32_t code_point) const {
        if (code_point < 128 && ascii_advances_[code_point] >= 0) return ascii_advances_[code_point];
        return advance_slow(code_point);
    }

    // The bytes given to parse.
    const unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }
    int32_t units_per_em() const { return units_per_em_; }
    int32_t ascender() const { return ascender_; }
    // (ascender - descender) / units per em; the line gap is not used.
    float line_height_factor() const { return line_height_factor_; }

private:
    int32_t advance_slow(uint32_t code_point) const;
    int32_t look_up_advance(uint32_t code_point) const;

    const unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
    int32_t units_per_em_ = 1000;
    float line_height_factor_ = 1.0f;
    int32_t ascender_ = 0;
    uint32_t hmtx_ = 0;
    uint32_t long_metrics_ = 0;
    uint32_t cmap4_ = 0;   // 0: none
    uint32_t cmap12_ = 0;  // 0: none
    // Advances are caches of the font's data, filled on demand.
    mutable std::array<int32_t, 128> ascii_advances_;  // -1 until looked up
    mutable std::unordered_map<uint32_t, int32_t> other_advances_;
};

// The seven fonts in font-index order.
class FontSet {
public:
    // Parses the seven embedded fonts in index order; false at the first
    // that is missing or does not parse.
    bool load();

    // The metrics of a font index; an index past the table answers the last
    // font (check_font tells the valid ones).
    const FontMetrics& operator[](uint32_t font) const { return fonts_[font < kFontCount ? font : kFontCount - 1]; }
    static bool check_font(uint32_t font) { return font < kFontCount; }

private:
    std::array<FontMetrics, kFontCount> fonts_;
};

// Width in logical pixels of the UTF-8 text in a style: the sum over its
// code points of advance x size / units per em + tracking (tracking after
// the last one too). An empty text, and a font index past the table,
// measure 0. `scale`, when given, receives size / units per em.
float measure_text(const FontSet& fonts, const TextStyle& style, std::string_view text, float* scale = nullptr);

// Decodes the code point at `pos` (which must be below `length`) and moves
// `pos` past it. A malformed lead byte, a sequence cut by the end or a
// following byte that is not 10xxxxxx answers U+FFFD and moves by one byte.
// Overlong forms and surrogates are passed through.
uint32_t decode_utf8(const char* bytes, size_t length, size_t& pos);

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// A text fitted to a width: the text itself, or its longest head that fits
// followed by "…", with its width.
struct FittedText {
    std::string text;
    float width = 0.0f;
};

// A scene's cache of fitted texts, keyed by font, size, tracking, the width
// rounded down to half a pixel and the text.
class TextFitCache {
public:
    // More entries than this empty the cache before the next miss is stored.
    static constexpr size_t kMaxEntries = 4000;

    TextFitCache();

    // The fit of `text` into `max_width` logical pixels. The reference is
    // valid until the next fit, set_generation or clear; callers copy what
    // they keep.
    const FittedText& fit(const FontSet& fonts, const TextStyle& style, std::string_view text, float max_width);

    // Empties the cache when `generation` differs from the stored one, then
    // stores it. A new cache holds the generation UINT64_MAX.
    void set_generation(uint64_t generation);
    uint64_t generation() const { return generation_; }

    // Empties the cache; the generation stays.
    void clear() { map_.clear(); }
    size_t size() const { return map_.size(); }

private:
    std::unordered_map<std::string, FittedText> map_;
    uint64_t generation_ = UINT64_MAX;
    std::string key_;                 // scratch of fit, kept for its capacity
    std::vector<float> head_widths_;  // scratch: width of the first n code points
    std::vector<uint32_t> ends_;      // scratch: byte end of each code point
};

}  // namespace zt::view

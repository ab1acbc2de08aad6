// Fonts of the map views: the embedded font table, the TrueType metrics
// reader, measurement, UTF-8 decoding and width fitting.
#include "view/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/embedded_assets.h"
#include "core/format.h"

namespace zt::view {

// Turns UTF-8 text and a style into a pixel width, or into a shortened text that fits a given
// width. FontSet::load parses each table entry into the FontMetrics of the same index, so the
// order of the table decides what a TextStyle's font number means. Measuring and fitting both run
// through walk_text, which decodes a code point, asks the font for its advance and adds it scaled
// to pixels. An advance is read from the font's cmap and hmtx bytes on the first ask and comes
// from a cache afterwards. TextFitCache keeps finished fits until its map is emptied.
constinit const EmbeddedFont kEmbeddedFonts[kFontCount] = {
    {"archivo-regular", assets::fonts_archivo_regular_ttf, assets::fonts_archivo_regular_ttf_size},
    {"archivo-medium", assets::fonts_archivo_medium_ttf, assets::fonts_archivo_medium_ttf_size},
    {"archivo-semibold", assets::fonts_archivo_semibold_ttf, assets::fonts_archivo_semibold_ttf_size},
    {"archivo-bold", assets::fonts_archivo_bold_ttf, assets::fonts_archivo_bold_ttf_size},
    {"archivo-narrow-semibold", assets::fonts_archivo_narrow_semibold_ttf,
     assets::fonts_archivo_narrow_semibold_ttf_size},
    {"plex-mono-regular", assets::fonts_plex_mono_regular_ttf, assets::fonts_plex_mono_regular_ttf_size},
    {"plex-mono-medium", assets::fonts_plex_mono_medium_ttf, assets::fonts_plex_mono_medium_ttf_size},
};

// Lengths are compared before bytes, so `key` needs no terminating zero and a null key of length 0
// never reaches memcmp; it matches no entry.
const EmbeddedFont* find_embedded_font(const char* key, size_t length) {
    if (key == nullptr && length > 0) return nullptr;
    for (const EmbeddedFont& f : kEmbeddedFonts)
        if (std::strlen(f.key) == length && std::memcmp(f.key, key, length) == 0) return &f;
    return nullptr;
}

namespace {

// Big-endian reads; the caller has checked that the bytes lie inside.
uint16_t u16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }
// The cast reads the 16 bits as two's complement: bytes FF 2E give -210, a typical descender.
int16_t i16(const unsigned char* p) { return int16_t(u16(p)); }
// Each high byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
// not fit a signed int.
uint32_t u32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool tag_is(const unsigned char* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

}  // namespace

FontMetrics::FontMetrics() : other_advances_(8) {
    ascii_advances_.fill(-1);
    other_advances_.max_load_factor(1.0f);
}

// Offsets are widened to 64 bits before anything is added, so a huge offset in the file cannot
// wrap around and pass a size check.
bool FontMetrics::parse(const unsigned char* data, uint64_t size) {
    // A failed parse must leave nothing of an earlier font behind.
    units_per_em_ = 1000;
    line_height_factor_ = 1.0f;
    ascender_ = 0;
    hmtx_ = long_metrics_ = cmap4_ = cmap12_ = 0;
    ascii_advances_.fill(-1);
    other_advances_.clear();
    data_ = data;
    size_ = data == nullptr ? 0 : size;

    const unsigned char* d = data_;
    if (size_ < 12) return false;
    const uint32_t tables = u16(d + 4);
    if (tables == 0) return false;
    uint64_t head = 0, hhea = 0, hmtx = 0, cmap = 0;
    bool has_head = false, has_hhea = false, has_hmtx = false, has_cmap = false;
    // Table records of 16 bytes follow the 12-byte header: the tag is at byte 0 and the table's
    // offset from the start of the font at byte 8.
    for (uint32_t i = 0; i < tables; ++i) {
        const uint64_t record = 12 + uint64_t(i) * 16;
        if (record + 16 > size_) return false;
        const unsigned char* r = d + record;
        const uint32_t offset = u32(r + 8);
        if (tag_is(r, "head")) head = offset, has_head = true;
        else if (tag_is(r, "hhea")) hhea = offset, has_hhea = true;
        else if (tag_is(r, "hmtx")) hmtx = offset, has_hmtx = true;
        else if (tag_is(r, "cmap")) cmap = offset, has_cmap = true;
    }
    if (!has_head || !has_hhea || !has_hmtx || !has_cmap) return false;
    // Each sum covers the last fixed field read below: units per em ends at head + 20 and the long
    // metric count at hhea + 36. hmtx is not checked here because look_up_advance checks each
    // entry it reads.
    if (size_ < head + 20 || size_ < hhea + 36 || size_ < cmap + 4) return false;

    const int32_t units_per_em = u16(d + head + 18);
    if (units_per_em == 0) return false;
    const int32_t ascender = i16(d + hhea + 4);
    const int32_t descender = i16(d + hhea + 6);
    units_per_em_ = units_per_em;
    ascender_ = ascender;
    // The descender is normally negative, so subtracting it adds its depth: 878 and -210 at 1000
    // units per em give 1.088.
    line_height_factor_ = float(ascender - descender) / float(units_per_em);
    long_metrics_ = u16(d + hhea + 34);
    hmtx_ = uint32_t(hmtx);

    const uint32_t records = u16(d + cmap + 2);
    for (uint32_t i = 0; i < records; ++i) {
        const uint64_t record = cmap + 4 + uint64_t(i) * 8;
        if (record + 8 > size_) break;
        const uint32_t platform = u16(d + record);
        // Subtable offsets count from the start of cmap, not from the start of the font.
        const uint64_t subtable = cmap + u32(d + record + 4);
        if ((platform != 0 && platform != 3) || subtable + 2 > size_) continue;
        const uint32_t format = u16(d + subtable);
        // The first subtable of each format wins; later ones of the same format are ignored.
        if (format == 4 && cmap4_ == 0) cmap4_ = uint32_t(subtable);
        if (format == 12 && cmap12_ == 0) cmap12_ = uint32_t(subtable);
    }
    if (long_metrics_ >= 1 && (cmap4_ != 0 || cmap12_ != 0)) return true;
    cmap4_ = cmap12_ = 0;
    return false;
}

uint32_t FontMetrics::glyph_index(uint32_t code_point) const {
    const unsigned char* d = data_;
    if (cmap12_ != 0 && uint64_t(cmap12_) + 16 <= size_) {
        // A format-12 map is the whole answer, even when it has no group.
        const uint32_t groups = u32(d + cmap12_ + 12);
        for (uint32_t i = 0; i < groups; ++i) {
            const uint64_t g = uint64_t(cmap12_) + 16 + uint64_t(i) * 12;
            if (g + 12 > size_) return 0;
            const uint32_t first = u32(d + g), last = u32(d + g + 4);
            // Glyphs run in step with the code points of a group: if 0x1F600 starts at glyph 500,
            // 0x1F603 is glyph 503.
            if (first <= code_point && code_point <= last) return u32(d + g + 8) + (code_point - first);
        }
        return 0;
    }
    if (cmap4_ == 0 || code_point >= 0x10000) return 0;
    const uint64_t t = cmap4_;
    if (t + 14 > size_) return 0;
    // The field holds twice the segment count, which is also the byte length of each of the four
    // parallel arrays. Clearing the low bit keeps `seg` on whole 16-bit entries.
    const uint32_t seg_x2 = u16(d + t + 6) & ~1u;
    if (seg_x2 == 0) return 0;
    const uint64_t ends = t + 14;
    const uint64_t starts = ends + seg_x2 + 2;  // past the reserved pad
    const uint64_t deltas = starts + seg_x2;
    const uint64_t range_offsets = deltas + seg_x2;
    if (range_offsets + seg_x2 > size_) return 0;
    for (uint32_t seg = 0; seg < seg_x2; seg += 2) {
        // Segments are sorted by end code, so the first one ending at or after the code point is
        // the only candidate; if it starts later, the code point lies in a gap.
        if (u16(d + ends + seg) < code_point) continue;
        const uint32_t start = u16(d + starts + seg);
        if (code_point < start) return 0;
        const uint32_t delta = u16(d + deltas + seg);
        const uint64_t range_at = range_offsets + seg;
        const uint32_t range = u16(d + range_at);
        // The delta works modulo 65536, so it can act as a negative number: 65 + 65506 = 65571,
        // which masks to glyph 35.
        if (range == 0) return (code_point + delta) & 0xFFFF;
        // A non-zero range offset counts bytes from its own position in the array, hence range_at
        // as the base, plus two bytes for each code point past the segment's start.
        const uint64_t at = range_at + range + 2 * uint64_t(code_point - start);
        if (at + 2 > size_) return 0;
        const uint32_t glyph = u16(d + at);
        return glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
    }
    return 0;
}

int32_t FontMetrics::look_up_advance(uint32_t code_point) const {
    if (long_metrics_ == 0) return 0;
    // Glyphs beyond the long metrics share the last advance. With 200 long metrics, glyph 350 uses
    // entry 199, at byte 796 of hmtx, as each entry has 4 bytes.
    const uint32_t entry = std::min(glyph_index(code_point), long_metrics_ - 1);
    const uint64_t at = uint64_t(hmtx_) + 4 * uint64_t(entry);
    return at + 2 <= size_ ? int32_t(u16(data_ + at)) : 0;
}

int32_t FontMetrics::advance_slow(uint32_t code_point) const {
    // Advances are unsigned 16-bit values, so a stored one never equals the -1 that marks an empty
    // slot, and a width of 0 is remembered too.
    if (code_point < 128) return ascii_advances_[code_point] = look_up_advance(code_point);
    auto it = other_advances_.find(code_point);
    if (it != other_advances_.end()) return it->second;
    const int32_t a = look_up_advance(code_point);
    other_advances_.emplace(code_point, a);
    return a;
}

// Loading stops at the first failure and leaves the later fonts as they were. A font that was
// never parsed has no long metrics and answers 0 for every advance.
bool FontSet::load() {
    for (uint32_t i = 0; i < kFontCount; ++i) {
        const EmbeddedFont& entry = kEmbeddedFonts[i];
        const EmbeddedFont* font = find_embedded_font(entry.key, std::strlen(entry.key));
        if (font == nullptr || !fonts_[i].parse(font->data, font->size)) return false;
    }
    return true;
}

namespace {

// Calls step(end byte of the code point, width so far) after each code
// point; measure_text and the fitting share it so that a head's width is
// bit for bit the width measure_text gives that head.
template <typename Step>
float walk_text(const FontMetrics& font, float scale, float tracking, std::string_view text, Step&& step) {
    float width = 0.0f;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // Both branches move `pos` forward by at least one byte, even on malformed input, so the
        // loop ends.
        const uint32_t cp = byte < 0x80 ? (++pos, byte) : decode_utf8(text.data(), text.size(), pos);
        width += float(font.advance(cp)) * scale + tracking;
        step(pos, width);
    }
    return width;
}

// The division is sound for an unparsed font too: units per em starts at 1000 and parse refuses 0.
// Size 16 at 1000 units gives 0.016, so an advance of 560 is 8.96 pixels.
float style_scale(const FontSet& fonts, const TextStyle& style) {
    return style.size / float(fonts[style.font].units_per_em());
}

}  // namespace

float measure_text(const FontSet& fonts, const TextStyle& style, std::string_view text, float* scale) {
    // The index is checked first because FontSet's operator[] would answer an index past the table
    // with the last font.
    if (!FontSet::check_font(style.font)) {
        if (scale != nullptr) *scale = 0.0f;
        return 0.0f;
    }
    const float s = style_scale(fonts, style);
    if (scale != nullptr) *scale = s;
    return walk_text(fonts[style.font], s, style.tracking, text, [](size_t, float) {});
}

uint32_t decode_utf8(const char* bytes, size_t length, size_t& pos) {
    if (pos >= length) {
        ++pos;
        return kReplacementCharacter;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(bytes) + pos;
    const size_t left = length - pos;
    const uint32_t lead = s[0];
    size_t n;
    uint32_t cp;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, cp = lead & 0x07;
    } else {
        ++pos;
        return kReplacementCharacter;
    }
    // This comes before the loop so that no byte past `length` is read.
    if (n > left) {
        ++pos;
        return kReplacementCharacter;
    }
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the next byte gets its own chance: E2 41 42
            // decodes to U+FFFD, 'A', 'B'.
            ++pos;
            return kReplacementCharacter;
        }
        // Each following byte adds six bits: E2 80 A6 goes from 0x2 to 0x80 to 0x2026.
        cp = cp << 6 | (s[i] & 0x3F);
    }
    pos += n;
    return cp;
}

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

}  // namespace

TextFitCache::TextFitCache() = default;

void TextFitCache::set_generation(uint64_t generation) {
    // The generation is not part of the key, so a change has to drop the whole map.
    if (generation == generation_) return;
    generation_ = generation;
    map_.clear();
}

const FittedText& TextFitCache::fit(const FontSet& fonts, const TextStyle& style, std::string_view text,
                                    float max_width) {
    // The key rounds the width down to half a pixel; NaN fits nothing.
    const float w = std::isnan(max_width) ? 0.0f : std::floor(2.0f * max_width) / 2.0f;
    // A width of 80.7 is keyed as 80.5, and the fit below uses that same rounded value, so a hit
    // equals what a miss would compute. The text goes last so that a '|' inside it cannot be taken
    // for a separator.
    key_.clear();
    key_ += std::to_string(style.font);  // short: no allocation
    key_ += '|';
    key_ += format_fixed(style.size, 2);
    key_ += '|';
    key_ += format_fixed(style.tracking, 2);
    key_ += '|';
    key_ += format_fixed(w, 1);
    key_ += '|';
    key_ += text;
    auto it = map_.find(key_);
    if (it != map_.end()) return it->second;

    // Clearing must come before the new entry is stored, or the returned reference would dangle.
    // The map can hold 4001 entries before a miss empties it.
    if (map_.size() > kMaxEntries) map_.clear();
    FittedText result;
    // A negative width counts as 0, and the extra hundredth of a pixel absorbs float rounding in
    // the summed widths.
    const float limit = std::max(w, 0.0f) + 0.01f;
    if (!FontSet::check_font(style.font)) {
        result.text.assign(text);
        return map_.emplace(key_, std::move(result)).first->second;
    }
    const FontMetrics& font = fonts[style.font];
    const float scale = style_scale(fonts, style);
    head_widths_.clear();
    ends_.clear();
    // With this entry head_widths_[n] is the width of the first n code points, while their byte
    // end is ends_[n - 1].
    head_widths_.push_back(0.0f);
    const float whole = walk_text(font, scale, style.tracking, text, [&](size_t end, float width) {
        ends_.push_back(uint32_t(end));
        head_widths_.push_back(width);
    });
    if (whole <= limit) {
        result.text.assign(text);
        result.width = whole;
    } else {
        // A head plus the ellipsis measures as head width + the ellipsis'
        // own step, the same sum measure_text makes of the joined text.
        const float ellipsis = float(font.advance(0x2026)) * scale + style.tracking;
        auto with_ellipsis = [&](size_t n) { return head_widths_[n] + ellipsis; };
        // The ellipsis alone is the fallback, even when it is itself wider than the limit.
        result.text.assign(kEllipsis);
        result.width = ellipsis;
        const size_t count = ends_.size();
        if (count > 1) {
            // Finds the largest head that fits, given widths that do not fall as n grows. The
            // whole text is known not to fit, so at most count - 1 code points stay. With five
            // 10-pixel code points, a 12-pixel ellipsis and a limit of 40, mid 2 gives 32 and
            // fits, mid 3 gives 42 and does not, so two remain.
            size_t lo = 0, hi = count - 1;
            while (lo < hi) {
                // Rounding up keeps the loop moving: with lo 2 and hi 3, rounding down would pick
                // 2 again and never end.
                const size_t mid = (lo + hi + 1) / 2;
                if (with_ellipsis(mid) <= limit) lo = mid;
                else hi = mid - 1;
            }
            if (lo > 0) {
                result.text.assign(text.substr(0, ends_[lo - 1]));
                result.text += kEllipsis;
                result.width = with_ellipsis(lo);
            }
        }
    }
    // The map copies key_, so the scratch string keeps its capacity for the next call.
    return map_.emplace(key_, std::move(result)).first->second;
}

}  // namespace zt::view

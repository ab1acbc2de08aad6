// Value formatting. The number texts are built with std::to_chars so that
// they match the C locale's "%.*f" digit for digit on every host. Two
// places go beyond plain double arithmetic, so that every finite input
// gets its true text: a product such as value * 100 that leaves the double
// range is computed on the value scaled down by a power of two (exact) and
// the scale is put back on the decimal digits; and a duration beyond the
// 64-bit range is divided in decimal rather than converted to an integer.
#include "core/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zt {

namespace {

constexpr std::string_view kEnDash = "\u2013";

// Longest fixed text of a double with no decimals: 309 digits and a sign.
constexpr size_t kFixedIntegerChars = 312;
// Decimal counts up to this are printed into a stack buffer.
constexpr int kStackDecimals = 32;

// Power-of-two shift used when a mapped value leaves the double range.
constexpr int kRangeShift = 16;

// "-0", "-0.00" and a bare "-" lose the sign: a negative value that rounds
// to zero prints as zero.
void drop_sign_of_zero(std::string& out, size_t start) {
    if (start >= out.size() || out[start] != '-') return;
    for (size_t i = start + 1; i < out.size(); ++i) {
        if (out[i] != '0' && out[i] != '.') return;
    }
    out.erase(start, 1);
}

void append_fixed(std::string& out, double value, int decimals) {
    if (decimals < 0) decimals = 6;  // as printf takes a negative precision
    size_t start = out.size();
    if (decimals <= kStackDecimals) {
        char buf[kFixedIntegerChars + 1 + kStackDecimals];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
        out.append(buf, r.ptr);
    } else {
        out.resize(start + kFixedIntegerChars + 1 + static_cast<size_t>(decimals));
        auto r = std::to_chars(out.data() + start, out.data() + out.size(), value, std::chars_format::fixed, decimals);
        out.resize(static_cast<size_t>(r.ptr - out.data()));
    }
    drop_sign_of_zero(out, start);
}

// digits (decimal, no sign) *= 2^shift.
void multiply_decimal_by_pow2(std::string& digits, int shift) {
    while (shift > 0) {
        int step = shift < 32 ? shift : 32;
        shift -= step;
        uint64_t carry = 0;
        for (size_t i = digits.size(); i-- > 0;) {
            uint64_t x = (static_cast<uint64_t>(digits[i] - '0') << step) + carry;
            digits[i] = static_cast<char>('0' + x % 10);
            carry = x / 10;
        }
        std::string head;
        for (; carry != 0; carry /= 10) head.insert(head.begin(), static_cast<char>('0' + carry % 10));
        digits.insert(0, head);
    }
}

// digits (decimal, no sign) /= divisor; returns the remainder.
uint32_t divide_decimal(std::string& digits, uint32_t divisor) {
    uint64_t rest = 0;
    for (char& c : digits) {
        rest = rest * 10 + static_cast<uint64_t>(c - '0');
        c = static_cast<char>('0' + rest / divisor);
        rest %= divisor;
    }
    size_t lead = digits.find_first_not_of('0');
    digits.erase(0, lead == std::string::npos ? digits.size() - 1 : lead);
    return static_cast<uint32_t>(rest);
}

// The whole-number digits of |value| (a finite integral double).
std::string integer_digits(double value) {
    char buf[kFixedIntegerChars];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed, 0);
    return std::string(buf, r.ptr);
}

// Appends value * 2^shift with `decimals` decimals, also when that product
// exceeds the double range. It does so only for |value| far above 2^53,
// where every double is a whole number, so the decimals are all zero.
void append_fixed_shifted(std::string& out, double value, int shift, int decimals) {
    double scaled = std::ldexp(value, shift);
    if (std::isfinite(scaled)) {
        append_fixed(out, scaled, decimals);
        return;
    }
    std::string digits = integer_digits(value);
    multiply_decimal_by_pow2(digits, shift);
    if (std::signbit(value)) out += '-';
    out += digits;
    if (decimals < 0) decimals = 6;
    if (decimals > 0) {
        out += '.';
        out.append(static_cast<size_t>(decimals), '0');
    }
}

// Appends map(value) with `decimals` decimals. map(x, one) must be affine
// in x with its constant term multiplied by `one`; when the result leaves
// the double range it is evaluated on x * 2^-kRangeShift, which scales every
// intermediate exactly, and printed scaled back up.
template <class Map>
void append_fixed_mapped(std::string& out, double value, int decimals, Map map) {
    double mapped = map(value, 1.0);
    if (std::isfinite(mapped)) {
        append_fixed(out, mapped, decimals);
        return;
    }
    append_fixed_shifted(out, map(std::ldexp(value, -kRangeShift), std::ldexp(1.0, -kRangeShift)), kRangeShift,
                         decimals);
}

// format_scaled of value * 2^shift (shift lets bits per second be value * 8
// without overflowing).
void append_scaled(std::string& out, double value, int shift, std::span<const std::string_view> prefixes,
                   std::string_view suffix, bool compact, double base) {
    const double threshold = base * 0.9995;
    auto magnitude = [&] { return std::fabs(std::ldexp(value, shift)); };  // may be infinite
    size_t i = 0;
    if (magnitude() >= threshold) {
        while (i + 1 < prefixes.size()) {
            value /= base;
            ++i;
            if (magnitude() < threshold) break;
        }
    }
    int decimals = 0;
    if (i > 0) {
        double a = magnitude();
        if (compact) {
            decimals = (a >= 10 || a == std::floor(a)) ? 0 : 1;
        } else {
            decimals = a < 10 ? 2 : a < 100 ? 1 : 0;
        }
    }
    append_fixed_shifted(out, value, shift, decimals);
    out += ' ';
    if (!prefixes.empty()) out += prefixes[i];
    out += suffix;
}

void append_integer(std::string& out, int64_t value, int width = 0) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = r.ptr - buf; n < width; ++n) out += '0';
    out.append(buf, r.ptr);
}

void append_duration(std::string& out, double seconds) {
    double rounded = std::round(seconds);  // halves away from zero
    if (!(rounded > 0)) rounded = 0;
    if (rounded < 9223372036854775808.0) {
        auto s = static_cast<int64_t>(rounded);
        int64_t hours = s / 3600;
        if (hours >= 48) {
            append_integer(out, hours / 24);
            out += " d ";
            append_integer(out, hours % 24);
            out += " h";
        } else if (hours >= 1) {
            append_integer(out, hours);
            out += ':';
            append_integer(out, (s / 60) % 60, 2);
            out += ':';
            append_integer(out, s % 60, 2);
        } else {
            append_integer(out, s / 60);
            out += ':';
            append_integer(out, s % 60, 2);
        }
        return;
    }
    // Beyond 2^63 seconds: days = s / 86400 and the hour of the day, in
    // decimal on the exact digits of s.
    std::string days = integer_digits(rounded);
    uint32_t second_of_day = divide_decimal(days, 86400);
    out += days;
    out += " d ";
    append_integer(out, second_of_day / 3600);
    out += " h";
}

void replace_decimal_point(std::string& text, const char* separator) {
    if (separator == nullptr || separator[0] == '\0' || std::strcmp(separator, ".") == 0) return;
    size_t dot = text.find('.');
    if (dot != std::string::npos) text.replace(dot, 1, separator);
}

}  // namespace

std::string format_fixed(double value, int32_t decimals) {
    std::string out;
    append_fixed(out, value, decimals);
    return out;
}

std::string format_scaled(double value, std::span<const std::string_view> prefixes, std::string_view suffix,
                          bool compact, double base) {
    std::string out;
    append_scaled(out, value, 0, prefixes, suffix, compact, base);
    return out;
}

std::string format_duration(double seconds) {
    std::string out;
    append_duration(out, seconds);
    return out;
}

std::string format_value(uint32_t unit, uint32_t flags, const char* decimal_separator, double value) {
    if (!std::isfinite(value)) return std::string(kEnDash);
    const bool compact = (flags & kFormatCompact) != 0;
    std::string out;
    switch (unit) {
        case 0: {  // ratio
            int decimals = (!compact && std::fabs(value) < 0.1) ? 1 : 0;
            append_fixed_mapped(out, value, decimals, [](double x, double) { return x * 100; });
            out += '%';
            break;
        }
        case 1:  // bytes
            append_scaled(out, value, 0, kScalePrefixes, "B", compact, (flags & kFormatBinary) ? 1024.0 : 1000.0);
            if (out.size() > 2 && out.ends_with(" B")) out.replace(out.size() - 2, 2, " bytes");
            break;
        case 2:  // bytes per second
            if (flags & kFormatBits) {
                append_scaled(out, value, 3, kScalePrefixes, "b/s", compact, 1000.0);  // value * 8
            } else {
                append_scaled(out, value, 0, kScalePrefixes, "B/s", compact, 1000.0);
            }
            break;
        case 3: {  // per second: "12/s", "1.50K/s"
            append_scaled(out, value, 0, kScalePrefixes, "/s", compact, 1000.0);
            size_t blank = out.find(' ');
            if (blank != std::string::npos) out.erase(blank, 1);
            break;
        }
        case 4:  // degrees Celsius
            if (flags & kFormatFahrenheit) {
                append_fixed_mapped(out, value, 0, [](double x, double one) { return x * 9 / 5 + 32 * one; });
                out += " \u00B0F";
            } else {
                append_fixed(out, value, 0);
                out += " \u00B0C";
            }
            break;
        case 5:
            append_fixed(out, value, 0);
            out += " rpm";
            break;
        case 6:
            append_scaled(out, value, 0, kScalePrefixes, "Hz", compact, 1000.0);
            break;
        case 7:
            append_fixed(out, value, (!compact && std::fabs(value) < 100) ? 1 : 0);
            out += " W";
            break;
        case 8:
            append_fixed(out, value, 2);
            out += " V";
            break;
        case 9:
            append_fixed(out, value, 2);
            out += " A";
            break;
        case 10:
            append_fixed(out, value, 1);
            out += " Wh";
            break;
        case 11:
            append_duration(out, value);
            break;
        case 12:  // count: whole when within 1e-9 of an integer
            append_fixed(out, value, std::fabs(value - std::round(value)) < 1e-9 ? 0 : 2);
            break;
        case 13:
            append_fixed(out, value, 0);
            out += " dBm";
            break;
        default:  // level, and any unit the table does not know
            append_fixed(out, value, 0);
            break;
    }
    replace_decimal_point(out, decimal_separator);
    return out;
}

}  // namespace zt

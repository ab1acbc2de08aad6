// Value formatting: the short display text of a metric value (a number with
// its unit, scaled by decimal or binary prefixes where the unit calls for
// it, a duration for seconds, an en dash for a value that is not a number).
//
// Every function here is pure and thread-safe. Numbers never depend on the
// host's locale: digits come from std::to_chars, which prints the exact
// decimal expansion of a double rounded as "%.*f" rounds it in the C locale.
// Texts are never cut: a value of 1e300 prints all of its digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zenthora.h"

namespace zt {

// Flags of format_value, combined with OR (the values of ZT_FORMAT_*).
inline constexpr uint32_t kFormatCompact = ZT_FORMAT_COMPACT;        // fewer decimals
inline constexpr uint32_t kFormatBits = ZT_FORMAT_BITS;              // bytes per second as bits per second
inline constexpr uint32_t kFormatFahrenheit = ZT_FORMAT_FAHRENHEIT;  // degrees Celsius shown in Fahrenheit
inline constexpr uint32_t kFormatBinary = ZT_FORMAT_BINARY;          // byte sizes scaled by 1024

// The prefixes of scaled numbers, the same letters for base 1000 and 1024.
inline constexpr std::string_view kScalePrefixes[] = {"", "K", "M", "G", "T", "P"};

// The display text (UTF-8) of `value` in `unit` (a MetricUnit; units above
// 14 print a whole number). NaN and infinities give "\u2013" for every unit.
// When decimal_separator is neither NULL, empty nor ".", the first "." of
// the text is replaced by the whole separator.
std::string format_value(uint32_t unit, uint32_t flags, const char* decimal_separator, double value);

// `value` with `decimals` decimals, as "%.*f" prints it in the C locale (a
// negative count means 6, as there); a negative value that rounds to zero
// loses its sign ("-0.0" becomes "0.0").
std::string format_fixed(double value, int32_t decimals);

// `value` divided by `base` until it falls below base * 0.9995 or the last
// prefix is reached, then " ", the prefix and `suffix`: "1.54 KB". Without
// a prefix the number is whole; with one it has 2, 1 or 0 decimals below
// 10, 100 and above (compact: 1 below 10 unless whole, else 0). An empty
// prefix list scales nothing.
std::string format_scaled(double value, std::span<const std::string_view> prefixes, std::string_view suffix,
                          bool compact, double base);

// Whole seconds (rounded half away from zero; negatives count as 0) as
// "M:SS", "H:MM:SS" below 48 hours, else "D d H h".
std::string format_duration(double seconds);

}  // namespace zt

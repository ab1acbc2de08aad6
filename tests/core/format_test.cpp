/*
 * Calls the number formatting functions with unit numbers, flag bits and values, and compares the
 * text they return. Short results are checked against literal tables. Results with hundreds of
 * digits are checked against strings built here with snprintf or 128-bit integers, so the expected
 * text does not come from the code under test. Other tests sweep units and flags for properties
 * that hold whatever the unit, and one repeats its calls under a different locale to show that the
 * text stays the same.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "core/format.h"

namespace {

using zt::format_value;
using zt::kFormatBinary;
using zt::kFormatBits;
using zt::kFormatCompact;
using zt::kFormatFahrenheit;

// UTF-8 bytes of the en dash U+2013, the text expected for a value that is not finite.
const std::string kDash = "\xE2\x80\x93";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of a table test. A null text means that no literal is given and the caller compares with
// a computed string instead.
struct Case {
    uint32_t unit;
    uint32_t flags;
    double value;
    const char* text;
};

// "%.*f" in the C locale with no length limit, without the sign of a
// negative zero: what format_fixed must give.
std::string printf_fixed(double value, int decimals) {
    // With a null buffer and size 0, snprintf writes nothing and returns the length needed, so
    // even the 301 digits of 1e300 fit the string made from it.
    int n = std::snprintf(nullptr, 0, "%.*f", decimals, value);
    std::string s(static_cast<size_t>(n), '\0');
    // The extra byte is for snprintf's terminator, which lands on the string's own final null.
    std::snprintf(s.data(), s.size() + 1, "%.*f", decimals, value);
    // The sign goes only if everything after it is zeros and a point: "-0.00" becomes "0.00",
    // while "-0.01" keeps its sign because of the 1.
    if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    return s;
}

// Relies on long double having a wider exponent range than double, because the callers pass
// products such as 0x1p1023 * 100 that lie beyond DBL_MAX.
std::string printf_long_fixed(long double value) {
    int n = std::snprintf(nullptr, 0, "%.0Lf", value);
    std::string s(static_cast<size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, "%.0Lf", value);
    return s;
}

// Digits come out lowest first, so each goes in at the front: 42 gives "2", then "42". The loop
// body runs before the test so that 0 gives "0" and not an empty string.
std::string decimal(unsigned __int128 v) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

// The duration text of a whole number of seconds s >= 48 h.
std::string days_hours(unsigned __int128 s) {
    // Minutes and seconds are cut off, not rounded: 1000000 s is 11 days with 49600 s left, which
    // gives "11 d 13 h".
    return decimal(s / 86400) + " d " + decimal(s % 86400 / 3600) + " h";
}

}  // namespace

TEST(FormatValue, UnitsAndFlags) {
    // The number of decimals is chosen before rounding, so 0.0999 becomes 9.99 and prints as
    // "10.0%", not "10%". The unit prefix is chosen after rounding: 999.4 bytes stay bytes, but
    // 999.5 would round to 1000 and becomes "1.00 KB"; with the binary flag the same edge lies at
    // 1023.5. The degree sign stands in a literal of its own because C and F are hex digits, which
    // the escape before them would swallow.
    const Case cases[] = {
        // ratio
        {0, 0, 0.05, "5.0%"},
        {0, 0, 0.5, "50%"},
        {0, 0, 1, "100%"},
        {0, kFormatCompact, 0.05, "5%"},
        {0, 0, -0.0001, "0.0%"},
        {0, 0, -0.0, "0.0%"},
        {0, 0, 0.0999, "10.0%"},
        {0, 0, 0.125, "12%"},  // 12.5 to even
        {0, 0, -0.25, "-25%"},
        {0, 0, 5e-324, "0.0%"},
        // bytes
        {1, 0, 512, "512 bytes"},
        {1, 0, 0, "0 bytes"},
        {1, 0, -0.0, "0 bytes"},
        {1, 0, -512, "-512 bytes"},
        {1, 0, 1536, "1.54 KB"},
        {1, 0, -1536, "-1.54 KB"},
        {1, kFormatBinary, 1536, "1.50 KB"},
        {1, kFormatBinary | kFormatCompact, 1536, "1.5 KB"},
        {1, kFormatBinary | kFormatCompact, 2048, "2 KB"},
        {1, kFormatBinary | kFormatCompact, 15360, "15 KB"},
        {1, kFormatCompact, 1000, "1 KB"},
        {1, kFormatCompact, 1500, "1.5 KB"},
        {1, 0, 15360, "15.4 KB"},
        {1, 0, 153600, "154 KB"},
        {1, 0, 5e15, "5.00 PB"},
        {1, 0, 5e18, "5000 PB"},
        {1, 0, 999.4, "999 bytes"},
        {1, 0, 999.5, "1.00 KB"},
        {1, kFormatBinary, 1023.4, "1023 bytes"},
        {1, kFormatBinary, 1023.5, "1.00 KB"},
        {1, 0, 1e-300, "0 bytes"},
        {1, kFormatBits, 1536, "1.54 KB"},  // bits apply to rates only
        // bytes per second
        {2, 0, 1250, "1.25 KB/s"},
        {2, kFormatBits, 1250, "10.0 Kb/s"},
        {2, 0, 0.4, "0 B/s"},
        {2, kFormatBinary, 1536, "1.54 KB/s"},
        {2, kFormatBits | kFormatCompact, 1250, "10 Kb/s"},
        {2, kFormatBits, 100, "800 b/s"},
        // per second
        {3, 0, 12, "12/s"},
        {3, 0, 1500, "1.50K/s"},
        {3, kFormatCompact, 1500, "1.5K/s"},
        // hertz
        {6, 0, 2.4e9, "2.40 GHz"},
        {6, kFormatCompact, 2.4e9, "2.4 GHz"},
        // temperatures
        {4, 0, 45, "45 \xC2\xB0" "C"},
        {4, kFormatFahrenheit, 45, "113 \xC2\xB0" "F"},
        {4, kFormatFahrenheit, -40, "-40 \xC2\xB0" "F"},
        {4, 0, -0.4, "0 \xC2\xB0" "C"},
        // the rest
        {5, 0, 1200.4, "1200 rpm"},
        {7, 0, 12.34, "12.3 W"},
        {7, 0, 123.4, "123 W"},
        {7, kFormatCompact, 12.34, "12 W"},
        {8, 0, 3.3, "3.30 V"},
        {9, 0, 1.234, "1.23 A"},
        {10, 0, 50, "50.0 Wh"},
        {11, 0, 59, "0:59"},
        {11, 0, 3661, "1:01:01"},
        {11, 0, 172800, "2 d 0 h"},
        {11, 0, 172799, "47:59:59"},
        {11, 0, 3600, "1:00:00"},
        {11, 0, -5, "0:00"},
        {11, 0, 59.5, "1:00"},
        {11, 0, 0.49, "0:00"},
        {11, 0, 90061, "25:01:01"},
        {11, 0, 1e6, "11 d 13 h"},
        {12, 0, 3, "3"},
        {12, 0, 2.5, "2.50"},
        {12, 0, 3.0000000001, "3"},
        {12, 0, -7, "-7"},
        {13, 0, -67.4, "-67 dBm"},
        {14, 0, 1.6, "2"},
        {15, 0, 1.6, "2"},
        {99, 0, 1.6, "2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_value(c.unit, c.flags, nullptr, c.value), c.text)
            << "unit " << c.unit << " flags " << c.flags << " value " << c.value;
    }
}

TEST(FormatValue, NotFiniteIsDashForEveryUnit) {
    for (uint32_t unit = 0; unit <= 16; ++unit) {
        // The negated NaN has its sign bit flipped, which printf-style output could show as
        // "-nan"; it must give the same dash.
        for (double v : {kNaN, -kNaN, kInf, -kInf}) {
            // 0xF sets the low four flag bits together, and the next call sets none but passes a
            // separator, so neither input may alter the dash.
            EXPECT_EQ(format_value(unit, 0xF, nullptr, v), kDash) << unit;
            EXPECT_EQ(format_value(unit, 0, ",", v), kDash) << unit;
        }
    }
}

TEST(FormatValue, DecimalSeparator) {
    struct Sep {
        const char* sep;
        uint32_t unit;
        double value;
        const char* text;
    };
    // Null and "" both fall back to a point. A longer separator goes in whole, so "::" gives
    // "5::0%". Texts without a decimal part, such as "50%" and the clock form "1:01:01", stay as
    // they are.
    const Sep cases[] = {
        {",", 0, 0.05, "5,0%"},   {".", 0, 0.05, "5.0%"},      {"", 0, 0.05, "5.0%"},
        {nullptr, 0, 0.05, "5.0%"}, {"::", 0, 0.05, "5::0%"},  {",", 0, 0.5, "50%"},
        {",", 1, 1536, "1,54 KB"}, {"\xC2\xB7", 8, 3.3, "3\xC2\xB7" "30 V"}, {",", 11, 3661, "1:01:01"},
        {"..", 9, 1.25, "1..25 A"},
    };
    for (const Sep& c : cases) {
        EXPECT_EQ(format_value(c.unit, 0, c.sep, c.value), c.text) << (c.sep ? c.sep : "(null)");
    }
}

// Huge values print every digit, products that leave the double range
// included, and durations beyond 2^63 seconds are exact.
TEST(FormatValue, HugeValuesKeepEveryDigit) {
    double chain = 1e300;
    // Five separate divisions, one for each step from bytes to PB. Dividing once by 1e15 could
    // round differently in the last bit, and as every digit is printed, that would change the
    // expected text.
    for (int i = 0; i < 5; ++i) chain /= 1000;
    EXPECT_EQ(format_value(1, 0, nullptr, 1e300), printf_fixed(chain, 0) + " PB");
    EXPECT_EQ(format_value(1, 0, nullptr, -1e300), std::string("-").append(printf_fixed(chain, 0)).append(" PB"));
    // 1e300 bytes are 1e285 PB, which has 286 digits; " PB" adds 3 characters.
    EXPECT_EQ(format_value(1, 0, nullptr, 1e300).size(), 286u + 3u);

    // Bits: DBL_MAX * 8 overflows, its scaled figure does not.
    double bits = DBL_MAX;
    // Scaling down before the multiplication by 8 keeps the expected figure finite, at about
    // 1.4e294.
    for (int i = 0; i < 5; ++i) bits /= 1000;
    EXPECT_EQ(format_value(2, kFormatBits, nullptr, DBL_MAX), printf_fixed(bits * 8, 0) + " Pb/s");

    // Ratio and Fahrenheit beyond DBL_MAX, checked on exact powers of two.
    EXPECT_EQ(format_value(0, 0, nullptr, 0x1p1023), printf_long_fixed(0x1p1023L * 100) + "%");
    EXPECT_EQ(format_value(0, 0, nullptr, -0x1p1023), std::string("-").append(printf_long_fixed(0x1p1023L * 100)).append("%"));
    // 9 / 5 rounds to the double 0x1.ccccccccccccdp0; 32 is far below one unit.
    EXPECT_EQ(format_value(4, kFormatFahrenheit, nullptr, 0x1p1023),
              printf_long_fixed(0x1.ccccccccccccdp1023L) + " \xC2\xB0" "F");
    EXPECT_EQ(format_value(12, 0, nullptr, DBL_MAX), printf_fixed(DBL_MAX, 0));
    // DBL_MAX is a whole number above any rounding threshold, so all 309 digits appear without
    // decimals, and the minus sign stays.
    EXPECT_EQ(format_value(7, 0, nullptr, -DBL_MAX), printf_fixed(-DBL_MAX, 0) + " W");

    // Durations around and beyond the 64-bit range.
    const unsigned __int128 one = 1;
    // The largest double below 2^63, as doubles in that range are 1024 apart. It is the last value
    // that fits a signed 64-bit integer; the next line is the first that does not, and 2^70 does
    // not fit an unsigned one either.
    EXPECT_EQ(format_value(11, 0, nullptr, 0x1p63 - 1024), days_hours((one << 63) - 1024));
    EXPECT_EQ(format_value(11, 0, nullptr, 0x1p63), days_hours(one << 63));
    EXPECT_EQ(format_value(11, 0, nullptr, 0x1p70), days_hours(one << 70));
    // The 13 hex digits after the point are 52 bits, so the value is the integer 0x123456789abcde
    // times 2^(100 - 52), hence the shift by 48.
    EXPECT_EQ(format_value(11, 0, nullptr, 0x1.23456789abcdep100),
              days_hours(static_cast<unsigned __int128>(0x123456789abcdeULL) << 48));
    // DBL_MAX is far beyond 128 bits, so days_hours cannot build the expected text. Length,
    // leading digits and the hours at the end are checked instead; " d 14 h" is the 7 characters
    // added to the days.
    std::string longest = format_value(11, 0, nullptr, DBL_MAX);
    EXPECT_EQ(longest.size(), 304u + 7u) << longest;  // DBL_MAX / 86400 has 304 digits
    EXPECT_EQ(longest.substr(0, 6), "208066");
    EXPECT_TRUE(longest.ends_with(" d 14 h")) << longest;
}

// No unit or flag may print "inf", "nan" or an exponent for a finite input.
TEST(FormatValue, ExtremeFiniteInputsGiveNumbers) {
    // Both ends of the double range with either sign: DBL_MIN is the smallest normal value and
    // 5e-324 the smallest subnormal one.
    const double values[] = {DBL_MAX, -DBL_MAX, DBL_MIN, -DBL_MIN, 5e-324, -5e-324, 0.0, -0.0, 1e300, -1e-300};
    for (uint32_t unit = 0; unit <= 15; ++unit) {
        // Runs through every combination of the low four flag bits, including pairs that no table
        // row uses.
        for (uint32_t flags = 0; flags < 16; ++flags) {
            for (double v : values) {
                std::string t = format_value(unit, flags, nullptr, v);
                // The exponent is searched for with its sign, because a lone "e" also occurs in
                // "bytes".
                for (const char* bad : {"inf", "nan", "e+", "e-"}) {
                    EXPECT_EQ(t.find(bad), std::string::npos) << unit << " " << flags << " " << v << ": " << t;
                }
                // Skips one leading minus and then wants a digit. The cast is needed because
                // isdigit is undefined for negative char values, and a UTF-8 byte can be one.
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(t[t[0] == '-' ? 1 : 0]))) << t;
            }
        }
    }
}

TEST(FormatFixed, MatchesCLocalePrintf) {
    // A fixed seed gives the same values on each run, so a mismatch can be repeated.
    std::mt19937_64 rng(20261227);
    std::uniform_int_distribution<int> exponent(-40, 40);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    // 0.5, 2.5 and 0.125 are exact ties in binary and go to the even digit. 1.005 and 2.675 only
    // look like ties: 2.675 is stored slightly below, so two decimals give 2.67.
    std::vector<double> values = {0.5, 1.5, 2.5, -0.5, 0.125, 0.375, 1.005, 2.675, 1e22, 1e23, 123456789012345678.0,
                                  -0.0, 0.0, 4.35, 0.045, 9.995, 99.95, 5e-324};
    for (int i = 0; i < 4000; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
    for (double v : values) {
        for (int decimals : {0, 1, 2, 3, 17}) {
            // ASSERT ends the test at the first mismatch, so one wrong rule does not print
            // thousands of failures.
            ASSERT_EQ(zt::format_fixed(v, decimals), printf_fixed(v, decimals)) << v << " " << decimals;
        }
    }
    EXPECT_EQ(zt::format_fixed(1.0 / 3, -1), "0.333333");  // a negative count means 6
    EXPECT_EQ(zt::format_fixed(0.1, 60), printf_fixed(0.1, 60));
    // The sign depends on the rounded digits, not on the input: -0.001 shows only zeros at two
    // decimals and loses it, while -0.01 below still shows a 1.
    EXPECT_EQ(zt::format_fixed(-0.001, 2), "0.00");
    EXPECT_EQ(zt::format_fixed(-0.001, 0), "0");
    EXPECT_EQ(zt::format_fixed(-0.01, 2), "-0.01");
}

TEST(FormatScaled, PrefixListBoundsTheScale) {
    // Two prefixes allow one division at most, so 5e9 stops at 5000000 k although the figure is
    // still above 1000. An empty list allows none.
    const std::string_view two[] = {"", "k"};
    EXPECT_EQ(zt::format_scaled(5e9, two, "g", false, 1000), "5000000 kg");
    EXPECT_EQ(zt::format_scaled(5e9, {}, "g", false, 1000), "5000000000 g");
    EXPECT_EQ(zt::format_scaled(999.4, two, "g", false, 1000), "999 g");
}

// The host's locale must not reach the digits: set a comma decimal point
// both for the C library (when such a locale is installed) and for C++.
TEST(FormatValue, IgnoresTheHostLocale) {
    // The last row has no literal; its 286 digits are compared only with the text made before the
    // locale changed.
    const Case cases[] = {
        {0, 0, 0.05, "5.0%"}, {1, 0, 1536, "1.54 KB"}, {8, 0, 3.3, "3.30 V"}, {12, 0, 1234567, "1234567"},
        {1, 0, 1e300, nullptr},
    };
    std::vector<std::string> before;
    // These texts must be taken before CommaLocale exists, as they are the reference for the
    // second round.
    for (const Case& c : cases) before.push_back(format_value(c.unit, c.flags, nullptr, c.value));

    // Stays alive to the end of the test, so the loop below formats under the comma locale.
    zt::test::CommaLocale comma;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(format_value(c.unit, c.flags, nullptr, c.value), before[i]);
        if (c.text != nullptr) {
            EXPECT_EQ(before[i], c.text);
        }
    }
}

/*
 * Pins the text of the CSV and JSON exports byte for byte, then checks the pieces they are built
 * from: field quoting, UTC times and float texts. One set of sample series feeds both formats, and
 * its two expected strings serve again in the locale test, so a change to the samples must be
 * carried into both. The tables cover chosen edge cases, while random bit patterns check that
 * float texts read back exactly. The tests share only constants and can run in any order.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "core/export_writer.h"

namespace {

using zt::ExportSeries;
using zt::MetricUnit;

// Neither value has a number text: the CSV leaves the field empty and the JSON writes null.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A small export with every case the formats must get right: quoting,
// empty and missing values, exponent forms, times before 1970 and year 0,
// an empty series, non-ASCII and invalid UTF-8, an unknown unit.
std::vector<ExportSeries> sample_series() {
    std::vector<ExportSeries> s;
    s.push_back({"cpu.load.user", "CPU user", MetricUnit::Ratio, {{1767225600000, 0.25f, 0.5f, 0.375f, 0.5f}}});
    // Each point is time, min, max, mean, last. This label has both a comma and quotes, so the CSV
    // must quote the field and double the inner quotes.
    s.push_back({"disk.disk0.read",
                 "disk0, read \"fast\"",
                 MetricUnit::BytesPerSecond,
                 {{1767225600005, 100000.0f, 123456.0f, kNaN, 0.0001f}, {-1, 0.001f, 1.5e-07f, -0.0f, -kInf}}});
    s.push_back({"net.idle", "Idle", MetricUnit::Count, {}});
    // The label mixes valid UTF-8, a stray 0xFF byte, a backslash and a tab, which the two formats
    // treat differently. The two times lie on either side of the start of year 0.
    s.push_back({"gpu.x",
                 "Grafik \xC3\xA4 \xFF\\\t",
                 static_cast<MetricUnit>(15),
                 {{-62167219200000, 0.1f, 1.0f / 3, 16777216.0f, 3.4028235e38f},
                  {-62167219200001, 1e10f, 123456789.0f, 1e-45f, 0.3f}}});
    return s;
}

// A series without points leaves no trace here, so net.idle is absent. The 0xFF byte, backslash
// and tab pass through unchanged, since none of them calls for CSV quoting.
const std::string kSampleCsv =
    "key,label,unit,t_unix_ms,time_utc,min,max,mean,last\r\n"
    "cpu.load.user,CPU user,ratio,1767225600000,2026-01-01T00:00:00Z,0.25,0.5,0.375,0.5\r\n"
    "disk.disk0.read,\"disk0, read \"\"fast\"\"\",bytes_per_s,1767225600005,2026-01-01T00:00:00.005Z,"
    "1e+05,123456,,1e-04\r\n"
    "disk.disk0.read,\"disk0, read \"\"fast\"\"\",bytes_per_s,-1,1969-12-31T23:59:59.999Z,0.001,1.5e-07,-0,\r\n"
    "gpu.x,Grafik \xC3\xA4 \xFF\\\t,unknown,-62167219200000,0000-01-01T00:00:00Z,0.1,0.33333334,16777216,"
    "3.4028235e+38\r\n"
    "gpu.x,Grafik \xC3\xA4 \xFF\\\t,unknown,-62167219200001,-001-12-31T23:59:59.999Z,1e+10,123456792,1e-45,0.3\r\n";

// Unlike the CSV, this keeps net.idle with an empty points list. The 0xFF byte becomes U+FFFD (EF
// BF BD), because JSON text must be valid UTF-8, and the backslash and tab are escaped.
const std::string kSampleJson =
    "{\"format\":\"zenthora-export\",\"version\":1,\"series\":[\n"
    "{\"key\":\"cpu.load.user\",\"label\":\"CPU user\",\"unit\":\"ratio\",\"points\":"
    "[[1767225600000,0.25,0.5,0.375,0.5]]},\n"
    "{\"key\":\"disk.disk0.read\",\"label\":\"disk0, read \\\"fast\\\"\",\"unit\":\"bytes_per_s\",\"points\":"
    "[[1767225600005,1e+05,123456,null,1e-04],[-1,0.001,1.5e-07,-0,null]]},\n"
    "{\"key\":\"net.idle\",\"label\":\"Idle\",\"unit\":\"count\",\"points\":[]},\n"
    "{\"key\":\"gpu.x\",\"label\":\"Grafik \xC3\xA4 \xEF\xBF\xBD\\\\\\t\",\"unit\":\"unknown\",\"points\":"
    "[[-62167219200000,0.1,0.33333334,16777216,3.4028235e+38],[-62167219200001,1e+10,123456792,1e-45,0.3]]}"
    "]}\n";

}  // namespace

TEST(ExportWriter, CsvByteForByte) {
    auto series = sample_series();
    EXPECT_EQ(zt::build_csv_export(series), kSampleCsv);
    EXPECT_EQ(zt::build_csv_export({}), "key,label,unit,t_unix_ms,time_utc,min,max,mean,last\r\n");
}

TEST(ExportWriter, JsonByteForByte) {
    auto series = sample_series();
    EXPECT_EQ(zt::build_json_export(series), kSampleJson);
    EXPECT_EQ(zt::build_json_export({}), "{\"format\":\"zenthora-export\",\"version\":1,\"series\":[]}\n");
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // "b" is one.
    std::vector<ExportSeries> control = {{"k", std::string("a\x01" "b\n\"", 5), MetricUnit::Level, {}}};
    EXPECT_EQ(zt::build_json_export(control),
              "{\"format\":\"zenthora-export\",\"version\":1,\"series\":[\n"
              "{\"key\":\"k\",\"label\":\"a\\u0001b\\n\\\"\",\"unit\":\"level\",\"points\":[]}]}\n");
}

// A comma, a quote, CR or LF makes a field quoted; a semicolon or non-ASCII text does not. Inner
// quotes are doubled, so a lone quote becomes four.
TEST(ExportWriter, CsvFields) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\n", "\"lf\n\""},
        {"semi;colon \xE2\x82\xAC", "semi;colon \xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        // Starts non-empty to show that the function appends and does not overwrite.
        std::string out = "x";
        zt::append_csv_field(out, c.in);
        EXPECT_EQ(out, "x" + c.out) << c.in;
    }
}

TEST(ExportWriter, UtcTimes) {
    struct Case {
        int64_t t_ms;
        const char* text;
    };
    // Milliseconds appear only when they are not zero, always as three digits. Times before 1970
    // round down, so -1 is the last millisecond of 1969 and not of 1970. Years are padded to four
    // characters with the sign included, as in "-001", and grow when they need more. The last two
    // rows check that the int64 limits do not overflow.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1767225600000, "2026-01-01T00:00:00Z"},
        {1767225600123, "2026-01-01T00:00:00.123Z"},
        {1767225600005, "2026-01-01T00:00:00.005Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {-86400000, "1969-12-31T00:00:00Z"},
        {-86400001, "1969-12-30T23:59:59.999Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {4107542400000, "2100-03-01T00:00:00Z"},
        {-62135596800000, "0001-01-01T00:00:00Z"},
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219200001, "-001-12-31T23:59:59.999Z"},
        {-377705116800001, "-10000-12-31T23:59:59.999Z"},
        {std::numeric_limits<int64_t>::max(), "292278994-08-17T07:12:55.807Z"},
        {std::numeric_limits<int64_t>::min(), "-292275055-05-16T16:47:04.192Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(zt::format_utc_ms(c.t_ms), c.text) << c.t_ms;
}

TEST(ExportWriter, PointValueTexts) {
    struct Case {
        float value;
        const char* text;
    };
    // The shorter of fixed and exponent form wins, and fixed wins a tie: 100000 has six characters
    // against five for "1e+05", while "0.001" and "1e-03" both have five.
    const Case cases[] = {
        {0.25f, "0.25"},     {100000.0f, "1e+05"},   {123456.0f, "123456"},  {0.001f, "0.001"},
        {0.0001f, "1e-04"},  {1.5e-07f, "1.5e-07"},  {-0.0f, "-0"},          {0.0f, "0"},
        {0.1f, "0.1"},       {1.0f / 3, "0.33333334"}, {-2.5f, "-2.5"},      {1e10f, "1e+10"},
        {1e-45f, "1e-45"},   {3.4028235e38f, "3.4028235e+38"}, {1.1754944e-38f, "1.1754944e-38"},
        {16777216.0f, "16777216"},
        // Fixed notation of a large whole float prints its exact digits: as
        // short as the rounded "123456790" and closer to the value.
        {123456789.0f, "123456792"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(zt::append_point_value(out, c.value));
        EXPECT_EQ(out, c.text);
    }
}

// Every finite float prints digits that read back as the same float and
// are never longer than needed; non-finite ones print nothing.
TEST(ExportWriter, PointValuesRoundTrip) {
    // A fixed seed gives the same 20000 patterns on every run, so a failure can be repeated.
    std::mt19937 rng(1227);
    for (int i = 0; i < 20000; ++i) {
        // Raw bits reach every exponent, subnormals, both signs and, about once in 256, an
        // infinity or NaN.
        auto f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        std::string out;
        if (!std::isfinite(f)) {
            EXPECT_FALSE(zt::append_point_value(out, f));
            EXPECT_EQ(out, "");
            continue;
        }
        ASSERT_TRUE(zt::append_point_value(out, f));
        float back = std::strtof(out.c_str(), nullptr);
        // Bits are compared because -0 == 0 as floats, which would hide a lost sign.
        ASSERT_EQ(std::bit_cast<uint32_t>(back), std::bit_cast<uint32_t>(f)) << out;
        ASSERT_LE(out.size(), 15u) << out;  // "-1.2345678e-38" is the longest form
    }
}

TEST(ExportWriter, SeriesFromDescriptor) {
    zt::MetricDescriptor d;
    d.key = "mem.used";
    d.label = "Memory used";
    d.unit = MetricUnit::Bytes;
    // Key, label and unit come from the descriptor and the points from the caller; the CSV below
    // shows that all of them arrive.
    ExportSeries s = zt::make_export_series(d, {{60000, 1, 2, 1.5f, 2}});
    EXPECT_EQ(zt::build_csv_export({&s, 1}),
              "key,label,unit,t_unix_ms,time_utc,min,max,mean,last\r\n"
              "mem.used,Memory used,bytes,60000,1970-01-01T00:01:00Z,1,2,1.5,2\r\n");
}

TEST(ExportWriter, IgnoresTheHostLocale) {
    auto series = sample_series();
    // Declared outside the block so that the texts outlive the comma locale, which is undone
    // before they are compared.
    std::string csv, json;
    {
        // A stream that followed this locale would write 0.25 as "0,25", splitting a CSV field in
        // two, and would group the digits of the times with points.
        zt::test::CommaLocale comma;
        csv = zt::build_csv_export(series);
        json = zt::build_json_export(series);
    }
    EXPECT_EQ(csv, kSampleCsv);
    EXPECT_EQ(json, kSampleJson);
}

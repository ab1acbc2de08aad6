// The export writer: the text of a CSV or JSON export of metric points.
//
// The writer works on self-contained series records: each carries the key,
// label and unit it is written under together with its points. The caller
// fills one record from one catalogue generation (descriptor and points
// read in the same locked query), so a catalogue rebuilt during an export
// can never put one metric's points under another metric's key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue.h"
#include "zenthora.h"

namespace zt {

// Export formats (the values of ZT_EXPORT_*).
inline constexpr uint32_t kExportCsv = ZT_EXPORT_CSV;
inline constexpr uint32_t kExportJson = ZT_EXPORT_JSON;

struct ExportSeries {
    std::string key;
    std::string label;
    MetricUnit unit = MetricUnit::Ratio;  // any value; unknown ones export as "unknown"
    std::vector<zt_history_point> points;  // in time order
};

// A record for `metric` holding `points`.
ExportSeries make_export_series(const MetricDescriptor& metric, std::vector<zt_history_point> points);

// The whole file text. CSV: the header "key,label,unit,t_unix_ms,time_utc,
// min,max,mean,last", then one line per point; every line ends in CR LF.
// JSON: {"format":"zenthora-export","version":1,"series":[...]} and a LF.
std::string build_csv_export(std::span<const ExportSeries> series);
std::string build_json_export(std::span<const ExportSeries> series);

// CSV field: quoted, with inner quotes doubled, when it holds a comma, a
// double quote, CR or LF; else as it is.
void append_csv_field(std::string& out, std::string_view field);

// JSON string literal; invalid UTF-8 becomes U+FFFD, other UTF-8 passes
// through unescaped.
void append_json_string(std::string& out, std::string_view text);

// A point value: the shortest digits that read back as the same float, in
// fixed notation unless the exponent form ("1e+05", "1.5e-07") is shorter.
// Appends nothing for NaN and infinities; answers whether it appended.
bool append_point_value(std::string& out, float value);

// Unix milliseconds as "YYYY-MM-DDTHH:MM:SS[.mmm]Z" in the proleptic
// Gregorian calendar; any int64 (times before 1970 and before year 0 too).
std::string format_utc_ms(int64_t t_ms);

}  // namespace zt

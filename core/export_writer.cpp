// The export writer. Both texts are built whole in memory; numbers go
// through std::to_chars into stack buffers (shortest round-trip digits for
// the float values), so no per-point allocation and no host locale.
#include "core/export_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zt {

namespace {

constexpr std::string_view kCsvHeader = "key,label,unit,t_unix_ms,time_utc,min,max,mean,last\r\n";
constexpr std::string_view kJsonOpening = "{\"format\":\"zenthora-export\",\"version\":1,\"series\":[";

constexpr int64_t kMsPerDay = 86400000;

// Two-digit field of a date or time.
char* put_2(char* p, int64_t value) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

// Non-negative value, zero-padded to `width` digits.
char* put_padded(char* p, int64_t value, int width) {
    char digits[20];
    auto r = std::to_chars(digits, digits + sizeof digits, value);
    for (auto n = r.ptr - digits; n < width; ++n) *p++ = '0';
    for (const char* d = digits; d != r.ptr; ++d) *p++ = *d;
    return p;
}

// Longest UTC text: "-292275055-05-16T16:47:04.192Z".
constexpr size_t kUtcChars = 32;

char* put_utc_ms(char* p, int64_t t_ms) {
    int64_t days = t_ms / kMsPerDay;
    int64_t ms = t_ms % kMsPerDay;
    if (ms < 0) {
        ms += kMsPerDay;
        days -= 1;
    }
    // Days since 1970-01-01 to a civil date, in 400-year eras counted from
    // 0000-03-01 so that the leap day ends each cycle.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

    if (year < 0) {  // four characters with the sign, as "%04lld"
        *p++ = '-';
        p = put_padded(p, -year, 3);
    } else {
        p = put_padded(p, year, 4);
    }
    *p++ = '-';
    p = put_2(p, month);
    *p++ = '-';
    p = put_2(p, day);
    *p++ = 'T';
    p = put_2(p, ms / 3600000);
    *p++ = ':';
    p = put_2(p, ms / 60000 % 60);
    *p++ = ':';
    p = put_2(p, ms / 1000 % 60);
    if (ms % 1000 != 0) {
        *p++ = '.';
        p = put_padded(p, ms % 1000, 3);
    }
    *p++ = 'Z';
    return p;
}

// Longest point value: "-1.1754944e-38".
constexpr size_t kValueChars = 16;

// Shortest round-trip digits; fixed unless exponent form is shorter.
// Writes nothing for NaN and infinities.
char* put_value(char* p, float value) {
    if (!std::isfinite(value)) return p;
    return std::to_chars(p, p + kValueChars, value).ptr;
}

char* put_time(char* p, int64_t t_ms) { return std::to_chars(p, p + 20, t_ms).ptr; }

// ",min,max,mean,last", a value that is not finite written as `missing`.
char* put_values(char* p, const zt_history_point& point, std::string_view missing) {
    for (float v : {point.min, point.max, point.mean, point.last}) {
        *p++ = ',';
        char* after = put_value(p, v);
        p = after != p ? after : std::copy(missing.begin(), missing.end(), p);
    }
    return p;
}

// CSV: time, UTC text and the four values after the line's prefix.
constexpr size_t kCsvTailChars = 20 + 1 + kUtcChars + 4 * (1 + kValueChars) + 2;
// JSON: one point array.
constexpr size_t kJsonPointChars = 1 + 20 + 4 * (1 + kValueChars) + 1;

// Bytes to reserve: every point with its series' prefix and `point_chars`
// (the escaping of quoted fields is left to the string's growth).
size_t text_estimate(std::span<const ExportSeries> series, bool with_prefix, size_t point_chars) {
    size_t n = 0;
    for (const ExportSeries& s : series) {
        size_t prefix = with_prefix ? s.key.size() + s.label.size() + 16 : 0;
        n += s.points.size() * (prefix + point_chars);
    }
    return n;
}

}  // namespace

ExportSeries make_export_series(const MetricDescriptor& metric, std::vector<zt_history_point> points) {
    return ExportSeries{metric.key, metric.label, metric.unit, std::move(points)};
}

bool append_point_value(std::string& out, float value) {
    char buf[kValueChars];
    char* end = put_value(buf, value);
    out.append(buf, end);
    return end != buf;
}

std::string format_utc_ms(int64_t t_ms) {
    char buf[kUtcChars];
    return std::string(buf, put_utc_ms(buf, t_ms));
}

void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string build_csv_export(std::span<const ExportSeries> series) {
    std::string out;
    out.reserve(kCsvHeader.size() + text_estimate(series, true, kCsvTailChars));
    out += kCsvHeader;
    std::string prefix;
    for (const ExportSeries& s : series) {
        if (s.points.empty()) continue;
        prefix.clear();
        append_csv_field(prefix, s.key);
        prefix += ',';
        append_csv_field(prefix, s.label);
        prefix += ',';
        prefix += metric_unit_token(s.unit);
        prefix += ',';
        for (const zt_history_point& p : s.points) {
            char line[kCsvTailChars];
            char* end = put_time(line, p.t_ms);
            *end++ = ',';
            end = put_utc_ms(end, p.t_ms);
            end = put_values(end, p, "");
            *end++ = '\r';
            *end++ = '\n';
            out += prefix;
            out.append(line, end);
        }
    }
    return out;
}

std::string build_json_export(std::span<const ExportSeries> series) {
    std::string out;
    out.reserve(kJsonOpening.size() + 3 + text_estimate(series, false, kJsonPointChars + 1));
    out += kJsonOpening;
    bool first_series = true;
    for (const ExportSeries& s : series) {
        if (!first_series) out += ',';
        first_series = false;
        out += "\n{\"key\":";
        append_json_string(out, s.key);
        out += ",\"label\":";
        append_json_string(out, s.label);
        out += ",\"unit\":\"";
        out += metric_unit_token(s.unit);
        out += "\",\"points\":[";
        bool first_point = true;
        for (const zt_history_point& p : s.points) {
            char point[kJsonPointChars + 1];
            char* end = point;
            if (!first_point) *end++ = ',';
            first_point = false;
            *end++ = '[';
            end = put_time(end, p.t_ms);
            end = put_values(end, p, "null");
            *end++ = ']';
            out.append(point, end);
        }
        out += "]}";
    }
    out += "]}\n";
    return out;
}

}  // namespace zt

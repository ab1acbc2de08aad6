// The export writer. Both texts are built whole in memory; numbers go
// through std::to_chars into stack buffers (shortest round-trip digits for
// the float values), so no per-point allocation and no host locale.
#include "core/export_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace zt {

namespace {

constexpr std::string_view kCsvHeader = "key,label,unit,t_unix_ms,time_utc,min,max,mean,last\r\n";
constexpr std::string_view kJsonOpening = "{\"format\":\"zenthora-export\",\"version\":1,\"series\":[";

constexpr int64_t kMsPerDay = 86400000;

// Rough bytes of one point line, to size the text once.
constexpr size_t kCsvPointChars = 80;
constexpr size_t kJsonPointChars = 56;

void append_integer(std::string& out, int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

// Non-negative value, zero-padded to `width` digits.
void append_padded(std::string& out, int64_t value, int width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    for (auto n = r.ptr - buf; n < width; ++n) out += '0';
    out.append(buf, r.ptr);
}

void append_utc_ms(std::string& out, int64_t t_ms) {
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
        out += '-';
        append_padded(out, -year, 3);
    } else {
        append_padded(out, year, 4);
    }
    out += '-';
    append_padded(out, month, 2);
    out += '-';
    append_padded(out, day, 2);
    out += 'T';
    append_padded(out, ms / 3600000, 2);
    out += ':';
    append_padded(out, ms / 60000 % 60, 2);
    out += ':';
    append_padded(out, ms / 1000 % 60, 2);
    if (ms % 1000 != 0) {
        out += '.';
        append_padded(out, ms % 1000, 3);
    }
    out += 'Z';
}

size_t point_count(std::span<const ExportSeries> series) {
    size_t n = 0;
    for (const ExportSeries& s : series) n += s.points.size();
    return n;
}

}  // namespace

ExportSeries make_export_series(const MetricDescriptor& metric, std::vector<zt_history_point> points) {
    return ExportSeries{metric.key, metric.label, metric.unit, std::move(points)};
}

bool append_point_value(std::string& out, float value) {
    if (!std::isfinite(value)) return false;
    // Shortest round-trip digits; fixed unless exponent form is shorter.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
    return true;
}

std::string format_utc_ms(int64_t t_ms) {
    std::string out;
    append_utc_ms(out, t_ms);
    return out;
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
    out.reserve(kCsvHeader.size() + point_count(series) * kCsvPointChars);
    out += kCsvHeader;
    std::string prefix;
    for (const ExportSeries& s : series) {
        prefix.clear();
        append_csv_field(prefix, s.key);
        prefix += ',';
        append_csv_field(prefix, s.label);
        prefix += ',';
        prefix += metric_unit_token(s.unit);
        prefix += ',';
        for (const zt_history_point& p : s.points) {
            out += prefix;
            append_integer(out, p.t_ms);
            out += ',';
            append_utc_ms(out, p.t_ms);
            for (float v : {p.min, p.max, p.mean, p.last}) {
                out += ',';
                append_point_value(out, v);
            }
            out += "\r\n";
        }
    }
    return out;
}

std::string build_json_export(std::span<const ExportSeries> series) {
    std::string out;
    out.reserve(kJsonOpening.size() + 3 + point_count(series) * kJsonPointChars);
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
            if (!first_point) out += ',';
            first_point = false;
            out += '[';
            append_integer(out, p.t_ms);
            for (float v : {p.min, p.max, p.mean, p.last}) {
                out += ',';
                if (!append_point_value(out, v)) out += "null";
            }
            out += ']';
        }
        out += "]}";
    }
    out += "]}\n";
    return out;
}

}  // namespace zt

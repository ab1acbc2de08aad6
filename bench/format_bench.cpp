// Value formatting and export text: format_value on typical labels beside
// the plain snprintf it replaces, and the CSV and JSON text of a full
// history (100 metrics, 1440 minute and 720 hour buckets each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/export_writer.h"
#include "core/format.h"

namespace {

// One call's arguments to format_value; the baseline reads only the value.
struct Label {
    uint32_t unit;
    uint32_t flags;
    double value;
};

// Several entries share a unit but differ in flags or magnitude, so one pass takes different
// formatting cases.
constexpr Label kLabels[] = {
    {0, 0, 0.4567}, {1, 0, 8.5e9}, {1, zt::kFormatBinary, 1536}, {2, zt::kFormatBits, 1.25e6},
    {4, 0, 45.2},   {6, 0, 2.4e9}, {11, 0, 3661},                 {12, 0, 2.5},
};

void BM_FormatValue(benchmark::State& state) {
    for (auto _ : state) {
        for (const Label& l : kLabels) benchmark::DoNotOptimize(zt::format_value(l.unit, l.flags, ",", l.value));
    }
    // Counts labels, not passes: with 8 entries, 1000 iterations report 8000 items, comparable
    // with the baseline's rate.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kLabels)));
}
BENCHMARK(BM_FormatValue);

// Baseline: one snprintf per label into a string, with no unit logic.
void BM_SnprintfBaseline(benchmark::State& state) {
    for (auto _ : state) {
        for (const Label& l : kLabels) {
            // The longest text here, 8500000000.00, takes 13 characters, so n stays below the
            // buffer size and is a valid string length.
            char buf[64];
            int n = std::snprintf(buf, sizeof buf, "%.2f", l.value);
            benchmark::DoNotOptimize(std::string(buf, static_cast<size_t>(n)));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kLabels)));
}
BENCHMARK(BM_SnprintfBaseline);

constexpr size_t kMetrics = 100;
constexpr size_t kPointsPerMetric = 1440 + 720;

std::vector<zt::ExportSeries> full_history() {
    // The constant seed gives the CSV and JSON runs identical points.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> load(0.0f, 1.0f);
    std::vector<zt::ExportSeries> series;
    for (size_t m = 0; m < kMetrics; ++m) {
        // Units cycle through 0 to 14. As 15 is odd, metrics 1 and 16 share unit 1 but get
        // different scales.
        zt::ExportSeries s{"metric." + std::to_string(m) + ".value", "Metric " + std::to_string(m),
                           static_cast<zt::MetricUnit>(m % 15), {}};
        const float scale = m % 2 ? 1.0f : 1e9f;  // ratios and byte-sized figures
        int64_t t = 1767225600000;
        for (size_t i = 0; i < kPointsPerMetric; ++i) {
            float a = load(rng) * scale, b = load(rng) * scale;
            // Two draws make one bucket: lowest, highest, mean, then the second draw, which always
            // lies within the range.
            s.points.push_back({t, std::min(a, b), std::max(a, b), (a + b) / 2, b});
            // The first hour bucket starts 1440 minutes after the first point, so times keep
            // rising across the change of step.
            t += i < 1440 ? 60000 : 3600000;
        }
        series.push_back(std::move(s));
    }
    return series;
}

void BM_Export(benchmark::State& state, std::string (*build)(std::span<const zt::ExportSeries>),
               size_t min_bytes_per_point) {
    const auto series = full_history();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = build(series);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Guards against timing a truncated export: 100 x 2160 points at 40 bytes require at least
    // 8,640,000 bytes of CSV.
    if (bytes < kMetrics * kPointsPerMetric * min_bytes_per_point) throw std::runtime_error("export too short");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kMetrics * kPointsPerMetric));
    // The last text's size stands for every iteration, since each builds from the same series.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK_CAPTURE(BM_Export, csv, zt::build_csv_export, 40)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, json, zt::build_json_export, 20)->Unit(benchmark::kMillisecond);

}  // namespace

// Trace recording and replay: 10,000 frames of 100 metrics, as a monitor at
// one sample per second writes in under three hours.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/trace_backend.h"
#include "core/trace_file.h"

namespace {

// Weighs the trace format against a raw dump in time and bytes per frame, then times reading a
// trace and replaying it. frames() builds one recording that all cases share, and write_trace
// stores it after the catalogue. The read and replay cases write their file before the timed loop,
// so only its consumption is measured. Each case uses its own temporary file and removes it at the
// end; a failed or mismatched trace aborts the process.
constexpr size_t kMetrics = 100;
constexpr int kFrames = 10000;

// The process id keeps simultaneous runs apart, and the name keeps the cases of one run apart.
std::string bench_path(const char* name) {
    return (std::filesystem::temp_directory_path() / ("zt_trace_bench_" + std::to_string(getpid()) + name)).string();
}

zt::Catalogue make_catalogue() {
    zt::Catalogue c;
    // Added in index order and kMetrics in number, to agree with the indices and the frame size
    // that frames() uses.
    for (size_t i = 0; i < kMetrics; ++i)
        c.add({"metric." + std::to_string(i), "Metric", zt::MetricUnit::Ratio, zt::MetricKind::Value,
               zt::MetricGroup::System, 1, 0.0, 1.0, ""});
    return c;
}

// A machine-like mix: a fifth constant, a fifth cumulative counters, a
// fifth missing now and then, the rest noisy gauges.
const std::vector<zt::SampleFrame>& frames() {
    static const std::vector<zt::SampleFrame> all = [] {
        // The fixed seed gives the same recording on each run with the same standard library, so
        // sizes and times can be compared.
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<zt::SampleFrame> out(kFrames);
        std::vector<double> counter(kMetrics, 1e9);
        for (int k = 0; k < kFrames; ++k) {
            zt::SampleFrame& f = out[static_cast<size_t>(k)];
            f.reset(kMetrics);
            f.t_ms = 1767225600000 + 1000LL * k;
            for (size_t i = 0; i < kMetrics; ++i) {
                switch (i % 5) {
                case 0: f.set(static_cast<uint32_t>(i), 16.0); break;
                // Stores the counter after adding a whole number from 0 to 65535. It stays below
                // 1.7e9 over all frames, where a double is still exact.
                case 1: f.set(static_cast<uint32_t>(i), counter[i] += std::floor(unit(rng) * 65536)); break;
                case 2:
                    // About one time in ten nothing is set, and the metric stays as reset left it.
                    // The value is drawn only when the test passes, so changing this condition
                    // shifts all later random numbers.
                    if (unit(rng) > 0.1) f.set(static_cast<uint32_t>(i), unit(rng));
                    break;
                default: f.set(static_cast<uint32_t>(i), unit(rng)); break;
                }
            }
        }
        return out;
    }();
    return all;
}

void write_trace(const std::string& path) {
    zt::TraceWriter w;
    std::string error;
    if (!w.open(path, error)) std::abort();
    w.write_catalogue(make_catalogue());
    for (const auto& f : frames()) w.write_frame(f);
    // Closed before failure() is read, so that an error during closing is seen as well.
    w.close();
    if (!w.failure().empty()) std::abort();
}

void BM_TraceWrite(benchmark::State& state) {
    const std::string path = bench_path("_write.zttrace");
    // Builds the recording now, so that the first timed write does not include generating it.
    frames();
    for (auto _ : state) write_trace(path);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["bytes_per_frame"] =
        static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(kFrames);
    std::filesystem::remove(path);
}
BENCHMARK(BM_TraceWrite)->Unit(benchmark::kMillisecond);

// Baseline: every frame raw (time, 100 doubles, 100 status bytes), one
// write and flush per frame like the writer.
void BM_RawFrameWriteBaseline(benchmark::State& state) {
    const std::string path = bench_path("_raw.bin");
    const auto& all = frames();
    for (auto _ : state) {
        // Mode "wb" empties the file on each pass, so the size read after the loop is that of one
        // pass: 8 + 800 + 100 = 908 bytes per frame.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (const auto& fr : all) {
            std::fwrite(&fr.t_ms, sizeof fr.t_ms, 1, f);
            std::fwrite(fr.values.data(), sizeof(double), fr.values.size(), f);
            std::fwrite(fr.status.data(), 1, fr.status.size(), f);
            std::fflush(f);
        }
        std::fclose(f);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["bytes_per_frame"] =
        static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(kFrames);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RawFrameWriteBaseline)->Unit(benchmark::kMillisecond);

void BM_TraceRead(benchmark::State& state) {
    const std::string path = bench_path("_read.zttrace");
    write_trace(path);
    // Kept outside the loop so that its storage can be reused from one pass to the next.
    zt::TraceRecord record;
    for (auto _ : state) {
        zt::TraceReader reader;
        std::string error;
        if (!reader.open(path, error)) std::abort();
        int n = 0;
        while (reader.next(record)) ++n;
        // The catalogue is a record too, hence 10,001. next() ending the loop does not tell the
        // end of the file from an error, so failed() is asked as well.
        if (n != kFrames + 1 || reader.failed()) std::abort();
        benchmark::DoNotOptimize(record.values.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    std::filesystem::remove(path);
}
BENCHMARK(BM_TraceRead)->Unit(benchmark::kMillisecond);

// Replay as a monitor drives it: one reset frame sampled per tick.
void BM_TraceReplay(benchmark::State& state) {
    const std::string path = bench_path("_replay.zttrace");
    write_trace(path);
    const auto& want = frames().back();
    zt::SampleFrame frame;
    for (auto _ : state) {
        // A new backend each time starts again at the first frame; opening the file and describing
        // the catalogue are therefore part of the time.
        zt::TraceBackend backend(path);
        zt::Catalogue cat;
        backend.describe(cat);
        for (int k = 0; k < kFrames; ++k) {
            // Clears the previous tick, so a metric missing from this frame does not keep its old
            // value.
            frame.reset(cat.size());
            backend.sample(frame);
        }
        // Comparing the last frame shows that the samples advanced through the whole recording.
        // The comparison is exact, so the trace must return the doubles without rounding.
        if (frame.t_ms != want.t_ms || frame.values != want.values) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    std::filesystem::remove(path);
}
BENCHMARK(BM_TraceReplay)->Unit(benchmark::kMillisecond);

}  // namespace

// One sample of each of the processor, memory and system sources on this
// machine, against the bare reads of the files behind them.
#include <benchmark/benchmark.h>

#include <string>

#include "win/cpu_backend.h"
#include "win/memory_backend.h"
#include "win/linux/linux_os.h"
#include "win/system_backend.h"

namespace {

// Times sample on the backend that make builds. Building it and calling describe happen once,
// outside the timed loop.
template <class Make>
void sample_backend(benchmark::State& state, Make make) {
    auto backend = make();
    zt::Catalogue catalogue;
    backend->describe(catalogue);
    zt::SampleFrame frame;
    frame.reset(catalogue.size());
    // An untimed first sample keeps one-off work of the first call out of the figures.
    backend->sample(frame);
    size_t valid = 0;
    for (auto _ : state) {
        // Timed as well, because a backend writes into a reset frame on each sample; the figure
        // therefore includes this reset.
        frame.reset(catalogue.size());
        backend->sample(frame);
        benchmark::DoNotOptimize(frame.values.data());
    }
    // Looks only at the frame of the last sample. One valid metric is enough to pass; with none,
    // or with an empty catalogue, the run is reported as an error instead of a time.
    for (uint8_t s : frame.status) valid += zt::sample_is_valid(s) ? 1 : 0;
    if (valid == 0) state.SkipWithError("no metric was read");
    state.counters["metrics"] = static_cast<double>(catalogue.size());
    state.counters["valid"] = static_cast<double>(valid);
}

void BM_CpuSample(benchmark::State& state) { sample_backend(state, zt::win::make_cpu_backend); }
void BM_MemorySample(benchmark::State& state) { sample_backend(state, zt::win::make_memory_backend); }
void BM_SystemSample(benchmark::State& state) { sample_backend(state, zt::win::make_system_backend); }

// Baselines: the bare reads the three samples cannot avoid.
void BM_ReadProcStat(benchmark::State& state) {
    std::string text;
    for (auto _ : state) benchmark::DoNotOptimize(zt::win::os::read_text_file("/proc/stat", text));
}
void BM_ReadProcMeminfo(benchmark::State& state) {
    std::string text;
    for (auto _ : state) benchmark::DoNotOptimize(zt::win::os::read_text_file("/proc/meminfo", text));
}

}  // namespace

BENCHMARK(BM_CpuSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemorySample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SystemSample)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadProcStat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadProcMeminfo)->Unit(benchmark::kMicrosecond);

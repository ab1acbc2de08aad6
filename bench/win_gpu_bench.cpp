// One graphics sample on this machine, and one sample and one layout check
// on the fixture tree of an amdgpu card beside two cards without counters
// (what a machine with a graphics card pays per tick).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "win/gpu_backend.h"
#include "win/linux/linux_os.h"

namespace {

std::string fixture_base() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/win/linux/data/gpu_amdgpu").string();
}

void run_samples(benchmark::State& state, zt::win::GpuBackend& backend) {
    zt::Catalogue catalogue;
    backend.describe(catalogue);
    zt::SampleFrame frame;
    for (auto _ : state) {
        frame.reset(catalogue.size());
        backend.sample(frame);
        benchmark::DoNotOptimize(frame.values.data());
    }
    state.counters["metrics"] = static_cast<double>(catalogue.size());
}

void BM_GpuSample(benchmark::State& state) {
    auto backend = zt::win::make_gpu_backend();
    run_samples(state, *backend);
}
BENCHMARK(BM_GpuSample)->Unit(benchmark::kMicrosecond);

void BM_GpuSampleAmdgpuFixture(benchmark::State& state) {
    const std::string base = fixture_base();
    zt::win::os::LinuxOs os({base + "/proc", base + "/sys", base + "/dev"});
    zt::win::GpuBackend backend(os);
    run_samples(state, backend);
    if (state.counters["metrics"] != 8) throw std::runtime_error("fixture not found at " + base);
}
BENCHMARK(BM_GpuSampleAmdgpuFixture)->Unit(benchmark::kMicrosecond);

void BM_GpuLayoutCheckAmdgpuFixture(benchmark::State& state) {
    const std::string base = fixture_base();
    zt::win::os::LinuxOs os({base + "/proc", base + "/sys", base + "/dev"});
    zt::win::GpuBackend backend(os);
    zt::Catalogue catalogue;
    backend.describe(catalogue);
    for (auto _ : state) benchmark::DoNotOptimize(backend.layout_changed());
}
BENCHMARK(BM_GpuLayoutCheckAmdgpuFixture)->Unit(benchmark::kMicrosecond);

}  // namespace

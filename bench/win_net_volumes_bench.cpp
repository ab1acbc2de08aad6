// The network and volume sources on this machine: one sample and one
// layout check of each, beside the plain read of /proc/net/dev and one
// statvfs of "/" that they build on.
#include <benchmark/benchmark.h>
#include <sys/statvfs.h>

#include <stdexcept>
#include <string>

#include "win/net_backend.h"
#include "win/os_linux.h"
#include "win/volume_backend.h"

namespace {

template <class B>
struct Described {
    B backend{zt::win::os::system_os()};
    zt::Catalogue catalogue;
    zt::SampleFrame frame;
    Described() {
        backend.describe(catalogue);
        frame.reset(catalogue.size());
    }
    // Every registered metric written valid, or the sample is not worth timing.
    void check() {
        frame.reset(catalogue.size());
        backend.sample(frame);
        for (uint8_t s : frame.status)
            if (s != zt::kSampleValid) throw std::runtime_error("a metric stayed missing");
    }
};

template <class B>
void BM_Sample(benchmark::State& state) {
    Described<B> d;
    d.check();
    for (auto _ : state) {
        d.backend.sample(d.frame);
        benchmark::DoNotOptimize(d.frame.values.data());
    }
    state.counters["metrics"] = static_cast<double>(d.catalogue.size());
}
BENCHMARK_TEMPLATE(BM_Sample, zt::win::NetBackend);
BENCHMARK_TEMPLATE(BM_Sample, zt::win::VolumeBackend);

template <class B>
void BM_LayoutCheck(benchmark::State& state) {
    Described<B> d;
    for (auto _ : state) benchmark::DoNotOptimize(d.backend.layout_changed());
}
BENCHMARK_TEMPLATE(BM_LayoutCheck, zt::win::NetBackend);
BENCHMARK_TEMPLATE(BM_LayoutCheck, zt::win::VolumeBackend);

// Baseline: only reading the counters file.
void BM_ProcNetDevRead(benchmark::State& state) {
    std::string text;
    for (auto _ : state) {
        if (!zt::win::os::read_text_file("/proc/net/dev", text)) state.SkipWithError("unreadable");
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ProcNetDevRead);

// Baseline: the one statvfs a root volume's sample needs.
void BM_StatvfsRoot(benchmark::State& state) {
    struct statvfs st;
    for (auto _ : state) benchmark::DoNotOptimize(::statvfs("/", &st));
}
BENCHMARK(BM_StatvfsRoot);

}  // namespace

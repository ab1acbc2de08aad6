// The network and volume sources on this machine: one sample and one
// layout check of each, beside the plain link dump, read of /proc/net/dev
// and statvfs of "/" that they build on.
#include <benchmark/benchmark.h>
#include <sys/statvfs.h>

#include <stdexcept>
#include <string>

#include "win/net_backend.h"
#include "win/linux/linux_os.h"
#include "win/linux/netlink.h"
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

// Baseline: only the link dump the network sample is built from.
void BM_LinkDump(benchmark::State& state) {
    bool unsupported = false;
    auto socket = zt::win::os::LinkDumpSocket::open(&unsupported);
    std::vector<zt::win::os::NetlinkLink> links;
    if (!socket) return state.SkipWithError("no netlink socket");
    for (auto _ : state) {
        if (!socket->dump(links)) return state.SkipWithError("dump failed");
        benchmark::DoNotOptimize(links.data());
    }
    state.counters["links"] = static_cast<double>(links.size());
}
BENCHMARK(BM_LinkDump);

// Baseline: the counters file the fallback reads.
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

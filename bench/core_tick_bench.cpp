// The steady-state work of one monitor tick on the simulated source: the
// frame reset and sample, and the commit into the sample store.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/catalogue.h"
#include "core/fake_backend.h"
#include "core/sample_store.h"

namespace {

constexpr int64_t kT0 = 1767225600000;

// A simulated source described into a store, with the frame a tick fills.
struct Machine {
    Machine() : catalogue(std::make_shared<zt::Catalogue>()) {
        backend.describe(*catalogue);
        store.rebuild(catalogue);
    }
    void sample(int64_t t_ms) {
        frame.t_ms = t_ms;
        frame.reset(catalogue->size());
        backend.sample(frame);
    }

    zt::FakeBackend backend{1};
    std::shared_ptr<zt::Catalogue> catalogue;
    zt::SampleStore store;
    zt::SampleFrame frame;
};

// Baseline: the frame reset alone.
void BM_FrameReset(benchmark::State& state) {
    zt::SampleFrame frame;
    for (auto _ : state) {
        frame.reset(76);
        benchmark::DoNotOptimize(frame.values.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameReset);

void BM_FakeSample(benchmark::State& state) {
    Machine m;
    for (auto _ : state) {
        m.sample(kT0);
        benchmark::DoNotOptimize(m.frame.values.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FakeSample);

// One commit of a 76-metric frame into a store whose rings are full.
void BM_StoreCommit(benchmark::State& state) {
    Machine m;
    int64_t t = kT0;
    for (uint32_t k = 0; k < zt::kRingCapacity; ++k) {
        m.sample(t += 1000);
        m.store.commit(m.frame);
    }
    uint32_t valid = 0;
    for (auto _ : state) {
        m.frame.t_ms = (t += 1000);  // the counters' rates stay valid
        valid = m.store.commit(m.frame).valid;
        benchmark::DoNotOptimize(valid);
    }
    if (valid != m.catalogue->size()) state.SkipWithError("commit did not publish every metric");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreCommit);

// The whole steady-state tick: reset, sample, commit.
void BM_Tick(benchmark::State& state) {
    Machine m;
    int64_t t = kT0;
    for (auto _ : state) {
        m.sample(t += 1000);
        benchmark::DoNotOptimize(m.store.commit(m.frame));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tick);

}  // namespace

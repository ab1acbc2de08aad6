// The steady-state work of one monitor tick on the simulated source: the
// frame reset and sample, and the commit into the sample store.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/catalogue.h"
#include "core/fake_backend.h"
#include "core/sample_store.h"

namespace {

constexpr int64_t kT0 = 1767225600000;

std::shared_ptr<zt::Catalogue> describe(zt::FakeBackend& backend) {
    auto c = std::make_shared<zt::Catalogue>();
    backend.describe(*c);
    return c;
}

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
    zt::FakeBackend backend(1);
    auto catalogue = describe(backend);
    zt::SampleFrame frame;
    for (auto _ : state) {
        frame.reset(catalogue->size());
        backend.sample(frame);
        benchmark::DoNotOptimize(frame.values.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FakeSample);

// One commit of a 76-metric frame into a store whose rings are full.
void BM_StoreCommit(benchmark::State& state) {
    zt::FakeBackend backend(1);
    auto catalogue = describe(backend);
    zt::SampleStore store;
    store.rebuild(catalogue);
    zt::SampleFrame frame;
    frame.reset(catalogue->size());
    for (int64_t k = 0; k < zt::kRingCapacity; ++k) {
        frame.t_ms = kT0 + 1000 * k;
        frame.reset(catalogue->size());
        backend.sample(frame);
        store.commit(frame);
    }
    int64_t t = kT0 + 1000 * int64_t{zt::kRingCapacity};
    uint32_t valid = 0;
    for (auto _ : state) {
        frame.t_ms = (t += 1000);  // the counters' rates stay valid
        valid = store.commit(frame).valid;
        benchmark::DoNotOptimize(valid);
    }
    if (valid != catalogue->size()) state.SkipWithError("commit did not publish every metric");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreCommit);

// The whole steady-state tick: reset, sample, commit.
void BM_Tick(benchmark::State& state) {
    zt::FakeBackend backend(1);
    auto catalogue = describe(backend);
    zt::SampleStore store;
    store.rebuild(catalogue);
    zt::SampleFrame frame;
    int64_t t = kT0;
    for (auto _ : state) {
        frame.t_ms = (t += 1000);
        frame.reset(catalogue->size());
        backend.sample(frame);
        benchmark::DoNotOptimize(store.commit(frame));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Tick);

}  // namespace

// Hot paths of a whole monitor: one tick with commit, and the readers the C
// interface offers.
#include <benchmark/benchmark.h>

#include <memory>
#include <numeric>
#include <vector>

#include "core/monitor.h"
#include "zenthora.h"

namespace {

std::unique_ptr<zt::Monitor> make_monitor(uint32_t backend, bool processes) {
    zt::MonitorConfig c;
    c.backend = backend;
    c.trace_speed = 0.0;
    c.processes_enabled = processes;
    c.seed = 5;
    return std::make_unique<zt::Monitor>(std::move(c));
}

// One simulated tick: layout check, sampling, commit into rings, history
// and alerts (step mode, no process source).
void BM_SimulatedTick(benchmark::State& state) {
    auto m = make_monitor(ZT_BACKEND_FAKE, false);
    zt_monitor_status st{};
    for (int i = 0; i < 100; ++i) m->poll(st);
    for (auto _ : state) benchmark::DoNotOptimize(m->poll(st));
}
BENCHMARK(BM_SimulatedTick);

// One tick of the system sources on this machine (processes excluded).
void BM_SystemTick(benchmark::State& state) {
    auto m = make_monitor(ZT_BACKEND_SYSTEM, false);
    for (int i = 0; i < 3; ++i) m->tick();
    for (auto _ : state) m->tick();
}
BENCHMARK(BM_SystemTick)->Unit(benchmark::kMicrosecond);

void BM_ReadLatest100(benchmark::State& state) {
    auto m = make_monitor(ZT_BACKEND_FAKE, false);
    zt_monitor_status st{};
    m->poll(st);
    std::vector<int32_t> ids(100);
    std::iota(ids.begin(), ids.end(), 0);  // ids past the catalogue read as missing
    std::vector<zt_sample> out(ids.size());
    for (auto _ : state) {
        m->read_latest(ids.data(), static_cast<int32_t>(ids.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReadLatest100);

void BM_RingInfo(benchmark::State& state) {
    auto m = make_monitor(ZT_BACKEND_FAKE, false);
    zt_monitor_status st{};
    m->poll(st);
    zt_ring_view view{};
    for (auto _ : state) benchmark::DoNotOptimize(m->ring_info(0, view));
}
BENCHMARK(BM_RingInfo);

}  // namespace

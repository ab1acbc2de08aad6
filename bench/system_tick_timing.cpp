// One whole system tick (all seven system sources and the commit, processes
// excluded), timed without Google Benchmark, which has no build for the
// Windows cross build: the same work as monitor_bench's BM_SystemTick,
// reported as the median and the 90th percentile of 500 ticks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/monitor.h"
#include "zenthora.h"

int main() {
    zt::MonitorConfig c;
    c.backend = ZT_BACKEND_SYSTEM;
    c.trace_speed = 0.0;
    c.processes_enabled = false;
    auto m = std::make_unique<zt::Monitor>(std::move(c));
    for (int i = 0; i < 3; ++i) m->tick();
    std::vector<double> us;
    for (int i = 0; i < 500; ++i) {
        const auto start = std::chrono::steady_clock::now();
        m->tick();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("system tick: median %.1f us, p90 %.1f us (%zu ticks)\n", us[us.size() / 2], us[us.size() * 9 / 10],
                us.size());
    return 0;
}

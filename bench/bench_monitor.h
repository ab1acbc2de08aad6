// The simulated monitor of the benchmarks: step mode (each poll commits one
// sample), seed 7, processes on unless asked off, polled `polls` times first
// so the rings hold history.
#pragma once

#include <memory>

#include "core/monitor.h"

namespace zt::bench {

inline std::unique_ptr<Monitor> stepped_monitor(int polls, bool processes = true) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.seed = 7;
    c.processes_enabled = processes;
    auto m = std::make_unique<Monitor>(std::move(c));
    zt_monitor_status st{};
    for (int i = 0; i < polls; ++i) m->poll(st);
    return m;
}

}  // namespace zt::bench

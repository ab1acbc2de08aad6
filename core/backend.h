// The two source interfaces a monitor draws its data from, the process
// record a process source fills, and the factories of the system's own
// sources (defined beside them in win/, so win/ depends on core/ and never
// the reverse).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/sample_frame.h"

namespace zt {

// A metric source. Called only by the thread that runs the monitor's ticks
// (the first describe on the constructing thread), so it needs no lock.
class Backend {
public:
    virtual ~Backend() = default;
    // A constant short id ("fake", "trace", "cpu", ...).
    virtual const char* name() const = 0;
    // Registers every metric the source provides now, in its own order, and
    // remembers the ids; sample writes only those from then on.
    virtual void describe(Catalogue& catalogue) = 0;
    // Writes value and status of the source's own ids into the reset frame.
    virtual void sample(SampleFrame& frame) = 0;
    // True when describe would now register a different metric set.
    virtual bool layout_changed() { return false; }
    // True for a source sampled only on every 10th tick.
    virtual bool is_slow() const { return false; }
};

inline constexpr uint32_t kProcessSystem = ZT_PROCESS_SYSTEM;            // a system process
inline constexpr uint32_t kProcessUnavailable = ZT_PROCESS_UNAVAILABLE;  // figures not available

struct ProcessInfo {
    uint32_t pid = 0;
    uint32_t ppid = 0;
    std::string name;
    std::string path;
    std::string user;
    double cpu = 0.0;  // processor seconds per second
    uint64_t working_set = 0;
    uint64_t private_bytes = 0;
    double disk_read = 0.0;   // bytes per second
    double disk_write = 0.0;  // bytes per second
    double aux_rate_1 = 0.0;
    double aux_rate_2 = 0.0;
    double aux_value = 0.0;
    uint64_t aux_count = 0;
    double aux_load = 0.0;
    uint32_t threads = 0;
    uint32_t flags = 0;
};

// A process-list source.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;
    // Clears `out` and appends one record per running process; now_ms is the
    // sample's wall-clock time in Unix milliseconds.
    virtual void list(std::vector<ProcessInfo>& out, int64_t now_ms) = 0;
};

}  // namespace zt

namespace zt::win {

// The system's metric sources in catalogue order: processor, memory, disks,
// volumes, network, graphics adapters, system. The monitor's constructor
// calls this once for a monitor on the system source.
std::vector<std::unique_ptr<Backend>> make_os_backends();

// The system's process source; called once by that constructor when
// process sampling is wanted.
std::unique_ptr<ProcessSource> make_os_process_source();

}  // namespace zt::win

// The factories core/backend.h declares: the only way into the system
// sources.
#include "core/backend.h"

#include "win/cpu_backend.h"
#include "win/disk_backend.h"
#include "win/gpu_backend.h"
#include "win/memory_backend.h"
#include "win/net_backend.h"
#include "win/os.h"
#include "win/processes.h"
#include "win/system_backend.h"
#include "win/volume_backend.h"

namespace zt::win {

std::vector<std::unique_ptr<Backend>> make_os_backends() {
    // The push order below is the order callers see, so a new source has to go in at its catalogue
    // place, with the reserved count raised to match.
    std::vector<std::unique_ptr<Backend>> backends;
    backends.reserve(7);
    backends.push_back(make_cpu_backend());
    backends.push_back(make_memory_backend());
    backends.push_back(make_disk_backend());
    backends.push_back(make_volume_backend());
    backends.push_back(make_net_backend());
    backends.push_back(make_gpu_backend());
    backends.push_back(make_system_backend());
    return backends;
}

// The process source is separate from the list above because it implements another interface,
// ProcessSource. It is built on the Os object that os::system_os() gives.
std::unique_ptr<ProcessSource> make_os_process_source() { return std::make_unique<Processes>(os::system_os()); }

}  // namespace zt::win

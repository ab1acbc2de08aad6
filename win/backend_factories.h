// The only way into the system sources: the monitor's constructor calls
// these for a monitor on the system source.
#pragma once

#include <memory>
#include <vector>

#include "core/backend.h"

namespace zt::win {

// The system's metric sources in catalogue order: processor, memory, disks,
// volumes, network, graphics adapters, system.
std::vector<std::unique_ptr<Backend>> make_os_backends();

// The system's process source.
std::unique_ptr<ProcessSource> make_os_process_source();

}  // namespace zt::win

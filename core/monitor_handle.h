// The zt_monitor handle: a small heap cell holding the monitor, shared by
// the monitor and view halves of the C interface.
#pragma once

#include "core/errors.h"
#include "core/monitor.h"
#include "zenthora.h"

struct zt_monitor {
    zt::Monitor* monitor = nullptr;
};

namespace zt {

// The monitor check: a NULL handle or a cell holding null.
inline Monitor& monitor_of(zt_monitor* handle) {
    if (handle == nullptr || handle->monitor == nullptr) throw ArgumentError("monitor must not be NULL");
    return *handle->monitor;
}

}  // namespace zt

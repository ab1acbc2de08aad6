// The Linux layer's performance-counter calls. Not available yet: no query
// can be opened, so every counter reads as absent.
#include "win/os_linux.h"

namespace zt::win::os {

struct LinuxOs::CounterArea {};

std::shared_ptr<LinuxOs::CounterArea> LinuxOs::make_counter_area(const LinuxRoots&) {
    return std::make_shared<CounterArea>();
}

PdhStatus LinuxOs::pdh_open_query(const char16_t*, uintptr_t, PdhQuery* query) {
    if (query) *query = PdhQuery::null;
    return kPdhCstatusNoObject;
}

PdhStatus LinuxOs::pdh_add_english_counter(PdhQuery, const char16_t*, uintptr_t, PdhCounter* counter) {
    if (counter) *counter = PdhCounter::null;
    return kPdhInvalidHandle;
}

PdhStatus LinuxOs::pdh_collect_query_data(PdhQuery) { return kPdhInvalidHandle; }

PdhStatus LinuxOs::pdh_get_raw_counter_array(PdhCounter, uint32_t*, uint32_t*, PdhRawCounterItem*) {
    return kPdhInvalidHandle;
}

PdhStatus LinuxOs::pdh_get_formatted_counter_array(PdhCounter, uint32_t, uint32_t*, uint32_t*,
                                                   PdhFmtCounterValueItem*) {
    return kPdhInvalidHandle;
}

PdhStatus LinuxOs::pdh_close_query(PdhQuery) { return kPdhInvalidHandle; }

}  // namespace zt::win::os

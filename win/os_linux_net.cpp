// The Linux layer's network interface table. Not available yet: the table
// cannot be read.
#include "win/os_linux.h"

namespace zt::win::os {

struct LinuxOs::NetArea {};

std::shared_ptr<LinuxOs::NetArea> LinuxOs::make_net_area(const LinuxRoots&) { return std::make_shared<NetArea>(); }

uint32_t LinuxOs::get_if_table2(MibIfTable2** table) {
    if (table) *table = nullptr;
    return kErrorNotSupported;
}

void LinuxOs::free_mib_table(MibIfTable2*) {}

}  // namespace zt::win::os

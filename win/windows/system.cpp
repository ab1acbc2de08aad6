// The power status call of the Windows layer: battery and AC line.
#include <cstddef>

#include "win/windows/windows_os.h"

namespace zt::win::os {

static_assert(sizeof(SystemPowerStatus) == sizeof(SYSTEM_POWER_STATUS));
static_assert(offsetof(SystemPowerStatus, battery_life_time) == offsetof(SYSTEM_POWER_STATUS, BatteryLifeTime));

bool WindowsOs::get_system_power_status(SystemPowerStatus* status) {
    return GetSystemPowerStatus(reinterpret_cast<SYSTEM_POWER_STATUS*>(status)) != 0;
}

}  // namespace zt::win::os

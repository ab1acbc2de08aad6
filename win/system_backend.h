// The system source: time since the machine started and, when it has a
// battery, the battery's charge, charging state and remaining time. The
// battery rows come and go with the battery (noticed at a layout check).
#pragma once

#include <cstdint>
#include <memory>

#include "core/backend.h"
#include "win/os.h"
#include "win/os_backend.h"

namespace zt::win {

class SystemBackend final : public Backend {
public:
    explicit SystemBackend(os::Os& os) : os_(os) {}

    const char* name() const override { return "system"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;
    bool layout_changed() override;

private:
    os::Os& os_;
    int32_t uptime_id_ = kNoId;
    int32_t level_id_ = kNoId;
    int32_t charging_id_ = kNoId;
    int32_t remaining_id_ = kNoId;
    bool battery_present_ = false;
};

std::unique_ptr<SystemBackend> make_system_backend();

}  // namespace zt::win

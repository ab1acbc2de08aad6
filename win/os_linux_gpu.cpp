// The Linux layer's graphics-adapter factory. Not available yet: no
// factory can be made.
#include "win/os_linux.h"

namespace zt::win::os {

struct LinuxOs::GpuArea {};

std::shared_ptr<LinuxOs::GpuArea> LinuxOs::make_gpu_area(const LinuxRoots&) { return std::make_shared<GpuArea>(); }

HResult LinuxOs::create_dxgi_factory1(std::unique_ptr<DxgiFactory1>* factory) {
    if (factory) factory->reset();
    return kEFail;
}

}  // namespace zt::win::os

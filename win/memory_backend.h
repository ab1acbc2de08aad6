// The memory source: physical memory and its shares, the system cache, the
// commit charge and its limit, and the non-paged kernel pool. Its metric
// set never changes.
#pragma once

#include <cstdint>
#include <memory>

#include "core/backend.h"
#include "win/os.h"
#include "win/os_backend.h"

namespace zt::win {

class MemoryBackend final : public Backend {
public:
    explicit MemoryBackend(os::Os& os) : os_(os) {}

    const char* name() const override { return "memory"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;

private:
    os::Os& os_;
    int32_t total_id_ = kNoId;
    int32_t used_id_ = kNoId;
    int32_t available_bytes_id_ = kNoId;
    int32_t available_id_ = kNoId;
    int32_t used_ratio_id_ = kNoId;
    int32_t system_cache_id_ = kNoId;
    int32_t commit_id_ = kNoId;
    int32_t commit_limit_id_ = kNoId;
    int32_t kernel_nonpaged_id_ = kNoId;
};

std::unique_ptr<MemoryBackend> make_memory_backend();

}  // namespace zt::win

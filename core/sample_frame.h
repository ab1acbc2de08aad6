// One tick's raw sample: a time and, per metric id, a value and a status.
#pragma once

#include <cstdint>
#include <vector>

#include "zenthora.h"

namespace zt {

// ZT_SAMPLE_*, and the held status only a replay writes.
enum SampleStatus : uint8_t {
    kSampleValid = ZT_SAMPLE_VALID,
    kSampleHeld = 1,                      // a replayed trace repeating its last values
    kSampleMissing = ZT_SAMPLE_MISSING,   // the reset state; a source that cannot measure leaves it
    kSampleReported = ZT_SAMPLE_REPORTED,  // valid, as reported by the system (processor clock)
};

// Only 0 and 3 count as values.
inline bool sample_is_valid(uint8_t status) noexcept {
    return status == kSampleValid || status == kSampleReported;
}

struct SampleFrame {
    int64_t t_ms = 0;
    std::vector<double> values;
    std::vector<uint8_t> status;

    // Sizes both vectors to `count` (reusing capacity) and resets every
    // entry to (0.0, missing).
    void reset(size_t count) {
        values.assign(count, 0.0);
        status.assign(count, kSampleMissing);
    }

    // A source's write of one id.
    void set(uint32_t id, double value, uint8_t st = kSampleValid) noexcept {
        values[id] = value;
        status[id] = st;
    }
};

}  // namespace zt

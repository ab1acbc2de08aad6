// Shared by the trace tests: a fresh folder per test and a frame builder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/sample_frame.h"
#include "scratch_folder.h"

namespace zt::test {

class TraceDirTest : public ::testing::Test {
protected:
    std::string path(const std::string& name = "t.zttrace") const { return scratch_.file(name); }

    ScratchFolder scratch_;
};

inline SampleFrame frame_of(int64_t t, std::vector<double> values, std::vector<uint8_t> status) {
    SampleFrame f;
    f.t_ms = t;
    f.values = std::move(values);
    f.status = std::move(status);
    return f;
}

}  // namespace zt::test

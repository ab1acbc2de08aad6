// Shared by the trace tests: a fresh folder per test and a frame builder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sample_frame.h"

namespace zt::test {

class TraceDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("zt_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name = "t.zttrace") const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

inline SampleFrame frame_of(int64_t t, std::vector<double> values, std::vector<uint8_t> status) {
    SampleFrame f;
    f.t_ms = t;
    f.values = std::move(values);
    f.status = std::move(status);
    return f;
}

}  // namespace zt::test

// Drives one system source the way a monitor does (describe into a fresh
// catalogue, sample into a reset frame) and reads the frame back by key.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/backend.h"
#include "fake_os.h"

namespace zt::test {

struct FrameView {
    Catalogue catalogue;
    SampleFrame frame;

    uint32_t id(const std::string& key) const { return catalogue.find(key); }
    bool has(const std::string& key) const { return id(key) != kNoMetric; }
    bool valid(const std::string& key) const {
        uint32_t i = id(key);
        return i != kNoMetric && sample_is_valid(frame.status[i]);
    }
    uint8_t status(const std::string& key) const { return frame.status[id(key)]; }
    // The value of a metric that must have been read.
    double value(const std::string& key) const {
        EXPECT_TRUE(valid(key)) << key;
        return valid(key) ? frame.values[id(key)] : -1.0;
    }
    void describe_with(Backend& backend) {
        catalogue = Catalogue();
        backend.describe(catalogue);
    }
    void sample_with(Backend& backend) {
        frame.reset(catalogue.size());
        backend.sample(frame);
    }
};

// A source of type B on its own scripted layer.
template <class B>
struct FakeRig : FrameView {
    FakeOs os;
    B backend{os};
    void describe() { describe_with(backend); }
    void sample() { sample_with(backend); }
};

}  // namespace zt::test

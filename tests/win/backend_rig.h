// Drives one system source the way a monitor does (describe into a fresh
// catalogue, sample into a reset frame) and reads the frame back by key.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backend.h"
#include "fake_os.h"

namespace zt::test {

// A catalogue and the frame sampled with it. A key that is not registered
// fails the test where it is asked for, never indexes past the frame.
struct FrameView {
    Catalogue catalogue;
    SampleFrame frame;

    uint32_t id(const std::string& key) const { return catalogue.find(key); }
    bool has(const std::string& key) const { return id(key) != kNoMetric; }
    bool valid(const std::string& key) const {
        uint32_t i = id(key);
        return i < frame.status.size() && sample_is_valid(frame.status[i]);
    }
    // The status of a metric that must be registered.
    uint8_t status(const std::string& key) const {
        uint32_t i = registered(key);
        return i == kNoMetric ? uint8_t{kSampleMissing} : frame.status[i];
    }
    // The value of a metric that must have been read.
    double value(const std::string& key) const {
        EXPECT_TRUE(valid(key)) << key;
        return valid(key) ? frame.values[id(key)] : -1.0;
    }
    // The value of a metric that must be registered, whatever its status.
    double raw_value(const std::string& key) const {
        uint32_t i = registered(key);
        return i == kNoMetric ? -1.0 : frame.values[i];
    }
    void describe_with(Backend& backend) {
        catalogue = Catalogue();
        backend.describe(catalogue);
    }
    void sample_with(Backend& backend) {
        frame.reset(catalogue.size());
        backend.sample(frame);
    }

private:
    uint32_t registered(const std::string& key) const {
        uint32_t i = id(key);
        if (i < frame.status.size()) return i;
        ADD_FAILURE() << key << (i == kNoMetric ? " is not registered" : " lies past the frame");
        return kNoMetric;
    }
};

// One describe and one sample of a source.
inline FrameView describe_and_sample(Backend& backend) {
    FrameView view;
    view.describe_with(backend);
    view.sample_with(backend);
    return view;
}

// The keys of a catalogue in id order.
inline std::vector<std::string> keys(const Catalogue& catalogue) {
    std::vector<std::string> out;
    for (const auto& d : catalogue.descriptors()) out.push_back(d.key);
    return out;
}

// A source of type B on its own scripted layer.
template <class B>
struct FakeRig : FrameView {
    FakeOs os;
    B backend{os};
    void describe() { describe_with(backend); }
    void sample() { sample_with(backend); }
};

}  // namespace zt::test

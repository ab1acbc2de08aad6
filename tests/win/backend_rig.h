// A system source on the scripted layer with its catalogue and frame, for
// the source tests: describe into a fresh catalogue, sample into a reset
// frame, read back by key.
#pragma once

#include <string>

#include "core/catalogue.h"
#include "core/sample_frame.h"
#include "fake_os.h"

namespace zt::test {

template <class Source>
struct BackendRig {
    FakeOs os;
    Source backend{os};
    Catalogue catalogue;
    SampleFrame frame;

    void describe() {
        catalogue = Catalogue();
        backend.describe(catalogue);
    }
    void sample() {
        frame.reset(catalogue.size());
        backend.sample(frame);
    }
    bool valid(const std::string& key) const {
        uint32_t i = catalogue.find(key);
        return i != kNoMetric && frame.status[i] == kSampleValid;
    }
    double value(const std::string& key) const { return frame.values[catalogue.find(key)]; }
};

}  // namespace zt::test

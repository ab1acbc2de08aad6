#include "core/backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/monitor.h"

using namespace zt;

TEST(BackendFactories, SevenSourcesInCatalogueOrder) {
    auto backends = win::make_os_backends();
    std::vector<std::string> names;
    for (auto& b : backends) {
        ASSERT_NE(b, nullptr);
        names.push_back(b->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cpu", "memory", "disks", "volumes", "network", "gpu", "system"}));
    for (auto& b : backends) EXPECT_EQ(b->is_slow(), std::string(b->name()) == "volumes");

    // They describe this machine into one catalogue and sample it.
    Catalogue catalogue;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (auto& b : backends) {
        uint32_t first = static_cast<uint32_t>(catalogue.size());
        b->describe(catalogue);
        ranges.emplace_back(first, static_cast<uint32_t>(catalogue.size()));
    }
    ASSERT_GT(catalogue.size(), 0u);
    EXPECT_EQ(catalogue[0].group, MetricGroup::Cpu) << "the processor's metrics come first";
    for (uint32_t id = ranges[6].first; id < ranges[6].second; ++id) {
        MetricGroup g = catalogue[id].group;
        EXPECT_TRUE(g == MetricGroup::System || g == MetricGroup::Battery) << catalogue[id].key;
    }

    // Each source writes only its own ids...
    SampleFrame frame;
    for (size_t i = 0; i < backends.size(); ++i) {
        frame.reset(catalogue.size());
        backends[i]->sample(frame);
        for (uint32_t id = 0; id < catalogue.size(); ++id) {
            if (id >= ranges[i].first && id < ranges[i].second) continue;
            EXPECT_EQ(frame.status[id], kSampleMissing) << backends[i]->name() << " wrote " << catalogue[id].key;
        }
    }
    // ...and into a frame too small for them (an older, smaller catalogue's)
    // what fits, at the right ids: each cumulative counter and constant it
    // holds reads as in a full frame sampled just after (a counter never
    // going back), and nothing lands past its end.
    size_t checked = 0;
    for (size_t size : {size_t{0}, size_t{1}, catalogue.size() / 2, catalogue.size() - 1}) {
        SampleFrame small, full;
        small.reset(size);
        for (auto& b : backends) b->sample(small);
        full.reset(catalogue.size());
        for (auto& b : backends) b->sample(full);
        ASSERT_EQ(small.values.size(), size);
        for (uint32_t id = 0; id < size; ++id) {
            const MetricDescriptor& d = catalogue[id];
            if (d.kind == MetricKind::Value || !sample_is_valid(full.status[id])) continue;
            ++checked;
            EXPECT_TRUE(sample_is_valid(small.status[id])) << d.key << " in a frame of " << size;
            if (d.kind == MetricKind::Constant)
                EXPECT_EQ(small.values[id], full.values[id]) << d.key;
            else
                EXPECT_LE(small.values[id], full.values[id]) << d.key;
        }
    }
    EXPECT_GT(checked, 0u) << "no counter to compare on this machine";
}

TEST(BackendFactories, ProcessSourceOnlyWhenProcessSamplingIsWanted) {
    ASSERT_NE(win::make_os_process_source(), nullptr);
    MonitorConfig off;
    off.backend = ZT_BACKEND_SYSTEM;
    off.processes_enabled = false;
    Monitor m(std::move(off));
    m.set_processes_enabled(true);
    m.sample_processes(0);  // no source: nothing to list, never a crash
    EXPECT_TRUE(m.processes(kSortCpu).empty());
}

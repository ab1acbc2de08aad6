// The graphics-adapter source on the scripted layer.
#include "win/gpu_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "backend_rig.h"
#include "core/log_capture.h"
#include "win/counter_paths.h"

namespace zt::win {
namespace {

namespace fs = std::filesystem;
using test::FakeOs;

// Runs the real GpuBackend against a FakeOs whose adapters and counter items are scripted by hand.
// A typical test fills a Rig, lets the backend describe its metrics into a catalogue, samples a
// frame and compares values and statuses by key. Adapters and counter instances are separate lists
// that meet only through the LUID text in the instance name, so a script has to use the same LUID
// on both sides. Other tests change the fake between calls to see how the backend reacts to a
// changed layout or a failing counter.
constexpr const char16_t* kEngine = counter_paths::kGpuEngineUtilization;
constexpr const char16_t* kDedicated = counter_paths::kGpuDedicatedUsage;
constexpr const char16_t* kShared = counter_paths::kGpuSharedUsage;

// Takes the low half of the LUID first, whereas instance names print the high half first. A flags
// value of 2 marks a software adapter.
FakeOs::Adapter adapter(const std::u16string& description, uint32_t luid_low, int32_t luid_high = 0,
                        uint32_t flags = 0) {
    FakeOs::Adapter a;
    FakeOs::set_description(a.desc, description);
    a.desc.adapter_luid = {luid_low, luid_high};
    a.desc.flags = flags;
    return a;
}

// A fake with the three counters known (and empty).
struct Rig {
    FakeOs fake;
    Rig() {
        // Indexing creates an empty entry, which makes the path known. A path without an entry is
        // refused when it is added, as kPdhCstatusNoObject.
        for (const char16_t* path : {kEngine, kDedicated, kShared}) fake.counters[path];
    }
    std::vector<FakeOs::CounterItem>& items(const char16_t* path) { return fake.counters[path].items; }
};

using test::describe_and_sample;
using test::keys;
using Sampled = test::FrameView;

const std::u16string kLuidA = u"luid_0x00000000_0x0000c1a0_phys_";
// High half, then low half, each as eight lower-case hex digits: this is the adapter with low
// 0xfedcba98 and high 1. The physical index follows directly after the prefix.
const std::u16string kLuidB = u"luid_0x00000001_0xfedcba98_phys_";

TEST(GpuBackend, RegistersFourMetricsPerHardwareAdapterNumberedWithoutTheSoftwareOne) {
    Rig rig;
    // The software adapter sits in the middle on purpose: it takes no number, so the third adapter
    // becomes gpu.1 rather than gpu.2.
    rig.fake.adapters = {adapter(u"Radeon RX 6800", 0xc1a0), adapter(u"Basic Render Driver", 0x55, 0, 2),
                         adapter(u"Arc A770 \u00e9", 0xfedcba98, 1)};
    GpuBackend backend(rig.fake);
    EXPECT_STREQ(backend.name(), "gpu");
    EXPECT_FALSE(backend.is_slow());
    Catalogue catalogue;
    backend.describe(catalogue);
    EXPECT_EQ(keys(catalogue),
              (std::vector<std::string>{"gpu.0.load", "gpu.0.memory", "gpu.0.memory_dedicated", "gpu.0.memory_shared",
                                        "gpu.1.load", "gpu.1.memory", "gpu.1.memory_dedicated",
                                        "gpu.1.memory_shared"}));
    const auto& d = catalogue.descriptors();
    EXPECT_EQ(d[0].label, "Radeon RX 6800");
    EXPECT_EQ(d[1].label, "Radeon RX 6800 memory used");
    EXPECT_EQ(d[2].label, "Radeon RX 6800 dedicated memory");
    EXPECT_EQ(d[3].label, "Radeon RX 6800 shared memory");
    // The UTF-16 description arrives as UTF-8, where U+00E9 takes two bytes.
    EXPECT_EQ(d[4].label, "Arc A770 \xc3\xa9");
    for (size_t i = 0; i < d.size(); ++i) {
        // Each adapter adds four metrics with the load first, so ids 0 and 4 are loads and the
        // three after each are its memory metrics, parented to that load.
        const bool load = i % 4 == 0;
        EXPECT_EQ(d[i].unit, load ? MetricUnit::Ratio : MetricUnit::Bytes) << i;
        EXPECT_EQ(d[i].kind, MetricKind::Value);
        EXPECT_EQ(d[i].group, MetricGroup::Gpu);
        EXPECT_EQ(d[i].recorded, 1u);
        EXPECT_EQ(d[i].min, 0.0);
        EXPECT_EQ(d[i].max, load ? 1.0 : 0.0);
        EXPECT_EQ(d[i].parent, load ? "" : (i < 4 ? "gpu.0.load" : "gpu.1.load"));
    }
    // Every adapter was released; the factory is held for the layout checks.
    EXPECT_EQ(rig.fake.live_adapters, 0u);
    EXPECT_EQ(rig.fake.live_factories, 1u);
    EXPECT_EQ(gpu_instance_prefix({0xfedcba98, 1}), kLuidB);
    // A negative high half is printed as its 32-bit pattern, so -1 gives ffffffff.
    EXPECT_EQ(gpu_instance_prefix({0, -1}), u"luid_0xffffffff_0x00000000_phys_");
}

TEST(GpuBackend, CounterInstancesAreMatchedToAdaptersByTheirLuid) {
    Rig rig;
    rig.fake.adapters = {adapter(u"A", 0xc1a0), adapter(u"B", 0xfedcba98, 1)};
    rig.items(kEngine) = {
        // Two processes on one engine of A add up to 130: the load is clamped.
        {u"pid_10_" + kLuidA + u"0_eng_0_engtype_3D", 60},
        {u"pid_11_" + kLuidA + u"0_eng_0_engtype_3D", 70},
        {u"pid_10_" + kLuidA + u"0_eng_1_engtype_Copy", 5},
        // B's busiest engine is 45 percent; an engine without a type part
        // runs to the end of the name.
        {u"pid_4_" + kLuidB + u"0_eng_0_engtype_3D", 20},
        {u"pid_4_" + kLuidB + u"0_eng_3", 45},
        {u"pid_5_" + kLuidB + u"0_eng_3", 0},
        // Another case of A's LUID is not A.
        {u"pid_12_luid_0x00000000_0x0000C1A0_phys_0_eng_9_engtype_3D", 99},
    };
    // A's two physical indexes add up to 100 + 200 = 300 after 100.7 is truncated. The 5000 under
    // the upper-case LUID must stay out of that sum.
    rig.items(kDedicated) = {{kLuidA + u"0", 100.7}, {kLuidA + u"1", 200}, {kLuidB + u"0", 1000},
                             {u"luid_0x00000000_0x0000C1A0_phys_0", 5000}};
    rig.items(kShared) = {{kLuidA + u"0", 50}};
    GpuBackend backend(rig.fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.value("gpu.0.load"), 1.0);
    EXPECT_DOUBLE_EQ(s.value("gpu.1.load"), 0.45);
    EXPECT_EQ(rig.fake.last_format, 0x8200u);  // utilisation read formatted, uncapped
    // Memory is read raw (the fake's raw value truncates) and summed per adapter.
    EXPECT_EQ(s.value("gpu.0.memory_dedicated"), 300);
    EXPECT_EQ(s.value("gpu.0.memory_shared"), 50);
    EXPECT_EQ(s.value("gpu.0.memory"), 350);
    // B has no shared-memory instance: its total stays missing.
    EXPECT_EQ(s.value("gpu.1.memory_dedicated"), 1000);
    EXPECT_EQ(s.status("gpu.1.memory_shared"), kSampleMissing);
    // The total is written only when both parts are known; showing 1000 here would pass a partial
    // sum off as the total.
    EXPECT_EQ(s.status("gpu.1.memory"), kSampleMissing);
    for (const char* key : {"gpu.0.load", "gpu.1.load", "gpu.0.memory", "gpu.1.memory_dedicated"})
        EXPECT_EQ(s.status(key), kSampleValid) << key;
}

TEST(GpuBackend, EngineLoadIsTheBusiestEngineSum) {
    struct Case {
        std::vector<double> engine0;  // per-process shares of engine 0
        std::vector<double> engine1;
        double load;
    };
    // In the third case 10 + 15 = 25 beats the single 20, so sums are compared, not single shares.
    // The last case shows that an idle engine gives a valid 0.0, which is different from a missing
    // load.
    for (const Case& c : {Case{{60, 70}, {}, 1.0}, Case{{20}, {45}, 0.45}, Case{{10, 15}, {20}, 0.25},
                          Case{{0}, {}, 0.0}}) {
        Rig rig;
        rig.fake.adapters = {adapter(u"A", 0xc1a0)};
        int pid = 0;
        // The pid number keeps counting across both engines, so each item has its own instance
        // name. It is one character, which limits a case to ten items.
        for (double v : c.engine0)
            rig.items(kEngine).push_back({u"pid_" + std::u16string(1, u'0' + pid++) + u"_" + kLuidA +
                                              u"0_eng_0_engtype_3D",
                                          v});
        for (double v : c.engine1)
            rig.items(kEngine).push_back({u"pid_" + std::u16string(1, u'0' + pid++) + u"_" + kLuidA +
                                              u"0_eng_1_engtype_VideoDecode",
                                          v});
        GpuBackend backend(rig.fake);
        Sampled s = describe_and_sample(backend);
        EXPECT_DOUBLE_EQ(s.value("gpu.0.load"), c.load);
        EXPECT_EQ(s.status("gpu.0.load"), kSampleValid);
    }
}

TEST(GpuBackend, ItemsLeftOutByTheCounterReadLeaveTheLoadMissing) {
    Rig rig;
    rig.fake.adapters = {adapter(u"A", 0xc1a0)};
    // A bad item status and a negative value are both dropped. Nothing is left to sum, so the load
    // is missing instead of 0.
    rig.items(kEngine) = {{kLuidA + u"0_eng_0_engtype_3D", 50, os::kPdhCstatusInvalidData},
                          {kLuidA + u"0_eng_1_engtype_3D", -1}};
    rig.items(kDedicated) = {{kLuidA + u"0", 8}};
    // New-data status counts as good, so this item is kept and the total is 8 + 9 = 17.
    rig.items(kShared) = {{kLuidA + u"0", 9, os::kPdhCstatusNewData}};
    GpuBackend backend(rig.fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.status("gpu.0.load"), kSampleMissing);
    EXPECT_EQ(s.value("gpu.0.memory"), 17);
}

TEST(GpuBackend, WithoutAdaptersRegistersNothingHoldsTheFactoryAndAsksIt) {
    test::LogCapture log;
    Rig rig;
    GpuBackend backend(rig.fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.catalogue.size(), 0u);
    EXPECT_EQ(rig.fake.live_factories, 1u);
    // The first lookup, at index 0, already answers not found and ends the enumeration.
    EXPECT_EQ(rig.fake.count("IDXGIFactory1::EnumAdapters1"), 1u);
    EXPECT_FALSE(backend.layout_changed());
    EXPECT_EQ(rig.fake.count("IDXGIFactory1::IsCurrent"), 1u);
    EXPECT_EQ(rig.fake.count("CreateDXGIFactory1"), 1u);  // no new factory for the check

    rig.fake.adapters = {adapter(u"A", 0xc1a0)};
    // The held factory reports itself stale only when the generation moves, so the new adapter
    // needs this step to be noticed.
    ++rig.fake.adapter_generation;
    EXPECT_TRUE(backend.layout_changed());
    Catalogue again;
    backend.describe(again);
    EXPECT_EQ(again.size(), 4u);
    EXPECT_EQ(rig.fake.live_factories, 1u);  // the old one was released
    EXPECT_FALSE(backend.layout_changed());
    // Having no adapter is a normal state, so neither the empty nor the repeated describe may log
    // anything.
    EXPECT_TRUE(log.lines().empty());
}

TEST(GpuBackend, WithoutAFactoryLayoutChangesOnceOneCanBeMade) {
    Rig rig;
    rig.fake.adapters = {adapter(u"A", 0xc1a0)};
    rig.fake.factory_status = os::kEFail;
    GpuBackend backend(rig.fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.catalogue.size(), 0u);
    EXPECT_EQ(rig.fake.live_factories, 0u);
    // With no factory held there is nothing to ask for currency, so the check tries to make one;
    // while that still fails, the layout counts as unchanged.
    EXPECT_FALSE(backend.layout_changed());

    rig.fake.factory_status = os::kSOk;
    EXPECT_TRUE(backend.layout_changed());
    EXPECT_EQ(rig.fake.live_factories, 0u);  // the probe's factory is released at once
    Catalogue again;
    backend.describe(again);
    EXPECT_EQ(keys(again).front(), "gpu.0.load");
}

TEST(GpuBackend, AdapterThatCannotBeDescribedTakesNoNumberAndAFailedEnumerationStops) {
    Rig rig;
    rig.fake.adapters = {adapter(u"A", 1), adapter(u"B", 2), adapter(u"C", 3), adapter(u"D", 4)};
    // The two failures act differently. A cannot be described and is passed over, while the failed
    // lookup at index 2 ends the enumeration, so D at index 3 is never reached. Only B remains and
    // becomes gpu.0.
    rig.fake.adapters[0].desc_status = os::kEFail;
    rig.fake.enum_failures[2] = os::kEFail;
    rig.items(kEngine) = {{u"luid_0x00000000_0x00000002_phys_0_eng_0_engtype_3D", 30},
                          {u"luid_0x00000000_0x00000001_phys_0_eng_0_engtype_3D", 90}};
    GpuBackend backend(rig.fake);
    Sampled s = describe_and_sample(backend);
    EXPECT_EQ(s.catalogue.size(), 4u);
    EXPECT_EQ(s.catalogue.descriptors()[0].label, "B");
    // The load comes from B's LUID, 30 percent; the 90 belongs to the adapter that was passed
    // over.
    EXPECT_DOUBLE_EQ(s.value("gpu.0.load"), 0.3);
    EXPECT_EQ(rig.fake.live_adapters, 0u);
    EXPECT_EQ(rig.fake.live_factories, 1u);
}

TEST(GpuBackend, CounterFailuresCostOnlyTheirMetrics) {
    // Builds a fresh, fully working rig for each block, so a block sees just the failure it
    // scripts itself.
    auto scripted = [] {
        auto rig = std::make_unique<Rig>();
        rig->fake.adapters = {adapter(u"A", 0xc1a0)};
        rig->items(kEngine) = {{kLuidA + u"0_eng_0_engtype_3D", 40}};
        rig->items(kDedicated) = {{kLuidA + u"0", 10}};
        rig->items(kShared) = {{kLuidA + u"0", 20}};
        return rig;
    };
    {  // No counter library: the adapter is registered, nothing is written.
        auto rig = scripted();
        rig->fake.open_query_status = os::kPdhMemoryAllocationFailure;
        GpuBackend backend(rig->fake);
        Sampled s = describe_and_sample(backend);
        EXPECT_EQ(s.catalogue.size(), 4u);
        for (uint8_t st : s.frame.status) EXPECT_EQ(st, kSampleMissing);
    }
    {  // One counter refused.
        auto rig = scripted();
        rig->fake.counters[kShared].add_status = os::kPdhCstatusNoCounter;
        GpuBackend backend(rig->fake);
        Sampled s = describe_and_sample(backend);
        EXPECT_EQ(s.value("gpu.0.load"), 0.4);
        EXPECT_EQ(s.value("gpu.0.memory_dedicated"), 10);
        EXPECT_EQ(s.status("gpu.0.memory_shared"), kSampleMissing);
        // Dedicated memory is still read as 10, but the total needs the refused counter too, so it
        // goes missing with it.
        EXPECT_EQ(s.status("gpu.0.memory"), kSampleMissing);
    }
    {  // A failed collection or a failing array read.
        auto rig = scripted();
        GpuBackend backend(rig->fake);
        Sampled s = describe_and_sample(backend);
        EXPECT_EQ(s.value("gpu.0.memory"), 30);
        rig->fake.collect_status = os::kPdhNoData;
        // Clears the earlier results, so a valid status afterwards can only come from the sample
        // that follows.
        s.frame.reset(s.catalogue.size());
        backend.sample(s.frame);
        for (uint8_t st : s.frame.status) EXPECT_EQ(st, kSampleMissing);
        rig->fake.collect_status = os::kPdhSuccess;
        // Collection works again here and the same backend recovers without another describe. Only
        // the engine array fails now, so the load is missing while memory is still 10 + 20 = 30.
        rig->fake.counters[kEngine].array_status = os::kPdhInvalidData;
        s.frame.reset(s.catalogue.size());
        backend.sample(s.frame);
        EXPECT_EQ(s.status("gpu.0.load"), kSampleMissing);
        EXPECT_EQ(s.value("gpu.0.memory"), 30);
    }
}

TEST(GpuBackend, NeverWritesPastTheFrameAndReleasesEverything) {
    Rig rig;
    rig.fake.adapters = {adapter(u"A", 0xc1a0)};
    rig.items(kEngine) = {{kLuidA + u"0_eng_0_engtype_3D", 40}};
    rig.items(kDedicated) = {{kLuidA + u"0", 10}};
    rig.items(kShared) = {{kLuidA + u"0", 20}};
    {
        GpuBackend backend(rig.fake);
        Catalogue catalogue;
        backend.describe(catalogue);
        SampleFrame frame;
        frame.reset(3);  // a frame of an older, smaller catalogue
        backend.sample(frame);
        // The ids run load, total, dedicated, shared. The total in slot 1 still includes the
        // shared 20, although shared memory has no slot of its own in this frame.
        EXPECT_EQ(frame.values, (std::vector<double>{0.4, 30, 10}));  // shared (id 3) is skipped
        EXPECT_EQ(frame.status, (std::vector<uint8_t>(3, kSampleValid)));
    }
    // Checked after the inner block, because the query and the factory are held until the backend
    // is destroyed.
    EXPECT_EQ(rig.fake.open_queries, 0u);
    EXPECT_EQ(rig.fake.live_factories, 0u);
}

}  // namespace
}  // namespace zt::win

// The processor source on the scripted layer.
#include "win/cpu_backend.h"

#include <gtest/gtest.h>

#include <string>

#include "backend_rig.h"

namespace zt::win {
namespace {

using test::FakeOs;

// Checks what the processor source registers and writes when its system calls are scripted. A test
// shapes the machine with machine(), calls describe() to build the catalogue, then sample(). A
// load is a difference between two readings, so advance() has to run between two samples before
// one can appear. The script fields in r.os persist from sample to sample; a test changes them
// midway to make one call fail and sees which metrics go missing and which readings survive.
struct Rig : test::FakeRig<CpuBackend> {
    // Every processor's and the machine's times move on: per processor n
    // idle + 50, kernel + 100 (idle included), user + 100 + 100 * n.
    void advance(uint64_t step = 1) {
        // The user step grows with the processor number so that mixed-up processors give wrong
        // figures. With step 1, processor 0 is busy 100 + 100 - 50 = 150 of 200, and processor 1
        // is busy 250 of 300.
        size_t n = os.processor_times.size();
        for (size_t i = 0; i < n; ++i) {
            auto& p = os.processor_times[i];
            p.idle_time += static_cast<int64_t>(50 * step);
            p.kernel_time += static_cast<int64_t>(100 * step);
            p.user_time += static_cast<int64_t>((100 + 100 * i) * step);
        }
        // The machine's own times move like processor 0 alone, not like the sum of the processors.
        // Their load is therefore 150 / 200 = 0.75 for any processor count and step, which tells
        // them apart from totals summed per processor.
        os.idle += 50 * step;
        os.kernel += 100 * step;
        os.user += 100 * step;
    }
};

// Writes one consistent machine into the script: groups, core records, times and clocks. It can be
// called again to change the layout, but it does not reset failure switches or answer overrides
// set earlier.
void machine(FakeOs& os, std::vector<uint32_t> groups, const std::vector<uint8_t>& classes = {}) {
    // The count has to be taken before the next line moves the vector away.
    os.group_count = static_cast<uint16_t>(groups.size());
    os.group_sizes = std::move(groups);
    // Builds the core records from group_sizes, so the sizes must already be in place.
    os.set_cores(classes);
    uint32_t total = 0;
    for (uint32_t g : os.group_sizes) total += g;
    os.processor_times.assign(total, {});
    // Counters start above zero, so a load taken from absolute values would show up: 4000 / 5000 =
    // 0.8 instead of the 0.75 that one step gives processor 0.
    for (uint32_t n = 0; n < total; ++n) os.set_processor(n, 1000, 2000, 3000);
    os.idle = 10000, os.kernel = 20000, os.user = 30000;
    // A clock of 0 counts as unknown, so a test that expects a frequency sets some clocks itself.
    os.current_mhz.assign(total, 0);
}

TEST(CpuBackend, EightProcessorsRegisterTwentyNineRowsInOrder) {
    Rig r;
    machine(r.os, {8});
    r.describe();
    // Five rows for the whole machine and three per processor make 29. This is an ASSERT because
    // the loop below indexes the catalogue.
    ASSERT_EQ(r.catalogue.size(), 5u + 8 * 3);
    struct Row {
        const char* key;
        const char* label;
        MetricUnit unit;
        MetricKind kind;
        MetricGroup group;
        const char* parent;
        double max;
    } rows[] = {
        {"cpu.load", "CPU", MetricUnit::Ratio, MetricKind::Value, MetricGroup::Cpu, "", 1},
        {"cpu.load.user", "CPU user", MetricUnit::Ratio, MetricKind::Value, MetricGroup::Cpu, "cpu.load", 1},
        {"cpu.load.system", "CPU kernel", MetricUnit::Ratio, MetricKind::Value, MetricGroup::Cpu, "cpu.load", 1},
        {"cpu.cores", "Logical CPUs", MetricUnit::Count, MetricKind::Constant, MetricGroup::Cpu, "cpu.load", 0},
        {"cpu.frequency", "Reported clock (power policy)", MetricUnit::Hertz, MetricKind::Value, MetricGroup::Cpu,
         "cpu.load", 0},
        {"cpu.core.0.load", "CPU 0", MetricUnit::Ratio, MetricKind::Value, MetricGroup::CpuCore, "cpu.load", 1},
        {"cpu.core.0.user", "CPU 0 user", MetricUnit::Ratio, MetricKind::Value, MetricGroup::CpuCore,
         "cpu.core.0.load", 1},
        {"cpu.core.0.system", "CPU 0 kernel", MetricUnit::Ratio, MetricKind::Value, MetricGroup::CpuCore,
         "cpu.core.0.load", 1},
        {"cpu.core.1.load", "CPU 1", MetricUnit::Ratio, MetricKind::Value, MetricGroup::CpuCore, "cpu.load", 1},
    };
    // The table stops at the first row of CPU 1, which is enough to show that a processor's three
    // rows stay together and the next processor follows.
    for (uint32_t i = 0; i < std::size(rows); ++i) {
        const MetricDescriptor& d = r.catalogue[i];
        EXPECT_EQ(d.key, rows[i].key);
        EXPECT_EQ(d.label, rows[i].label);
        EXPECT_EQ(d.unit, rows[i].unit) << d.key;
        EXPECT_EQ(d.kind, rows[i].kind) << d.key;
        EXPECT_EQ(d.group, rows[i].group) << d.key;
        EXPECT_EQ(d.parent, rows[i].parent) << d.key;
        EXPECT_EQ(d.max, rows[i].max) << d.key;
        EXPECT_EQ(d.min, 0.0);
        EXPECT_EQ(d.recorded, 1u);
    }
    EXPECT_EQ(r.catalogue[r.catalogue.size() - 1].key, "cpu.core.7.system");
    // No classes were given, so the cores share class 0 and there is nothing to split into
    // clusters.
    EXPECT_FALSE(r.has("cpu.cluster.p.load"));
    EXPECT_FALSE(r.has("cpu.core.0.cluster"));
}

TEST(CpuBackend, FirstSampleWritesCountAndClockThenLoadsFollow) {
    Rig r;
    machine(r.os, {8});
    // The mean covers the two known clocks: (2000 + 3000) / 2 = 2500 MHz, or 2.5e9 Hz. Counting
    // the six zeros would give 625 MHz.
    r.os.current_mhz = {2000, 3000, 0, 0, 0, 0, 0, 0};
    r.describe();
    r.sample();
    EXPECT_EQ(r.value("cpu.cores"), 8.0);
    EXPECT_EQ(r.status("cpu.frequency"), kSampleReported);
    EXPECT_EQ(r.value("cpu.frequency"), 2.5e9);  // mean of the known clocks
    // The remaining rows are loads and have no earlier reading to compare with yet.
    for (uint32_t i = 0; i < r.catalogue.size(); ++i) {
        const std::string& key = r.catalogue[i].key;
        if (key != "cpu.cores" && key != "cpu.frequency") {
            EXPECT_EQ(r.frame.status[i], kSampleMissing) << key;
        }
    }

    r.advance();
    r.sample();
    // Kernel time includes idle time. The step is user 100, kernel 100, idle 50, so the total is
    // 200, user 100 / 200, system (100 - 50) / 200 and load the sum of both.
    EXPECT_DOUBLE_EQ(r.value("cpu.load"), 0.75);
    EXPECT_DOUBLE_EQ(r.value("cpu.load.user"), 0.5);
    EXPECT_DOUBLE_EQ(r.value("cpu.load.system"), 0.25);
    for (int n = 0; n < 8; ++n) {
        std::string k = "cpu.core." + std::to_string(n);
        // For processor 3 the user step is 400 and the total 500, so its load is (400 + 50) / 500
        // = 0.9.
        double user = 100.0 + 100 * n;
        double total = 100 + user;
        EXPECT_DOUBLE_EQ(r.value(k + ".user"), user / total) << k;
        EXPECT_DOUBLE_EQ(r.value(k + ".system"), 50 / total) << k;
        EXPECT_DOUBLE_EQ(r.value(k + ".load"), (user + 50) / total) << k;
    }
    EXPECT_EQ(r.status("cpu.load"), kSampleValid);
}

TEST(CpuBackend, HybridClassesGiveClustersAndCoreFlags) {
    Rig r;
    machine(r.os, {4}, {1, 1, 0, 0});
    r.describe();
    ASSERT_TRUE(r.has("cpu.cluster.p.load"));
    ASSERT_TRUE(r.has("cpu.cluster.e.load"));
    // The cluster rows sit between the five machine rows and the first processor, which moves the
    // processors' rows up to start at id 7.
    EXPECT_EQ(r.id("cpu.cluster.p.load"), 5u);
    EXPECT_EQ(r.id("cpu.cluster.e.load"), 6u);
    EXPECT_EQ(r.id("cpu.core.0.cluster"), r.id("cpu.core.0.system") + 1);
    EXPECT_EQ(r.catalogue[r.id("cpu.core.0.cluster")].label, "CPU 0 cluster");
    EXPECT_EQ(r.catalogue[r.id("cpu.core.0.cluster")].unit, MetricUnit::Level);
    EXPECT_EQ(r.catalogue.size(), 7u + 4 * 4);

    r.sample();
    // The flag is 0 in the p cluster and 1 in the e cluster, the reverse of the efficiency classes
    // scripted here. It needs no second reading, unlike the cluster loads.
    EXPECT_EQ(r.value("cpu.core.0.cluster"), 0.0);
    EXPECT_EQ(r.value("cpu.core.1.cluster"), 0.0);
    EXPECT_EQ(r.value("cpu.core.2.cluster"), 1.0);
    EXPECT_EQ(r.value("cpu.core.3.cluster"), 1.0);
    EXPECT_FALSE(r.valid("cpu.cluster.p.load"));

    r.advance();
    r.sample();
    // Performance cluster: processors 0 and 1 (user 100 and 200, kernel 100 each with idle 50).
    EXPECT_DOUBLE_EQ(r.value("cpu.cluster.p.load"), (300.0 + 100) / (300 + 200));
    // A cluster load divides summed times instead of averaging loads: 800 / 900 is about 0.889,
    // while the mean of 0.875 and 0.9 would be 0.8875.
    EXPECT_DOUBLE_EQ(r.value("cpu.cluster.e.load"), (700.0 + 100) / (700 + 200));
}

// The base layout would give two clusters, so their absence comes from the one thing each case
// spoils. A single bad record gives up the clusters as a whole.
TEST(CpuBackend, UnreadableOrMalformedRecordsMeanNoClusters) {
    struct Case {
        const char* why;
        std::function<void(FakeOs&)> script;
    } cases[] = {
        {"one processor left out", [](FakeOs& os) { os.lpi_bytes.resize(3 * 48); }},
        {"size query answers 0", [](FakeOs& os) { os.lpi_size_answer = 0; }},
        {"size query answers 16 MiB", [](FakeOs& os) { os.lpi_size_answer = 0x1000000; }},
        {"filling call fails", [](FakeOs& os) { os.lpi_fail = true; }},
        {"returned length below one record", [](FakeOs& os) { os.lpi_returned_answer = 47; }},
        {"record size below 48",
         [](FakeOs& os) {
             os.lpi_bytes.clear();
             os.add_core(0, 0b11, 1);
             // The 40 goes into the size field only; add_core still appends the full record, so
             // the bytes are there and just the told size is too small.
             os.add_core(0, 0b0100, 0, 40);
             os.add_core(0, 0b1000, 0);
         }},
        {"record larger than the bytes left",
         [](FakeOs& os) {
             os.set_cores({1, 1, 0, 0});
             uint32_t huge = 4 * 48;
             // The fourth record starts at byte 144 and its size field lies 4 bytes in. It now
             // claims 192 bytes where 48 are left.
             std::memcpy(os.lpi_bytes.data() + 3 * 48 + 4, &huge, 4);
         }},
        {"record with two groups skipped",
         [](FakeOs& os) {
             os.lpi_bytes.clear();
             os.add_core(0, 0b0011, 1);
             os.add_core(0, 0b0100, 0);
             // The record for processor 3 claims two groups. Once it is skipped, no record covers
             // that processor.
             os.add_core(0, 0b1000, 0, 48, 2);
         }},
        {"record of a group that does not exist",
         [](FakeOs& os) {
             os.lpi_bytes.clear();
             os.add_core(0, 0b0111, 1);
             // The first record covers processors 0 to 2 of group 0. The second names group 1,
             // which this one-group machine lacks, so processor 3 stays uncovered.
             os.add_core(1, 0b0001, 0);
         }},
    };
    for (const auto& c : cases) {
        Rig r;
        machine(r.os, {4}, {1, 1, 0, 0});
        // Runs after machine(), which would overwrite the spoiled records, and before describe(),
        // which decides on the cluster rows.
        c.script(r.os);
        r.describe();
        EXPECT_FALSE(r.has("cpu.cluster.p.load")) << c.why;
        EXPECT_FALSE(r.has("cpu.core.0.cluster")) << c.why;
        // The machine and processor rows stay: 5 + 12 = 17.
        EXPECT_EQ(r.catalogue.size(), 5u + 4 * 3) << c.why;
    }

    // Longer records (several group masks' room) are still read by their size.
    Rig r;
    machine(r.os, {4});
    r.os.lpi_bytes.clear();
    // Each record is 48 bytes plus 16 bytes of padding, so a walk in fixed steps of 48 would land
    // in the padding of the first.
    r.os.add_core(0, 0b0011, 1, 64);
    r.os.add_core(0, 0b1100, 0, 64);
    r.describe();
    EXPECT_TRUE(r.has("cpu.cluster.e.load"));
}

TEST(CpuBackend, FailingCallsLeaveOnlyTheirMetricsMissing) {
    Rig r;
    machine(r.os, {2});
    r.os.current_mhz = {1000, 1000};
    r.describe();
    r.sample();
    r.advance();

    // Breaks the machine times and the clocks together. The processor loads and the count come
    // from other calls and must not suffer.
    r.os.system_times_fail = true;
    r.os.power_status = os::kStatusUnsuccessful;
    r.sample();
    EXPECT_FALSE(r.valid("cpu.load"));
    EXPECT_FALSE(r.valid("cpu.frequency"));
    EXPECT_TRUE(r.valid("cpu.core.0.load"));
    EXPECT_TRUE(r.valid("cpu.cores"));

    // The whole-machine load compares against the last good reading.
    r.os.system_times_fail = false;
    r.advance();
    r.sample();
    // Two steps have passed since the last good reading, and the ratio is the same for any number
    // of steps. Had the failure dropped that reading, the load would be missing here.
    EXPECT_DOUBLE_EQ(r.value("cpu.load"), 0.75);

    // A per-processor query that answers a short length forgets the reading.
    r.advance();
    // 48 bytes are the record of one processor, where two are due.
    r.os.processor_returned_answer = 48;
    r.sample();
    EXPECT_FALSE(r.valid("cpu.core.0.load"));
    EXPECT_TRUE(r.valid("cpu.load"));
    r.os.processor_returned_answer.reset();
    r.advance();
    r.sample();
    EXPECT_FALSE(r.valid("cpu.core.0.load"));  // the first complete reading after it
    r.advance();
    r.sample();
    EXPECT_TRUE(r.valid("cpu.core.0.load"));

    // Counters that went back are not a load.
    r.advance();
    // The step added 200 to processor 1, so its user time ends 800 below the last reading.
    // Processor 0 is judged on its own and keeps its load.
    r.os.processor_times[1].user_time -= 1000;
    r.sample();
    EXPECT_TRUE(r.valid("cpu.core.0.load"));
    EXPECT_FALSE(r.valid("cpu.core.1.load"));
}

TEST(CpuBackend, MissingEntryPointSkipsPerProcessorLoads) {
    Rig r;
    machine(r.os, {2});
    r.os.entry_present = false;
    r.describe();
    r.sample();
    r.advance();
    r.sample();
    EXPECT_TRUE(r.valid("cpu.load"));
    EXPECT_FALSE(r.valid("cpu.core.0.load"));
    EXPECT_EQ(r.os.count("NtQuerySystemInformation"), 0u);
    // Two samples, one lookup: the source remembers that the entry point was not found.
    EXPECT_EQ(r.os.entry_lookups, 1u);
}

TEST(CpuBackend, TwoGroupsQueryEachGroupOnItsOwnAndSumTheTotals) {
    Rig r;
    machine(r.os, {2, 3});
    // Clocks are present, so the missing frequency below is due to the second group and not to
    // unknown clocks.
    r.os.current_mhz.assign(5, 1000);
    r.describe();
    EXPECT_EQ(r.catalogue.size(), 5u + 5 * 3);
    r.sample();
    EXPECT_EQ(r.value("cpu.cores"), 5.0);
    // With more than one group, neither machine-wide call is made; the total load comes from the
    // per-processor times.
    EXPECT_EQ(r.os.count("GetSystemTimes"), 0u);
    EXPECT_EQ(r.os.count("CallNtPowerInformation"), 0u);
    // Moved to each group's first processor and back after each query.
    ASSERT_EQ(r.os.affinity_log.size(), 4u);
    EXPECT_EQ(r.os.affinity_log[0].group, 0);
    EXPECT_EQ(r.os.affinity_log[0].mask, 1u);
    EXPECT_EQ(r.os.affinity_log[2].group, 1);
    EXPECT_EQ(r.os.affinity_log[2].mask, 1u);
    EXPECT_EQ(r.os.affinity_log[3].group, 0);  // restored
    EXPECT_EQ(r.os.thread_group, 0);

    // The machine's own times would give 0.75 after this step, so the 0.875 expected below proves
    // that the sums were used.
    r.advance();
    r.sample();
    EXPECT_FALSE(r.valid("cpu.frequency"));
    // Totals from the per-processor sums: user 100+200+300+400+500, kernel 5 * 100 with idle 5 * 50.
    EXPECT_DOUBLE_EQ(r.value("cpu.load"), (1500.0 + 250) / (1500 + 500));
    // Processor 3 is the second of group 1.
    EXPECT_DOUBLE_EQ(r.value("cpu.core.3.user"), 400.0 / 500);

    // A failing group query skips the totals too and forgets the reading.
    r.advance();
    // Only group 1 fails, yet processor 0 of group 0 loses its load as well: the per-processor
    // reading counts as complete or not at all.
    r.os.failing_groups = {1};
    r.sample();
    EXPECT_FALSE(r.valid("cpu.load"));
    EXPECT_FALSE(r.valid("cpu.core.0.load"));
    // The thread must return to its group even when the query in between failed.
    EXPECT_EQ(r.os.thread_group, 0);
    r.os.failing_groups.clear();
    r.advance();
    r.sample();
    EXPECT_TRUE(r.valid("cpu.load"));  // against the last complete reading
    EXPECT_FALSE(r.valid("cpu.core.0.load"));

    // An affinity change that fails stops the sample's per-group work.
    r.advance();
    r.os.affinity_fail = true;
    r.sample();
    EXPECT_FALSE(r.valid("cpu.load"));
    EXPECT_FALSE(r.valid("cpu.core.0.load"));
    EXPECT_TRUE(r.valid("cpu.cores"));
}

TEST(CpuBackend, ProcessorCountChangeIsALayoutChange) {
    Rig r;
    machine(r.os, {2});
    r.describe();
    EXPECT_FALSE(r.backend.layout_changed());

    machine(r.os, {4});
    // Until the next describe the sample keeps describe's sizes and reports the count now.
    r.sample();
    EXPECT_EQ(r.value("cpu.cores"), 4.0);
    EXPECT_FALSE(r.has("cpu.core.2.load"));
    EXPECT_TRUE(r.backend.layout_changed());

    r.describe();
    EXPECT_TRUE(r.has("cpu.core.3.system"));
    EXPECT_FALSE(r.backend.layout_changed());
    r.sample();
    EXPECT_FALSE(r.valid("cpu.load"));  // a describe starts afresh
    r.advance();
    r.sample();
    EXPECT_TRUE(r.valid("cpu.core.3.load"));

    // The total is still four processors; the group count alone makes this a new layout.
    r.os.group_count = 2;
    r.os.group_sizes = {4, 0};
    EXPECT_TRUE(r.backend.layout_changed());
}

TEST(CpuBackend, NewBackendReadsNothingAndDescribeIsRepeatable) {
    Rig r;
    // A hybrid machine, so the cluster rows and flags take part in the comparison too.
    machine(r.os, {3}, {0, 1, 1});
    // machine() only sets fields, so a call logged here could only come from constructing the
    // source.
    EXPECT_TRUE(r.os.calls.empty());
    r.describe();
    std::vector<std::string> first;
    for (const auto& d : r.catalogue.descriptors()) first.push_back(d.key);
    r.describe();
    std::vector<std::string> second;
    for (const auto& d : r.catalogue.descriptors()) second.push_back(d.key);
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace zt::win

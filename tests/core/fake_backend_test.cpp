/*
 * These tests pin a simulated machine down to its metric table, its exact values and its process
 * list. A backend first describes its metrics into a catalogue, which fixes the ids, and then
 * writes one value per id into each frame it samples. Its state moves on with each sample call, so
 * the number of samples taken, counted from zero, acts as the clock. At samples 120 and 240 the
 * layout changes, and a caller must describe into a new catalogue before sampling again. Counter
 * metrics hold running totals in the frame and become rates only in the sample store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/fake_backend.h"
#include "core/sample_store.h"

using zt::Catalogue;
using zt::FakeBackend;
using zt::FakeProcessSource;
using zt::SampleFrame;

namespace {

// One row of the expected table. The rows are filled by position, so the field order here must
// match the order in every initializer below.
struct Expected {
    std::string key;
    std::string label;
    uint32_t unit;
    uint32_t kind;
    uint32_t group;
    std::string parent;
    double min;
    double max;
};

// These are plain numbers rather than the library's enumerators. The comparison casts the
// descriptor's enums to integers, so renumbering an enum there fails the catalogue test instead of
// passing unnoticed.
constexpr uint32_t kRatio = 0, kBytes = 1, kBytesPerS = 2, kPerS = 3, kCelsius = 4, kWatt = 7, kSeconds = 11,
                   kCount = 12, kLevel = 14;
constexpr uint32_t kInstant = 0, kCounter = 1, kConstant = 2;
constexpr uint32_t kSystem = 0, kCpu = 1, kCore = 2, kMemory = 3, kDisk = 4, kVolume = 5, kNet = 6, kGpu = 7,
                   kBattery = 9;
// 16 GiB, that is 16 * 1024^3 bytes.
constexpr double kMem = 17179869184.0;

// The simulated machine's metrics in id order, written out from its
// description rather than from the source's own table.
std::vector<Expected> expected_catalogue(bool hotplug) {
    // The position in this list is the metric's id, so cpu.load is 0 and cpu.cores is 3. An empty
    // parent marks a metric with nothing above it. A range of 0, 0 is no real limit: cpu.cores
    // carries it and reads 8.
    std::vector<Expected> e = {
        {"cpu.load", "CPU", kRatio, kInstant, kCpu, "", 0, 1},
        {"cpu.load.user", "CPU user", kRatio, kInstant, kCpu, "cpu.load", 0, 1},
        {"cpu.load.system", "CPU system", kRatio, kInstant, kCpu, "cpu.load", 0, 1},
        {"cpu.cores", "Cores", kCount, kConstant, kCpu, "", 0, 0},
        {"cpu.load_avg", "Load average", kCount, kInstant, kCpu, "", 0, 0},
        {"cpu.cluster.p.load", "Performance cores", kRatio, kInstant, kCpu, "cpu.load", 0, 1},
        {"cpu.cluster.e.load", "Efficiency cores", kRatio, kInstant, kCpu, "cpu.load", 0, 1},
    };
    // Each core adds four rows after the seven above, so the load of core n has id 7 + 4n, which
    // is 27 for core 5. The keys number the cores 0 to 7 straight through, while the labels
    // restart at the second cluster: core 5 is labelled "P-core 1".
    for (int n = 0; n < 8; ++n) {
        std::string core = "cpu.core." + std::to_string(n);
        std::string label = n < 4 ? "E-core " + std::to_string(n) : "P-core " + std::to_string(n - 4);
        e.push_back({core + ".load", label, kRatio, kInstant, kCore, "cpu.load", 0, 1});
        e.push_back({core + ".user", label + " user", kRatio, kInstant, kCore, core + ".load", 0, 1});
        e.push_back({core + ".system", label + " system", kRatio, kInstant, kCore, core + ".load", 0, 1});
        e.push_back({core + ".cluster", label + " cluster", kLevel, kConstant, kCore, core + ".load", 0, 1});
    }
    // With 7 + 32 rows before them, these 23 take ids 39 to 61. Their place and count decide where
    // the network metrics start, with or without the extra disk.
    std::vector<Expected> rest = {
        {"memory.total", "Memory", kBytes, kConstant, kMemory, "", 0, 0},
        {"memory.used", "Memory used", kBytes, kInstant, kMemory, "memory.total", 0, kMem},
        {"memory.app", "Memory app", kBytes, kInstant, kMemory, "memory.total", 0, kMem},
        {"memory.wired", "Memory wired", kBytes, kInstant, kMemory, "memory.total", 0, kMem},
        {"memory.compressed", "Memory compressed", kBytes, kInstant, kMemory, "memory.total", 0, kMem},
        {"memory.cached", "Memory cached", kBytes, kInstant, kMemory, "memory.total", 0, kMem},
        {"memory.free", "Memory free", kBytes, kInstant, kMemory, "memory.total", 0, kMem},
        {"memory.swap_used", "Swap used", kBytes, kInstant, kMemory, "memory.total", 0, 0},
        {"memory.pressure", "Memory pressure", kLevel, kInstant, kMemory, "memory.total", 0, 2},
        {"memory.available", "Memory available", kRatio, kInstant, kMemory, "memory.total", 0, 1},
        {"memory.pageins", "Page-ins", kPerS, kCounter, kMemory, "memory.total", 0, 0},
        {"memory.pageouts", "Page-outs", kPerS, kCounter, kMemory, "memory.total", 0, 0},
        {"disk.read", "Disk read", kBytesPerS, kCounter, kSystem, "", 0, 0},
        {"disk.write", "Disk write", kBytesPerS, kCounter, kSystem, "", 0, 0},
        {"disk.disk0.read", "disk0 read", kBytesPerS, kCounter, kDisk, "disk.read", 0, 0},
        {"disk.disk0.write", "disk0 write", kBytesPerS, kCounter, kDisk, "disk.write", 0, 0},
        {"disk.disk0.read_ops", "disk0 reads", kPerS, kCounter, kDisk, "disk.disk0.read", 0, 0},
        {"disk.disk0.write_ops", "disk0 writes", kPerS, kCounter, kDisk, "disk.disk0.write", 0, 0},
        {"disk.disk0.read_time", "disk0 read time", kSeconds, kCounter, kDisk, "disk.disk0.read", 0, 0},
        {"disk.disk0.write_time", "disk0 write time", kSeconds, kCounter, kDisk, "disk.disk0.write", 0, 0},
        {"volume.root.total", "Macintosh HD", kBytes, kInstant, kVolume, "", 0, 0},
        {"volume.root.used", "Macintosh HD used", kBytes, kInstant, kVolume, "volume.root.total", 0, 0},
        {"volume.root.free", "Macintosh HD free", kBytes, kInstant, kVolume, "volume.root.total", 0, 0},
    };
    e.insert(e.end(), rest.begin(), rest.end());
    // The plugged disk and its volume go in the middle, before the network rows, and not at the
    // end. All later ids therefore move up by five, which is what makes a cached id wrong after a
    // layout change.
    if (hotplug) {
        std::vector<Expected> plugged = {
            {"disk.disk4.read", "disk4 read", kBytesPerS, kCounter, kDisk, "disk.read", 0, 0},
            {"disk.disk4.write", "disk4 write", kBytesPerS, kCounter, kDisk, "disk.write", 0, 0},
            {"volume.usb.total", "USB", kBytes, kInstant, kVolume, "", 0, 0},
            {"volume.usb.used", "USB used", kBytes, kInstant, kVolume, "volume.usb.total", 0, 0},
            {"volume.usb.free", "USB free", kBytes, kInstant, kVolume, "volume.usb.total", 0, 0},
        };
        e.insert(e.end(), plugged.begin(), plugged.end());
    }
    // The earlier rows were already copied into e, so the vector can be refilled. These 14 rows
    // bring the total to 76, or 81 with the plugged disk.
    rest = {
        {"net.rx", "Received", kBytesPerS, kCounter, kSystem, "", 0, 0},
        {"net.tx", "Sent", kBytesPerS, kCounter, kSystem, "", 0, 0},
        {"net.en0.rx", "Wi-Fi received", kBytesPerS, kCounter, kNet, "net.rx", 0, 0},
        {"net.en0.tx", "Wi-Fi sent", kBytesPerS, kCounter, kNet, "net.tx", 0, 0},
        {"net.en0.rx_packets", "Wi-Fi packets in", kPerS, kCounter, kNet, "net.en0.rx", 0, 0},
        {"net.en0.tx_packets", "Wi-Fi packets out", kPerS, kCounter, kNet, "net.en0.tx", 0, 0},
        {"gpu.0.load", "GPU", kRatio, kInstant, kGpu, "", 0, 1},
        {"gpu.0.memory", "GPU memory", kBytes, kInstant, kGpu, "gpu.0.load", 0, 0},
        {"battery.level", "Battery", kRatio, kInstant, kBattery, "", 0, 1},
        {"battery.charging", "Charging", kLevel, kInstant, kBattery, "battery.level", 0, 2},
        {"battery.power", "Battery power", kWatt, kInstant, kBattery, "battery.level", 0, 0},
        {"battery.temp", "Battery temperature", kCelsius, kInstant, kBattery, "battery.level", 0, 0},
        {"system.thermal_state", "Thermal state", kLevel, kInstant, kSystem, "", 0, 3},
        {"system.uptime", "Uptime", kSeconds, kInstant, kSystem, "", 0, 0},
    };
    e.insert(e.end(), rest.begin(), rest.end());
    return e;
}

// Compares descriptors by position, so a right set of metrics in the wrong order fails too. The
// size check must come first, because the loop indexes the expected rows by id. A failed ASSERT in
// this helper leaves only the helper, and the calling test carries on.
void expect_catalogue(const Catalogue& c, bool hotplug) {
    auto expected = expected_catalogue(hotplug);
    ASSERT_EQ(c.size(), expected.size());
    for (uint32_t id = 0; id < c.size(); ++id) {
        const zt::MetricDescriptor& d = c[id];
        const Expected& e = expected[id];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(d.key, e.key);
        EXPECT_EQ(d.label, e.label);
        EXPECT_EQ(static_cast<uint32_t>(d.unit), e.unit);
        EXPECT_EQ(static_cast<uint32_t>(d.kind), e.kind);
        EXPECT_EQ(static_cast<uint32_t>(d.group), e.group);
        EXPECT_EQ(d.parent, e.parent);
        EXPECT_EQ(d.min, e.min);
        EXPECT_EQ(d.max, e.max);
        EXPECT_EQ(d.recorded, e.kind == kConstant ? 0u : 1u);  // constants stay out of the history
    }
}

// Drives a backend as a step-mode monitor does: a layout check before every
// sample, a new catalogue when it changes, the frame reset before sampling.
class Machine {
public:
    // The first describe happens here, so a catalogue exists before step() first asks about a
    // layout change.
    explicit Machine(uint64_t seed) : backend(seed) { rebuild(); }

    // Returns whether this step rebuilt the catalogue.
    bool step() {
        bool rebuilt = backend.layout_changed();
        if (rebuilt) rebuild();
        // Ticks are one second apart. The counter is raised after use, so the first step samples
        // tick 0, and after step() ticks is one more than the tick held in the frame.
        frame.t_ms = 1767225600000 + 1000 * static_cast<int64_t>(ticks++);
        // The size must come from the catalogue as it is after a possible rebuild. With the old
        // size, a frame would end five metrics short when the disk appears.
        frame.reset(catalogue->size());
        backend.sample(frame);
        return rebuilt;
    }
    // Looks the key up afresh each time, since ids move when the layout changes. Call step()
    // first, because the frame gets its size there. An ASSERT cannot be used in a function that
    // returns a value, so an unknown key records a failure and gives NaN, which also fails any
    // comparison made with it.
    double value(const char* key) const {
        uint32_t id = catalogue->find(key);
        EXPECT_NE(id, zt::kNoMetric) << key;
        return id == zt::kNoMetric ? std::numeric_limits<double>::quiet_NaN() : frame.values[id];
    }

    FakeBackend backend;
    std::shared_ptr<Catalogue> catalogue;
    SampleFrame frame;
    uint64_t ticks = 0;

private:
    // A rebuild starts from an empty catalogue and does not add to the old one, so ids start again
    // at 0. The old object is replaced whole, and anyone holding its pointer would keep the old
    // layout.
    void rebuild() {
        catalogue = std::make_shared<Catalogue>();
        backend.describe(*catalogue);
    }
};

}  // namespace

TEST(FakeBackend, Catalogue) {
    FakeBackend b(1);
    EXPECT_STREQ(b.name(), "fake");
    EXPECT_FALSE(b.is_slow());
    Catalogue c;
    b.describe(c);
    // 7 CPU rows, 8 * 4 core rows, 23 for memory, disks and volumes, and 14 for the rest make 76.
    EXPECT_EQ(c.size(), 76u);
    expect_catalogue(c, false);
}

TEST(FakeBackend, HotPlugWindow) {
    Machine m(3);
    uint32_t net_rx = m.catalogue->find("net.rx");
    // The id is taken before any step and serves as the baseline: 7 + 32 + 23 rows come before
    // net.rx. Inside the window it must be 67.
    EXPECT_EQ(net_rx, 62u);
    std::vector<uint64_t> rebuilds;
    for (uint64_t k = 0; k < 400; ++k) {
        if (m.step()) rebuilds.push_back(k);
        // The window includes tick 120 and leaves out tick 240, because step() checks the layout
        // before it samples. Size and id are checked on every tick, so a change that comes one
        // tick early or late is caught.
        bool plugged = k >= 120 && k <= 239;
        ASSERT_EQ(m.catalogue->size(), plugged ? 81u : 76u) << k;
        ASSERT_EQ(m.catalogue->find("net.rx"), plugged ? net_rx + 5 : net_rx) << k;
        if (k == 120) expect_catalogue(*m.catalogue, true);
        if (k == 240) expect_catalogue(*m.catalogue, false);
    }
    // Exactly two changes are reported in 400 ticks: each one is signalled once, and the window
    // does not open again.
    EXPECT_EQ(rebuilds, (std::vector<uint64_t>{120, 240}));
}

TEST(FakeBackend, HotPlugWithEveryTenthTickChecks) {
    // The threaded monitor asks only on ticks 10, 20, ...: the window still
    // opens at 120 and closes at 240 because both are multiples of ten.
    FakeBackend b(3);
    Catalogue first;
    b.describe(first);
    SampleFrame f;
    size_t size = first.size();
    std::vector<uint64_t> rebuilds;
    for (uint64_t k = 0; k < 400; ++k) {
        // Tick 0 is skipped because the catalogue was described just before the loop. The check
        // comes before the sample with the same number, so at k = 120 the backend has taken 120
        // samples, 0 to 119. The frame's time is never set here, which shows that the window
        // follows the sample count and not the timestamps.
        if (k % 10 == 0 && k != 0 && b.layout_changed()) {
            Catalogue c;
            b.describe(c);
            size = c.size();
            rebuilds.push_back(k);
        }
        f.reset(size);
        b.sample(f);
    }
    EXPECT_EQ(rebuilds, (std::vector<uint64_t>{120, 240}));
}

TEST(FakeBackend, EveryMetricIsWrittenValid) {
    Machine m(5);
    // 250 ticks cover the layout before the window, the whole window and the first ten ticks after
    // it, so the plugged metrics are checked too and so is the return to the short layout.
    for (int k = 0; k < 250; ++k) {
        m.step();
        for (uint32_t id = 0; id < m.catalogue->size(); ++id) {
            ASSERT_EQ(m.frame.status[id], zt::kSampleValid) << k << " " << (*m.catalogue)[id].key;
            ASSERT_TRUE(std::isfinite(m.frame.values[id])) << k << " " << (*m.catalogue)[id].key;
        }
    }
}

TEST(FakeBackend, ExactValues) {
    struct Value {
        const char* key;
        double value;
    };
    const struct {
        uint64_t tick;
        std::vector<Value> values;
    } cases[] = {
        {0,
         {{"cpu.load", 0.4415300610943104},          {"cpu.core.0.load", 0.4073253275994799},
          {"cpu.core.5.user", 0.2214132732379214},   {"cpu.core.6.system", 0.34856404010226183},
          {"cpu.load_avg", 2.3912662728364342},      {"cpu.cluster.p.load", 0.47809715345052267},
          {"memory.used", 10577609292.268131},       {"memory.free", 1631804877.2536545},
          {"memory.pageins", 87.12825154332616},     {"disk.disk0.read", 65946205.83104084},
          {"disk.disk0.write_time", 0.04088948293531996}, {"disk.read", 65946205.83104084},
          {"volume.root.free", 382359918221.0341},   {"net.en0.rx_packets", 1051.0484005482565},
          {"gpu.0.load", 0.3988812630554872},        {"gpu.0.memory", 1600185834.371674},
          {"battery.temp", 31.62472969522667},       {"battery.power", 12.181420855320347},
          {"battery.level", 0.82},                   {"system.uptime", 259200}}},
        {45,  // a spike of core 0 (channel 100 spikes when t mod 45 < 3)
         {{"cpu.load", 0.2879131994079572},          {"cpu.core.0.load", 0.4619431141874527},
          {"cpu.core.5.user", 0.15723710009581743},  {"cpu.core.6.system", 0.0},
          {"cpu.load_avg", 2.0801795506296408},      {"memory.used", 9138181430.605474},
          {"memory.pageins", 3174.9563838971276},    {"disk.disk0.read", 1952099888.2520344},
          {"net.en0.rx_packets", 93147.28259573775}, {"gpu.0.memory", 1200000000.0},
          {"battery.temp", 30.531540688519076},      {"battery.level", 0.82 - 45 * 5e-5},
          {"system.uptime", 259245}}},
        {130,  // inside the hot-plug window
         {{"cpu.load", 0.30356316529559235},         {"memory.free", 2857562611.8007},
          {"disk.disk0.read", 5771793546.981279},    {"disk.read", 5833160414.634741},
          {"disk.disk4.write", 62840662.8167662},    {"volume.usb.free", 43937159337.183235},
          {"volume.usb.total", 6.4e10},              {"volume.root.free", 382356732867.9393},
          {"gpu.0.load", 0.13323170710829824},       {"battery.power", 10.249884314138292}}},
        {299,
         {{"cpu.load", 0.36090716003116463},         {"cpu.core.0.load", 0.12459248668783277},
          {"cpu.cluster.p.load", 0.4043889697746019}, {"memory.pageins", 14060.41513428774},
          {"disk.disk0.read", 13680437776.963238},   {"disk.disk0.write_time", 3.383626150265238},
          {"disk.read", 13680437776.963238},         {"net.en0.rx_packets", 510239.7090180151},
          {"gpu.0.load", 0.0},                       {"gpu.0.memory", 1574028967.1373403},
          {"battery.temp", 29.80202071389734}}},
    };
    // One machine runs through all cases and cannot go back, so the cases must stay in ascending
    // tick order. The loop ends once the wanted tick has been sampled: for tick 45 it stops with
    // ticks at 46.
    Machine m(42);
    for (const auto& c : cases) {
        while (m.ticks <= c.tick) m.step();
        SCOPED_TRACE(c.tick);
        for (const Value& v : c.values) EXPECT_DOUBLE_EQ(m.value(v.key), v.value) << v.key;
        // Constants and the memory identity, at every chosen tick.
        EXPECT_EQ(m.value("cpu.cores"), 8);
        // Cores 0 to 3, labelled as E-cores, report cluster 1, and cores 4 to 7 report 0.
        EXPECT_EQ(m.value("cpu.core.3.cluster"), 1);
        EXPECT_EQ(m.value("cpu.core.4.cluster"), 0);
        EXPECT_EQ(m.value("memory.total"), kMem);
        // 0.14 * 17179869184 gives exactly this figure. It stays fixed while the other parts of
        // memory move around it.
        EXPECT_EQ(m.value("memory.wired"), 2405181685.76);
        EXPECT_EQ(m.value("memory.swap_used"), 536870912);
        EXPECT_EQ(m.value("volume.root.total"), 9.9466e11);
        EXPECT_EQ(m.value("battery.charging"), 0);
        // Used, cached and free must add up to the whole memory, and used in turn to its three
        // parts. The sums are compared within a few units in the last place, since adding doubles
        // may round.
        EXPECT_DOUBLE_EQ(m.value("memory.used") + m.value("memory.cached") + m.value("memory.free"), kMem);
        EXPECT_DOUBLE_EQ(m.value("memory.used"),
                         m.value("memory.app") + m.value("memory.wired") + m.value("memory.compressed"));
        EXPECT_DOUBLE_EQ(m.value("cpu.load"), m.value("cpu.load.user") + m.value("cpu.load.system"));
        // The total equals the single interface bit for bit. The disk total behaves differently:
        // at tick 130 disk.read is above disk.disk0.read, because disk4 is counted as well, and at
        // tick 299 the two are equal again.
        EXPECT_EQ(m.value("net.rx"), m.value("net.en0.rx"));
    }
}

// The curve is a pure function of its arguments, so it can be checked without a backend. Each
// spike is tested at its edges: for channel 100, ticks 44 and 48 lie just outside and 45 to 47
// inside, and tick 90 shows that it repeats. Results stay within 0 and 1, and a NaN base gives 0,
// not NaN.
TEST(FakeBackend, Curve) {
    const struct {
        uint64_t seed, channel, t;
        double base, amp, value;
    } cases[] = {
        {42, 100, 44, 0.28, 0.22, 0.28148803173940284},
        {42, 100, 45, 0.28, 0.22, 0.4619431141874527},  // spikes at t mod 45 < 3
        {42, 100, 46, 0.28, 0.22, 0.42723692840995564},
        {42, 100, 47, 0.28, 0.22, 0.48826374038531706},
        {42, 100, 48, 0.28, 0.22, 0.3568506912056292},
        {42, 100, 90, 0.28, 0.22, 0.5091871645301214},
        {42, 122, 43, 0.28, 0.22, 0.35713088525567876},  // spikes at t mod 44 < 3
        {42, 122, 44, 0.28, 0.22, 0.47326738681155966},
        {42, 122, 88, 0.28, 0.22, 0.45005504335753843},
        {1, 7, 1000000, 0.5, 10, 1.0},                  // clamped above
        {1, 7, 5, -20, 1, 0.0},                         // clamped below
        {1, 7, 5, std::numeric_limits<double>::quiet_NaN(), 1, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(zt::fake_curve(c.seed, c.channel, c.t, c.base, c.amp), c.value) << c.channel << " " << c.t;
}

TEST(FakeBackend, Deterministic) {
    Machine a(11), b(11), other(12);
    bool differs = false;
    for (int k = 0; k < 300; ++k) {
        a.step();
        b.step();
        other.step();
        ASSERT_EQ(a.frame.values.size(), b.frame.values.size());
        // Comparing bytes is stricter than comparing doubles, since it also tells 0.0 from -0.0.
        // The sizes are checked first so that the comparison cannot read past the shorter frame.
        ASSERT_EQ(std::memcmp(a.frame.values.data(), b.frame.values.data(), a.frame.values.size() * sizeof(double)),
                  0)
            << k;
        // One differing tick is enough. Two seeds may well agree on a single value, so the test
        // does not ask for a difference on every tick.
        differs = differs || a.value("cpu.load") != other.value("cpu.load");
        // The limits are checked on the second seed, so they do not rest on the seed whose frames
        // are compared.
        for (const char* key : {"cpu.load", "gpu.0.load", "memory.available", "battery.level"}) {
            ASSERT_GE(other.value(key), 0.0);
            ASSERT_LE(other.value(key), 1.0);
        }
    }
    EXPECT_TRUE(differs);
}

TEST(FakeBackend, WritesOnlyItsOwnIdsInsideTheFrame) {
    FakeBackend b(2);
    SampleFrame f;
    f.reset(100);
    b.sample(f);  // before any describe: nothing is registered
    for (uint32_t id = 0; id < 100; ++id) ASSERT_EQ(f.status[id], zt::kSampleMissing);

    // Another metric takes id 0 first, so the backend's metrics start at id 1. A backend that
    // assumed its ids began at 0 would write over the foreign slot and fail the status check
    // below.
    Catalogue c;
    zt::MetricDescriptor other;
    other.key = "other.metric";
    c.add(other);
    b.describe(c);
    ASSERT_EQ(c.size(), 77u);
    EXPECT_EQ(c.find("cpu.load"), 1u);
    f.reset(c.size());
    b.sample(f);
    EXPECT_EQ(f.status[0], zt::kSampleMissing);
    EXPECT_EQ(f.values[c.find("cpu.cores")], 8);

    f.reset(10);  // a frame shorter than the catalogue is written only where it reaches
    b.sample(f);
    EXPECT_EQ(f.values.size(), 10u);
    EXPECT_EQ(f.status[0], zt::kSampleMissing);
    // Id 4 is cpu.cores, the backend's fourth metric after the foreign one. The ids from 10 to 76
    // have no slot in this frame, so their values must be dropped without growing it.
    EXPECT_EQ(f.status[4], zt::kSampleValid);
}

// Runs the path from backend through frame to store. The backend adds the same amount per sample
// whatever the spacing, so halving the period doubles the rate: 4e7 bytes per sample is 4e7 per
// second at 1000 ms and 8e7 at 500 ms.
TEST(FakeBackend, CountersPublishRatesThroughTheStore) {
    for (int64_t period : {1000, 500}) {
        SCOPED_TRACE(period);
        FakeBackend b(4);
        auto c = std::make_shared<Catalogue>();
        b.describe(*c);
        zt::SampleStore store;
        store.rebuild(c);
        SampleFrame f;
        const uint32_t read = c->find("disk.disk0.read");
        const uint32_t rx = c->find("net.en0.rx");
        for (uint64_t k = 0; k < 50; ++k) {
            f.t_ms = 1767225600000 + period * static_cast<int64_t>(k);
            f.reset(c->size());
            b.sample(f);
            store.commit(f);
            const zt_sample& s = store.latest()[read];
            if (k == 0) {
                // A rate needs two totals, so after the first commit the counters must be missing
                // and everything else must not be. Comparing the two conditions with == checks
                // both directions at once.
                for (uint32_t id = 0; id < c->size(); ++id)
                    EXPECT_EQ(store.latest()[id].status == ZT_SAMPLE_MISSING,
                              (*c)[id].kind == zt::MetricKind::Counter)
                        << (*c)[id].key;
                continue;
            }
            // The expected increment is computed straight from the curve with the seed of the
            // backend, 4. It is the amount added at sample k, not the running total. The tolerance
            // is absolute, because a difference between large totals loses its lowest bits.
            double per_sample = zt::fake_curve(4, 500, k, 0.08, 0.3) * 4e8;
            ASSERT_EQ(s.status, ZT_SAMPLE_VALID);
            EXPECT_NEAR(s.value, per_sample * 1000.0 / static_cast<double>(period), 1e-3) << k;
            double rx_per_sample = zt::fake_curve(4, 600, k, 0.15, 0.4) * 1.2e7;
            EXPECT_NEAR(store.latest()[rx].value, rx_per_sample * 1000.0 / static_cast<double>(period), 1e-3) << k;
        }
    }
}

TEST(FakeProcessSource, Lists) {
    struct Row {
        const char* name;
        uint32_t pid, ppid;
        const char* user;
        uint32_t ws_mib, threads;
    };
    // The table follows a pattern by row: the working set falls by 90 MiB and the thread count
    // rises by 3. Pids are 300 + 37 * row, so Safari in row 2 has 374, except for the first and
    // last rows.
    const Row rows[] = {
        {"kernel_task", 0, 0, "root", 1140, 4}, {"WindowServer", 337, 0, "root", 1050, 7},
        {"Safari", 374, 1, "user", 960, 10},    {"Xcode", 411, 1, "user", 870, 13},
        {"Mail", 448, 1, "user", 780, 16},      {"Music", 485, 1, "user", 690, 19},
        {"mds_stores", 522, 1, "root", 600, 22}, {"Finder", 559, 1, "user", 510, 25},
        {"Orvek", 596, 1, "user", 420, 28},     {"Slack", 633, 1, "user", 330, 31},
        {"Terminal", 670, 1, "user", 240, 34},  {"launchd", 1, 0, "root", 150, 37},
    };
    // cpu of each process on the sixth list (t = 5) with seed 42.
    const double cpu5[] = {0.07178260780144151,  0.034246758694425804, 0.24900931923476102,
                           0.493275096957868,    0.019218905887114508, 0.016028460641536645,
                           0.020459608738301233, 0.014689754680461771, 0.006400027394677908,
                           0.006026813949998129, 0.011579385018448256, 0.0016009147839659552};
    FakeProcessSource source(42);
    // The list starts with three entries, one of them named, and is reused for every call. Each
    // call must therefore replace the contents and not append to them.
    std::vector<zt::ProcessInfo> list(3);
    list[0].name = "stale";
    for (int t = 0; t <= 5; ++t) {
        source.list(list, 99);
        SCOPED_TRACE(t);
        ASSERT_EQ(list.size(), 12u);
        for (uint32_t i = 0; i < 12; ++i) {
            const zt::ProcessInfo& p = list[i];
            const Row& r = rows[i];
            EXPECT_EQ(p.name, r.name);
            EXPECT_EQ(p.path, i == 0 ? std::string() : "/Applications/" + std::string(r.name) + ".app");
            EXPECT_EQ(p.pid, r.pid);
            EXPECT_EQ(p.ppid, r.ppid);
            EXPECT_EQ(p.user, r.user);
            EXPECT_EQ(p.flags, std::string(r.user) == "root" ? 1u : 0u);
            // The braces widen the number to 64 bits before it is multiplied. For the first row
            // this is 1140 MiB, or 1195376640 bytes, and its private part is 896532480.
            EXPECT_EQ(p.working_set, uint64_t{r.ws_mib} * 1024 * 1024);
            EXPECT_EQ(p.private_bytes, p.working_set * 3 / 4);
            EXPECT_EQ(p.threads, r.threads);
            EXPECT_EQ(p.aux_rate_1, 0.0);
            EXPECT_EQ(p.aux_rate_2, 0.0);
            EXPECT_EQ(p.aux_value, 0.0);
            EXPECT_EQ(p.aux_count, 0u);
            EXPECT_EQ(p.aux_load, 8 * p.cpu);
            // The first list has no earlier one to measure against, so its rates are zero. From
            // the second on, the disk rates depend only on the row: row 5 reads 200000 and writes
            // 50000.
            if (t == 0) {
                EXPECT_EQ(p.cpu, 0.0);
                EXPECT_EQ(p.disk_read, 0.0);
                EXPECT_EQ(p.disk_write, 0.0);
            } else {
                EXPECT_EQ(p.disk_read, (i % 3) * 100000.0);
                EXPECT_EQ(p.disk_write, (i % 4) * 50000.0);
                EXPECT_GE(p.cpu, 0.0);
            }
            if (t == 5) {
                EXPECT_DOUBLE_EQ(p.cpu, cpu5[i]) << r.name;
            }
        }
    }
}

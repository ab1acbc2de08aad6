/*
 * Simulates a machine's metrics and processes from a seed and a tick count, so equal seeds and
 * starting ticks give equal samples. describe() registers the metrics of the current layout and
 * keeps the catalogue id of each slot in ids_; sample() then computes one tick, adds to the
 * counter totals, writes the values through those ids and advances the tick. When layout_changed()
 * answers true, the caller has to describe a new catalogue before the next sample, or the hot-plug
 * metrics stay in their old state. The process source counts its own ticks and shares nothing with
 * the metrics but the hash and the sine.
 */
#include "core/fake_backend.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace zt {

namespace {

// The SplitMix64 increment. It is added before mixing because mix(0) is 0, which would give seed 0
// with channel 0 a fixed result.
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ull;
// Keeps channels apart in noise(): with a plain sum, channel 100 at tick 1 would draw the same
// number as channel 101 at tick 0.
constexpr uint64_t kPrime = 0x100000001b3ull;

// The SplitMix64 output function.
constexpr uint64_t mix(uint64_t z) noexcept {
    // Xor-shifts and odd multipliers can be undone, so distinct inputs give distinct outputs. The
    // products wrap modulo 2^64, which is defined for unsigned types.
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1).
double noise(uint64_t seed, uint64_t channel, uint64_t t) noexcept {
    // Channel and tick are hashed first, then the seed is worked in and the result hashed again.
    // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 - 2^-53
    // and rounding cannot make it 1.
    return static_cast<double>(mix((seed ^ mix(t + channel * kPrime + kGolden)) + kGolden) >> 11) * 0x1.0p-53;
}

// The sine of the simulated curves, made of additions and multiplications
// only (the classic reduction by pi/2 in three parts and minimax kernels),
// so that every platform's build computes the same bits: the C libraries'
// sin differ in the last bit, and the files a run writes must not.
double kernel_sin(double x, double y) noexcept {
    // Sine of x + y, where y is the small tail that x could not hold; x has to lie within about
    // pi/4 of zero. The order of the operations is part of the result: regrouping or fusing them
    // would change the last bits.
    const double z = x * x, v = z * x;
    const double r = 8.33333333332248946124e-03 +
                     z * (-1.98412698298579493134e-04 +
                          z * (2.75573137070700676789e-06 +
                               z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
    // The small terms are summed first and taken from x last, so that x itself is rounded once.
    // The tail enters as y * (1 - z / 2), the slope of the sine at x.
    return x - ((z * (0.5 * y - v * r) - y) - v * -1.66666666666666324348e-01);
}

// Cosine of x + y for the same range and tail as kernel_sin.
double kernel_cos(double x, double y) noexcept {
    const double z = x * x;
    const double r =
        z * (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 +
                  z * (2.48015872894767294178e-05 +
                       z * (-2.75573143513906633035e-07 +
                            z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    // w is 1 - hz after rounding, and (1 - w) - hz is exactly what that rounding lost. Adding it
    // back with the small terms keeps the last bits; the tail enters as -x * y.
    const double hz = 0.5 * z, w = 1.0 - hz;
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

double portable_sin(double x) noexcept {
    // Gives NaN for infinities and NaN, which fake_curve turns into 0. It must precede the cast of
    // fn to an integer, which is undefined for such values.
    if (!std::isfinite(x)) return x - x;
    // n = x / (pi / 2) rounded; y + yy = x - n pi / 2.
    const double fn = std::nearbyint(x * 6.36619772367581382433e-01);
    const double r1 = x - fn * 1.57079632673412561417e+00;  // exact while |n| < 2^20
    // The second and third parts of pi/2 take off what the first left over. What the rounding of
    // r1 - w2 lost is folded into w3, so y and yy together carry more digits than one double.
    const double w2 = fn * 6.07710050630396597660e-11;
    const double r2 = r1 - w2;
    const double w3 = fn * 2.02226624879595063154e-21 - ((r1 - r2) - w2);
    const double y = r2 - w3;
    const double yy = (r2 - y) - w3;
    // The quadrant is n modulo 4, and the mask gives it for negative n too: -1 & 3 is 3. For x =
    // 2, n is 1 and y about 0.429, so the result is cos(0.429), about 0.909.
    switch (static_cast<int64_t>(fn) & 3) {
        case 0: return kernel_sin(y, yy);
        case 1: return kernel_cos(y, yy);
        case 2: return -kernel_sin(y, yy);
        default: return -kernel_cos(y, yy);
    }
}

// Both ends belong to the window, so the second disk is present for 120 ticks.
bool in_hotplug_window(uint64_t tick) noexcept { return tick >= 120 && tick <= 239; }

// Registration order, which is also the order of the catalogue ids.
enum Slot : uint32_t {
    kCpuLoad,
    kCpuUser,
    kCpuSystem,
    kCpuCores,
    kCpuLoadAvg,
    kClusterP,
    kClusterE,
    kCoreBase,  // four per core: load, user, system, cluster
    // Core n has its four slots from kCoreBase + 4 * n, so with kCoreBase at 7 the last core ends
    // at slot 38 and this one is 39.
    kMemTotal = kCoreBase + 4 * 8,
    kMemUsed,
    kMemApp,
    kMemWired,
    kMemCompressed,
    kMemCached,
    kMemFree,
    kSwapUsed,
    kPressure,
    kAvailable,
    kPageIns,
    kPageOuts,
    kDiskRead,
    kDiskWrite,
    kDisk0Read,
    kDisk0Write,
    kDisk0ReadOps,
    kDisk0WriteOps,
    kDisk0ReadTime,
    kDisk0WriteTime,
    kRootTotal,
    kRootUsed,
    kRootFree,
    kDisk4Read,  // the five hot-plug metrics
    kDisk4Write,
    kUsbTotal,
    kUsbUsed,
    kUsbFree,
    kNetRx,
    kNetTx,
    kWifiRx,
    kWifiTx,
    kWifiRxPackets,
    kWifiTxPackets,
    kGpuLoad,
    kGpuMemory,
    kBatteryLevel,
    kBatteryCharging,
    kBatteryPower,
    kBatteryTemp,
    kThermalState,
    kUptime,
    kSlotEnd,
};
// ids_ is an array of kSlotCount entries indexed by slot, so a new slot needs the constant in the
// class raised as well.
static_assert(kSlotEnd == FakeBackend::kSlotCount);

// A plain range test: the five hot-plug slots have to stay next to each other in Slot, with no
// other slot among them.
bool is_hotplug(uint32_t slot) noexcept { return slot >= kDisk4Read && slot <= kUsbFree; }

// The running totals of the counters.
enum Counter {
    // Indexes into counters_. The amounts added are never negative, and describe() leaves the
    // totals alone, so they carry on across a layout change.
    kC0Disk0ReadBytes,
    kC1Disk0WrittenBytes,
    kC2Disk0ReadOps,
    kC3Disk0WriteOps,
    kC4Disk0ReadTime,
    kC5Disk0WriteTime,
    kC6Disk4ReadBytes,
    kC7Disk4WrittenBytes,
    kC8ReceivedBytes,
    kC9SentBytes,
    kC10ReceivedPackets,
    kC11SentPackets,
    kC12PageIns,
    kC13PageOuts,
};

using U = MetricUnit;
using K = MetricKind;
using G = MetricGroup;

// A constant of the simulated machine does not go into the history.
constexpr RecordedRule kSimulatedRecording = RecordedRule::kNotConstants;

// One line of the metric table. The position of a row decides its place in the catalogue, while
// slot tells where its id is noted, so the two orders have to agree.
struct Row {
    uint32_t slot;
    const char* key;
    const char* label;
    U unit;
    K kind;
    G group;
    const char* parent;
    double min;
    double max;
};

// Serves as the upper end of the memory ranges and as the total in sample(), so the two cannot
// drift apart.
constexpr double kMemoryBytes = 17179869184.0;  // 16 GiB

// Every metric except the per-core ones, in registration order.
constexpr Row kRows[] = {
    {kCpuLoad, "cpu.load", "CPU", U::Ratio, K::Value, G::Cpu, "", 0, 1},
    {kCpuUser, "cpu.load.user", "CPU user", U::Ratio, K::Value, G::Cpu, "cpu.load", 0, 1},
    {kCpuSystem, "cpu.load.system", "CPU system", U::Ratio, K::Value, G::Cpu, "cpu.load", 0, 1},
    {kCpuCores, "cpu.cores", "Cores", U::Count, K::Constant, G::Cpu, "", 0, 0},
    {kCpuLoadAvg, "cpu.load_avg", "Load average", U::Count, K::Value, G::Cpu, "", 0, 0},
    {kClusterP, "cpu.cluster.p.load", "Performance cores", U::Ratio, K::Value, G::Cpu, "cpu.load", 0, 1},
    {kClusterE, "cpu.cluster.e.load", "Efficiency cores", U::Ratio, K::Value, G::Cpu, "cpu.load", 0, 1},
    {kMemTotal, "memory.total", "Memory", U::Bytes, K::Constant, G::Memory, "", 0, 0},
    {kMemUsed, "memory.used", "Memory used", U::Bytes, K::Value, G::Memory, "memory.total", 0, kMemoryBytes},
    {kMemApp, "memory.app", "Memory app", U::Bytes, K::Value, G::Memory, "memory.total", 0, kMemoryBytes},
    {kMemWired, "memory.wired", "Memory wired", U::Bytes, K::Value, G::Memory, "memory.total", 0, kMemoryBytes},
    {kMemCompressed, "memory.compressed", "Memory compressed", U::Bytes, K::Value, G::Memory, "memory.total", 0,
     kMemoryBytes},
    {kMemCached, "memory.cached", "Memory cached", U::Bytes, K::Value, G::Memory, "memory.total", 0, kMemoryBytes},
    {kMemFree, "memory.free", "Memory free", U::Bytes, K::Value, G::Memory, "memory.total", 0, kMemoryBytes},
    {kSwapUsed, "memory.swap_used", "Swap used", U::Bytes, K::Value, G::Memory, "memory.total", 0, 0},
    {kPressure, "memory.pressure", "Memory pressure", U::Level, K::Value, G::Memory, "memory.total", 0, 2},
    {kAvailable, "memory.available", "Memory available", U::Ratio, K::Value, G::Memory, "memory.total", 0, 1},
    {kPageIns, "memory.pageins", "Page-ins", U::PerSecond, K::Counter, G::Memory, "memory.total", 0, 0},
    {kPageOuts, "memory.pageouts", "Page-outs", U::PerSecond, K::Counter, G::Memory, "memory.total", 0, 0},
    {kDiskRead, "disk.read", "Disk read", U::BytesPerSecond, K::Counter, G::System, "", 0, 0},
    {kDiskWrite, "disk.write", "Disk write", U::BytesPerSecond, K::Counter, G::System, "", 0, 0},
    {kDisk0Read, "disk.disk0.read", "disk0 read", U::BytesPerSecond, K::Counter, G::Disk, "disk.read", 0, 0},
    {kDisk0Write, "disk.disk0.write", "disk0 write", U::BytesPerSecond, K::Counter, G::Disk, "disk.write", 0, 0},
    {kDisk0ReadOps, "disk.disk0.read_ops", "disk0 reads", U::PerSecond, K::Counter, G::Disk, "disk.disk0.read", 0,
     0},
    {kDisk0WriteOps, "disk.disk0.write_ops", "disk0 writes", U::PerSecond, K::Counter, G::Disk, "disk.disk0.write",
     0, 0},
    {kDisk0ReadTime, "disk.disk0.read_time", "disk0 read time", U::Seconds, K::Counter, G::Disk, "disk.disk0.read",
     0, 0},
    {kDisk0WriteTime, "disk.disk0.write_time", "disk0 write time", U::Seconds, K::Counter, G::Disk,
     "disk.disk0.write", 0, 0},
    {kRootTotal, "volume.root.total", "Macintosh HD", U::Bytes, K::Value, G::Volume, "", 0, 0},
    {kRootUsed, "volume.root.used", "Macintosh HD used", U::Bytes, K::Value, G::Volume, "volume.root.total", 0, 0},
    {kRootFree, "volume.root.free", "Macintosh HD free", U::Bytes, K::Value, G::Volume, "volume.root.total", 0, 0},
    {kDisk4Read, "disk.disk4.read", "disk4 read", U::BytesPerSecond, K::Counter, G::Disk, "disk.read", 0, 0},
    {kDisk4Write, "disk.disk4.write", "disk4 write", U::BytesPerSecond, K::Counter, G::Disk, "disk.write", 0, 0},
    {kUsbTotal, "volume.usb.total", "USB", U::Bytes, K::Value, G::Volume, "", 0, 0},
    {kUsbUsed, "volume.usb.used", "USB used", U::Bytes, K::Value, G::Volume, "volume.usb.total", 0, 0},
    {kUsbFree, "volume.usb.free", "USB free", U::Bytes, K::Value, G::Volume, "volume.usb.total", 0, 0},
    {kNetRx, "net.rx", "Received", U::BytesPerSecond, K::Counter, G::System, "", 0, 0},
    {kNetTx, "net.tx", "Sent", U::BytesPerSecond, K::Counter, G::System, "", 0, 0},
    {kWifiRx, "net.en0.rx", "Wi-Fi received", U::BytesPerSecond, K::Counter, G::Network, "net.rx", 0, 0},
    {kWifiTx, "net.en0.tx", "Wi-Fi sent", U::BytesPerSecond, K::Counter, G::Network, "net.tx", 0, 0},
    {kWifiRxPackets, "net.en0.rx_packets", "Wi-Fi packets in", U::PerSecond, K::Counter, G::Network, "net.en0.rx",
     0, 0},
    {kWifiTxPackets, "net.en0.tx_packets", "Wi-Fi packets out", U::PerSecond, K::Counter, G::Network, "net.en0.tx",
     0, 0},
    {kGpuLoad, "gpu.0.load", "GPU", U::Ratio, K::Value, G::Gpu, "", 0, 1},
    {kGpuMemory, "gpu.0.memory", "GPU memory", U::Bytes, K::Value, G::Gpu, "gpu.0.load", 0, 0},
    {kBatteryLevel, "battery.level", "Battery", U::Ratio, K::Value, G::Battery, "", 0, 1},
    {kBatteryCharging, "battery.charging", "Charging", U::Level, K::Value, G::Battery, "battery.level", 0, 2},
    {kBatteryPower, "battery.power", "Battery power", U::Watt, K::Value, G::Battery, "battery.level", 0, 0},
    {kBatteryTemp, "battery.temp", "Battery temperature", U::Celsius, K::Value, G::Battery, "battery.level", 0, 0},
    {kThermalState, "system.thermal_state", "Thermal state", U::Level, K::Value, G::System, "", 0, 3},
    {kUptime, "system.uptime", "Uptime", U::Seconds, K::Value, G::System, "", 0, 0},
};
// Compares counts only: eight cores with four metrics each plus the rows make up all slots. Each
// slot outside the cores must still have exactly one row.
static_assert(std::size(kRows) + 4 * 8 == kSlotEnd);

// Adds descriptors to the catalogue and notes each id under its slot.
struct MetricRegistrar {
    std::array<uint32_t, FakeBackend::kSlotCount>& ids;
    Catalogue& catalogue;

    // A duplicate key makes the catalogue throw before the assignment, so the slot then keeps
    // kNoMetric.
    void add(uint32_t slot, MetricDescriptor descriptor) { ids[slot] = catalogue.add(std::move(descriptor)); }
    void add(const Row& r) {
        add(r.slot, make_metric_descriptor(r.key, r.label, r.unit, r.kind, r.group, r.parent, r.min, r.max,
                                           kSimulatedRecording));
    }
};

}  // namespace

// A value in 0 to 1 that depends on the arguments alone: a fast and a slow sine around base, noise
// and a regular spike. Without the spike it stays within 1.15 * amp of base, so base 0.28 and amp
// 0.22 give about 0.027 to 0.533.
double fake_curve(uint64_t seed, uint64_t channel, uint64_t t, double base, double amp) noexcept {
    // A starting angle in steps of a thousandth of a turn, so that channels do not rise and fall
    // together.
    double phase = static_cast<double>(mix(seed + channel + kGolden) % 1000) / 1000.0 * 2.0 * std::numbers::pi;
    double x = static_cast<double>(t);
    double v = (portable_sin(2.0 * phase + 0.31 * x) * 0.3 + portable_sin(0.07 * x + phase) * 0.6) * amp + base +
               (2.0 * noise(seed, channel, t) - 1.0) * amp * 0.25;
    // Spikes for three ticks out of every 37 to 59, by channel. Channel 100 has a period of 100 %
    // 23 + 37 = 45, so it spikes at ticks 0 to 2, 45 to 47 and so on.
    if (t % (channel % 23 + 37) < 3) v += 0.8 * amp;
    // Tested before the clamp because std::clamp compares and would hand NaN through.
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, 0.0, 1.0);
}

void FakeBackend::describe(Catalogue& catalogue) {
    // A slot left out of this layout must not keep the id it had in an earlier one, where that id
    // may now belong to another metric.
    ids_.fill(kNoMetric);
    // Fixes the layout for the samples to come. tick_ is the tick sampled next, so describing
    // after tick 119 already includes the second disk.
    hotplug_ = in_hotplug_window(tick_);
    MetricRegistrar reg{ids_, catalogue};
    for (const Row& r : kRows) {
        // The core metrics are not in kRows, so they are inserted when the first memory row comes
        // up. This keeps the ids in slot order and needs that row to directly follow the clusters.
        if (r.slot == kMemTotal) {
            // The cores stand between the clusters and the memory.
            for (uint32_t n = 0; n < 8; ++n) {
                std::string core = "cpu.core." + std::to_string(n);
                // Cores 0 to 3 are efficiency cores, as in sample(). Core 5 gets the key
                // "cpu.core.5", the label "P-core 1" and the slots 27 to 30.
                std::string label = n < 4 ? "E-core " + std::to_string(n) : "P-core " + std::to_string(n - 4);
                std::string load = core + ".load";
                uint32_t slot = kCoreBase + 4 * n;
                reg.add(slot, make_metric_descriptor(load, label, U::Ratio, K::Value, G::CpuCore, "cpu.load", 0, 1,
                                                     kSimulatedRecording));
                reg.add(slot + 1, make_metric_descriptor(core + ".user", label + " user", U::Ratio, K::Value,
                                                         G::CpuCore, load, 0, 1, kSimulatedRecording));
                reg.add(slot + 2, make_metric_descriptor(core + ".system", label + " system", U::Ratio, K::Value,
                                                         G::CpuCore, load, 0, 1, kSimulatedRecording));
                reg.add(slot + 3, make_metric_descriptor(core + ".cluster", label + " cluster", U::Level,
                                                         K::Constant, G::CpuCore, load, 0, 1, kSimulatedRecording));
            }
        }
        // Outside the window the later metrics move up five ids, which is why values are addressed
        // by slot and not by id.
        if (is_hotplug(r.slot) && !hotplug_) continue;
        reg.add(r);
    }
}

// Looks at the tick to be sampled next, so it turns true once tick 119 is sampled and, after a new
// describe(), again once tick 239 is.
bool FakeBackend::layout_changed() { return in_hotplug_window(tick_) != hotplug_; }

void FakeBackend::put(SampleFrame& frame, uint32_t slot, double value) const noexcept {
    uint32_t id = ids_[slot];
    // Drops the value if the slot's id does not fit the frame, for instance when the frame was
    // sized for a smaller catalogue.
    if (id < frame.values.size() && id < frame.status.size()) frame.set(id, value);
}

void FakeBackend::sample(SampleFrame& frame) {
    // The whole sample uses the old tick; the member already holds the next one, which
    // layout_changed() and describe() go by.
    const uint64_t t = tick_++;
    // The tick is a parameter because slow curves pass a divided one: t / 10 holds a value for ten
    // ticks.
    auto curve = [&](uint64_t channel, uint64_t at, double base, double amp) {
        return fake_curve(seed_, channel, at, base, amp);
    };
    auto& c = counters_;

    double e_sum = 0, p_sum = 0, load_sum = 0, user_sum = 0;
    for (uint32_t n = 0; n < 8; ++n) {
        bool efficiency = n < 4;
        double load = efficiency ? curve(100 + n, t, 0.28, 0.22) : curve(100 + n, t, 0.18, 0.45);
        // The user share is 0.6 to 0.8 of the load and the system share is the remainder, so the
        // two add up to the load of the core.
        double user = load * (0.7 + 0.1 * (2.0 * noise(seed_, 200 + n, t) - 1.0));
        uint32_t slot = kCoreBase + 4 * n;
        put(frame, slot, load);
        put(frame, slot + 1, user);
        put(frame, slot + 2, load - user);
        put(frame, slot + 3, efficiency ? 1.0 : 0.0);
        (efficiency ? e_sum : p_sum) += load;
        load_sum += load;
        user_sum += user;
    }
    // Totals are averaged from the cores instead of drawn from curves of their own, so the
    // overall, cluster and core loads agree.
    const double cpu = load_sum / 8;
    put(frame, kCpuLoad, cpu);
    put(frame, kCpuUser, user_sum / 8);
    put(frame, kCpuSystem, (load_sum - user_sum) / 8);
    put(frame, kCpuCores, 8);
    put(frame, kCpuLoadAvg, curve(300, t / 10, 0.4, 0.3) * 2.5 + 1.5);
    put(frame, kClusterP, p_sum / 4);
    put(frame, kClusterE, e_sum / 4);

    const double total = kMemoryBytes;
    const double wired = 2405181685.76;  // 0.14 of the total
    // With the curve in 0 to 1, app memory is 0.30 to 0.42 of the total; the divided tick makes it
    // change every fifth sample.
    double app = (curve(400, t / 5, 0.5, 0.4) * 0.12 + 0.3) * total;
    double compressed = (curve(401, t / 7, 0.5, 0.5) * 0.04 + 0.05) * total;
    double cached = (curve(402, t / 9, 0.5, 0.5) * 0.05 + 0.25) * total;
    double used = app + wired + compressed;
    put(frame, kMemTotal, total);
    put(frame, kMemUsed, used);
    put(frame, kMemApp, app);
    put(frame, kMemWired, wired);
    put(frame, kMemCompressed, compressed);
    put(frame, kMemCached, cached);
    // With all curves at 1, used is 0.42 + 0.14 + 0.09 = 0.65 of the total and cached 0.30, which
    // leaves 0.05 free.
    put(frame, kMemFree, std::max(total - used - cached, 0.0));
    put(frame, kSwapUsed, 536870912.0);
    double ratio = used / total;
    put(frame, kPressure, ratio > 0.7 ? 1.0 : 0.0);
    put(frame, kAvailable, std::clamp(1.0 - ratio, 0.0, 1.0));
    // The amount of this tick goes into the total, and the total is what the frame gets, as for
    // the other counters.
    c[kC12PageIns] += curve(403, t, 0.2, 0.3) * 200;
    put(frame, kPageIns, c[kC12PageIns]);
    c[kC13PageOuts] += curve(404, t, 0.1, 0.2) * 20;
    put(frame, kPageOuts, c[kC13PageOuts]);

    double rd = curve(500, t, 0.08, 0.3) * 4e8;
    double wr = curve(501, t, 0.1, 0.3) * 1.5e8;
    c[kC0Disk0ReadBytes] += rd;
    c[kC1Disk0WrittenBytes] += wr;
    // Operations and busy time come from the same bytes, so they move together: 1e8 bytes read
    // count as about 1526 reads and 0.033 seconds.
    c[kC2Disk0ReadOps] += rd / 65536;
    c[kC3Disk0WriteOps] += wr / 65536;
    c[kC4Disk0ReadTime] += rd / 3e9;
    c[kC5Disk0WriteTime] += wr / 2e9;
    put(frame, kDisk0Read, c[kC0Disk0ReadBytes]);
    put(frame, kDisk0Write, c[kC1Disk0WrittenBytes]);
    put(frame, kDisk0ReadOps, c[kC2Disk0ReadOps]);
    put(frame, kDisk0WriteOps, c[kC3Disk0WriteOps]);
    put(frame, kDisk0ReadTime, c[kC4Disk0ReadTime]);
    put(frame, kDisk0WriteTime, c[kC5Disk0WriteTime]);

    double disk_read = c[kC0Disk0ReadBytes];
    double disk_write = c[kC1Disk0WrittenBytes];
    // Follows the described layout and not the tick, because the ids of these slots exist only in
    // that layout.
    if (hotplug_) {
        c[kC6Disk4ReadBytes] += curve(502, t, 0.2, 0.3) * 3e7;
        c[kC7Disk4WrittenBytes] += curve(503, t, 0.3, 0.3) * 6e7;
        put(frame, kDisk4Read, c[kC6Disk4ReadBytes]);
        put(frame, kDisk4Write, c[kC7Disk4WrittenBytes]);
        put(frame, kUsbTotal, 6.4e10);
        // Used and free both move by the bytes written and always add up to 6.4e10. In 120 ticks
        // of at most 6e7 bytes, free stays above 3.6e10.
        put(frame, kUsbUsed, c[kC7Disk4WrittenBytes] + 2e10);
        put(frame, kUsbFree, 4.4e10 - c[kC7Disk4WrittenBytes]);
        disk_read += c[kC6Disk4ReadBytes];
        disk_write += c[kC7Disk4WrittenBytes];
    }
    put(frame, kDiskRead, disk_read);
    put(frame, kDiskWrite, disk_write);

    put(frame, kRootTotal, 9.9466e11);
    // A thousandth of the bytes written stays on the volume. The two constants add up to the total
    // of 9.9466e11, so used plus free matches it.
    put(frame, kRootUsed, c[kC1Disk0WrittenBytes] / 1000 + 6.123e11);
    put(frame, kRootFree, 3.8236e11 - c[kC1Disk0WrittenBytes] / 1000);

    double rx = curve(600, t, 0.15, 0.4) * 1.2e7;
    double tx = curve(601, t, 0.2, 0.3) * 1.5e6;
    c[kC8ReceivedBytes] += rx;
    c[kC9SentBytes] += tx;
    c[kC10ReceivedPackets] += rx / 1400;
    c[kC11SentPackets] += tx / 600;
    put(frame, kNetRx, c[kC8ReceivedBytes]);
    put(frame, kNetTx, c[kC9SentBytes]);
    // The simulated machine has a single interface, so its counters equal the network totals.
    put(frame, kWifiRx, c[kC8ReceivedBytes]);
    put(frame, kWifiTx, c[kC9SentBytes]);
    put(frame, kWifiRxPackets, c[kC10ReceivedPackets]);
    put(frame, kWifiTxPackets, c[kC11SentPackets]);

    put(frame, kGpuLoad, curve(700, t, 0.15, 0.35));
    put(frame, kGpuMemory, curve(701, t / 4, 0.5, 0.5) * 6e8 + 1.2e9);

    // Loses 5e-5 per tick and would reach zero after 16400 ticks; the clamp holds it there.
    put(frame, kBatteryLevel, std::clamp(0.82 - static_cast<double>(t) * 5e-5, 0.0, 1.0));
    put(frame, kBatteryCharging, 0);
    // Tied to the CPU load: 6 W at no load, 20 W at full load, 10.2 W at 0.3.
    put(frame, kBatteryPower, cpu * 14 + 6);
    put(frame, kBatteryTemp, curve(800, t / 10, 0.5, 0.5) * 3 + 29);

    put(frame, kThermalState, cpu > 0.75 ? 1.0 : 0.0);
    // Counts a tick as one second and starts at 259200 seconds, which is three days.
    put(frame, kUptime, static_cast<double>(t + 259200));
}

namespace {

struct FakeProcess {
    const char* name;
    const char* user;
};

// The position of an entry matters: list() derives pid, parent, load and memory from the index, so
// reordering the table changes more than the names.
constexpr FakeProcess kProcesses[12] = {
    {"kernel_task", "root"}, {"WindowServer", "root"}, {"Safari", "user"}, {"Xcode", "user"},
    {"Mail", "user"},        {"Music", "user"},        {"mds_stores", "root"}, {"Finder", "user"},
    {"Orvek", "user"},       {"Slack", "user"},        {"Terminal", "user"},   {"launchd", "root"},
};

}  // namespace

void FakeProcessSource::list(std::vector<ProcessInfo>& out, int64_t /*now_ms*/) {
    // Time comes from the source's own call count, so the clock argument has no influence on the
    // result.
    const uint64_t t = tick_++;
    out.clear();
    out.reserve(std::size(kProcesses));
    for (uint32_t i = 0; i < std::size(kProcesses); ++i) {
        ProcessInfo p;
        p.name = kProcesses[i].name;
        if (i != 0) p.path = "/Applications/" + p.name + ".app";
        // Pids stay the same from call to call: index 0 has pid 0, index 11 has pid 1, and index 2
        // has 300 + 74 = 374.
        p.pid = i == 0 ? 0 : i == 11 ? 1 : 300 + 37 * i;
        // Entries 2 to 10 are children of pid 1, which is the last entry of the table.
        p.ppid = i >= 2 && i <= 10 ? 1 : 0;
        p.user = kProcesses[i].user;
        p.flags = p.user == "root" ? kProcessSystem : 0;
        // The first call sets no CPU or disk rates, just as a real rate needs two readings.
        if (t != 0) {
            double phase = static_cast<double>(mix(seed_ + i + kGolden) % 628) / 100.0;
            // The load falls with the index, with extra for entries 2 and 3. Entry 3 has 0.036 +
            // 0.35 = 0.386, and the sine moves it between 0.4 and 1.6 times that, about 0.15 to
            // 0.62.
            double base = static_cast<double>(12 - i) * 0.004 + (i == 2 ? 0.12 : 0.0) + (i == 3 ? 0.35 : 0.0);
            p.cpu = std::max((portable_sin(0.4 * static_cast<double>(t) + phase) * 0.6 + 1.0) * base, 0.0);
            p.disk_read = (i % 3) * 100000.0;
            p.disk_write = (i % 4) * 50000.0;
        }
        // Falls by 90 MiB per entry, from 1140 MiB to 150 MiB. The arithmetic is unsigned, so a
        // table of more than 13 entries would wrap here.
        p.working_set = (1140 - 90 * uint64_t{i}) * 1024 * 1024;
        p.private_bytes = p.working_set * 3 / 4;
        // Has to follow the block that sets cpu, from which it is derived.
        p.aux_load = 8 * p.cpu;
        p.threads = 3 * i + 4;
        out.push_back(std::move(p));
    }
}

}  // namespace zt

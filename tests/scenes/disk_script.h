// A scripted disk source for the disk scene's tests and benchmark: the
// totals, disks and volumes it is given, as instant values. A NaN figure
// has no key. With `wave` the values swing around the given ones from
// frame to frame, so charts have something to draw.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "core/catalogue.h"
#include "core/monitor.h"

namespace zt::test {

// Throughput has defaults, while operations and times start as NaN. A disk given just a device
// name therefore publishes its read and write keys and nothing else.
struct DiskSpec {
    std::string device;
    std::string label = "";  // of the ".read" key; "-": "<device> read"
    double read = 3e6;
    double write = 1e6;
    double read_ops = std::numeric_limits<double>::quiet_NaN();
    double write_ops = std::numeric_limits<double>::quiet_NaN();
    double read_time = std::numeric_limits<double>::quiet_NaN();
    double write_time = std::numeric_limits<double>::quiet_NaN();
};

struct VolumeSpec {
    std::string name;
    std::string label;
    double total = 1e11;
    double used = 4e10;
    double free = 6e10;
};

// The totals are set on their own and not summed from the disks: by default the total read is 0
// even when a disk reads 3e6.
struct DiskScript {
    double total_read = 0.0;
    double total_write = 2e6;
    std::vector<DiskSpec> disks;
    std::vector<VolumeSpec> volumes;
    bool wave = false;
};

class ScriptedDisks : public Backend {
public:
    explicit ScriptedDisks(DiskScript s) : script_(std::move(s)) {}
    const char* name() const override { return "disks"; }
    void describe(Catalogue& c) override {
        // Starting afresh keeps a repeated describe() from leaving ids of an earlier catalogue
        // that sample() would go on writing.
        values_.clear();
        add(c, "disk.read", "Disk read", MetricUnit::BytesPerSecond, MetricGroup::System, script_.total_read);
        add(c, "disk.write", "Disk write", MetricUnit::BytesPerSecond, MetricGroup::System, script_.total_write);
        for (const DiskSpec& d : script_.disks) {
            const std::string base = "disk." + d.device;
            // The "-" marker turns device "d0" into "d0 read". Any other text is used as it is,
            // and an empty label stays empty, so a test can see how the scene copes without one.
            const std::string label = d.label == "-" ? d.device + " read" : d.label;
            add(c, base + ".read", label, MetricUnit::BytesPerSecond, MetricGroup::Disk, d.read);
            add(c, base + ".write", d.device + " write", MetricUnit::BytesPerSecond, MetricGroup::Disk, d.write);
            add(c, base + ".read_ops", "reads", MetricUnit::PerSecond, MetricGroup::Disk, d.read_ops);
            add(c, base + ".write_ops", "writes", MetricUnit::PerSecond, MetricGroup::Disk, d.write_ops);
            add(c, base + ".read_time", "read time", MetricUnit::Seconds, MetricGroup::Disk, d.read_time);
            add(c, base + ".write_time", "write time", MetricUnit::Seconds, MetricGroup::Disk, d.write_time);
        }
        for (const VolumeSpec& v : script_.volumes) {
            const std::string stem = "volume." + v.name;
            add(c, stem + ".total", v.label, MetricUnit::Bytes, MetricGroup::Volume, v.total);
            add(c, stem + ".used", v.label + " used", MetricUnit::Bytes, MetricGroup::Volume, v.used);
            add(c, stem + ".free", v.label + " free", MetricUnit::Bytes, MetricGroup::Volume, v.free);
        }
    }
    void sample(SampleFrame& frame) override {
        ++frames_;
        for (auto [id, v] : values_) {
            // The factor stays between 0.5 and 1.5, so a read rate of 3e6 moves between 1.5e6 and
            // 4.5e6, and a value of 0 stays 0. Adding the id shifts the phase, which keeps the
            // metrics from moving in step. The frame counter rather than a clock drives the wave,
            // so runs repeat exactly.
            const double k = script_.wave ? 1.0 + 0.5 * std::sin(0.3 * double(frames_) + double(id)) : 1.0;
            frame.set(id, v * k);
        }
    }

private:
    void add(Catalogue& c, const std::string& key, const std::string& label, MetricUnit unit, MetricGroup group,
             double value) {
        // Returning before the catalogue is touched is what makes a NaN figure absent: it gets
        // neither a key nor an entry in values_, so sample() never writes it.
        if (std::isnan(value)) return;
        const uint32_t id = c.add(
            make_metric_descriptor(key, label, unit, MetricKind::Value, group, "", 0, 0, RecordedRule::kAll));
        // Id and value are stored as a pair because skipped figures would put a separate list of
        // ids out of step with the script.
        values_.emplace_back(id, value);
    }
    DiskScript script_;
    std::vector<std::pair<uint32_t, double>> values_;
    int64_t frames_ = 0;
};

// A step-mode monitor over the script, polled `polls` times.
inline std::unique_ptr<Monitor> disk_script_monitor(DiskScript s, int polls) {
    std::vector<std::unique_ptr<Backend>> b;
    // The script is moved into the backend, and the backend list into the configuration, so the
    // monitor ends up owning both.
    b.push_back(std::make_unique<ScriptedDisks>(std::move(s)));
    MonitorConfig c;
    c.trace_speed = 0.0;
    c.processes_enabled = false;
    c.backends = std::move(b);
    auto m = std::make_unique<Monitor>(std::move(c));
    zt_monitor_status st{};
    // The status is overwritten by each poll and not looked at. With polls at 0 the monitor is
    // returned before any poll.
    for (int i = 0; i < polls; ++i) m->poll(st);
    return m;
}

// n disks "d0".. labelled "<device> read" and k volumes "v0"..
inline DiskScript many_disks(int n, int k) {
    // A count of zero or less adds nothing of that kind. Volumes keep the default sizes, 4e10 used
    // and 6e10 free of 1e11, and the totals keep theirs however many disks there are.
    DiskScript s;
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%d", i);
        DiskSpec d;
        d.device = name;
        // Selects the label that describe() builds from the device name.
        d.label.push_back('-');
        s.disks.push_back(d);
    }
    for (int i = 0; i < k; ++i) {
        char name[32], label[32];
        std::snprintf(name, sizeof name, "v%d", i);
        std::snprintf(label, sizeof label, "Volume %d", i);
        VolumeSpec v;
        v.name = name;
        v.label = label;
        s.volumes.push_back(v);
    }
    return s;
}

}  // namespace zt::test

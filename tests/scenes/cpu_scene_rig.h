// What the processor scene's tests share: scripted processor metrics and
// process lists, and the scene rig with map labels on.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue.h"
#include "scenes/cpu_scene.h"
#include "scene_rig.h"
#include "view/kit_fixture.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::test {

// Fixed metrics: every key with its label and constant value.
class KeyedSource : public Backend {
public:
    // Only the key, label and value are scripted. describe() leaves the rest of the descriptor,
    // such as its unit, at the defaults.
    struct Metric {
        std::string key;
        std::string label;
        double value = 0.0;
    };
    explicit KeyedSource(std::vector<Metric> metrics) : metrics_(std::move(metrics)) {}
    const char* name() const override { return "keyed"; }
    void describe(Catalogue& catalogue) override {
        // Clearing first lets describe() run again without keeping ids from an earlier catalogue.
        // Afterwards ids_ runs parallel to metrics_, and sample() relies on that to pair the i-th
        // id with the i-th value.
        ids_.clear();
        for (const Metric& m : metrics_) {
            MetricDescriptor d;
            d.key = m.key;
            d.label = m.label;
            ids_.push_back(catalogue.add(d));
        }
    }
    void sample(SampleFrame& frame) override {
        // Looping over ids_ rather than metrics_ means that a frame sampled before describe() gets
        // no values, instead of an index past the end.
        for (size_t i = 0; i < ids_.size(); ++i) frame.set(ids_[i], metrics_[i].value);
    }

private:
    std::vector<Metric> metrics_;
    std::vector<uint32_t> ids_;
};

// The same process list on every sample.
class FixedProcesses : public ProcessSource {
public:
    explicit FixedProcesses(std::vector<ProcessInfo> list) : list_(std::move(list)) {}
    void list(std::vector<ProcessInfo>& out, int64_t) override { out = list_; }

private:
    std::vector<ProcessInfo> list_;
};

inline std::unique_ptr<Monitor> keyed_monitor(std::vector<KeyedSource::Metric> metrics,
                                              std::vector<ProcessInfo> processes = {}, int polls = 3) {
    std::vector<std::unique_ptr<Backend>> backends;
    backends.push_back(std::make_unique<KeyedSource>(std::move(metrics)));
    std::unique_ptr<ProcessSource> ps;
    // With no processes the source stays null, which differs from a source that reports an empty
    // list.
    if (!processes.empty()) ps = std::make_unique<FixedProcesses>(std::move(processes));
    return scripted_monitor(std::move(backends), std::move(ps), polls);
}

class CpuRig : public SceneRig {
protected:
    void SetUp() override {
        SceneRig::SetUp();
        // Set after the base SetUp so that nothing done there can undo the option.
        canvas.options.map_labels = 1;
    }

    // The cast is unchecked, so the processor scene must already be installed, through shoot_cpu()
    // or open(). The reference is to the live scene: copy a rectangle out of it to compare across
    // draws.
    view::CpuScene& cpu() { return static_cast<view::CpuScene&>(*canvas.scene); }

    // Installs the processor scene at `shot` and draws it once.
    Picture shoot_cpu(const SceneShot& shot) { return shoot_scene(ZT_SCENE_CPU, shot); }

    std::vector<zt_view_item> items() {
        std::vector<zt_view_item> out;
        canvas.scene->items(out);
        return out;
    }
    std::vector<zt_view_item> hidden_items() {
        std::vector<zt_view_item> out;
        canvas.scene->hidden_items(out);
        return out;
    }
    // Hit-tests at (x, y) and returns the record whatever the outcome. The scene's own return
    // value goes to `answered` when a pointer is given, so a test can check the two separately.
    zt_view_hit hit(float x, float y, bool* answered = nullptr) {
        zt_view_hit h;
        std::memset(&h, 0x5A, sizeof h);  // the scene must clear it
        const bool a = canvas.scene->hit_test(x, y, h);
        if (answered) *answered = a;
        return h;
    }
    const view::Color& colour(int i) const { return canvas.theme.colors[i]; }
};

}  // namespace zt::test

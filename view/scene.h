// The scene contract: every map presentation derives from Scene, and the
// view knows scenes only through its sixteen slots, in this order, all
// called on the view thread.
//
// Per frame the view calls is_animating, advance, is_animating, and when it
// draws wants_depth and render; update comes first on a frame with new
// data (or a resync). configure and resize come only from the view's
// setters; on_pointer, hit_test, on_key, items and hidden_items from input
// and item calls. A scene lives from its factory to its replacement (after
// the cross-fade capture) or the view's end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "view/view_records.h"
#include "zenthora.h"

namespace zt::view {

class SceneSource;
struct RenderContext;

class Scene {
public:
    virtual ~Scene() = default;
    // ZT_SCENE_*: the same kind reconfigures instead of replacing.
    virtual uint32_t kind() const = 0;
    // A full record, window_s already at least 1.
    virtual void configure(const zt_scene_options& options) = 0;
    // New data, a new catalogue or a resync. `animation_s` is the sample
    // period while motion is on, 0 on a resync or without motion.
    virtual void update(SceneSource& source, double animation_s) = 0;
    // Every frame, also while hidden; dt >= 0. True while something moves.
    virtual bool advance(double dt) = 0;
    virtual void render(const RenderContext& ctx) = 0;
    // True: the view draws this scene through its multisampled depth pass.
    virtual bool wants_depth() const = 0;
    // A camera or presentation animation runs (the view paces at 1/60 s).
    virtual bool is_animating() const = 0;
    // The scene scrolls a time axis.
    virtual bool has_history() const = 0;
    // Logical width of the scrolling history.
    virtual float history_width() const = 0;
    // Appends the accessible items; the view empties the vector first.
    virtual void items(std::vector<zt_view_item>& out) = 0;
    // The same while the view is hidden.
    virtual void hidden_items(std::vector<zt_view_item>& out) = 0;
    // Fills the hover record (zeroed by the view) for a logical point.
    virtual bool hit_test(float x, float y, zt_view_hit& hit) = 0;
    // True when a redraw is needed.
    virtual bool on_pointer(const zt_pointer_event& event) = 0;
    virtual bool on_key(const zt_key_event& event) = 0;
    // Logical size: pixels / scale.
    virtual void resize(float width, float height) = 0;

    // The record last given to configure, kept whole.
    zt_scene_options options = kDefaultSceneOptions;
    // Logical size, 0 by 0 until the first resize.
    float width = 0.0f;
    float height = 0.0f;

    // The history window in milliseconds, at least one second.
    double window_ms() const { return double(options.window_s < 1 ? 1 : options.window_s) * 1000.0; }
};

// A new scene of a kind, or null for a kind without a scene (5 to 8 and
// anything above 10, and kinds whose scene is not built yet). Out of
// memory throws.
std::unique_ptr<Scene> make_scene(uint32_t kind);

// The factories of the six scenes, each defined beside its scene.
std::unique_ptr<Scene> make_overview_scene();
std::unique_ptr<Scene> make_cpu_scene();
std::unique_ptr<Scene> make_memory_scene();
std::unique_ptr<Scene> make_disks_scene();
std::unique_ptr<Scene> make_network_scene();
std::unique_ptr<Scene> make_mini_scene();

}  // namespace zt::view

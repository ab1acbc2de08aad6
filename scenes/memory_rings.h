// MemoryRings: the 3-D stage of the memory scene. Physical memory drawn as
// concentric rings, seen flat from above or tilted: the outer ring is cut
// into one sector per composition part (the first part further into slices
// for the largest processes), the inner ring shows the in-use share in heat
// colours, the hub carries the used bytes, and a halo marks a rise of the
// pressure level. The sector under the pointer is the hover; it gets an
// outline and a card.
//
// The memory scene drives it: rebuild from its update, advance from its
// advance, draw and draw_hover_card from its render, pick from its hit
// test, on_pointer from its input. Pointer events between frames work on
// what the last draw left. View thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scenes/scene_helpers.h"
#include "view/color.h"
#include "view/orbit_camera.h"
#include "view/rect.h"
#include "zenthora.h"

namespace zt::view {

struct RenderContext;
struct ResolvedTheme;

inline constexpr uint32_t kMemoryParts = 5;
// Process rows that may get a slice of the first part.
inline constexpr size_t kMaxProcessSlices = 6;

struct MemoryProcessRow {
    uint32_t pid = 0;
    std::string name;
    double bytes = 0.0;
};

// What the scene reads at every update. Two models: the Windows one has
// only parts 0 (in use) and 4 (available) and no process slices.
struct MemoryModel {
    uint8_t windows_model = 0;
    double total = 0.0;  // bytes; 0 when unknown
    double part_values[kMemoryParts] = {};  // bytes; NaN when unknown
    int32_t part_ids[kMemoryParts] = {-1, -1, -1, -1, -1};
    double in_use_share = 0.0;  // NaN when unknown
    int32_t share_id = -1;
    int32_t pressure_level = -1;  // 0 normal, 1 warning, 2 critical, -1 unknown
    std::vector<MemoryProcessRow> processes;  // largest first
};

// A process slice as the stage keeps it, also while it fades out.
struct MemoryProcessSector {
    uint32_t pid = 0;
    std::string name;
    double bytes = 0.0;  // the last figure handed in
    Tween share;         // fraction of the total
    uint8_t seen = 0;    // found by the last rebuild
};

// Static UTF-8 names: the detailed model's five parts, or "In use" and
// "Available" (empty for the parts the Windows model does not have).
const char* memory_part_name(uint32_t part, bool windows_model);
// Theme colour 24 + part, 28 for anything past part 3.
Color memory_part_color(const ResolvedTheme& theme, uint32_t part);
// "Normal", "Warning", "Critical", or "–".
const char* pressure_level_name(int32_t level);

class MemoryRings {
public:
    // A sector drawn in the last frame: the solid the pick tests and what
    // it stands for.
    struct RingSector {
        view::RingSector shape;
        zt_view_hit hit{};
    };

    MemoryRings();

    // Takes the scene's model: the shares retarget over anim_s, slices
    // come, move and fade, and a rise of the pressure level pulses.
    void rebuild(MemoryModel model, bool animate, double anim_s);
    // True while the camera or any tween still runs.
    bool advance(double dt);
    // The nearest sector under a logical point of the last draw; `out` is
    // zeroed first.
    bool pick(zt_view_hit& out, float x, float y) const;
    // Drag turns (3-D only), the wheel zooms (3-D only), moves update the
    // hover. True when a redraw is needed.
    bool on_pointer(const zt_pointer_event& event, uint8_t motion);
    // Queues the rings into `viewport` (patches, then the hub's texts,
    // clipped to `clip`) and rebuilds the sectors and screen bounds.
    void draw(const RenderContext& ctx, const Rect& viewport, const Rect& clip);
    // The card of the hovered sector, kept inside `bounds`; nothing while
    // dragging or when the hovered sector is not drawn.
    void draw_hover_card(const RenderContext& ctx, const Rect& bounds);

    OrbitCamera camera;
    MemoryModel model;
    Tween part_shares[kMemoryParts];
    Tween in_use_tween;
    std::vector<MemoryProcessSector> process_sectors;  // in the order first seen
    Tween pulse;  // halo strength, 1 falling to 0
    int32_t last_pressure_level = -1;
    Rect viewport;
    Rect screen_bounds;
    CameraPose pose;
    std::vector<RingSector> sectors;
    double centre_x = 0.0;
    double centre_y = 0.0;
    double radius = 1.0;
    zt_view_hit hover{};
    uint8_t dragging = 0;
    float last_x = 0.0f;
    float last_y = 0.0f;

private:
    void draw_centre_texts(const RenderContext& ctx, double t, const Rect& clip);
    // The first drawn sector that denotes the same one as `hit`, or null.
    const RingSector* find_sector(const zt_view_hit& hit) const;

    // Text scratch kept between draws so a steady frame allocates nothing.
    std::string value_text_;
    std::string total_text_;
    std::string status_text_;
    std::string card_value_;
    std::string card_detail_;
    // Height range of the sectors of the last draw, for the pick.
    double lowest_ = 0.0;
    double highest_ = 0.0;
};

}  // namespace zt::view

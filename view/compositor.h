// The strip and tile compositor: a scene's scrolling charts, recorded as
// strips, are cut into time tiles on a grid fixed in time; each tile is
// rendered once into a target of its own, and a plan tells a backend where
// every tile and every head dot stands now and where it will stand when
// the next sample arrives. Between samples nothing is redrawn: whoever
// composes the plan slides the tiles. A tile renders again only when its
// content hash changes, and hashing looks at two samples per series.
//
// The compositor talks to its surface through a CompositorBackend. The
// only one here is the OffscreenBackend, which keeps targets and the last
// plan for an off-screen view whose compositing was forced; composing a
// plan onto a surface is left to whoever reads pending() and find_target().
//
// View thread only, like the view that owns it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "view/chart_strips.h"
#include "view/gfx/gfx.h"

namespace zt::view {

class FontSet;
class MapRenderer;
class MapText;
struct ResolvedTheme;

// A render target the backend made for one tile.
struct TileTarget {
    int32_t id = 0;
    uint32_t width = 0;  // pixels
    uint32_t height = 0;
    uint16_t frame_buffer = gfx::kInvalidHandle;
    uint16_t color = gfx::kInvalidHandle;
};

// A tile of a strip's time grid.
struct TimeTile : TileTarget {
    int64_t index = 0;  // on the strip's grid
    uint64_t hash = 0;
    bool needed = false;        // inside the current window
    bool valid = false;         // rendered for the current hash
    bool holds_picture = false;  // its target holds a rendered or stale picture
};

// The square that holds one series' head dot.
struct DotTile : TileTarget {
    uint64_t hash = 0;
    float sub_x = 0.0f;  // sub-pixel offsets of the dot, kept from the tile's making
    float sub_y = 0.0f;
    bool valid = false;
    bool holds_picture = false;
};

// The pixel layout of one strip.
struct StripGeometry {
    int32_t x = 0;  // device pixels, clamped to the surface
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    float scale = 1.0f;
    double px_per_ms = 0.0;
    double right_edge = 0.0;  // the strip's right edge, pixels from x
    int32_t tile_width = 0;   // pixels
    double tile_ms = 0.0;
    double origin = 0.0;  // Unix ms at which tile 0 of the grid begins
    int32_t margin = 0;   // pixels drawn beyond each side of a tile
};

struct StripState {
    uint32_t id = 0;
    uint64_t layout_hash = 0;
    StripGeometry geometry;
    std::vector<TimeTile> tiles;
    std::vector<DotTile> dots;
    bool seen = false;  // met in the current update
};

// Where a tile stands. A time tile's x is relative to its strip's
// rectangle and its y is 0; a dot's position is in absolute pixels.
struct PlanTile {
    int32_t id = 0;  // target id
    double x0 = 0.0;  // now
    double y0 = 0.0;
    double x1 = 0.0;  // when the next sample arrives
    double y1 = 0.0;
    uint8_t visible = 0;
};

struct PlanStrip {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    std::vector<PlanTile> tiles;
};

struct CompositorPlan {
    std::vector<PlanStrip> strips;
    std::vector<PlanTile> dots;
    double seconds_to_next = 0.0;
    float scale = 1.0f;
    int32_t width = 0;  // surface pixels
    int32_t height = 0;
};

// A queued rendering of one tile.
struct TileJob {
    int32_t state = 0;
    int32_t tile = 0;
    uint8_t kind = 0;     // 0 time tile, 1 dot
    uint8_t discard = 0;  // clear instead of render
    int32_t strip = 0;    // index into the last update's strips
};

class CompositorBackend {
public:
    virtual ~CompositorBackend() = default;
    // Makes a render target of that size for target.id; false when none
    // can be had.
    virtual bool acquire_target(TileTarget& target, uint32_t width, uint32_t height) = 0;
    virtual void release_target(TileTarget& target) = 0;
    // Takes a published plan; `changed` is false when only the dots and
    // the time to the next sample differ from the last plan in layout.
    virtual void present(const CompositorPlan& plan, bool changed) = 0;
    virtual void clear_pending() = 0;
    // For the party that composes the tiles; the compositor never asks.
    virtual const CompositorPlan* pending() const = 0;
    virtual const TileTarget* find_target(int32_t id) const = 0;
};

// Targets and the last plan of an off-screen view.
class OffscreenBackend final : public CompositorBackend {
public:
    OffscreenBackend() = default;
    ~OffscreenBackend() override;
    OffscreenBackend(const OffscreenBackend&) = delete;
    OffscreenBackend& operator=(const OffscreenBackend&) = delete;

    // A BGRA8 render texture and a frame buffer that owns it. A failure
    // leaves both handles 0xFFFF.
    bool acquire_target(TileTarget& target, uint32_t width, uint32_t height) override;
    void release_target(TileTarget& target) override;
    void present(const CompositorPlan& plan, bool changed) override;
    void clear_pending() override { pending_ = false; }
    const CompositorPlan* pending() const override { return pending_ ? &plan_ : nullptr; }
    const TileTarget* find_target(int32_t id) const override;

private:
    std::map<int32_t, TileTarget> targets_;
    CompositorPlan plan_;
    bool pending_ = false;
};

std::unique_ptr<CompositorBackend> make_offscreen_backend();

// The strip's pixel layout on a surface of width x height pixels, with
// tiles of `fraction` of its width and the grid anchored at `end_ms`.
// Nothing for an empty window, width or value range, a scale not above 0,
// a position, width, window or scale not finite, or a strip narrower than
// 2 or lower than 1 pixel on the surface.
std::optional<StripGeometry> strip_geometry(const ChartStrip& strip, int32_t width, int32_t height, float scale,
                                            double fraction, double end_ms);

// FNV-1a 64 over bytes, from `h` (the start value when not given).
inline constexpr uint64_t kFnvStart = 0x14650fb0739d0383ull;
inline constexpr uint64_t kFnvPrime = 0x100000001b3ull;
uint64_t fnv1a(const void* data, size_t size, uint64_t h = kFnvStart);

uint64_t strip_layout_hash(const StripGeometry& g);
// What tile `index` of the strip shows: the shapes' kinds and styles and,
// per series, the last sample inside the tile's window (with margin) and
// the first after it. Samples are only appended, so those two stand for
// the tile's whole content.
uint64_t tile_content_hash(const ChartStrip& strip, const StripGeometry& g, int64_t index);
uint64_t dot_content_hash(const StripDot& dot, const ResolvedTheme& theme, float scale);

class Compositor {
public:
    static constexpr double kTileFraction = 0.25;
    static constexpr size_t kMaxTilesPerStrip = 12;
    static constexpr int32_t kTilesPerRender = 64;
    static constexpr double kStripEqualPixels = 0.001;
    static constexpr double kPlanEqualPixels = 0.01;
    static constexpr double kFloorTolerance = 1e-7;

    explicit Compositor(std::unique_ptr<CompositorBackend> backend);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Plans the recorded strips on a surface of width x height pixels with
    // `ms_to_next` until the next sample; queues the tiles and dots whose
    // content changed. False, with the plan not to be trusted, when a strip
    // moved within the recording, is degenerate, needs more than 12 tiles,
    // or a target cannot be made; the next update plans afresh.
    bool update(const StripRecorder& strips, int32_t width, int32_t height, const ResolvedTheme& theme,
                double ms_to_next, double sample_period_ms, float scale);
    // Presents the current plan unless (without force) it equals the last
    // one published.
    void publish(bool force);
    // Renders up to n queued jobs, newest first, on views first_id,
    // first_id + 1, ...; answers the number still queued.
    int32_t render_tiles(MapRenderer& renderer, MapText& text, const FontSet& fonts, const ResolvedTheme& theme,
                         uint16_t first_id, int32_t n);
    // Queues a clearing for every tile that holds a picture; answers the
    // number of queued jobs.
    int32_t queue_dirty_tiles();
    bool has_dirty_tiles() const;
    // Drops a published plan from the backend.
    void flush_backend();
    // Flushes, releases every target and forgets every strip and job.
    void release_all();

    const CompositorBackend& backend() const { return *backend_; }
    const std::vector<StripState>& states() const { return states_; }
    const std::vector<TileJob>& jobs() const { return jobs_; }
    const CompositorPlan& plan() const { return plan_; }
    const CompositorPlan& published_plan() const { return published_plan_; }
    bool published() const { return published_; }

    // Counters: strips, time tiles and dot tiles of the last update; tiles
    // rendered ever.
    uint32_t strip_count = 0;
    uint32_t time_tile_count = 0;
    uint32_t dot_tile_count = 0;
    uint32_t time_tiles_rendered = 0;
    uint32_t dot_tiles_rendered = 0;
    uint32_t publishes = 0;
    uint32_t unchanged_publishes = 0;

private:
    // update's steps after the first; false leaves jobs the caller drops.
    bool plan_update(const StripRecorder& recording, int32_t width, int32_t height, const ResolvedTheme& theme,
                     double ms_to_next, double sample_period_ms, float scale);
    void release_tiles(StripState& state);
    void render_time_tile(MapRenderer& renderer, gfx::ViewId id, const TileJob& job);
    void render_dot_tile(MapRenderer& renderer, MapText& text, const FontSet& fonts, const ResolvedTheme& theme,
                         gfx::ViewId id, const TileJob& job);

    std::unique_ptr<CompositorBackend> backend_;
    std::vector<StripState> states_;
    std::vector<ChartStrip> strips_;  // those of the last update
    std::vector<TileJob> jobs_;
    CompositorPlan plan_;
    CompositorPlan published_plan_;
    bool published_ = false;
    int32_t next_target_id_ = 1;
};

}  // namespace zt::view

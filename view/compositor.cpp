// The compositor's planning, hashing, tile rendering and the off-screen
// backend.
#include "view/compositor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::view {

// Turns recorded chart strips into reusable picture tiles and a plan of where those tiles stand.
// An update copies the strips, matches them to states kept from earlier updates, picks the grid
// tiles the time window needs and queues a job where a content hash changed. Rendering then draws
// queued jobs into targets the backend made, and publishing hands the plan to that backend. Jobs
// are plain indices into the states and the copied strips, so both must stay as the update left
// them until the jobs are run or dropped.
static_assert(std::endian::native == std::endian::little, "the hashes read values as little-endian bytes");

namespace {

constexpr double kDotRadius = 9.0;        // logical units; a dot tile is twice that, rounded up in pixels
constexpr double kMarginUnits = 3.0;      // logical units of margin on each side of a tile
constexpr int32_t kMinMargin = 2;         // pixels
constexpr int32_t kMinTileWidth = 16;     // pixels
constexpr float kStripSlack = 2.0f;       // logical units above and below the recorded shapes
// A dot at or below this opacity keeps its target but is planned as invisible.
constexpr float kVisibleOpacity = 0.002f;

// An FNV-1a accumulator over the bytes of plain values.
struct Fnv {
    uint64_t h = kFnvStart;
    template <typename T>
    void add(const T& v) {
        // Hashes the value's raw bytes, so a type with padding must not come through here; structs
        // get an overload that adds their fields one by one. 0.0 and -0.0 have different bytes and
        // so hash differently, though they compare equal.
        h = fnv1a(&v, sizeof v, h);
    }
    void add(const Color& c) {
        add(c.r);
        add(c.g);
        add(c.b);
        add(c.a);
    }
    void add(bool b) { add(uint8_t(b ? 1 : 0)); }
    void add(const SeriesSample& s) {
        add(s.t);
        add(s.v);
    }
};

double frac(double x) { return x - std::floor(x); }

// The value must not be NaN, which std::clamp passes through and which has no int32_t value.
// strip_geometry rejects non-finite input before it calls this.
int32_t clamp_pixel(double v, int32_t limit) { return int32_t(std::clamp(v, 0.0, double(limit))); }

// The side is even, so half of it is a whole number of pixels and a tile can be centred on a pixel
// position. At scale 1.25 the radius is 11.25, rounded up to 12, and the side is 24.
int32_t dot_side(float scale) { return 2 * int32_t(std::ceil(kDotRadius * double(scale))); }

// The tolerance lifts a quotient that rounding left just under a whole number: 2.99999999 gives 3,
// not 2. Without it a window edge lying on a grid boundary could flip between two tiles from one
// update to the next.
int64_t grid_floor(double x) { return int64_t(std::floor(x + Compositor::kFloorTolerance)); }

gfx::FrameBufferHandle frame_buffer_of(const TileTarget& t) { return gfx::FrameBufferHandle{t.frame_buffer}; }

// The first sample at or after t; samples are in time order.
size_t first_at_or_after(const std::vector<SeriesSample>& s, double t) {
    return size_t(std::lower_bound(s.begin(), s.end(), t,
                                   [](const SeriesSample& a, double b) { return a.t < b; }) -
                  s.begin());
}

// A sample exactly at t counts as not after it. Together with first_at_or_after this makes a
// tile's window closed at both ends.
size_t first_after(const std::vector<SeriesSample>& s, double t) {
    return size_t(std::upper_bound(s.begin(), s.end(), t,
                                   [](double a, const SeriesSample& b) { return a < b.t; }) -
                  s.begin());
}

}  // namespace

uint64_t fnv1a(const void* data, size_t size, uint64_t h) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

// ---- the off-screen backend

OffscreenBackend::~OffscreenBackend() {
    // The frame buffers own their textures, so destroying the frame buffer frees both.
    for (auto& [id, target] : targets_)
        if (target.frame_buffer != gfx::kInvalidHandle) gfx::destroy(frame_buffer_of(target));
}

bool OffscreenBackend::acquire_target(TileTarget& target, uint32_t width, uint32_t height) {
    const gfx::TextureHandle color = gfx::createTexture2D(uint16_t(width), uint16_t(height), false, 1,
                                                          gfx::TextureFormat::BGRA8, gfx::kTextureRt);
    if (!gfx::isValid(color)) return false;
    const gfx::FrameBufferHandle fb = gfx::createFrameBuffer(1, &color, true);
    // The texture has no owner until the frame buffer exists, so it must be destroyed here or it
    // would leak.
    if (!gfx::isValid(fb)) {
        gfx::destroy(color);
        target.frame_buffer = gfx::kInvalidHandle;
        target.color = gfx::kInvalidHandle;
        return false;
    }
    target.width = width;
    target.height = height;
    target.frame_buffer = fb.idx;
    target.color = color.idx;
    // The map holds a copy keyed by id, which is what find_target answers with. Ids must therefore
    // be unique among live targets; the compositor draws them from a counter it does not reset.
    targets_[target.id] = target;
    return true;
}

void OffscreenBackend::release_target(TileTarget& target) {
    if (target.frame_buffer != gfx::kInvalidHandle) gfx::destroy(frame_buffer_of(target));
    targets_.erase(target.id);
    // Invalid handles make a second release of the same target harmless, since the destroy above
    // is then skipped.
    target.frame_buffer = gfx::kInvalidHandle;
    target.color = gfx::kInvalidHandle;
}

void OffscreenBackend::present(const CompositorPlan& plan, bool changed) {
    if (!changed && plan_.strips.size() == plan.strips.size()) {
        plan_.dots = plan.dots;
        plan_.seconds_to_next = plan.seconds_to_next;
    } else {
        plan_ = plan;
    }
    pending_ = true;
}

const TileTarget* OffscreenBackend::find_target(int32_t id) const {
    // Null for an id already released, which a plan presented before the release may still name.
    const auto it = targets_.find(id);
    return it == targets_.end() ? nullptr : &it->second;
}

std::unique_ptr<CompositorBackend> make_offscreen_backend() { return std::make_unique<OffscreenBackend>(); }

// ---- geometry and hashes

std::optional<StripGeometry> strip_geometry(const ChartStrip& strip, int32_t width, int32_t height, float scale,
                                            double fraction, double end_ms) {
    // The comparisons are written as negated positives so that NaN fails them too.
    if (!(strip.t1 - strip.t0 > 0.0) || !(strip.w > 0.0f) || !(strip.ymax >= strip.ymin) || !(scale > 0.0f))
        return std::nullopt;
    // Pixel positions of endless or undefined values would not fit an int.
    if (!std::isfinite(strip.x) || !std::isfinite(strip.w) || !std::isfinite(strip.t1 - strip.t0) ||
        !std::isfinite(scale))
        return std::nullopt;
    StripGeometry g;
    const double left = double(strip.x) * scale;
    const double span = double(strip.w) * scale;
    // Left and right edges are rounded separately and the width is their difference, so strips
    // that share an edge meet without a gap or overlap. Top and bottom are rounded outwards below,
    // so no part of the recorded height is cut off.
    g.x = clamp_pixel(std::round(left), width);
    g.w = clamp_pixel(std::round(left + span), width) - g.x;
    g.y = clamp_pixel(std::floor(double(strip.ymin - kStripSlack) * scale), height);
    g.h = clamp_pixel(std::ceil(double(strip.ymax + kStripSlack) * scale), height) - g.y;
    if (g.w < 2 || g.h < 1) return std::nullopt;
    g.scale = scale;
    // Taken from the unrounded span, not from g.w, so that time keeps its true scale when the
    // strip is rounded or partly off the surface.
    g.px_per_ms = span / (strip.t1 - strip.t0);
    // Neither rounded nor clamped. With left 10.4 and span 300.5, x is 10, w is 301 and the right
    // edge is 300.9.
    g.right_edge = left + span - g.x;
    g.tile_width = std::max(int32_t(std::ceil(double(g.w) * fraction)), kMinTileWidth);
    g.tile_ms = g.tile_width / g.px_per_ms;
    // Grid boundaries fall on whole pixels.
    g.origin = end_ms - frac(g.right_edge) / g.px_per_ms;
    g.margin = std::max(int32_t(std::ceil(kMarginUnits * scale)), kMinMargin);
    return g;
}

uint64_t strip_layout_hash(const StripGeometry& g) {
    // The origin is left out on purpose: it follows the end time, so including it would discard
    // the tiles whenever time moves on. tile_ms needs no entry because it follows from tile_width
    // and px_per_ms.
    Fnv f;
    f.add(g.x);
    f.add(g.y);
    f.add(g.w);
    f.add(g.h);
    f.add(g.tile_width);
    f.add(g.margin);
    f.add(g.px_per_ms);
    f.add(g.right_edge);
    f.add(g.scale);
    return f.h;
}

uint64_t tile_content_hash(const ChartStrip& strip, const StripGeometry& g, int64_t index) {
    // The window must match the time range render_time_tile draws, margin included. A narrower one
    // here would miss samples that show in the tile's picture.
    const double margin_ms = g.margin / g.px_per_ms;
    const double w0 = g.origin + double(index) * g.tile_ms - margin_ms;
    const double w1 = g.origin + double(index + 1) * g.tile_ms + margin_ms;
    Fnv f;
    f.add(index);
    for (const StripShape& shape : strip.shapes) {
        f.add(shape.kind);
        if (shape.kind == kStripHLine) {
            f.add(shape.y);
            f.add(shape.width);
            f.add(shape.colour);
            continue;
        }
        if (shape.kind != kStripPlot && shape.kind != kStripPolyline) continue;
        const size_t lo = first_at_or_after(shape.samples, w0);
        const size_t hi = first_after(shape.samples, w1);
        if (lo >= hi) continue;  // nothing inside the window
        f.add(shape.frame.y);
        f.add(shape.frame.h);
        f.add(shape.frame.vmin);
        f.add(shape.frame.vmax);
        f.add(shape.frame.pixel_scale);
        f.add(shape.frame.gap_ms);
        f.add(shape.width);
        f.add(shape.colour);
        f.add(shape.flip);
        f.add(shape.cap);
        f.add(shape.style.line);
        f.add(shape.style.line_width);
        f.add(shape.style.fill);
        f.add(shape.style.base);
        f.add(shape.style.clamp);
        // Take a window of 0 to 1000 ms and samples at 400 and 900: the hash covers 900. Appending
        // 1200 adds the first sample after the window and changes the hash once more; appending
        // 1500 changes nothing, so the finished tile is not drawn again. A sample altered in place
        // before these two would go unnoticed.
        f.add(shape.samples[hi - 1]);
        if (hi < shape.samples.size()) f.add(shape.samples[hi]);
    }
    return f.h;
}

// The dot's position is not part of the hash. A moving dot only changes its place in the plan, and
// its picture is reused.
uint64_t dot_content_hash(const StripDot& dot, const ResolvedTheme& theme, float scale) {
    Fnv f;
    f.add(dot.colour);
    f.add(dot.opacity);
    f.add(theme.colors[1]);
    f.add(scale);
    return f.h;
}

// ---- the compositor

Compositor::Compositor(std::unique_ptr<CompositorBackend> backend) : backend_(std::move(backend)) {}

// The body runs before the members are destroyed, so backend_ is still there to take the targets
// back.
Compositor::~Compositor() { release_all(); }

// Used both when a strip's layout changes and when a strip goes away. Jobs that point into this
// state must not outlive the call; in an update they have been cleared before the state is
// visited.
void Compositor::release_tiles(StripState& state) {
    for (TimeTile& t : state.tiles) backend_->release_target(t);
    for (DotTile& d : state.dots) backend_->release_target(d);
    state.tiles.clear();
    state.dots.clear();
}

bool Compositor::update(const StripRecorder& recording, int32_t width, int32_t height, const ResolvedTheme& theme,
                        double ms_to_next, double sample_period_ms, float scale) {
    // Returns before anything is touched, so the jobs, strips and plan of the last update stay as
    // they were and still fit together.
    if (recording.changed) return false;
    // Old jobs index strips that are about to be replaced. Dropping them loses nothing: a tile
    // they did not reach still has valid false, and is queued again if the window still needs it.
    jobs_.clear();
    if (plan_update(recording, width, height, theme, ms_to_next, sample_period_ms, scale)) return true;
    // Nothing half-planned is rendered later.
    jobs_.clear();
    return false;
}

bool Compositor::plan_update(const StripRecorder& recording, int32_t width, int32_t height,
                             const ResolvedTheme& theme, double ms_to_next, double sample_period_ms, float scale) {
    // A copy, because render_tiles reads the shapes and samples later, when the recording may have
    // moved on.
    strips_ = recording.strips;
    for (StripState& s : states_) s.seen = false;
    plan_.seconds_to_next = std::max(ms_to_next, 0.0) / 1000.0;
    plan_.scale = scale;
    plan_.width = width;
    plan_.height = height;
    plan_.dots.clear();
    // Strip entries keep their tile lists' storage from one plan to the next.
    plan_.strips.resize(strips_.size());
    const int32_t side = dot_side(scale);

    for (size_t k = 0; k < strips_.size(); ++k) {
        const ChartStrip& strip = strips_[k];
        size_t si = states_.size();
        for (size_t i = states_.size(); i-- > 0;)
            if (states_[i].id == strip.id && !states_[i].seen) {
                si = i;
                break;
            }
        if (si == states_.size()) {
            states_.emplace_back();
            states_.back().id = strip.id;
        }
        StripState& state = states_[si];
        state.seen = true;

        const std::optional<StripGeometry> geometry =
            strip_geometry(strip, width, height, scale, kTileFraction, strip.t1);
        if (!geometry) return false;
        const uint64_t layout = strip_layout_hash(*geometry);
        // The fresh geometry is stored only when the layout differs. Otherwise the old origin
        // stays in force and tile indices keep meaning the same stretches of time. Scale is part
        // of the hash, so the dot targets, whose side depends on it, are remade as well.
        if (layout != state.layout_hash || state.tiles.empty()) {
            release_tiles(state);
            state.geometry = *geometry;
            state.layout_hash = layout;
            log_printf(kLogDebug, "compositor: strip %d at %d,%d %dx%d px, tiles of %d px (%.0f ms)", int(strip.id),
                       geometry->x, geometry->y, geometry->w, geometry->h, geometry->tile_width, geometry->tile_ms);
        }
        // The grid stays anchored in time while the layout stands.
        const StripGeometry& g = state.geometry;

        // One pixel more than the margin drawn, so that a boundary tile is included rather than
        // missed.
        const double margin_ms = g.px_per_ms != 0.0 ? (g.margin + 1) / g.px_per_ms : 0.0;
        const double end = strip.t1 + ms_to_next;
        int64_t first = 0, last = 0;
        if (g.tile_ms != 0.0) {
            // Example: a strip 400 pixels wide at x 0 and scale 1 shows 60000 ms, so a tile is 100
            // pixels or 15000 ms and the margin here is 4 pixels or 600 ms. With origin at t1,
            // first is floor(-60600 / 15000) = -5. With 1000 ms to the next sample and a period of
            // 1000 ms, last is floor(2600 / 15000) = 0, which makes six tiles.
            first = grid_floor((strip.t0 - margin_ms - g.origin) / g.tile_ms);
            last = grid_floor((end + std::max(sample_period_ms, 0.0) + margin_ms - g.origin) / g.tile_ms);
        }
        if (last - first + 1 > int64_t(kMaxTilesPerStrip)) return false;

        // A tile that was planned but not yet rendered counts as spare even when its index is in
        // range, as it has no picture worth keeping. The loop below assigns the index again and a
        // new job follows.
        for (TimeTile& t : state.tiles) t.needed = t.valid && t.index >= first && t.index <= last;
        for (int64_t index = first; index <= last; ++index) {
            const bool covered = std::any_of(state.tiles.begin(), state.tiles.end(),
                                             [index](const TimeTile& t) { return t.needed && t.index == index; });
            if (covered) continue;
            // Any spare will do, because the tiles of one state share a size: a layout change
            // releases them together. A new target is made only when no spare is left, so
            // scrolling keeps recycling the same few.
            auto spare = std::find_if(state.tiles.begin(), state.tiles.end(),
                                      [](const TimeTile& t) { return !t.needed; });
            if (spare == state.tiles.end()) {
                TimeTile fresh;
                fresh.id = next_target_id_++;
                // A tile without a target is never kept: the next update
                // would render into it.
                if (!backend_->acquire_target(fresh, uint32_t(g.tile_width), uint32_t(g.h))) return false;
                state.tiles.push_back(fresh);
                spare = state.tiles.end() - 1;
            }
            spare->needed = true;
            // Clearing valid forces a job below whatever the hash says. holds_picture is left
            // alone, because the target shows its former stretch of time until it is rendered.
            spare->valid = false;
            spare->index = index;
            spare->hash = 0;
        }

        PlanStrip& ps = plan_.strips[k];
        ps.x = g.x;
        ps.y = g.y;
        ps.w = g.w;
        ps.h = g.h;
        ps.tiles.clear();
        for (size_t ti = 0; ti < state.tiles.size(); ++ti) {
            TimeTile& t = state.tiles[ti];
            PlanTile p;
            p.id = t.id;
            // Spare tiles are listed too, as invisible and without a position, so the plan's tile
            // list runs parallel to state.tiles.
            p.visible = t.needed ? 1 : 0;
            if (t.needed) {
                const double left = g.origin + double(t.index) * g.tile_ms;
                p.x0 = g.right_edge - (strip.t1 - left) * g.px_per_ms;
                // By the next sample the tile has slid left by ms_to_next in pixels. In the
                // example above, tile -1 begins 15000 ms before t1: x0 is 400 - 100 = 300, and
                // with 1000 ms to go x1 is about 293.3.
                p.x1 = g.right_edge - (end - left) * g.px_per_ms;
                const uint64_t h = tile_content_hash(strip, g, t.index);
                if (!t.valid || h != t.hash) {
                    // The hash is stored before the picture exists, so valid has to be false until
                    // render_time_tile sets it. Otherwise a dropped job would leave a stale tile
                    // that looks up to date.
                    t.hash = h;
                    t.valid = false;  // until rendered for this hash
                    jobs_.push_back(TileJob{int32_t(si), int32_t(ti), 0, 0, int32_t(k)});
                }
            }
            ps.tiles.push_back(p);
        }

        // Dots are matched to targets by their place in the strip's list, so surplus ones are
        // taken from the end.
        while (state.dots.size() > strip.dots.size()) {
            backend_->release_target(state.dots.back());
            state.dots.pop_back();
        }
        for (size_t i = 0; i < strip.dots.size(); ++i) {
            const StripDot& dot = strip.dots[i];
            const double px = double(dot.frame.x + dot.frame.w) * scale;
            const double y0 = series_y_at(dot, strip.t1) * scale;
            const double y1 = series_y_at(dot, end) * scale;
            if (i == state.dots.size()) {
                DotTile fresh;
                fresh.id = next_target_id_++;
                if (!backend_->acquire_target(fresh, uint32_t(side), uint32_t(side))) return false;
                // The fraction is fixed when the tile is made and drawn into its picture, which
                // puts the tile itself on whole pixels at that moment. For px 310.4 and side 28,
                // the dot is drawn at 14.4 within the tile and the tile stands at 296, which adds
                // up to 310.4.
                fresh.sub_x = float(px - std::round(px));
                fresh.sub_y = std::isnan(y0) ? 0.0f : float(y0 - std::round(y0));
                state.dots.push_back(fresh);
            }
            DotTile& d = state.dots[i];
            const uint64_t h = dot_content_hash(dot, theme, scale);
            if (!d.valid || h != d.hash) {
                d.hash = h;
                d.valid = false;
                jobs_.push_back(TileJob{int32_t(si), int32_t(i), 1, 0, int32_t(k)});
            }
            PlanTile p;
            p.id = d.id;
            p.x0 = p.x1 = px - side / 2.0 - d.sub_x;
            // A NaN height means there is no place for the dot. It is replaced by 0 to keep NaN
            // out of the plan, where it would make every later comparison of positions fail, and
            // the dot is marked invisible below.
            p.y0 = (std::isnan(y0) ? 0.0 : y0) - side / 2.0 - d.sub_y;
            p.y1 = (std::isnan(y1) ? 0.0 : y1) - side / 2.0 - d.sub_y;
            p.visible = !std::isnan(y0) && !std::isnan(y1) && dot.opacity > kVisibleOpacity ? 1 : 0;
            plan_.dots.push_back(p);
        }
    }

    // States not met go, with their targets; queued jobs follow the shift.
    for (size_t i = 0; i < states_.size();) {
        if (states_[i].seen) {
            ++i;
            continue;
        }
        release_tiles(states_[i]);
        states_.erase(states_.begin() + std::ptrdiff_t(i));
        // Jobs hold state indices, and erasing moves later states down by one: with state 1 of
        // three removed, a job for state 2 must now say 1. No job names the erased state, since
        // jobs are queued only for states met in this update.
        for (TileJob& job : jobs_)
            if (job.state > int32_t(i)) --job.state;
    }

    strip_count = uint32_t(states_.size());
    time_tile_count = 0;
    dot_tile_count = 0;
    for (const StripState& s : states_) {
        time_tile_count += uint32_t(s.tiles.size());
        dot_tile_count += uint32_t(s.dots.size());
    }
    return true;
}

namespace {

bool same_layout(const CompositorPlan& a, const CompositorPlan& b) {
    if (a.strips.size() != b.strips.size()) return false;
    for (size_t i = 0; i < a.strips.size(); ++i) {
        const PlanStrip& s = a.strips[i];
        const PlanStrip& t = b.strips[i];
        if (s.x != t.x || s.y != t.y || s.w != t.w || s.h != t.h || s.tiles.size() != t.tiles.size()) return false;
        for (size_t k = 0; k < s.tiles.size(); ++k)
            if (s.tiles[k].id != t.tiles[k].id || s.tiles[k].visible != t.tiles[k].visible) return false;
    }
    return true;
}

bool close(const PlanTile& a, const PlanTile& b) {
    // Compares where the tiles will stand at the next sample, not where they stand now. If t1
    // advances by as much as ms_to_next shrinks, the end time and so x1 stay put, and the motion
    // already under way need not be published again.
    return a.id == b.id && a.visible == b.visible && std::fabs(a.x1 - b.x1) < Compositor::kPlanEqualPixels &&
           std::fabs(a.y1 - b.y1) < Compositor::kPlanEqualPixels;
}

bool same_plan(const CompositorPlan& a, const CompositorPlan& b) {
    if (a.strips.size() != b.strips.size() || a.dots.size() != b.dots.size() || a.scale != b.scale ||
        a.width != b.width || a.height != b.height)
        return false;
    for (size_t i = 0; i < a.strips.size(); ++i) {
        const PlanStrip& s = a.strips[i];
        const PlanStrip& t = b.strips[i];
        if (s.x != t.x || s.y != t.y || s.w != t.w || s.h != t.h || s.tiles.size() != t.tiles.size()) return false;
        for (size_t k = 0; k < s.tiles.size(); ++k)
            if (!close(s.tiles[k], t.tiles[k])) return false;
    }
    for (size_t i = 0; i < a.dots.size(); ++i)
        if (!close(a.dots[i], b.dots[i])) return false;
    return true;
}

}  // namespace

void Compositor::publish(bool force) {
    // With force, or after flush_backend, nothing counts as published: the comparison is skipped
    // and the backend is told that the plan changed.
    const bool earlier = !force && published_;
    if (earlier && same_plan(plan_, published_plan_)) {
        ++unchanged_publishes;
        return;
    }
    const bool layout_kept = earlier && same_layout(plan_, published_plan_);
    backend_->present(plan_, !layout_kept);
    if (layout_kept)
        published_plan_.dots = plan_.dots;
    else
        published_plan_ = plan_;
    published_ = true;
    ++publishes;
}

void Compositor::render_time_tile(MapRenderer& renderer, gfx::ViewId id, const TileJob& job) {
    StripState& state = states_[size_t(job.state)];
    TimeTile& tile = state.tiles[size_t(job.tile)];
    const StripGeometry& g = state.geometry;
    const ChartStrip& strip = strips_[size_t(job.strip)];
    const float s = g.scale;
    // The renderer works in logical units, so pixel sizes are divided by the scale here and in the
    // frame below.
    renderer.begin_frame(id, float(tile.width) / s, float(tile.height) / s, s);
    const double margin_ms = g.margin / g.px_per_ms;
    const double left = g.origin + double(tile.index) * g.tile_ms;
    const float dy = float(g.y) / s;
    // Drawing starts a margin before the tile and ends a margin after it, and the target cuts off
    // the excess. Strokes that cross a tile boundary thus continue in the neighbouring tile.
    const float x0 = -float(g.margin) / s;
    const float x1 = float(g.tile_width + g.margin) / s;
    for (const StripShape& shape : strip.shapes) {
        ChartFrame frame = shape.frame;
        // Position and time range are widened by the same margin, so the pixels per millisecond
        // stay those of the strip and the tile's first moment falls on x = 0.
        frame.x = x0;
        frame.y = shape.frame.y - dy;
        frame.w = float(g.tile_width + 2 * g.margin) / s;
        frame.t0 = left - margin_ms;
        frame.t1 = left + g.tile_ms + margin_ms;
        replay_strip_item(renderer, shape, frame, x0, x1, dy);
    }
    tile.valid = true;
    tile.holds_picture = true;
    ++time_tiles_rendered;
}

void Compositor::render_dot_tile(MapRenderer& renderer, MapText& text, const FontSet& fonts,
                                 const ResolvedTheme& theme, gfx::ViewId id, const TileJob& job) {
    StripState& state = states_[size_t(job.state)];
    DotTile& tile = state.dots[size_t(job.tile)];
    const StripDot& dot = strips_[size_t(job.strip)].dots[size_t(job.tile)];
    const float s = state.geometry.scale;
    const float w = float(tile.width) / s, h = float(tile.height) / s;
    renderer.begin_frame(id, w, h, s);
    const RenderContext ctx{renderer, text, fonts, theme, w,       h,      s,      0.0,
                            1.0f,     true, false, true,  true,    nullptr, nullptr};
    // The centre is the middle of the tile plus the stored sub-pixel offset, which the plan
    // subtracted from the tile's position.
    draw_glow_dot(ctx, dot.colour, (tile.sub_x + float(tile.width) / 2.0f) / s,
                  (tile.sub_y + float(tile.height) / 2.0f) / s, dot.opacity);
    tile.valid = true;
    tile.holds_picture = true;
    ++dot_tiles_rendered;
}

int32_t Compositor::render_tiles(MapRenderer& renderer, MapText& text, const FontSet& fonts,
                                 const ResolvedTheme& theme, uint16_t first_id, int32_t n) {
    int32_t done = 0;
    while (!jobs_.empty() && done < n) {
        // Taken from the back, so strips planned last are drawn first when n does not cover the
        // whole queue. The job is copied because pop_back destroys the original.
        const TileJob job = jobs_.back();
        jobs_.pop_back();
        // A view is used up by a discard job as well, so the caller needs n consecutive ids free
        // from first_id.
        const gfx::ViewId id = gfx::ViewId(first_id + done);
        ++done;
        StripState& state = states_[size_t(job.state)];
        TileTarget& target = job.kind == 0 ? static_cast<TileTarget&>(state.tiles[size_t(job.tile)])
                                           : static_cast<TileTarget&>(state.dots[size_t(job.tile)]);
        gfx::setViewMode(id, gfx::ViewMode::Sequential);
        gfx::setViewFrameBuffer(id, frame_buffer_of(target));
        gfx::setViewClear(id, gfx::kClearColor, 0, 1.0f, 0);
        gfx::setViewRect(id, 0, 0, uint16_t(target.width), uint16_t(target.height), 0.0f, 1.0f);
        gfx::touch(id);
        if (job.discard) {
            if (job.kind == 0) {
                TimeTile& t = state.tiles[size_t(job.tile)];
                // With valid false, the next update that needs this tile queues a real rendering,
                // so a cleared target is not mistaken for a finished one.
                t.valid = t.holds_picture = false;
                t.hash = 0;
            } else {
                DotTile& d = state.dots[size_t(job.tile)];
                d.valid = d.holds_picture = false;
                d.hash = 0;
            }
            continue;
        }
        if (job.kind == 0)
            render_time_tile(renderer, id, job);
        else
            render_dot_tile(renderer, text, fonts, theme, id, job);
        renderer.flush(nullptr);
    }
    return int32_t(jobs_.size());
}

int32_t Compositor::queue_dirty_tiles() {
    for (size_t si = 0; si < states_.size(); ++si) {
        const StripState& s = states_[si];
        // Looks at holds_picture rather than valid, because a tile waiting to be redrawn still has
        // its old picture. The strip index is -1, as clearing reads no strip.
        for (size_t i = 0; i < s.tiles.size(); ++i)
            if (s.tiles[i].holds_picture) jobs_.push_back(TileJob{int32_t(si), int32_t(i), 0, 1, -1});
        for (size_t i = 0; i < s.dots.size(); ++i)
            if (s.dots[i].holds_picture) jobs_.push_back(TileJob{int32_t(si), int32_t(i), 1, 1, -1});
    }
    return int32_t(jobs_.size());
}

bool Compositor::has_dirty_tiles() const {
    for (const StripState& s : states_) {
        if (std::any_of(s.tiles.begin(), s.tiles.end(), [](const TimeTile& t) { return t.holds_picture; }))
            return true;
        if (std::any_of(s.dots.begin(), s.dots.end(), [](const DotTile& d) { return d.holds_picture; }))
            return true;
    }
    return false;
}

void Compositor::flush_backend() {
    if (published_) backend_->clear_pending();
    published_ = false;
}

void Compositor::release_all() {
    // The backend's pending plan is dropped first, so that it does not offer a plan naming targets
    // released on the next line.
    flush_backend();
    for (StripState& s : states_) release_tiles(s);
    states_.clear();
    jobs_.clear();
    strips_.clear();
    strip_count = time_tile_count = dot_tile_count = 0;
}

}  // namespace zt::view

// The view's frame loop: clocks, the cross-fade capture, the scene's update
// and animation, the compositor path and the normal path, and the pacing
// that keeps an idle view from drawing.
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "core/monitor.h"
#include "view/graphics_device.h"
#include "view/scene_source.h"
#include "view/view.h"

namespace zt::view {

namespace {

// Decides on each host call whether the view draws, and by which path. frame advances the clocks,
// captures a replaced scene, feeds new samples to the scene and advances its animation, then
// either composites recorded chart strips as layers or draws the whole picture. While compositing,
// new data redraws at once and the easing between samples is checked at a few fixed moments.
// Leaving the compositor takes a short warm-up of whole pictures before its tiles are cleared. The
// order matters: later decisions read the flags and clocks set by earlier steps, and
// frame_interval tells the host how long it may wait.
constexpr double kRetryBase = 0.05;
constexpr double kRetryFloor = 1.0 / 240.0;
// Absorbs the rounding that builds up in clock, a sum of many small steps, so a frame that is just
// due is not put off to the next call.
constexpr double kDueTolerance = 1e-6;
// A tween step counts as reached up to 2 ms early, since host calls rarely fall exactly on it.
constexpr double kTweenSlack = 0.002;
constexpr float kStripMismatchPixels = 1.0f;

}  // namespace

double View::period_s() const { return monitor != nullptr ? monitor->sample_ms() / 1000.0 : 1.0; }

bool View::update_from_monitor() {
    if (!scene) return false;
    SceneSource source(monitor);
    const zt_monitor_status stamp = source.stamp();
    const bool changed = stamp.frames != frames_seen || stamp.generation != generation_seen;
    if (!changed && !resync) return false;
    // After a resync, or without motion, the scene jumps to the new values instead of easing
    // towards them over a period.
    const double animation_s = resync || !motion_enabled() ? 0.0 : source.period_seconds();
    scene->update(source, animation_s);
    // A resync without new data keeps the data time and age, so the scene's time does not jump
    // back.
    if (changed) {
        data_time_ms = stamp.t_ms;
        data_age_s = 0.0;
        data_arrival_ns = steady_now_ns();
    }
    resync = false;
    frames_seen = stamp.frames;
    generation_seen = stamp.generation;
    return true;
}

double View::scene_interval() const {
    if (!scene || !scene->has_history()) return kSlowRate;
    // Seconds for the history to scroll by one pixel: a 60 s window over 600 logical units at
    // scale 2 is 1200 pixels, so 0.05 s, unless kSlowRate is longer. The floor of one pixel keeps
    // the division defined.
    const double pixels = std::max(double(scale) * double(scene->history_width()), 1.0);
    return std::max(double(scene->options.window_s) / pixels, kSlowRate);
}

bool View::can_apply() const {
    // Offscreen views and a view that has not drawn yet may go ahead at once; others keep
    // kMinNativeGap between pictures.
    return surface_kind == ZT_SURFACE_OFFSCREEN || last_draw < 0.0 || clock - last_draw >= kMinNativeGap;
}

// Inverts the ease-out 1 - (1 - t)^3 to find when it has covered k thirds of the way. With a 1 s
// period, steps 1, 2 and 3 fall at about 0.126, 0.307 and 1 s.
double View::step_time(int32_t k) const { return (1.0 - std::cbrt(1.0 - double(k) / 3.0)) * period_s(); }

bool View::step_active() const { return advanced && (tween_step == 1 || tween_step == 2); }

bool View::compositor_applies() const {
    // Compositing is for pictures that scroll by a pixel more often than samples arrive; a slower
    // scroll is left to the normal path.
    return compositing_on && !blocked && scene && monitor != nullptr && visible && motion_enabled() &&
           scene->has_history() && !scene->wants_depth() && scene_interval() < period_s() - kDueTolerance;
}

double View::pacing_interval() const {
    if (fade_remaining > 0.0 || dragged || clock < hold_until || (scene && scene->is_animating()) || warm_pending)
        return kFastRate;
    // What is left of the retry delay since the last draw: 10 ms after it, 40 ms remain. The floor
    // keeps the wait positive once the delay has passed.
    if (too_soon) return std::max(kRetryBase - (clock - last_draw), kRetryFloor);
    if (full_pass_pending) return kSlowRate;
    if (compositing_active && monitor != nullptr) {
        // Sleeps until the next tween step: with a 1 s period, step 1 pending and data 0.05 s old,
        // that is about 0.076 s.
        if (step_active()) return std::max(step_time(tween_step) - data_age_s, kFastRate);
        return std::max(period_s(), scene_interval());
    }
    return scene_interval();
}

double View::frame_interval() const { return pacing_interval(); }

void View::warm_compositor() {
    // Waits until two whole pictures have been drawn since compositing stopped. If compositing has
    // resumed by then, the tiles are in use and stay.
    if (!warm_pending || warm_counter < 2) return;
    warm_pending = false;
    if (compositing_active || !compositor) return;
    compositor->flush_backend();
    // Every tile that held a picture is cleared, so a later composite
    // starts from fresh tiles.
    if (graphics_ready) render_queued_tiles(compositor->queue_dirty_tiles());
}

void View::render_queued_tiles(int32_t queued) {
    // Tiles reuse the same block of view ids, so each batch needs a graphics frame of its own
    // before the next can be set up.
    while (queued > 0) {
        queued = compositor->render_tiles(renderer, text, fonts, theme, gfx::ViewId(view_id_base + kFirstTileId),
                                          Compositor::kTilesPerRender);
        gfx::frame();
    }
}

bool View::composite(bool data_changed) {
    const int64_t started = steady_now_ns();
    dirty = false;
    text.recycle_atlas();
    const bool was_active = compositing_active;
    if (!compositor && forced && surface_kind == ZT_SURFACE_OFFSCREEN)
        compositor = std::make_unique<Compositor>(make_offscreen_backend());
    if (!compositor) {
        // No surface here composes layers: the whole picture is drawn.
        draw_main(started);
        return refuse_compositing(was_active);
    }

    // The scene without its chart strips, which are recorded; the shapes
    // flushed around them are captured for the step checks.
    composite_recording.clear();
    published_capture.clear();
    // Unlike the dry run in frame, gpu_on stays set here, so the picture is drawn while its shapes
    // are recorded. The pointer is cleared right after, or later draws would add to
    // published_capture.
    renderer.capture = &published_capture;
    render(gfx::ViewId(view_id_base + kMainId), main_frame_buffer, &composite_recording);
    renderer.capture = nullptr;
    full_pass_pending = false;

    const bool unchanged = !data_changed && was_active && !composite_recording.changed &&
                           strip_mismatch(composite_recording, published_strips, scale) < Compositor::kStripEqualPixels;
    // The recording becomes the published list; the old list's storage
    // serves the next recording.
    std::swap(published_strips, composite_recording);
    const double period = period_ms();
    // The time left until the next sample is due: a 1000 ms period with data 0.25 s old leaves 750
    // ms, and late data leaves 0.
    const double ms_to_next = period - std::min(period, data_age_s * 1000.0);

    bool full_pass = false;
    if (!unchanged) {
        const bool had_pictures = !was_active && compositor->has_dirty_tiles();
        if (!compositor->update(published_strips, int32_t(width), int32_t(height), theme, ms_to_next, period,
                                scale)) {
            // The main view already holds the picture without its strips in this graphics frame.
            // The fallback id comes later in view order, so its clear and whole picture replace
            // that one.
            draw_main(started, kFallbackId);
            return refuse_compositing(was_active);
        }
        if (!was_active) {
            // Tiles still to be made or cleared would show through: this
            // frame shows the whole picture and the next composites again.
            if (had_pictures || compositor->jobs().size() > size_t(Compositor::kTilesPerRender)) {
                render(gfx::ViewId(view_id_base + kFallbackId), main_frame_buffer, nullptr);
                full_pass = full_pass_pending = true;
            } else {
                compositor->publish(true);
            }
        }
        compositor->render_tiles(renderer, text, fonts, theme, gfx::ViewId(view_id_base + kFirstTileId),
                                 Compositor::kTilesPerRender);
    }
    // The first batch of tiles goes out together with the main picture; what is still queued
    // follows in further graphics frames.
    gfx::frame();
    render_queued_tiles(int32_t(compositor->jobs().size()));
    // Layers are published after the tiles they show have been rendered. A first composite without
    // a full pass has already published above.
    if (!unchanged && (was_active || full_pass)) compositor->publish(data_changed || !was_active);

    ++composites;
    warm_pending = false;
    compositing_active = true;
    count_drawn(started);
    return true;
}

bool View::refuse_compositing(bool was_active) {
    blocked = true;
    log_printf(kLogInfo, "compositor: blocked (strips %zu, mismatch %d)", published_strips.strips.size(),
               published_strips.changed ? 1 : 0);
    if (was_active) {
        warm_pending = true;
        // Starts at 1 because the caller has just drawn a whole picture, which counts towards the
        // two that warm_compositor waits for.
        warm_counter = 1;
    }
    full_pass_pending = false;
    ++fallback_frames;
    compositing_active = false;
    return false;
}

void View::draw_main(int64_t started_ns, uint16_t id) {
    render(gfx::ViewId(view_id_base + id), main_frame_buffer, nullptr);
    gfx::frame();
    count_drawn(started_ns);
}

void View::count_drawn(int64_t started_ns) {
    // The cost is measured in real time, while last_draw uses the view's own clock, the one that
    // pacing compares against.
    last_frame_ms = double(steady_now_ns() - started_ns) / 1e6;
    ++frames_drawn;
    last_draw = clock;
}

int32_t View::frame(double dt) {
    // A view without graphics has nothing of the lost device to report: it
    // goes on to its start, which tells.
    if (graphics_ready && device_check() != 0) return ZT_ERR_GRAPHICS;

    // Negative, NaN and infinite steps become zero; a single one would otherwise upset clock and
    // data_age_s for good.
    if (!(dt >= 0.0) || !std::isfinite(dt)) dt = 0.0;
    clock += dt;
    data_age_s += dt;
    // A host that calls rarely cannot hold a window's data age back.
    if (surface_kind != ZT_SURFACE_OFFSCREEN && data_arrival_ns != 0)
        data_age_s = std::max(data_age_s, double(steady_now_ns() - data_arrival_ns) / 1e9);
    too_soon = false;

    if (previous_scene) {
        // Returns before the monitor is read, so the scene swap and any new sample are still there
        // for the next call.
        if (compositing_active && visible && !can_apply()) {
            too_soon = true;
            ++frames_skipped;
            return 1;
        }
        // The result is not needed: when no capture can be made, the new scene simply appears
        // without a fade.
        if (gfx::isValid(main_frame_buffer) && visible) capture_cross_fade();
        previous_scene.reset();
    }

    // The update comes before advance, so an animation started by new data already takes this
    // step.
    const bool updated = update_from_monitor();
    const bool was_animating = scene && scene->is_animating();
    advanced = scene && scene->advance(dt);
    const bool animation_ended = was_animating && !scene->is_animating();

    // The frame that ends a fade draws, or a trace of the old scene stays.
    bool fade_ended = false;
    if (fade_remaining > 0.0) {
        // A fade started earlier in this call loses dt as well: 0.45 s with a dt of 0.05 first
        // shows at 0.40 s.
        fade_remaining -= dt;
        if (fade_remaining <= 0.0) {
            fade_ended = true;
            destroy_target(cross_fade_target);
        }
    }
    const bool fading = fade_remaining > 0.0;
    // Scrolling stops once the data is a period old, the point at which scene_time_ms stops moving
    // too.
    const bool scrolling = monitor != nullptr && frames_seen != 0 && data_age_s < period_s() && motion_enabled() &&
                           scene && scene->has_history();
    const bool wants = advanced || fading || scrolling;

    // A hidden view has still run its clocks, updates and animations above, so it is current when
    // shown again.
    if (!visible) {
        stop_compositing();
        return 0;
    }
    if (!graphics_ready && !ensure_graphics(error_text)) return ZT_ERR_GRAPHICS;
    if (!gfx::isValid(main_frame_buffer)) return 0;

    warm_compositor();

    if (compositor_applies() && frames_seen != 0 && !fading && !dragged && clock >= hold_until &&
        !scene->is_animating()) {
        // New data restarts the easing, so its checks begin again at the first step.
        if (updated) tween_step = 1;
        if (!compositing_active && !can_apply()) {
            too_soon = true;
            ++frames_skipped;
            return 1;
        }
        if (dirty || updated || !compositing_active || full_pass_pending) {
            if (composite(updated)) {
                if (device_check() != 0) return ZT_ERR_GRAPHICS;
                return step_active() ? 1 : int32_t(full_pass_pending);
            }
            return wants ? 1 : int32_t(warm_pending);
        }
        // A steady composited picture: re-composite at the tween steps
        // only when a dry run shows the picture moved by a pixel.
        if (!advanced || (tween_step != 1 && tween_step != 2) ||
            data_age_s < step_time(tween_step) - kTweenSlack) {
            ++frames_skipped;
        } else {
            while (tween_step < 2 && data_age_s >= step_time(tween_step + 1) - kTweenSlack) ++tween_step;
            ++tween_step;
            step_check_recording.clear();
            step_check_capture.clear();
            draw_scene(gfx::ViewId(view_id_base + kMainId), main_frame_buffer, *scene, &step_check_recording,
                       &step_check_capture);
            // Shape differences are in logical units and are scaled to pixels, to be comparable
            // with the strip mismatch. The larger of the two decides.
            const float mismatch =
                std::max(strip_mismatch(step_check_recording, published_strips, scale),
                         max_abs_difference(step_check_capture, published_capture) * scale);
            if (mismatch >= kStripMismatchPixels) {
                ++step_recomposites;
                if (composite(false) && device_check() != 0) return ZT_ERR_GRAPHICS;
            } else {
                ++step_skips;
                ++frames_skipped;
            }
        }
        return step_active() ? 1 : int32_t(full_pass_pending);
    }

    if (compositing_active) {
        if (!can_apply()) {
            too_soon = true;
            ++frames_skipped;
            return 1;
        }
        log_printf(kLogDebug, "compositor off: applies %d tweening %d fading %d drag %d interactive %d",
                   int(compositor_applies()), int(advanced), int(fading), int(dragged), int(clock < hold_until));
        compositing_active = false;
        warm_counter = 0;
        full_pass_pending = false;
        warm_pending = true;
        // The last composited main picture lacks its strips, so a whole picture has to be drawn in
        // this call, whatever the pacing says.
        dirty = true;
    }
    const bool must_draw = dirty || updated || dragged || warm_pending || animation_ended || fade_ended;
    const bool due = last_draw < 0.0 || clock - last_draw >= pacing_interval() - kDueTolerance;
    // Pacing holds back just the frames wanted for motion; a change that has to be seen is drawn
    // even when no frame is due.
    if (!must_draw && !(wants && due)) {
        ++frames_skipped;
        return wants ? 1 : int32_t(warm_pending);
    }
    const int64_t started = steady_now_ns();
    dirty = false;
    text.recycle_atlas();
    draw_main(started);
    if (compositing_on) ++fallback_frames;
    if (warm_pending) {
        // Each whole picture drawn while warming counts, and the second one lets warm_compositor
        // clear the tiles in this same call.
        ++warm_counter;
        warm_compositor();
    }
    if (device_check() != 0) return ZT_ERR_GRAPHICS;
    return wants ? 1 : int32_t(warm_pending);
}

}  // namespace zt::view

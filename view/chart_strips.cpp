// Chart strips: recording, replay, comparison and the series charts built
// on the four strip functions.
#include "view/chart_strips.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zt::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// v kept inside lo..hi without the precondition of std::clamp.
double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

void StripRecorder::clear() {
    for (ChartStrip& strip : strips) {
        for (StripShape& shape : strip.shapes) {
            if (shape.samples.capacity() > 0) spare_samples_.push_back(std::move(shape.samples));
        }
        for (StripDot& dot : strip.dots) {
            if (dot.samples.capacity() > 0) spare_samples_.push_back(std::move(dot.samples));
        }
        strip.shapes.clear();
        strip.dots.clear();
        spare_strips_.push_back(std::move(strip));
    }
    strips.clear();
    changed = false;
}

ChartStrip& StripRecorder::add_strip() {
    if (spare_strips_.empty()) return strips.emplace_back();
    ChartStrip& strip = strips.emplace_back(std::move(spare_strips_.back()));
    spare_strips_.pop_back();
    return strip;
}

std::vector<SeriesSample> StripRecorder::copy_samples(const SeriesSample* samples, size_t count) {
    std::vector<SeriesSample> out;
    if (!spare_samples_.empty()) {
        out = std::move(spare_samples_.back());
        spare_samples_.pop_back();
    }
    out.assign(samples, samples + count);
    return out;
}

ChartStrip& find_or_add_strip(StripRecorder& recorder, uint32_t id, const ChartFrame& frame) {
    for (ChartStrip& strip : recorder.strips) {
        if (strip.id != id) continue;
        if (strip.x != frame.x || strip.w != frame.w || strip.t0 != frame.t0 || strip.t1 != frame.t1) {
            recorder.changed = true;
        }
        return strip;
    }
    ChartStrip& strip = recorder.add_strip();
    strip.id = id;
    strip.x = frame.x;
    strip.w = frame.w;
    strip.t0 = frame.t0;
    strip.t1 = frame.t1;
    strip.ymin = 1e30f;
    strip.ymax = -1e30f;
    return strip;
}

double series_y_at(const StripDot& dot, double t) {
    double v = series_value_at(dot.samples, t, dot.frame.gap_ms);
    if (!std::isfinite(v)) return kNaN;
    v = clamp_to(v, dot.lo, dot.hi);
    if (dot.flip) v = -v;
    return dot.frame.y_for_value(v);
}

float strip_mismatch(const StripRecorder& a, const StripRecorder& b, float scale) {
    if (a.strips.size() != b.strips.size()) return kInf;
    double m = 0.0;
    auto grow = [&m](double d) {
        if (std::isnan(d)) return false;
        m = std::max(m, d);
        return true;
    };
    for (size_t i = 0; i < a.strips.size(); ++i) {
        const ChartStrip& sa = a.strips[i];
        const ChartStrip& sb = b.strips[i];
        if (sa.id != sb.id || sa.shapes.size() != sb.shapes.size()) return kInf;
        for (size_t k = 0; k < sa.shapes.size(); ++k) {
            const ChartFrame& fa = sa.shapes[k].frame;
            const ChartFrame& fb = sb.shapes[k].frame;
            const bool ok = grow(std::fabs(double(fa.y) - fb.y)) && grow(std::fabs(double(fa.h) - fb.h)) &&
                            grow(std::fabs(double(sa.shapes[k].y) - sb.shapes[k].y)) &&
                            grow(std::fabs(double(fa.y_for_value(fa.vmin)) - fb.y_for_value(fa.vmin))) &&
                            grow(std::fabs(double(fa.y_for_value(fa.vmax)) - fb.y_for_value(fa.vmax)));
            if (!ok) return kInf;
        }
    }
    return float(m * scale);
}

}  // namespace zt::view

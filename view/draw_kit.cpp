// Drawing kit: layout metrics, eased values, surfaces, the arc dial, the
// per-pixel-column series plot and the series arithmetic.
#include "view/draw_kit.h"

#include <algorithm>
#include <cmath>

#include "core/format.h"

namespace zt::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Cubic ease-out.
double ease_out(double t) {
    const double u = 1.0 - t;
    return 1.0 - u * u * u;
}

// A step of time: negative and NaN steps count as none.
double time_step(double dt) { return dt > 0.0 ? dt : 0.0; }

bool runs(double elapsed, double duration) { return duration > 0.0 && elapsed < duration; }

// Eased fraction of a tween that was just moved on; 1 once it has ended.
double eased_fraction(double elapsed, double duration) {
    if (elapsed >= duration) return 1.0;
    return ease_out(std::clamp(elapsed / duration, 0.0, 1.0));
}

}  // namespace

float ChartFrame::x_for_time(double t) const {
    if (t1 <= t0) return x;
    return float(double(x) + (t - t0) / (t1 - t0) * double(w));
}

float ChartFrame::y_for_value(double v) const {
    if (vmax <= vmin) return y + h;
    return float(double(y) + double(h) - (v - vmin) / (vmax - vmin) * double(h));
}

bool AnimatedValue::advance(double dt) {
    if (!runs(elapsed, duration)) return false;
    elapsed += time_step(dt);
    const double e = eased_fraction(elapsed, duration);
    value = e >= 1.0 ? to : from + (to - from) * e;
    return true;
}

void AnimatedValue::retarget(double target, double d) {
    if (!std::isfinite(target) || !std::isfinite(value) || !(d > 0.0)) {
        value = from = to = target;
        elapsed = 0.0;
        duration = 0.0;
        return;
    }
    if (target == to && runs(elapsed, duration)) return;
    from = value;
    to = target;
    elapsed = 0.0;
    duration = from != target ? d : 0.0;
}

bool AnimatedBox::advance(double dt) {
    const bool faded = fade.advance(dt);
    if (!runs(elapsed, duration)) return faded;
    elapsed += time_step(dt);
    const double e = eased_fraction(elapsed, duration);
    for (int i = 0; i < 4; ++i) now[i] = e >= 1.0 ? to[i] : float(from[i] + (to[i] - from[i]) * e);
    return true;
}

void AnimatedBox::retarget(float x, float y, float w, float h, double d) {
    const float rect[4] = {x, y, w, h};
    if (placed && d > 0.0) {
        if (std::equal(rect, rect + 4, to)) return;
        std::copy(now, now + 4, from);
        std::copy(rect, rect + 4, to);
        elapsed = 0.0;
        duration = d;
        return;
    }
    placed = 1;
    std::copy(rect, rect + 4, from);
    std::copy(rect, rect + 4, to);
    std::copy(rect, rect + 4, now);
    elapsed = 0.0;
    duration = 0.0;
}

void AnimatedBox::set_visible(bool v, double d) {
    visible = v ? 1 : 0;
    fade.retarget(v ? 1.0 : 0.0, d);
}

double nice_ceiling(double value, double minimum) {
    if (!(value > minimum)) return minimum;
    const double p = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0}) {
        if (step * p >= 0.9999 * value) return step * p;
    }
    return 10.0 * p;
}

double series_value_at(std::span<const SeriesSample> s, double t, double gap_ms) {
    if (s.empty() || !(t >= s.front().t && t <= s.back().t)) return kNaN;
    const auto it = std::lower_bound(s.begin(), s.end(), t, [](const SeriesSample& a, double x) { return a.t < x; });
    if (it->t == t || it == s.begin()) return it->v;
    const SeriesSample& p = *(it - 1);
    if (!std::isfinite(p.v) || !std::isfinite(it->v)) return kNaN;
    if (gap_ms > 0.0 && it->t - p.t > gap_ms) return kNaN;
    return double(p.v) + (double(it->v) - double(p.v)) * (t - p.t) / (it->t - p.t);
}

double series_max_since(std::span<const SeriesSample> s, double t) {
    auto it = std::lower_bound(s.begin(), s.end(), t, [](const SeriesSample& a, double x) { return a.t < x; });
    double m = 0.0;
    for (; it != s.end(); ++it) {
        if (std::isfinite(it->v) && it->v > m) m = it->v;
    }
    return m;
}

std::vector<SeriesSample> merge_series_times(std::span<const SeriesSample> a, std::span<const SeriesSample> b) {
    std::vector<SeriesSample> out;
    out.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].t < b[j].t) {
            out.push_back(a[i++]);
        } else if (b[j].t < a[i].t) {
            out.push_back(b[j++]);
        } else {
            out.push_back({a[i].t, a[i].v + b[j].v});
            ++i;
            ++j;
        }
    }
    out.insert(out.end(), a.begin() + i, a.end());
    out.insert(out.end(), b.begin() + j, b.end());
    return out;
}

std::string& format_metric(const UnitFlags& units, std::string& out, uint32_t unit, uint8_t flags, bool binary,
                           uint8_t allow, double value) {
    uint32_t f = flags;
    if (binary) f |= kFormatBinary;
    if (units.rates_in_bits && (allow & 1) && unit == 2) f |= kFormatBits;
    if (units.fahrenheit) f |= kFormatFahrenheit;
    out = format_value(unit, f, nullptr, value);
    return out;
}

}  // namespace zt::view

// The cubic easing curves every animated value of the views follows.
#pragma once

namespace zt::view {

// Cubic ease-out of t in [0, 1]: fast start, settling at 1.
constexpr double ease_out(double t) noexcept {
    const double u = 1.0 - t;
    return 1.0 - u * u * u;
}

// Cubic ease-in-out of t in [0, 1]: slow at both ends.
constexpr double ease_in_out(double t) noexcept {
    if (t < 0.5) return 4.0 * t * t * t;
    const double u = 2.0 - 2.0 * t;
    return 1.0 - u * u * u / 2.0;
}

}  // namespace zt::view

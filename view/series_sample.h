// One point of a plotted series: a time in milliseconds and a value, NaN
// for a gap.
#pragma once

namespace zt::view {

struct SeriesSample {
    double t = 0.0;
    float v = 0.0f;
};

}  // namespace zt::view

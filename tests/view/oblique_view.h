// A hand-built tilted patch view for drawing tests and benchmarks: an
// orthographic camera turned 25 degrees about the vertical axis, looking
// down at 35 degrees, lit from (-0.5, 0.8, 0.33) with ambient 0.62 and
// diffuse 0.47474 (a face turned straight up would get exactly 1).
#pragma once

#include <array>
#include <cmath>
#include <numbers>

#include "view/map_renderer.h"

namespace zt::test {

struct Oblique {
    float w, h;    // picture size in pixels
    float cx, cz;  // ground point at the picture's centre
    float k;       // pixels per world unit
    float radius = 64;  // depth range: -radius..radius around the centre

    static constexpr float kDegree = std::numbers::pi_v<float> / 180;
    float c = std::cos(25 * kDegree), s = std::sin(25 * kDegree);
    float cp = std::cos(35 * kDegree), sp = std::sin(35 * kDegree);

    // Pixels from the top left, and clip depth (smaller is nearer).
    std::array<float, 3> project(float x, float y, float z) const {
        const float dx = x - cx, dz = z - cz;
        const float rx = c * dx - s * dz, rz = c * dz + s * dx;
        const float depth = -(sp * y + cp * rz);
        return {w / 2 + rx * k, h / 2 - (cp * y - sp * rz) * k, 0.9f * depth / radius};
    }

    zt::view::PatchView view() const {
        zt::view::PatchView v;
        auto clip = [&](float x, float y, float z) {
            auto p = project(x, y, z);
            return std::array<float, 3>{2 * p[0] / w - 1, 1 - 2 * p[1] / h, p[2]};
        };
        const auto o = clip(0, 0, 0);
        const std::array<float, 3> axes[3] = {clip(1, 0, 0), clip(0, 1, 0), clip(0, 0, 1)};
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) v.matrix[col * 4 + row] = axes[col][row] - o[row];
        for (int row = 0; row < 3; ++row) v.matrix[12 + row] = o[row];
        v.matrix[15] = 1;
        v.three_d = 1;
        const float n = std::sqrt(0.25f + 0.64f + 0.1089f);
        v.light[0] = -0.5f / n;
        v.light[1] = 0.8f / n;
        v.light[2] = 0.33f / n;
        v.ambient = 0.62f;
        v.diffuse = 0.47474f;
        v.pixels_per_unit = k;
        return v;
    }
};

}  // namespace zt::test

// A rectangle in logical units: left, top, width, height.
#pragma once

namespace zt::view {

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

inline float rect_center_x(const Rect& r) { return r.x + r.w / 2.0f; }
inline float rect_center_y(const Rect& r) { return r.y + r.h / 2.0f; }

}  // namespace zt::view

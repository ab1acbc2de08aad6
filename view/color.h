// Colour of the map views: four floats, red, green, blue and alpha, each
// 0..1 and not premultiplied (the programs premultiply).
#pragma once

namespace zt::view {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};
static_assert(sizeof(Color) == 16);

}  // namespace zt::view

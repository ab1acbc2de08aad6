#version 300 es
// Line coverage across (capped at the width in pixels, so thin lines fade
// rather than thin out) and along (soft ends). Premultiplied.
precision highp float;

uniform vec4 u_viewSize;

in vec2 v_place;
flat in vec2 v_size;
flat in vec4 v_color;

out vec4 o_color;

void main() {
    float pr = u_viewSize.z;
    float w = v_size.y;
    float across = clamp(min((0.5 * w - abs(v_place.y)) * pr + 0.5, min(w * pr, 1.0)), 0.0, 1.0);
    float along = clamp(min(v_place.x, v_size.x - v_place.x) * pr + 0.5, 0.0, 1.0);
    float coverage = v_color.a * across * along;
    if (coverage <= 0.0) discard;
    o_color = vec4(v_color.rgb * coverage, coverage);
}

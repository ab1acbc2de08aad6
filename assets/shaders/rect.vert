#version 300 es
// Rounded rectangles and area slices in logical units (origin top left,
// y down), one instance each over the unit quad.
precision highp float;

in vec3 a_position;
in vec4 i_data0;  // (x, y, w, h); area slice: (x0, y0, x1, y1)
in vec4 i_data1;  // (corner radius, stroke width, 0, 0); area slice: (-1, baseline, 0, 0)
in vec4 i_data2;  // fill
in vec4 i_data3;  // stroke; area slice: (clip top, clip bottom, 0, 0)
in vec4 i_data4;  // clip (left, top, right, bottom)

uniform vec4 u_viewSize;  // logical width, height, pixel ratio

out vec2 v_pos;
flat out vec4 v_rect;
flat out vec4 v_shape;
flat out vec4 v_fill;
flat out vec4 v_stroke;
flat out vec4 v_clip;

void main() {
    // One pixel of room for the anti-aliased edge.
    float grow = 1.0 / max(u_viewSize.z, 0.25);
    vec2 lo;
    vec2 hi;
    if (i_data1.x < 0.0) {
        lo = vec2(i_data0.x, min(min(i_data0.y, i_data0.w), i_data1.y) - grow);
        hi = vec2(i_data0.z, max(max(i_data0.y, i_data0.w), i_data1.y) + grow);
    } else {
        lo = i_data0.xy - grow;
        hi = i_data0.xy + i_data0.zw + grow;
    }
    vec2 p = mix(lo, hi, a_position.xy);
    v_pos = p;
    v_rect = i_data0;
    v_shape = i_data1;
    v_fill = i_data2;
    v_stroke = i_data3;
    v_clip = i_data4;
    gl_Position = vec4(2.0 * p.x / u_viewSize.x - 1.0, 1.0 - 2.0 * p.y / u_viewSize.y, 0.0, 1.0);
}

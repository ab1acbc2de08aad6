#version 300 es
// Lines in logical units, one instance each over the unit quad: a box
// along the segment, one pixel longer at each end and wider at each side.
precision highp float;

in vec3 a_position;
in vec4 i_data0;  // (x0, y0, x1, y1)
in vec4 i_data1;  // (width, 0, 0, 0)
in vec4 i_data2;  // colour

uniform vec4 u_viewSize;  // logical width, height, pixel ratio

out vec2 v_place;  // along, across the segment
flat out vec2 v_size;  // length, width
flat out vec4 v_color;

void main() {
    float grow = 1.0 / max(u_viewSize.z, 0.25);
    vec2 d = i_data0.zw - i_data0.xy;
    float len = length(d);
    vec2 dir = len > 0.0 ? d / len : vec2(1.0, 0.0);
    len = max(len, 0.0001);
    vec2 across_dir = vec2(-dir.y, dir.x);
    float half_width = 0.5 * i_data1.x + grow;
    float along = mix(-grow, len + grow, a_position.x);
    float across = mix(-half_width, half_width, a_position.y);
    vec2 p = i_data0.xy + dir * along + across_dir * across;
    v_place = vec2(along, across);
    v_size = vec2(len, i_data1.x);
    v_color = i_data2;
    gl_Position = vec4(2.0 * p.x / u_viewSize.x - 1.0, 1.0 - 2.0 * p.y / u_viewSize.y, 0.0, 1.0);
}

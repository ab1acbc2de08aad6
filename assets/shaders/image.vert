#version 300 es
// A texture over a rectangle in logical units; v = 0 is the top row.
precision highp float;

in vec3 a_position;

uniform vec4 u_viewSize;  // logical width, height, pixel ratio
uniform vec4 u_imageRect;  // x, y, w, h
uniform vec4 u_imageUv;    // u0, v0, u1, v1

out vec2 v_uv;

void main() {
    vec2 p = u_imageRect.xy + u_imageRect.zw * a_position.xy;
    v_uv = mix(u_imageUv.xy, u_imageUv.zw, a_position.xy);
    gl_Position = vec4(2.0 * p.x / u_viewSize.x - 1.0, 1.0 - 2.0 * p.y / u_viewSize.y, 0.0, 1.0);
}

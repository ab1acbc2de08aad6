#version 300 es
// Text quads: logical positions to clip space, colour premultiplied.
precision highp float;
in vec2 a_position;
in vec2 a_texcoord0;
in vec4 a_color0;
uniform vec4 u_viewSize;  // logical width, height, pixel ratio, 0
out vec2 v_texcoord0;
out vec4 v_color0;
void main() {
    gl_Position = vec4(2.0 * a_position.x / u_viewSize.x - 1.0, 1.0 - 2.0 * a_position.y / u_viewSize.y, 0.0, 1.0);
    v_texcoord0 = a_texcoord0;
    v_color0 = vec4(a_color0.rgb * a_color0.a, a_color0.a);
}

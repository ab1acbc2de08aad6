#version 300 es
// The texel (premultiplied already) times the alpha.
precision highp float;

uniform vec4 u_imageAlpha;  // alpha
uniform sampler2D s_image;

in vec2 v_uv;

out vec4 o_color;

void main() {
    vec4 color = texture(s_image, v_uv) * u_imageAlpha.x;
    if (color.a <= 0.0) discard;
    o_color = color;
}

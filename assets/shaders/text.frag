#version 300 es
// Text: the premultiplied colour times the glyph's coverage.
precision highp float;
uniform sampler2D s_atlas;
in vec2 v_texcoord0;
in vec4 v_color0;
out vec4 o_color;
void main() {
    o_color = v_color0 * texture(s_atlas, v_texcoord0).r;
}

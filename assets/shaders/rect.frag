#version 300 es
// Rounded rectangle: fill and stroke by the signed distance to the edge;
// area slice: the band between the line and the baseline. Premultiplied.
precision highp float;

uniform vec4 u_viewSize;

in vec2 v_pos;
flat in vec4 v_rect;
flat in vec4 v_shape;
flat in vec4 v_fill;
flat in vec4 v_stroke;
flat in vec4 v_clip;

out vec4 o_color;

void main() {
    if (v_pos.x < v_clip.x || v_pos.y < v_clip.y || v_pos.x > v_clip.z || v_pos.y > v_clip.w) discard;
    float pr = u_viewSize.z;
    vec4 color;
    if (v_shape.x < 0.0) {
        float x0 = v_rect.x;
        float span = max(v_rect.z - x0, 0.00001);
        float t = mix(v_rect.y, v_rect.w, clamp((v_pos.x - x0) / span, 0.0, 1.0));
        t = clamp(t, v_stroke.x, v_stroke.y);
        float base = v_shape.y;
        float inside = min(v_pos.y - min(t, base), max(t, base) - v_pos.y);
        float coverage = v_fill.a * clamp(inside * pr + 0.5, 0.0, 1.0);
        color = vec4(v_fill.rgb * coverage, coverage);
    } else {
        vec2 half_size = 0.5 * v_rect.zw;
        float r = min(v_shape.x, min(half_size.x, half_size.y));
        vec2 q = abs(v_pos - (v_rect.xy + half_size)) - half_size + r;
        float outside = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
        float d = -outside * pr;  // pixels inside the edge
        float fill_cov = clamp(d + 0.5, 0.0, 1.0);
        float stroke_px = v_shape.y * pr;
        float stroke_cov = stroke_px < 0.0001 ? 0.0 : fill_cov * clamp(stroke_px + 0.5 - d, 0.0, 1.0) * v_stroke.a;
        float fill_a = v_fill.a * fill_cov * (1.0 - stroke_cov);
        color = vec4(v_stroke.rgb * stroke_cov + v_fill.rgb * fill_a, stroke_cov + fill_a);
    }
    if (color.a <= 0.0) discard;
    o_color = color;
}

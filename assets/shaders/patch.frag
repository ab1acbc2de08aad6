#version 300 es
// Patch faces: fill, pattern stripes on the top face, an outline within
// its width of the edge, the walls shaded. The edge distance comes from
// the screen gradients of the face's parameters. Premultiplied.
precision highp float;

uniform vec4 u_patchLight;  // w: 1 in 3-D

in vec3 v_param;
in float v_stripe;
in float v_shade;
flat in vec4 v_fill;
flat in vec4 v_outline;
flat in vec4 v_pattern;
flat in vec4 v_face;
flat in vec2 v_skip;

out vec4 o_color;

const float kFar = 1e9;

void main() {
    // Pixels to the nearer edge of each parameter; far where a parameter
    // does not change on screen (a face flat in it has no such edge).
    vec3 gx = dFdx(v_param);
    vec3 gy = dFdy(v_param);
    vec3 g2 = gx * gx + gy * gy;
    vec3 near_edge = min(v_param, 1.0 - v_param);
    if (v_skip.y > 0.5) near_edge.y = 1.0 - v_param.y;
    vec3 dist = mix(vec3(kFar), near_edge * inversesqrt(max(g2, 1e-30)), greaterThan(g2, vec3(1e-12)));
    if (v_skip.x > 0.5) dist.x = kFar;
    float stripe_width = max(fwidth(v_stripe), 1e-6);

    int face = int(v_face.x + 0.5);
    float d = face == 0 ? min(dist.x, dist.y) : face <= 2 ? min(dist.x, dist.z) : min(dist.y, dist.z);
    float d_out = d + v_face.z;
    bool three_d = u_patchLight.w > 0.5;
    if (three_d && d_out < 0.0) discard;

    float h = v_face.w;
    float stripe = clamp(0.5 - (abs(fract(v_stripe - h + 0.5) - 0.5) - h) / stripe_width, 0.0, 1.0) * v_pattern.a;
    vec3 fill = mix(v_fill.rgb, v_pattern.rgb, stripe);
    float fill_a = v_fill.a * (three_d ? 1.0 : clamp(d + 0.5, 0.0, 1.0));
    float width = v_face.y;
    float outline = width < 0.0001
                        ? 0.0
                        : clamp(width + 0.5 - d_out, 0.0, 1.0) * (three_d ? 1.0 : clamp(d_out + 0.5, 0.0, 1.0)) *
                              v_outline.a;
    vec3 rgb = (v_outline.rgb * outline + fill * fill_a * (1.0 - outline)) * v_shade;
    float alpha = outline + fill_a * (1.0 - outline);
    if (alpha <= 0.0) discard;
    o_color = vec4(rgb, alpha);
}

#version 300 es
// Patch faces: fill, pattern stripes on the top face, an outline within
// its width of the edge, the walls shaded. The edge distance comes from
// the screen gradients of the face's parameters. Premultiplied.
precision highp float;

uniform vec4 u_patchLight;  // w: 1 in 3-D
uniform vec4 u_seaStripes;  // normal x, z, spacing, width
uniform vec4 u_seaColor;
uniform vec4 u_hatchStripes;
uniform vec4 u_hatchColor;
uniform vec4 u_surveyStripes;
uniform vec4 u_surveyColor;
uniform vec4 u_patternOrigin;

in vec3 v_param;
in vec2 v_ground;
in float v_shade;
flat in vec4 v_fill;
flat in vec4 v_outline;
flat in vec4 v_face;
flat in vec2 v_skip;

out vec4 o_color;

const float kFar = 1e9;

// Pixels from t to the nearer of 0 and 1; far when t does not change on
// screen (a face flat in that parameter has no such edge).
float edge(float t, float gradient) {
    return gradient > 1e-6 ? min(t, 1.0 - t) / gradient : kFar;
}

void main() {
    // Derivatives first, while every fragment of the quad runs.
    vec3 gx = dFdx(v_param);
    vec3 gy = dFdy(v_param);
    vec3 gradient = sqrt(gx * gx + gy * gy);

    float code = mod(v_face.w, 64.0);
    vec4 stripes = vec4(0.0, 0.0, 1.0, 0.0);
    vec4 pattern = vec4(0.0);
    if (abs(code - 1.0) <= 0.25) {
        stripes = u_seaStripes;
        pattern = u_seaColor;
    } else if (abs(code - 2.0) <= 0.25) {
        stripes = u_hatchStripes;
        pattern = u_hatchColor;
    } else if (code >= 2.5 && code <= 3.9) {
        stripes = u_surveyStripes;
        pattern = u_surveyColor;
        pattern.a *= min(2.0 * fract(code), 1.0);
    }
    float spacing = max(stripes.z, 1e-6);
    float t = dot(v_ground - u_patternOrigin.xy, stripes.xy) / spacing;
    float t_width = max(fwidth(t), 1e-6);

    int face = int(v_face.x + 0.5);
    bool top = face == 0;
    float du = v_skip.x > 0.5 ? kFar : edge(v_param.x, gradient.x);
    float dv = v_skip.y > 0.5 ? (gradient.y > 1e-6 ? (1.0 - v_param.y) / gradient.y : kFar)
                              : edge(v_param.y, gradient.y);
    float dw = edge(v_param.z, gradient.z);
    float d = top ? min(du, dv) : face <= 2 ? min(du, dw) : min(dv, dw);
    float d_out = d + v_face.z;

    bool three_d = u_patchLight.w > 0.5;
    if (three_d && d_out < 0.0) discard;

    vec3 fill = v_fill.rgb;
    if (top) {
        float h = stripes.w / spacing * 0.5;
        float stripe = clamp(0.5 - (abs(fract(t - h + 0.5) - 0.5) - h) / t_width, 0.0, 1.0) * pattern.a;
        fill = mix(fill, pattern.rgb, stripe);
    }
    float fill_a = v_fill.a * (three_d ? 1.0 : clamp(d + 0.5, 0.0, 1.0));
    float width = v_face.y;
    float outline = width < 0.0001
                        ? 0.0
                        : clamp(width + 0.5 - d_out, 0.0, 1.0) * (three_d ? 1.0 : clamp(d_out + 0.5, 0.0, 1.0)) *
                              v_outline.a;
    float wall_shade = top ? 1.0 : v_shade;
    vec3 rgb = v_outline.rgb * wall_shade * outline + fill * v_shade * fill_a * (1.0 - outline);
    float alpha = outline + fill_a * (1.0 - outline);
    if (alpha <= 0.0) discard;
    o_color = vec4(rgb, alpha);
}

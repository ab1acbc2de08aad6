#version 300 es
// Patches: a rectangle or ring sector on the ground plane, one instance
// each over a patch mesh whose vertices sit in the unit box (u along,
// v across, w up) and carry their face code in a_normal.x.
precision highp float;

in vec3 a_position;
in vec3 a_normal;
in vec4 i_data0;  // rectangle x0, z0, x1, z1
in vec4 i_data1;  // ring inner, outer radius, start angle, sweep
in vec4 i_data2;  // base height, top height, outline width (pixels), style code
in vec4 i_data3;  // fill
in vec4 i_data4;  // outline

uniform mat4 u_patchMvp;
uniform vec4 u_patchShape;  // ring centre x, z, ring mode
uniform vec4 u_patchLight;  // direction to the light, 1 in 3-D
uniform vec4 u_patchShade;  // ambient, diffuse, wall outline, pixels per unit
uniform vec4 u_patchView;   // fringe
uniform vec4 u_seaStripes;  // normal x, z, spacing, width (world units)
uniform vec4 u_seaColor;
uniform vec4 u_hatchStripes;
uniform vec4 u_hatchColor;
uniform vec4 u_surveyStripes;
uniform vec4 u_surveyColor;
uniform vec4 u_patternOrigin;  // x, z

out vec3 v_param;  // (u, v, w), the top face's grown beyond 0..1
out float v_stripe;  // stripe count from the pattern origin
out float v_shade;
flat out vec4 v_fill;
flat out vec4 v_outline;
flat out vec4 v_pattern;  // colour, alpha 0 for none
flat out vec4 v_face;  // face code, outline width, edge shift e, stripe half width
flat out vec2 v_skip;  // 1: ignore the angular edges, the inner edge

// The sweep of a full ring, in step with kDrawFullRingSweep.
const float kFullRingSweep = 6.2831;

vec2 unit_or_zero(vec2 v) {
    float n = length(v);
    return n > 0.0 ? v / n : vec2(0.0);
}

void main() {
    int face = int(a_normal.x + 0.5);
    float ring_mode = u_patchShape.z;
    bool three_d = u_patchLight.w > 0.5;
    float inner = i_data1.x;
    float outer = i_data1.y;
    float start = i_data1.z;
    float sweep = i_data1.w;
    bool ring = ring_mode >= 0.999;
    bool full_ring = ring && sweep >= kFullRingSweep;
    bool top = face == 0;

    // The top face grows by the fringe (flat views) and, for an outline
    // that straddles the edge, by half its width.
    float e = top && i_data2.w >= 64.0 ? 0.5 * i_data2.z : 0.0;
    vec3 p = a_position;
    if (top) {
        float grow = (three_d ? 0.0 : u_patchView.x) + e;
        float ppu = u_patchShade.w;
        float len_u = mix(abs(i_data0.z - i_data0.x), abs(sweep) * outer, ring_mode);
        float len_v = mix(abs(i_data0.w - i_data0.y), abs(outer - inner), ring_mode);
        vec2 g = grow / max(vec2(len_u, len_v) * ppu, 1e-6);
        if (full_ring) g.x = 0.0;
        p.xy = mix(-g, 1.0 + g, p.xy);
    }

    float a = start + sweep * p.x;
    vec2 radial = vec2(cos(a), sin(a));
    vec2 rect_point = mix(i_data0.xy, i_data0.zw, p.xy);
    vec2 ring_point = u_patchShape.xy + radial * max(mix(inner, outer, p.y), 0.0);
    vec2 ground = mix(rect_point, ring_point, ring_mode);
    float height = top ? i_data2.y : mix(i_data2.x, i_data2.y, p.z);
    if (full_ring && face >= 3) {
        ground = u_patchShape.xy;  // no ends: both caps collapse
        height = i_data2.x;
    }

    float shade = 1.0;
    if (!top) {
        vec2 along = mix(vec2(sign(i_data0.z - i_data0.x), 0.0), vec2(-radial.y, radial.x) * sign(sweep), ring_mode);
        vec2 across = mix(vec2(0.0, sign(i_data0.w - i_data0.y)), radial * sign(outer - inner), ring_mode);
        vec2 n = face == 1 ? across : face == 2 ? -across : face == 3 ? -along : along;
        n = unit_or_zero(n);
        shade = u_patchShade.x + u_patchShade.y * max(dot(vec3(n.x, 0.0, n.y), u_patchLight.xyz), 0.0);
    }

    // The top face's pattern, by the style code: near 1 sea, near 2 hatch,
    // 2.5 to 3.9 survey faded in by the fraction.
    float kind = mod(i_data2.w, 64.0);
    vec4 stripes = vec4(0.0, 0.0, 1.0, 0.0);
    vec4 pattern = vec4(0.0);
    if (abs(kind - 1.0) <= 0.25) {
        stripes = u_seaStripes;
        pattern = u_seaColor;
    } else if (abs(kind - 2.0) <= 0.25) {
        stripes = u_hatchStripes;
        pattern = u_hatchColor;
    } else if (kind >= 2.5 && kind <= 3.9) {
        stripes = u_surveyStripes;
        pattern = u_surveyColor;
        pattern.a *= min(2.0 * fract(kind), 1.0);
    }
    if (!top) pattern.a = 0.0;
    float spacing = max(stripes.z, 1e-6);

    v_param = p;
    v_stripe = dot(ground - u_patternOrigin.xy, stripes.xy) / spacing;
    v_shade = shade;
    v_fill = i_data3;
    v_outline = i_data4;
    v_pattern = pattern;
    v_face = vec4(float(face), top ? i_data2.z : u_patchShade.z, e, 0.5 * stripes.w / spacing);
    v_skip = vec2(full_ring ? 1.0 : 0.0, ring && inner <= 0.0001 ? 1.0 : 0.0);
    gl_Position = u_patchMvp * vec4(ground.x, height, ground.y, 1.0);
}

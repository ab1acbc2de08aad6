// The orbit camera's maths: tweens, input, pose, projection, matrix and the
// two picking tests.
#include "view/orbit_camera.h"

#include <gtest/gtest.h>

#include "view/map_renderer.h"

#include <cmath>
#include <numbers>

namespace zt::view {
namespace {

// The camera is driven with inputs and explicit time steps, so no clock is involved and the
// expected values can be worked out by hand. A camera then yields a pose for given bounds and
// viewport, and projection, unprojection, matrix and lighting are checked against one another
// through that pose. The picking tests pass rays straight to the box and ring sector functions and
// need no camera. Camera angles are in degrees, while ring sectors use radians.
constexpr double kEps = 1e-9;
constexpr double kPi = std::numbers::pi;

// Yaw and pitch are given twice, as the current values and as the ones reset_yaw goes back to, so
// a new camera stands at its home position with zoom 1.
OrbitCamera camera(double yaw, double pitch) { return OrbitCamera{yaw, pitch, yaw, pitch, 1.0}; }

// The yaw follows 1 - (1 - t)^3. Half way through, that is 0.875, and 0.875 of 90 degrees is
// 78.75.
TEST(OrbitCamera, YawTweenEasesOutAndTurnsAddUp) {
    OrbitCamera c = camera(0, 30);
    c.rotate(90, 1);
    EXPECT_TRUE(c.advance(0.5));
    EXPECT_NEAR(c.yaw(), 78.75, kEps);
    // A second turn during the first starts from where the yaw stands.
    c.rotate(10, 1);
    EXPECT_NEAR(c.yaw(), 78.75, kEps);
    // The second turn adds to the old target, 90 + 10, not to the 78.75 where the yaw stood.
    // Advance returns false once nothing is left to run.
    EXPECT_FALSE(c.advance(1.0));
    EXPECT_NEAR(c.yaw(), 100.0, kEps);
    // Without a duration the camera is at the target at once.
    c.rotate(-40, 0);
    EXPECT_FALSE(c.yaw_running());
    EXPECT_NEAR(c.yaw(), 60.0, kEps);
}

// A bad step counts as no time at all: the tween stays at its start and still reports that it is
// running. A NaN added to the elapsed time would otherwise stay there.
TEST(OrbitCamera, AdvanceIgnoresNegativeAndNanSteps) {
    OrbitCamera c = camera(0, 30);
    c.rotate(90, 1);
    for (double dt : {-1.0, std::nan("")}) {
        EXPECT_TRUE(c.advance(dt));
        EXPECT_EQ(c.yaw_elapsed, 0.0);
    }
}

// The first half follows 4t^3 and the second mirrors it. After 0.125 of 0.5 s, t is 0.25 and the
// tilt 4 / 64 = 0.0625. At t = 0.75 it is 1 - 0.0625.
TEST(OrbitCamera, TiltTweenEasesInAndOut) {
    OrbitCamera c = camera(0, 30);
    c.set_tilt(true, 0.5);
    EXPECT_NEAR(c.tilt_duration, 0.5, kEps);
    c.advance(0.125);
    EXPECT_NEAR(c.tilt(), 0.0625, kEps);
    c.advance(0.25);
    EXPECT_NEAR(c.tilt(), 0.9375, kEps);
    EXPECT_FALSE(c.advance(0.2));
    // Compared exactly, since a finished tween must stand on its target and not merely close to
    // it.
    EXPECT_EQ(c.tilt(), 1.0);
}

TEST(OrbitCamera, SetTiltEdgeCases) {
    OrbitCamera c = camera(0, 30);
    c.set_tilt(true, 0);
    c.set_tilt(false, 1.0);  // 1 -> 0 over 1 s
    c.advance(std::cbrt(0.025));  // 4t^3 = 0.1: stands at 0.9
    ASSERT_NEAR(c.tilt(), 0.9, kEps);
    // Asking for the same end while the tween runs changes nothing.
    const OrbitCamera before = c;
    c.set_tilt(false, 0.1);
    EXPECT_EQ(c.tilt_elapsed, before.tilt_elapsed);
    EXPECT_EQ(c.tilt_duration, before.tilt_duration);
    // Turning back from 0.9: max(0.1, 0.2) x 0.5.
    c.set_tilt(true, 0.5);
    EXPECT_NEAR(c.tilt_from, 0.9, kEps);
    EXPECT_NEAR(c.tilt_duration, 0.1, kEps);
    EXPECT_EQ(c.tilt_elapsed, 0.0);
    // At the target already, a duration does not start a tween.
    c.advance(1);
    c.set_tilt(true, 0.5);
    EXPECT_EQ(c.tilt_duration, 0.0);
    EXPECT_EQ(c.tilt(), 1.0);
}

// The home yaw is 10, and any 10 + 360n looks the same. From 350 the way to 370 is 20 degrees,
// against 340 back to 10. Exact half turns round the number of full turns to even: -170 and 190
// are -0.5 and 0.5 turns off and go to 10, while -530 is -1.5 turns off and goes to -710.
TEST(OrbitCamera, ResetYawTakesTheNearestWayRound) {
    struct Case {
        double from, to;
    } cases[] = {{350, 370}, {-170, 10}, {10, 10}, {190, 10}, {-530, -710}};
    for (const Case& k : cases) {
        OrbitCamera c = camera(10, 26);
        // Turns from the home yaw to the case's start at once, as the duration is 0.
        c.rotate(k.from - 10, 0);
        c.pitch = 60;
        c.zoom = 3;
        c.reset_yaw(0.2);
        EXPECT_NEAR(c.yaw_target, k.to, kEps) << k.from;
        EXPECT_EQ(c.yaw_running(), k.from != k.to) << k.from;
        // Pitch and zoom jump back immediately. The duration passed to reset_yaw applies to the
        // yaw alone.
        EXPECT_EQ(c.pitch, 26.0);
        EXPECT_EQ(c.zoom, 1.0);
    }
}

// Twenty pixels of drag turn the yaw by 10 degrees. Pitch is held within 15 to 70 and zoom within
// 1 to 4, however large the input.
TEST(OrbitCamera, DragAndZoomStayInTheirRanges) {
    OrbitCamera c = camera(0, 34);
    c.rotate(90, 1);
    c.advance(0.5);
    c.drag(20, 200);
    EXPECT_NEAR(c.yaw(), 88.75, kEps);  // from the current yaw, tween stopped
    EXPECT_FALSE(c.yaw_running());
    EXPECT_EQ(c.pitch, 70.0);
    c.drag(0, -500);
    EXPECT_EQ(c.pitch, 15.0);
    // A NaN has to be dropped before it reaches the clamps, because comparisons with it are false
    // and the pose would be lost for good.
    c.drag(std::nan(""), std::nan(""));
    EXPECT_NEAR(c.yaw(), 88.75, kEps);
    EXPECT_EQ(c.pitch, 15.0);

    c.zoom_by(-3);
    EXPECT_EQ(c.zoom, 1.0);
    c.zoom_by(2);
    // Each step multiplies the zoom by 1.15, so two steps from 1 give 1.3225.
    EXPECT_NEAR(c.zoom, 1.3225, kEps);
    c.zoom_by(20);
    EXPECT_EQ(c.zoom, 4.0);
    c.zoom_by(std::nan(""));
    EXPECT_EQ(c.zoom, 4.0);
}

// A ground area of 100 by 100 with heights from 0 to 20, so the centre lies at (50, 10, 50). The
// numbers expected of tilted poses depend on these bounds and this viewport.
const SceneBounds kBounds{0, 0, 100, 100, 0, 20, 0};
const Rect kViewport{0, 0, 400, 300};

// Sets the tween fields directly instead of advancing. Two states are possible: 1 or more gives a
// full tilt, and any smaller argument gives 0.5, whatever its value.
OrbitCamera tilted(double tilt) {
    OrbitCamera c = camera(30, 45);
    c.tilt_from = 0;
    c.tilt_target = 1;
    c.tilt_duration = 1;
    c.tilt_elapsed = tilt >= 1 ? 1 : 0.5;  // ease-in-out is 0.5 half way
    return c;
}

// Before any camera fills it in, a pose maps ground x and z to screen x and y and leaves height
// out of the screen position.
TEST(CameraPose, StartsAtTheIdentityDefaults) {
    const CameraPose p;
    const ScreenPoint s = p.project({3, 7, 5});
    EXPECT_EQ(s.x, 3.0);
    EXPECT_EQ(s.y, 5.0);
    EXPECT_EQ(p.near, -1.0);
    EXPECT_EQ(p.far, 1.0);
}

// For the origin, the offset from the centre is (-50, -10, -50). At yaw 30 its sideways part is
// -50 * (0.866 - 0.5) = -18.3, and times the scale 2.453 that is -44.9, so x is 200 - 44.9 =
// 155.1.
TEST(CameraPose, PoseAndProjectionOfATiltedCamera) {
    const CameraPose p = tilted(1).pose(kBounds, kViewport);
    EXPECT_NEAR(p.scale, 2.453081839321973, kEps);
    EXPECT_NEAR(p.centre_x, 200, kEps);
    EXPECT_NEAR(p.centre_y, 150, kEps);
    EXPECT_NEAR(p.near, -93.88685584146991, kEps);
    EXPECT_NEAR(p.far, 93.88685584146991, kEps);
    const ScreenPoint s = p.project({0, 0, 0});
    EXPECT_NEAR(s.x, 155.10548646229506, kEps);
    EXPECT_NEAR(s.y, 48.87115290381216, kEps);
    EXPECT_NEAR(s.depth, 55.367359126318895, kEps);

    ASSERT_NEAR(tilted(0.5).tilt(), 0.5, kEps);
    const CameraPose h = tilted(0.5).pose(kBounds, kViewport);
    // Half way, the scale is the mean of the flat scale 1 and the tilted one: (1 + 2.45308) / 2 =
    // 1.72654.
    EXPECT_NEAR(h.scale, 1.7265409196609864, kEps);
    const ScreenPoint sh = h.project({0, 0, 0});
    EXPECT_NEAR(sh.x, 63.957560385582916, kEps);
    EXPECT_NEAR(sh.y, 5.623097174987208, kEps);
}

// With no tilt, yaw, pitch, zoom and even the viewport's offset must have no effect. The points
// have different heights to show that height does not move them either.
TEST(CameraPose, FlatPoseMapsTheGroundOneToOne) {
    for (double yaw : {0.0, 30.0, -200.0}) {
        for (double zoom : {1.0, 3.5}) {
            OrbitCamera c = camera(yaw, 63);
            c.zoom = zoom;
            const CameraPose p = c.pose({-40, 10, 300, 90, -5, 80, 0}, {17, 9, 640, 480});
            for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{12.5, 40, -7}, Vec3{300, -5, 90}}) {
                const ScreenPoint s = p.project(v);
                EXPECT_NEAR(s.x, v.x, kEps);
                EXPECT_NEAR(s.y, v.z, kEps);
            }
        }
    }
}

TEST(CameraPose, UnprojectInvertsProject) {
    for (double t : {0.5, 1.0}) {
        const CameraPose p = tilted(t).pose(kBounds, kViewport);
        for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{100, 20, 0}, Vec3{37, 4, 81}, Vec3{-10, -3, 140}}) {
            const ScreenPoint s = p.project(v);
            const Ray r = p.unproject(s.x, s.y);
            // The ray's parameter is the projected depth itself, so going s.depth along the
            // direction leads back to the starting point.
            EXPECT_NEAR(r.origin.x + s.depth * r.direction.x, v.x, kEps);
            EXPECT_NEAR(r.origin.y + s.depth * r.direction.y, v.y, kEps);
            EXPECT_NEAR(r.origin.z + s.depth * r.direction.z, v.z, kEps);
        }
        // The projection is orthographic, so all view rays are parallel. The directions are
        // compared exactly because they do not depend on the screen point.
        const Ray a = p.unproject(0, 0), b = p.unproject(321, 17);
        EXPECT_EQ(a.direction.x, b.direction.x);
        EXPECT_EQ(a.direction.y, b.direction.y);
        EXPECT_EQ(a.direction.z, b.direction.z);
    }
}

TEST(CameraPose, MatrixAgreesWithProject) {
    const CameraPose p = tilted(1).pose(kBounds, kViewport);
    const float w = 400, h = 300;
    for (bool homogeneous : {true, false}) {
        float m[16];
        p.matrix(homogeneous, w, h, m);
        // Depth keeps a margin inside the clip range: near to far maps to -0.9..0.9 in the
        // homogeneous convention and to 0.05..0.95 in the other.
        const double q = (homogeneous ? 1.8 : 0.9) / (p.far - p.near);
        const double z0 = homogeneous ? -0.9 : 0.05;
        for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{100, 20, 100}, Vec3{50, 10, 50}, Vec3{3, -7, 61}}) {
            const double in[4] = {v.x, v.y, v.z, 1.0};
            double clip[4] = {};
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col) clip[row] += double(m[col * 4 + row]) * in[col];
            const ScreenPoint s = p.project(v);
            EXPECT_NEAR(clip[0], 2 * s.x / w - 1, 1e-5);
            // Screen y grows downwards and clip y upwards, hence the flipped sign. The tolerance
            // is wider than elsewhere because the matrix holds floats.
            EXPECT_NEAR(clip[1], 1 - 2 * s.y / h, 1e-5);
            EXPECT_NEAR(clip[2], q * (s.depth - p.near) + z0, 1e-5);
            EXPECT_NEAR(clip[3], 1.0, 1e-6);
        }
    }
}

TEST(CameraPose, PatchLightingTurnsTheLightWithTheYaw) {
    const CameraPose p = tilted(1).pose(kBounds, kViewport);
    // Without a running device the depth convention is the homogeneous one.
    float m[16];
    p.matrix(true, 400, 300, m);
    const Vec3 centre{12, 3, 34};
    // The cast gives both list entries the same type, without which the loop's element type could
    // not be deduced.
    for (const Vec3* ring : {static_cast<const Vec3*>(nullptr), &centre}) {
        const PatchView v = patch_lighting(p, true, ring, 400, 300, 2);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(v.matrix[i], m[i]) << i;
        EXPECT_EQ(v.three_d, 1);
        // The light (-0.5, 0.8, 0.33) is normalised and then turned by the yaw of 30 degrees: x is
        // (-0.433 + 0.165) / 0.99945 = -0.268. Turning about the vertical leaves y alone.
        EXPECT_FLOAT_EQ(v.light[0], float(-0.26816023060060745));
        EXPECT_FLOAT_EQ(v.light[1], float(0.8004403633330706));
        EXPECT_FLOAT_EQ(v.light[2], float(0.5360833101966997));
        EXPECT_FLOAT_EQ(v.ambient, 0.62f);
        // A face turned straight up gets exactly full brightness, so the diffuse part must be 0.38
        // divided by the light's height.
        EXPECT_FLOAT_EQ(v.ambient + v.diffuse * v.light[1], 1.0f);
        EXPECT_EQ(v.wall_outline, 2.0f);
        EXPECT_FLOAT_EQ(v.pixels_per_unit, float(p.scale * 2));
        EXPECT_EQ(v.fringe, 1.0f);
        EXPECT_EQ(v.ring_mode, ring ? 1.0f : 0.0f);
        EXPECT_EQ(v.ring_centre[0], ring ? 12.0f : 0.0f);
        // The ring centre is a ground position: x and z are taken over and the height 3 is left
        // out.
        EXPECT_EQ(v.ring_centre[1], ring ? 34.0f : 0.0f);
    }
    EXPECT_EQ(patch_lighting(p, false, nullptr, 400, 300, 1).three_d, 0);
}

// The ray is treated as a full line: the distance is where it enters the box, and it is negative
// when that lies behind the origin. On the diagonal that hits, x and y both enter at 5. On the one
// that misses, y enters at 16, after x has left at 15.
TEST(RayBoxHit, SlabCases) {
    const Box3 box{0, 0, 0, 10, 10, 10};
    const Vec3 down{0, -1, 0};
    struct Case {
        Vec3 origin, direction;
        bool hit;
        double distance;
    } cases[] = {
        {{5, 20, 5}, down, true, 10},
        {{15, 20, 5}, down, false, 0},
        {{5, 5, 5}, down, true, -5},  // from inside
        {{5, -5, 5}, down, true, -15},  // behind the origin
        {{5, 5, -3}, {0, 0, 1}, true, 3},  // parallel to x and y from inside both slabs
        {{5, 11, -3}, {0, 0, 1}, false, 0},  // parallel to y from outside its slab
        {{-5, 15, 5}, {1, -1, 0}, true, 5},
        {{-5, 26, 5}, {1, -1, 0}, false, 0},  // passes over the corner
    };
    for (const Case& k : cases) {
        // A marker value, since a miss must leave the caller's distance untouched.
        double d = 1234;
        EXPECT_EQ(ray_box_hit(k.origin, k.direction, box, d), k.hit) << k.origin.x << " " << k.origin.y;
        EXPECT_NEAR(d, k.hit ? k.distance : 1234, kEps) << k.origin.x << " " << k.origin.y;
    }
    double d = 0;
    EXPECT_FALSE(ray_box_hit({5, 5, 5}, {0, 0, 0}, box, d));  // no direction: no finite entry
}

TEST(RayRingSectorHit, SectorCases) {
    // A quarter ring around the origin with radii 5 to 10, from angle 0 to a right angle, and
    // heights 0 to 4. A ray falling from height 10 meets its top after 6.
    const RingSector quarter{0, 0, 5, 10, 0, kPi / 2, 0, 4};
    RingSector ring = quarter;
    ring.sweep = 2 * kPi;
    const Vec3 down{0, -1, 0};
    // A point at a radius and angle around the origin, with angles running from +x towards +z as
    // they do in the sector.
    auto at = [](double radius, double degrees, double y) {
        const double a = degrees * kPi / 180;
        return Vec3{radius * std::cos(a), y, radius * std::sin(a)};
    };
    struct Case {
        const RingSector* sector;
        Vec3 origin, direction;
        bool hit;
        double distance;
    } cases[] = {
        {&quarter, at(7, 45, 10), down, true, 6},
        {&quarter, at(7, 225, 10), down, false, 0},
        {&quarter, at(4, 45, 10), down, false, 0},  // in the hole
        {&quarter, {7, 2, -10}, {0, 0, 1}, true, 10},  // the start plane
        {&quarter, {4.95, -10, 4.95}, {0, 1, 0}, true, 14},  // no bottom face
        {&quarter, {20, 2, 3}, {-1, 0, 0}, true, 20 - std::sqrt(91.0)},  // outer wall
        {&quarter, {0, 2, 7}, {1, 0, 0}, true, 0},  // the end plane at pi / 2
        {&ring, {-20, 2, 0}, {1, 0, 0}, true, 10},
        {&ring, {0, 2, 0}, {1, 0, 0}, true, -10},  // from the hole: the outer wall behind
    };
    for (const Case& k : cases) {
        double d = 1234;
        EXPECT_EQ(ray_ring_sector_hit(k.origin, k.direction, *k.sector, d), k.hit)
            << k.origin.x << " " << k.origin.z;
        EXPECT_NEAR(d, k.hit ? k.distance : 1234, kEps) << k.origin.x << " " << k.origin.z;
    }
    // Goes all the way round in steps of 45 degrees, so that a full sweep shows no gap, including
    // at angle 0 where it starts and ends.
    for (int i = 0; i < 8; ++i) {
        double d = 0;
        EXPECT_TRUE(ray_ring_sector_hit(at(7, i * 45.0, 10), down, ring, d)) << i;
        EXPECT_NEAR(d, 6, kEps) << i;
    }
    // Where the sector covers the wall's entry point, the wall comes first.
    RingSector wide = quarter;
    // The same ray met the quarter's start plane at 10. This sector reaches from -90 to 90
    // degrees, so the ray enters through the outer wall at z = -sqrt(51), after about 2.86.
    wide.start = -kPi / 2;
    wide.sweep = kPi;
    double d = 0;
    EXPECT_TRUE(ray_ring_sector_hit({7, 2, -10}, {0, 0, 1}, wide, d));
    EXPECT_NEAR(d, 10 - std::sqrt(51.0), kEps);
}

}  // namespace
}  // namespace zt::view

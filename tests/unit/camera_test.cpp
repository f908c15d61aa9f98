// The camera's motion: the time-step cap, the cursor mapping, the normalising of the angles, the
// zoom easing, the rates of every mode, the whole walk to a linked area (turn, last zoom-in,
// widening) including links whose field of view can never be reached, and the grid's glide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "nav/camera.h"

namespace zelvo {
namespace {

constexpr int kW = 1280;
constexpr int kH = 1024;
const double kStartFov = FovFromFocal(20, 36);  // 83.9744

// A camera as the viewer builds it.
CameraState NewCamera() {
    CameraState c;
    c.startFov = kStartFov;
    c.fov = kStartFov;
    c.wanderFov = kStartFov;
    c.minFov = FovFromFocal(110, 36);
    c.maxFov = FovFromFocal(15, 36);
    c.zoomInTime = static_cast<double>(0.2f);
    c.zoomOutTime = static_cast<double>(0.4f);
    return c;
}

int16_t NoDraw() {
    ADD_FAILURE() << "no random target expected";
    return 0;
}

// One update with the cursor at (x, y) of a 1280 x 1024 client.
bool Step(CameraState& c, double dt, int x = kW / 2 - 1, int y = kH / 2 - 1,
          std::function<int16_t()> random = NoDraw) {
    ThumbnailGrid grid;
    return StepCamera(c, grid, CameraInputs{x, y, kW, kH, dt}, random);
}

TEST(Camera, CursorMapsEdgesAndCentre) {
    struct Case {
        int x, width;
        double yaw;
    };
    const Case yawCases[] = {
        {0, kW, -180.0},
        {kW / 2 - 1, kW, 0.0},
        {kW / 2, kW, 180.0 / (kW - 1)},
        {kW - 1, kW, 180.0},
        {-10, kW, -180.0 - 10.0 * 180.0 / 639},
        {0, 2, -180.0},  // a two-pixel client divides by one, not by zero
    };
    for (const Case& c : yawCases)
        EXPECT_NEAR(CursorYaw(c.x, c.width), c.yaw, 1e-9) << c.x << " of " << c.width;

    EXPECT_DOUBLE_EQ(CursorPitch(0, kH), 90.0);
    EXPECT_DOUBLE_EQ(CursorPitch(kH / 2 - 1, kH), 0.0);
    EXPECT_DOUBLE_EQ(CursorPitch(kH - 1, kH), -90.0);
    EXPECT_TRUE(std::isfinite(CursorPitch(0, 3)));
}

TEST(Camera, LongFrameMovesNoFurtherThanTheStepLimit) {
    CameraState slow = NewCamera(), fast = NewCamera();
    slow.mode = fast.mode = RelativeXY;
    Step(slow, 0.05, kW - 1, 0);
    Step(fast, 0.3, kW - 1, 0);
    EXPECT_DOUBLE_EQ(fast.yaw, slow.yaw);
    EXPECT_DOUBLE_EQ(fast.pitch, slow.pitch);

    // Without a limit the long frame counts in full.
    CameraState unlimited = NewCamera();
    unlimited.mode = RelativeXY;
    unlimited.maxStep = 0;
    Step(unlimited, 0.3, kW - 1, kH / 2 - 1);
    EXPECT_NEAR(unlimited.yaw, 0.3 * kStartFov, 1e-9);
}

TEST(Camera, AbsoluteFollowsTheCursorAcrossTheWholeCircle) {
    CameraState c = NewCamera();
    c.mode = Absolute;
    Step(c, 0.02, 0, 0);
    EXPECT_DOUBLE_EQ(c.yaw, -180.0);
    EXPECT_DOUBLE_EQ(c.pitch, 90.0);
    Step(c, 0.02, kW - 1, kH - 1);
    EXPECT_DOUBLE_EQ(c.yaw, 180.0);
    EXPECT_DOUBLE_EQ(c.pitch, -90.0);
    EXPECT_DOUBLE_EQ(c.rotateX, 360.0);  // what the cursor moved by
    EXPECT_DOUBLE_EQ(c.rotateY, -180.0);
}

TEST(Camera, RelativeModesTurnByTheFieldOfView) {
    // RelativeXY, cursor at the right edge: one field of view a second, and the cursor goes.
    CameraState xy = NewCamera();
    xy.mode = RelativeXY;
    EXPECT_TRUE(Step(xy, 0.05, kW - 1, kH / 2 - 1));
    EXPECT_NEAR(xy.yaw, 0.05 * kStartFov, 1e-9);
    // At the top edge the pitch grows as fast, and stops at 90.
    CameraState up = NewCamera();
    up.mode = RelativeXY;
    Step(up, 0.05, kW / 2 - 1, 0);
    EXPECT_NEAR(up.pitch, 0.05 * kStartFov, 1e-9);
    for (int i = 0; i < 40; ++i)
        Step(up, 0.05, kW / 2 - 1, 0);
    EXPECT_DOUBLE_EQ(up.pitch, 90.0);

    // RelativeX: twice as fast sideways, the pitch follows the cursor's height.
    CameraState x = NewCamera();
    x.mode = RelativeX;
    EXPECT_FALSE(Step(x, 0.05, kW - 1, 0));
    EXPECT_NEAR(x.yaw, 0.1 * kStartFov, 1e-9);
    EXPECT_DOUBLE_EQ(x.pitch, 90.0);
}

TEST(Camera, AnglesAreNormalisedBeforeTheUpdate) {
    struct Case {
        double yaw, pitch, wantYaw, wantPitch;
    };
    const Case cases[] = {
        {540, 0, 180, 0},  // fmod gives 180, which is not above 180
        {-540, 0, -180, 0}, {190, 100, -170, 90}, {-190, -100, 170, -90},
        {725, 270, 5, 90},  {0, -370, 0, -10},
    };
    for (const Case& k : cases) {
        CameraState c = NewCamera();
        c.yaw = k.yaw;
        c.pitch = k.pitch;
        Step(c, 0.05);  // Idle: nothing moves but the normalising
        EXPECT_DOUBLE_EQ(c.yaw, k.wantYaw) << k.yaw;
        EXPECT_DOUBLE_EQ(c.pitch, k.wantPitch) << k.pitch;
    }
}

TEST(Camera, ZoomEasesToItsTargetAndClearsIt) {
    for (double target : {FovFromFocal(50, 36), FovFromFocal(15, 36)}) {
        CameraState c = NewCamera();
        c.zoomTarget = target;
        const double before = c.fov;
        Step(c, 0.05);
        // 10 degrees a second plus twice the remaining distance a second.
        const double expected = target < before ? (before - 0.5) - 0.1 * ((before - 0.5) - target)
                                                : before - 0.1 * (before - target) + 0.5;
        EXPECT_NEAR(c.fov, expected, 1e-9);
        int steps = 1;
        while (c.zoomTarget != 0 && steps < 1000) {
            Step(c, 0.05);
            ++steps;
        }
        EXPECT_EQ(c.zoomTarget, 0.0);
        EXPECT_DOUBLE_EQ(c.fov, target);
    }
    // A target equal to the field of view stays set.
    CameraState same = NewCamera();
    same.zoomTarget = same.fov;
    Step(same, 0.05);
    EXPECT_EQ(same.zoomTarget, same.fov);
}

TEST(Camera, AutomaticTurnsByFourNinetiethsOfTheFieldOfView) {
    struct Case {
        double fov, yawStep;
    };
    for (const Case& k : {Case{90, 0.2}, Case{45, 0.1}}) {
        CameraState c = NewCamera();
        c.mode = Automatic;
        c.fov = c.wanderFov = k.fov + 10;  // far from the target: no draw, full zoom speed
        c.fov = k.fov;
        c.wanderPitch = 30;  // far above: the pitch rises at the full speed factor 2
        Step(c, 0.05);
        EXPECT_NEAR(c.yaw, k.yawStep, 1e-12) << k.fov;
        EXPECT_DOUBLE_EQ(c.rotateX, 4.0);
        EXPECT_DOUBLE_EQ(c.rotateY, 2.0);
        EXPECT_NEAR(c.pitch, 2.0 * 0.05 * k.fov / 90, 1e-12);
        EXPECT_NEAR(c.fov, k.fov + 4.0 * 0.05 * 0.5, 1e-12);  // zoom rate 4, half of it a second
    }
}

TEST(Camera, AutomaticSlowsNearItsTargetsAndDrawsNewOnes) {
    CameraState c = NewCamera();
    c.mode = Automatic;
    c.pitch = 0;
    c.wanderPitch = 1.0;  // within the speed of 2 but beyond 0.05: slow down
    c.fov = 60;
    c.wanderFov = 60.02;  // within 0.05: arrived, a new target
    int draws = 0;
    auto random = [&draws]() -> int16_t { return draws++ == 0 ? 0 : INT16_MIN; };
    Step(c, 0.05, kW / 2 - 1, kH / 2 - 1, random);
    EXPECT_NEAR(c.wanderPitchSpeed, 1.95, 1e-12);
    EXPECT_NEAR(c.rotateY, 1.95, 1e-12);
    EXPECT_EQ(draws, 1);
    EXPECT_DOUBLE_EQ(c.wanderFov, 0.5 * 45 + 45);  // a draw of 0: the middle of [45, 90)

    // The extreme draws give the ends of the target ranges.
    struct Case {
        int16_t draw;
        double pitch, fov;
    };
    for (const Case& k : {Case{INT16_MIN, -90.0, 45.0}, Case{INT16_MAX, 32767 * 90.0 / 32768,
                                                             (32767 / 65536.0 + 0.5) * 45 + 45}}) {
        CameraState d = NewCamera();
        d.mode = Automatic;
        d.wanderPitch = d.pitch;
        d.wanderFov = d.fov;
        Step(d, 0.05, 0, 0, [&k] { return k.draw; });
        EXPECT_DOUBLE_EQ(d.wanderPitch, k.pitch);
        EXPECT_DOUBLE_EQ(d.wanderFov, k.fov);
    }
}

// Runs updates of dt until the mode reads `mode`; returns the number of updates (cap 10000).
int RunUntilMode(CameraState& c, int32_t mode, double dt) {
    int n = 0;
    while (c.mode != mode && n < 10000) {
        Step(c, dt);
        ++n;
    }
    return n;
}

TEST(Camera, WalkToALinkTurnsZoomsAndWidensToTheArrivalView) {
    CameraState c = NewCamera();
    c.yaw = -170;
    c.pitch = 5;
    c.linkYaw = 170;  // the short way is through 180, not through 0
    c.linkPitch = -10;
    c.linkFov = 30;
    c.startFov = 70;  // the new area's arrival view
    c.mode = TurnToLink;
    double smallestTurn = 180;
    int n = 0;
    while (c.mode == TurnToLink && n < 10000) {
        Step(c, 0.02);
        smallestTurn = std::min(smallestTurn, std::fabs(std::fmod(c.yaw, 360.0)));
        ++n;
    }
    ASSERT_EQ(c.mode, ZoomToLink);
    EXPECT_GT(smallestTurn, 150.0);
    EXPECT_LT(std::fabs(c.linkPitch - c.pitch), 4.0);
    EXPECT_LE(c.fov * std::pow(0.025, c.zoomInTime), c.linkFov);

    // The last zoom-in lasts 0.2 s, never narrower than the link's field of view.
    const int zoomSteps = RunUntilMode(c, Idle, 0.02);
    EXPECT_EQ(zoomSteps, 11);  // 10 x 0.02 s fall a hair short of the single-precision 0.2
    EXPECT_GE(c.fov, c.linkFov);
    EXPECT_EQ(c.transitionTime, c.zoomOutTime);

    // The loader's switch-over: the new view starts narrow and widens for 0.4 s.
    c.fov = c.startFov * std::pow(0.05, c.zoomOutTime);
    EXPECT_NEAR(c.fov / c.startFov, 0.30171, 1e-5);
    for (int i = 0; i < 20; ++i)
        Step(c, 0.02);
    EXPECT_NEAR(c.fov, c.startFov, 1e-5);
    EXPECT_LT(c.transitionTime, 1e-6);
    Step(c, 0.02);
    EXPECT_EQ(c.transitionTime, 0.0);
    EXPECT_DOUBLE_EQ(c.fov, c.startFov);
}

TEST(Camera, TheTurnAndZoomTowardALinkStepByTheirConstants) {
    // One update of 0.02 s in each phase of a walk, against the factors worked out by hand: the
    // turn closes 1/0.2 s of the way a second (in single precision, 4.999999925494195), the
    // zoom-in narrows by 0.025 a second, the widening after the switch grows by 20 a second.
    const double k = 4.999999925494195 * 0.02;
    CameraState turn = NewCamera();
    turn.mode = TurnToLink;
    turn.linkYaw = 40;
    turn.linkPitch = -20;
    turn.linkFov = 10;
    turn.startFov = 60;
    Step(turn, 0.02);
    EXPECT_DOUBLE_EQ(turn.yaw, 40 * k);
    EXPECT_DOUBLE_EQ(turn.pitch, -20 * k);
    EXPECT_DOUBLE_EQ(turn.fov, kStartFov + (60 - kStartFov) * k);
    EXPECT_EQ(turn.mode, TurnToLink);

    // Aligned within 4 degrees, but 0.2 s more would not reach the link: zoom in.
    CameraState aligned = NewCamera();
    aligned.mode = TurnToLink;
    aligned.linkYaw = 3.9;
    aligned.linkFov = 10;
    Step(aligned, 0.02);
    EXPECT_DOUBLE_EQ(aligned.fov, kStartFov * std::pow(0.025, 0.02));
    EXPECT_EQ(aligned.mode, TurnToLink);
    // 0.2 s more would: the last zoom-in starts.
    aligned.linkFov = aligned.fov * std::pow(0.025, aligned.zoomInTime) + 1e-9;
    Step(aligned, 0.02);
    EXPECT_EQ(aligned.mode, ZoomToLink);

    CameraState last = NewCamera();
    last.mode = ZoomToLink;
    last.linkFov = 10;
    Step(last, 0.02);
    EXPECT_DOUBLE_EQ(last.fov, kStartFov * std::pow(0.025, 0.02));
    EXPECT_DOUBLE_EQ(last.transitionTime, 0.02);

    CameraState widen = NewCamera();
    widen.mode = Idle;
    widen.transitionTime = widen.zoomOutTime;
    widen.fov = 20;
    widen.startFov = 60;
    Step(widen, 0.02);
    EXPECT_DOUBLE_EQ(widen.fov, 20 * std::pow(20.0, 0.02));
    EXPECT_DOUBLE_EQ(widen.transitionTime, widen.zoomOutTime - 0.02);
    widen.fov = 90;  // wider than the arrival view: narrows by 0.05 a second
    Step(widen, 0.02);
    EXPECT_DOUBLE_EQ(widen.fov, 90 * std::pow(0.05, 0.02));
}

TEST(Camera, LinkWiderThanTheViewGoesToTheLastZoomAtOnce) {
    CameraState c = NewCamera();
    c.linkYaw = 1;
    c.linkPitch = 1;
    c.linkFov = 95;
    c.startFov = kStartFov;
    c.mode = TurnToLink;
    Step(c, 0.02);
    EXPECT_EQ(c.mode, ZoomToLink);
    Step(c, 0.02);
    EXPECT_DOUBLE_EQ(c.fov, 95.0);
}

TEST(Camera, WalkEndsEvenWhenTheLinkCannotBeReached) {
    const double nan = std::nan("");
    struct Case {
        double linkYaw, linkFov;
    };
    for (const Case& k : {Case{90, 0.0}, Case{90, -5.0}, Case{90, nan}, Case{nan, 30}}) {
        CameraState c = NewCamera();
        c.linkYaw = k.linkYaw;
        c.linkPitch = 0;
        c.linkFov = k.linkFov;
        c.mode = TurnToLink;
        RunUntilMode(c, ZoomToLink, 0.02);
        ASSERT_EQ(c.mode, ZoomToLink) << k.linkYaw << " " << k.linkFov;
        EXPECT_LE(RunUntilMode(c, Idle, 0.02), 11);
        EXPECT_EQ(c.transitionTime, c.zoomOutTime);
        EXPECT_GT(c.fov, 0.0);
        EXPECT_TRUE(std::isfinite(c.yaw));
    }
}

TEST(Camera, WideningHoldsEveryOtherMotion) {
    CameraState c = NewCamera();
    c.mode = RelativeXY;
    c.transitionTime = 0.3;
    c.fov = 100;  // wider than the arrival view: narrows by 0.05 a second
    c.zoomTarget = 20;
    Step(c, 0.05, kW - 1, 0);
    EXPECT_DOUBLE_EQ(c.yaw, 0.0);
    EXPECT_DOUBLE_EQ(c.zoomTarget, 20.0);
    EXPECT_NEAR(c.fov, std::max(100 * std::pow(0.05, 0.05), kStartFov), 1e-12);
    EXPECT_NEAR(c.transitionTime, 0.25, 1e-12);
}

TEST(Camera, RestsOnlyWhenNearlyStill) {
    ThumbnailGrid grid;
    CameraState c = NewCamera();
    EXPECT_TRUE(CameraAtRest(c, grid));
    c.rotateX = 4;  // the automatic rotation still rests
    c.rotateY = -4.9;
    EXPECT_TRUE(CameraAtRest(c, grid));
    c.rotateX = 5;
    EXPECT_FALSE(CameraAtRest(c, grid));
    c.rotateX = 0;
    for (int32_t mode : {TurnToLink, ZoomToLink}) {
        c.mode = mode;
        EXPECT_FALSE(CameraAtRest(c, grid));
    }
    c.mode = Idle;
    c.transitionTime = 0.1;
    EXPECT_FALSE(CameraAtRest(c, grid));
    c.transitionTime = 0;
    grid.firstVisible = 3;
    EXPECT_FALSE(CameraAtRest(c, grid));
}

TEST(Camera, GridGlidesAndLandsExactly) {
    for (int target : {10, -4}) {
        CameraState c = NewCamera();
        ThumbnailGrid grid;
        grid.rows = 3;
        grid.scrollPosition = 0;
        grid.firstVisible = target;
        StepCamera(c, grid, CameraInputs{0, 0, kW, kH, 0.05}, NoDraw);
        const double first = target > 0 ? (3 + target) * 0.05 : (target - 3) * 0.05;
        EXPECT_NEAR(grid.scrollPosition, first, 1e-6);
        for (int i = 0; i < 200; ++i)
            StepCamera(c, grid, CameraInputs{0, 0, kW, kH, 0.05}, NoDraw);
        EXPECT_EQ(grid.scrollPosition, static_cast<float>(target));
    }
}

}  // namespace
}  // namespace zelvo

// The camera: where the viewer looks (yaw, pitch, horizontal field of view) and how that moves
// once per frame. Cursor-driven turning in three modes, the automatic wandering of the screen
// saver and the idle view, the easing toward the zoom target of the keys and wheel, the turn,
// zoom and widening of a walk between linked areas, and the glide of the thumbnail grid.
//
// The arithmetic is StepCamera (camera.h), which takes its inputs explicitly; UpdateCamera reads
// the cursor and the client size from the platform and rests when the view is still.
#include "nav/camera.h"

#include <algorithm>
#include <cmath>

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

constexpr double kOneOver180 = 0.005555555555555556;
constexpr double kOneOver90 = 0.011111111111111112;
constexpr double kFourOver90 = 0.044444444444444446;
// 1/0.2 s, as the single-precision 0.2 makes it.
constexpr double kTurnRate = 4.999999925494195;
// Zoom factors per second: in toward a link, and the widening after the switch (kWidenFrom,
// shared with the loader, brings a wider view back).
constexpr double kZoomInPerSecond = 0.025;
constexpr double kWidenToPerSecond = 20.0;
// Automatic mode: rotation input, speed change per update, the speed caps.
constexpr double kAutomaticRotateX = 4.0;
constexpr double kWanderStep = 0.05;
constexpr double kWanderPitchCap = 2.0;
constexpr double kWanderFovCap = 4.0;
constexpr double kWanderPitchScale = 0.00274658203125;  // 90/32768
// Zoom easing: degrees per second plus this many times the remaining distance per second.
constexpr double kEaseDegreesPerSecond = 10.0;
constexpr double kEaseProportion = 2.0;
// A view turning by less than this per update counts as still.
constexpr double kRestThreshold = 5.0;
constexpr uint32_t kRestPauseMs = 10;
// Within this many degrees of a link the turn is done and the zoom-in starts.
constexpr double kAlignedDegrees = 4.0;

//----------------------------------------------------------------------------------------------
// Pieces of one update
//----------------------------------------------------------------------------------------------

// Yaw into [-180, 180], pitch into [-90, 90].
void NormaliseAngles(CameraState& c) {
    c.yaw = std::fmod(c.yaw, 360.0);
    if (c.yaw < -180.0)
        c.yaw += 360.0;
    else if (c.yaw > 180.0)
        c.yaw -= 360.0;
    c.pitch = std::clamp(std::fmod(c.pitch, 360.0), -90.0, 90.0);
}

// Eases fov toward zoomTarget: 10 degrees a second plus twice the remaining distance a second.
void EaseZoom(CameraState& c, double dt) {
    if (c.zoomTarget == 0.0)
        return;
    if (c.fov > c.zoomTarget) {
        const double g = c.fov - kEaseDegreesPerSecond * dt;
        c.fov = g - kEaseProportion * dt * (g - c.zoomTarget);
        if (c.fov <= c.zoomTarget) {
            c.fov = c.zoomTarget;
            c.zoomTarget = 0.0;
        }
    } else if (c.fov < c.zoomTarget) {
        c.fov = c.fov - kEaseProportion * dt * (c.fov - c.zoomTarget) + kEaseDegreesPerSecond * dt;
        if (c.fov >= c.zoomTarget) {
            c.fov = c.zoomTarget;
            c.zoomTarget = 0.0;
        }
    }
}

// One wandering rate toward a target: full speed while far, slowing when near, and a new target
// on arrival (returns false then, with the rate 0). `speed` changes by 0.05 per update.
bool WanderRate(double value, double target, double cap, double* speed, double* rate) {
    double& s = *speed;
    if (target - s > value) {
        *rate = s;
        if (s < cap)
            s += kWanderStep;
    } else if (target + s < value) {
        *rate = -s;
        if (s < cap)
            s += kWanderStep;
    } else if (target - kWanderStep > value) {
        if (s >= kWanderStep)
            s -= kWanderStep;
        *rate = s;
    } else if (target + kWanderStep < value) {
        if (s >= kWanderStep)
            s -= kWanderStep;
        *rate = -s;
    } else {
        *rate = 0.0;
        return false;
    }
    return true;
}

// Automatic: a steady turn, the pitch and field of view drifting toward random targets.
void MoveAutomatic(CameraState& c, double dt, const std::function<int16_t()>& smoothRandom) {
    double r = 0.0;
    if (!WanderRate(c.pitch, c.wanderPitch, kWanderPitchCap, &c.wanderPitchSpeed, &r))
        c.wanderPitch = smoothRandom() * kWanderPitchScale;
    double q = 0.0;
    if (!WanderRate(c.fov, c.wanderFov, kWanderFovCap, &c.wanderFovSpeed, &q))
        c.wanderFov =
            (smoothRandom() / 65536.0 + 0.5) * (c.wanderFovHigh - c.wanderFovLow) + c.wanderFovLow;
    c.rotateX = kAutomaticRotateX;
    c.rotateY = r;
    c.yaw += dt * c.fov * kFourOver90;
    c.pitch += r * dt * c.fov * kOneOver90;
    c.fov += q * dt * 0.5;
}

// Takes the shorter way round from `value` to `target`.
void ShortestWay(double target, double* value) {
    const double v = *value;
    if (target > v && v + 180.0 < target)  // more than half a turn below the target
        *value += 360.0;
    else if (v > target && v - 180.0 > target)  // more than half a turn above it
        *value -= 360.0;
}

// TurnToLink: turn toward the link while easing to the arrival view, then zoom in until 0.2 s
// more would reach the link's field of view.
void TurnToward(CameraState& c, double dt) {
    // A link direction that is no number can never be reached: the turn is skipped.
    const bool turnable = std::isfinite(c.linkYaw) && std::isfinite(c.linkPitch);
    const double k = std::clamp(kTurnRate * dt, 0.0, 1.0);
    if (turnable) {
        ShortestWay(c.linkYaw, &c.yaw);
        ShortestWay(c.linkPitch, &c.pitch);
        c.yaw += (c.linkYaw - c.yaw) * k;
        c.pitch += (c.linkPitch - c.pitch) * k;
    }
    const bool aligned = !turnable || (std::fabs(c.linkYaw - c.yaw) < kAlignedDegrees &&
                                       std::fabs(c.linkPitch - c.pitch) < kAlignedDegrees);
    if (!aligned) {
        c.fov += (c.startFov - c.fov) * k;
        return;
    }
    // A link field of view of 0 or less (or no number) is never reached by zooming: the last
    // zoom-in starts as soon as the view is aligned, and its clock ends it.
    if (!(c.linkFov > 0.0) || c.fov * std::pow(kZoomInPerSecond, c.zoomInTime) <= c.linkFov)
        c.mode = ZoomToLink;
    else
        c.fov = c.fov * std::pow(kZoomInPerSecond, dt);
}

// The motion of the cursor-driven and automatic modes.
// Returns true when the RelativeXY motion ran.
bool MoveByMode(CameraState& c, double cx, double cy, double dt,
                const std::function<int16_t()>& smoothRandom) {
    switch (c.mode) {
        case Absolute:
            c.rotateX = cx - c.yaw;
            c.rotateY = cy - c.pitch;
            c.yaw = cx;
            c.pitch = cy;
            return false;
        case RelativeX:
            c.rotateX = cx;
            c.rotateY = cy - c.pitch;
            c.yaw += cx * c.fov * dt * kOneOver90;
            c.pitch = cy;
            return false;
        case RelativeXY:
            c.rotateX = cx;
            c.rotateY = cy;
            c.yaw += cx * dt * c.fov * kOneOver180;
            c.pitch += cy * dt * c.fov * kOneOver90;
            return true;
        case Automatic:
            MoveAutomatic(c, dt, smoothRandom);
            return false;
        case TurnToLink:
            TurnToward(c, dt);
            return false;
        default:  // Idle, LinkPending: only the zoom easing
            return false;
    }
}

// The grid glides at `rows` cells a second plus the remaining distance a second and lands
// exactly on firstVisible.
void GlideGrid(ThumbnailGrid& grid, double dt) {
    const float g = static_cast<float>(grid.firstVisible) - grid.scrollPosition;
    const double r = static_cast<double>(grid.rows);
    double step;
    if (g > 0)
        step = std::min((r + g) * dt, static_cast<double>(g));
    else
        step = std::max((g - r) * dt, static_cast<double>(g));
    grid.scrollPosition += static_cast<float>(step);
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The camera's arithmetic
//----------------------------------------------------------------------------------------------

bool CameraAtRest(const CameraState& c, const ThumbnailGrid& grid) {
    return c.mode != TurnToLink && c.mode != ZoomToLink && c.transitionTime <= 0.0 &&
           -kRestThreshold < c.rotateX && c.rotateX < kRestThreshold &&
           -kRestThreshold < c.rotateY && c.rotateY < kRestThreshold &&
           grid.scrollPosition == static_cast<float>(grid.firstVisible);
}

// A client side of two or three pixels would divide by zero; such a window maps as if it had
// one more usable pixel.
double CursorYaw(int x, int width) {
    const int hw = width / 2;
    if (x < hw)
        return (x / static_cast<double>(std::max(hw - 1, 1)) - 1.0) * 180.0;
    return (2.0 * x / static_cast<double>(std::max(width - 1, 1)) - 1.0) * 180.0;
}

double CursorPitch(int y, int height) {
    const int hh = height / 2;
    if (y < hh)
        return (1.0 - y / static_cast<double>(std::max(hh - 1, 1))) * 90.0;
    return (1.0 - 2.0 * y / static_cast<double>(std::max(height - 1, 1))) * 90.0;
}

bool StepCamera(CameraState& c, ThumbnailGrid& grid, const CameraInputs& in,
                const std::function<int16_t()>& smoothRandom) {
    // 2. A long frame moves the view no further than one of maxStep.
    double dt = in.delta;
    if (c.maxStep > 0 && dt > c.maxStep)
        dt = c.maxStep;

    // 3.-4. The cursor as a direction; the view's angles back into range.
    const double cx = CursorYaw(in.cursorX, in.clientWidth);
    const double cy = CursorPitch(in.cursorY, in.clientHeight);
    NormaliseAngles(c);

    // 5. The last zoom-in of a walk, the widening after it, or the motion of the mode.
    bool hideCursor = false;
    if (c.mode == ZoomToLink) {
        c.fov = std::max(c.fov * std::pow(kZoomInPerSecond, dt), c.linkFov);
        c.transitionTime += dt;
        if (c.transitionTime >= c.zoomInTime) {
            c.mode = Idle;
            c.transitionTime = c.zoomOutTime;
        }
    } else if (c.transitionTime > 0) {
        if (c.fov > c.startFov)
            c.fov = std::max(c.fov * std::pow(kWidenFrom, dt), c.startFov);
        else if (c.fov < c.startFov)
            c.fov = std::min(c.fov * std::pow(kWidenToPerSecond, dt), c.startFov);
        c.transitionTime = std::max(c.transitionTime - dt, 0.0);
    } else {
        EaseZoom(c, dt);
        hideCursor = MoveByMode(c, cx, cy, dt, smoothRandom);
    }

    // 6.-7. The pitch kept within the poles; the thumbnail grid glides.
    c.pitch = std::clamp(c.pitch, -90.0, 90.0);
    GlideGrid(grid, dt);
    return hideCursor;
}

//----------------------------------------------------------------------------------------------
// The viewer's camera update and its random draws
//----------------------------------------------------------------------------------------------

void View360::UpdateCamera() {
    // 1. A nearly still view rests, so that it costs little processor time; not while a
    //    panorama loads, whose frames would only hold the load up.
    if (camera.restWhenStill && CameraAtRest(camera, catalogue.grid) && !input.loadInProgress)
        platform::Sleep(kRestPauseMs);

    CameraInputs in;
    in.delta = frameClock.delta;
    if (window.handle) {
        platform::GetCursorPos(window.handle, &in.cursorX, &in.cursorY);
        platform::Rect client;
        if (platform::GetClientRect(window.handle, &client)) {
            in.clientWidth = client.right - client.left;
            in.clientHeight = client.bottom - client.top;
        }
    }
    const bool hideCursor =
        StepCamera(camera, catalogue.grid, in, [this] { return SmoothRandom(); });
    if (hideCursor && input.cursorShown) {
        platform::ShowCursor(false);
        input.cursorShown = false;
    }
}

// The mean of four draws, rounded down: small values are likelier than large ones.
int16_t View360::SmoothRandom() {
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += NextRandom();
    return static_cast<int16_t>(sum >> 2);  // an arithmetic shift rounds toward -infinity
}

}  // namespace zelvo

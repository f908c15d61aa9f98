// The right-handed perspective matrix for row vectors that every pass of the renderer builds:
// the aspect is height over width, the camera looks along -z with +y up. Also the angle units
// and the clip planes that every pass shares, so that the viewer, the thumbnails, the HUD and the
// tool's renderer cannot drift apart.
#pragma once

#include <cmath>

#include "platform/gfx.h"

namespace zelvo {

// Degrees to radians as every pass turns the view: the single-precision factor, not pi / 180,
// so that the pictures match to the bit whichever pass draws them.
inline constexpr float kRadiansPerDegree = 0.017453292f;
// Pi and degrees per radian at full precision, for the geometry of projections and rays.
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegreesPerRadian = 180.0 / kPi;
// The clip planes of every perspective; the tiles lie at distance 1 between them.
inline constexpr float kNearPlane = 0.1f;
inline constexpr float kFarPlane = 2000.0f;

inline gfx::Matrix PerspectiveFov(float fovy, float aspect, float zn, float zf) {
    const float c = std::cos(fovy / 2) / std::sin(fovy / 2);
    gfx::Matrix m;
    m.m[0][0] = c * aspect;
    m.m[1][1] = c;
    m.m[2][2] = zf / (zn - zf);
    m.m[2][3] = -1.0f;
    m.m[3][2] = zn * zf / (zn - zf);
    return m;
}

}  // namespace zelvo

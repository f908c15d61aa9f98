// The right-handed perspective matrix for row vectors that every pass of the renderer builds:
// the aspect is height over width, the camera looks along -z with +y up.
#pragma once

#include <cmath>

#include "platform/gfx.h"

namespace zelvo {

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

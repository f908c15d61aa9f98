// Turning points around the viewer: the rotation that places the tiles of the 26-face layout.
// View360::BuildTileGeometry and View360::BindTiles (tile_geometry.cpp) are declared with the
// viewer; the panorama drawing turns tiles back by the inverse of this rotation.
#pragma once

#include "app/view360.h"

namespace zelvo {

// Turns `count` points (x, y, z each) first by `pitch` about the x axis, then by `yaw` about the
// y axis (degrees), and writes x, y, z of each into `out`, leaving u and v alone. A positive
// pitch tilts the front direction (0, 0, -1) upwards, a positive yaw turns it towards +x.
void RotatePoints(const float* points, TileVertex* out, int count, float yaw, float pitch);

}  // namespace zelvo

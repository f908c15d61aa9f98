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

// The tiles of a layout of `tileCount` tiles (6 or 26; nothing for any other count) with their
// texture coordinates, a = border / imageSize and b = imageSize / decodeSize as for
// View360::BuildTileGeometry, into tiles[0 .. tileCount - 1].
void BuildTiles(int32_t tileCount, float a, float b, TextureTile* tiles);

// The image a tile shows: tiles 16 to 19 (the inverted triangles of the 26-face layout) show
// the outer parts of the images of tiles 0 to 3.
int32_t TileImageOf(const PanoramaTiles& tiles, int tile);
int32_t TileImageOf(int32_t tileCount, const int32_t* tileImage, int tile);

}  // namespace zelvo

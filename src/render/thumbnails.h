// The thumbnail grid's arithmetic, apart from the device: how a freshly loaded thumbnail moves
// the grid and the selection, and where each thumbnail's three quads lie on screen.
#pragma once

#include <cstdint>

#include "app/view360.h"

namespace zelvo {

// Lays out the grid after the thumbnail of cell `cell` loaded with the given image size into
// a viewport of `viewportWidth` x `viewportHeight`: the widest and tallest images so far, the
// columns and rows that fit, the start one row down for the first cell, and, for the current
// panorama's cell, the selection with a row kept in view above and below it.
void PlaceLoadedThumbnail(Catalogue* catalogue, int32_t cell, int32_t imageWidth,
                          int32_t imageHeight, uint32_t viewportWidth, uint32_t viewportHeight,
                          bool isCurrentPanorama);

// The three quads of one thumbnail, each top-left, bottom-left, top-right, bottom-right at
// z = -1: the shadow (the whole image), the picture (without its last margin columns and rows)
// and the frame (the picture grown by half a margin on every side).
struct ThumbnailQuads {
    TileVertex shadow[4];
    TileVertex picture[4];
    TileVertex frame[4];
};

enum class ThumbnailPlacement { Draw, Skip, Stop };

// Where thumbnail i of the grid lies in a viewport of the given pixel size: Skip when it is wholly
// above the screen or left of it, Stop when it and all after it lie below.
ThumbnailPlacement PlaceThumbnail(const Catalogue& catalogue, int32_t i, uint32_t viewportWidth,
                                  uint32_t viewportHeight, ThumbnailQuads* quads);

}  // namespace zelvo

// A photo's pixels as image viewers show them: cameras store the picture as the sensor read it
// and say in EXIF Orientation how it is to be turned or mirrored, so that the picture can be
// written without moving its pixels. Every decode of a photo (its panorama, its first light,
// the chooser's thumbnail) turns the decoded picture the same way before it is placed.
#include <algorithm>
#include <cstring>

#include "render/photo.h"

namespace zelvo {

namespace {

// Where row y of the shown picture starts in the stored one, and the step to the next pixel
// along it, in stored pixels. The eight values are TIFF's: 2 mirrors, 3 turns by a half, 4
// flips, 5 transposes, 6 turns clockwise by a quarter, 7 transposes the other way, 8 turns
// anticlockwise by a quarter.
struct RowWalk {
    int sx, sy;  // the stored pixel shown at (0, y)
    int dx, dy;  // the stored step for x + 1
};

RowWalk WalkOfRow(int orientation, int w, int h, int y) {
    switch (orientation) {
        case 2:
            return {w - 1, y, -1, 0};
        case 3:
            return {w - 1, h - 1 - y, -1, 0};
        case 4:
            return {0, h - 1 - y, 1, 0};
        case 5:
            return {y, 0, 0, 1};
        case 6:
            return {y, h - 1, 0, -1};
        case 7:
            return {w - 1 - y, h - 1, 0, -1};
        case 8:
            return {w - 1 - y, 0, 0, 1};
        default:
            return {0, y, 1, 0};
    }
}

// Rows of the shown picture a worker turns at a time.
constexpr int kBandRows = 16;

}  // namespace

void OrientPicture(const RgbImage& stored, int orientation, RgbImage* shown) {
    const int bands = (shown->height + kBandRows - 1) / kBandRows;
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(stored.width) * 3;
    ParallelFor(bands, 0, [&](int band) {
        const int end = std::min(shown->height, (band + 1) * kBandRows);
        for (int y = band * kBandRows; y < end; ++y) {
            const RowWalk walk = WalkOfRow(orientation, stored.width, stored.height, y);
            const uint8_t* from = stored.Row(walk.sy) + static_cast<ptrdiff_t>(walk.sx) * 3;
            const ptrdiff_t step = walk.dx * 3 + walk.dy * rowBytes;
            uint8_t* to = shown->Row(y);
            for (int x = 0; x < shown->width; ++x, to += 3)
                std::memcpy(to, from + x * step, 3);
        }
    });
}

}  // namespace zelvo

// A photo's pixels as image viewers show them: cameras store the picture as the sensor read it
// and say in EXIF Orientation how it is to be turned or mirrored, so that the picture can be
// written without moving its pixels. Every decode of a photo (its panorama, its first light,
// the chooser's thumbnail) turns the decoded picture the same way before it is placed.
#include <cstring>

#include "render/photo.h"

namespace zelvo {

// Each shown pixel (x, y) takes the stored pixel that the orientation puts there; W and H are
// the stored sides. The eight values are TIFF's: 2 mirrors, 3 turns by a half, 4 flips, 5
// transposes, 6 turns clockwise by a quarter, 7 transposes the other way, 8 turns
// anticlockwise by a quarter.
void OrientPicture(const RgbImage& stored, int orientation, RgbImage* shown) {
    const int w = stored.width, h = stored.height;
    for (int y = 0; y < shown->height; ++y) {
        uint8_t* to = shown->Row(y);
        for (int x = 0; x < shown->width; ++x, to += 3) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            std::memcpy(to, stored.Row(sy) + static_cast<size_t>(sx) * 3, 3);
        }
    }
}

}  // namespace zelvo

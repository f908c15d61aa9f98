// Fuzz target: the XMP reader of panorama photos (ReadPhotoSphereXmp) and what is made of its
// properties: the start view and the placement of a photo of a size the input also picks.
//
// Input: the XMP packet's text; its first four bytes, when there are that many, give the
// photo's width and height (two 16-bit numbers, little-endian).
#include <cmath>

#include "fuzz_support.h"
#include "render/photo.h"

using namespace zelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int width = 4096, height = 2048;
    if (size >= 4) {
        width = 1 + (data[0] | data[1] << 8);
        height = 1 + (data[2] | data[3] << 8);
    }
    PhotoSphere sphere;
    std::string error;
    const bool read =
        ReadPhotoSphereXmp(reinterpret_cast<const char*>(data), size, &sphere, &error);
    FUZZ_CHECK(read || !error.empty());
    if (!read)
        FUZZ_CHECK(!sphere.found);
    const PhotoStartView view = StartViewOf(sphere);
    if (view.yaw)
        FUZZ_CHECK(std::isfinite(*view.yaw) && std::fabs(*view.yaw) <= 180);
    if (view.fov)
        FUZZ_CHECK(*view.fov > 0 && *view.fov < 180);
    PhotoPlacement placement;
    if (PlacePhoto(width, height, sphere, &placement, &error)) {
        FUZZ_CHECK(placement.fullWidth > 0 && placement.fullHeight > 0);
        // 2:1 within the pixel or two that writers' rounding leaves, and within a percent.
        FUZZ_CHECK(std::fabs(placement.fullWidth - 2 * placement.fullHeight) <=
                   0.01 * placement.fullWidth + 1e-6);
        FUZZ_CHECK(placement.left >= 0 && placement.left < placement.fullWidth);
        FUZZ_CHECK(placement.top >= 0 && placement.top < placement.fullHeight);
    } else {
        FUZZ_CHECK(error.find("not a full-sphere panorama") == 0);
    }
    return 0;
}

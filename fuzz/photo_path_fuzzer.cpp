// Fuzz target: the whole path of a panorama photo, as the viewer, the thumbnailer and the
// packer take it, steered by its metadata: a small picture of our own encoder (its size,
// progressive coding and EXIF thumbnail picked by the input) carrying the input's XMP packet;
// then the header and GPano reader (InspectPhoto), the placement, the scaled decode and the
// copy into the full panorama (DecodePhotoPanorama), its cube faces, the chooser's thumbnail
// (MakePhotoThumbnail) and a small view drawn at the photo's start view.
//
// Input: one byte that picks the picture (bits 0-1 its size, bit 2 progressive, bit 3 an EXIF
// thumbnail, bit 4 the thumbnail as large as the photo, bit 5 the metadata from numbers), then
// the XMP packet's text; or, with bit 5, the numbers of an equirectangular photo's GPano
// properties, each a selector byte and its bytes (see MetadataFromNumbers): the arithmetic
// made of the properties reached without the fuzzer having to spell the numbers.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "support/photo_files.h"

using namespace zelvo;
using zelvo::testing::Bytes;

namespace {

// Panoramas of more pixels than this are decoded scaled down, at the fuzzer's speed. Only the
// smallest scale may make more: what a placement allows there (at most 64 times the
// picture's pixels, or 8192 x 4096 at the picture's scale) is at most 1024 x 512 for these
// pictures, whose sides are multiples of 8.
constexpr int64_t kFuzzPanoramaPixels = 256 * 128;

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{16, 8}, {64, 32}, {48, 16}, {200, 100}};

Bytes Picture(Size size, bool progressive, int tint) {
    std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>(i * 13 + tint * 71);
    Bytes out;
    jpeg::EncodeRgb(rgb.data(), size.width, size.height, size.width * 3, 75,
                    jpeg::Chroma::Subsampled420, &out, nullptr, progressive);
    return out;
}

// The pictures, made once: [size][progressive][thumbnail size].
struct Pictures {
    Bytes photo[4][2];
    Bytes thumbnail[4][2];  // half the photo's size, or the photo's own
    Pictures() {
        for (int s = 0; s < 4; ++s) {
            for (int p = 0; p < 2; ++p)
                photo[s][p] = Picture(kSizes[s], p == 1, s);
            thumbnail[s][0] = Picture(
                {std::max(8, kSizes[s].width / 2), std::max(4, kSizes[s].height / 2)}, false, 7);
            thumbnail[s][1] = Picture(kSizes[s], false, 9);
        }
    }
};

void CheckPlacement(const PhotoInfo& info) {
    const PhotoPlacement& p = info.placement;
    FUZZ_CHECK(std::isfinite(p.fullWidth) && p.fullWidth > 0 &&
               p.fullWidth <= kMaxPhotoPanoramaWidth);
    // 2:1 within the pixel or two that writers' rounding leaves, and within a percent.
    FUZZ_CHECK(std::fabs(p.fullWidth - 2 * p.fullHeight) <= 0.01 * p.fullWidth + 1e-6);
    FUZZ_CHECK(p.left >= 0 && p.left < p.fullWidth && p.top >= 0 && p.top < p.fullHeight);
    const PhotoStartView& v = info.startView;
    if (v.yaw)
        FUZZ_CHECK(std::isfinite(*v.yaw) && std::fabs(*v.yaw) <= 180);
    if (v.pitch)
        FUZZ_CHECK(std::isfinite(*v.pitch) && std::fabs(*v.pitch) <= 90);
    if (v.fov)
        FUZZ_CHECK(std::isfinite(*v.fov) && *v.fov > 0 && *v.fov < 180);
}

// The GPano numbers in the order they are read; "previous" in a selector is the one before.
constexpr const char* kNumberNames[] = {
    "CroppedAreaImageWidthPixels", "CroppedAreaImageHeightPixels", "FullPanoWidthPixels",
    "FullPanoHeightPixels",        "CroppedAreaLeftPixels",        "CroppedAreaTopPixels",
    "PoseHeadingDegrees",          "InitialViewHeadingDegrees",    "InitialViewPitchDegrees",
    "InitialHorizontalFOVDegrees",
};

// An XMP packet of an equirectangular photo whose GPano numbers come from the input: for each,
// a selector byte (low 3 bits) and what it reads: 0 none, 1 a byte, 2 a 32-bit number, 3 one
// shifted left by up to 31 bits, 4 any double (its 8 bytes, NaN and infinities included), 5 half
// the previous number, 6 twice it, 7 a 32-bit number negated.
std::string MetadataFromNumbers(fuzz::InputReader* in) {
    std::string attributes = " GPano:ProjectionType=\"equirectangular\"";
    double previous = 0;
    for (const char* name : kNumberNames) {
        double v = 0;
        switch (in->Byte() & 7) {
            case 0:
                continue;
            case 1:
                v = in->Byte();
                break;
            case 2:
                v = in->Uint32();
                break;
            case 3:
                v = std::ldexp(static_cast<double>(in->Uint32()), in->Byte() & 31);
                break;
            case 4: {
                const uint64_t high = in->Uint32();
                const uint64_t bits = high << 32 | in->Uint32();
                std::memcpy(&v, &bits, sizeof v);
                break;
            }
            case 5:
                v = std::round(previous / 2);
                break;
            case 6:
                v = previous * 2;
                break;
            default:
                v = -static_cast<double>(in->Uint32());
                break;
        }
        previous = v;
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v);
        attributes += std::string(" GPano:") + name + "=\"" + text + "\"";
    }
    return testing::GPanoPacket(attributes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Pictures pictures;
    if (size < 1)
        return 0;
    fuzz::InputReader in(data, size);
    const int pick = in.Byte();
    const int s = pick & 3;
    std::vector<Bytes> segments;
    if (pick & 8)
        segments.push_back(testing::ExifThumbnailSegment(pictures.thumbnail[s][(pick >> 4) & 1]));
    if (pick & 32) {
        segments.push_back(testing::XmpSegment(MetadataFromNumbers(&in)));
    } else {
        const std::vector<uint8_t> text = in.Rest();
        segments.push_back(testing::XmpSegment(std::string(text.begin(), text.end())));
    }
    const Bytes photo = testing::WithSegments(pictures.photo[s][(pick >> 2) & 1], segments);

    PhotoInfo info;
    std::string error;
    if (!InspectPhoto(photo.data(), photo.size(), &info, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    CheckPlacement(info);

    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = kFuzzPanoramaPixels;
    limits.faceSize = 16;
    limits.threads = 1;
    RgbImage panorama;
    if (!DecodePhotoPanorama(photo.data(), photo.size(), info, limits, &panorama, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(std::abs(panorama.width - 2 * panorama.height) <= 0.01 * panorama.width + 3 &&
               panorama.height > 0);
    FUZZ_CHECK(panorama.pixels.size() == static_cast<size_t>(panorama.width) * panorama.height * 3);
    std::vector<RgbImage> faces;
    FUZZ_CHECK(MakePhotoFaces(photo.data(), photo.size(), info, limits, &faces, &error));
    FUZZ_CHECK(faces.size() == 6);

    std::vector<uint8_t> thumbnail;
    if (MakePhotoThumbnail(photo.data(), photo.size(), info, 16, 12, &thumbnail, &error))
        FUZZ_CHECK(!thumbnail.empty());
    else
        FUZZ_CHECK(!error.empty());

    // The start view drawn from the faces, as the thumbnailer draws it.
    const RgbImage view =
        RenderCubeView(faces, kDefaultBorder, info.startView.yaw.value_or(0),
                       info.startView.pitch.value_or(0), info.startView.fov.value_or(90), 16, 12);
    FUZZ_CHECK(view.width == 16 && view.height == 12);
    return 0;
}

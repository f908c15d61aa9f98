// Fuzz target: the header reader of panorama photos (ReadPhotoHeader, InspectPhoto): markers,
// EXIF and JFIF thumbnails, XMP and extended XMP chunks; then, for a small photo that places,
// its decoded panorama and faces (MakePhotoFaces), and those of its DC scans when it is
// progressive (PhotoDcScansEnd, the first light's source).
//
// Input: the JPEG's bytes.
#include "fuzz_support.h"
#include "render/photo.h"

using namespace zelvo;

namespace {

// Larger photos are decoded scaled down to this many pixels: the same code, at the fuzzer's speed.
constexpr int64_t kFuzzPanoramaPixels = 256 * 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t dcEnd = PhotoDcScansEnd(data, size);
    FUZZ_CHECK(dcEnd == 0 || dcEnd < size);
    PhotoHeader header;
    std::string error;
    if (!ReadPhotoHeader(data, size, &header, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(header.width > 0 && header.height > 0 && header.frameType >= 0);
    const PhotoThumbnail& t = header.thumbnail;
    if (t.kind != PhotoThumbnail::Kind::None)
        FUZZ_CHECK(t.offset <= size && t.length <= size - t.offset);
    if (t.kind == PhotoThumbnail::Kind::Rgb)
        FUZZ_CHECK(t.length == static_cast<size_t>(t.width) * t.height * 3);
    FUZZ_CHECK(header.extendedXmp.size() <= size);

    PhotoInfo info;
    if (!InspectPhoto(data, size, &info, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = kFuzzPanoramaPixels;
    limits.faceSize = 16;
    limits.threads = 1;
    std::vector<RgbImage> faces;
    if (MakePhotoFaces(data, size, info, limits, &faces, &error)) {
        FUZZ_CHECK(faces.size() == 6);
        for (const RgbImage& f : faces)
            FUZZ_CHECK(f.width == 16 && f.height == 16 && f.pixels.size() == 16 * 16 * 3);
    } else {
        FUZZ_CHECK(!error.empty());
    }
    if (dcEnd > 0) {
        // As the first light takes them: the bytes up to there, closed by EOI.
        std::vector<uint8_t> dc(data, data + dcEnd);
        dc.push_back(0xFF);
        dc.push_back(0xD9);
        error.clear();
        if (MakePhotoFaces(dc.data(), dc.size(), info, limits, &faces, &error))
            FUZZ_CHECK(faces.size() == 6);
        else
            FUZZ_CHECK(!error.empty());
    }
    return 0;
}

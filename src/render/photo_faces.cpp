// A panorama photo's pixels: decoded at the largest scale its limits allow, placed on its full
// panorama (a cropped photo leaves the rest grey), and resampled into the cube faces by the
// packer's projection on every core.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "app/view360.h"
#include "package/byte_io.h"  // File
#include "package/file_io.h"
#include "package/package.h"  // OpenRegularFile
#include "platform/jpeg.h"
#include "platform/platform.h"
#include "render/panorama_file.h"
#include "render/photo.h"

namespace zelvo {

namespace {

// The picture decoded at one scale and where it lands on the panorama of that scale; the
// decoded sides are the shown ones (after the photo's orientation).
struct ScaledPlacement {
    int decodedWidth = 0, decodedHeight = 0;
    int fullWidth = 0, fullHeight = 0;
    int left = 0, top = 0;
};

// The widest panorama the smallest scale may still make when no scale fits the limits: what the
// widest placement gives at the decoder's smallest scale, 1/8 (8192 x 4096 pixels, 96 MiB),
// with a percent for the rounding up of sides that are no multiple of 8.
constexpr double kMaxSmallestPanoramaWidth = kMaxPhotoPanoramaWidth / 8 * 1.01;

// False when the placement, at this scale, makes no panorama within `maxWidth`: sizes and
// offsets are checked as doubles before any of them becomes an int.
bool PlaceScaled(const PhotoInfo& info, jpeg::ScalingFactor factor, double maxWidth,
                 ScaledPlacement* placed) {
    ScaledPlacement s;
    s.decodedWidth = jpeg::ScaledSide(info.header.width, factor);
    s.decodedHeight = jpeg::ScaledSide(info.header.height, factor);
    if (OrientationTurnsSides(info.header.orientation))
        std::swap(s.decodedWidth, s.decodedHeight);
    const double k = static_cast<double>(s.decodedWidth) / info.header.ShownWidth();
    const PhotoPlacement& p = info.placement;
    // A 2:1 placement stays 2:1 at every scale; a photo within a pixel or two of 2:1 fills its
    // panorama, its sides its own.
    const double fullHeight = std::max(1.0, std::round(p.fullHeight * k));
    const double fullWidth = p.fullWidth == 2 * p.fullHeight
                                 ? 2 * fullHeight
                                 : std::max(2.0, std::round(p.fullWidth * k));
    const double left = std::round(p.left * k), top = std::round(p.top * k);
    // Comparisons that NaN fails.
    if (!(fullWidth <= maxWidth && fullHeight <= maxWidth / 2 + 2 && left >= 0 &&
          left <= fullWidth && top >= 0 && top <= fullHeight))
        return false;
    s.fullHeight = static_cast<int>(fullHeight);
    s.fullWidth = static_cast<int>(fullWidth);
    s.left = static_cast<int>(left) % s.fullWidth;
    s.top = std::clamp(static_cast<int>(top), 0, std::max(0, s.fullHeight - s.decodedHeight));
    *placed = s;
    return true;
}

// Copies the decoded picture onto the panorama: columns past its right edge wrap around, rows
// past its bottom (a rounding of the scale) are dropped.
void Blit(const RgbImage& picture, const ScaledPlacement& s, RgbImage* panorama) {
    const int rows = std::min(picture.height, s.fullHeight - s.top);
    const int columns = std::min(picture.width, s.fullWidth);
    for (int y = 0; y < rows; ++y) {
        const uint8_t* from = picture.Row(y);
        uint8_t* to = panorama->Row(s.top + y);
        const int first = std::min(columns, s.fullWidth - s.left);
        std::memcpy(to + static_cast<size_t>(s.left) * 3, from, static_cast<size_t>(first) * 3);
        std::memcpy(to, from + static_cast<size_t>(first) * 3,
                    static_cast<size_t>(columns - first) * 3);
    }
}

// Photo files larger than this are no photo a camera writes: refused before they are read.
constexpr size_t kMaxPhotoFileBytes = size_t{1} << 30;

}  // namespace

bool ReadPhotoFile(const char* path, std::vector<uint8_t>* bytes, std::string* error) {
    switch (ReadWholeFile(path, bytes, kMaxPhotoFileBytes)) {
        case 0:
            return true;
        case EIO:
            *error = "cannot be read";
            return false;
        case EFBIG:
            *error = "larger than 1 GiB, no photo";
            return false;
        case ENOMEM:
            *error = "not enough memory to read it";
            return false;
        default:
            *error = "cannot be opened";
            return false;
    }
}

bool IsPanoramaPhotoFile(const char* path) {
    File file(OpenRegularFile(path));
    if (!file)
        return false;
    // The header's segments as they stand, up to and with the first scan's header: a camera's
    // metadata (EXIF, its thumbnail, the XMP packets) fits well below the limit.
    constexpr size_t kMaxHeaderBytes = size_t{64} << 20;
    std::vector<uint8_t> header(2);
    if (std::fread(header.data(), 1, 2, file.get()) != 2 || header[0] != 0xFF || header[1] != 0xD8)
        return false;
    while (header.size() < kMaxHeaderBytes) {
        uint8_t marker[4];
        if (std::fread(marker, 1, 4, file.get()) != 4 || marker[0] != 0xFF)
            return false;
        const size_t length = size_t{marker[2]} << 8 | marker[3];
        if (length < 2)
            return false;
        const size_t at = header.size();
        header.resize(at + 2 + length);
        std::memcpy(header.data() + at, marker, 4);
        if (std::fread(header.data() + at + 4, 1, length - 2, file.get()) != length - 2)
            return false;
        if (marker[1] == 0xDA)
            break;
    }
    PhotoInfo info;
    std::string error;
    return InspectPhoto(header.data(), header.size(), &info, &error);
}

bool DecodePhotoPanorama(const uint8_t* data, size_t size, const PhotoInfo& info,
                         const PhotoDecodeLimits& limits, RgbImage* panorama, std::string* error) {
    if (!jpeg::DecodeCostFits(data, size, error))
        return false;
    const std::vector<jpeg::ScalingFactor> factors = jpeg::ReducingScalingFactors();
    for (const jpeg::ScalingFactor& factor : factors) {
        // The smallest scale is taken when no other fits, within its own bound: the widest
        // placement gives 8192 x 4096 pixels there (96 MiB).
        const bool smallest = &factor == &factors.back();
        ScaledPlacement s;
        if (!PlaceScaled(info, factor,
                         smallest ? kMaxSmallestPanoramaWidth : kMaxPhotoPanoramaWidth, &s)) {
            if (!smallest)
                continue;
            *error = "its full panorama of " +
                     std::to_string(std::llround(info.placement.fullWidth)) +
                     " pixels is too large to decode even at the smallest scale";
            return false;
        }
        const int64_t pixels = int64_t{s.fullWidth} * s.fullHeight;
        const int64_t decodedPixels = int64_t{s.decodedWidth} * s.decodedHeight;
        if (limits.maxPanoramaPixels > 0 && !smallest &&
            std::max(pixels, decodedPixels) > limits.maxPanoramaPixels)
            continue;
        try {
            // Large pages asked for before the first touch: the decode then writes into a
            // hundred megabytes faulted in a few dozen steps instead of tens of thousands.
            RgbImage full;
            full.width = s.fullWidth;
            full.height = s.fullHeight;
            const size_t bytes = static_cast<size_t>(pixels) * 3;
            full.pixels.reserve(bytes);
            platform::PreferLargePages(full.pixels.data(), bytes);
            full.pixels.resize(bytes);
            const bool fills = s.decodedWidth == s.fullWidth && s.decodedHeight == s.fullHeight;
            const int orientation = info.header.orientation;
            if (fills && orientation == 1) {
                if (!jpeg::DecodeScaled(data, size, factor, limits.bgr, full.pixels.data(),
                                        s.fullWidth * 3, error))
                    return false;
            } else {
                const bool turns = OrientationTurnsSides(orientation);
                RgbImage picture(turns ? s.decodedHeight : s.decodedWidth,
                                 turns ? s.decodedWidth : s.decodedHeight);
                if (!jpeg::DecodeScaled(data, size, factor, limits.bgr, picture.pixels.data(),
                                        picture.width * 3, error))
                    return false;
                if (orientation != 1) {
                    RgbImage shown;
                    if (fills)
                        shown = std::move(full);
                    else
                        shown = RgbImage(s.decodedWidth, s.decodedHeight);
                    OrientPicture(picture, orientation, &shown);
                    picture = std::move(shown);
                }
                if (fills) {
                    full = std::move(picture);
                } else {
                    std::fill(full.pixels.begin(), full.pixels.end(), kUncoveredGrey);
                    Blit(picture, s, &full);
                }
            }
            *panorama = std::move(full);
            return true;
        } catch (const std::bad_alloc&) {
            // Not enough memory at this scale: the next smaller one may fit.
        } catch (const std::length_error&) {
        }
    }
    *error = "not enough memory to decode it even at the smallest scale";
    return false;
}

bool MakePhotoFaces(const uint8_t* data, size_t size, const PhotoInfo& info,
                    const PhotoDecodeLimits& limits, std::vector<RgbImage>* faces,
                    std::string* error,
                    const std::function<void(int face, const RgbImage& image)>& faceDone) {
    RgbImage panorama;
    if (!DecodePhotoPanorama(data, size, info, limits, &panorama, error))
        return false;
    const int side =
        limits.faceSize ? limits.faceSize : PhotoFaceSize(panorama.width, limits.maxFaceSide);
    if (!Allocated([&] {
            *faces = EquirectToCubeFaces(panorama, side, kDefaultBorder, limits.threads, faceDone);
        })) {
        *error = "not enough memory for its cube faces";
        return false;
    }
    return true;
}

namespace {

// The middle of the picture (around yaw 0, where the viewer starts) at the thumbnail's shape,
// each pixel the average of the source pixels under it.
RgbImage ThumbnailView(const RgbImage& picture, int width, int height) {
    const int cropWidth = std::min(picture.width, picture.height * width / height);
    const int cropHeight = std::min(picture.height, picture.width * height / width);
    const int left = (picture.width - cropWidth) / 2, top = (picture.height - cropHeight) / 2;
    RgbImage out(width, height);
    for (int y = 0; y < height; ++y) {
        const int y0 = top + y * cropHeight / height;
        const int y1 = std::max(y0 + 1, top + (y + 1) * cropHeight / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = left + x * cropWidth / width;
            const int x1 = std::max(x0 + 1, left + (x + 1) * cropWidth / width);
            int sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const uint8_t* row = picture.Row(sy);
                for (int sx = x0; sx < x1; ++sx) {
                    for (int c = 0; c < 3; ++c)
                        sum[c] += row[sx * 3 + c];
                }
            }
            const int n = (y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                out.Row(y)[x * 3 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
    return out;
}

// A carried thumbnail wider or higher than this is no thumbnail: its claimed size is not believed.
constexpr int kMaxCarriedThumbnailSide = 4096;

// The picture of `data` (width x height as its header says) at the smallest of the decoder's
// scales that keeps it at least `wanted` pixels wide as it is shown (after `orientation`);
// false with a one-line reason.
bool DecodeAtLeast(const uint8_t* data, size_t size, int width, int height, int orientation,
                   int wanted, RgbImage* picture, std::string* error) {
    if (!jpeg::DecodeCostFits(data, size, error))
        return false;
    const bool turns = OrientationTurnsSides(orientation);
    jpeg::ScalingFactor chosen;
    for (const jpeg::ScalingFactor& f : jpeg::ReducingScalingFactors()) {
        if (jpeg::ScaledSide(turns ? height : width, f) >= wanted)
            chosen = f;
    }
    const int w = jpeg::ScaledSide(width, chosen);
    const int h = jpeg::ScaledSide(height, chosen);
    RgbImage shown;
    if (!Allocated([&] {
            *picture = RgbImage(w, h);
            if (orientation != 1)
                shown = RgbImage(turns ? h : w, turns ? w : h);
        })) {
        *error = "not enough memory for its thumbnail";
        return false;
    }
    if (!jpeg::DecodeScaled(data, size, chosen, false, picture->pixels.data(), w * 3, error))
        return false;
    if (orientation != 1) {
        OrientPicture(*picture, orientation, &shown);
        *picture = std::move(shown);
    }
    return true;
}

}  // namespace

bool MakePhotoThumbnail(const uint8_t* data, size_t size, const PhotoInfo& info, int width,
                        int height, std::vector<uint8_t>* jpegBytes, std::string* error) {
    // Wide enough that the middle part still has two pixels for every pixel of the thumbnail.
    const int wanted = 3 * width;
    RgbImage picture;
    const PhotoThumbnail& t = info.header.thumbnail;
    jpeg::Header header;
    const int64_t pw = info.header.width, ph = info.header.height;
    // The carried thumbnail, when it shows the same picture wide enough and is a thumbnail:
    // no larger than the photo, nor than any thumbnail is.
    if (t.kind == PhotoThumbnail::Kind::Jpeg &&
        jpeg::ReadHeader(data + t.offset, t.length, &header) && header.width >= wanted &&
        header.width <= std::min<int64_t>(pw, kMaxCarriedThumbnailSide) &&
        header.height <= std::min<int64_t>(ph, kMaxCarriedThumbnailSide) &&
        std::llabs(header.width * ph - header.height * pw) <= pw) {
        std::string why;
        if (!DecodeAtLeast(data + t.offset, t.length, header.width, header.height,
                           info.header.orientation, wanted, &picture, &why))
            picture = RgbImage();
    }
    if (picture.pixels.empty() && !DecodeAtLeast(data, size, info.header.width, info.header.height,
                                                 info.header.orientation, wanted, &picture, error))
        return false;
    const RgbImage view = ThumbnailView(picture, width, height);
    return jpeg::EncodeRgb(view.pixels.data(), view.width, view.height, view.width * 3, 85,
                           jpegBytes, error);
}

}  // namespace zelvo

// A panorama photo's pixels: decoded at the largest scale its limits allow, placed on its full
// panorama (a cropped photo leaves the rest grey), and resampled into the cube faces by the
// packer's projection on every core.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/view360.h"
#include "package/byte_io.h"  // File
#include "package/file_io.h"
#include "package/package.h"  // OpenRegularFile
#include "platform/jpeg.h"
#include "platform/platform.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "render/projection.h"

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

// A picture of width x height pixels whose memory is asked to come in large pages before it is
// first touched: a decode then writes into a hundred megabytes faulted in a few dozen steps
// instead of tens of thousands. Throws bad_alloc or length_error as a vector does.
RgbImage LargePicture(int width, int height) {
    RgbImage picture;
    picture.width = width;
    picture.height = height;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    picture.pixels.reserve(bytes);
    platform::PreferLargePages(picture.pixels.data(), bytes);
    picture.pixels.resize(bytes);
    return picture;
}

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
            RgbImage full = LargePicture(s.fullWidth, s.fullHeight);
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

namespace {

// A turn by `degrees` about the axis `axis` (0: x, 1: y, 2: z), as rows, in the sense of the
// camera's own turns (TurnRay): about x the front goes up, about y it goes to the right, about
// z the right side goes down.
void AxisTurn(int axis, double degrees, double m[3][3]) {
    const double a = degrees / kDegreesPerRadian, c = std::cos(a), s = std::sin(a);
    const double x[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
    const double y[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    const double z[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    std::memcpy(m, axis == 0 ? x : axis == 1 ? y : z, sizeof x);
}

void Multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            m[r][k] = a[r][0] * b[0][k] + a[r][1] * b[1][k] + a[r][2] * b[2][k];
    std::memcpy(out, m, sizeof m);
}

void Transpose(double m[3][3]) {
    for (int r = 0; r < 3; ++r)
        for (int k = r + 1; k < 3; ++k)
            std::swap(m[r][k], m[k][r]);
}

// An angle of the pose when it is given, finite, within `limit` and not 0.
double PoseAngle(const std::optional<double>& angle, double limit) {
    return angle && std::fabs(*angle) <= limit ? *angle : 0.0;
}

}  // namespace

FaceProjection PhotoProjection(const PhotoInfo& info, bool headingAhead, bool forViewing) {
    FaceProjection projection;
    projection.forViewing = forViewing;
    const double pitch = PoseAngle(info.sphere.posePitch, 90);
    const double roll = PoseAngle(info.sphere.poseRoll, 180);
    const double yaw = headingAhead ? info.startView.yaw.value_or(0.0) : 0.0;
    if (pitch == 0 && roll == 0 && yaw == 0)
        return projection;
    // The camera's frame in the level world is its pitch after its roll; a face direction D is
    // the world's direction Yaw D, which the picture shows at (Pitch Roll)^T Yaw D.
    double turnYaw[3][3], turnPitch[3][3], turnRoll[3][3], camera[3][3], m[3][3];
    AxisTurn(1, yaw, turnYaw);
    AxisTurn(0, pitch, turnPitch);
    AxisTurn(2, roll, turnRoll);
    Multiply(turnPitch, turnRoll, camera);
    Transpose(camera);
    Multiply(camera, turnYaw, m);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            projection.turn[r][k] = static_cast<float>(m[r][k]);
    projection.turned = true;
    return projection;
}

double PhotoStartFov(const PhotoInfo& info, double aspect) {
    const int step = info.startView.fov ? StartZoomStep(*info.startView.fov, aspect) : 2;
    return FovFromFocal(kFocalLengths[step], kFrameWidth);
}

bool CarriedThumbnailAsPhoto(const uint8_t* data, const PhotoInfo& info, PhotoInfo* small) {
    const PhotoThumbnail& t = info.header.thumbnail;
    jpeg::Header header;
    if (t.kind != PhotoThumbnail::Kind::Jpeg ||
        !jpeg::ReadHeader(data + t.offset, t.length, &header))
        return false;
    const int64_t w = info.header.width, h = info.header.height;
    // The same picture, smaller: its shape within a pixel of the photo's. (A larger one would
    // scale the placement up past what the photo's own has been checked for.)
    if (header.width > w || header.height > h ||
        std::llabs(int64_t{header.width} * h - int64_t{header.height} * w) > w)
        return false;
    *small = info;
    small->header.width = header.width;
    small->header.height = header.height;
    const double k = static_cast<double>(header.width) / info.header.width;
    small->placement.fullWidth *= k;
    small->placement.fullHeight *= k;
    small->placement.left *= k;
    small->placement.top *= k;
    return true;
}

bool PhotoDecodesByRows(const PhotoInfo& info, const PhotoDecodeLimits& limits) {
    const PhotoHeader& header = info.header;
    const PhotoPlacement& p = info.placement;
    const int64_t pixels = int64_t{header.width} * header.height;
    // A picture turned by its orientation is decoded whole and turned before it is projected.
    return !header.progressive && header.frameType <= 1 && header.orientation == 1 && !p.cropped &&
           header.width == 2 * header.height && p.fullWidth == header.width &&
           p.fullHeight == header.height && p.left == 0 && p.top == 0 &&
           (limits.maxPanoramaPixels <= 0 || pixels <= limits.maxPanoramaPixels);
}

bool SizePhotoPanoramaRing(const PhotoInfo& info, int rows, RgbImage* ring) {
    return Allocated(
        [&] { *ring = LargePicture(info.header.width, std::min(rows, info.header.height)); });
}

bool DecodePhotoPanoramaRows(const uint8_t* data, size_t size, const PhotoInfo& info,
                             const PhotoDecodeLimits& limits, RgbImage* ring,
                             const std::function<int(int end)>& roomUntil,
                             const std::function<void(int rows)>& rowsDone, std::string* error) {
    jpeg::RowRing rows;
    rows.rows = ring->height;
    rows.roomUntil = roomUntil;
    return jpeg::DecodeByRowsIntoRing(data, size, limits.bgr, info.header.width, info.header.height,
                                      ring->pixels.data(), ring->width * 3, rows, rowsDone, error);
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
    const FaceProjection projection =
        PhotoProjection(info, limits.startHeadingAhead, limits.forViewing);
    if (!Allocated([&] {
            *faces = EquirectToCubeFaces(panorama, side, kDefaultBorder, limits.threads, faceDone,
                                         projection);
        })) {
        *error = "not enough memory for its cube faces";
        return false;
    }
    return true;
}

namespace {

// A carried thumbnail wider or higher than this is no thumbnail: its claimed size is not believed.
constexpr int kMaxCarriedThumbnailSide = 4096;

}  // namespace

bool MakePhotoThumbnail(const uint8_t* data, size_t size, const PhotoInfo& info, int width,
                        int height, std::vector<uint8_t>* jpegBytes, std::string* error) {
    // Faces of about the thumbnail's own pixel: a panorama eight thumbnails wide at most.
    const int wanted = 3 * width;
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = std::max<int64_t>(int64_t{8} * width * 4 * width, 64 * 32);
    limits.threads = 1;
    std::vector<RgbImage> faces;
    // The carried thumbnail, when it shows the same picture wide enough and is a thumbnail:
    // no larger than the photo, nor than any thumbnail is.
    const PhotoThumbnail& t = info.header.thumbnail;
    PhotoInfo small;
    if (CarriedThumbnailAsPhoto(data, info, &small) && small.header.width >= wanted &&
        small.header.width <= kMaxCarriedThumbnailSide &&
        small.header.height <= kMaxCarriedThumbnailSide) {
        std::string why;
        if (!MakePhotoFaces(data + t.offset, t.length, small, limits, &faces, &why))
            faces.clear();
    }
    if (faces.empty() && !MakePhotoFaces(data, size, info, limits, &faces, error))
        return false;
    PanoramaPackOptions options;
    options.thumbnailWidth = width;
    options.thumbnailHeight = height;
    options.quality = 85;
    return MakeViewThumbnail(
        faces, kDefaultBorder, info.startView.yaw.value_or(0.0), info.startView.pitch.value_or(0.0),
        PhotoStartFov(info, double(height) / width), options, jpegBytes, error);
}

}  // namespace zelvo

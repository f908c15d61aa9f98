// The start view of a panorama on the processor: which faces the view reaches, the faces
// decoded at DCT scale in parallel, the view drawn in bands on every core.
#include "render/start_view.h"

#include <cmath>

#include "app/view360.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegrees = 180.0 / kPi;

// Rays per pixel along each axis: 2 x 2 smooths the edges of a small view of a large face.
constexpr int kSamples = 2;
// The viewer's OpenGL pictures lie half a pixel up and left of rays through pixel centres
// (measured against `zelvo-tool render`); the thumbnail follows the viewer.
constexpr double kViewerPixelShift = 0.5;
// Rows a worker draws at a time.
constexpr int kBandRows = 8;

// The tile of each cube face in file order: tile t shows image tileImage[t], and the tiles
// lie left, right, down, up, front, back (tile_geometry.cpp).
constexpr int kFaceTile[kCubeTileCount] = {4, 1, 5, 0, 3, 2};

// Outward axis of each face in file order.
constexpr double kFaceAxis[kCubeTileCount][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1},
                                                 {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};

// A point of the view's picture plane (x right, y up, at z = -1 in camera space).
struct PlanePoint {
    double x, y;
};

// Keeps the part of a convex polygon where a x + b y + c >= 0.
std::vector<PlanePoint> ClipPolygon(const std::vector<PlanePoint>& polygon, double a, double b,
                                    double c) {
    std::vector<PlanePoint> out;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; ++i) {
        const PlanePoint p = polygon[i], q = polygon[(i + 1) % n];
        const double fp = a * p.x + b * p.y + c, fq = a * q.x + b * q.y + c;
        if (fp >= 0)
            out.push_back(p);
        if ((fp >= 0) != (fq >= 0)) {
            const double t = fp / (fp - fq);
            out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
        }
    }
    return out;
}

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The start view's picture of `longerSide` on the start screen's shape.
ViewRequest StartView(int longerSide) {
    ViewRequest view;
    view.fov = FovFromFocal(kFocalLengths[2], kFrameWidth);
    view.width = longerSide;
    view.height =
        std::max(1, static_cast<int>(std::lround(double(longerSide) * kStartViewScreenHeight /
                                                 kStartViewScreenWidth)));
    return view;
}

// Half the picture plane's width and height at z = -1, as RenderCubeViewRows projects.
void PlaneHalfSize(const ViewRequest& view, double* halfX, double* halfY) {
    const double aspect = static_cast<double>(view.height) / view.width;
    *halfY = std::tan(aspect * view.fov / kDegrees / 2.0);
    *halfX = *halfY / aspect;
}

// The smallest side a face needs for about one texel per pixel of the view at its centre.
int FaceSideNeeded(const ViewRequest& view, double borderFraction) {
    double halfX = 0, halfY = 0;
    PlaneHalfSize(view, &halfX, &halfY);
    const double span = view.width / halfX;  // texels across the face's two tangent units
    return static_cast<int>(std::ceil(span / std::max(0.05, 1.0 - 2.0 * borderFraction)));
}

// An RGB image of `side` squared that a hostile header cannot make unbounded: the side is
// checked against the decoder's limit before anything is allocated.
bool DecodeFace(const std::vector<uint8_t>& bytes, int minSide, RgbImage* face,
                std::string* error) {
    jpeg::Header full;
    if (!jpeg::ReadHeader(bytes.data(), bytes.size(), &full, error))
        return false;
    const jpeg::Header scaled = jpeg::ScaledSizeAtLeast(full, minSide);
    *face = RgbImage(scaled.width, scaled.height);
    return jpeg::DecodeRgbScaled(bytes.data(), bytes.size(), scaled, face->pixels.data(),
                                 scaled.width * 3, error);
}

// The stored thumbnail scaled (bilinear, box-averaged when shrinking) to `longerSide`.
bool StoredThumbnail(const std::string& path, int longerSide, RgbImage* picture,
                     std::string* error) {
    PanoramaContents contents;
    if (!ReadPanoramaContents(path.c_str(), &contents, error))
        return false;
    jpeg::Header header;
    if (!jpeg::ReadHeader(contents.thumbnail.data(), contents.thumbnail.size(), &header)) {
        *error = "its thumbnail is no JPEG";
        return false;
    }
    if (header.width > kMaxDecodeSide || header.height > kMaxDecodeSide) {
        *error = "its thumbnail is larger than " + std::to_string(kMaxDecodeSide) + " pixels";
        return false;
    }
    RgbImage stored(header.width, header.height);
    if (!jpeg::DecodeRgb(contents.thumbnail.data(), contents.thumbnail.size(), stored.pixels.data(),
                         header.width * 3, error)) {
        *error = "its thumbnail cannot be decoded: " + *error;
        return false;
    }
    const double scale = double(longerSide) / std::max(header.width, header.height);
    const int w = std::max(1, static_cast<int>(std::lround(header.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(header.height * scale)));
    *picture = RgbImage(w, h);
    // Each output pixel averages the stored pixels its footprint covers (at least one).
    for (int y = 0; y < h; ++y) {
        const int y0 = std::min(header.height - 1, static_cast<int>(y / scale));
        const int y1 = std::max(y0 + 1, std::min(header.height, static_cast<int>((y + 1) / scale)));
        for (int x = 0; x < w; ++x) {
            const int x0 = std::min(header.width - 1, static_cast<int>(x / scale));
            const int x1 =
                std::max(x0 + 1, std::min(header.width, static_cast<int>((x + 1) / scale)));
            double sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += stored.Row(sy)[sx * 3 + c];
            const double n = double(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                picture->Row(y)[x * 3 + c] = static_cast<uint8_t>(std::lround(sum[c] / n));
        }
    }
    return true;
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Functions
//----------------------------------------------------------------------------------------------

std::array<bool, 6> FacesInView(const ViewRequest& view) {
    double halfX = 0, halfY = 0;
    PlaneHalfSize(view, &halfX, &halfY);
    // A ray d = x Dx + y Dy + Dz of the picture plane, turned as the camera turns.
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, -1};
    double dx[3], dy[3], dz[3];
    TurnRay(view.yaw, view.pitch, ex, dx);
    TurnRay(view.yaw, view.pitch, ey, dy);
    TurnRay(view.yaw, view.pitch, ez, dz);
    // A little beyond the picture's edges and the faces' edges, so that a face the rays graze
    // is decoded rather than missed.
    const double margin = 1e-6;
    const std::vector<PlanePoint> picture = {{-halfX - margin, -halfY - margin},
                                             {halfX + margin, -halfY - margin},
                                             {halfX + margin, halfY + margin},
                                             {-halfX - margin, halfY + margin}};
    std::array<bool, 6> needed{};
    for (int f = 0; f < kCubeTileCount; ++f) {
        // The face's area: d . (n - e) >= 0 and d . (n + e) >= 0 for both axes e across it,
        // each a half plane of the picture plane.
        std::vector<PlanePoint> area = picture;
        for (int axis = 0; axis < 3 && !area.empty(); ++axis) {
            if (kFaceAxis[f][axis] != 0)
                continue;
            for (const double sign : {-1.0, 1.0}) {
                double g[3] = {kFaceAxis[f][0], kFaceAxis[f][1], kFaceAxis[f][2]};
                g[axis] += sign;
                area = ClipPolygon(area, Dot(g, dx), Dot(g, dy), Dot(g, dz) + margin);
            }
        }
        needed[static_cast<size_t>(f)] = area.size() >= 3;
    }
    return needed;
}

bool LoadPanoramaFaces(const std::string& path, const ViewRequest& view, PanoramaFaces* out,
                       bool* notCube, std::string* error) {
    *notCube = false;
    if (path.size() > static_cast<size_t>(kMaxPath - 1)) {
        *error = "the path is longer than 259 bytes";
        return false;
    }
    PanoramaContents contents;
    if (!ReadPanoramaContents(path.c_str(), &contents, error))
        return false;
    const PanoramaLayout& layout = contents.layout;
    if (layout.tileCount != kCubeTileCount) {
        *notCube = true;
        *error = "a panorama of " + std::to_string(layout.tileCount) + " tiles";
        return false;
    }
    // Every face is checked, drawn or not: a file the viewer would refuse gets no thumbnail.
    int side = 0;
    for (int f = 0; f < kCubeTileCount; ++f) {
        const std::vector<uint8_t>& image =
            contents.images[static_cast<size_t>(layout.tileImage[kFaceTile[f]])];
        jpeg::Header header;
        if (!jpeg::ReadHeader(image.data(), image.size(), &header)) {
            *error = "face " + std::to_string(f) + " is no JPEG";
            return false;
        }
        if (header.width != header.height || header.width > kMaxDecodeSide ||
            (side != 0 && header.width != side)) {
            *error = "face " + std::to_string(f) + " is not a square of the cube's side (" +
                     std::to_string(header.width) + " x " + std::to_string(header.height) + ")";
            return false;
        }
        side = header.width;
    }
    out->borderFraction = double(layout.border) / side;
    if (2 * layout.border >= side) {
        *error = "the border of " + std::to_string(layout.border) + " pixels leaves no face";
        return false;
    }
    const std::array<bool, 6> needed = FacesInView(view);
    const int minSide = FaceSideNeeded(view, out->borderFraction);
    out->faces.assign(kCubeTileCount, RgbImage());
    std::string errors[kCubeTileCount];
    bool decoded[kCubeTileCount] = {};
    ParallelFor(kCubeTileCount, 0, [&](int f) {
        if (!needed[static_cast<size_t>(f)]) {
            decoded[f] = true;
            return;
        }
        const std::vector<uint8_t>& image =
            contents.images[static_cast<size_t>(layout.tileImage[kFaceTile[f]])];
        decoded[f] = DecodeFace(image, minSide, &out->faces[static_cast<size_t>(f)], &errors[f]);
    });
    for (int f = 0; f < kCubeTileCount; ++f) {
        if (!decoded[f]) {
            *error = "face " + std::to_string(f) + " cannot be decoded: " + errors[f];
            return false;
        }
    }
    return true;
}

bool DrawStartView(const std::string& path, int longerSide, RgbImage* picture, std::string* error) {
    const ViewRequest view = StartView(longerSide);
    PanoramaFaces faces;
    bool notCube = false;
    if (!LoadPanoramaFaces(path, view, &faces, &notCube, error))
        return notCube && StoredThumbnail(path, longerSide, picture, error);
    *picture = RgbImage(view.width, view.height);
    const int bands = (view.height + kBandRows - 1) / kBandRows;
    ParallelFor(bands, 0, [&](int band) {
        RenderCubeViewRows(faces.faces, faces.borderFraction, view.yaw, view.pitch, view.fov,
                           kSamples, kViewerPixelShift, band * kBandRows,
                           std::min(view.height, (band + 1) * kBandRows), picture);
    });
    return true;
}

}  // namespace zelvo

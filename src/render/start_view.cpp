// The start view of a panorama on the processor: which faces the view reaches, the faces
// decoded at DCT scale in parallel, the view drawn in bands on every core.
#include "render/start_view.h"

#include <cmath>

#include "app/view360.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "render/projection.h"
#include "render/tile_geometry.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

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
    *halfY = std::tan(aspect * view.fov / kDegreesPerRadian / 2.0);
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
    if (!jpeg::ReadHeader(bytes.data(), bytes.size(), &full, error) ||
        !jpeg::DecodeCostFits(bytes.data(), bytes.size(), error))
        return false;
    const jpeg::Header scaled = jpeg::ScaledSizeAtLeast(full, minSide);
    *face = RgbImage(scaled.width, scaled.height);
    return jpeg::DecodeRgbScaled(bytes.data(), bytes.size(), scaled, face->pixels.data(),
                                 scaled.width * 3, error);
}

//----------------------------------------------------------------------------------------------
// The 26-face layout: the viewer's tiles, hit by each ray
//----------------------------------------------------------------------------------------------

// Behind the panorama where no tile is hit, as the viewer clears.
constexpr uint8_t kBackground = 0xE5;
// How far outside a triangle's edges a ray still counts as hitting it, so that rays along the
// seams between tiles find one of them.
constexpr double kEdgeSlack = 1e-7;

struct Point3 {
    double x, y, z;
};

Point3 Sub(Point3 a, Point3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Point3 Cross(Point3 a, Point3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot3(Point3 a, Point3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The camera's axes in the panorama's space: right, up and forward.
struct CameraAxes {
    Point3 right, up, forward;
};

CameraAxes AxesOf(const ViewRequest& view) {
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, -1};
    double r[3], u[3], f[3];
    TurnRay(view.yaw, view.pitch, ex, r);
    TurnRay(view.yaw, view.pitch, ey, u);
    TurnRay(view.yaw, view.pitch, ez, f);
    return {{r[0], r[1], r[2]}, {u[0], u[1], u[2]}, {f[0], f[1], f[2]}};
}

// The corners of a tile in order around it (a quad's strip order is TL, BL, TR, BR).
std::vector<Point3> TileOutline(const TextureTile& tile) {
    const TileVertex* v = tile.vertex;
    std::vector<Point3> outline = {{v[0].x, v[0].y, v[0].z}, {v[1].x, v[1].y, v[1].z}};
    if (v[3].u != kTriangleMarker)
        outline.push_back({v[3].x, v[3].y, v[3].z});
    outline.push_back({v[2].x, v[2].y, v[2].z});
    return outline;
}

// True when some of the tile lies inside the view's pyramid (edges included).
bool TileInView(const TextureTile& tile, const CameraAxes& axes, double halfX, double halfY) {
    std::vector<Point3> polygon;
    for (const Point3 p : TileOutline(tile))
        polygon.push_back({Dot3(p, axes.right), Dot3(p, axes.up), Dot3(p, axes.forward)});
    // The four side planes of the pyramid: |x| <= halfX w, |y| <= halfY w, w the depth.
    const double planes[4][3] = {{1, 0, halfX}, {-1, 0, halfX}, {0, 1, halfY}, {0, -1, halfY}};
    for (const auto& g : planes) {
        std::vector<Point3> kept;
        const size_t n = polygon.size();
        for (size_t i = 0; i < n; ++i) {
            const Point3 p = polygon[i], q = polygon[(i + 1) % n];
            const double fp = g[0] * p.x + g[1] * p.y + g[2] * p.z + 1e-6;
            const double fq = g[0] * q.x + g[1] * q.y + g[2] * q.z + 1e-6;
            if (fp >= 0)
                kept.push_back(p);
            if ((fp >= 0) != (fq >= 0)) {
                const double t = fp / (fp - fq);
                kept.push_back(
                    {p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)});
            }
        }
        polygon = std::move(kept);
        if (polygon.size() < 3)
            return false;
    }
    return true;
}

// Bilinear from an image at texture coordinates (u, v), wrapping in both directions as the
// viewer's textures address (the inverted triangles read across the image's side edges).
void SampleWrapped(const RgbImage& image, double u, double v, double rgb[3]) {
    const double x = u * image.width - 0.5, y = v * image.height - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    auto wrap = [](long i, int n) { return static_cast<int>(((i % n) + n) % n); };
    const int x0 = wrap(static_cast<long>(fx), image.width);
    const int x1 = wrap(static_cast<long>(fx) + 1, image.width);
    const int y0 = wrap(static_cast<long>(fy), image.height);
    const int y1 = wrap(static_cast<long>(fy) + 1, image.height);
    for (int c = 0; c < 3; ++c) {
        const double top = image.Row(y0)[3 * x0 + c] +
                           ax * (image.Row(y0)[3 * x1 + c] - image.Row(y0)[3 * x0 + c]);
        const double bottom = image.Row(y1)[3 * x0 + c] +
                              ax * (image.Row(y1)[3 * x1 + c] - image.Row(y1)[3 * x0 + c]);
        rgb[c] = top + ay * (bottom - top);
    }
}

// Where the ray d from the centre meets the triangle a, b, c: its texture coordinates.
bool HitTriangle(Point3 d, const TileVertex& a, const TileVertex& b, const TileVertex& c, double* u,
                 double* v) {
    const Point3 p0{a.x, a.y, a.z}, p1{b.x, b.y, b.z}, p2{c.x, c.y, c.z};
    const Point3 e1 = Sub(p1, p0), e2 = Sub(p2, p0);
    const Point3 pv = Cross(d, e2);
    const double det = Dot3(e1, pv);
    if (std::fabs(det) < 1e-12)
        return false;
    const Point3 tv = Sub(Point3{0, 0, 0}, p0);
    const double s = Dot3(tv, pv) / det;
    if (s < -kEdgeSlack || s > 1 + kEdgeSlack)
        return false;
    const Point3 qv = Cross(tv, e1);
    const double t = Dot3(d, qv) / det;
    if (t < -kEdgeSlack || s + t > 1 + kEdgeSlack || Dot3(e2, qv) / det <= 0)
        return false;
    *u = a.u + s * (b.u - a.u) + t * (c.u - a.u);
    *v = a.v + s * (b.v - a.v) + t * (c.v - a.v);
    return true;
}

// A panorama of the 26-face layout, as far as a view needs it.
struct TiledPanorama {
    TextureTile tiles[kMaxTiles];
    std::vector<int> visible;      // tiles that meet the view
    std::vector<int> tileImage;    // the image each tile shows
    std::vector<RgbImage> images;  // decoded where a visible tile shows them
};

// Reads the 26-face panorama and decodes the images of the tiles the view meets.
bool LoadTiledPanorama(const std::string& path, const ViewRequest& view, TiledPanorama* out,
                       std::string* error) {
    PanoramaContents contents;
    if (!ReadPanoramaContents(path.c_str(), &contents, error))
        return false;
    const PanoramaLayout& layout = contents.layout;
    int smallest = kMaxDecodeSide;
    for (int k = 0; k < layout.imageCount; ++k) {
        const std::vector<uint8_t>& image = contents.images[static_cast<size_t>(k)];
        jpeg::Header header;
        if (!jpeg::ReadHeader(image.data(), image.size(), &header)) {
            *error = "image " + std::to_string(k) + " is no JPEG";
            return false;
        }
        if (header.width != header.height || header.width > kMaxDecodeSide) {
            *error = "image " + std::to_string(k) + " is not a square of at most " +
                     std::to_string(kMaxDecodeSide) + " pixels";
            return false;
        }
        if (2 * layout.border >= header.width) {
            *error = "the border of " + std::to_string(layout.border) +
                     " pixels leaves nothing of image " + std::to_string(k);
            return false;
        }
        smallest = std::min(smallest, header.width);
    }
    // The border as the loader gives it to the geometry: a share of the first image's side.
    jpeg::Header first;
    jpeg::ReadHeader(contents.images[0].data(), contents.images[0].size(), &first);
    const double a = double(layout.border) / first.width;
    // Every vertex starts as the marker, as the viewer's tile records do: a triangle's fourth
    // vertex keeps it and so tells the triangle from a square.
    for (TextureTile& tile : out->tiles)
        for (TileVertex& v : tile.vertex)
            v = TileVertex{0.0f, 0.0f, 0.0f, kTriangleMarker, kTriangleMarker};
    BuildTiles(layout.tileCount, static_cast<float>(a), 1.0f, out->tiles);
    double halfX = 0, halfY = 0;
    PlaneHalfSize(view, &halfX, &halfY);
    const CameraAxes axes = AxesOf(view);
    std::vector<bool> needed(static_cast<size_t>(layout.imageCount), false);
    out->tileImage.assign(kMaxTiles, 0);
    for (int t = 0; t < layout.tileCount; ++t) {
        out->tileImage[static_cast<size_t>(t)] = TileImageOf(layout.tileCount, layout.tileImage, t);
        if (TileInView(out->tiles[t], axes, halfX, halfY)) {
            out->visible.push_back(t);
            needed[static_cast<size_t>(out->tileImage[static_cast<size_t>(t)])] = true;
        }
    }
    // A square of the layout spans 2 sqrt(2)/4 / (1/2 + sqrt(2)/4) of the picture plane.
    const double span = 0.8284271 * view.width / (2.0 * halfX) / std::max(0.05, 1.0 - 2.0 * a);
    const int minSide = static_cast<int>(std::ceil(span));
    out->images.assign(static_cast<size_t>(layout.imageCount), RgbImage());
    std::vector<std::string> errors(static_cast<size_t>(layout.imageCount));
    std::vector<char> decoded(static_cast<size_t>(layout.imageCount), 1);
    ParallelFor(layout.imageCount, 0, [&](int k) {
        const size_t i = static_cast<size_t>(k);
        if (needed[i])
            decoded[i] = DecodeFace(contents.images[i], minSide, &out->images[i], &errors[i]);
    });
    for (int k = 0; k < layout.imageCount; ++k) {
        if (!decoded[static_cast<size_t>(k)]) {
            *error = "image " + std::to_string(k) +
                     " cannot be decoded: " + errors[static_cast<size_t>(k)];
            return false;
        }
    }
    return true;
}

// Rows [rowBegin, rowEnd) of the view of a 26-face panorama: each ray takes the texel of the
// tile it meets, as the viewer's flat tiles show it.
void DrawTiledRows(const TiledPanorama& panorama, const ViewRequest& view, int rowBegin, int rowEnd,
                   RgbImage* picture) {
    double halfX = 0, halfY = 0;
    PlaneHalfSize(view, &halfX, &halfY);
    const CameraAxes axes = AxesOf(view);
    for (int py = rowBegin; py < rowEnd; ++py) {
        uint8_t* out = picture->Row(py);
        for (int px = 0; px < view.width; ++px, out += 3) {
            double sum[3] = {0, 0, 0};
            for (int b = 0; b < kSamples; ++b) {
                for (int a = 0; a < kSamples; ++a) {
                    const double nx =
                        2.0 * (px + kViewerPixelShift + (a + 0.5) / kSamples) / view.width - 1.0;
                    const double ny =
                        1.0 - 2.0 * (py + kViewerPixelShift + (b + 0.5) / kSamples) / view.height;
                    const Point3 d{
                        nx * halfX * axes.right.x + ny * halfY * axes.up.x + axes.forward.x,
                        nx * halfX * axes.right.y + ny * halfY * axes.up.y + axes.forward.y,
                        nx * halfX * axes.right.z + ny * halfY * axes.up.z + axes.forward.z};
                    double rgb[3] = {kBackground, kBackground, kBackground};
                    for (const int t : panorama.visible) {
                        const TileVertex* v = panorama.tiles[t].vertex;
                        double u = 0, w = 0;
                        const bool hit =
                            HitTriangle(d, v[0], v[1], v[2], &u, &w) ||
                            (v[3].u != kTriangleMarker && HitTriangle(d, v[1], v[2], v[3], &u, &w));
                        if (hit) {
                            SampleWrapped(panorama.images[static_cast<size_t>(
                                              panorama.tileImage[static_cast<size_t>(t)])],
                                          u, w, rgb);
                            break;
                        }
                    }
                    sum[0] += rgb[0];
                    sum[1] += rgb[1];
                    sum[2] += rgb[2];
                }
            }
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(
                    std::lround(std::clamp(sum[c] / (kSamples * kSamples), 0.0, 255.0)));
        }
    }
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

bool ReadViewFaces(const std::string& path, const ViewRequest& view, PanoramaFaces* out,
                   bool* notCube, std::string* error) {
    *notCube = false;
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

bool ReadPhotoViewFaces(const std::string& path, ViewRequest* view, PanoramaFaces* out,
                        std::string* error) {
    std::vector<uint8_t> bytes;
    PhotoInfo info;
    if (!ReadPhotoFile(path.c_str(), &bytes, error) ||
        !InspectPhoto(bytes.data(), bytes.size(), &info, error))
        return false;
    view->yaw = info.startView.yaw.value_or(view->yaw);
    view->pitch = info.startView.pitch.value_or(view->pitch);
    if (info.startView.fov)
        view->fov = PhotoStartFov(info, double(view->height) / view->width);
    // Faces of side s come from a panorama 4 s wide and 2 s high; the decoder takes the largest
    // scale within the limit, which leaves room for faces of up to twice the side needed.
    const int64_t side = FaceSideNeeded(*view, double(kDefaultBorder) / 64);
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = (8 * side) * (4 * side);
    if (!MakePhotoFaces(bytes.data(), bytes.size(), info, limits, &out->faces, error))
        return false;
    out->borderFraction = double(kDefaultBorder) / std::max(out->faces[0].width, 1);
    return true;
}

bool DrawStartView(const std::string& path, int longerSide, RgbImage* picture, std::string* error) {
    ViewRequest view = StartView(longerSide);
    PanoramaFaces faces;
    bool notCube = false;
    const int bands = (view.height + kBandRows - 1) / kBandRows;
    if (IsPhotoName(path.c_str())) {
        if (!ReadPhotoViewFaces(path, &view, &faces, error))
            return false;
    } else if (!ReadViewFaces(path, view, &faces, &notCube, error)) {
        TiledPanorama tiled;
        if (!notCube || !LoadTiledPanorama(path, view, &tiled, error))
            return false;
        *picture = RgbImage(view.width, view.height);
        ParallelFor(bands, 0, [&](int band) {
            DrawTiledRows(tiled, view, band * kBandRows,
                          std::min(view.height, (band + 1) * kBandRows), picture);
        });
        return true;
    }
    *picture = RgbImage(view.width, view.height);
    ParallelFor(bands, 0, [&](int band) {
        RenderCubeViewRows(faces.faces, faces.borderFraction, view.yaw, view.pitch, view.fov,
                           kSamples, kViewerPixelShift, band * kBandRows,
                           std::min(view.height, (band + 1) * kBandRows), picture);
    });
    return true;
}

}  // namespace zelvo

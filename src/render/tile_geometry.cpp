// Where the tiles of a panorama lie around the viewer and which part of each image they show:
// the cube of six faces at distance 1, and the 26-face layout of 18 squares and 8 triangles
// arranged like the faces of a rhombicuboctahedron. Also the binding of loaded images to tiles.
//
// Plain arithmetic on PanoramaTiles; no platform call. The loader builds the geometry after each
// decoded image and binds after each upload; the panorama drawing reads drawnTiles.
#include "render/tile_geometry.h"

#include <cmath>

#include "render/projection.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

// Corners of the six cube faces (x, y, z), top-left, bottom-left, top-right, bottom-right as
// seen from the centre.
constexpr float kCubeCorners[kCubeTileCount][4][3] = {
    {{-1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {-1, -1, -1}},  // left (-x)
    {{1, 1, -1}, {1, -1, -1}, {1, 1, 1}, {1, -1, 1}},      // right (+x)
    {{-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}, {1, -1, 1}},  // down (-y)
    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, 1}, {1, 1, -1}},      // up (+y)
    {{-1, 1, -1}, {-1, -1, -1}, {1, 1, -1}, {1, -1, -1}},  // front (-z)
    {{1, 1, 1}, {1, -1, 1}, {-1, 1, 1}, {-1, -1, 1}},      // back (+z)
};

// The 26-face templates lie in the plane z = -(0.5 + sqrt(2)/4), each square 45 degrees wide.
constexpr float kPlaneZ = -0.85355335f;
constexpr float kS = 0.35355338f;  // sqrt(2)/4
constexpr float kT = 0.30618620f;  // sqrt(6)/8, the triangles' apex height
constexpr float kSquare[4][3] = {
    {-kS, kS, kPlaneZ}, {-kS, -kS, kPlaneZ}, {kS, kS, kPlaneZ}, {kS, -kS, kPlaneZ}};
constexpr float kUprightTriangle[4][3] = {
    {0, kT, kPlaneZ}, {-kS, -kS, kPlaneZ}, {kS, -kS, kPlaneZ}, {0, 0, 0}};
constexpr float kInvertedTriangle[4][3] = {
    {-kS, kS, kPlaneZ}, {0, -kT, kPlaneZ}, {kS, kS, kPlaneZ}, {0, 0, 0}};

// Where the apexes lie down the image: (1 - sqrt(3)/2)/2 and (1 + sqrt(3)/2)/2.
constexpr float kUprightApexV = 0.0669873f;
constexpr float kInvertedApexV = 0.9330127f;

// Pitch of each ring and the shape of each half ring.
enum class Shape { Square, Upright, Inverted };
struct HalfRing {
    float pitch;
    Shape shape;
};
constexpr HalfRing kHalfRings[6] = {
    {45, Shape::Upright}, {45, Shape::Square},    {0, Shape::Square},
    {0, Shape::Square},   {-45, Shape::Inverted}, {-45, Shape::Square},
};

// The inverted triangles (16 to 19) show the outer parts of the images of tiles 0 to 3.
constexpr int kFirstInverted = 16;
constexpr int kInvertedCount = 4;

void SetUv(TileVertex& v, float u, float w) {
    v.u = u;
    v.v = w;
}

// One 26-face tile: its template turned into place, with that template's texture coordinates.
void BuildRhombiTile(TextureTile& tile, Shape shape, float yaw, float pitch, float a, float b) {
    const float(*points)[3] = shape == Shape::Square    ? kSquare
                              : shape == Shape::Upright ? kUprightTriangle
                                                        : kInvertedTriangle;
    RotatePoints(&points[0][0], tile.vertex, 4, yaw, pitch);
    TileVertex* v = tile.vertex;
    switch (shape) {
        case Shape::Square:
            SetUv(v[0], a * b, a * b);
            SetUv(v[1], a * b, (1 - a) * b);
            SetUv(v[2], (1 - a) * b, a * b);
            SetUv(v[3], (1 - a) * b, (1 - a) * b);
            break;
        case Shape::Upright:  // the fourth vertex keeps the marker: a triangle
            SetUv(v[0], 0.5f * b, (a + kUprightApexV) * b);
            SetUv(v[1], a * b, (1 - a) * b);
            SetUv(v[2], (1 - a) * b, (1 - a) * b);
            break;
        case Shape::Inverted:  // straddles the image's side edges; the texture wraps
            SetUv(v[0], (a + 0.5f) * b, a * b);
            SetUv(v[1], b, (kInvertedApexV - a) * b);
            SetUv(v[2], (1.5f - a) * b, a * b);
            break;
    }
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Rotation
//----------------------------------------------------------------------------------------------

void RotatePoints(const float* points, TileVertex* out, int count, float yaw, float pitch) {
    const float p = pitch * kRadiansPerDegree;
    const float w = yaw * kRadiansPerDegree;
    const float cp = std::cos(p), sp = std::sin(p);
    const float cw = std::cos(w), sw = std::sin(w);
    for (int i = 0; i < count; ++i) {
        float x = points[3 * i], y = points[3 * i + 1], z = points[3 * i + 2];
        if (pitch != 0) {
            const float y1 = y * cp - z * sp;
            z = y * sp + z * cp;
            y = y1;
        }
        if (yaw != 0) {
            const float x1 = x * cw - z * sw;
            z = z * cw + x * sw;
            x = x1;
        }
        out[i].x = x;
        out[i].y = y;
        out[i].z = z;
    }
}

//----------------------------------------------------------------------------------------------
// Geometry and binding
//----------------------------------------------------------------------------------------------

void BuildTiles(int32_t tileCount, float a, float b, TextureTile* tiles) {
    if (tileCount == kCubeTileCount) {
        const float g = a * b;
        const float h = (1 - a) * b;
        const float uv[4][2] = {{g, g}, {g, h}, {h, g}, {h, h}};
        for (int f = 0; f < kCubeTileCount; ++f) {
            for (int c = 0; c < 4; ++c) {
                const float* p = kCubeCorners[f][c];
                tiles[f].vertex[c] = TileVertex{p[0], p[1], p[2], uv[c][0], uv[c][1]};
            }
        }
    } else if (tileCount == kPolyTileCount) {
        // One running yaw, as the rings are walked: +90 after each slot, +45 after each half
        // ring, -90 after each ring, -45 before the pole below; the pole above sits two turns
        // further on. Sine and cosine make the turns past 360 the same tiles.
        float yaw = 22.5f;
        int t = 0;
        for (int ring = 0; ring < 3; ++ring) {
            for (int half = 0; half < 2; ++half) {
                const HalfRing& hr = kHalfRings[2 * ring + half];
                for (int slot = 0; slot < 4; ++slot, ++t) {
                    BuildRhombiTile(tiles[t], hr.shape, yaw, hr.pitch, a, b);
                    yaw += 90.0f;
                }
                yaw += 45.0f;
            }
            yaw -= 90.0f;
        }
        yaw -= 45.0f;
        BuildRhombiTile(tiles[24], Shape::Square, yaw, -90.0f, a, b);
        BuildRhombiTile(tiles[25], Shape::Square, yaw + 720.0f, 90.0f, a, b);
    }
}

int32_t TileImageOf(int32_t tileCount, const int32_t* tileImage, int tile) {
    const bool inverted = tileCount == kPolyTileCount && tile >= kFirstInverted &&
                          tile < kFirstInverted + kInvertedCount;
    return tileImage[inverted ? tile - kFirstInverted : tile];
}

int32_t TileImageOf(const PanoramaTiles& tiles, int tile) {
    return TileImageOf(tiles.tileCount, tiles.tileImage, tile);
}

// a = border / imageSize, b = imageSize / decodeSize: the image fills b of its texture and a of
// it is trimmed on each side. The cube's tiles are drawn at once; the 26 tiles are staged and
// become drawn as their images arrive (BindTiles).
void View360::BuildTileGeometry(float a, float b) {
    BuildTiles(tiles.tileCount, a, b,
               tiles.tileCount == kCubeTileCount ? tiles.drawnTiles : tiles.stagedTiles);
}

// k is the last image uploaded. The cube binds every face at once (an image not loaded yet
// binds whatever its slot holds); the 26-face layout makes a tile current only once its image
// has arrived, so that the rest keep showing the previous panorama.
void View360::BindTiles(int k) {
    if (tiles.tileCount == kCubeTileCount) {
        for (int t = 0; t < kCubeTileCount; ++t) {
            const int image = tiles.tileImage[t];
            if (image >= 0 && image < kMaxTiles)
                tiles.tileTexture[t] = tiles.imageTexture[image].get();
        }
    } else if (tiles.tileCount == kPolyTileCount) {
        for (int t = 0; t < kPolyTileCount; ++t) {
            const int image = TileImageOf(tiles, t);
            if (image < 0 || image >= kMaxTiles || k < image)
                continue;
            tiles.tileTexture[t] = tiles.imageTexture[image].get();
            tiles.drawnTiles[t] = tiles.stagedTiles[t];
        }
    }
}

}  // namespace zelvo

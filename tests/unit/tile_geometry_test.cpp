// Tile geometry: the cube's texture insets, the rotation rule, the 26-face layout (triangles,
// shared edges, the poles, the wrapped inverted triangles), the binding of images to tiles, and
// which tiles the panorama drawing draws (and with how many vertices) from a given view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "app/view360.h"
#include "render/tile_geometry.h"

namespace zelvo {
namespace {

// A texture that only has to be told apart from another.
class MarkerTexture : public gfx::Texture {
  public:
    uint32_t Width() const override { return 1; }
    uint32_t Height() const override { return 1; }
    uint32_t LevelCount() const override { return 1; }
    uint32_t Format() const override { return gfx::D3DX_SF_R5G6B5; }
    gfx::HRESULT IsLost() const override { return 0; }
};

// A device that keeps the tiles it is asked to draw.
class DrawRecorder : public gfx::Device {
  public:
    struct Draw {
        gfx::Texture* texture;
        uint32_t type, format, count;
        gfx::VertexXyzTex first;
    };
    std::vector<Draw> draws;

    gfx::HRESULT BeginScene() override { return 0; }
    gfx::HRESULT EndScene() override { return 0; }
    gfx::HRESULT SetRenderState(uint32_t, uint32_t) override { return 0; }
    gfx::HRESULT SetTextureStageState(uint32_t, uint32_t, uint32_t) override { return 0; }
    gfx::HRESULT SetTexture(uint32_t stage, gfx::Texture* texture) override {
        if (stage == 0)
            bound_ = texture;
        return 0;
    }
    gfx::HRESULT SetTransform(uint32_t, const gfx::Matrix&) override { return 0; }
    gfx::HRESULT DrawPrimitive(uint32_t type, uint32_t format, const void* vertices, uint32_t count,
                               uint32_t) override {
        draws.push_back(
            {bound_, type, format, count, *static_cast<const gfx::VertexXyzTex*>(vertices)});
        return 0;
    }
    gfx::HRESULT GetViewport(gfx::Viewport*) override { return 0; }

  private:
    gfx::Texture* bound_ = nullptr;
};

struct Vec {
    float x, y, z;
};

Vec Turned(Vec p, float yaw, float pitch) {
    TileVertex v{0, 0, 0, 7, 8};
    const float in[3] = {p.x, p.y, p.z};
    RotatePoints(in, &v, 1, yaw, pitch);
    EXPECT_EQ(v.u, 7);  // texture coordinates are left alone
    EXPECT_EQ(v.v, 8);
    return {v.x, v.y, v.z};
}

// Direction from the centre to the middle of a tile's corners (three for a triangle).
Vec Centre(const TextureTile& t) {
    const int n = t.vertex[3].u == kTriangleMarker ? 3 : 4;
    Vec c{0, 0, 0};
    for (int i = 0; i < n; ++i) {
        c.x += t.vertex[i].x / n;
        c.y += t.vertex[i].y / n;
        c.z += t.vertex[i].z / n;
    }
    const float len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    return {c.x / len, c.y / len, c.z / len};
}

void ExpectSamePoint(const TileVertex& a, const TileVertex& b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5) << what;
}

TEST(RotatePoints, PositiveYawTurnsRightAndPositivePitchUp) {
    const Vec right = Turned({0, 0, -1}, 90, 0);
    EXPECT_NEAR(right.x, 1, 1e-6);
    EXPECT_NEAR(right.y, 0, 1e-6);
    EXPECT_NEAR(right.z, 0, 1e-6);
    const Vec up = Turned({0, 0, -1}, 0, 90);
    EXPECT_NEAR(up.x, 0, 1e-6);
    EXPECT_NEAR(up.y, 1, 1e-6);
    EXPECT_NEAR(up.z, 0, 1e-6);
    // Pitch first, then yaw: up and to the right, not the other way round.
    const Vec both = Turned({0, 0, -1}, 90, 45);
    EXPECT_NEAR(both.x, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(both.y, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(both.z, 0, 1e-6);
}

class TileGeometry : public ::testing::Test {
  protected:
    View360 view{nullptr};
    PanoramaTiles& tiles = view.tiles;
};

TEST_F(TileGeometry, CubeInsetsTheImageByItsBorder) {
    tiles.tileCount = 6;
    view.BuildTileGeometry(2.0f / 1000.0f, 1000.0f / 1024.0f);
    const float g = 0.001953125f, h = 0.974609375f;  // 2/1024 and 998/1024
    const float uv[4][2] = {{g, g}, {g, h}, {h, g}, {h, h}};
    for (int f = 0; f < 6; ++f) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(tiles.drawnTiles[f].vertex[c].u, uv[c][0]) << f << "/" << c;
            EXPECT_FLOAT_EQ(tiles.drawnTiles[f].vertex[c].v, uv[c][1]) << f << "/" << c;
        }
    }
    // Front face all at z = -1; the up face's top edge lies at the back.
    for (const TileVertex& v : tiles.drawnTiles[4].vertex)
        EXPECT_EQ(v.z, -1);
    EXPECT_EQ(tiles.drawnTiles[3].vertex[0].z, 1);
    EXPECT_EQ(tiles.drawnTiles[3].vertex[0].y, 1);
}

TEST_F(TileGeometry, OtherLayoutsLeaveTheRecordsAlone) {
    tiles.tileCount = 7;
    const TextureTile before = tiles.drawnTiles[0];
    view.BuildTileGeometry(0.002f, 1.0f);
    EXPECT_EQ(std::memcmp(&before, &tiles.drawnTiles[0], sizeof before), 0);
}

TEST_F(TileGeometry, TwentySixFacesPlaceTrianglesSquaresAndPoles) {
    tiles.tileCount = 26;
    const float a = 2.0f / 1024, b = 1.0f;
    view.BuildTileGeometry(a, b);
    struct Place {
        int first;
        float pitch, yaw0;
    };
    const Place rings[] = {{0, 45, 22.5f}, {4, 45, 67.5f},   {8, 0, 22.5f},
                           {12, 0, 67.5f}, {16, -45, 22.5f}, {20, -45, 67.5f}};
    for (const Place& r : rings) {
        for (int i = 0; i < 4; ++i) {
            const int t = r.first + i;
            const bool triangle = t < 4 || (t >= 16 && t < 20);
            const TextureTile& tile = tiles.stagedTiles[t];
            EXPECT_EQ(tile.vertex[3].u == kTriangleMarker, triangle) << t;
            if (triangle) {
                EXPECT_EQ(tile.vertex[3].x, 0) << t;
                EXPECT_EQ(tile.vertex[3].z, 0) << t;
            }
            // Squares are centred on their yaw and pitch; a triangle's centroid lies further
            // from the equator, but on the same meridian.
            const Vec want = Turned({0, 0, -1}, r.yaw0 + 90.0f * i, r.pitch);
            const Vec got = Centre(tile);
            EXPECT_NEAR(std::atan2(got.x, -got.z), std::atan2(want.x, -want.z), 1e-5) << t;
            if (!triangle) {
                EXPECT_NEAR(got.y, want.y, 1e-5) << t;
            }
        }
    }
    EXPECT_NEAR(Centre(tiles.stagedTiles[25]).y, 1, 1e-6);   // straight overhead
    EXPECT_NEAR(Centre(tiles.stagedTiles[24]).y, -1, 1e-6);  // straight down

    // Neighbouring squares of the equator share their edge: no gap between them.
    ExpectSamePoint(tiles.stagedTiles[8].vertex[2], tiles.stagedTiles[12].vertex[0], "8|12");
    ExpectSamePoint(tiles.stagedTiles[8].vertex[3], tiles.stagedTiles[12].vertex[1], "8|12");
    // An upper triangle stands on the equator square below it: tile 0's base is tile 8's top.
    ExpectSamePoint(tiles.stagedTiles[0].vertex[1], tiles.stagedTiles[8].vertex[0], "0/8");
    ExpectSamePoint(tiles.stagedTiles[0].vertex[2], tiles.stagedTiles[8].vertex[2], "0/8");

    // The inverted triangles read the outer halves of the image, across its side edges.
    const TextureTile& inv = tiles.stagedTiles[16];
    EXPECT_FLOAT_EQ(inv.vertex[0].u, (a + 0.5f) * b);
    EXPECT_FLOAT_EQ(inv.vertex[1].u, b);
    EXPECT_FLOAT_EQ(inv.vertex[2].u, (1.5f - a) * b);
    EXPECT_FLOAT_EQ(inv.vertex[1].v, (0.9330127f - a) * b);
    EXPECT_FLOAT_EQ(tiles.stagedTiles[0].vertex[0].v, (a + 0.0669873f) * b);
    // Nothing is drawn from the staged records until binding.
    EXPECT_EQ(tiles.drawnTiles[8].vertex[0].u, kTriangleMarker);
}

TEST_F(TileGeometry, CubeBindsEveryFaceAtOnce) {
    tiles.tileCount = 6;
    const int order[6] = {3, 1, 5, 4, 0, 2};
    std::copy(order, order + 6, tiles.tileImage);
    tiles.imageTexture[0] = std::make_unique<MarkerTexture>();
    view.BindTiles(0);
    EXPECT_EQ(tiles.tileTexture[4], tiles.imageTexture[0].get());  // front
    for (int t : {0, 1, 2, 3, 5})
        EXPECT_EQ(tiles.tileTexture[t], nullptr) << t;  // their slots hold nothing yet
}

TEST_F(TileGeometry, TwentySixFacesBindOnlyArrivedImages) {
    tiles.tileCount = 26;
    for (int t = 0; t < 26; ++t)
        tiles.tileImage[t] = t < 8 ? 1 + t : 1;
    tiles.tileImage[8] = 0;
    view.BuildTileGeometry(0.002f, 1.0f);
    MarkerTexture previous;
    for (int t = 0; t < 26; ++t)
        tiles.tileTexture[t] = &previous;
    const TextureTile oldRecord = tiles.drawnTiles[9];
    tiles.imageTexture[0] = std::make_unique<MarkerTexture>();
    view.BindTiles(0);
    EXPECT_EQ(tiles.tileTexture[8], tiles.imageTexture[0].get());
    EXPECT_EQ(std::memcmp(&tiles.drawnTiles[8], &tiles.stagedTiles[8], sizeof(TextureTile)), 0);
    for (int t = 0; t < 26; ++t) {
        if (t != 8) {
            EXPECT_EQ(tiles.tileTexture[t], &previous) << t;
        }
    }
    EXPECT_EQ(std::memcmp(&tiles.drawnTiles[9], &oldRecord, sizeof(TextureTile)), 0);

    // Tiles 16 to 19 follow the images of tiles 0 to 3: image 1 brings tiles 0 and 16.
    tiles.imageTexture[1] = std::make_unique<MarkerTexture>();
    view.BindTiles(1);
    EXPECT_EQ(tiles.tileTexture[0], tiles.imageTexture[1].get());
    EXPECT_EQ(tiles.tileTexture[16], tiles.imageTexture[1].get());
    EXPECT_EQ(tiles.tileTexture[17], &previous);
    for (int t = 0; t < 26; ++t)
        tiles.tileTexture[t] = nullptr;  // `previous` dies before the view
}

class PanoramaDrawing : public TileGeometry {
  protected:
    void SetUp() override { view.renderDevice.device = &device; }
    void TearDown() override {
        view.renderDevice.device = nullptr;
        for (gfx::Texture*& t : tiles.tileTexture)
            t = nullptr;
    }
    // The tiles drawn from (yaw, pitch), by the texture each carries.
    std::vector<int> DrawnFrom(double yaw, double pitch) {
        device.draws.clear();
        view.camera.yaw = yaw;
        view.camera.pitch = pitch;
        view.DrawPanorama();
        std::vector<int> drawn;
        for (const DrawRecorder::Draw& d : device.draws) {
            EXPECT_EQ(d.type, gfx::D3DPT_TRIANGLESTRIP);
            EXPECT_EQ(d.format, 0x102u);
            for (int t = 0; t < 26; ++t) {
                if (d.texture == &textures[t])
                    drawn.push_back(t);
            }
        }
        return drawn;
    }
    DrawRecorder device;
    MarkerTexture textures[26];
};

TEST_F(PanoramaDrawing, CubeSkipsTheFacesBehindTheViewer) {
    tiles.tileCount = 6;
    view.BuildTileGeometry(0.002f, 1.0f);
    for (int t = 0; t < 6; ++t)
        tiles.tileTexture[t] = &textures[t];
    // Tiles: 0 left, 1 right, 2 down, 3 up, 4 front, 5 back.
    EXPECT_EQ(DrawnFrom(0, 0), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(DrawnFrom(0, 90), (std::vector<int>{0, 1, 3, 4, 5}));
    EXPECT_EQ(DrawnFrom(180, 0), (std::vector<int>{0, 1, 2, 3, 5}));
    // The turn brings what the camera looks at onto -z: at yaw 90 the right face is ahead.
    EXPECT_EQ(DrawnFrom(90, 0), (std::vector<int>{1, 2, 3, 4, 5}));
    const DrawRecorder::Draw& right = device.draws[0];
    ASSERT_EQ(right.texture, &textures[1]);
    EXPECT_NEAR(right.first.z, -1, 1e-6);
    EXPECT_NEAR(right.first.x, -1, 1e-6);  // its top-left corner at the left
    EXPECT_NEAR(right.first.y, 1, 1e-6);
    EXPECT_EQ(right.count, 4u);
    // A tile without a texture is not drawn.
    tiles.tileTexture[4] = nullptr;
    EXPECT_EQ(DrawnFrom(0, 0), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(PanoramaDrawing, TrianglesAreDrawnWithThreeVertices) {
    tiles.tileCount = 26;
    view.BuildTileGeometry(0.002f, 1.0f);
    for (int t = 0; t < 26; ++t)
        tiles.tileTexture[t] = &textures[t];
    view.BindTiles(25);  // all images 0 (tileImage zeros): every staged record is drawn
    for (int t = 0; t < 26; ++t)
        tiles.tileTexture[t] = &textures[t];
    const std::vector<int> drawn = DrawnFrom(22.5, 45);
    // The upright triangle straight ahead is among them; the pole below is not.
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), 0), drawn.end());
    EXPECT_EQ(std::find(drawn.begin(), drawn.end(), 24), drawn.end());
    for (const DrawRecorder::Draw& d : device.draws) {
        const int t = static_cast<int>(static_cast<MarkerTexture*>(d.texture) - textures);
        const bool triangle = t < 4 || (t >= 16 && t < 20);
        EXPECT_EQ(d.count, triangle ? 3u : 4u) << t;
    }
}

}  // namespace
}  // namespace zelvo

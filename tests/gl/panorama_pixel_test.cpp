// The panorama on screen: real ".360" files (a cube of six coloured, gridded faces with a mark in
// each face image's top-left corner, a 26-face panorama of one colour per image, one of images
// in four quadrants, and a cube of one-pixel stripes) loaded by the viewer's loader into the
// OpenGL renderer in a real window (under Xvfb), drawn by the viewer's own panorama drawing
// under the frame's projection, with the pixels read back: faces in place and upright, no
// seams, wrapped texture addressing across the 26-face images' side edges, and the mip filters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/view360.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/projection.h"
#include "support/viewer_window.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

constexpr int kSize = 256;  // the window, square: the vertical view equals the horizontal
constexpr int kFace = 256;  // side of every face image
constexpr uint32_t kBackground = 0xE5E5E5;

struct Rgb {
    int r, g, b;
};

int Distance(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return static_cast<int>(std::sqrt(double(dr * dr + dg * dg + db * db)));
}

// Colours of the cube's images in file order: front, right, back, left, up, down.
const Rgb kFaceColour[6] = {{220, 40, 40},  {40, 200, 40},  {40, 40, 220},
                            {220, 220, 40}, {220, 40, 220}, {40, 200, 200}};
const char* const kFaceName[6] = {"front", "right", "back", "left", "up", "down"};
enum Face { kFrontFace, kRightFace, kBackFace, kLeftFace, kUpFace, kDownFace };

std::vector<uint8_t> Encode(const std::vector<uint8_t>& rgb, int side) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), side, side, side * 3, 95, &out));
    return out;
}

// A face image: its colour, dark grid lines every 32 pixels (off the centre), and a dark mark
// in its top-left corner that shows which way up and round the image lies.
std::vector<uint8_t> CubeFace(Rgb colour) {
    std::vector<uint8_t> rgb(size_t(kFace) * kFace * 3);
    for (int y = 0; y < kFace; ++y) {
        for (int x = 0; x < kFace; ++x) {
            const bool line = (x + 16) % 32 < 2 || (y + 16) % 32 < 2;
            const bool mark = x >= 24 && x < 56 && y >= 24 && y < 56;
            uint8_t* p = &rgb[(size_t(y) * kFace + x) * 3];
            p[0] = line || mark ? 0 : uint8_t(colour.r);
            p[1] = line || mark ? 0 : uint8_t(colour.g);
            p[2] = line || mark ? 0 : uint8_t(colour.b);
        }
    }
    return Encode(rgb, kFace);
}

std::vector<uint8_t> SolidFace(Rgb colour) {
    std::vector<uint8_t> rgb(size_t(kFace) * kFace * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = uint8_t(colour.r);
        rgb[i + 1] = uint8_t(colour.g);
        rgb[i + 2] = uint8_t(colour.b);
    }
    return Encode(rgb, kFace);
}

// A face image in four quadrants of their own colours, which tell the image's left from its
// right half and its top from its bottom half.
const Rgb kTopLeft = {220, 40, 40}, kTopRight = {40, 200, 40}, kBottomLeft = {40, 40, 220},
          kBottomRight = {220, 220, 40};
std::vector<uint8_t> QuadrantFace() {
    std::vector<uint8_t> rgb(size_t(kFace) * kFace * 3);
    for (int y = 0; y < kFace; ++y) {
        for (int x = 0; x < kFace; ++x) {
            const Rgb c = y < kFace / 2 ? (x < kFace / 2 ? kTopLeft : kTopRight)
                                        : (x < kFace / 2 ? kBottomLeft : kBottomRight);
            uint8_t* p = &rgb[(size_t(y) * kFace + x) * 3];
            p[0] = uint8_t(c.r);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.b);
        }
    }
    return Encode(rgb, kFace);
}

// A face image of one-pixel black and white columns: halved once for the next mipmap level,
// it is an even grey.
std::vector<uint8_t> StripedFace() {
    std::vector<uint8_t> rgb(size_t(kFace) * kFace * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = rgb[i + 1] = rgb[i + 2] = (i / 3) % 2 ? 255 : 0;
    std::vector<uint8_t> out;
    EXPECT_TRUE(
        jpeg::EncodeRgb(rgb.data(), kFace, kFace, kFace * 3, 100, jpeg::Chroma::Full444, &out));
    return out;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The 26-face colours: every mix of 0, 128 and 255 but the greys, one per image.
std::vector<Rgb> PolyColours() {
    std::vector<Rgb> out;
    for (int r = 0; r < 3; ++r) {
        for (int g = 0; g < 3; ++g) {
            for (int b = 0; b < 3; ++b) {
                if (r == g && g == b)
                    continue;
                out.push_back(
                    {std::min(255, r * 128), std::min(255, g * 128), std::min(255, b * 128)});
            }
        }
    }
    return out;
}

//----------------------------------------------------------------------------------------------
// The viewer in a window
//----------------------------------------------------------------------------------------------

class PanoramaPixels : public testing::ViewerInWindowTest<kSize, kSize> {
  protected:
    void SetUp() override {
        ViewerInWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        view_->settings.showThumbnails = false;
    }

    // One picture of the panorama from (yaw, pitch) with a horizontal view of `fov` degrees,
    // drawn as the frame draws it but over the background grey, so that any gap shows.
    std::vector<Rgb> View(double yaw, double pitch, double fov = 90.0) {
        RenderDevice& rd = view_->renderDevice;
        view_->camera.yaw = yaw;
        view_->camera.pitch = pitch;
        view_->camera.fov = fov;
        EXPECT_GE(rd.device->BeginScene(), 0);
        rd.context->SetClearColor(kBackground);
        rd.context->Clear(gfx::D3DCLEAR_TARGET);
        const float fovy = static_cast<float>(rd.aspect * fov * 0.017453292f);
        rd.device->SetTransform(gfx::D3DTRANSFORMSTATE_PROJECTION,
                                PerspectiveFov(fovy, float(rd.aspect), 0.1f, 2000.0f));
        rd.device->SetTransform(gfx::D3DTRANSFORMSTATE_WORLD, gfx::Matrix::Identity());
        view_->DrawPanorama();
        rd.device->EndScene();
        std::vector<uint8_t> rgb(size_t(kSize) * kSize * 3);
        EXPECT_EQ(rd.context->ReadPixels(0, 0, kSize, kSize, rgb.data()), 0);
        rd.context->UpdateFrame(gfx::D3DX_UPDATE_NOVSYNC);
        std::vector<Rgb> out;
        for (size_t i = 0; i < rgb.size(); i += 3)
            out.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
        return out;
    }

    static Rgb At(const std::vector<Rgb>& picture, int x, int y) {
        return picture[size_t(y) * kSize + x];
    }
    static int GreyPixels(const std::vector<Rgb>& picture) {
        int n = 0;
        for (const Rgb& p : picture)
            n += Distance(p, {0xE5, 0xE5, 0xE5}) < 16;
        return n;
    }

    // The cube face whose colour the pixel shows, -1 for none.
    static int CubeFaceAt(const std::vector<Rgb>& picture, int x, int y) {
        for (int f = 0; f < 6; ++f) {
            if (Distance(At(picture, x, y), kFaceColour[f]) < 60)
                return f;
        }
        return -1;
    }
    // The face most pixels of the 15 x 15 box around (x, y) show (grid lines aside).
    static int DominantFaceAround(const std::vector<Rgb>& picture, int x, int y) {
        int count[6] = {};
        for (int j = y - 7; j <= y + 7; ++j) {
            for (int i = x - 7; i <= x + 7; ++i) {
                const int f = CubeFaceAt(picture, i, j);
                if (f >= 0)
                    ++count[f];
            }
        }
        int best = -1;
        for (int f = 0; f < 6; ++f) {
            if (count[f] > 112 / 2 && (best < 0 || count[f] > count[best]))
                best = f;
        }
        return best;
    }
    static bool DarkAt(const std::vector<Rgb>& picture, int x, int y) {
        return Distance(At(picture, x, y), {0, 0, 0}) < 60;
    }

    // Writes a 26-face panorama of the images (first shown after 1, border 2).
    void WritePoly(const char* name, const int32_t tileImage[26],
                   const std::vector<std::vector<uint8_t>>& images) {
        std::vector<int32_t> words = {0, 26, int32_t(images.size()), 1};
        words.insert(words.end(), tileImage, tileImage + 26);
        words.push_back(2);  // border
        int32_t offset = 0;
        words.push_back(offset);
        for (const auto& image : images) {
            offset += int32_t(image.size());
            words.push_back(offset);
        }
        std::vector<uint8_t> data;
        for (int32_t w : words) {
            for (int i = 0; i < 4; ++i)
                data.push_back(uint8_t(uint32_t(w) >> (8 * i)));
        }
        for (const auto& image : images)
            data.insert(data.end(), image.begin(), image.end());
        std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        WriteScrambled(data.data(), 1, data.size(), f);
        std::fclose(f);
    }

    void LoadCube() {
        std::vector<std::vector<uint8_t>> faces;
        for (const Rgb& c : kFaceColour)
            faces.push_back(CubeFace(c));
        std::vector<uint8_t> file;
        std::string error;
        ASSERT_TRUE(BuildCubePanoramaFile(faces, SolidFace({90, 90, 90}), &file, &error)) << error;
        WriteFile(dir_ / "cube.360", file);
        ASSERT_EQ(view_->LoadSurfaces_360("cube.360", 0), 0);
        ASSERT_EQ(view_->tiles.tileCount, 6);
    }
};

//----------------------------------------------------------------------------------------------
// The cube
//----------------------------------------------------------------------------------------------

TEST_F(PanoramaPixels, CubeShowsEachFaceUprightWhereItBelongs) {
    LoadCube();
    struct Case {
        double yaw, pitch;
        int face;
    };
    const Case cases[] = {{0, 0, kFrontFace},  {90, 0, kRightFace}, {180, 0, kBackFace},
                          {-90, 0, kLeftFace}, {0, 90, kUpFace},    {0, -90, kDownFace}};
    // The mark in each image's top-left corner lies 0.75 of the half-face left of and above
    // the centre: at 90 degrees of view, pixel 32 of 256 from the left and the top.
    for (const Case& c : cases) {
        SCOPED_TRACE(kFaceName[c.face]);
        const std::vector<Rgb> picture = View(c.yaw, c.pitch);
        EXPECT_EQ(CubeFaceAt(picture, kSize / 2, kSize / 2), c.face);
        EXPECT_TRUE(DarkAt(picture, 40, 40));                    // the mark: top left...
        EXPECT_EQ(CubeFaceAt(picture, kSize - 41, 40), c.face);  // ...not mirrored
        EXPECT_EQ(CubeFaceAt(picture, 40, kSize - 41), c.face);  // ...nor upside down
        EXPECT_EQ(GreyPixels(picture), 0);
    }
}

TEST_F(PanoramaPixels, NeighbouringFacesMeetWithoutSeamOrGap) {
    LoadCube();
    // Looking at the edge between a face and the next one: the left half is one face, the
    // right half the other, the upper half the up face, the lower half the down face.
    const int rightOf[4] = {kRightFace, kBackFace, kLeftFace, kFrontFace};
    const double yaws[4] = {0, 90, 180, -90};
    for (int i = 0; i < 4; ++i) {
        const int face = i;  // front, right, back, left in file order
        SCOPED_TRACE(kFaceName[face]);
        std::vector<Rgb> side = View(yaws[i] + 45, 0);
        EXPECT_EQ(DominantFaceAround(side, kSize / 4, kSize / 2), face);
        EXPECT_EQ(DominantFaceAround(side, 3 * kSize / 4, kSize / 2), rightOf[i]);
        EXPECT_EQ(GreyPixels(side), 0);
        std::vector<Rgb> up = View(yaws[i], 45);
        EXPECT_EQ(DominantFaceAround(up, kSize / 2, kSize / 4), kUpFace);
        EXPECT_EQ(DominantFaceAround(up, kSize / 2, 3 * kSize / 4), face);
        EXPECT_EQ(GreyPixels(up), 0);
        std::vector<Rgb> down = View(yaws[i], -45);
        EXPECT_EQ(DominantFaceAround(down, kSize / 2, kSize / 4), face);
        EXPECT_EQ(DominantFaceAround(down, kSize / 2, 3 * kSize / 4), kDownFace);
        EXPECT_EQ(GreyPixels(down), 0);
    }
    // Corners, where three faces meet, and a wide view over the zenith and the nadir.
    for (double yaw : {45.0, 135.0, -135.0, -45.0}) {
        for (double pitch : {35.26, -35.26, 80.0, -80.0}) {
            SCOPED_TRACE(std::to_string(yaw) + " " + std::to_string(pitch));
            EXPECT_EQ(GreyPixels(View(yaw, pitch, 110.0)), 0);
        }
    }
}

//----------------------------------------------------------------------------------------------
// The 26-face layout
//----------------------------------------------------------------------------------------------

TEST_F(PanoramaPixels, TwentySixFacesShowTheirImagesAtEveryTileCentre) {
    // Images 0 to 21 for the tiles that have their own (tiles 16 to 19 show the outer parts of
    // the images of tiles 0 to 3), one colour each.
    const std::vector<Rgb> colours = PolyColours();
    constexpr int kImages = 22;
    int32_t tileImage[26];
    for (int t = 0; t < 26; ++t)
        tileImage[t] = t < 16 ? t : t < 20 ? 0 : t - 4;
    std::vector<std::vector<uint8_t>> images;
    for (int k = 0; k < kImages; ++k)
        images.push_back(SolidFace(colours[k]));
    WritePoly("poly.360", tileImage, images);
    ASSERT_EQ(view_->LoadSurfaces_360("poly.360", 0), 0);
    ASSERT_EQ(view_->tiles.tileCount, 26);

    // Where each tile lies (the triangles are looked at inside, 40 degrees up or down).
    struct Place {
        int first;
        double pitch, yaw0;
    };
    const Place rings[] = {{0, 40, 22.5}, {4, 45, 67.5},   {8, 0, 22.5},
                           {12, 0, 67.5}, {16, -40, 22.5}, {20, -45, 67.5}};
    auto expect = [&](int tile, double yaw, double pitch) {
        SCOPED_TRACE("tile " + std::to_string(tile));
        const int image = tile >= 16 && tile < 20 ? tileImage[tile - 16] : tileImage[tile];
        const std::vector<Rgb> picture = View(yaw, pitch, 30.0);
        EXPECT_LT(Distance(At(picture, kSize / 2, kSize / 2), colours[image]), 60);
    };
    for (const Place& r : rings) {
        for (int i = 0; i < 4; ++i) {
            double yaw = r.yaw0 + 90.0 * i;
            if (yaw > 180)
                yaw -= 360;
            expect(r.first + i, yaw, r.pitch);
        }
    }
    expect(24, 0, -90);
    expect(25, 0, 90);
    for (double yaw : {0.0, 45.0, 100.0, -150.0}) {
        for (double pitch : {0.0, 30.0, -60.0, 89.0}) {
            SCOPED_TRACE(std::to_string(yaw) + " " + std::to_string(pitch));
            EXPECT_EQ(GreyPixels(View(yaw, pitch, 110.0)), 0);
        }
    }
}

TEST_F(PanoramaPixels, TwentySixFacesShowTheirImagesUprightAndWrapAcrossTheSideEdges) {
    // Every tile shows one image of four quadrants. Tile 8 is a square of the middle ring,
    // tile 0 an upright triangle above it, tile 16 an inverted triangle below: it shows the
    // outer parts of tile 0's image, reading across the image's side edges, so that its left
    // half shows the image's right half and its right half the image's left half, as texture
    // addressing wraps (clamped, its right half would repeat the image's last column).
    int32_t tileImage[26] = {};
    WritePoly("quadrants.360", tileImage, {QuadrantFace()});
    ASSERT_EQ(view_->LoadSurfaces_360("quadrants.360", 0), 0);
    ASSERT_EQ(view_->tiles.tileCount, 26);
    struct Probe {
        const char* where;
        int x, y;
        Rgb colour;
    };
    struct Case {
        const char* tile;
        double yaw, pitch;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"square 8",
         22.5,
         0,
         {{"top left", 88, 88, kTopLeft},
          {"top right", 168, 88, kTopRight},
          {"bottom left", 88, 168, kBottomLeft},
          {"bottom right", 168, 168, kBottomRight}}},
        {"upright triangle 0",
         22.5,
         40,
         {{"bottom left", 88, 168, kBottomLeft}, {"bottom right", 168, 168, kBottomRight}}},
        {"inverted triangle 16",
         22.5,
         -40,
         {{"upper left", 98, 100, kTopRight}, {"upper right", 158, 100, kTopLeft}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        const std::vector<Rgb> picture = View(c.yaw, c.pitch, 30.0);
        for (const Probe& p : c.probes) {
            const Rgb seen = At(picture, p.x, p.y);
            EXPECT_LT(Distance(seen, p.colour), 60)
                << p.where << " shows " << seen.r << " " << seen.g << " " << seen.b;
        }
    }
}

TEST_F(PanoramaPixels, MipFilterTwoTakesTheNearestLevelAndThreeBlendsTwoLevels) {
    // One-pixel stripes seen at 1.5 texels a pixel (the level of detail 0.58): the nearest level
    // is level 1, an even grey; blending levels 0 and 1 keeps part of the stripes.
    std::vector<std::vector<uint8_t>> faces(6, StripedFace());
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(BuildCubePanoramaFile(faces, SolidFace({90, 90, 90}), &file, &error)) << error;
    WriteFile(dir_ / "stripes.360", file);
    // Mip levels come with panoramas of 4096-pixel faces; a reload under the same view keeps
    // the option as it stands.
    view_->settings.useMipmaps = true;
    view_->camera.mode = RelativeXY;
    ASSERT_EQ(view_->LoadSurfaces_360("stripes.360", 0), 0);
    ASSERT_GT(view_->tiles.imageTexture[0]->LevelCount(), 1u);
    auto spread = [&](uint32_t filter) {
        gfx::Device* device = view_->renderDevice.device;
        for (uint32_t state : {gfx::D3DTSS_MINFILTER, gfx::D3DTSS_MAGFILTER, gfx::D3DTSS_MIPFILTER})
            device->SetTextureStageState(0, state, filter);
        const std::vector<Rgb> picture = View(0, 0, 2 * std::atan(1.5) / 0.017453292);
        int lowest = 255, highest = 0;
        for (int y = 118; y < 138; ++y) {
            for (int x = 118; x < 138; ++x) {
                lowest = std::min(lowest, At(picture, x, y).g);
                highest = std::max(highest, At(picture, x, y).g);
            }
        }
        return highest - lowest;
    };
    EXPECT_LE(spread(2), 6) << "filter 2 does not take the nearest level alone";
    EXPECT_GE(spread(3), 12) << "filter 3 does not blend in the finer level";
}

}  // namespace
}  // namespace zelvo

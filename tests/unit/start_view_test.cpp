// The start view drawn on the processor for thumbnails: which faces a view reaches, the
// decoder's DCT scales, and real ".360" files written to disk with real JPEG faces (a cube
// whose hidden faces cannot even be decoded, 26-face panoramas, files the viewer refuses).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/start_view.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

//----------------------------------------------------------------------------------------------
// Files
//----------------------------------------------------------------------------------------------

std::vector<uint8_t> SolidJpeg(int width, int height, uint32_t rgb) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = static_cast<uint8_t>(rgb >> 16);
        pixels[i + 1] = static_cast<uint8_t>(rgb >> 8);
        pixels[i + 2] = static_cast<uint8_t>(rgb);
    }
    std::vector<uint8_t> out;
    EXPECT_TRUE(jpeg::EncodeRgb(pixels.data(), width, height, width * 3, 95, &out));
    return out;
}

// A whole panorama file: the layout words, the images, the thumbnail and the trailer, every
// byte through the substitution. `words` empty: the default cube (W = 0).
void WritePanorama(const std::string& path, std::vector<int32_t> words,
                   const std::vector<std::vector<uint8_t>>& images,
                   const std::vector<uint8_t>& thumbnail) {
    std::vector<int32_t> offsets = {0};
    for (const auto& image : images)
        offsets.push_back(offsets.back() + static_cast<int32_t>(image.size()));
    std::vector<int32_t> all = {0};  // the header word
    all.insert(all.end(), words.begin(), words.end());
    all.insert(all.end(), offsets.begin(), offsets.end());
    std::vector<uint8_t> data;
    auto put = [&data](int32_t w) {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    };
    for (const int32_t w : all)
        put(w);
    for (const auto& image : images)
        data.insert(data.end(), image.begin(), image.end());
    data.insert(data.end(), thumbnail.begin(), thumbnail.end());
    const int32_t dataLength = static_cast<int32_t>(data.size());
    data.insert(data.end(), kTrailerMagic, kTrailerMagic + 4);
    put(static_cast<int32_t>(thumbnail.size()));
    put(dataLength);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    WriteScrambled(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Six faces of their own colours in file order (front first).
constexpr uint32_t kFaceColour[6] = {0xC04020, 0x20C040, 0x2040C0, 0xC0C020, 0x20C0C0, 0xC020C0};

std::vector<std::vector<uint8_t>> CubeFaces(int side) {
    std::vector<std::vector<uint8_t>> faces;
    for (const uint32_t colour : kFaceColour)
        faces.push_back(SolidJpeg(side, side, colour));
    return faces;
}

void ExpectColour(const RgbImage& picture, uint32_t rgb) {
    ASSERT_FALSE(picture.pixels.empty());
    for (size_t i = 0; i < picture.pixels.size(); i += 3) {
        for (int c = 0; c < 3; ++c) {
            const int want = static_cast<int>((rgb >> (16 - 8 * c)) & 0xFF);
            ASSERT_NEAR(picture.pixels[i + static_cast<size_t>(c)], want, 4)
                << "pixel " << i / 3 << " channel " << c;
        }
    }
}

//----------------------------------------------------------------------------------------------
// Tests
//----------------------------------------------------------------------------------------------

// Every face a ray of the view lands on is among the faces decoded: a face left out would be
// sampled empty.
TEST(StartViewTest, TheFacesInViewHoldEveryFaceTheViewsRaysReach) {
    struct Case {
        double yaw, pitch, fov;
        int width, height;
    };
    const Case cases[] = {
        {0, 0, 83.97, 256, 205},   {45, 0, 83.97, 256, 205},  {180, 0, 60, 200, 100},
        {-30, 89, 90, 128, 128},   {30, -60, 120, 300, 100},  {10, 20, 170, 64, 64},
        {135, 44.9, 80, 100, 200}, {-90, -90, 100, 256, 205},
    };
    constexpr int kSamples = 4;
    for (const Case& c : cases) {
        const ViewRequest view{c.yaw, c.pitch, c.fov, c.width, c.height};
        const std::array<bool, 6> needed = FacesInView(view);
        const double aspect = double(c.height) / c.width;
        const double halfY = std::tan(aspect * c.fov * 3.14159265358979323846 / 360.0);
        const double halfX = halfY / aspect;
        std::set<int> reached;
        for (int py = 0; py < c.height * kSamples; ++py) {
            for (int px = 0; px < c.width * kSamples; ++px) {
                const double nx = 2.0 * (px + 0.5) / (c.width * kSamples) - 1.0;
                const double ny = 1.0 - 2.0 * (py + 0.5) / (c.height * kSamples);
                const double ray[3] = {nx * halfX, ny * halfY, -1.0};
                double d[3], s, t;
                TurnRay(c.yaw, c.pitch, ray, d);
                reached.insert(DirectionToFace(d, &s, &t));
            }
        }
        for (const int face : reached)
            EXPECT_TRUE(needed[static_cast<size_t>(face)])
                << "yaw " << c.yaw << " pitch " << c.pitch << " fov " << c.fov << ": face " << face;
    }
    // The start view of a 5:4 screen sees the front face alone.
    const std::array<bool, 6> start = FacesInView({0, 0, 83.97, 256, 205});
    EXPECT_EQ(start, (std::array<bool, 6>{true, false, false, false, false, false}));
}

TEST(StartViewTest, DctScalingTakesTheSmallestSizeThatStaysLargeEnough) {
    struct Case {
        int side, minSide, expected;
    };
    const Case cases[] = {
        {4096, 300, 512},   {4096, 513, 1024}, {4096, 1300, 1536},
        {4096, 4096, 4096}, {100, 200, 100},   {64, 8, 8},
    };
    for (const Case& c : cases) {
        const jpeg::Header scaled = jpeg::ScaledSizeAtLeast({c.side, c.side}, c.minSide);
        EXPECT_EQ(scaled.width, c.expected) << c.side << " for " << c.minSide;
        EXPECT_EQ(scaled.height, c.expected) << c.side << " for " << c.minSide;
    }
    // A size no factor gives is refused rather than decoded into a buffer of another size.
    const std::vector<uint8_t> jpeg = SolidJpeg(64, 64, 0x808080);
    std::vector<uint8_t> pixels(30 * 30 * 3);
    std::string error;
    EXPECT_FALSE(
        jpeg::DecodeRgbScaled(jpeg.data(), jpeg.size(), {30, 30}, pixels.data(), 90, &error));
    EXPECT_FALSE(error.empty());
}

// The start view of a cube is its front face; the hidden faces are not decoded at all, so
// their damaged data does not keep the thumbnail from being drawn.
TEST(StartViewTest, TheStartViewShowsTheFrontFaceWithoutDecodingTheHiddenOnes) {
    testing::ScratchFolder folder("zelvo-start-view", testing::ScratchFolder::Enter::Yes);
    std::vector<std::vector<uint8_t>> faces = CubeFaces(256);
    WritePanorama("cube.360", {}, faces, SolidJpeg(32, 24, 0));
    for (size_t f = 1; f < 6; ++f)
        faces[f].resize(faces[f].size() / 2);  // the header stays readable, the data is cut
    WritePanorama("hidden-cut.360", {}, faces, SolidJpeg(32, 24, 0));
    for (const char* name : {"cube.360", "hidden-cut.360"}) {
        RgbImage picture;
        std::string error;
        ASSERT_TRUE(DrawStartView(name, 128, &picture, &error)) << name << ": " << error;
        EXPECT_EQ(picture.width, 128);
        EXPECT_EQ(picture.height, 102);
        ExpectColour(picture, kFaceColour[kFront]);
    }
}

// The layout's tile-to-image table picks the front face, as the viewer's tiles do.
TEST(StartViewTest, AnExtendedCubeLayoutShowsTheImageItsFrontTileNames) {
    testing::ScratchFolder folder("zelvo-start-view", testing::ScratchFolder::Enter::Yes);
    // Tiles left, right, down, up, front, back; the front tile shows image 2 here.
    std::vector<int32_t> words = {6, 6, 1, 3, 1, 5, 4, 2, 0, 4};
    WritePanorama("extended.360", words, CubeFaces(64), SolidJpeg(32, 24, 0));
    RgbImage picture;
    std::string error;
    ASSERT_TRUE(DrawStartView("extended.360", 64, &picture, &error)) << error;
    ExpectColour(picture, kFaceColour[2]);
}

// The 26 tiles close around the viewer without a gap: one image on all of them fills the
// view; the two squares of the middle ring that meet straight ahead fill its centre.
TEST(StartViewTest, ATwentySixFacePanoramaIsDrawnThroughTheViewersTiles) {
    testing::ScratchFolder folder("zelvo-start-view", testing::ScratchFolder::Enter::Yes);
    constexpr uint32_t kOther = 0x2040C0, kAhead = 0xC04020;
    auto words = [](int aheadImage) {
        std::vector<int32_t> w = {26, 2, 1};
        for (int t = 0; t < 26; ++t)
            w.push_back(t == 8 || t == 15 ? aheadImage : 0);
        w.push_back(2);  // border
        return w;
    };
    const std::vector<std::vector<uint8_t>> images = {SolidJpeg(64, 64, kOther),
                                                      SolidJpeg(64, 64, kAhead)};
    WritePanorama("one.360", words(0), images, SolidJpeg(32, 24, 0));
    WritePanorama("ahead.360", words(1), images, SolidJpeg(32, 24, 0));
    RgbImage picture;
    std::string error;
    ASSERT_TRUE(DrawStartView("one.360", 80, &picture, &error)) << error;
    EXPECT_EQ(picture.width, 80);
    EXPECT_EQ(picture.height, 64);
    ExpectColour(picture, kOther);
    ASSERT_TRUE(DrawStartView("ahead.360", 80, &picture, &error)) << error;
    RgbImage centre(20, 10), top(20, 4);
    for (int y = 0; y < 10; ++y)
        std::copy_n(picture.Row(27 + y) + 30 * 3, 20 * 3, centre.Row(y));
    for (int y = 0; y < 4; ++y)
        std::copy_n(picture.Row(y) + 30 * 3, 20 * 3, top.Row(y));
    ExpectColour(centre, kAhead);
    ExpectColour(top, kOther);
}

TEST(StartViewTest, PanoramasTheViewerCannotShowGetNoPicture) {
    testing::ScratchFolder folder("zelvo-start-view", testing::ScratchFolder::Enter::Yes);
    struct Case {
        const char* what;
        std::vector<int32_t> words;
        std::vector<std::vector<uint8_t>> faces;
    };
    std::vector<std::vector<uint8_t>> notSquare = CubeFaces(64);
    notSquare[3] = SolidJpeg(64, 48, 0);
    std::vector<std::vector<uint8_t>> sides = CubeFaces(64);
    sides[5] = SolidJpeg(32, 32, 0);
    std::vector<std::vector<uint8_t>> frontCut = CubeFaces(64);
    frontCut[0].resize(frontCut[0].size() / 2);
    std::vector<std::vector<uint8_t>> noJpeg = CubeFaces(64);
    noJpeg[4] = std::vector<uint8_t>(100, 0x41);
    const Case cases[] = {
        {"a face that is not square", {}, notSquare},
        {"faces of different sides", {}, sides},
        {"a front face whose data is cut", {}, frontCut},
        {"a hidden face that is no JPEG", {}, noJpeg},
        {"a border that leaves no face", {6, 6, 1, 3, 1, 5, 4, 0, 2, 32}, CubeFaces(64)},
    };
    for (const Case& c : cases) {
        WritePanorama("bad.360", c.words, c.faces, SolidJpeg(32, 24, 0));
        RgbImage picture;
        std::string error;
        EXPECT_FALSE(DrawStartView("bad.360", 64, &picture, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    RgbImage picture;
    std::string error;
    EXPECT_FALSE(DrawStartView("missing.360", 64, &picture, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zelvo

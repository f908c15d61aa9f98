// The OpenGL renderer in a real window (under Xvfb with Mesa in the tests), started the way the
// viewer starts it (InitD3DX, windowed, with the UI images beside it), with the pixels read
// back: the background grey, 16-bit textures with and without dithering, 24-bit textures, the
// colour key, mip levels made by halving, texel-exact sprites, both fade forms, debug text, the
// memory figures, full screen at the desktop's size, and the offscreen context that needs no
// display at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "render/face_source.h"
#include "render/panorama_file.h"
#include "render/projection.h"
#include "support/viewer_window.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// The client area that the fixture asks for. Height over width is 240 / 320 = 0.75, the aspect the
// first test checks and DrawSprite divides by, so a new size must change that expectation too.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Red comes first here, while the decode buffers hold blue first. The channels are ints, so
// expected colours computed as ints, such as the luminance further down, initialise them without
// narrowing.
struct Rgb {
    int r, g, b;
};

// The function returns void because ASSERT_NE leaves by a plain return. A failed open therefore
// ends this helper, not the calling test, which goes on to the load and fails there.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// JPEG is lossy, so the tests take their expected texels from Decode(bytes) and not from the array
// passed in here. The rows of `rgb` are packed, width * 3 bytes apart.
std::vector<uint8_t> EncodeRgb(const std::vector<uint8_t>& rgb, int width, int height) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), width, height, width * 3, 100, &out));
    return out;
}

// One byte a pixel, so the row stride is `width` and not width * 3. Decode still yields three
// bytes a texel from such a file.
std::vector<uint8_t> EncodeGray(const std::vector<uint8_t>& gray, int width, int height) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(jpeg::EncodeGray(gray.data(), width, height, width, 100, &out));
    return out;
}

// The decode buffer the loader makes of these JPEG bytes (power-of-two side).
DecodedImage Decode(const std::vector<uint8_t>& bytes) {
    jpeg::Header header;
    EXPECT_TRUE(jpeg::ReadHeader(bytes.data(), bytes.size(), &header));
    int side = 2;
    // The side must hold the larger dimension: 24 x 20 goes 2, 4, 8, 16, 32 and stops at 32, while
    // 16 x 16 stops at 16. The picture then fills only the top left of the square.
    while (side < header.width || side < header.height)
        side *= 2;
    DecodedImage image;
    EXPECT_TRUE(View360::AllocateDecodeBuffer(&image, side));
    // Rows are written Pitch() bytes apart, so a picture narrower than the side still starts each
    // row where Texel looks for it.
    EXPECT_TRUE(jpeg::DecodeBgr(bytes.data(), bytes.size(), image.pixels.data(), image.Pitch()));
    return image;
}

// Points at the blue byte of the texel: [0] is blue, [1] green and [2] red, the reverse of what
// Read returns. x and y are not checked, and the pointer lasts no longer than the image's pixels.
const uint8_t* Texel(const DecodedImage& image, int x, int y) {
    return image.pixels.data() + size_t(y) * image.Pitch() + size_t(x) * 3;
}

// The base class supplies the window, the viewer view_ and the directory dir_. The tests follow
// one pattern: set the filter, clear, draw at a known pixel, read back and compare with texels
// computed on the processor. Row 0 is the top row both for drawing and for reading.
class GlDeviceTest : public testing::ViewerInWindowTest<kWidth, kHeight> {
  protected:
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before view_ is dereferenced. GoogleTest then skips the test body.
    void SetUp() override {
        ViewerInWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        device_ = view_->renderDevice.device;
        context_ = view_->renderDevice.context.get();
    }

    // The colour is 0xRRGGBB: 0x3050A0 reads back as red 0x30, green 0x50, blue 0xA0. It goes
    // through context_, so a test that rebuilds the renderer has to refresh that pointer first.
    void ClearTo(uint32_t colour) {
        context_->SetClearColor(colour);
        ASSERT_EQ(context_->Clear(gfx::D3DCLEAR_TARGET), 0);
    }

    // ReadPixels delivers packed red, green, blue rows, and entry y * width + x of the result is
    // pixel (x, y) of the rectangle. A failed read is reported but still returns width * height
    // entries, so the callers' indexing stays in range.
    std::vector<Rgb> Read(int x, int y, int width, int height) {
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        EXPECT_EQ(context_->ReadPixels(x, y, width, height, rgb.data()), 0);
        std::vector<Rgb> out;
        for (size_t i = 0; i < rgb.size(); i += 3)
            out.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
        return out;
    }
    Rgb Pixel(int x, int y) { return Read(x, y, 1, 1)[0]; }

    // A textured rectangle as the HUD draws its sprites: edges half a pixel inside, z = -1
    // under the quarter-turn projection, texture coordinates of the source rectangle.
    void DrawSprite(gfx::Texture* texture, float u0, float v0, float u1, float v1, int dstX,
                    int dstY, int width, int height, bool colourKey = false) {
        const RenderDevice& rd = view_->renderDevice;
        const float aspect = float(rd.aspect);
        // Undoes the projection set below. At a quarter turn and distance 1 the view reaches from
        // -1 to 1 vertically and from -1 / 0.75 to 1 / 0.75 horizontally, so pixel x = 320 becomes
        // 1.333 and pixel y = 0 becomes 1.
        auto vx = [&](float x) { return (2.0f * x / kWidth - 1.0f) / aspect; };
        auto vy = [&](float y) { return 1.0f - 2.0f * y / kHeight; };
        // For dstX = 40 and width = 16 the edges lie at 40.5 and 56.5, and the tests expect
        // exactly pixels 40 to 55 to be covered. SpriteLandsTexelExact checks the row or column
        // just outside on each side as well.
        const float x0 = dstX + 0.5f, x1 = x0 + width, y0 = dstY + 0.5f, y1 = y0 + height;
        const gfx::VertexXyzTex strip[4] = {{vx(x0), vy(y0), -1, u0, v0},
                                            {vx(x0), vy(y1), -1, u0, v1},
                                            {vx(x1), vy(y0), -1, u1, v0},
                                            {vx(x1), vy(y1), -1, u1, v1}};
        // The aspect must be the same value that vx divides by, or the sprite is stretched
        // sideways. z = -1 lies between the near plane at 0.1 and the far plane at 2000.
        device_->SetTransform(gfx::D3DTRANSFORMSTATE_PROJECTION,
                              PerspectiveFov(1.5707964f, aspect, 0.1f, 2000.0f));
        device_->SetTransform(gfx::D3DTRANSFORMSTATE_WORLD, gfx::Matrix::Identity());
        device_->SetRenderState(gfx::D3DRENDERSTATE_TEXTUREPERSPECTIVE, 0);
        device_->SetRenderState(gfx::D3DRENDERSTATE_COLORKEYENABLE, colourKey ? 1 : 0);
        // A null texture is allowed: the quad is then drawn white, which
        // ProjectedQuadWithoutATextureIsWhite relies on.
        device_->SetTexture(0, texture);
        ASSERT_EQ(device_->DrawPrimitive(gfx::D3DPT_TRIANGLESTRIP,
                                         gfx::D3DFVF_XYZ | gfx::D3DFVF_TEX1, strip, 4, 0),
                  0);
        // Puts back fixed values, keying off and perspective on, not whatever was set before. The
        // texture and both transforms stay as this draw left them.
        device_->SetRenderState(gfx::D3DRENDERSTATE_COLORKEYENABLE, 0);
        device_->SetRenderState(gfx::D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1);
    }
    // The whole of a texture's image, texel for pixel.
    void DrawImage(gfx::Texture* texture, int width, int height, int side, int dstX, int dstY,
                   bool colourKey = false) {
        // The picture fills only part of its square texture, so the far coordinates are fractions
        // of the side: 24 x 20 in a side of 32 ends at u = 0.75, v = 0.625. That keeps one texel
        // to one pixel.
        DrawSprite(texture, 0, 0, float(width) / side, float(height) / side, dstX, dstY, width,
                   height, colourKey);
    }
    // Gives one value to three states that do not number their filters alike. The mip level tests
    // set the states one by one instead, because sampling the nearest level takes 1 for the min
    // and mag filters but 2 for the mip filter.
    void SetFilter(uint32_t filter) {
        for (uint32_t state : {gfx::D3DTSS_MINFILTER, gfx::D3DTSS_MAGFILTER, gfx::D3DTSS_MIPFILTER})
            device_->SetTextureStageState(0, state, filter);
    }

    // Both are borrowed from view_->renderDevice and go stale once the renderer is released. The
    // full screen tests therefore fetch context_ again or stop using it, and leave device_ alone
    // after the release.
    gfx::Device* device_ = nullptr;
    gfx::Context* context_ = nullptr;
};

//----------------------------------------------------------------------------------------------
// Clear, present, viewport
//----------------------------------------------------------------------------------------------

TEST_F(GlDeviceTest, ClearsToTheBackgroundGreyAndPresentsWithAndWithoutVsync) {
    gfx::Viewport viewport;
    ASSERT_EQ(device_->GetViewport(&viewport), 0);
    EXPECT_EQ(viewport.width, unsigned(kWidth));
    EXPECT_EQ(viewport.height, unsigned(kHeight));
    // Aspect here means height over width, 240 / 320, the inverse of the more common convention.
    EXPECT_DOUBLE_EQ(view_->renderDevice.aspect, 0.75);
    EXPECT_GE(view_->renderDevice.caps.maxTextureWidth, 2048u);
    EXPECT_NE(std::string(view_->renderDevice.currentDevice.driverText), "");

    ClearTo(0xE5E5E5);
    // The bytes are compared exactly and over the whole window, so a clear limited to a smaller
    // viewport, or a target that cannot hold 0xE5, would show.
    for (const Rgb& p : Read(0, 0, kWidth, kHeight)) {
        ASSERT_EQ(p.r, 0xE5);
        ASSERT_EQ(p.g, 0xE5);
        ASSERT_EQ(p.b, 0xE5);
    }
    // Presents once with the no-vsync flag and once without it. The cooperative level is asked
    // afterwards, so it tells whether the device is still usable after both.
    EXPECT_EQ(context_->UpdateFrame(gfx::D3DX_UPDATE_NOVSYNC), 0);
    EXPECT_EQ(context_->UpdateFrame(0), 0);
    EXPECT_EQ(view_->renderDevice.ddraw->TestCooperativeLevel(), 0);
}

//----------------------------------------------------------------------------------------------
// Textures from JPEG entries
//----------------------------------------------------------------------------------------------

TEST_F(GlDeviceTest, SixteenBitTextureShowsTheErrorDiffusion) {
    // Uniform grey 100: dithered to 5 bits a row reads 103, 103, 95, 103, ...
    const std::vector<uint8_t> bytes = EncodeGray(std::vector<uint8_t>(16 * 16, 100), 16, 16);
    WriteFile(dir_ / "grey.jpg", bytes);
    for (bool dithering : {true, false}) {
        SCOPED_TRACE(dithering ? "dithering" : "no dithering");
        // Both settings must be in place before LoadImageEntry, since the dithering and the format
        // go into the texels at load time. Each round loads a texture of its own for that reason.
        view_->settings.dithering = dithering;
        view_->settings.textureFormat = gfx::D3DX_SF_R5G6B5;
        std::unique_ptr<gfx::Texture> texture;
        int32_t tw = 0, th = 0;
        ASSERT_EQ(view_->LoadImageEntry("grey.jpg", &texture, &tw, &th, 0), 0);
        ASSERT_EQ(tw, 16);

        DecodedImage expected = Decode(bytes);
        // Makes sure the JPEG round trip gave back exactly 100, because the dithered figures
        // checked below hold for that input alone.
        ASSERT_EQ(Texel(expected, 0, 0)[2], 100);
        if (dithering) {
            // DitherImage works in place on the test's own decoded copy, with 5, 6 and 5 bits for
            // the channels. Cut to five bits, 103 gives 12 and 95 gives 11, so the third texel is
            // one step darker.
            View360::DitherImage(&expected, 5, 6, 5);
            EXPECT_EQ(Texel(expected, 0, 0)[2], 103);
            EXPECT_EQ(Texel(expected, 1, 0)[2], 103);
            EXPECT_EQ(Texel(expected, 2, 0)[2], 95);
            EXPECT_EQ(Texel(expected, 3, 0)[2], 103);
        }
        ClearTo(0);
        SetFilter(1);
        DrawImage(texture.get(), 16, 16, 16, 40, 30);
        const std::vector<Rgb> shown = Read(40, 30, 16, 16);
        // The window shows each texel's 5-6-5 value, cut (not rounded) from the bytes.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t* t = Texel(expected, x, y);
                const Rgb& p = shown[size_t(y) * 16 + x];
                // Turns the byte read back into its 5-bit level, rounding away the widening to
                // eight bits. Level 12 is shown as about 12 * 255 / 31 = 99, and 99 * 31 / 255 =
                // 12.04 rounds to 12 again, which is also 100 >> 3. Green does the same with 63
                // steps.
                ASSERT_EQ(std::lround(p.r * 31 / 255.0), t[2] >> 3) << x << "," << y;
                ASSERT_EQ(std::lround(p.g * 63 / 255.0), t[1] >> 2) << x << "," << y;
                ASSERT_EQ(std::lround(p.b * 31 / 255.0), t[0] >> 3) << x << "," << y;
            }
        // The third texel of the first row stands one step lower only with dithering.
        EXPECT_EQ(std::lround(shown[2].r * 31 / 255.0), dithering ? 11 : 12);
    }
}

// The sides are unequal and not powers of two, so the test tells the texture side (32) from the
// image size (24 x 20), and a row laid out with the wrong stride would show as a skewed picture.
TEST_F(GlDeviceTest, TwentyFourBitTextureKeepsItsBytes) {
    std::vector<uint8_t> rgb(24 * 20 * 3);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            uint8_t* p = &rgb[(size_t(y) * 24 + x) * 3];
            // Different slopes for the three channels, so swapped channels or axes would show. No
            // value leaves the byte range: the largest is 255, the smallest of the third channel
            // 255 - 115 - 57 = 83.
            p[0] = uint8_t(x * 10);
            p[1] = uint8_t(y * 12);
            p[2] = uint8_t(255 - x * 5 - y * 3);
        }
    const std::vector<uint8_t> bytes = EncodeRgb(rgb, 24, 20);
    WriteFile(dir_ / "colour.JPG", bytes);
    view_->settings.textureFormat = gfx::D3DX_SF_R8G8B8;
    std::unique_ptr<gfx::Texture> texture;
    int32_t tw = 0, th = 0, iw = 0, ih = 0;
    ASSERT_EQ(view_->LoadImageEntry("colour.JPG", &texture, &tw, &th, 0, &iw, &ih), 0);
    EXPECT_EQ(tw, 32);
    EXPECT_EQ(iw, 24);
    EXPECT_EQ(ih, 20);
    const DecodedImage expected = Decode(bytes);
    ClearTo(0);
    SetFilter(1);
    DrawImage(texture.get(), 24, 20, 32, 100, 50);
    const std::vector<Rgb> shown = Read(100, 50, 24, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) {
            const uint8_t* t = Texel(expected, x, y);
            const Rgb& p = shown[size_t(y) * 24 + x];
            // No tolerance: eight bits a channel go in and come out. The comparison crosses over
            // because Rgb starts with red and the texel with blue.
            ASSERT_EQ(p.r, t[2]);
            ASSERT_EQ(p.g, t[1]);
            ASSERT_EQ(p.b, t[0]);
        }
}

TEST_F(GlDeviceTest, ColourKeyMakesExactlyThePureBlackTexelsTransparent) {
    // 8 x 8 blocks of 0 (black), 5 (near black, 5-6-5 green 1), 255 and 100.
    const int values[4] = {0, 5, 255, 100};
    std::vector<uint8_t> gray(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            gray[size_t(y) * 32 + x] = uint8_t(values[(x / 8 + y / 8) % 4]);
    const std::vector<uint8_t> bytes = EncodeGray(gray, 32, 32);
    WriteFile(dir_ / "key.jpg", bytes);
    view_->settings.textureFormat = gfx::D3DX_SF_R5G6B5;
    view_->settings.dithering = true;
    std::unique_ptr<gfx::Texture> texture;
    int32_t tw = 0, th = 0;
    ASSERT_EQ(view_->LoadImageEntry("key.jpg", &texture, &tw, &th, 0), 0);
    DecodedImage expected = Decode(bytes);
    // The expectation needs the same dithering as the loaded texture, since the carried error
    // decides which near-black texels end at 0. Undithered, 5 would stay opaque: 5 >> 3 is 0 for
    // red and blue, but 5 >> 2 is 1 for green.
    View360::DitherImage(&expected, 5, 6, 5);

    // Three clearly different channels, while the picture is grey, so a drawn texel cannot be
    // mistaken for the background.
    const uint32_t background = 0x3050A0;
    // With one texel to a pixel the second filter must give the same picture as the first. A blend
    // with neighbouring texels would change which pixels count as keyed at the block edges.
    for (uint32_t filter : {1u, 2u}) {
        SCOPED_TRACE(filter);
        SetFilter(filter);
        ClearTo(background);
        DrawImage(texture.get(), 32, 32, 32, 60, 60, true);
        const std::vector<Rgb> shown = Read(60, 60, 32, 32);
        int transparent = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint8_t* t = Texel(expected, x, y);
                // The key is judged on the 5-6-5 value and not on the bytes, so a texel that only
                // falls to 0 when cut, such as (3, 3, 3), also counts as black.
                const bool key = (t[2] >> 3) == 0 && (t[1] >> 2) == 0 && (t[0] >> 3) == 0;
                const Rgb& p = shown[size_t(y) * 32 + x];
                const bool showsBackground = p.r == 0x30 && p.g == 0x50 && p.b == 0xA0;
                ASSERT_EQ(showsBackground, key) << x << "," << y;
                transparent += key;
            }
        // Every black block, and the near-black texels that the carried error took to 0.
        EXPECT_GE(transparent, 32 * 32 / 4);
        // Each of the four values fills 4 of the 16 blocks, 256 of 1024 texels. At least 256
        // transparent texels covers the black blocks, and fewer than 512 means that not all
        // near-black texels vanished as well.
        EXPECT_LT(transparent, 32 * 32 / 2);
    }
    // With colour keying off the black texels are drawn.
    SetFilter(1);
    // The background is painted again, so the pixel can only turn black through this draw. Pixel
    // (60, 60) shows texel (0, 0), which lies in a block of value 0.
    ClearTo(background);
    DrawImage(texture.get(), 32, 32, 32, 60, 60, false);
    const Rgb black = Pixel(60, 60);
    EXPECT_EQ(black.r + black.g + black.b, 0);
}

TEST_F(GlDeviceTest, MipLevelsComeFromHalvingAndTheNearestLevelIsSampled) {
    // A 4 x 4 image whose top-left 2 x 2 pixels have blue 10, 11, 12, 13.
    DecodedImage image;
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&image, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = image.pixels.data() + size_t(y) * image.Pitch() + size_t(x) * 3;
            p[0] = uint8_t(10 + x + 2 * y);  // blue: 10, 11 / 12, 13 in the corner
            p[1] = uint8_t(40 * x);
            p[2] = uint8_t(40 * y);
        }
    gfx::SurfaceDesc desc;
    // The flags name the fields of the description that are filled in, the mip count among them.
    // Three levels take the 4 x 4 image down to 2 x 2 and 1 x 1.
    desc.flags = gfx::DDSD_CAPS | gfx::DDSD_HEIGHT | gfx::DDSD_WIDTH | gfx::DDSD_PIXELFORMAT |
                 gfx::DDSD_MIPMAPCOUNT;
    desc.caps = gfx::DDSCAPS_TEXTURE | gfx::DDSCAPS_MIPMAP | gfx::DDSCAPS_COMPLEX;
    desc.width = desc.height = 4;
    desc.mipMapCount = 3;
    desc.rgbBitCount = 24;
    std::unique_ptr<gfx::Texture> texture;
    ASSERT_EQ(view_->renderDevice.ddraw->CreateSurface(desc, &texture), 0);
    ASSERT_EQ(texture->LevelCount(), 3u);
    std::vector<Rgb> levels;  // texel (0, 0) of each level
    for (uint32_t level = 0; level < 3; ++level) {
        // Halving overwrites the buffer, so each level must be noted and uploaded before the next
        // one is made. The corner texel's blue goes 10, 11, 14 and its green 0, 20, 60, which
        // tells the levels apart.
        if (level > 0)
            View360::HalveImage(&image);
        levels.push_back({image.pixels[2], image.pixels[1], image.pixels[0]});
        ASSERT_EQ(view_->graphics->LoadTextureFromMemory(device_, texture.get(), level,
                                                         image.pixels.data(), gfx::D3DX_SF_R8G8B8,
                                                         gfx::D3DX_DEFAULT, gfx::D3DX_FT_POINT),
                  0);
    }
    EXPECT_EQ(levels[1].b, 11);  // (10 + 11 + 12 + 13) / 4, truncated

    // Point sampling within the nearest level: the whole texture on 4, 2 and 1 pixels.
    device_->SetTextureStageState(0, gfx::D3DTSS_MINFILTER, 1);
    device_->SetTextureStageState(0, gfx::D3DTSS_MAGFILTER, 1);
    device_->SetTextureStageState(0, gfx::D3DTSS_MIPFILTER, 2);
    ClearTo(0xFFFFFF);
    for (int level = 0; level < 3; ++level) {
        // The whole texture goes onto 4, 2 and then 1 pixels, so one pixel spans 1, 2 and 4 texels
        // and the nearest levels are 0, 1 and 2. The left edges at 10, 20 and 30 keep the squares
        // from overlapping.
        DrawSprite(texture.get(), 0, 0, 1, 1, 10 + 10 * level, 10, 4 >> level, 4 >> level);
        const Rgb p = Pixel(10 + 10 * level, 10);
        EXPECT_EQ(p.b, levels[level].b) << "level " << level;
        EXPECT_EQ(p.g, levels[level].g) << "level " << level;
        EXPECT_EQ(p.r, levels[level].r) << "level " << level;
    }
}

TEST_F(GlDeviceTest, PanoramaFacesArriveDitheredAndHalvedAtEveryLevel) {
    // Six faces of colour ramps (each its own), loaded with mip levels and 16-bit dithering:
    // the workers dither, halve and convert each face to 5-6-5 texels ahead of the upload. Every
    // texel of every level shows what dithering the decoded face, then halving it, gives.
    std::vector<std::vector<uint8_t>> faces;
    for (int f = 0; f < 6; ++f) {
        std::vector<uint8_t> rgb(64 * 64 * 3);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                uint8_t* p = &rgb[(size_t(y) * 64 + x) * 3];
                // The sums may pass 255 and wrap, as in face 5 at x = 52, where 156 + 100 becomes
                // 0. That does no harm, because the expected texels come from the encoded face
                // itself.
                p[0] = uint8_t(x * 3 + f * 20);
                p[1] = uint8_t(y * 4 + f * 7);
                p[2] = uint8_t(255 - x * 2 - y);
            }
        faces.push_back(EncodeRgb(rgb, 64, 64));
    }
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(BuildCubePanoramaFile(faces, faces[0], &file, &error)) << error;
    WriteFile(dir_ / "ramps.360", file);
    view_->camera.mode = RelativeXY;  // a reload under the same view keeps the options below
    // The load reads these options, so they come before LoadSurfaces_360. Setting them later would
    // not change textures that have already been built.
    view_->settings.useMipmaps = true;
    view_->settings.textureFormat = gfx::D3DX_SF_R5G6B5;
    view_->settings.dithering = true;
    ASSERT_EQ(view_->LoadSurfaces_360("ramps.360", 0), 0);
    // Confirms that all six faces went through the workers. Without this, the texel comparison
    // could pass on faces prepared some other way and say nothing about that path.
    EXPECT_EQ(LastLoadPipelineShape().facesPreparedAhead, 6);

    device_->SetTextureStageState(0, gfx::D3DTSS_MINFILTER, 1);
    device_->SetTextureStageState(0, gfx::D3DTSS_MAGFILTER, 1);
    device_->SetTextureStageState(0, gfx::D3DTSS_MIPFILTER, 2);
    for (int f : {0, 3, 5}) {
        gfx::Texture* texture = view_->tiles.imageTexture[f].get();
        ASSERT_NE(texture, nullptr);
        // The chain of a 64 x 64 face stops at 16 x 16 (64, 32, 16) and does not run down to a
        // single texel.
        ASSERT_EQ(texture->LevelCount(), 3u);
        DecodedImage expected = Decode(faces[f]);
        // Dithering happens once, at full size, and the smaller levels are averages of the
        // dithered texels. Dithering each level after halving would give different values.
        View360::DitherImage(&expected, 5, 6, 5);
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE("face " + std::to_string(f) + " level " + std::to_string(level));
            // `expected` carries over from one round to the next, so the levels have to be visited
            // in rising order, one halving for each.
            if (level > 0)
                View360::HalveImage(&expected);
            const int n = 64 >> level;
            // The whole texture on n x n pixels: texel for pixel in the nearest level.
            ClearTo(0xFFFFFF);
            DrawSprite(texture, 0, 0, 1, 1, 100, 60, n, n);
            const std::vector<Rgb> shown = Read(100, 60, n, n);
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const uint8_t* t = Texel(expected, x, y);
                    const Rgb& p = shown[size_t(y) * n + x];
                    ASSERT_EQ(std::lround(p.r * 31 / 255.0), t[2] >> 3) << x << "," << y;
                    ASSERT_EQ(std::lround(p.g * 63 / 255.0), t[1] >> 2) << x << "," << y;
                    ASSERT_EQ(std::lround(p.b * 31 / 255.0), t[0] >> 3) << x << "," << y;
                }
        }
    }
}

TEST_F(GlDeviceTest, EveryTextureFormatShowsItsColourAndHasTheLevelsAsked) {
    // One colour, blue 40, green 120, red 200, in every format the loader can ask for.
    DecodedImage image;
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&image, 16));
    for (size_t y = 0; y < 16; ++y)
        for (size_t x = 0; x < 16; ++x) {
            uint8_t* p = image.pixels.data() + y * image.Pitch() + x * 3;
            p[0] = 40, p[1] = 120, p[2] = 200;
        }
    // The weights add up to 256 and the 128 rounds: (15400 + 18000 + 1160 + 128) >> 8 = 34688 >> 8
    // = 135.
    const int luminance = (77 * 200 + 150 * 120 + 29 * 40 + 128) >> 8;
    struct Case {
        uint32_t asked;
        std::vector<uint32_t> reported;  // what the device may give for it
        Rgb shown;
        int tolerance;
    };
    // The narrower formats show the bytes cut and widened again. In 5-6-5, red 200 becomes 25 and
    // 25 * 255 / 31 = 206; with four bits it becomes 12 and 12 * 17 = 204. DXT1 lists two formats
    // because the device may store it as 5-6-5 instead, and an unknown format has to come back as
    // 5-6-5.
    const Case cases[] = {
        {gfx::D3DX_SF_R8G8B8, {1}, {200, 120, 40}, 0},
        {gfx::D3DX_SF_X8R8G8B8, {3}, {200, 120, 40}, 0},
        {gfx::D3DX_SF_A8R8G8B8, {2}, {200, 120, 40}, 0},
        {gfx::D3DX_SF_R5G6B5, {4}, {206, 121, 41}, 1},  // 5-6-5 cut from the bytes
        {gfx::D3DX_SF_A4R4G4B4, {8}, {204, 119, 34}, 1},
        {gfx::D3DX_SF_L8, {11}, {luminance, luminance, luminance}, 1},
        {gfx::D3DX_SF_DXT1, {18, 4}, {206, 121, 41}, 9},
        {gfx::D3DX_SF_UNKNOWN, {4}, {206, 121, 41}, 1},
    };
    SetFilter(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // These are both request and answer: CreateTexture writes back the size, format and level
        // count it settled on. They are declared inside the loop so that one case's answer does
        // not become the next one's request.
        uint32_t width = 16, height = 16, format = c.asked, levels = 0;
        std::unique_ptr<gfx::Texture> texture;
        ASSERT_EQ(view_->graphics->CreateTexture(device_, gfx::D3DX_TEXTURE_NOMIPMAP, &width,
                                                 &height, &format, &levels, &texture),
                  0);
        EXPECT_NE(std::find(c.reported.begin(), c.reported.end(), format), c.reported.end());
        if (c.asked == gfx::D3DX_SF_DXT1)
            std::printf("DXT1 is stored as format %u\n", format);
        EXPECT_EQ(levels, 1u);
        EXPECT_EQ(texture->Format(), format);
        // The source is the same 24-bit buffer for each case, so the conversion to the texture's
        // own format happens within this call.
        ASSERT_EQ(view_->graphics->LoadTextureFromMemory(device_, texture.get(), 0,
                                                         image.pixels.data(), gfx::D3DX_SF_R8G8B8,
                                                         gfx::D3DX_DEFAULT, gfx::D3DX_FT_POINT),
                  0);
        ClearTo(0);
        DrawImage(texture.get(), 16, 16, 16, 8, 8);
        const Rgb p = Pixel(12, 12);
        EXPECT_NEAR(p.r, c.shown.r, c.tolerance);
        EXPECT_NEAR(p.g, c.shown.g, c.tolerance);
        EXPECT_NEAR(p.b, c.shown.b, c.tolerance);
    }
    // Without the no-mip flag the whole chain down to one texel; sides become powers of two.
    uint32_t width = 100, height = 60, format = gfx::D3DX_SF_R5G6B5, levels = 0;
    std::unique_ptr<gfx::Texture> texture;
    ASSERT_EQ(
        view_->graphics->CreateTexture(device_, 0, &width, &height, &format, &levels, &texture), 0);
    EXPECT_EQ(width, 128u);
    EXPECT_EQ(height, 64u);
    EXPECT_EQ(levels, 8u);
}

TEST_F(GlDeviceTest, DxtOneKeepsTwoColoursOfABlockApart) {
    // Each 4 x 4 block: two columns of one colour, two of another.
    DecodedImage image;
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&image, 8));
    // A DXT1 block keeps two 5-6-5 end colours, so both can survive within a small error. If they
    // were averaged, red would be (220 + 20) / 2 = 120, far outside the tolerance of 8.
    const uint8_t colours[2][3] = {{30, 60, 220}, {200, 180, 20}};  // B, G, R
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x)
            std::copy(colours[(x / 2) % 2], colours[(x / 2) % 2] + 3,
                      image.pixels.data() + y * image.Pitch() + x * 3);
    uint32_t width = 8, height = 8, format = gfx::D3DX_SF_DXT1, levels = 0;
    std::unique_ptr<gfx::Texture> texture;
    ASSERT_EQ(view_->graphics->CreateTexture(device_, gfx::D3DX_TEXTURE_NOMIPMAP, &width, &height,
                                             &format, &levels, &texture),
              0);
    ASSERT_EQ(view_->graphics->LoadTextureFromMemory(device_, texture.get(), 0, image.pixels.data(),
                                                     gfx::D3DX_SF_R8G8B8, gfx::D3DX_DEFAULT, 1),
              0);
    SetFilter(1);
    ClearTo(0);
    DrawImage(texture.get(), 8, 8, 8, 20, 20);
    const std::vector<Rgb> shown = Read(20, 20, 8, 8);
    for (size_t i = 0; i < shown.size(); ++i) {
        // i % 8 is the column, and pairs of columns alternate: i = 10 is column 2, 2 / 2 = 1, so
        // the second colour.
        const uint8_t* c = colours[(i % 8 / 2) % 2];
        ASSERT_NEAR(shown[i].r, c[2], 8) << i;
        ASSERT_NEAR(shown[i].g, c[1], 8) << i;
        ASSERT_NEAR(shown[i].b, c[0], 8) << i;
    }
}

//----------------------------------------------------------------------------------------------
// Placement and blending
//----------------------------------------------------------------------------------------------

TEST_F(GlDeviceTest, SpriteLandsTexelExact) {
    // A 64 x 64 picture in which every texel differs.
    DecodedImage image;
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&image, 64));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = image.pixels.data() + size_t(y) * image.Pitch() + size_t(x) * 3;
            // x * 4 and y * 4 stay below 256 for a side of 64, so blue and green alone tell which
            // texel a pixel came from. Red mixes both and wraps.
            p[0] = uint8_t(x * 4);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t((x * 7 + y * 13) & 0xFF);
        }
    gfx::SurfaceDesc desc;
    desc.flags = gfx::DDSD_CAPS | gfx::DDSD_HEIGHT | gfx::DDSD_WIDTH | gfx::DDSD_PIXELFORMAT;
    desc.caps = gfx::DDSCAPS_TEXTURE;
    desc.width = desc.height = 64;
    desc.rgbBitCount = 24;
    std::unique_ptr<gfx::Texture> texture;
    ASSERT_EQ(view_->renderDevice.ddraw->CreateSurface(desc, &texture), 0);
    ASSERT_EQ(view_->graphics->LoadTextureFromMemory(device_, texture.get(), 0, image.pixels.data(),
                                                     gfx::D3DX_SF_R8G8B8, image.Pitch(), 1),
              0);

    // Odd offsets and sizes, so neither the source nor the target is aligned to anything
    // convenient. The source ends at texel (26, 18) exclusive and the sprite covers pixels 33 to
    // 53 by 17 to 27.
    const int srcX = 5, srcY = 7, w = 21, h = 11, dstX = 33, dstY = 17;
    for (uint32_t filter : {1u, 2u}) {
        SCOPED_TRACE(filter);
        SetFilter(filter);
        ClearTo(0xFFFFFF);
        DrawSprite(texture.get(), srcX / 64.0f, srcY / 64.0f, (srcX + w) / 64.0f,
                   (srcY + h) / 64.0f, dstX, dstY, w, h);
        // Reads a border one pixel wide around the sprite. The loops therefore run from -1 to w
        // and h inclusive, and the index adds 1 to both: i = -1 is column 0 of a row of w + 2.
        const std::vector<Rgb> shown = Read(dstX - 1, dstY - 1, w + 2, h + 2);
        for (int j = -1; j <= h; ++j)
            for (int i = -1; i <= w; ++i) {
                const Rgb& p = shown[size_t(j + 1) * (w + 2) + (i + 1)];
                // The border must still be the white of the clear. That catches a sprite one pixel
                // too large or shifted, which the comparison of the inner texels might miss.
                if (i < 0 || j < 0 || i == w || j == h) {
                    ASSERT_EQ(p.r + p.g + p.b, 3 * 255) << "outside at " << i << "," << j;
                    continue;
                }
                const uint8_t* t = Texel(image, srcX + i, srcY + j);
                ASSERT_EQ(p.r, t[2]) << i << "," << j;
                ASSERT_EQ(p.g, t[1]) << i << "," << j;
                ASSERT_EQ(p.b, t[0]) << i << "," << j;
            }
    }
}

TEST_F(GlDeviceTest, FadeQuadCoversTheViewportInBothForms) {
    auto fade = [&](uint32_t grey, bool additive) {
        const float w = kWidth, h = kHeight;
        // Repeats the grey in the three colour bytes and leaves the top byte, the alpha, at 0. The
        // additive form depends on that: one minus alpha is 1, so the target is kept whole and the
        // grey is added.
        const uint32_t colour = grey * 0x010101;
        // These vertices are already in window pixels, so the projection and world transforms play
        // no part, and the corners are the full 0 to w and 0 to h.
        const gfx::VertexXyzrhwDiffuse strip[4] = {{w, h, 0.5f, 1.0f, colour},
                                                   {w, 0, 0.5f, 1.0f, colour},
                                                   {0, h, 0.5f, 1.0f, colour},
                                                   {0, 0, 0.5f, 1.0f, colour}};
        // A texture left bound by an earlier draw must not colour the quad; the vertex colour
        // alone should count.
        device_->SetTexture(0, nullptr);
        device_->SetRenderState(gfx::D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        device_->SetRenderState(gfx::D3DRENDERSTATE_SRCBLEND, gfx::D3DBLEND_ONE);
        device_->SetRenderState(gfx::D3DRENDERSTATE_DESTBLEND,
                                additive ? gfx::D3DBLEND_INVSRCALPHA : gfx::D3DBLEND_INVSRCCOLOR);
        ASSERT_EQ(device_->DrawPrimitive(gfx::D3DPT_TRIANGLESTRIP,
                                         gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE, strip, 4, 0),
                  0);
        device_->SetRenderState(gfx::D3DRENDERSTATE_ALPHABLENDENABLE, 0);
        device_->SetRenderState(gfx::D3DRENDERSTATE_DESTBLEND, gfx::D3DBLEND_ZERO);
    };
    // Veil: 0x7F + 0xE5 x (1 - 0x7F / 0xFF).
    ClearTo(0xE5E5E5);
    fade(0x7F, false);
    // 127 + 229 * 128 / 255 is about 241.95. The tolerance of 1 leaves room for the blend to round
    // either way.
    for (const Rgb& p : Read(0, 0, kWidth, kHeight))
        ASSERT_NEAR(p.g, 0x7F + 0xE5 * 128 / 255.0, 1.0);
    // Additive: the target plus the grey.
    ClearTo(0x404040);
    fade(0x30, true);
    // 0x40 + 0x30 = 0x70 stays below the top of the range, so the sum is exact and not clamped.
    for (const Rgb& p : Read(0, 0, kWidth, kHeight))
        ASSERT_EQ(p.r, 0x70);
}

TEST_F(GlDeviceTest, ProjectedQuadWithoutATextureIsWhite) {
    // The thumbnail frame: no texture, destination times one minus white paints black.
    ClearTo(0x808080);
    // The result is source * 0 + target * (1 - source). With a white source the grey 0x80 is
    // multiplied by 0, so black appears only if the untextured quad really is white.
    device_->SetRenderState(gfx::D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    device_->SetRenderState(gfx::D3DRENDERSTATE_SRCBLEND, gfx::D3DBLEND_ZERO);
    device_->SetRenderState(gfx::D3DRENDERSTATE_DESTBLEND, gfx::D3DBLEND_INVSRCCOLOR);
    DrawSprite(nullptr, 0, 0, 1, 1, 10, 10, 20, 20);
    device_->SetRenderState(gfx::D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    DrawSprite(nullptr, 0, 0, 1, 1, 40, 10, 20, 20);
    // The quads cover columns 10 to 29 and 40 to 59, so x = 15 and x = 45 lie inside them and x =
    // 35 in the gap, where the grey of the clear must remain.
    const Rgb frame = Pixel(15, 15), white = Pixel(45, 15), outside = Pixel(35, 15);
    EXPECT_EQ(frame.r + frame.g + frame.b, 0);
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
    EXPECT_EQ(outside.g, 0x80);
}

TEST_F(GlDeviceTest, DebugTextInksOnlyNearItsPosition) {
    ClearTo(0xFFFFFF);
    // The position is a fraction of the window, so 22 / 320 and 22 / 240 mean pixel (22, 22). The
    // two escaped bytes are the degree sign in UTF-8, and the line break tests a second row.
    ASSERT_EQ(context_->DrawDebugText(22.0f / kWidth, 22.0f / kHeight, 0xFF000000,
                                      "Zelvo 360\xC2\xB0\nline two"),
              0);
    int inked = 0, stray = 0;
    const std::vector<Rgb> all = Read(0, 0, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb& p = all[size_t(y) * kWidth + x];
            // Counts dark pixels only; the light edges of smoothed glyphs are passed over. A dark
            // pixel adds to `inked` inside the box x 14 to 199, y 20 to 79, and to `stray`
            // elsewhere.
            if (p.r > 100)
                continue;
            (x >= 14 && y >= 20 && x < 200 && y < 80 ? inked : stray) += 1;
        }
    EXPECT_GT(inked, 50);
    EXPECT_EQ(stray, 0);
}

//----------------------------------------------------------------------------------------------
// Memory, full screen, offscreen
//----------------------------------------------------------------------------------------------

TEST_F(GlDeviceTest, TextureMemoryCountsWhatIsHeld) {
    uint32_t total = 0, free = 0;
    ASSERT_EQ(view_->renderDevice.ddraw->GetAvailableVidMem(gfx::DDSCAPS_TEXTURE, &total, &free),
              0);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    std::printf("texture memory: total %u MB, free %u MB\n", total >> 20, free >> 20);

    // Free memory falls by each texture's bytes (every level of it) and comes back with it,
    // where the figure is the program's own (no driver extension names one).
    struct Case {
        uint32_t flags;
        // 256 * 256 * 4 = 262144 for one level. The chain down to 1 x 1 has 87381 texels, and
        // 87381 * 4 = 349524.
        uint32_t bytes;  // 256 x 256 at 4 bytes a texel, and its levels down to 1 x 1
    };
    for (const Case& c : {Case{gfx::D3DX_TEXTURE_NOMIPMAP, 262144}, Case{0, 349524}}) {
        uint32_t width = 256, height = 256, format = gfx::D3DX_SF_X8R8G8B8, levels = 0;
        std::unique_ptr<gfx::Texture> texture;
        ASSERT_EQ(view_->graphics->CreateTexture(device_, c.flags, &width, &height, &format,
                                                 &levels, &texture),
                  0);
        ASSERT_EQ(format, gfx::D3DX_SF_X8R8G8B8);
        uint32_t totalHeld = 0, freeHeld = 0;
        ASSERT_EQ(view_->renderDevice.ddraw->GetAvailableVidMem(gfx::DDSCAPS_TEXTURE, &totalHeld,
                                                                &freeHeld),
                  0);
        // The texture is released between the two measurements, so `freeHeld` is taken with it and
        // `freeAfter` without it. That also brings the figure back to `free` for the next case.
        texture.reset();
        uint32_t totalAfter = 0, freeAfter = 0;
        ASSERT_EQ(view_->renderDevice.ddraw->GetAvailableVidMem(gfx::DDSCAPS_TEXTURE, &totalAfter,
                                                                &freeAfter),
                  0);
        // If the total moved, or the free figure did not return to its start, the numbers depend
        // on more than this texture. The exact difference is then not checked, just printed.
        if (totalHeld != total || freeAfter != free) {
            std::printf("the driver reports its own figures: free %u, %u, %u\n", free, freeHeld,
                        freeAfter);
            continue;
        }
        EXPECT_EQ(free - freeHeld, c.bytes) << "levels " << levels;
    }
}

TEST_F(GlDeviceTest, FullScreenAtTheDesktopSizeNeedsNoModeChange) {
    // The windowed renderer has to go before InitD3DX builds the full screen one. From here
    // device_ and context_ are stale; context_ is fetched again below, and it is the one ClearTo
    // and Pixel use.
    view_->ReleaseRenderer();
    const platform::Rect desktop = platform::DesktopRect();
    view_->settings.fullScreen = true;
    view_->settings.screenBits = 32;
    view_->window.rect = desktop;
    ASSERT_EQ(view_->InitD3DX(), 0);
    // The depth asked for is kept when the first attempt succeeds. The next test shows it falling
    // to 16 when the mode is refused.
    EXPECT_EQ(view_->settings.screenBits, 32);
    EXPECT_EQ(view_->renderDevice.viewport.width, uint32_t(desktop.right));
    EXPECT_EQ(view_->renderDevice.viewport.height, uint32_t(desktop.bottom));
    context_ = view_->renderDevice.context.get();
    ClearTo(0xE5E5E5);
    // The last pixel of the desktop: a target still at the old window size could not deliver it.
    const Rgb corner = Pixel(desktop.right - 1, desktop.bottom - 1);
    EXPECT_EQ(corner.g, 0xE5);
    EXPECT_EQ(context_->UpdateFrame(gfx::D3DX_UPDATE_NOVSYNC), 0);
    // Back to the test's own window size for the next test.
    view_->ReleaseRenderer();
    platform::PlaceWindowTopmost(window_, kWidth, kHeight);
}

TEST_F(GlDeviceTest, FullScreenModesTheDisplayLacksAreRefused) {
    view_->ReleaseRenderer();
    platform::Rect before;
    // Remembered before the attempt, so the end of the test can tell whether a refused or released
    // full screen mode left the window's size alone.
    ASSERT_TRUE(platform::GetClientRect(window_, &before));
    view_->settings.fullScreen = true;
    view_->settings.screenBits = 32;
    view_->window.rect = platform::Rect{0, 0, 1000, 700};
    ::testing::internal::CaptureStderr();
    const HRESULT r = view_->InitD3DX();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Holds on both paths below: once the 1000 x 700 request at 32 bits is refused, the viewer
    // goes on at 16 bits.
    EXPECT_EQ(view_->settings.screenBits, 16);
    if (r == 0) {
        // The display has one of the ladder's modes: the context took it.
        const uint32_t w = view_->renderDevice.viewport.width;
        EXPECT_TRUE(w == 1024 || w == 800 || w == 640) << w;
        view_->ReleaseRenderer();
    } else {
        // Xvfb has its one mode only: every attempt is refused and the program ends.
        EXPECT_EQ(r, gfx::DDERR_INVALIDMODE);
        EXPECT_NE(err.find("View360::InitD3DX - D3DXCreateContextEx"), std::string::npos);
        platform::Message m;
        bool quit = false;
        // Empties the queue, and |= keeps an earlier hit when other messages follow. The quit
        // message must carry -1, the exit code of the failed start.
        while (platform::PeekMessage(&m))
            quit |= m.message == platform::WM_QUIT && int32_t(m.wParam) == -1;
        EXPECT_TRUE(quit);
    }
    // The window is as it was.
    platform::Rect after;
    ASSERT_TRUE(platform::GetClientRect(window_, &after));
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
}

// Two contexts are alive at once and each call must reach its own. Nothing here switches between
// them, so the calls themselves have to.
TEST_F(GlDeviceTest, OffscreenAndWindowContextsTakeTurns) {
    gfx::ContextParams params;
    params.width = 32;
    params.height = 16;
    std::unique_ptr<gfx::Context> offscreen;
    ASSERT_EQ(view_->graphics->CreateContextEx(params, &offscreen), 0);
    for (uint32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The blue byte differs between the contexts and from round to round: 0x30 to 0x32
        // offscreen, 0x60 to 0x62 in the window. Both are cleared before either is read, so a read
        // from the wrong context or an old picture gives the wrong value.
        offscreen->SetClearColor(0x102030 + round);
        ASSERT_EQ(offscreen->Clear(gfx::D3DCLEAR_TARGET), 0);
        ClearTo(0x405060 + round);
        uint8_t a[3] = {}, b[3] = {};
        // Reads the last pixel of each target, at (31, 15) and (319, 239), which also shows that
        // each context kept its own size.
        ASSERT_EQ(offscreen->ReadPixels(31, 15, 1, 1, a), 0);
        ASSERT_EQ(context_->ReadPixels(kWidth - 1, kHeight - 1, 1, 1, b), 0);
        EXPECT_EQ(a[2], 0x30 + round);
        EXPECT_EQ(b[2], 0x60 + round);
        EXPECT_EQ(context_->UpdateFrame(gfx::D3DX_UPDATE_NOVSYNC), 0);
    }
}

// Uses no fixture, hence no viewer and no window: the system is created, initialised and shut down
// by hand, and the context parameters give just a size.
TEST(GlOffscreenTest, DrawsAndReadsBackWithoutAWindow) {
    std::unique_ptr<gfx::System> system = gfx::CreateOpenGLSystem();
    ASSERT_EQ(system->Initialize(), 0);
    gfx::ContextParams params;
    params.width = 96;
    params.height = 64;
    std::unique_ptr<gfx::Context> context;
    ASSERT_EQ(system->CreateContextEx(params, &context), 0);
    gfx::Viewport viewport;
    ASSERT_EQ(context->GetD3DDevice()->GetViewport(&viewport), 0);
    EXPECT_EQ(viewport.width, 96u);
    context->SetClearColor(0x123456);
    ASSERT_EQ(context->Clear(gfx::D3DCLEAR_TARGET), 0);
    std::vector<uint8_t> rgb(96 * 64 * 3);
    ASSERT_EQ(context->ReadPixels(0, 0, 96, 64, rgb.data()), 0);
    // The cleared colour 0x123456 comes back as the bytes 0x12, 0x34, 0x56, so red is first in
    // memory whatever the byte order of the machine.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        ASSERT_EQ(rgb[i], 0x12);
        ASSERT_EQ(rgb[i + 1], 0x34);
        ASSERT_EQ(rgb[i + 2], 0x56);
    }
    // Columns 90 to 99 would be needed and the picture ends at 95. The request must fail as a
    // whole and not be trimmed to the part that exists.
    EXPECT_NE(context->ReadPixels(90, 0, 10, 1, rgb.data()), 0);  // outside the picture
    EXPECT_EQ(context->UpdateFrame(gfx::D3DX_UPDATE_NOVSYNC), 0);
    // The context goes before the system that made it is shut down; left to the destructor, it
    // would outlive Uninitialize.
    context.reset();
    system->Uninitialize();
}

}  // namespace
}  // namespace zelvo

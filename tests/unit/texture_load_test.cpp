// JPEG entries to textures, with real JPEG files on disk and the recording graphics layer: the
// power-of-two side and row padding, the texture asked for, plain and scrambled bytes by name,
// dithering and halving (the numbers of the error diffusion and the box reduction), what is
// uploaded per level, the decode-buffer limit, bad input, and the fatal texture failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/view360.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "support/fake_gfx.h"
#include "support/fake_viewer.h"
#include "support/quit_message.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeTexture;
using testing::kNoQuit;
using testing::TakeQuitCode;

// The bytes follow (i * 37 + seed) % 251, so neighbouring pixels and channels differ and a shifted
// row or a swapped channel would change the compared bytes. The same size and seed give the same
// pixels again.
std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t seed = 0) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint8_t((i * 37 + seed) % 251);
    std::vector<uint8_t> out;
    // The source rows are packed, width * 3 bytes apart, unlike the padded rows of a decode
    // buffer.
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), width, height, width * 3, 90, &out));
    return out;
}

// A failed open ends only this helper: ASSERT_NE returns from WriteFile, and the calling test runs
// on without the file.
void WriteFile(const fs::path& path, std::vector<uint8_t> bytes, bool scrambled = false) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (scrambled)
        WriteScrambled(bytes.data(), 1, bytes.size(), f);
    else if (!bytes.empty())  // fwrite must not be handed the null of an empty vector
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The decode buffer of these bytes, as the loader makes it.
DecodedImage Decode(const std::vector<uint8_t>& bytes, int side) {
    // The side must hold the larger image dimension: DecodeBgr gets the pitch but no buffer
    // length, so it cannot be told where the buffer ends.
    DecodedImage image;
    EXPECT_TRUE(View360::AllocateDecodeBuffer(&image, side));
    EXPECT_TRUE(jpeg::DecodeBgr(bytes.data(), bytes.size(), image.pixels.data(), image.Pitch()));
    return image;
}

// Rows of an image without their padding, as the fake keeps uploads.
std::vector<uint8_t> Rows(const DecodedImage& image) {
    // Padding is dropped because its bytes are no part of the picture: a row of width 2 has a
    // pitch of 8, of which 6 bytes are kept.
    std::vector<uint8_t> rows;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* r = image.pixels.data() + size_t(y) * image.Pitch();
        rows.insert(rows.end(), r, r + image.width * 3);
    }
    return rows;
}

// Each test gets a fresh folder, which it enters, and a fresh View360 on the fake graphics layer.
// A test steers failures through script_ and reads what was asked for from record_.
class TextureLoadTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing::StartDisplaylessVideo()); }
    static void TearDownTestSuite() { platform::ShutdownVideo(); }

    void SetUp() override {
        // Entering the folder lets tests load by bare name, while files are written through the
        // full path in dir_.
        folder_.emplace("texture_load", testing::ScratchFolder::Enter::Yes, ZELVO_TEST_OUTPUT);
        dir_ = folder_->Path();
        for (const char* name :
             {"ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg", "ui_keyboard.jpg"})
            WriteFile(dir_ / name, MakeJpeg(16, 16));
        auto fake = testing::MakeFakeGfx();
        // Both pointers are shared with the fake and are taken before its system moves into the
        // view, so the tests can still reach them afterwards.
        script_ = fake.script;
        record_ = fake.record;
        view_ = std::make_unique<View360>(std::move(fake.system));
        view_->window.rect = platform::Rect{0, 0, 640, 480};
        ASSERT_EQ(view_->InitD3DX(), 0);
        // Surfaces logged during set-up are dropped, so that back() and empty() speak of the
        // test's own loads. Taking the quit code likewise discards a quit left from before.
        record_->surfaces.clear();
        TakeQuitCode();
    }
    // The view goes before the folder it worked in. One test also calls this by hand, so it has to
    // leave the fixture ready for another SetUp.
    void TearDown() override {
        view_.reset();
        folder_.reset();
        TakeQuitCode();
    }

    // Loads the named file; the texture (or null) and the result.
    int Load(const char* name, int mipCount, std::unique_ptr<gfx::Texture>* texture,
             int32_t* side = nullptr, int32_t* imageWidth = nullptr,
             int32_t* imageHeight = nullptr) {
        // Starting at -1 makes a side that was never set fail the comparison with the expected
        // power of two.
        int32_t w = -1, h = -1;
        const int r =
            view_->LoadImageEntry(name, texture, &w, &h, mipCount, imageWidth, imageHeight);
        // Textures are square, so both reported sides must agree; a failed load is not held to
        // this.
        if (r == 0) {
            EXPECT_EQ(w, h);
        }
        if (side)
            *side = w;
        return r;
    }

    // Optional, so that SetUp can enter a new folder and TearDown can leave it while the fixture
    // object lives on.
    std::optional<testing::ScratchFolder> folder_;
    fs::path dir_;
    std::shared_ptr<testing::FakeScript> script_;
    std::shared_ptr<testing::FakeRecord> record_;
    std::unique_ptr<View360> view_;
};

//----------------------------------------------------------------------------------------------
// Sizes, padding, the texture asked for
//----------------------------------------------------------------------------------------------

TEST_F(TextureLoadTest, SideIsThePowerOfTwoAboveTheImageAndRowsArePadded) {
    struct Case {
        int width, height;
        int32_t side;
        uint32_t pitch;
    };
    // The side is the smallest power of two, at least 2, that holds the larger dimension: 1000
    // gives 1024, 5 gives 8, and 512 stays 512. The pitch is side * 3 rounded up to a multiple of
    // 4, so side 2 gives 6, then 8.
    const Case cases[] = {
        {512, 512, 512, 1536}, {1000, 600, 1024, 3072}, {1, 1, 2, 8}, {3, 5, 8, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::vector<uint8_t> bytes = MakeJpeg(c.width, c.height);
        WriteFile(dir_ / "image.jpg", bytes);
        std::unique_ptr<gfx::Texture> texture;
        int32_t side = 0, iw = 0, ih = 0;
        ASSERT_EQ(Load("image.jpg", 0, &texture, &side, &iw, &ih), 0);
        EXPECT_EQ(side, c.side);
        EXPECT_EQ(iw, c.width);
        EXPECT_EQ(ih, c.height);
        // The cast holds because the textures come from the fake graphics system installed in
        // SetUp.
        const auto* t = static_cast<FakeTexture*>(texture.get());
        ASSERT_EQ(t->uploads.size(), 1u);
        EXPECT_EQ(t->uploads[0].pitch, c.pitch);
        // The image sits in the top-left corner of the buffer (dithered, as 16-bit textures are).
        DecodedImage expected = Decode(bytes, c.side);
        // The fake keeps rows without padding: the 1x1 image gives 2 * 2 * 3 = 12 bytes although
        // its pitch is 8.
        EXPECT_EQ(t->uploads[0].rows.size(), size_t(c.side) * c.side * 3);
        View360::DitherImage(&expected, 5, 6, 5);
        EXPECT_EQ(t->uploads[0].rows, Rows(expected));
    }
    // Without mip levels: a colour-keyed 16-bit texture.
    const gfx::SurfaceDesc& desc = record_->surfaces.back();
    EXPECT_EQ(desc.flags, 0x11007u);
    EXPECT_EQ(desc.caps, 0x1000u);
    EXPECT_TRUE(desc.colorKeyBlack);
    EXPECT_EQ(desc.rgbBitCount, 16u);
}

TEST_F(TextureLoadTest, MipCountThreeLoadsThreeHalvedLevels) {
    // The larger dimension, 64, sets the side. The levels are then 64, 32 and 16 wide with pitches
    // 192, 96 and 48, which are multiples of 4 already and need no padding.
    WriteFile(dir_ / "image.jpg", MakeJpeg(60, 64));
    std::unique_ptr<gfx::Texture> texture;
    ASSERT_EQ(Load("image.jpg", 3, &texture), 0);
    const gfx::SurfaceDesc& desc = record_->surfaces.back();
    EXPECT_EQ(desc.flags, 0x21007u);
    EXPECT_EQ(desc.caps, 0x401008u);
    EXPECT_EQ(desc.mipMapCount, 3u);
    EXPECT_FALSE(desc.colorKeyBlack);
    const auto* t = static_cast<FakeTexture*>(texture.get());
    ASSERT_EQ(t->uploads.size(), 3u);
    for (uint32_t level = 0; level < 3; ++level) {
        EXPECT_EQ(t->uploads[level].level, level);
        EXPECT_EQ(t->uploads[level].width, 64u >> level);
        EXPECT_EQ(t->uploads[level].pitch, (64u >> level) * 3);
    }
}

//----------------------------------------------------------------------------------------------
// Plain and scrambled bytes
//----------------------------------------------------------------------------------------------

TEST_F(TextureLoadTest, OnlyJpgNamesAreReadAsPlainBytesWithoutAPackage) {
    const std::vector<uint8_t> bytes = MakeJpeg(8, 8);
    struct Case {
        const char* name;
        bool scrambled;
        int result;
    };
    // Only a name ending in .jpg, in either case, is read as it stands; other names go through the
    // substitution. Plain bytes under .jpeg and scrambled bytes under .jpg therefore reach the
    // decoder garbled, and the load fails.
    const Case cases[] = {
        {"plain.jpg", false, 0},     {"PLAIN2.JpG", false, 0},   {"plain.jpeg", false, -1},
        {"scrambled.jpeg", true, 0}, {"scrambled.360", true, 0}, {"scrambled.jpg", true, -1},
        {".jpg", true, 0},  // not longer than 4 characters: scrambled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir_ / c.name, bytes, c.scrambled);
        std::unique_ptr<gfx::Texture> texture;
        EXPECT_EQ(Load(c.name, 0, &texture), c.result);
        EXPECT_EQ(texture != nullptr, c.result == 0);
    }
}

//----------------------------------------------------------------------------------------------
// Dithering and halving
//----------------------------------------------------------------------------------------------

TEST_F(TextureLoadTest, DitheringDiffusesTheErrorAlongTheScanOrder) {
    DecodedImage image;
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&image, 4));
    std::fill(image.pixels.begin(), image.pixels.end(), 100);
    View360::DitherImage(&image, 5, 6, 5);
    // Pixels are stored blue, green, red, so red is at offset 2 and green at offset 1.
    auto red = [&](int x, int y) { return image.pixels[size_t(y) * image.Pitch() + x * 3 + 2]; };
    auto green = [&](int x, int y) { return image.pixels[size_t(y) * image.Pitch() + x * 3 + 1]; };
    // Five bits keep the top of a step of 8, and the difference moves on to the next pixel. 100
    // stores 103 and leaves -3; 97 stores 103 and leaves -6; 94 stores 95 and leaves -1; 99 stores
    // 103 and leaves -4.
    EXPECT_EQ((std::vector<int>{red(0, 0), red(1, 0), red(2, 0), red(3, 0)}),
              (std::vector<int>{103, 103, 95, 103}));
    // The error left at a row's end (-4) carries into the next row.
    EXPECT_EQ((std::vector<int>{red(0, 1), red(1, 1), red(2, 1), red(3, 1)}),
              (std::vector<int>{103, 95, 103, 95}));
    // Six bits make steps of 4: 100 stores 103 and leaves -3, 97 stores 99 and leaves -2, 98
    // stores 99 and leaves -1, and 99 is stored exactly.
    EXPECT_EQ((std::vector<int>{green(0, 0), green(1, 0), green(2, 0), green(3, 0)}),
              (std::vector<int>{103, 99, 99, 99}));

    // Dark values: a negative sum stores 0, and stored values stay at the top of their step.
    DecodedImage dark;
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&dark, 8));
    // Values 0 to 4 lie below the first step's top, so errors soon push sums under zero. The first
    // red byte, 2, stores 7 and leaves -5; the next red is 0, its sum is -5, and 0 is stored.
    for (size_t i = 0; i < dark.pixels.size(); ++i)
        dark.pixels[i] = uint8_t(i % 5);
    View360::DitherImage(&dark, 5, 6, 5);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = dark.pixels.data() + size_t(y) * dark.Pitch() + x * 3;
            // The top of a step has its dropped low bits all set: three for blue and red, two for
            // green. Zero is the one exception.
            EXPECT_TRUE(p[0] == 0 || (p[0] & 7) == 7);
            EXPECT_TRUE(p[1] == 0 || (p[1] & 3) == 3);
            EXPECT_TRUE(p[2] == 0 || (p[2] & 7) == 7);
        }
}

TEST_F(TextureLoadTest, HalvingAveragesTwoByTwoInPlace) {
    DecodedImage image;
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&image, 4));
    // Only blue is set, one value per pixel; each 2x2 block of this table becomes one pixel of the
    // halved image.
    const int blue[4][4] = {{10, 11, 200, 201}, {12, 13, 202, 203}, {0, 0, 1, 1}, {0, 0, 1, 2}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.pixels[size_t(y) * image.Pitch() + x * 3] = uint8_t(blue[y][x]);
    View360::HalveImage(&image);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    // The rows are repacked to the new width: 2 * 3 = 6 bytes, padded to 8. The second row
    // therefore starts at byte 8, which the index 8 + 3 below relies on.
    EXPECT_EQ(image.Pitch(), 8);
    EXPECT_EQ(image.pixels[0], 11);     // (10 + 11 + 12 + 13) / 4
    EXPECT_EQ(image.pixels[3], 201);    // 806 / 4, truncated
    EXPECT_EQ(image.pixels[8 + 3], 1);  // 5 / 4, truncated
    View360::HalveImage(&image);
    EXPECT_EQ(image.width, 1);
    EXPECT_EQ(image.Pitch(), 4);
    // The second halving averages the stored, already truncated values: 213 / 4 gives 53.
    EXPECT_EQ(image.pixels[0], (11 + 201 + 0 + 1) / 4);
    // A level of one pixel stays one pixel.
    View360::HalveImage(&image);
    EXPECT_EQ(image.width, 1);
    EXPECT_EQ(image.pixels[0], (11 + 201 + 0 + 1) / 4);
}

TEST_F(TextureLoadTest, DitheringAppliesToSixteenBitTexturesOnly) {
    const std::vector<uint8_t> bytes = MakeJpeg(16, 16, 7);
    WriteFile(dir_ / "image.jpg", bytes);
    struct Case {
        int32_t format;
        bool dithering;
        bool dithered;
        uint32_t bits;
    };
    // The setting counts only where the texture has 16 bits: format 1 gives 24 bits here, and its
    // rows are uploaded as decoded even with dithering on.
    const Case cases[] = {{4, true, true, 16}, {4, false, false, 16}, {1, true, false, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + (c.dithering ? " dithering" : ""));
        view_->settings.textureFormat = c.format;
        view_->settings.dithering = c.dithering;
        std::unique_ptr<gfx::Texture> texture;
        ASSERT_EQ(Load("image.jpg", 0, &texture), 0);
        EXPECT_EQ(record_->surfaces.back().rgbBitCount, c.bits);
        // Decoded anew for each case, since DitherImage changes the buffer in place.
        DecodedImage expected = Decode(bytes, 16);
        if (c.dithered)
            View360::DitherImage(&expected, 5, 6, 5);
        EXPECT_EQ(static_cast<FakeTexture*>(texture.get())->uploads[0].rows, Rows(expected));
    }
}

//----------------------------------------------------------------------------------------------
// Limits and bad input
//----------------------------------------------------------------------------------------------

TEST_F(TextureLoadTest, DecodeBufferIsBoundedButSixteenThousandPixelFacesLoad) {
    // The width alone forces the side, so a height of 8 keeps the file small while the buffer
    // still takes 16384 * 16384 * 3 bytes, 768 MiB.
    WriteFile(dir_ / "wide.jpg", MakeJpeg(16384, 8));
    std::unique_ptr<gfx::Texture> texture;
    int32_t side = 0;
    ASSERT_EQ(Load("wide.jpg", 0, &texture, &side), 0);
    EXPECT_EQ(side, 16384);
    EXPECT_EQ(record_->surfaces.back().width, 16384u);

    // One pixel more needs a buffer of 32768 a side (3 GB): refused before any allocation.
    texture.reset();
    record_->surfaces.clear();
    WriteFile(dir_ / "wider.jpg", MakeJpeg(16385, 8));
    EXPECT_EQ(Load("wider.jpg", 0, &texture, &side), -1);
    EXPECT_EQ(texture, nullptr);
    EXPECT_TRUE(record_->surfaces.empty());

    // The limit sits in AllocateDecodeBuffer itself, which must return false and leave the pixels
    // empty.
    DecodedImage image;
    EXPECT_FALSE(View360::AllocateDecodeBuffer(&image, 32768));
    EXPECT_TRUE(image.pixels.empty());
}

TEST_F(TextureLoadTest, BadInputFailsWithoutATexture) {
    const std::vector<uint8_t> good = MakeJpeg(32, 32);
    WriteFile(dir_ / "empty.jpg", {});
    WriteFile(dir_ / "garbage.jpg", std::vector<uint8_t>(500, 0x41));
    WriteFile(dir_ / "truncated.jpg",
              std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    // This needs a JPEG of more than 200 bytes, or the range would run past its end.
    WriteFile(dir_ / "header_only.jpg", std::vector<uint8_t>(good.begin(), good.begin() + 200));
    // On Linux a folder can be opened for reading and only the read fails, so a successful open
    // does not prove there is a file.
    fs::create_directories(dir_ / "folder.jpg");
    for (const char* name : {"missing.jpg", "empty.jpg", "garbage.jpg", "truncated.jpg",
                             "header_only.jpg", "folder.jpg", ""}) {
        SCOPED_TRACE(name);
        std::unique_ptr<gfx::Texture> texture;
        EXPECT_EQ(Load(name, 0, &texture), -1);
        EXPECT_EQ(texture, nullptr);
    }
    // Decoding fails before any texture is asked for. A bad file is not fatal either: the device
    // stays ready and no quit is posted, unlike the texture failures in the next test.
    EXPECT_TRUE(record_->surfaces.empty());
    EXPECT_TRUE(view_->renderDevice.d3dXReady);
    EXPECT_EQ(TakeQuitCode(), kNoQuit);
}

TEST_F(TextureLoadTest, TextureFailuresAreFatal) {
    struct Case {
        const char* label;
        bool surfaceFails;
    };
    for (const Case& c : {Case{"View360::LoadBitmap - D3DXCreateTexture", true},
                          Case{"View360::LoadBitmap - D3DXLoadTextureFromMemory", false}}) {
        SCOPED_TRACE(c.label);
        // A fatal failure clears d3dXReady and posts a quit, so each case starts from a new view.
        // The failure is scripted after SetUp, which replaces script_ and needs InitD3DX to
        // succeed.
        TearDown();
        SetUp();
        WriteFile(dir_ / "image.jpg", MakeJpeg(8, 8));
        (c.surfaceFails ? script_->createSurface : script_->upload) = gfx::DDERR_OUTOFVIDEOMEMORY;
        std::unique_ptr<gfx::Texture> texture;
        ::testing::internal::CaptureStderr();
        // An EXPECT lets the test go on to end the stderr capture even when the result is wrong;
        // an ASSERT would return with it still running.
        EXPECT_EQ(Load("image.jpg", 0, &texture), -1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.label), std::string::npos) << err;
        // In the upload case the texture had already been created, and the caller must still not
        // receive it.
        EXPECT_EQ(texture, nullptr);
        EXPECT_FALSE(view_->renderDevice.d3dXReady);
        EXPECT_EQ(TakeQuitCode(), -1);
    }
}

}  // namespace
}  // namespace zelvo

// The dithering, the halving and the 5-6-5 texels of decode buffers, written for speed, give
// byte for byte what their plain statement gives (one running error per channel carried along
// the scan order; a 2 x 2 box mean with truncation; each field cut from the top bits), on
// random pictures with dark runs, odd sides and row padding, and on a decoded JPEG photo.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/view360.h"
#include "platform/gfx.h"
#include "platform/jpeg.h"

namespace zelvo {
namespace {

// The error diffusion as stated: for every pixel, for each channel B, G, R in turn.
void PlainDither(DecodedImage* image, int redBits, int greenBits, int blueBits) {
    const int lowMask[3] = {255 >> blueBits, 255 >> greenBits, 255 >> redBits};
    int error[3] = {0, 0, 0};
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t* p = image->pixels.data() + size_t(y) * size_t(image->Pitch());
        for (int32_t x = 0; x < image->width; ++x, p += 3)
            for (int c = 0; c < 3; ++c) {
                const int t = error[c] + p[c];
                int v = t | lowMask[c];
                if (v < 0)
                    v = 0;
                p[c] = static_cast<uint8_t>(v);
                error[c] = t - v;
            }
    }
}

// The box reduction as stated, into a fresh buffer.
DecodedImage PlainHalve(const DecodedImage& in) {
    DecodedImage out;
    const int32_t w = in.width > 1 ? in.width / 2 : 1, h = in.height > 1 ? in.height / 2 : 1;
    out.width = w;
    out.height = h;
    out.padBytes = ((w * 3 + 3) & ~3) - w * 3;
    out.pixels.assign(size_t(out.Pitch()) * size_t(h), 0);
    auto at = [&](int32_t x, int32_t y, int c) {
        x = std::min(x, in.width - 1);
        y = std::min(y, in.height - 1);
        return int(in.pixels[size_t(y) * size_t(in.Pitch()) + size_t(x) * 3 + size_t(c)]);
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixels[size_t(y) * size_t(out.Pitch()) + size_t(x) * 3 + size_t(c)] =
                    static_cast<uint8_t>((at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) +
                                          at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c)) /
                                         4);
    return out;
}

// A random picture of the side; every third row dark (0..9), where sums go negative.
DecodedImage RandomPicture(int32_t side, uint32_t seed) {
    DecodedImage image;
    EXPECT_TRUE(View360::AllocateDecodeBuffer(&image, side));
    std::mt19937 random(seed);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t i = 0; i < side * 3; ++i)
            image.pixels[size_t(y) * size_t(image.Pitch()) + size_t(i)] =
                static_cast<uint8_t>(y % 3 == 2 ? random() % 10 : random() % 256);
    return image;
}

// The pixels of the picture, padding left out.
std::vector<uint8_t> Rows(const DecodedImage& image) {
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels.data() + size_t(y) * size_t(image.Pitch());
        rows.insert(rows.end(), row, row + size_t(image.width) * 3);
    }
    return rows;
}

TEST(ImageSteps, DitheringGivesWhatItsPlainStatementGives) {
    struct Bits {
        int red, green, blue;
    };
    for (const Bits bits : {Bits{5, 6, 5}, Bits{4, 4, 4}, Bits{1, 2, 3}, Bits{8, 8, 8}}) {
        for (int32_t side : {1, 2, 3, 5, 67}) {
            SCOPED_TRACE(std::to_string(side) + " bits " + std::to_string(bits.red) +
                         std::to_string(bits.green) + std::to_string(bits.blue));
            DecodedImage fast = RandomPicture(side, uint32_t(side) * 7 + uint32_t(bits.blue));
            DecodedImage plain = fast;
            View360::DitherImage(&fast, bits.red, bits.green, bits.blue);
            PlainDither(&plain, bits.red, bits.green, bits.blue);
            EXPECT_EQ(fast.pixels, plain.pixels);  // padding included: it stays untouched
        }
    }
}

TEST(ImageSteps, HalvingGivesWhatItsPlainStatementGives) {
    for (int32_t side : {1, 2, 3, 6, 67, 128}) {
        SCOPED_TRACE(side);
        DecodedImage image = RandomPicture(side, uint32_t(side));
        // Down to a single pixel, each level against the plain reduction of the one before.
        for (int level = 0; level < 9; ++level) {
            const DecodedImage expected = PlainHalve(image);
            // Into another buffer, as the loader makes its levels, and in place.
            DecodedImage into;
            ASSERT_TRUE(View360::HalveImageInto(image, &into));
            EXPECT_EQ(Rows(into), Rows(expected)) << "level " << level + 1 << " into another";
            View360::HalveImage(&image);
            ASSERT_EQ(image.width, expected.width);
            ASSERT_EQ(image.height, expected.height);
            ASSERT_EQ(image.Pitch(), expected.Pitch());
            EXPECT_EQ(Rows(image), Rows(expected)) << "level " << level + 1;
        }
    }
}

// A decoded JPEG of soft colour fields, hard shapes, fine texture and grain, with black and
// near-black areas and saturated ones, where the dithering's fast and plain steps alternate.
DecodedImage DecodedPhoto(int32_t side) {
    std::vector<uint8_t> rgb(size_t(side) * size_t(side) * 3);
    std::mt19937 random(7);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            uint8_t* p = &rgb[(size_t(y) * size_t(side) + size_t(x)) * 3];
            const int grain = int(random() % 9) - 4;
            const bool shadow = (x / 40 + y / 24) % 5 == 0, light = (x * x + y * y) % 997 < 60;
            const int base[3] = {(x * 255) / side, (y * 255) / side, ((x + y) * 127) / side};
            for (int c = 0; c < 3; ++c) {
                const int v = shadow ? (x + c) % 6 : light ? 250 : base[c] + grain + (x % 7) * c;
                p[c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), side, side, side * 3, 90, &bytes));
    DecodedImage image;
    EXPECT_TRUE(View360::AllocateDecodeBuffer(&image, side));
    EXPECT_TRUE(jpeg::DecodeBgr(bytes.data(), bytes.size(), image.pixels.data(), image.Pitch()));
    return image;
}

TEST(ImageSteps, DecodedPhotoDithersHalvesAndConvertsAsPlainlyStated) {
    // 5-6-5 texels as the upload takes them, made by the OpenGL system's own row conversion.
    const std::unique_ptr<gfx::System> system = gfx::CreateOpenGLSystem();
    ASSERT_TRUE(system);
    const gfx::TexelLayout layout = system->GetTexelLayout(gfx::D3DX_SF_R5G6B5);
    ASSERT_TRUE(layout.convertRow);
    ASSERT_EQ(layout.bytesPerTexel, 2u);
    DecodedImage fast = DecodedPhoto(512);
    DecodedImage plain = fast;
    View360::DitherImage(&fast, 5, 6, 5);
    PlainDither(&plain, 5, 6, 5);
    ASSERT_EQ(fast.pixels, plain.pixels);
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        if (level > 0) {
            const DecodedImage expected = PlainHalve(plain);
            DecodedImage next;
            ASSERT_TRUE(View360::HalveImageInto(fast, &next));
            fast = std::move(next);
            ASSERT_EQ(Rows(fast), Rows(expected));
            plain = expected;
        }
        // Every width up to the row's own, so that each way a row can end is met.
        std::vector<uint8_t> texels(size_t(fast.width) * 2 + 2);
        for (int32_t y = 0; y < fast.height; ++y) {
            const uint8_t* row = fast.pixels.data() + size_t(y) * size_t(fast.Pitch());
            const uint32_t width = uint32_t(y == 0 ? fast.width : (y * 37) % fast.width + 1);
            texels.assign(texels.size(), 0xAB);
            layout.convertRow(row, width, texels.data());
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = row + 3 * x;
                const unsigned want =
                    unsigned(p[2] >> 3) << 11 | unsigned(p[1] >> 2) << 5 | unsigned(p[0] >> 3);
                ASSERT_EQ(unsigned(texels[2 * x] | texels[2 * x + 1] << 8), want)
                    << "row " << y << " texel " << x << " of " << width;
            }
            ASSERT_EQ(texels[2 * width], 0xAB) << "written past the row";
        }
    }
}

}  // namespace
}  // namespace zelvo

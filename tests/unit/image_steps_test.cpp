// The dithering and the halving of decode buffers, written for speed, give byte for byte what
// their plain statement gives (one running error per channel carried along the scan order; a
// 2 x 2 box mean with truncation), on random pictures with dark runs, odd sides and row padding.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "app/view360.h"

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
            View360::HalveImage(&image);
            ASSERT_EQ(image.width, expected.width);
            ASSERT_EQ(image.height, expected.height);
            ASSERT_EQ(image.Pitch(), expected.Pitch());
            EXPECT_EQ(Rows(image), Rows(expected)) << "level " << level + 1;
        }
    }
}

}  // namespace
}  // namespace zelvo

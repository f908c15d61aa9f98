// The built-in pictures: the four JPEGs decode at their sizes, the UI mask is opaque inside the
// HUD's rectangles and empty around them, the digits and units keep within their cells, the
// keyboard pages keep to their bands, the files laid next to the programs are the built-in
// bytes, and the font atlas covers ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/builtin_pictures.h"
#include "platform/jpeg.h"

namespace zelvo {
namespace {

// A decoded built-in picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    int Min(int x, int y) const {
        // Rows are packed with no padding, three bytes to a pixel. The darkest channel is what
        // counts here, so a bright result means that all three channels are bright.
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return std::min({p[0], p[1], p[2]});
    }
    int Max(int x, int y) const {
        // The brightest channel, so a result near 0 proves the pixel black in all three channels
        // and not merely dark in one.
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return std::max({p[0], p[1], p[2]});
    }
};

// Failures are recorded without stopping the calling test. An unknown id or an unreadable header
// returns a 0 x 0 picture with no pixels, so callers must check a dimension with ASSERT before
// they read any point.
Picture Decode(uint32_t id) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    Picture picture;
    if (!BuiltinResource(id, &data, &size)) {
        ADD_FAILURE() << "no built-in picture " << id;
        return picture;
    }
    jpeg::Header header;
    std::string error;
    if (!jpeg::ReadHeader(data, size, &header, &error)) {
        ADD_FAILURE() << error;
        return picture;
    }
    picture.width = header.width;
    picture.height = header.height;
    // The buffer is sized and zero-filled before decoding, so when only the decode fails, the
    // picture keeps its size and points inside it can still be read. The stride of width * 3
    // passed below has to match the indexing in Min and Max.
    picture.rgb.resize(static_cast<size_t>(header.width) * header.height * 3);
    EXPECT_TRUE(jpeg::DecodeRgb(data, size, picture.rgb.data(), header.width * 3, &error)) << error;
    return picture;
}

// A file that cannot be opened yields an empty vector, which makes a comparison with real bytes
// fail. Binary mode keeps line-end translation from altering the bytes.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the mask shows at a point: the sprite replaces the scene, blends with it, or is absent.
enum class Cover { Opaque, Blended, Empty };

// Coordinates are not checked and must lie inside the mask. The levels are tolerant because JPEG
// is lossy. Blended is only a lower bound, so an opaque pixel passes it too, while a grey of 50
// satisfies none of the three.
bool Holds(const Picture& mask, int x, int y, Cover cover) {
    switch (cover) {
        case Cover::Opaque:
            return mask.Min(x, y) >= 230;
        case Cover::Blended:
            return mask.Min(x, y) >= 100;
        case Cover::Empty:
            return mask.Max(x, y) <= 8;
    }
    return false;
}

TEST(BuiltinPictures, DecodeAtTheirSizes) {
    const struct {
        uint32_t id;
        int width, height;
    } cases[] = {{kResourceUi, 256, 256},
                 {kResourceUiMask, 256, 256},
                 {kResourceKeyboard, 1024, 1024},
                 {kResourceKeyboardMask, 1024, 1024}};
    for (const auto& c : cases) {
        const Picture picture = Decode(c.id);
        EXPECT_EQ(picture.width, c.width) << c.id;
        EXPECT_EQ(picture.height, c.height) << c.id;
    }
    const uint8_t* data = nullptr;
    size_t size = 0;
    // An id with no picture has to be refused.
    EXPECT_FALSE(BuiltinResource(104, &data, &size));
    EXPECT_FALSE(BuiltinResource(109, &data, &size));
}

// Points of the HUD's rectangles in the UI image, and what the mask holds there.
TEST(BuiltinPictures, UiMaskCoversEachSpriteAndNothingAround) {
    const Picture mask = Decode(kResourceUiMask);
    // Stops here if decoding failed, because the points below would index an empty pixel buffer.
    ASSERT_EQ(mask.width, 256);
    const struct {
        const char* what;
        int x, y;
        Cover cover;
    } points[] = {
        {"progress frame plate", 100, 93, Cover::Blended},
        {"progress frame groove", 56, 119, Cover::Blended},
        {"progress frame corner", 0, 87, Cover::Empty},
        {"progress fill at its left end", 8, 133, Cover::Opaque},
        {"progress fill at its widest cut", 102, 133, Cover::Opaque},
        {"progress fill below the bar", 50, 143, Cover::Empty},
        {"progress end cap", 104, 133, Cover::Opaque},
        {"progress end cap beyond the round end", 111, 133, Cover::Empty},
        {"corner label plate", 71, 149, Cover::Blended},
        {"corner label corner", 0, 146, Cover::Empty},
        {"loaded badge centre", 73, 230, Cover::Opaque},
        {"loaded badge corner", 47, 204, Cover::Empty},
        {"zoom base body", 220, 240, Cover::Opaque},
        {"zoom base corner", 185, 255, Cover::Empty},
        {"between the labels and the lenses", 170, 100, Cover::Empty},
        {"between the units and the frame", 120, 70, Cover::Empty},
        {"between the label and the badge", 20, 190, Cover::Empty},
    };
    for (const auto& p : points) {
        // On a failure the message gives the darkest and brightest channel at the point, the two
        // values that the thresholds are compared with.
        EXPECT_TRUE(Holds(mask, p.x, p.y, p.cover))
            << p.what << " at " << p.x << "," << p.y << ": " << mask.Min(p.x, p.y) << ".."
            << mask.Max(p.x, p.y);
    }
    // Every zoom picture stands on its bottom edge and leaves its top corners empty.
    const int zoomY[7] = {18, 45, 73, 102, 132, 162, 193}, zoomH[7] = {27, 28, 29, 30, 30, 31, 33};
    for (int i = 0; i < 7; ++i) {
        // The last row that belongs to the picture. The seven are stacked without a gap: the first
        // covers rows 18 to 44 and the second starts at 45, so being off by one would test the
        // neighbour.
        const int bottom = zoomY[i] + zoomH[i] - 1;
        EXPECT_TRUE(Holds(mask, 220, bottom, Cover::Opaque)) << "zoom step " << i;
        EXPECT_TRUE(Holds(mask, 185, zoomY[i], Cover::Empty)) << "zoom step " << i;
        EXPECT_TRUE(Holds(mask, 255, zoomY[i], Cover::Empty)) << "zoom step " << i;
    }
}

// Ink of a sprite: something opaque inside, nothing on the rectangle's border, where the cells
// of neighbouring digits overlap by a column.
TEST(BuiltinPictures, DigitsAndUnitsKeepInsideTheirCells) {
    const Picture mask = Decode(kResourceUiMask);
    ASSERT_EQ(mask.width, 256);
    // Left edges of cells 16 pixels wide. Their spacing varies from 15 to 17, and at 15 two cells
    // share a column: "1" covers 19 to 34 and "2" begins at 34. Ink in that column would show up
    // in both digits.
    const int digitX[10] = {2, 19, 34, 50, 65, 81, 97, 114, 129, 145};
    const int advance[10] = {11, 9, 11, 10, 11, 10, 11, 9, 10, 11};
    const struct {
        const char* what;
        int x, y, w, h, advance;
    } cells[] = {
        {"0", digitX[0], 0, 16, 26, advance[0]},
        {"1", digitX[1], 0, 16, 26, advance[1]},
        {"2", digitX[2], 0, 16, 26, advance[2]},
        {"3", digitX[3], 0, 16, 26, advance[3]},
        {"4", digitX[4], 0, 16, 26, advance[4]},
        {"5", digitX[5], 0, 16, 26, advance[5]},
        {"6", digitX[6], 0, 16, 26, advance[6]},
        {"7", digitX[7], 0, 16, 26, advance[7]},
        {"8", digitX[8], 0, 16, 26, advance[8]},
        {"9", digitX[9], 0, 16, 26, advance[9]},
        {"mm", 1, 29, 36, 26, 36},
        {"fps", 38, 29, 36, 26, 36},
    };
    for (const auto& c : cells) {
        // Start values for an empty range: if no opaque pixel is found, the right end stays at -1,
        // below the left end, and the ink check after the loops fails.
        int opaqueLeft = c.w, opaqueRight = -1;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const bool border = x == 0 || y == 0 || x == c.w - 1 || y == c.h - 1;
                if (border) {
                    EXPECT_TRUE(Holds(mask, c.x + x, c.y + y, Cover::Empty))
                        << c.what << " reaches its border at " << x << "," << y;
                }
                // Only solid pixels widen the measured range. Fainter edge pixels are left out,
                // though on the border even they fail the check above.
                if (Holds(mask, c.x + x, c.y + y, Cover::Opaque)) {
                    opaqueLeft = std::min(opaqueLeft, x);
                    opaqueRight = std::max(opaqueRight, x);
                }
            }
        }
        ASSERT_GE(opaqueRight, opaqueLeft) << c.what << " has no ink";
        // Drawn at its advance, a digit's solid ink never runs into the next digit's.
        EXPECT_LE(opaqueRight - opaqueLeft + 1, c.advance) << c.what;
    }
}

TEST(BuiltinPictures, KeyboardPagesKeepToTheirBands) {
    const Picture mask = Decode(kResourceKeyboardMask);
    ASSERT_EQ(mask.height, 1024);
    // The row where the second band begins, 380/512 of the height: 1024 * 380 = 389120, and
    // shifting right by 9 gives 760. The centres probed below are therefore rows 380 and 892.
    const int split = (1024 * 380) >> 9;
    EXPECT_TRUE(Holds(mask, 512, split / 2, Cover::Blended)) << "help page";
    EXPECT_TRUE(Holds(mask, 512, split + (1024 - split) / 2, Cover::Blended)) << "reminder";
    // Rows 756 to 763, four on each side of the split, must be empty so that neither page shows a
    // strip of the other. Every eighth column is sampled, and ASSERT ends the test at the first
    // hit instead of reporting hundreds.
    for (int y = split - 4; y < split + 4; ++y) {
        for (int x = 0; x < 1024; x += 8) {
            ASSERT_TRUE(Holds(mask, x, y, Cover::Empty)) << x << "," << y;
        }
    }
    // The four corners of each band: rows 0 and 759 for the upper one, 760 and 1023 for the lower.
    for (const int y : {0, split - 1, split, 1023}) {
        EXPECT_TRUE(Holds(mask, 0, y, Cover::Empty)) << y;
        EXPECT_TRUE(Holds(mask, 1023, y, Cover::Empty)) << y;
    }
}

TEST(BuiltinPictures, FilesNextToTheProgramsAreTheBuiltInBytes) {
    const struct {
        const char* name;
        uint32_t id;
    } files[] = {{"ui.jpg", kResourceUi},
                 {"ui_mask.jpg", kResourceUiMask},
                 {"ui_keyboard.jpg", kResourceKeyboard},
                 {"ui_keyboard_mask.jpg", kResourceKeyboardMask}};
    for (const auto& f : files) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        // Has to hold before the comparison, which builds a vector from the pointer and size set
        // here.
        ASSERT_TRUE(BuiltinResource(f.id, &data, &size));
        EXPECT_EQ(ReadFile(std::string(ZELVO_BIN_DIR) + "/" + f.name),
                  std::vector<uint8_t>(data, data + size))
            << f.name;
    }
}

// The link file laid next to the programs explains itself and holds no record: no line
// matches the link reader's pattern.
TEST(BuiltinPictures, LinkFileNextToTheProgramsHoldsNoRecord) {
    std::ifstream in(std::string(ZELVO_BIN_DIR) + "/360.pan");
    ASSERT_TRUE(in.good());
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // One byte more than the 1023 characters the pattern may store, for the terminating zero.
        char from[1024], to[1024];
        float v[6];
        // sscanf returns the number of fields it converted, and a full record has eight: two
        // quoted names, each followed by three numbers. A line such as "a" 1 2 3 "b" 4 5 6 would
        // reach 8 and fail the test. Plain text stops early with a smaller count, and an empty
        // line returns EOF, which also differs from 8.
        EXPECT_NE(std::sscanf(line.c_str(), "\"%1023[^\"]\" %f %f %f \"%1023[^\"]\" %f %f %f", from,
                              &v[0], &v[1], &v[2], to, &v[3], &v[4], &v[5]),
                  8)
            << line;
    }
    // Without this an empty file would pass, since the loop would have checked nothing.
    EXPECT_GT(lines, 0);
}

TEST(BuiltinFont, CoversAsciiInMonospacedCells) {
    const FontAtlas& font = BuiltinFont();
    ASSERT_NE(font.coverage, nullptr);
    ASSERT_GE(font.glyphCount, kFontLastAscii - kFontFirstAscii + 1);
    EXPECT_EQ(font.width, font.columns * font.cellWidth);
    // The row count is rounded up so that a partly filled last row still has space: 17 glyphs in
    // 16 columns need (17 + 15) / 16 = 2 rows.
    EXPECT_GE(font.height, (font.glyphCount + font.columns - 1) / font.columns * font.cellHeight);
    EXPECT_GE(font.lineHeight, 13);
    EXPECT_LE(font.lineHeight, 16);
    EXPECT_GE(font.cellHeight, font.lineHeight);
    for (int c = kFontFirstAscii; c <= kFontLastAscii; ++c) {
        const int g = FontGlyphIndex(static_cast<uint32_t>(c));
        // Glyphs follow character order without gaps. This is an ASSERT because the index
        // addresses the advance table and the atlas right after it.
        ASSERT_EQ(g, c - kFontFirstAscii);
        EXPECT_EQ(font.advance[g], font.advance[0]) << static_cast<char>(c);
        int ink = 0;
        // Cells run left to right, then down. With 16 columns, glyph 33 would sit in column 1 of
        // row 2.
        const int x0 = (g % font.columns) * font.cellWidth,
                  y0 = (g / font.columns) * font.cellHeight;
        for (int y = 0; y < font.cellHeight; ++y) {
            for (int x = 0; x < font.cellWidth; ++x) {
                ink = std::max<int>(ink, font.coverage[(y0 + y) * font.width + x0 + x]);
            }
        }
        // The space must be completely blank, while every other character needs at least one pixel
        // of half coverage or more, which catches missing glyphs.
        if (c == ' ') {
            EXPECT_EQ(ink, 0);
        } else {
            EXPECT_GE(ink, 128) << "no ink for " << static_cast<char>(c);
        }
    }
    // Checking the first advance is enough, as the loop has compared every ASCII glyph's advance
    // with it.
    EXPECT_GE(font.advance[0], 7);
    EXPECT_LE(font.advance[0], 9);
    // The degree sign of "360x180°" has a cell; characters beyond Latin-1 have none.
    EXPECT_GE(FontGlyphIndex(0xB0), 0);
    EXPECT_LT(FontGlyphIndex(0xB0), font.glyphCount);
    // The control characters on either side of the printable range give -1, the result for a
    // character without a glyph, so callers must test for it before indexing.
    EXPECT_EQ(FontGlyphIndex(31), -1);
    EXPECT_EQ(FontGlyphIndex(127), -1);
    EXPECT_EQ(FontGlyphIndex(0x2190), -1);
}

}  // namespace
}  // namespace zelvo

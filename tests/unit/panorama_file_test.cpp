// The panorama data layout: a cube file written by BuildCubePanoramaFile reads back whole, the
// extended header of the 26-tile layout parses, and every header outside the format is refused
// with a reason.
#include "render/panorama_file.h"
#include "support/package_files.h"

namespace zelvo {
namespace {

using testing::Counting;
using testing::ScratchFolder;
using testing::WriteBytes;

// Spells each word as four bytes, lowest byte first, as the format stores them. The cast to
// unsigned gives the shift of a negative word a fixed result: -4 becomes FC FF FF FF.
std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
    std::vector<uint8_t> b;
    for (int32_t w : words)
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    return b;
}

TEST(PanoramaFile, CubeFileReadsBackWhole) {
    ScratchFolder dir;
    std::vector<std::vector<uint8_t>> faces;
    // Six different lengths, 100 to 600 bytes and 2100 in sum, so a face cut at the wrong offset
    // or swapped with another cannot compare equal below.
    for (int f = 0; f < 6; ++f)
        faces.push_back(Counting(100 * (f + 1), static_cast<uint8_t>(f)));
    const std::vector<uint8_t> thumbnail = Counting(77, 5);
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(BuildCubePanoramaFile(faces, thumbnail, &file, &error)) << error;
    // Header word 0 and W 0, then offsets 1..6: 8 words before the images.
    ASSERT_EQ(file.size(), 32u + 2100 + 77 + 12);
    // The mark opens the 12 bytes that close the file; the eight bytes after it are not compared
    // here.
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 12, file.end() - 8),
              (std::vector<uint8_t>{0x90, 0x99, 0xD8, 0xDA}));  // "360°" as stored
    WriteBytes(dir / "a.360", file);

    PanoramaContents p;
    ASSERT_TRUE(ReadPanoramaContents((dir / "a.360").c_str(), &p, &error)) << error;
    EXPECT_EQ(p.dataOffset, 0);
    // The data length takes in the header, the images and the thumbnail but not the closing 12
    // bytes: 32 + 2100 + 77 = 2209 of 2221.
    EXPECT_EQ(p.dataLength, static_cast<int32_t>(file.size()) - 12);
    EXPECT_EQ(p.thumbnailLength, 77);
    EXPECT_FALSE(p.layout.extended);
    EXPECT_EQ(p.layout.tileCount, 6);
    EXPECT_EQ(p.layout.imageCount, 6);
    EXPECT_EQ(p.layout.firstShowCount, 1);
    EXPECT_EQ(p.layout.border, 2);
    // With W 0 the file stores no tile table, so these values, like the border of 2, are the
    // reader's defaults. Tile 0 shows image 3, tile 4 shows image 0.
    EXPECT_EQ(std::vector<int32_t>(p.layout.tileImage, p.layout.tileImage + 6),
              (std::vector<int32_t>{3, 1, 5, 4, 0, 2}));
    // Images come back in file order, not in the order of the tiles that show them.
    EXPECT_EQ(p.images, faces);
    EXPECT_EQ(p.thumbnail, thumbnail);
}

TEST(PanoramaFile, ExtendedHeaderOfTheTwentySixTiles) {
    // The header word, then tile count, image count and first-show count. The second word decides
    // the form: 0 there would make this a default cube, with that word as its offset 0.
    std::vector<int32_t> words = {0, 26, 18, 4};
    // Tiles 18 to 25 show images 0 to 7 again, which is why tile 25 is expected to show image 7.
    for (int t = 0; t < 26; ++t)
        words.push_back(t < 18 ? t : t - 18);
    words.push_back(3);  // border
    // One offset more than there are images: image k runs from offset k to offset k + 1, so the
    // nineteenth, 180, is the end of image 17.
    for (int k = 0; k <= 18; ++k)
        words.push_back(10 * k);
    std::vector<uint8_t> bytes;
    for (int32_t w : words) {
        const auto b = Words({w});
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    // Exactly the 180 bytes that the last offset asks for, so an end equal to the end of the data
    // must be accepted.
    bytes.resize(bytes.size() + 180);
    PanoramaLayout layout;
    std::string error;
    ASSERT_TRUE(ParsePanoramaLayout(bytes.data(), bytes.size(), &layout, &error)) << error;
    EXPECT_TRUE(layout.extended);
    EXPECT_EQ(layout.tileCount, 26);
    EXPECT_EQ(layout.imageCount, 18);
    EXPECT_EQ(layout.firstShowCount, 4);
    EXPECT_EQ(layout.border, 3);
    EXPECT_EQ(layout.tileImage[25], 7);
    // 50 words, 200 bytes: the four leading words, 26 tile entries, the border and 19 offsets.
    EXPECT_EQ(layout.headerLength, 4 * (4 + 26 + 1 + 19));
    EXPECT_EQ(layout.ImageLength(17), 10);
}

TEST(PanoramaFile, HeadersOutsideTheFormatAreRefused) {
    // The cube with default values needs six offsets after W; 60 data bytes follow each table.
    const std::vector<int32_t> cubeTile = {3, 1, 5, 4, 0, 2};
    // Puts the words in file order without checking the tables against the counts, so that a case
    // can contradict itself.
    auto extended = [&](int32_t tiles, int32_t images, int32_t first,
                        std::vector<int32_t> tileImage, int32_t border,
                        std::vector<int32_t> offsets) {
        std::vector<int32_t> w = {0, tiles, images, first};
        w.insert(w.end(), tileImage.begin(), tileImage.end());
        w.push_back(border);
        w.insert(w.end(), offsets.begin(), offsets.end());
        return w;
    };
    // Six starts and the end of the last image, 60, which just fits the data bytes added to each
    // case.
    const std::vector<int32_t> sixOffsets = {0, 10, 20, 30, 40, 50, 60};
    // Most rows depart from a valid header in one value, such as an end of 61 where 60 bytes
    // follow. A negative offset 0 needs the extended form, because in a cube that word is W and
    // has to be 0.
    const struct {
        const char* what;
        std::vector<int32_t> words;
    } cases[] = {
        {"a cube offset table cut short", {0, 0, 10, 20}},
        {"offsets that decrease", {0, 0, 10, 20, 15, 40, 50, 60}},
        {"images past the end", {0, 0, 10, 20, 30, 40, 50, 61}},
        {"a negative offset", {0, 0, -10, 20, 30, 40, 50, 60}},
        {"tile count 7", extended(7, 6, 1, {3, 1, 5, 4, 0, 2, 0}, 2, sixOffsets)},
        {"tile count 50", {0, 50}},
        {"no images", extended(6, 0, 0, cubeTile, 2, {0})},
        {"27 images", {0, 26, 27, 1}},
        {"a negative first-show count", extended(6, 6, -1, cubeTile, 2, sixOffsets)},
        {"a first-show count above the images", extended(6, 6, 7, cubeTile, 2, sixOffsets)},
        {"a tile showing image 6 of 6", extended(6, 6, 1, {3, 1, 5, 4, 0, 6}, 2, sixOffsets)},
        {"a tile showing image -1", extended(6, 6, 1, {3, 1, 5, -1, 0, 2}, 2, sixOffsets)},
        {"a negative border", extended(6, 6, 1, cubeTile, -2, sixOffsets)},
        {"a negative offset 0", extended(6, 6, 1, cubeTile, 2, {-4, 10, 20, 30, 40, 50, 60})},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes;
        for (int32_t w : c.words) {
            const auto b = Words({w});
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        // The added bytes are zero. A table that stops early is therefore read on into them: the
        // first case goes 0, 10, 20 and then falls to 0.
        bytes.resize(bytes.size() + 60);
        PanoramaLayout layout;
        std::string error;
        EXPECT_FALSE(ParsePanoramaLayout(bytes.data(), bytes.size(), &layout, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // A file of a header word alone, or of a cut W.
    PanoramaLayout cut;
    std::string why;
    const std::vector<uint8_t> headerOnly = Words({0});
    EXPECT_FALSE(ParsePanoramaLayout(headerOnly.data(), headerOnly.size(), &cut, &why));
    EXPECT_FALSE(ParsePanoramaLayout(headerOnly.data(), 7, &cut, &why));

    // The same table read from a scrambled stream, as the loader reads it.
    ScratchFolder dir;
    std::vector<uint8_t> good = Words({0, 0, 10, 20, 30, 40, 50, 60});
    good.resize(good.size() + 60);
    // The table and the data are scrambled together in place, so the reader has to undo this
    // before any word makes sense.
    ScrambleBytes(good.data(), good.size());
    WriteBytes(dir / "p", good);
    std::FILE* f = std::fopen((dir / "p").c_str(), "rb");
    PanoramaLayout layout;
    std::string error;
    EXPECT_TRUE(ReadPanoramaLayout(f, static_cast<int64_t>(good.size()), &layout, &error)) << error;
    // Eight words of four bytes: the read stops right behind the offset table.
    EXPECT_EQ(std::ftell(f), 32);  // at the data block
    // The first read left the stream behind the table, and the second has to start at the header
    // word again.
    std::fseek(f, 0, SEEK_SET);
    // The file is still whole, but the size passed in sets the limit: 91 bytes leave 59 after the
    // table, one fewer than the last offset needs.
    EXPECT_FALSE(ReadPanoramaLayout(f, static_cast<int64_t>(good.size()) - 1, &layout, &error));
    std::fclose(f);
}

}  // namespace
}  // namespace zelvo

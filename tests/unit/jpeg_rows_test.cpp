// The decode by rows against the whole-image decode, on real JPEGs: the same bytes for every
// kind of JPEG the viewer meets (4:2:0 and 4:4:4 in one scan, progressive, a side that is no
// multiple of a block), rows handed on in order up to the height, and damaged data a failure;
// a ring of rows hands each row on before it is written over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/jpeg.h"

namespace zelvo {
namespace {

// Colours that change along both axes and from pixel to pixel, so that every block and every
// chroma sample differs.
std::vector<uint8_t> Picture(int side) {
    std::vector<uint8_t> rgb(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint8_t* p = &rgb[(size_t(y) * side + x) * 3];
            p[0] = uint8_t(x * 3 + y);
            p[1] = uint8_t((x ^ y) * 5);
            p[2] = uint8_t(255 - y + (x * y) % 17);
        }
    }
    return rgb;
}

// A kind of JPEG the viewer meets, as a square picture of `side`.
struct Kind {
    const char* what;
    int side;
    jpeg::Chroma chroma;
    bool progressive;
};

std::vector<uint8_t> Encoded(const Kind& kind) {
    const std::vector<uint8_t> rgb = Picture(kind.side);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), kind.side, kind.side, kind.side * 3, 90, kind.chroma,
                                &bytes, nullptr, kind.progressive));
    return bytes;
}

TEST(JpegRows, DecodeByRowsGivesTheWholeDecodesBytesRowsInOrder) {
    const Kind cases[] = {
        {"4:2:0, one scan", 256, jpeg::Chroma::Subsampled420, false},
        {"4:4:4, one scan", 256, jpeg::Chroma::Full444, false},
        {"side no multiple of a block", 131, jpeg::Chroma::Subsampled420, false},
        {"progressive", 256, jpeg::Chroma::Subsampled420, true},
    };
    for (const Kind& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = Encoded(c);
        const int pitch = (c.side * 3 + 3) & ~3;
        std::vector<uint8_t> whole(size_t(pitch) * c.side, 0), byRows(whole.size(), 0);
        ASSERT_TRUE(jpeg::DecodeBgr(bytes.data(), bytes.size(), whole.data(), pitch));
        std::vector<int32_t> handedOn;
        std::string error;
        ASSERT_TRUE(jpeg::DecodeByRows(
            bytes.data(), bytes.size(), true, c.side, c.side, byRows.data(), pitch,
            [&](int32_t rows) { handedOn.push_back(rows); }, &error))
            << error;
        EXPECT_EQ(byRows, whole);
        ASSERT_FALSE(handedOn.empty());
        EXPECT_EQ(handedOn.back(), c.side);
        for (size_t i = 1; i < handedOn.size(); ++i)
            EXPECT_LT(handedOn[i - 1], handedOn[i]);
        EXPECT_GT(handedOn.size(), 1u);  // in bands, not once at the end
    }
}

TEST(JpegRows, RingOfRowsGivesEveryRowBeforeItIsWrittenOver) {
    // A ring of 32 rows: each row is copied out when it is handed on, and must still be
    // there; the room asked for never reaches a row not yet handed on.
    constexpr int kRing = 32;
    const Kind cases[] = {
        {"4:2:0, one scan", 256, jpeg::Chroma::Subsampled420, false},
        {"4:4:4, side no multiple of a block", 131, jpeg::Chroma::Full444, false},
        {"progressive", 256, jpeg::Chroma::Subsampled420, true},
        {"fewer rows than the ring", 24, jpeg::Chroma::Subsampled420, false},
    };
    for (const Kind& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = Encoded(c);
        const int pitch = c.side * 3;
        std::vector<uint8_t> whole(size_t(pitch) * c.side), copied(whole.size(), 0);
        ASSERT_TRUE(jpeg::DecodeBgr(bytes.data(), bytes.size(), whole.data(), pitch));
        std::vector<uint8_t> ring(size_t(pitch) * kRing, 0);
        int handed = 0;
        bool overran = false;
        jpeg::RowRing rows;
        rows.rows = kRing;
        // The room there is: rows up to a ring beyond those copied out.
        rows.roomUntil = [&](int32_t end) {
            overran = overran || end - kRing > handed;
            return handed + kRing;
        };
        std::string error;
        ASSERT_TRUE(jpeg::DecodeByRowsIntoRing(
            bytes.data(), bytes.size(), true, c.side, c.side, ring.data(), pitch, rows,
            [&](int32_t n) {
                for (; handed < n; ++handed)
                    std::copy_n(ring.begin() + ptrdiff_t(handed % kRing) * pitch, pitch,
                                copied.begin() + ptrdiff_t(handed) * pitch);
            },
            &error))
            << error;
        EXPECT_FALSE(overran);
        EXPECT_EQ(handed, c.side);
        EXPECT_EQ(copied, whole);
    }
}

TEST(JpegRows, RingWhoseRoomIsRefusedStopsTheDecode) {
    const std::vector<uint8_t> rgb = Picture(256);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), 256, 256, 256 * 3, 90, &bytes));
    std::vector<uint8_t> ring(256 * 3 * 64);
    int handed = 0;
    jpeg::RowRing rows;
    rows.rows = 64;
    rows.roomUntil = [](int32_t end) { return end <= 64 ? 64 : 0; };
    std::string error;
    EXPECT_FALSE(jpeg::DecodeByRowsIntoRing(
        bytes.data(), bytes.size(), true, 256, 256, ring.data(), 256 * 3, rows,
        [&](int32_t n) { handed = n; }, &error));
    EXPECT_GT(handed, 0);
    EXPECT_LE(handed, 64);
    EXPECT_NE(error.find("the decode was stopped at row"), std::string::npos) << error;
    // A ring narrower than the rows the decoder writes at once is refused before it starts.
    rows.rows = 8;
    rows.roomUntil = [](int32_t end) { return end; };
    EXPECT_FALSE(jpeg::DecodeByRowsIntoRing(
        bytes.data(), bytes.size(), true, 256, 256, ring.data(), 256 * 3, rows, [](int32_t) {},
        &error));
}

TEST(JpegRows, DamagedDataFailsWithTheDecodersReason) {
    const int side = 128;
    const std::vector<uint8_t> rgb = Picture(side);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), side, side, side * 3, 90, &bytes));
    const int pitch = side * 3;
    std::vector<uint8_t> pixels(size_t(pitch) * side);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"cut in its image data", {bytes.begin(), bytes.begin() + bytes.size() * 2 / 3}},
        {"no JPEG", {'n', 'o', ' ', 'j', 'p', 'e', 'g'}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(jpeg::DecodeByRows(
            c.bytes.data(), c.bytes.size(), true, side, side, pixels.data(), pitch, [](int32_t) {},
            &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace zelvo

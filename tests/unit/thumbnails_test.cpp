// The thumbnail chooser: thumbnails loaded one per frame from real panorama files (files without
// a trailer, with a trailer that points outside the file, or with a thumbnail that does not
// decode are squeezed out), the grid's columns, rows and start row, the selection of the shown
// panorama with a row kept in view, and where each thumbnail's quads land on screen, drawn
// through the recording graphics double.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/view360.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/thumbnails.h"
#include "support/fake_gfx.h"
#include "support/install_sandbox.h"
#include "support/scratch_folder.h"
#include "support/thumbnail_grid.h"

namespace zelvo {
namespace {

using namespace gfx;

// A JPEG of w x h pixels of one grey.
std::vector<uint8_t> Picture(int w, int h, uint8_t grey) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3), grey);
    std::vector<uint8_t> out;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), w, h, w * 3, 90, &out));
    return out;
}

// A real ".360" cube panorama whose thumbnail is w x h.
std::string PanoramaWithThumbnail(int w, int h) {
    std::vector<std::vector<uint8_t>> faces(6, Picture(16, 16, 90));
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(BuildCubePanoramaFile(faces, Picture(w, h, 200), &file, &error)) << error;
    return std::string(file.begin(), file.end());
}

// The JPEG with comment segments of `bytes` in all after its start marker, before its frame
// header, as cameras and editors put EXIF data, ICC profiles and comments there.
std::vector<uint8_t> WithMetadata(std::vector<uint8_t> jpeg, size_t bytes) {
    std::vector<uint8_t> segments;
    while (bytes > 0) {
        const size_t n = std::min<size_t>(bytes, 60000);
        const size_t length = n + 2;
        segments.insert(segments.end(), {0xFF, 0xFE, static_cast<uint8_t>(length >> 8),
                                         static_cast<uint8_t>(length & 0xFF)});
        segments.insert(segments.end(), n, 'm');
        bytes -= n;
    }
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

// A trailer as the files store it (through the substitution).
std::string ScrambledTrailer(int32_t thumbnailLength, int32_t dataLength) {
    uint8_t bytes[12];
    std::memcpy(bytes, kTrailerMagic, 4);
    std::memcpy(bytes + 4, &thumbnailLength, 4);
    std::memcpy(bytes + 8, &dataLength, 4);
    for (uint8_t& b : bytes)
        b = EntrySubstitution(b);
    return std::string(reinterpret_cast<char*>(bytes), 12);
}

void Write(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

//----------------------------------------------------------------------------------------------
// Grid layout
//----------------------------------------------------------------------------------------------

TEST(ThumbnailGridLayout, ColumnsRowsAndTheStartOneRowDown) {
    Catalogue c;
    PlaceLoadedThumbnail(&c, 0, 160, 120, 1024, 768, false);
    EXPECT_EQ(c.grid.columns, 6u);  // 1020 / 164
    EXPECT_EQ(c.grid.rows, 6u);     // 764 / 124
    EXPECT_EQ(c.grid.firstVisible, -6);
    EXPECT_EQ(c.grid.scrollPosition, -6.0f);
    // A wider thumbnail later narrows the grid; only the first cell sets the start row.
    c.grid.firstVisible = 0;
    PlaceLoadedThumbnail(&c, 1, 250, 100, 1024, 768, false);
    EXPECT_EQ(c.grid.maxWidth, 250u);
    EXPECT_EQ(c.grid.maxHeight, 120u);
    EXPECT_EQ(c.grid.columns, 4u);  // 1020 / 254
    EXPECT_EQ(c.grid.firstVisible, 0);
}

TEST(ThumbnailGridLayout, TheShownPanoramaKeepsARowAboveAndBelow) {
    struct Case {
        int32_t cell, firstBefore, firstAfter;
    };
    for (const Case& k : {Case{40, -6, 12}, Case{20, -6, -6}, Case{5, 30, -6}, Case{0, 0, -6}}) {
        Catalogue c;
        c.grid.maxWidth = 160;
        c.grid.maxHeight = 120;
        if (k.cell != 0) {
            PlaceLoadedThumbnail(&c, 0, 160, 120, 1024, 768, false);
            c.grid.firstVisible = k.firstBefore;
        }
        PlaceLoadedThumbnail(&c, k.cell, 160, 120, 1024, 768, true);
        EXPECT_EQ(c.current, k.cell);
        EXPECT_EQ(c.grid.firstVisible, k.firstAfter) << k.cell;
    }
}

TEST(ThumbnailGridLayout, ViewportNarrowerThanAThumbnailLeavesNoColumn) {
    Catalogue c;
    PlaceLoadedThumbnail(&c, 3, 160, 120, 100, 80, true);
    EXPECT_EQ(c.grid.columns, 0u);
    EXPECT_EQ(c.grid.rows, 0u);
    EXPECT_EQ(c.current, 3);
    c.entries.resize(1);
    c.entries[0].imageWidth = 160;
    c.entries[0].imageHeight = 120;
    c.entries[0].textureWidth = c.entries[0].textureHeight = 256;
    ThumbnailQuads q;
    EXPECT_EQ(PlaceThumbnail(c, 0, 100, 80, &q), ThumbnailPlacement::Skip);
}

// Pixel column and row of a vertex under the thumbnail projection (W/H and p of the viewport).
void Pixel(const TileVertex& v, float w, float h, float* column, float* row) {
    const float p = 2.0f / h;
    *column = (v.x + w / h) / p;
    *row = (1.0f - v.y) / p;
}

TEST(ThumbnailQuadsOnScreen, PicturesSitInTheCentredGrid) {
    Catalogue c = EightThumbnailsIn1024x768();
    struct Case {
        int cell;
        float left, top;
    };
    for (const Case& k : {Case{0, 26.5f, 128.5f}, Case{7, 190.5f, 252.5f}}) {
        ThumbnailQuads q;
        ASSERT_EQ(PlaceThumbnail(c, k.cell, 1024, 768, &q), ThumbnailPlacement::Draw);
        float x = 0, y = 0;
        // Shadow: the whole image; picture: without the last 8 columns and rows.
        Pixel(q.shadow[0], 1024, 768, &x, &y);
        EXPECT_NEAR(x, k.left, 2e-3) << k.cell;
        EXPECT_NEAR(y, k.top, 2e-3) << k.cell;
        Pixel(q.shadow[3], 1024, 768, &x, &y);
        EXPECT_NEAR(x, k.left + 160, 2e-3);
        EXPECT_NEAR(y, k.top + 120, 2e-3);
        Pixel(q.picture[3], 1024, 768, &x, &y);
        EXPECT_NEAR(x, k.left + 152, 2e-3);
        EXPECT_NEAR(y, k.top + 112, 2e-3);
        // Frame: the picture grown by half a margin on every side.
        Pixel(q.frame[0], 1024, 768, &x, &y);
        EXPECT_NEAR(x, k.left - 4, 2e-3);
        EXPECT_NEAR(y, k.top - 4, 2e-3);
        Pixel(q.frame[3], 1024, 768, &x, &y);
        EXPECT_NEAR(x, k.left + 156, 2e-3);
        EXPECT_NEAR(y, k.top + 116, 2e-3);
        // Only the image part of the 256 x 256 texture is sampled.
        EXPECT_FLOAT_EQ(q.shadow[3].u, 0.625f);
        EXPECT_FLOAT_EQ(q.shadow[3].v, 0.46875f);
        EXPECT_FLOAT_EQ(q.picture[3].u, 0.625f * (1 - 8.0f / 160));
        EXPECT_FLOAT_EQ(q.picture[3].v, 0.46875f * (1 - 8.0f / 120));
        EXPECT_FLOAT_EQ(q.shadow[0].z, -1.0f);
        // Top-left, bottom-left, top-right, bottom-right.
        EXPECT_EQ(q.shadow[0].x, q.shadow[1].x);
        EXPECT_GT(q.shadow[0].y, q.shadow[1].y);
        EXPECT_EQ(q.shadow[0].y, q.shadow[2].y);
    }
    // Scrolled down by three rows, cell 0 lies above the screen; cells below it stop the pass.
    c.grid.scrollPosition = 18;
    ThumbnailQuads q;
    EXPECT_EQ(PlaceThumbnail(c, 0, 1024, 768, &q), ThumbnailPlacement::Skip);
    c.grid.scrollPosition = -60;
    EXPECT_EQ(PlaceThumbnail(c, 0, 1024, 768, &q), ThumbnailPlacement::Stop);
}

//----------------------------------------------------------------------------------------------
// Loading and drawing on the graphics double
//----------------------------------------------------------------------------------------------

class ThumbnailTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder.emplace("zelvo-thumbs", testing::ScratchFolder::Enter::Yes);
        root = folder->Path();

        testing::FakeGfx fake = testing::MakeFakeGfx();
        record = fake.record;
        v = std::make_unique<View360>(std::move(fake.system));
        RenderDevice& rd = v->renderDevice;
        ASSERT_EQ(v->graphics->CreateContextEx(ContextParams{}, &rd.context), S_OK);
        rd.device = rd.context->GetD3DDevice();
        rd.ddraw = rd.context->GetDD();
        rd.viewport.width = 1024;
        rd.viewport.height = 768;
        rd.aspect = 0.75;
    }
    void TearDown() override {
        v.reset();
        folder.reset();
    }
    // The catalogue as a build leaves it: names only.
    void List(const std::vector<std::string>& names) {
        v->catalogue.entries.clear();
        v->catalogue.entries.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            std::snprintf(v->catalogue.entries[i].name, kMaxPath, "%s", names[i].c_str());
        v->catalogue.count = static_cast<int32_t>(names.size());
        v->catalogue.built = true;
    }
    std::optional<testing::ScratchFolder> folder;
    std::string root;
    std::shared_ptr<testing::FakeRecord> record;
    std::unique_ptr<View360> v;
};

TEST_F(ThumbnailTest, OnePerFrameAndFailuresAreSqueezedOut) {
    const std::string image = testing::ProgramImage();
    Write("a.360", PanoramaWithThumbnail(160, 120));
    Write("b.exe", image);  // a viewer without a panorama
    Write("c.exe", image + PanoramaWithThumbnail(100, 80));
    Write("d.360", "x" + ScrambledTrailer(1 << 30, 5));               // a thumbnail beyond the file
    Write("e.360", std::string(40, 'j') + ScrambledTrailer(30, 30));  // no JPEG there
    Write("f.360", ScrambledTrailer(0, 0));
    List({"a.360", "b.exe", "missing.360", "c.exe", "d.360", "e.360", "f.360"});
    std::snprintf(v->currentPanorama.name, kMaxPath, "%s", "/somewhere/c.exe");

    v->DrawThumbnails();
    EXPECT_EQ(v->catalogue.grid.loadedCount, 1);
    EXPECT_EQ(v->catalogue.grid.nextToLoad, 1);
    for (int frame = 0; frame < 10; ++frame)
        v->DrawThumbnails();
    const ThumbnailGrid& g = v->catalogue.grid;
    EXPECT_EQ(g.nextToLoad, 7);
    ASSERT_EQ(g.loadedCount, 2);
    const CatalogEntry& a = v->catalogue.entries[0];
    const CatalogEntry& c = v->catalogue.entries[1];
    EXPECT_STREQ(a.name, "a.360");
    EXPECT_STREQ(c.name, "c.exe");
    ASSERT_TRUE(a.thumbnail && c.thumbnail);
    EXPECT_EQ(a.textureWidth, 256u);
    EXPECT_EQ(a.imageWidth, 160);
    EXPECT_EQ(a.imageHeight, 120);
    EXPECT_EQ(a.dataOffset, 0);
    EXPECT_EQ(c.textureWidth, 128u);
    EXPECT_EQ(c.imageHeight, 80);
    EXPECT_EQ(c.dataOffset, static_cast<int32_t>(image.size()));
    // The shown panorama's file name selects its cell.
    EXPECT_EQ(v->catalogue.current, 1);
    EXPECT_EQ(g.columns, 6u);
    EXPECT_EQ(g.firstVisible, -6);
}

TEST_F(ThumbnailTest, AThumbnailWithMetadataBeyondItsFirst64KiBIsShown) {
    std::vector<std::vector<uint8_t>> faces(6, Picture(16, 16, 90));
    const std::vector<uint8_t> thumbnail = WithMetadata(Picture(160, 120, 200), 150000);
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(BuildCubePanoramaFile(faces, thumbnail, &file, &error)) << error;
    Write("a.360", std::string(file.begin(), file.end()));
    List({"a.360"});

    v->DrawThumbnails();
    const ThumbnailGrid& g = v->catalogue.grid;
    EXPECT_EQ(g.nextToLoad, 1);
    ASSERT_EQ(g.loadedCount, 1) << "the thumbnail was dropped from the grid";
    EXPECT_EQ(v->catalogue.entries[0].imageWidth, 160);
    EXPECT_EQ(v->catalogue.entries[0].imageHeight, 120);
}

TEST_F(ThumbnailTest, DrawsShadowFrameAndPictureWithTheirBlends) {
    Write("a.360", PanoramaWithThumbnail(160, 120));
    Write("b.360", PanoramaWithThumbnail(160, 120));
    List({"a.360", "b.360"});
    std::snprintf(v->currentPanorama.name, kMaxPath, "%s", "b.360");
    v->DrawThumbnails();
    v->DrawThumbnails();
    ASSERT_EQ(v->catalogue.grid.loadedCount, 2);
    record->draws.clear();
    record->renderStates.clear();
    v->DrawThumbnails();

    // Cell 0: shadow and picture; cell 1, the current one: shadow, frame, picture.
    ASSERT_EQ(record->draws.size(), 5u);
    auto state = [&](size_t draw, uint32_t which) {
        uint32_t value = 0xFFFFFFFF;
        for (size_t k = 0; k < record->draws[draw].renderStatesBefore; ++k)
            if (record->renderStates[k].first == which)
                value = record->renderStates[k].second;
        return value;
    };
    Texture* t0 = v->catalogue.entries[0].thumbnail.get();
    Texture* t1 = v->catalogue.entries[1].thumbnail.get();
    const Texture* textures[5] = {t0, t0, t1, nullptr, t1};
    const uint32_t src[5] = {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLEND_ZERO,
                             D3DBLEND_ONE};
    const uint32_t dst[5] = {D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR,
                             D3DBLEND_INVSRCCOLOR, D3DBLEND_ZERO};
    const uint32_t blend[5] = {1, 0, 1, 1, 1};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(record->draws[i].format, D3DFVF_XYZ | D3DFVF_TEX1) << i;
        EXPECT_EQ(record->draws[i].xyzTex.size(), 4u);
        EXPECT_EQ(record->draws[i].texture, textures[i]) << i;
        EXPECT_EQ(state(i, D3DRENDERSTATE_SRCBLEND), src[i]) << i;
        EXPECT_EQ(state(i, D3DRENDERSTATE_DESTBLEND), dst[i]) << i;
        EXPECT_EQ(state(i, D3DRENDERSTATE_ALPHABLENDENABLE), blend[i]) << i;
        EXPECT_EQ(state(i, D3DRENDERSTATE_TEXTUREPERSPECTIVE), 0u) << i;
    }
    const auto& last = record->renderStates.back();
    EXPECT_EQ(last, std::make_pair(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1u));
    EXPECT_FLOAT_EQ(v->renderDevice.projection.m[0][0], 0.75f);
}

TEST_F(ThumbnailTest, NothingLoadsOnceEveryEntryWasExamined) {
    List({});
    v->DrawThumbnails();
    EXPECT_EQ(v->catalogue.grid.loadedCount, 0);
    EXPECT_TRUE(record->draws.empty());
    // A list released without a rebuild (count kept, entries gone) is not read.
    v->catalogue.count = 3;
    v->DrawThumbnails();
    EXPECT_EQ(v->catalogue.grid.nextToLoad, 0);
}

}  // namespace
}  // namespace zelvo

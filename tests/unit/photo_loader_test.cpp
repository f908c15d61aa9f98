// A photo decoded row by row gives the whole decode's pixels, and refuses a buffer of another
// shape. A panorama photo through the viewer's loader on the recording graphics double: every kind
// of photo (decoded by rows or whole, with a first light or without) comes out as six faces of the
// packer's side; damaged data found after the first rows takes it from the screen with the
// decoder's reason; a walk into a photo runs frames while it decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "render/photo.h"
#include "support/fake_gfx.h"
#include "support/fake_viewer.h"
#include "support/photo_files.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

using testing::Bytes;

// A picture with content on every row, so that a wrong or missing row shows.
Bytes PhotoBytes(int width, bool progressive = false) {
    const int height = width / 2;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
            p[0] = static_cast<uint8_t>(x * 255 / width);
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>((x + y) % 64 * 4);
        }
    Bytes jpg;
    EXPECT_TRUE(jpeg::EncodeRgb(rgb.data(), width, height, width * 3, 85,
                                jpeg::Chroma::Subsampled420, &jpg, nullptr, progressive));
    return jpg;
}

TEST(PhotoRows, RowsAreTheWholeDecodesPixelsAndAnotherSizeIsRefusedUntouched) {
    const Bytes photo = PhotoBytes(256);
    std::vector<uint8_t> whole(256 * 128 * 3), rows(whole.size(), 7);
    ASSERT_TRUE(jpeg::DecodeBgr(photo.data(), photo.size(), whole.data(), 256 * 3));
    std::vector<int> handed;
    std::string error;
    ASSERT_TRUE(jpeg::DecodeByRows(
        photo.data(), photo.size(), true, 256, 128, rows.data(), 256 * 3,
        [&](int32_t n) { handed.push_back(n); }, &error))
        << error;
    EXPECT_TRUE(rows == whole);
    ASSERT_GT(handed.size(), 1u);
    EXPECT_TRUE(std::is_sorted(handed.begin(), handed.end()));
    EXPECT_EQ(handed.back(), 128);
    // A buffer of another shape (as a picture turned by its orientation would be) is refused
    // before a row is written.
    std::vector<uint8_t> other(whole.size(), 7);
    EXPECT_FALSE(jpeg::DecodeByRows(
        photo.data(), photo.size(), true, 128, 256, other.data(), 128 * 3, [](int32_t) {}, &error));
    EXPECT_NE(error.find("256 x 128"), std::string::npos) << error;
    EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](uint8_t v) { return v == 7; }));
}

class PhotoLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        fake = testing::MakeFakeGfx();
        view = std::make_unique<View360>(std::move(fake.system));
        ASSERT_TRUE(testing::StartRendererOnFake(*view));
    }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = folder.Path() + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        return path;
    }

    int Load(const std::string& path) { return view->LoadSurfaces_360(path.c_str(), 0); }

    // True when the six faces are loaded, each a texture of `side`.
    bool SixFacesOf(int side) const {
        if (view->tiles.tileCount != 6 || !view->unshownPanorama.empty())
            return false;
        for (int k = 0; k < 6; ++k) {
            const gfx::Texture* t = view->tiles.imageTexture[k].get();
            if (!t || t->Width() != static_cast<uint32_t>(side))
                return false;
        }
        return true;
    }

    testing::ScratchFolder folder{"photo_loader", testing::ScratchFolder::Enter::No,
                                  ZELVO_TEST_OUTPUT};
    testing::FakeGfx fake;
    std::unique_ptr<View360> view;
};

TEST_F(PhotoLoader, EveryKindOfPhotoComesOutAsSixFacesOfThePackersSide) {
    Bytes small = PhotoBytes(512);
    struct Case {
        const char* name;
        Bytes bytes;
        int side;
    } cases[] = {
        {"baseline.jpg", PhotoBytes(2048), PhotoFaceSize(2048)},
        // Through a ring of rows that the height is no multiple of; within one ring.
        {"odd.jpg", PhotoBytes(1000), PhotoFaceSize(1000)},
        {"tiny.jpg", PhotoBytes(64), PhotoFaceSize(64)},
        {"thumbnail.jpg",
         testing::WithSegments(PhotoBytes(2048), {testing::ExifThumbnailSegment(small)}),
         PhotoFaceSize(2048)},
        {"progressive.jpg", PhotoBytes(4096, true), PhotoFaceSize(4096)},
        {"cropped.jpg",
         testing::WithSegments(
             PhotoBytes(1024),
             {testing::XmpSegment(testing::GPanoPacket(
                 " GPano:ProjectionType=\"equirectangular\""
                 " GPano:CroppedAreaImageWidthPixels=\"1024\""
                 " GPano:CroppedAreaImageHeightPixels=\"512\" GPano:CroppedAreaLeftPixels=\"256\""
                 " GPano:CroppedAreaTopPixels=\"256\" GPano:FullPanoWidthPixels=\"2048\""
                 " GPano:FullPanoHeightPixels=\"1024\""))}),
         PhotoFaceSize(2048)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(Write(c.name, c.bytes)), 0);
        EXPECT_TRUE(SixFacesOf(c.side)) << view->unshownPanorama;
        EXPECT_EQ(view->tiles.loadProgress, 100);
    }
}

TEST_F(PhotoLoader, DataCutShortTakesThePhotoFromTheScreenWithTheDecodersReason) {
    ASSERT_EQ(Load(Write("whole.jpg", PhotoBytes(1024))), 0);
    ASSERT_TRUE(SixFacesOf(PhotoFaceSize(1024)));
    Bytes cut = PhotoBytes(2048);
    cut.resize(cut.size() * 3 / 5);
    const std::string path = Write("cut.jpg", cut);
    EXPECT_EQ(Load(path), 1);
    EXPECT_EQ(view->tiles.tileCount, 0);
    // The photo's own message, not that of a face waiting for its rows.
    EXPECT_EQ(view->unshownPanorama.rfind(path + ": ", 0), 0u) << view->unshownPanorama;
    EXPECT_EQ(view->unshownPanorama.find("image "), std::string::npos) << view->unshownPanorama;
}

TEST_F(PhotoLoader, WalkIntoAPhotoRunsFramesWhileItDecodes) {
    ASSERT_EQ(Load(Write("from.jpg", PhotoBytes(1024))), 0);
    // Without the old panorama's faces each frame begins with a clear: the frames can be
    // counted in the double's log, among its texture calls.
    view->ReleasePanoramaTextures();
    view->tiles.tileCount = 0;
    CameraState& c = view->camera;
    c.mode = LinkPending;
    c.linkYaw = 0;
    c.linkPitch = 0;
    c.linkFov = 60;
    c.startYaw = 0;
    c.startPitch = 0;
    c.startFov = 70;
    const size_t before = fake.log->calls.size();
    ASSERT_EQ(Load(Write("to.jpg", PhotoBytes(4096))), 0);
    EXPECT_TRUE(SixFacesOf(PhotoFaceSize(4096)));
    EXPECT_EQ(c.mode, Idle);
    // Frames before the new photo's first texture is made.
    const auto& calls = fake.log->calls;
    const auto firstTexture =
        std::find_if(calls.begin() + static_cast<long>(before), calls.end(),
                     [](const std::string& call) { return call.rfind("create texture", 0) == 0; });
    EXPECT_GE(std::count(calls.begin() + static_cast<long>(before), firstTexture, "clear"), 1);
}

}  // namespace
}  // namespace zelvo

// The panorama loader on the recording graphics layer, with real ".360" files written to disk
// and real JPEGs: layouts and their faults, decode sizes, the zoom range by resolution, texture
// sides, formats, dithering and mip levels, progressive binding, early stops, the quit message,
// and the switch-over of a walk to a linked area (which runs real frames).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/view360.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/face_source.h"
#include "support/fake_gfx.h"
#include "support/fake_viewer.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

using testing::FakeGfx;
using testing::FakeTexture;

//----------------------------------------------------------------------------------------------
// Files
//----------------------------------------------------------------------------------------------

// A JPEG of one colour (red, green, blue), cached by its size and colour.
const std::vector<uint8_t>& Jpeg(int width, int height, uint32_t rgb = 0x6496C8) {
    static std::map<std::tuple<int, int, uint32_t>, std::vector<uint8_t>> cache;
    auto& out = cache[{width, height, rgb}];
    if (out.empty()) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = static_cast<uint8_t>(rgb >> 16);
            pixels[i + 1] = static_cast<uint8_t>(rgb >> 8);
            pixels[i + 2] = static_cast<uint8_t>(rgb);
        }
        EXPECT_TRUE(jpeg::EncodeRgb(pixels.data(), width, height, width * 3, 95, &out));
    }
    return out;
}

// What a panorama file holds; the writer lays it out as the format says.
struct PanoramaFixture {
    bool extended = false;  // false: W = 0, the default cube
    int32_t tileCount = 6;
    int32_t imageCount = 6;
    int32_t firstShowCount = 1;
    int32_t border = 2;
    std::vector<int32_t> tileImage;
    std::vector<std::vector<uint8_t>> images;
    std::vector<int32_t> offsets;  // when set, written instead of the images' own offsets
    std::vector<uint8_t> prefix;   // bytes before the panorama data (data at an offset)
};

// Writes the panorama through the scrambling writer; returns its path.
// A folder of this test process's own, removed when the process ends: ctest runs every test in
// a process of its own, side by side, and files of the same name must not meet.
const std::string& ScratchPath() {
    static const testing::ScratchFolder folder("panorama_loader", testing::ScratchFolder::Enter::No,
                                               ZELVO_TEST_OUTPUT);
    return folder.Path();
}

std::string WritePanorama(const std::string& name, const PanoramaFixture& fixture) {
    std::vector<int32_t> words = {0};  // the header word
    std::vector<int32_t> offsets = fixture.offsets;
    if (offsets.empty()) {
        offsets.push_back(0);
        for (const auto& image : fixture.images)
            offsets.push_back(offsets.back() + static_cast<int32_t>(image.size()));
    }
    if (!fixture.extended) {
        words.insert(words.end(), offsets.begin(), offsets.end());  // W = 0 is offset 0
    } else {
        words.push_back(fixture.tileCount);
        words.push_back(fixture.imageCount);
        words.push_back(fixture.firstShowCount);
        words.insert(words.end(), fixture.tileImage.begin(), fixture.tileImage.end());
        words.push_back(fixture.border);
        words.insert(words.end(), offsets.begin(), offsets.end());
    }
    std::vector<uint8_t> bytes = fixture.prefix;
    std::vector<uint8_t> data;
    for (int32_t w : words) {
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
    }
    for (const auto& image : fixture.images)
        data.insert(data.end(), image.begin(), image.end());
    const std::string path = ScratchPath() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // The prefix stands for a program image; fwrite must not be handed an empty vector's null.
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    WriteScrambled(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

// A default cube whose six faces are `side` square, each of its own colour.
PanoramaFixture Cube(int side) {
    PanoramaFixture fixture;
    for (uint32_t k = 0; k < 6; ++k)
        fixture.images.push_back(Jpeg(side, side, 0x204060 + 0x100000 * k));
    return fixture;
}

//----------------------------------------------------------------------------------------------
// The viewer on the recording graphics layer
//----------------------------------------------------------------------------------------------

// The fake graphics layer, with a hook called after every level upload.
class HookedSystem final : public gfx::System {
  public:
    explicit HookedSystem(std::unique_ptr<gfx::System> inner) : inner_(std::move(inner)) {}
    std::function<void()> afterUpload;
    std::function<void()> afterCreate;
    // When set, the result of a CreateTexture call before anything is made (S_OK: made).
    std::function<HRESULT()> createResult;

    HRESULT Initialize() override { return inner_->Initialize(); }
    HRESULT Uninitialize() override { return inner_->Uninitialize(); }
    uint32_t GetDeviceCount() override { return inner_->GetDeviceCount(); }
    HRESULT GetDeviceDescription(uint32_t i, gfx::DeviceDesc* d) override {
        return inner_->GetDeviceDescription(i, d);
    }
    HRESULT CreateContextEx(const gfx::ContextParams& p,
                            std::unique_ptr<gfx::Context>* c) override {
        return inner_->CreateContextEx(p, c);
    }
    HRESULT GetDeviceCaps(uint32_t i, gfx::DeviceCaps* c) override {
        return inner_->GetDeviceCaps(i, c);
    }
    void GetErrorString(HRESULT code, char* b, size_t n) override {
        inner_->GetErrorString(code, b, n);
    }
    HRESULT CreateTexture(gfx::Device* d, uint32_t flags, uint32_t* w, uint32_t* h, uint32_t* f,
                          uint32_t* m, std::unique_ptr<gfx::Texture>* t) override {
        createdFormats.push_back(*f);
        createdWidths.push_back(*w);
        if (createResult) {
            const HRESULT refused = createResult();
            if (gfx::Failed(refused))
                return refused;
        }
        const HRESULT r = inner_->CreateTexture(d, flags, w, h, f, m, t);
        if (afterCreate)
            afterCreate();
        return r;
    }
    HRESULT LoadTextureFromMemory(gfx::Device* d, gfx::Texture* t, uint32_t level,
                                  const void* pixels, uint32_t format, uint32_t pitch,
                                  uint32_t filter) override {
        const HRESULT r = inner_->LoadTextureFromMemory(d, t, level, pixels, format, pitch, filter);
        if (afterUpload)
            afterUpload();
        return r;
    }
    HRESULT CreateTextureFromResource(gfx::Device* d, uint32_t id, uint32_t* w, uint32_t* h,
                                      std::unique_ptr<gfx::Texture>* t) override {
        return inner_->CreateTextureFromResource(d, id, w, h, t);
    }
    std::vector<uint32_t> createdFormats;  // formats asked of CreateTexture
    std::vector<uint32_t> createdWidths;   // the width each was asked for

  private:
    std::unique_ptr<gfx::System> inner_;
};

class PanoramaLoader : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeGfx fake = testing::MakeFakeGfx();
        script = fake.script;
        record = fake.record;
        log = fake.log;
        auto hooked = std::make_unique<HookedSystem>(std::move(fake.system));
        system = hooked.get();
        view = std::make_unique<View360>(std::move(hooked));
    }

    // The renderer up on the fake, as the set-up leaves it (without the UI images).
    void StartRenderer() { ASSERT_TRUE(testing::StartRendererOnFake(*view)); }

    int Load(const std::string& path, uint32_t offset = 0) {
        if (!view->renderDevice.d3dXReady)
            StartRenderer();
        return view->LoadSurfaces_360(path.c_str(), offset);
    }

    FakeTexture* Image(int k) {
        return static_cast<FakeTexture*>(view->tiles.imageTexture[k].get());
    }
    std::vector<gfx::Texture*> Bindings() const {
        return std::vector<gfx::Texture*>(view->tiles.tileTexture, view->tiles.tileTexture + 26);
    }
    // True when every bound tile shows a texture the panorama still holds.
    bool BindingsAlive() const {
        for (gfx::Texture* bound : view->tiles.tileTexture) {
            if (!bound)
                continue;
            bool held = false;
            for (const auto& texture : view->tiles.imageTexture)
                held = held || texture.get() == bound;
            if (!held)
                return false;
        }
        return true;
    }

    // True when every texture made and not held by the panorama now has been released.
    bool UnshownTexturesReleased() const {
        for (int id = 1; id < record->nextTextureId; ++id) {
            bool held = false;
            for (const auto& texture : view->tiles.imageTexture)
                held =
                    held || (texture && static_cast<const FakeTexture*>(texture.get())->id == id);
            const std::string release = "release texture " + std::to_string(id);
            if (!held &&
                std::find(log->calls.begin(), log->calls.end(), release) == log->calls.end())
                return false;
        }
        return true;
    }

    // Textures made and not yet released.
    int TexturesAlive() const {
        const auto released =
            std::count_if(log->calls.begin(), log->calls.end(),
                          [](const auto& c) { return c.rfind("release texture ", 0) == 0; });
        return record->nextTextureId - 1 - static_cast<int>(released);
    }

    std::shared_ptr<testing::FakeScript> script;
    std::shared_ptr<testing::FakeRecord> record;
    std::shared_ptr<testing::GfxLog> log;
    HookedSystem* system = nullptr;
    std::unique_ptr<View360> view;
};

// True when every channel of the first uploaded level sits at the top of its 5-6-5 step.
bool Dithered(const FakeTexture* t) {
    const std::vector<uint8_t>& rows = t->uploads.at(0).rows;
    for (size_t i = 0; i < rows.size(); i += 3) {
        if ((rows[i] & 7) != 7 || (rows[i + 1] & 3) != 3 || (rows[i + 2] & 7) != 7)
            return false;
    }
    return !rows.empty();
}

//----------------------------------------------------------------------------------------------
// Layouts
//----------------------------------------------------------------------------------------------

TEST_F(PanoramaLoader, DefaultCubeShowsFrontRightBackLeftUpDown) {
    const std::string path = WritePanorama("loader_cube.360", Cube(64));
    EXPECT_EQ(Load(path), 0);
    PanoramaTiles& t = view->tiles;
    EXPECT_EQ(t.tileCount, 6);
    EXPECT_EQ(t.imageCount, 6);
    EXPECT_EQ(t.border, 2);
    EXPECT_EQ(t.loadProgress, 100);
    EXPECT_STREQ(view->currentPanorama.name, path.c_str());
    // Tile 0 looks left, 1 right, 2 down, 3 up, 4 front, 5 back.
    const int imageOfTile[6] = {3, 1, 5, 4, 0, 2};
    for (int tile = 0; tile < 6; ++tile) {
        EXPECT_EQ(t.tileTexture[tile], t.imageTexture[imageOfTile[tile]].get()) << tile;
        // The face's own colour arrived in its texture (red grows with the image's index).
        const FakeTexture* tex = Image(imageOfTile[tile]);
        ASSERT_FALSE(tex->uploads.empty());
        EXPECT_NEAR(tex->uploads[0].rows[2], 0x20 + 0x10 * imageOfTile[tile], 8) << tile;
    }
}

TEST_F(PanoramaLoader, DecodeSizeIsThePowerOfTwoAtLeastTheSide) {
    struct Case {
        int side, decodeSize;
    };
    for (const Case& c : {Case{1, 1}, Case{3, 4}, Case{512, 512}, Case{1000, 1024}}) {
        PanoramaFixture fixture;
        fixture.images.assign(6, Jpeg(c.side, c.side));
        EXPECT_EQ(Load(WritePanorama("loader_sizes.360", fixture)), 0) << c.side;
        EXPECT_EQ(view->tiles.decodeSize, c.decodeSize) << c.side;
        EXPECT_EQ(view->tiles.imageSize, c.side);
    }
    // Side 1000 in 1024: the faces' edges map to 2/1024 and 998/1024.
    const TileVertex& corner = view->tiles.drawnTiles[4].vertex[3];
    EXPECT_FLOAT_EQ(view->tiles.drawnTiles[4].vertex[0].u, 0.001953125f);
    EXPECT_FLOAT_EQ(corner.u, 0.974609375f);
    EXPECT_FLOAT_EQ(corner.v, 0.974609375f);
}

TEST_F(PanoramaLoader, ZoomRangeFollowsTheResolutionAroundTheHorizon) {
    struct Case {
        bool cube;
        int side, steps;
        bool mipmaps;
        double minFov;
    };
    const Case cases[] = {
        {true, 4096, 9, true, 18.5866},   {true, 2048, 8, false, 26.9915},
        {true, 1024, 7, false, 39.5978},  {false, 2048, 9, true, 18.5866},
        {false, 1024, 8, false, 26.9915}, {false, 512, 7, false, 39.5978},
    };
    for (const Case& c : cases) {
        // The second image is not square: loading stops after the first, which sets the range.
        PanoramaFixture fixture;
        fixture.images = {Jpeg(c.side, c.side), Jpeg(16, 8)};
        if (c.cube) {
            fixture.images.resize(6, Jpeg(16, 16));
        } else {
            fixture.extended = true;
            fixture.tileCount = 26;
            fixture.imageCount = 2;
            fixture.tileImage.assign(26, 1);
            fixture.tileImage[25] = 0;
        }
        view->camera.mode = Idle;
        view->settings.textureSize = -1;
        record->surfaces.clear();
        EXPECT_EQ(Load(WritePanorama("loader_zoom.360", fixture)), 0);
        EXPECT_EQ(view->camera.zoomStepCount, c.steps) << c.side;
        EXPECT_EQ(view->settings.useMipmaps, c.mipmaps) << c.side;
        EXPECT_NEAR(view->camera.minFov, c.minFov, 1e-4) << c.side;
        ASSERT_NE(Image(0), nullptr);
        EXPECT_EQ(Image(0)->levels, c.mipmaps ? 3u : 1u);
        EXPECT_EQ(Image(0)->uploads.size(), c.mipmaps ? 3u : 1u);
        EXPECT_EQ(Image(1), nullptr);
        EXPECT_EQ(record->surfaces.size(), c.mipmaps ? 1u : 0u);
    }
}

TEST_F(PanoramaLoader, TextureSideFollowsTheSettingTheDeviceAndTheImage) {
    struct Case {
        int side;
        int32_t setting;
        uint32_t deviceMax, texture;
        int32_t settingAfter;
    };
    const Case cases[] = {
        {2048, 512, 4096, 512, 512},   // halved twice before upload
        {2048, -1, 1024, 1024, 1024},  // the device's limit: one halving
        {256, 2048, 4096, 256, 2048},  // never larger than the decoded image
        {200, 0, 4096, 256, -1},       // no setting yet: the decode size
    };
    for (const Case& c : cases) {
        script->maxTextureSide = c.deviceMax;
        view->renderDevice.d3dXReady = false;  // starts again with the device's new limit
        view->ReleaseRenderer();
        view->settings.textureSize = c.setting;
        PanoramaFixture fixture;
        fixture.images.assign(6, Jpeg(c.side, c.side));
        fixture.images[1] = Jpeg(16, 8);  // one face is enough
        EXPECT_EQ(Load(WritePanorama("loader_side.360", fixture)), 0) << c.side;
        ASSERT_NE(Image(0), nullptr) << c.side;
        EXPECT_EQ(Image(0)->width, c.texture) << c.side;
        EXPECT_EQ(Image(0)->uploads.at(0).width, c.texture) << c.side;
        EXPECT_EQ(view->settings.textureSize, c.settingAfter) << c.side;
        EXPECT_EQ(view->tiles.decodeSize, c.side == 200 ? 256 : c.side);
    }
}

TEST_F(PanoramaLoader, FormatsMipLevelsAndDithering) {
    struct Case {
        uint32_t format;
        bool mipmaps, dithering;
        uint32_t bits;  // of the surface with mip levels
        bool dithered;
    };
    const Case cases[] = {
        {3, false, true, 0, false},  {1, false, true, 0, false},  {4, false, true, 0, true},
        {4, false, false, 0, false}, {18, false, true, 0, false}, {11, false, true, 0, false},
        {3, true, true, 16, false},  {1, true, true, 24, false},  {4, true, true, 16, true},
        {18, true, true, 16, false}, {11, true, true, 16, false},
    };
    PanoramaFixture fixture;
    fixture.images.assign(6, Jpeg(64, 64));
    fixture.images[1] = Jpeg(16, 8);
    const std::string path = WritePanorama("loader_formats.360", fixture);
    for (const Case& c : cases) {
        view->camera.mode = RelativeXY;  // a reload under the same view keeps the options
        view->settings.textureFormat = static_cast<int32_t>(c.format);
        view->settings.useMipmaps = c.mipmaps;
        view->settings.dithering = c.dithering;
        record->surfaces.clear();
        system->createdFormats.clear();
        EXPECT_EQ(Load(path), 0);
        const FakeTexture* t = Image(0);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(Dithered(t), c.dithered) << c.format << " mip " << c.mipmaps;
        if (c.mipmaps) {
            ASSERT_EQ(record->surfaces.size(), 1u);
            EXPECT_EQ(record->surfaces[0].rgbBitCount, c.bits);
            EXPECT_EQ(record->surfaces[0].mipMapCount, 3u);
            EXPECT_EQ(record->surfaces[0].flags, 0x21007u);
            EXPECT_EQ(record->surfaces[0].caps, 0x401008u);
            ASSERT_EQ(t->uploads.size(), 3u);
            EXPECT_EQ(t->uploads[2].width, 16u);  // levels of 64, 32 and 16
        } else {
            EXPECT_EQ(system->createdFormats, std::vector<uint32_t>{c.format});
            EXPECT_EQ(t->uploads.size(), 1u);
        }
    }
}

TEST_F(PanoramaLoader, FirstFaceHalvedBehindItsDitheringGivesTheSameLevels) {
    // The first face is dithered behind its decode by rows, and halved and converted on a
    // further thread behind its dithering; the others go through one pass that makes all three
    // levels row by row. Every level must be what dithering the whole face and then halving it
    // gives. Colours change along both axes, so that the running error
    // differs from row to row and across each step.
    const int side = 256;
    std::vector<uint8_t> pixels(size_t(side) * side * 3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint8_t* p = &pixels[(size_t(y) * side + x) * 3];
            p[0] = uint8_t(x);
            p[1] = uint8_t((x + 3 * y) / 4);
            p[2] = uint8_t(255 - y);
        }
    }
    std::vector<uint8_t> face;
    ASSERT_TRUE(jpeg::EncodeRgb(pixels.data(), side, side, side * 3, 95, &face));
    PanoramaFixture fixture;
    fixture.images.assign(6, face);
    view->camera.mode = RelativeXY;
    view->settings.textureFormat = 4;
    view->settings.useMipmaps = true;
    view->settings.dithering = true;
    ASSERT_EQ(Load(WritePanorama("loader_split.360", fixture)), 0);

    DecodedImage levels[3];
    ASSERT_TRUE(View360::AllocateDecodeBuffer(&levels[0], side));
    ASSERT_TRUE(
        jpeg::DecodeBgr(face.data(), face.size(), levels[0].pixels.data(), levels[0].Pitch()));
    View360::DitherImage(&levels[0], 5, 6, 5);
    ASSERT_TRUE(View360::HalveImageInto(levels[0], &levels[1]));
    ASSERT_TRUE(View360::HalveImageInto(levels[1], &levels[2]));
    for (int k = 0; k < 2; ++k) {
        const FakeTexture* t = Image(k);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->uploads.size(), 3u) << "face " << k;
        for (int level = 0; level < 3; ++level) {
            const DecodedImage& want = levels[level];
            std::vector<uint8_t> rows;
            for (int y = 0; y < want.height; ++y) {
                const uint8_t* row = want.pixels.data() + size_t(y) * want.Pitch();
                rows.insert(rows.end(), row, row + size_t(want.width) * 3);
            }
            EXPECT_TRUE(t->uploads[size_t(level)].rows == rows)
                << "face " << k << " level " << level
                << " differs from the whole face dithered, then halved";
        }
    }
}

TEST_F(PanoramaLoader, OptionsChangedDuringTheLoadApplyFromTheNextImage) {
    // The next face is decoded and prepared ahead with this face's side and dithering; a key
    // that changes them in between must still take effect exactly.
    int uploads = 0;
    system->afterUpload = [&] {
        ++uploads;
        if (uploads == 1)
            view->settings.dithering = false;
        if (uploads == 2)
            view->settings.textureSize = 16;
    };
    EXPECT_EQ(Load(WritePanorama("loader_options.360", Cube(64))), 0);
    EXPECT_TRUE(Dithered(Image(0)));
    EXPECT_FALSE(Dithered(Image(1)));
    EXPECT_EQ(Image(1)->width, 64u);
    for (int k = 2; k < 6; ++k) {
        EXPECT_EQ(Image(k)->width, 16u) << k;
        EXPECT_FALSE(Dithered(Image(k))) << k;
    }
    // The halved faces show the same colour as the whole ones.
    EXPECT_NEAR(Image(5)->uploads[0].rows[2], 0x20 + 0x50, 8);
}

//----------------------------------------------------------------------------------------------
// Refusals and early stops
//----------------------------------------------------------------------------------------------

TEST_F(PanoramaLoader, RefusedFilesLeaveThePanoramaOnScreen) {
    ASSERT_EQ(Load(WritePanorama("loader_good.360", Cube(32))), 0);
    const std::vector<gfx::Texture*> bound = Bindings();
    const size_t calls = log->calls.size();

    struct Case {
        const char* what;
        PanoramaFixture fixture;
    };
    std::vector<Case> cases;
    PanoramaFixture decreasing = Cube(32);
    decreasing.offsets = {0, 500, 400, 900, 1000, 1100, 1200};
    cases.push_back({"decreasing offsets", decreasing});
    PanoramaFixture pastEnd = Cube(32);
    pastEnd.offsets = {0, 10, 20, 30, 40, 50, 0x7FFFFFFF};  // never allocated
    cases.push_back({"offsets past the end", pastEnd});
    PanoramaFixture seven;
    seven.extended = true;
    seven.tileCount = 7;
    seven.tileImage.assign(7, 0);
    seven.images.assign(6, Jpeg(32, 32));
    cases.push_back({"tile count 7", seven});
    PanoramaFixture tooMany = seven;
    tooMany.tileCount = 26;
    tooMany.imageCount = 27;
    tooMany.tileImage.assign(26, 0);
    cases.push_back({"27 images", tooMany});
    PanoramaFixture outside = seven;
    outside.tileCount = 6;
    outside.tileImage = {0, 1, 2, 3, 4, 6};
    cases.push_back({"tile image outside", outside});
    PanoramaFixture negative = outside;
    negative.tileImage = {0, 1, 2, 3, 4, 5};
    negative.offsets = {-8, 10, 20, 30, 40, 50, 60};
    cases.push_back({"negative offset", negative});
    PanoramaFixture empty;
    empty.offsets = {0};
    cases.push_back({"header only", empty});

    for (const Case& c : cases) {
        EXPECT_EQ(Load(WritePanorama("loader_bad.360", c.fixture)), 1) << c.what;
        EXPECT_EQ(view->tiles.tileCount, 6) << c.what;
        EXPECT_EQ(Bindings(), bound) << c.what;
    }
    EXPECT_EQ(Load(ScratchPath() + "/no_such_panorama.360"), 1);
    EXPECT_EQ(log->calls.size(), calls);   // nothing was created or released
    EXPECT_EQ(view->tiles.decodeSize, 0);  // only the three sizes were reset
    EXPECT_EQ(view->tiles.border, 2);
}

TEST_F(PanoramaLoader, NonSquareThirdImageStopsWithTheFirstTwoShown) {
    PanoramaFixture fixture = Cube(64);
    fixture.images[2] = Jpeg(64, 60);
    EXPECT_EQ(Load(WritePanorama("loader_third.360", fixture)), 0);
    EXPECT_EQ(view->tiles.tileTexture[4], view->tiles.imageTexture[0].get());  // front
    EXPECT_EQ(view->tiles.tileTexture[1], view->tiles.imageTexture[1].get());  // right
    for (int k = 2; k < 6; ++k)
        EXPECT_EQ(Image(k), nullptr) << k;
    EXPECT_EQ(view->tiles.loadProgress, 33);
    EXPECT_EQ(record->nextTextureId, 3);  // no texture for the refused image
}

TEST_F(PanoramaLoader, QuitDuringLoadingStopsBeforeTheNextImage) {
    int uploads = 0;
    system->afterUpload = [&] {
        if (++uploads == 2)
            view->quitSeen = true;  // the pump has taken the quit message
    };
    EXPECT_EQ(Load(WritePanorama("loader_quit.360", Cube(32))), 0);
    EXPECT_EQ(uploads, 2);
    EXPECT_NE(Image(1), nullptr);
    EXPECT_EQ(Image(2), nullptr);
}

TEST_F(PanoramaLoader, DataAtAnOffsetInsideALargerFile) {
    PanoramaFixture fixture = Cube(32);
    fixture.prefix.assign(777, 0x7F);  // a program image before the panorama
    const std::string path = WritePanorama("loader_offset.exe", fixture);
    EXPECT_EQ(Load(path, 777), 0);
    EXPECT_NE(Image(5), nullptr);
    EXPECT_EQ(view->currentPanorama.dataOffset, 777u);
    EXPECT_EQ(Load(path, 776), 1);  // one byte off, the layout makes no sense
}

//----------------------------------------------------------------------------------------------
// Progressive binding
//----------------------------------------------------------------------------------------------

TEST_F(PanoramaLoader, FirstShowCountHoldsTheFirstImagesBack) {
    PanoramaFixture fixture;
    fixture.extended = true;
    fixture.tileCount = 26;
    fixture.imageCount = 3;
    fixture.firstShowCount = 2;
    for (int t = 0; t < 26; ++t)
        fixture.tileImage.push_back(t % 3);
    fixture.images.assign(3, Jpeg(64, 64));
    std::vector<std::vector<gfx::Texture*>> seen;  // bindings at each upload
    system->afterUpload = [&] { seen.push_back(Bindings()); };
    EXPECT_EQ(Load(WritePanorama("loader_26.360", fixture)), 0);
    ASSERT_EQ(seen.size(), 3u);
    // Image 0 arrives unseen; with image 1 both are bound; image 2 follows on its own.
    for (gfx::Texture* t : seen[0])
        EXPECT_EQ(t, nullptr);
    for (gfx::Texture* t : seen[1])
        EXPECT_EQ(t, nullptr);
    for (int t = 0; t < 26; ++t) {
        const int image = t >= 16 && t < 20 ? (t - 16) % 3 : t % 3;
        EXPECT_EQ(seen[2][t], image < 2 ? view->tiles.imageTexture[image].get() : nullptr) << t;
        EXPECT_EQ(view->tiles.tileTexture[t], view->tiles.imageTexture[image].get()) << t;
        EXPECT_EQ(std::memcmp(&view->tiles.drawnTiles[t], &view->tiles.stagedTiles[t],
                              sizeof(TextureTile)),
                  0);
    }
}

TEST_F(PanoramaLoader, NoTileKeepsAReleasedTexture) {
    PanoramaFixture poly;
    poly.extended = true;
    poly.tileCount = 26;
    poly.imageCount = 3;
    for (int t = 0; t < 26; ++t)
        poly.tileImage.push_back(2 - t % 3);
    poly.images.assign(3, Jpeg(32, 32));
    ASSERT_EQ(Load(WritePanorama("loader_poly.360", poly)), 0);
    // A cube replaces slots 0 to 2 that 26 tiles were bound to; its own tiles are 0 to 5.
    system->afterUpload = [&] { EXPECT_TRUE(BindingsAlive()); };
    ASSERT_EQ(Load(WritePanorama("loader_after_poly.360", Cube(32))), 0);
    EXPECT_TRUE(BindingsAlive());
    for (int t = 6; t < 26; ++t)
        EXPECT_EQ(view->tiles.tileTexture[t], nullptr) << t;
    // And back again: the 26 tiles bind as their images arrive, never to a released one.
    system->afterUpload = [&] { EXPECT_TRUE(BindingsAlive()); };
    ASSERT_EQ(Load(WritePanorama("loader_poly.360", poly)), 0);
    EXPECT_TRUE(BindingsAlive());
}

//----------------------------------------------------------------------------------------------
// The switch-over of a walk (real frames move the camera)
//----------------------------------------------------------------------------------------------

TEST_F(PanoramaLoader, WalkArrivingStraightSwitchesAfterTheFirstImage) {
    ASSERT_EQ(Load(WritePanorama("loader_from.360", Cube(32))), 0);
    const std::vector<gfx::Texture*> old = Bindings();
    CameraState& c = view->camera;
    c.mode = LinkPending;
    c.linkYaw = 30;
    c.linkPitch = -5;
    c.linkFov = 40;
    c.startYaw = 0;
    c.startPitch = 0;
    c.startFov = 70;
    c.startZoomStep = 3;
    int uploads = 0;
    system->afterUpload = [&] {
        if (++uploads == 1) {
            EXPECT_EQ(Bindings(), old);  // the old panorama stays while the first image loads
        }
    };
    EXPECT_EQ(Load(WritePanorama("loader_to.360", Cube(32))), 0);
    EXPECT_EQ(c.mode, Idle);
    EXPECT_EQ(c.transitionTime, 0.0);
    EXPECT_DOUBLE_EQ(c.fov, 70.0);
    EXPECT_EQ(c.yaw, 0.0);
    EXPECT_EQ(c.zoomStep, 3);
    EXPECT_EQ(view->tiles.tileTexture[4], view->tiles.imageTexture[0].get());
    EXPECT_TRUE(BindingsAlive());
}

TEST_F(PanoramaLoader, WalkArrivingTurnedSwitchesAfterTheLastImageEvenToAnUnreachableLink) {
    ASSERT_EQ(Load(WritePanorama("loader_from.360", Cube(32))), 0);
    const std::vector<gfx::Texture*> old = Bindings();
    CameraState& c = view->camera;
    c.mode = LinkPending;
    c.linkYaw = -20;
    c.linkPitch = 0;
    c.linkFov = 0;  // can never be reached by zooming in
    c.startYaw = 90;
    c.startPitch = 10;
    c.startFov = 60;
    int uploads = 0;
    system->afterUpload = [&] {
        if (++uploads <= 6) {
            EXPECT_EQ(Bindings(), old) << uploads;  // the old panorama stays to the last image
        }
    };
    EXPECT_EQ(Load(WritePanorama("loader_to.360", Cube(32))), 0);
    EXPECT_EQ(c.mode, Idle);
    EXPECT_EQ(c.yaw, 90.0);
    EXPECT_DOUBLE_EQ(c.fov, 60.0);
    for (int tile = 0; tile < 6; ++tile)
        EXPECT_EQ(view->tiles.tileTexture[tile],
                  view->tiles.imageTexture[view->tiles.tileImage[tile]].get());
    EXPECT_NE(Bindings(), old);
}

//----------------------------------------------------------------------------------------------
// The pipeline of workers
//----------------------------------------------------------------------------------------------

// Threads of this process now (the pipeline's workers among them while a load runs).
int ThreadsNow() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    int threads = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "Threads: %d", &threads) == 1)
            break;
    }
    if (f)
        std::fclose(f);
    return threads;
}

// The threads once those that have been joined are gone from the count: the kernel wakes the
// joining thread a moment before it stops counting the thread that ended. A thread still
// running keeps the count up for the whole second.
int ThreadsAfterJoins(int expected) {
    int threads = ThreadsNow();
    for (int i = 0; i < 100 && threads != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        threads = ThreadsNow();
    }
    return threads;
}

// A JPEG whose header is whole (its size can be read) but whose data stops short.
std::vector<uint8_t> TruncatedJpeg(int side) {
    std::vector<uint8_t> bytes = Jpeg(side, side);
    // Up to the first byte after the start-of-scan header.
    for (size_t i = 2; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            bytes.resize(i + 2 + (size_t(bytes[i + 2]) << 8 | bytes[i + 3]) + 1);
            break;
        }
    }
    jpeg::Header header;
    EXPECT_TRUE(jpeg::ReadHeader(bytes.data(), bytes.size(), &header));
    EXPECT_EQ(header.width, side);
    return bytes;
}

// The faces of a panorama file, as the loader reads them, with a record of which faces the
// workers obtained and a gate that holds one face back until others have been obtained.
class WatchedSource final : public FaceSource {
  public:
    WatchedSource(const PanoramaFixture& fixture) {
        layout.tileCount = 6;
        layout.imageCount = static_cast<int32_t>(fixture.images.size());
        layout.firstShowCount = 1;
        layout.border = 2;
        const int32_t cube[6] = {3, 1, 5, 4, 0, 2};
        std::copy(cube, cube + 6, layout.tileImage);
        for (size_t k = 0; k < fixture.images.size(); ++k) {
            layout.offsets[k] = static_cast<int32_t>(block.size());
            block.insert(block.end(), fixture.images[k].begin(), fixture.images[k].end());
        }
        layout.offsets[fixture.images.size()] = static_cast<int32_t>(block.size());
        inner = std::make_unique<JpegFaceSource>(block, layout);
    }
    int32_t SideHint(int k) const override { return inner->SideHint(k); }
    FaceStatus Obtain(int k, DecodedImage* image, std::string* why = nullptr) const override {
        if (k == heldFace) {
            // Held until the faces after it are in, and Release when asked for (or ten seconds
            // have passed).
            std::unique_lock<std::mutex> lock(mutex);
            released = changed.wait_for(lock, std::chrono::seconds(10), [&] {
                for (int later = k + 1; later < layout.imageCount; ++later) {
                    if (!obtained[later])
                        return false;
                }
                return !holdUntilReleased || releasedByTest;
            });
        }
        bool failNow = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            failNow =
                k == heldFace && heldFirstResult != FaceStatus::Decoded && times[k] < heldFailures;
        }
        const FaceStatus status = failNow ? heldFirstResult : inner->Obtain(k, image, why);
        {
            std::lock_guard<std::mutex> lock(mutex);
            obtained[k] = true;
            ++times[k];
            ++obtainCount;
        }
        changed.notify_all();
        return status;
    }
    int Obtained() const {
        std::lock_guard<std::mutex> lock(mutex);
        return obtainCount;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            releasedByTest = true;
        }
        changed.notify_all();
    }
    int TimesObtained(int k) const {
        std::lock_guard<std::mutex> lock(mutex);
        return times[k];
    }

    PanoramaLayout layout;
    std::vector<uint8_t> block;
    std::unique_ptr<JpegFaceSource> inner;
    int heldFace = -1;
    // What the held face's first heldFailures obtainings give (Decoded: the face itself).
    FaceStatus heldFirstResult = FaceStatus::Decoded;
    int heldFailures = 1;
    bool holdUntilReleased = false;
    mutable bool released = false;

  private:
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable bool obtained[kMaxPanoramaImages] = {};
    mutable int times[kMaxPanoramaImages] = {};
    bool releasedByTest = false;
    mutable int obtainCount = 0;
};

// Sets the pipeline's width for one test.
struct Workers {
    explicit Workers(int count) { SetLoadWorkerCount(count); }
    ~Workers() { SetLoadWorkerCount(0); }
};

TEST_F(PanoramaLoader, FaceFailingWhileLaterFacesAreDecodedStopsCleanly) {
    const Workers workers(4);
    PanoramaFixture fixture = Cube(32);
    fixture.images[2] = TruncatedJpeg(32);
    WatchedSource source(fixture);
    source.heldFace = 2;  // fails only once faces 3 to 5 have been decoded
    StartRenderer();
    const int threadsBefore = ThreadsNow();
    EXPECT_EQ(LoadPanoramaFaces(*view, source.layout, source), 0);
    EXPECT_TRUE(source.released) << "faces 3 to 5 were never decoded while face 2 was pending";
    EXPECT_EQ(LastLoadPipelineShape().workers, 4);
    // Faces 0 and 1 shown, nothing of the rest; no texture made for a face after the failure.
    EXPECT_NE(Image(0), nullptr);
    EXPECT_NE(Image(1), nullptr);
    for (int k = 2; k < 6; ++k)
        EXPECT_EQ(Image(k), nullptr) << k;
    EXPECT_EQ(view->tiles.loadProgress, 33);
    EXPECT_TRUE(UnshownTexturesReleased()) << "a texture made for a face not shown is held";
    EXPECT_TRUE(BindingsAlive());
    // The workers are gone with the load.
    EXPECT_EQ(ThreadsAfterJoins(threadsBefore), threadsBefore)
        << "worker threads outlived the load";
}

TEST_F(PanoramaLoader, QuitDuringTheLoadEndsTheWorkers) {
    const Workers workers(2);
    WatchedSource source(Cube(32));
    StartRenderer();
    const int threadsBefore = ThreadsNow();
    int uploads = 0;
    system->afterUpload = [&] {
        if (++uploads == 1)
            view->quitSeen = true;  // the pump has taken the quit message
    };
    EXPECT_EQ(LoadPanoramaFaces(*view, source.layout, source), 0);
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(Image(1), nullptr);
    EXPECT_EQ(ThreadsAfterJoins(threadsBefore), threadsBefore)
        << "worker threads outlived the quit";
    // Nothing goes on behind the loader's back: no face is obtained after it has returned.
    const int obtained = source.Obtained();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.Obtained(), obtained) << "a worker still obtains faces after the quit";
}

TEST_F(PanoramaLoader, NewerLoadStopsTheOlderPipelineAtOnce) {
    // One worker and two face buffers: while the first face is uploaded, the worker has at most
    // the next one in hand. A load started from inside (a key's reload) ends the older one's
    // pipeline: it obtains no face beyond those, and shows none after the newer load.
    const Workers workers(1);
    WatchedSource older(Cube(32));
    PanoramaFixture newerFaces = Cube(32);
    newerFaces.images[0] = Jpeg(32, 32, 0xF0F0F0);
    WatchedSource newer(newerFaces);
    StartRenderer();
    int uploads = 0;
    int olderObtained = 0;
    system->afterUpload = [&] {
        if (++uploads != 1)
            return;
        EXPECT_EQ(LoadPanoramaFaces(*view, newer.layout, newer), 0);
        olderObtained = older.Obtained();
    };
    EXPECT_EQ(LoadPanoramaFaces(*view, older.layout, older), 0);
    EXPECT_LE(olderObtained, 3) << "the older load went on obtaining faces";
    EXPECT_EQ(older.Obtained(), olderObtained) << "the older load obtained faces after the newer";
    EXPECT_EQ(newer.Obtained(), 6);
    // The newer panorama is the one shown, every face of it.
    ASSERT_NE(Image(0), nullptr);
    EXPECT_NEAR(Image(0)->uploads[0].rows[2], 0xF0, 8);
    for (int k = 0; k < 6; ++k)
        EXPECT_NE(Image(k), nullptr) << k;
    EXPECT_TRUE(BindingsAlive());
    EXPECT_TRUE(UnshownTexturesReleased());
}

TEST_F(PanoramaLoader, FaceOutOfMemoryBesideOthersNarrowsThePipelineAndEveryFaceIsShown) {
    // Face 2's buffer cannot be had while faces 3 to 5 hold theirs: it is obtained again once
    // fewer faces are held, and the load ends as any other, every face shown.
    const Workers workers(3);
    WatchedSource source(Cube(32));
    source.heldFace = 2;
    source.heldFirstResult = FaceStatus::NoMemory;
    StartRenderer();
    EXPECT_EQ(LoadPanoramaFaces(*view, source.layout, source), 0);
    EXPECT_TRUE(source.released);
    EXPECT_TRUE(view->unshownPanorama.empty()) << view->unshownPanorama;
    EXPECT_EQ(source.TimesObtained(2), 2);
    for (int k = 0; k < 6; ++k)
        EXPECT_NE(Image(k), nullptr) << k;
    EXPECT_EQ(view->tiles.loadProgress, 100);
    const LoadPipelineShape shape = LastLoadPipelineShape();
    EXPECT_EQ(shape.buffers, 4);
    EXPECT_LT(shape.buffersInTheEnd, shape.buffers);
    EXPECT_GE(shape.buffersInTheEnd, 1);
    EXPECT_TRUE(BindingsAlive());
    EXPECT_TRUE(UnshownTexturesReleased());
}

TEST_F(PanoramaLoader, FaceOutOfMemoryAloneStopsTheLoadWithoutAFatalEnd) {
    // A face that cannot be had even with no other face held stops the load there: the faces
    // before it stay, the renderer stays up.
    const Workers workers(1);
    WatchedSource source(Cube(32));
    source.heldFace = 5;
    source.heldFirstResult = FaceStatus::NoMemory;
    source.heldFailures = 1000;
    StartRenderer();
    EXPECT_EQ(LoadPanoramaFaces(*view, source.layout, source), 0);
    EXPECT_TRUE(view->renderDevice.d3dXReady);
    EXPECT_NE(view->unshownPanorama.find("image 5: not enough memory"), std::string::npos)
        << view->unshownPanorama;
    for (int k = 0; k < 5; ++k)
        EXPECT_NE(Image(k), nullptr) << k;
    EXPECT_EQ(Image(5), nullptr);
    EXPECT_TRUE(UnshownTexturesReleased());
}

TEST_F(PanoramaLoader, TextureRefusedForMemoryIsMadeAgainAfterTheTexturesAheadGo) {
    // While face 1 is awaited, the textures of faces 1 to 5 are made ahead; then a key changes
    // the texture format, so none of them fits any more, and the memory is so short that face
    // 1's texture is refused. The textures made ahead go and the buffers of later faces with
    // them, the faces come one at a time, the texture is made again: no fatal end.
    const Workers workers(5);
    WatchedSource source(Cube(32));
    source.heldFace = 1;
    source.holdUntilReleased = true;
    StartRenderer();
    int created = 0;
    bool refuseNext = false;
    system->afterCreate = [&] {
        if (++created == 6) {  // face 0's texture and those of faces 1 to 5
            view->settings.textureFormat = static_cast<int32_t>(gfx::D3DX_SF_R8G8B8);
            refuseNext = true;
            source.Release();
        }
    };
    int aliveBeforeRetry = -1;
    system->createResult = [&] {
        if (refuseNext) {
            refuseNext = false;
            return gfx::DDERR_OUTOFVIDEOMEMORY;
        }
        if (aliveBeforeRetry < 0 && created == 6)
            aliveBeforeRetry = TexturesAlive();
        return gfx::S_OK;
    };
    EXPECT_EQ(LoadPanoramaFaces(*view, source.layout, source), 0);
    EXPECT_TRUE(view->renderDevice.d3dXReady) << "the refused texture ended the renderer";
    EXPECT_TRUE(source.released);
    EXPECT_EQ(aliveBeforeRetry, 1) << "the textures made ahead were held at the retry";
    for (int k = 0; k < 6; ++k)
        EXPECT_NE(Image(k), nullptr) << k;
    EXPECT_EQ(Image(5)->format, gfx::D3DX_SF_R8G8B8);
    EXPECT_EQ(LastLoadPipelineShape().buffersInTheEnd, 1);
    EXPECT_TRUE(UnshownTexturesReleased());
    EXPECT_TRUE(BindingsAlive());
}

TEST_F(PanoramaLoader, FileEndingWhileItsFacesAreReadStopsAtTheFirstFaceCutOff) {
    // The data block is read while the first face decodes. Here the file holds only faces 0 to
    // 2 (it was cut after its size was checked): faces 0 to 2 are shown, face 3 is reported,
    // and no worker waits for bytes that never come.
    const Workers workers(3);
    const WatchedSource whole(Cube(32));
    const PanoramaLayout& layout = whole.layout;
    const std::string path = ScratchPath() + "/loader_cut_while_read.bin";
    std::FILE* written = std::fopen(path.c_str(), "wb");
    ASSERT_NE(written, nullptr);
    std::vector<uint8_t> rest(whole.block.begin() + layout.offsets[1],
                              whole.block.begin() + layout.offsets[3]);
    WriteScrambled(rest.data(), 1, rest.size(), written);
    std::fclose(written);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> block(whole.block.size());
    std::copy(whole.block.begin(), whole.block.begin() + layout.offsets[1], block.begin());
    BlockBeingRead reading(file, &block, static_cast<size_t>(layout.offsets[1]));
    const JpegFaceSource source(block, layout, &reading);
    StartRenderer();
    EXPECT_EQ(LoadPanoramaFaces(*view, layout, source), 0);
    std::fclose(file);
    for (int k = 0; k < 3; ++k)
        EXPECT_NE(Image(k), nullptr) << k;
    for (int k = 3; k < 6; ++k)
        EXPECT_EQ(Image(k), nullptr) << k;
    EXPECT_NE(view->unshownPanorama.find("image 3 cannot be decoded: its bytes could not be read"),
              std::string::npos)
        << view->unshownPanorama;
    EXPECT_TRUE(view->renderDevice.d3dXReady);
    EXPECT_TRUE(UnshownTexturesReleased());
}

TEST_F(PanoramaLoader, ReloadHoldsAtMostOneTextureMoreThanThePanoramaHasImages) {
    // Face 0 of the reload comes last of all, so the window's thread waits for it with every
    // other face ready: the textures of the panorama on screen are replaced slot by slot, and
    // no more than seven textures exist at any time.
    WatchedSource first(Cube(32));
    StartRenderer();
    ASSERT_EQ(LoadPanoramaFaces(*view, first.layout, first), 0);
    ASSERT_EQ(TexturesAlive(), 6);
    const Workers workers(5);
    WatchedSource again(Cube(32));
    again.heldFace = 0;
    int most = 0;
    system->afterCreate = [&] { most = std::max(most, TexturesAlive()); };
    system->afterUpload = system->afterCreate;
    ASSERT_EQ(LoadPanoramaFaces(*view, again.layout, again), 0);
    EXPECT_TRUE(again.released);
    EXPECT_GT(most, 6);
    EXPECT_LE(most, 7);
    EXPECT_EQ(TexturesAlive(), 6);
    EXPECT_TRUE(BindingsAlive());
}

// Each step of the order below waits this long for the one before it: a guard against the hang
// the test is about, far beyond what a step takes on a loaded machine under a sanitizer.
constexpr std::chrono::seconds kHangGuard{30};

// The faces of a cube for one worker, timed so that face 0 becomes ready while the window's
// thread is away from the pipeline (reading a face header to make a texture ahead), and the
// worker then holds face 1 until face 0 is on screen: no further announcement comes, so a
// window's thread that waits for one instead of looking at the slots again never goes on.
class AnnouncedWhileLookingAhead final : public FaceSource {
  public:
    explicit AnnouncedWhileLookingAhead(const WatchedSource& faces) : faces_(faces) {}
    int32_t SideHint(int k) const override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The first reading of face 0 sizes the pipeline; the second is the look-ahead.
        if (k == 0 && ++zeroHints_ == 2) {
            lookingAhead_ = true;
            changed_.notify_all();
            if (!changed_.wait_for(lock, kHangGuard, [&] { return onFaceOne_; }))
                timedOut_ = true;
            return 0;  // nothing more to look ahead at
        }
        return faces_.SideHint(k);
    }
    FaceStatus Obtain(int k, DecodedImage* image, std::string* why = nullptr) const override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            bool held = true;
            if (k == 0)
                held = changed_.wait_for(lock, kHangGuard, [&] { return lookingAhead_; });
            if (k == 1) {
                onFaceOne_ = true;
                changed_.notify_all();
                held = changed_.wait_for(lock, kHangGuard, [&] { return shown_; });
            }
            timedOut_ = timedOut_ || !held;
        }
        return faces_.Obtain(k, image, why);
    }
    void FaceZeroShown() {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_ = true;
        changed_.notify_all();
    }
    bool TimedOut() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return timedOut_;
    }

  private:
    const WatchedSource& faces_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable int zeroHints_ = 0;
    mutable bool lookingAhead_ = false, onFaceOne_ = false, shown_ = false, timedOut_ = false;
};

TEST_F(PanoramaLoader, FaceReadyWhileTheWindowThreadLooksAheadIsShownWithoutAnotherAnnouncement) {
    const Workers workers(1);
    const WatchedSource faces(Cube(32));
    AnnouncedWhileLookingAhead source(faces);
    StartRenderer();
    system->afterUpload = [&] { source.FaceZeroShown(); };
    EXPECT_EQ(LoadPanoramaFaces(*view, faces.layout, source), 0);
    EXPECT_FALSE(source.TimedOut()) << "face 0 was shown only after the worker gave up waiting";
    for (int k = 0; k < 6; ++k)
        EXPECT_NE(Image(k), nullptr) << k;
}

TEST_F(PanoramaLoader, FaceThatFailsToDecodeLeavesZoomRangeAndGeometryAlone) {
    // The second face's header claims 4096 pixels (9 zoom steps and mip levels), its data is
    // cut short: the load stops there, and only the first face's 64 pixels count.
    PanoramaFixture fixture = Cube(64);
    fixture.images[1] = TruncatedJpeg(4096);
    view->camera.mode = Idle;
    EXPECT_EQ(Load(WritePanorama("loader_undecodable.360", fixture)), 0);
    EXPECT_EQ(view->camera.zoomStepCount, 7);
    EXPECT_FALSE(view->settings.useMipmaps);
    EXPECT_NEAR(view->camera.minFov, 39.5978, 1e-4);
    EXPECT_EQ(view->tiles.decodeSize, 64);
    EXPECT_EQ(view->tiles.imageSize, 64);
    EXPECT_FLOAT_EQ(view->tiles.drawnTiles[4].vertex[0].u, 2.0f / 64);
    EXPECT_NE(Image(0), nullptr);
    EXPECT_EQ(Image(1), nullptr);
    EXPECT_TRUE(UnshownTexturesReleased()) << "a texture made for a face not shown is held";
}

// A 26-image panorama whose tiles show images 0 to 25 (the inverted triangles repeat 16 to 19).
PanoramaFixture TwentySixImages(int side) {
    PanoramaFixture fixture;
    fixture.extended = true;
    fixture.tileCount = 26;
    fixture.imageCount = 26;
    for (int t = 0; t < 26; ++t)
        fixture.tileImage.push_back(t);
    fixture.images.assign(26, Jpeg(side, side));
    return fixture;
}

// Ids of the textures the panorama holds now.
std::vector<int> HeldTextureIds(const View360& view) {
    std::vector<int> ids;
    for (const auto& texture : view.tiles.imageTexture) {
        if (texture)
            ids.push_back(static_cast<const FakeTexture*>(texture.get())->id);
    }
    return ids;
}

bool Released(const testing::GfxLog& log, int id) {
    return std::find(log.calls.begin(), log.calls.end(), "release texture " + std::to_string(id)) !=
           log.calls.end();
}

TEST_F(PanoramaLoader, PhotoFacesAskedForAgainAfterTheirRowsWentAreMadeFromTheFileOnceMore) {
    // A photo streamed through its ring of rows: once its first full face has a texture, a key
    // changes the texture format, so the faces prepared for the old one are asked for again,
    // long after the rows they were made from are gone. They come from the photo decoded once
    // more, not as faces without memory that end the load.
    const int width = 2048, height = 1024;
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t((x ^ y) & 0xFF);
        }
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), width, height, width * 3, 85, &jpg));
    const std::string path = ScratchPath() + "/streamed.jpg";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(jpg.data(), 1, jpg.size(), f), jpg.size());
        std::fclose(f);
    }
    StartRenderer();
    size_t fullFaces = 0;
    system->afterCreate = [&] {
        // The photo's own first light is of smaller faces: the full ones are of 512.
        if (system->createdWidths.back() == 512 && ++fullFaces == 1)
            view->settings.textureFormat = static_cast<int32_t>(gfx::D3DX_SF_R8G8B8);
    };
    EXPECT_EQ(Load(path), 0);
    EXPECT_TRUE(view->unshownPanorama.empty()) << view->unshownPanorama;
    ASSERT_EQ(view->tiles.tileCount, 6);
    for (int k = 0; k < 6; ++k) {
        ASSERT_NE(Image(k), nullptr) << k;
        EXPECT_EQ(Image(k)->Width(), 512u) << k;
    }
    EXPECT_EQ(Image(5)->format, gfx::D3DX_SF_R8G8B8);
    EXPECT_LT(LastLoadPipelineShape().facesPreparedAhead, 6) << "no face was asked for again";
}

TEST_F(PanoramaLoader, WalkFromTwentySixImagesToACubeReleasesEveryOldTexture) {
    ASSERT_EQ(Load(WritePanorama("loader_walk_26.360", TwentySixImages(16))), 0);
    ASSERT_EQ(HeldTextureIds(*view).size(), 26u);
    CameraState& c = view->camera;
    for (bool straight : {true, false}) {
        SCOPED_TRACE(straight ? "arriving straight" : "arriving turned");
        if (!straight) {
            ASSERT_EQ(Load(WritePanorama("loader_walk_26.360", TwentySixImages(16))), 0);
        }
        const std::vector<int> before = HeldTextureIds(*view);
        // The textures held at the first upload after the switch-over (arriving straight, that
        // is after face 0): the old area's beyond the cube's six images are gone, those of
        // slots 1 to 5 stay until their new faces arrive.
        std::vector<int> atSwitch;
        system->afterUpload = [&] {
            if (c.mode != LinkPending && atSwitch.empty())
                atSwitch = HeldTextureIds(*view);
        };
        c.mode = LinkPending;
        c.linkYaw = 10;
        c.linkFov = 40;
        c.startYaw = straight ? 0 : 45;
        c.startPitch = 0;
        c.startFov = 70;
        ASSERT_EQ(Load(WritePanorama("loader_walk_cube.360", Cube(16))), 0);
        system->afterUpload = nullptr;
        if (straight) {
            ASSERT_EQ(atSwitch.size(), 6u);
            EXPECT_EQ(std::vector<int>(atSwitch.begin() + 1, atSwitch.end()),
                      std::vector<int>(before.begin() + 1, before.begin() + 6));
        }
        EXPECT_EQ(HeldTextureIds(*view).size(), 6u);
        for (int k = 6; k < kMaxTiles; ++k)
            EXPECT_EQ(view->tiles.imageTexture[k], nullptr) << k;
        for (int id : before)
            EXPECT_TRUE(Released(*log, id)) << "texture " << id << " of the old area is held";
        EXPECT_TRUE(BindingsAlive());
    }
}

TEST_F(PanoramaLoader, ReleasingThePanoramaReleasesTexturesBeyondItsImageCount) {
    ASSERT_EQ(Load(WritePanorama("loader_release_26.360", TwentySixImages(16))), 0);
    const std::vector<int> held = HeldTextureIds(*view);
    view->tiles.imageCount = 6;  // as after a cube's header took effect
    view->ReleasePanoramaTextures();
    EXPECT_TRUE(HeldTextureIds(*view).empty());
    for (int id : held)
        EXPECT_TRUE(Released(*log, id)) << id;
    for (gfx::Texture* bound : view->tiles.tileTexture)
        EXPECT_EQ(bound, nullptr);
}

// The field of view of each frame's panorama pass, from its projection (fovy = aspect x fov).
std::vector<double> PanoramaFovs(const testing::FakeRecord& record, double aspect) {
    std::vector<double> fovs;
    for (const auto& [type, m] : record.transforms) {
        if (type != gfx::D3DTRANSFORMSTATE_PROJECTION)
            continue;
        const double fovy = 2.0 * std::atan(1.0 / m.m[1][1]);
        fovs.push_back(fovy / (aspect * 0.017453292));
    }
    return fovs;
}

TEST_F(PanoramaLoader, WalkSwitchOverNarrowsTheViewThenWidensToTheArrivalView) {
    ASSERT_EQ(Load(WritePanorama("loader_fov_from.360", Cube(32))), 0);
    CameraState& c = view->camera;
    c.mode = LinkPending;
    c.fov = 60;
    c.linkYaw = 20;
    c.linkPitch = 0;
    c.linkFov = 40;
    c.startYaw = 0;
    c.startPitch = 0;
    c.startFov = 70;
    record->transforms.clear();
    ASSERT_EQ(Load(WritePanorama("loader_fov_to.360", Cube(32))), 0);
    const std::vector<double> fovs = PanoramaFovs(*record, view->renderDevice.aspect);
    // Until the switch-over the view only narrows towards the link; the first frame below the
    // link's field of view is the first over the new area: 0.05 ^ 0.4 of the arrival view,
    // widened by at most one frame's step (0.05 s at 20 x a second).
    const double narrowest = std::pow(0.05, c.zoomOutTime) * 70.0;
    ASSERT_GT(c.zoomOutTime, 0.0);
    const auto first = std::find_if(fovs.begin(), fovs.end(), [&](double f) { return f < 39.9; });
    ASSERT_NE(first, fovs.end()) << "no frame was drawn after the switch-over";
    EXPECT_GE(*first, narrowest - 1e-3);
    EXPECT_LE(*first, narrowest * std::pow(20.0, c.maxStep) + 1e-3);
    for (auto f = fovs.begin(); f != first; ++f)
        EXPECT_GE(*f, 40.0 - 1e-3) << "a frame before the switch-over went past the link's view";
    // From there it only widens, and ends at the arrival view.
    for (auto f = first; f + 1 != fovs.end(); ++f)
        EXPECT_LE(*f, *(f + 1) + 1e-9);
    EXPECT_NEAR(fovs.back(), 70.0, 1e-3);
    EXPECT_DOUBLE_EQ(c.fov, 70.0);
}

}  // namespace
}  // namespace zelvo

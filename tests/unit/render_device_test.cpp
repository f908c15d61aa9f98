// The renderer's lifecycle on the recording graphics layer: the context ladder, the device
// list, the fixed states, the UI image fallbacks, the lost-device decisions, the release order
// and the fatal end with exit code -1 read back from the real message queue (SDL's dummy
// video driver gives the queue without a display).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "support/fake_gfx.h"
#include "support/fake_viewer.h"
#include "support/quit_message.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;
using testing::FakeGfx;
using testing::kNoQuit;
using testing::MakeFakeGfx;
using testing::TakeQuitCode;

// Writes a small grey JPEG of the size.
void WriteJpeg(const fs::path& path, int width, int height) {
    // Three bytes per pixel, all 128, so 200 x 150 takes 90000 bytes. Casting the width first
    // makes the whole product a size_t.
    std::vector<uint8_t> rgb(size_t(width) * height * 3, 128);
    std::vector<uint8_t> out;
    // The row stride is width * 3, so the rows carry no padding. ASSERT_* returns from this helper
    // only and needs it to return void; the calling test goes on after a failure.
    ASSERT_TRUE(jpeg::EncodeRgb(rgb.data(), width, height, width * 3, 90, &out));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

// Shared fixture for the renderer tests. The viewer takes over the fake's graphics system, while
// the fake's script, record and log stay reachable here: a test steers the layer through the
// script, calls the viewer, then reads what reached the layer from the record and the log.
class RenderDeviceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing::StartDisplaylessVideo()); }
    static void TearDownTestSuite() { platform::ShutdownVideo(); }

    // The folder comes first, because Reset clears it and the UI images are written below dir_.
    void SetUp() override {
        folder_.emplace("render_device", testing::ScratchFolder::Enter::Yes, ZELVO_TEST_OUTPUT);
        dir_ = folder_->Path();
        Reset();
    }
    // The viewer goes before its folder. Draining the queue last keeps a quit message left by one
    // test from being read as the result of the next.
    void TearDown() override {
        view_.reset();
        folder_.reset();
        TakeQuitCode();
    }

    // A new viewer on a new fake, in an empty directory, with an empty queue.
    void Reset() {
        // The old viewer is destroyed while the fake it was built on is still in place. Tests that
        // loop call Reset on each pass, so counts and recorded attempts start from zero every
        // time.
        view_.reset();
        TakeQuitCode();
        folder_->Clear();
        fake_ = MakeFakeGfx();
        // Only the system moves into the viewer. A script changed after this line still steers it,
        // which the tests rely on when they set refusals after Reset.
        view_ = std::make_unique<View360>(std::move(fake_.system));
        view_->window.rect = platform::Rect{0, 0, 1280, 1024};
    }

    void WriteUiImages() {
        for (const char* name :
             {"ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg", "ui_keyboard.jpg"})
            WriteJpeg(dir_ / name, 200, 150);
    }
    // Counts log lines equal to the whole text, so "release context" is not found inside a longer
    // entry. The comparison adds 0 or 1.
    size_t Count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : fake_.log->calls)
            n += c == call;
        return n;
    }

    std::optional<testing::ScratchFolder> folder_;
    fs::path dir_;
    FakeGfx fake_;
    // Declared after fake_, so it is also destroyed before it when the fixture itself goes.
    std::unique_ptr<View360> view_;
};

//----------------------------------------------------------------------------------------------
// The context ladder
//----------------------------------------------------------------------------------------------

struct Attempt {
    uint32_t width, height, bits;
};
// The expected attempts in order: colour depth drops first, then the size. After two refusals, for
// example, the third attempt is 1024 x 768 at 16 bits.
const Attempt kLadder[5] = {
    {1280, 1024, 32}, {1280, 1024, 16}, {1024, 768, 16}, {800, 600, 16}, {640, 480, 16}};

TEST_F(RenderDeviceTest, FullScreenWalksDownTheLadderUntilAnAttemptSucceeds) {
    // Zero to four refusals end on a working rung; five exhaust the ladder.
    for (int refusals = 0; refusals <= 5; ++refusals) {
        SCOPED_TRACE("refusals " + std::to_string(refusals));
        Reset();
        WriteUiImages();
        view_->settings.screenBits = 32;
        int attempt = 0;
        // The counter moves only on a refusal, and every refusal has its own code. With two
        // refusals the answers are 0x88760100, 0x88760101 and then S_OK, which makes three
        // attempts. Distinct codes let the test tell which failure InitD3DX hands back.
        fake_.script->createContext = [&](const gfx::ContextParams&) {
            return attempt < refusals ? gfx::hr(0x88760100 + attempt++) : gfx::S_OK;
        };
        const HRESULT r = view_->InitD3DX();

        const auto& attempts = fake_.record->contextAttempts;
        // One attempt more than the refusals, capped at the five rungs: 0 gives 1, 4 gives 5, and
        // 5 still gives 5. This is an ASSERT because the loop below indexes kLadder by attempt.
        ASSERT_EQ(attempts.size(), size_t(std::min(refusals + 1, 5)));
        for (size_t i = 0; i < attempts.size(); ++i) {
            EXPECT_EQ(attempts[i].flags, gfx::D3DX_CONTEXT_FULLSCREEN);
            EXPECT_EQ(attempts[i].width, kLadder[i].width);
            EXPECT_EQ(attempts[i].height, kLadder[i].height);
            EXPECT_EQ(attempts[i].colorBits, kLadder[i].bits);
            EXPECT_EQ(attempts[i].deviceIndex, -1);
        }
        // The setting follows the rung reached, so a single refusal turns 32 into 16, and it stays
        // 16 when every rung fails.
        EXPECT_EQ(view_->settings.screenBits, refusals == 0 ? 32 : 16);
        if (refusals < 5) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(view_->renderDevice.d3dXReady);
            EXPECT_EQ(TakeQuitCode(), kNoQuit);
        } else {
            EXPECT_EQ(r, gfx::hr(0x88760104));  // the last refusal, passed through
            EXPECT_FALSE(view_->renderDevice.d3dXReady);
            EXPECT_EQ(view_->renderDevice.context, nullptr);
            EXPECT_EQ(TakeQuitCode(), -1);
        }
        // Window.rect stays as it was, whatever size the context took.
        EXPECT_EQ(view_->window.rect.right, 1280);
        EXPECT_EQ(view_->window.rect.bottom, 1024);
    }
}

TEST_F(RenderDeviceTest, WindowedMakesExactlyOneAttemptAtTheWindowSize) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "accepted");
        Reset();
        WriteUiImages();
        view_->settings.fullScreen = false;
        // The origin is not zero, so the size must come from differences: 330 - 10 = 320 and 260 -
        // 20 = 240. Taking right and bottom as the size would give 330 x 260 and fail.
        view_->window.rect = platform::Rect{10, 20, 330, 260};
        fake_.script->createContext = [&](const gfx::ContextParams&) {
            return refused ? gfx::DDERR_INVALIDMODE : gfx::S_OK;
        };
        const HRESULT r = view_->InitD3DX();
        ASSERT_EQ(fake_.record->contextAttempts.size(), 1u);
        const gfx::ContextParams& p = fake_.record->contextAttempts[0];
        EXPECT_EQ(p.flags, 0u);
        EXPECT_EQ(p.width, 320u);
        EXPECT_EQ(p.height, 240u);
        EXPECT_EQ(p.colorBits, gfx::D3DX_DEFAULT);
        // With no ladder in a window, the first refusal is final and its code is returned
        // unchanged.
        EXPECT_EQ(r, refused ? gfx::DDERR_INVALIDMODE : 0);
        EXPECT_EQ(TakeQuitCode(), refused ? -1 : kNoQuit);
    }
}

TEST_F(RenderDeviceTest, DeviceListIsBuiltOnceAndTheChosenDeviceIsCopied) {
    WriteUiImages();
    ASSERT_EQ(view_->InitD3DX(), 0);
    RenderDevice& rd = view_->renderDevice;
    EXPECT_EQ(rd.deviceCount, 2u);
    ASSERT_EQ(rd.deviceDescs.size(), 2u);
    EXPECT_STREQ(rd.deviceDescs[1].driverText, "Fake display 1");
    EXPECT_EQ(rd.deviceIndex, -1);
    EXPECT_STREQ(rd.currentDevice.driverText, "Fake display 0");
    // The two listed devices are described first, by index. The third query asks for the default
    // device, since deviceIndex is still -1.
    EXPECT_EQ(fake_.record->descriptionQueries, (std::vector<uint32_t>{0, 1, gfx::D3DX_DEFAULT}));

    // The N key steps the device, then the renderer goes down and up again.
    rd.deviceIndex = 1;
    // The release must leave deviceIndex and the list alone, because the next start picks its
    // device from them.
    view_->ReleaseRenderer();
    ASSERT_EQ(view_->InitD3DX(), 0);
    EXPECT_EQ(fake_.record->deviceCountCalls, 1);
    // Still three queries after two starts: the second start takes the description of device 1
    // from the stored list instead of asking again.
    EXPECT_EQ(fake_.record->descriptionQueries.size(), 3u);
    EXPECT_STREQ(rd.currentDevice.driverText, "Fake display 1");
    EXPECT_EQ(fake_.record->contextAttempts.back().deviceIndex, 1);
}

//----------------------------------------------------------------------------------------------
// The renderer's own start
//----------------------------------------------------------------------------------------------

TEST_F(RenderDeviceTest, InitRendererSetsTheFixedStatesAndLoadsTheUiImages) {
    WriteUiImages();
    // An arbitrary marker: the 3 has to reappear below as the value of stage states 17, 16 and 18.
    view_->settings.filter = 3;
    ASSERT_EQ(view_->InitD3DX(), 0);
    using P = std::pair<uint32_t, uint32_t>;
    // Whole vectors are compared, so a state added, dropped, repeated or moved fails the test as
    // much as a wrong value does.
    EXPECT_EQ(
        fake_.record->renderStates,
        (std::vector<P>{{7, 0}, {22, 2}, {27, 0}, {15, 0}, {4, 1}, {26, 0}, {29, 0}, {137, 0}}));
    EXPECT_EQ(fake_.record->stageStates, (std::vector<P>{{1, 2}, {17, 3}, {16, 3}, {18, 3}}));
    EXPECT_EQ(fake_.record->clears, 1);
    // Height over width of the device's viewport, 480 / 640 = 0.75. The window rectangle would
    // give 1024 / 1280 = 0.8, so the check also shows which size the renderer uses.
    EXPECT_DOUBLE_EQ(view_->renderDevice.aspect, 480.0 / 640.0);
    EXPECT_EQ(view_->renderDevice.viewport.width, 640u);
    // Four colour-keyed textures without mip levels, 256 a side for 200 x 150 pictures.
    ASSERT_EQ(fake_.record->surfaces.size(), 4u);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(view_->uiImages.width[slot], 256);
        EXPECT_EQ(view_->uiImages.height[slot], 256);
        ASSERT_NE(view_->uiImages.texture[slot], nullptr);
        EXPECT_TRUE(fake_.record->surfaces[slot].colorKeyBlack);
    }
    // No built-in picture was asked for, so all four textures came from the files.
    EXPECT_TRUE(fake_.record->resources.empty());
    // Nothing to show and no Package: the thumbnail chooser opens.
    EXPECT_TRUE(view_->settings.showThumbnails);
}

TEST_F(RenderDeviceTest, MissingUiFilesFallBackToTheBuiltInPictures) {
    // Reset empties the folder and no images are written here, so each pass has to turn to the
    // built-in pictures.
    for (bool resourcesWork : {true, false}) {
        SCOPED_TRACE(resourcesWork ? "built-in pictures" : "nothing");
        Reset();
        fake_.script->resource = resourcesWork ? gfx::S_OK : gfx::E_FAIL;
        ::testing::internal::CaptureStderr();
        const HRESULT r = view_->InitD3DX();
        // Taken before the branch, so the capture ends in both passes and the next one can start
        // its own.
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (resourcesWork) {
            EXPECT_EQ(r, 0);
            // One request per slot, in slot order; the ids do not ascend.
            EXPECT_EQ(fake_.record->resources, (std::vector<uint32_t>{106, 105, 108, 107}));
            EXPECT_EQ(view_->uiImages.width[3], 256);
            EXPECT_EQ(TakeQuitCode(), kNoQuit);
        } else {
            EXPECT_EQ(r, gfx::E_FAIL);
            // The first picture that cannot be loaded ends the start: 106 is asked for and the
            // other three are not.
            EXPECT_EQ(fake_.record->resources, (std::vector<uint32_t>{106}));
            EXPECT_NE(err.find("View360::InitRenderer - LoadBitmap"), std::string::npos);
            EXPECT_EQ(view_->uiImages.texture[0], nullptr);
            EXPECT_FALSE(view_->renderDevice.d3dXReady);
            EXPECT_EQ(TakeQuitCode(), -1);
        }
    }
}

TEST_F(RenderDeviceTest, EveryStartFailureIsFatalWithItsLabel) {
    // One way to break the start, the label expected on stderr and the result expected from
    // InitD3DX. The arrange member is a plain function pointer, so its lambdas cannot capture
    // anything.
    struct Case {
        const char* label;
        HRESULT expected;
        void (*arrange)(testing::FakeScript&);
    };
    // Calls with a result of their own pass it through. A missing device, D3D or DirectDraw object
    // carries no code, so those rows expect E_FAIL.
    const Case cases[] = {
        {"View360::InitD3DX - D3DXInitialize", gfx::hr(0x88760001),
         [](testing::FakeScript& s) { s.initialize = gfx::hr(0x88760001); }},
        {"View360::InitD3DX - GetD3DDevice", gfx::E_FAIL,
         [](testing::FakeScript& s) { s.noDevice = true; }},
        {"View360::InitD3DX - GetD3D", gfx::E_FAIL, [](testing::FakeScript& s) { s.noD3D = true; }},
        {"View360::InitD3DX - GetDD", gfx::E_FAIL,
         [](testing::FakeScript& s) { s.noDirectDraw = true; }},
        {"View360::InitD3DX - D3DXCreateContextEx", gfx::D3DXERR_NODIRECT3DDEVICEAVAILABLE,
         [](testing::FakeScript& s) {
             // Refuses every attempt, so the expected code holds however many the ladder makes.
             s.createContext = [](const gfx::ContextParams&) {
                 return gfx::D3DXERR_NODIRECT3DDEVICEAVAILABLE;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        WriteUiImages();
        // Must follow Reset, which replaces the script and would discard the fault.
        c.arrange(*fake_.script);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(view_->InitD3DX(), c.expected);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.label), std::string::npos) << err;
        EXPECT_FALSE(view_->renderDevice.d3dXReady);
        // Holds for the later faults too: where only D3D or DirectDraw is missing, the device must
        // not stay behind after the failed start.
        EXPECT_EQ(view_->renderDevice.device, nullptr);
        EXPECT_EQ(TakeQuitCode(), -1);
        if (c.expected == gfx::D3DXERR_NODIRECT3DDEVICEAVAILABLE) {
            EXPECT_NE(err.find("No suitable 3D device found.  Try enabling the reference "
                               "rasterizer."),
                      std::string::npos);
        }
    }
    // Without a started context the renderer refuses to initialise.
    Reset();
    ::testing::internal::CaptureStderr();
    // Called directly on a fresh viewer, which skips InitD3DX and leaves d3dXReady false.
    EXPECT_EQ(view_->InitRenderer(), gfx::E_FAIL);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("View360::InitRenderer - !d3dXReady"),
              std::string::npos);
    EXPECT_EQ(TakeQuitCode(), -1);
}

//----------------------------------------------------------------------------------------------
// Loss and release
//----------------------------------------------------------------------------------------------

TEST_F(RenderDeviceTest, LostDeviceIsRebuiltOnlyWhenTheCooperativeLevelAllows) {
    // A cooperative level, whether it leads to a rebuild, and what RecoverLostDevice then returns.
    struct Case {
        HRESULT level;
        bool rebuilt;
        HRESULT result;
    };
    // Three outcomes. Success codes, including 1, and a changed display mode lead to a rebuild.
    // The two exclusive-mode codes return 0 without a rebuild, so the caller sees no error. The
    // remaining failures are handed back as they came.
    const Case cases[] = {
        {gfx::S_OK, true, 0},
        {1, true, 0},
        {gfx::DDERR_WRONGMODE, true, 0},
        {gfx::DDERR_NOEXCLUSIVEMODE, false, 0},
        {gfx::DDERR_EXCLUSIVEMODEALREADYSET, false, 0},
        {gfx::DDERR_SURFACELOST, false, gfx::DDERR_SURFACELOST},
        {gfx::E_FAIL, false, gfx::E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        Reset();
        WriteUiImages();
        ASSERT_EQ(view_->InitD3DX(), 0);
        // Set after the start, so it affects the recovery alone; the count below confirms that the
        // level is tested once.
        fake_.script->cooperativeLevel = c.level;
        EXPECT_EQ(view_->RecoverLostDevice(), c.result);
        EXPECT_EQ(fake_.record->cooperativeTests, 1);
        // The start makes one context and a rebuild makes a second, after releasing the first.
        // Without a rebuild the first context is kept.
        EXPECT_EQ(Count("create context"), c.rebuilt ? 2u : 1u);
        EXPECT_EQ(Count("release context"), c.rebuilt ? 1u : 0u);
        // Even a level returned as an error leaves the renderer marked ready and posts no quit
        // message.
        EXPECT_TRUE(view_->renderDevice.d3dXReady);
        EXPECT_EQ(TakeQuitCode(), kNoQuit);
    }
    // A rebuild that cannot start again ends the program with its failure.
    Reset();
    WriteUiImages();
    ASSERT_EQ(view_->InitD3DX(), 0);
    // Swapped in after a good start, so only the attempts of the rebuild are refused.
    fake_.script->createContext = [](const gfx::ContextParams&) { return gfx::DDERR_INVALIDMODE; };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(view_->RecoverLostDevice(), gfx::DDERR_INVALIDMODE);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(view_->renderDevice.d3dXReady);
    EXPECT_EQ(TakeQuitCode(), -1);
}

TEST_F(RenderDeviceTest, ReleaseGoesInItsFixedOrderAndIsSafeTwice) {
    WriteUiImages();
    ASSERT_EQ(view_->InitD3DX(), 0);
    RenderDevice& rd = view_->renderDevice;
    // The UI textures' ids are read from the fake, so the expected order below follows the slots
    // whatever numbers they got.
    std::vector<int> ui;
    for (auto& t : view_->uiImages.texture)
        ui.push_back(static_cast<testing::FakeTexture*>(t.get())->id);

    // Two panorama images bound to three tiles, and one thumbnail in the catalogue.
    gfx::SurfaceDesc desc;
    desc.caps = gfx::DDSCAPS_TEXTURE;
    desc.width = desc.height = 64;
    // The images own their textures and the tiles hold bare pointers to them. Tiles 0 and 2 share
    // image 0, so a release that went by tile would show up as an extra or repeated entry in the
    // log.
    view_->tiles.imageCount = 2;
    view_->tiles.tileCount = 3;
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(rd.ddraw->CreateSurface(desc, &view_->tiles.imageTexture[i]), 0);
    view_->tiles.tileTexture[0] = view_->tiles.imageTexture[0].get();
    view_->tiles.tileTexture[1] = view_->tiles.imageTexture[1].get();
    view_->tiles.tileTexture[2] = view_->tiles.imageTexture[0].get();
    view_->catalogue.entries.resize(1);
    view_->catalogue.count = 1;
    ASSERT_EQ(rd.ddraw->CreateSurface(desc, &view_->catalogue.entries[0].thumbnail), 0);

    // Drops the entries from the start and from the surfaces made above, leaving the release alone
    // in the log.
    fake_.log->calls.clear();
    EXPECT_EQ(view_->ReleaseRenderer(), 0);
    // The surfaces made after the four UI textures are numbered 5, 6 and 7. The panorama's images
    // go while the context still exists; the UI textures and the thumbnail follow it, and the
    // library is shut down last.
    const std::vector<std::string> expected = {
        "release texture 5",
        "release texture 6",  // the panorama's images
        "release context",
        "release texture " + std::to_string(ui[0]),
        "release texture " + std::to_string(ui[1]),
        "release texture " + std::to_string(ui[2]),
        "release texture " + std::to_string(ui[3]),
        "release texture 7",  // the thumbnail, with the catalogue
        "uninitialize"};
    EXPECT_EQ(fake_.log->calls, expected);
    // These pointers own nothing, so they have to be cleared or they would point at the released
    // images.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(view_->tiles.tileTexture[i], nullptr);
    EXPECT_EQ(rd.device, nullptr);
    EXPECT_EQ(rd.ddraw, nullptr);
    EXPECT_EQ(rd.d3d, nullptr);
    EXPECT_FALSE(rd.d3dXReady);
    // The device list survives a release.
    EXPECT_EQ(rd.deviceDescs.size(), 2u);

    fake_.log->calls.clear();
    // The second call finds no texture or context left to release and logs the shutdown call
    // alone.
    EXPECT_EQ(view_->ReleaseRenderer(), 0);
    EXPECT_EQ(fake_.log->calls, (std::vector<std::string>{"uninitialize"}));
}

}  // namespace
}  // namespace zelvo

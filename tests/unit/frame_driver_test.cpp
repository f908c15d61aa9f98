// The frame driver and the main loop on the recording graphics double, with the real clocks
// and the real message queue: the idle switch to the automatic rotation, the cursor timer, the
// screen saver's change of panorama, the frame-rate window, the vertical-sync flag of
// presenting, the quit handling of the loop, and the generator that draws the automatic
// rotation's targets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/view360.h"
#include "support/fake_viewer.h"
#include "support/install_sandbox.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

class FrameDriver : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(testing::StartDisplaylessVideo()); }
    static void TearDownTestSuite() { platform::ShutdownVideo(); }
    void SetUp() override {
        testing::DrainMessages();
        view = testing::ViewerOnFake(&fake);
        view->camera.restWhenStill = false;
    }
    void TearDown() override {
        view.reset();
        testing::DrainMessages();
    }
    static uint32_t Now() { return platform::GetTickCount(); }

    testing::FakeGfx fake;
    std::unique_ptr<View360> view;
};

TEST_F(FrameDriver, FiveSecondsWithoutActivityStartTheRotationOnlyInRelativeXY) {
    struct Case {
        int32_t mode;
        uint32_t idleMs;
        int32_t after;
    };
    const Case cases[] = {
        {RelativeXY, 6000, Automatic}, {RelativeXY, 4000, RelativeXY},
        {Absolute, 60000, Absolute},   {RelativeX, 60000, RelativeX},
        {Idle, 60000, Idle},
    };
    for (const Case& c : cases) {
        view->camera.mode = c.mode;
        view->input.lastActivityTime = Now() - c.idleMs;
        ASSERT_GE(view->RenderFrame(), 0);
        EXPECT_EQ(view->camera.mode, c.after) << "mode " << c.mode << " idle " << c.idleMs;
    }
    // An unset timer starts at the first frame.
    view->camera.mode = RelativeXY;
    view->input.lastActivityTime = 0;
    view->RenderFrame();
    EXPECT_EQ(view->camera.mode, RelativeXY);
    EXPECT_NE(view->input.lastActivityTime, 0u);
}

TEST_F(FrameDriver, TheCursorGoesASecondAfterTheLastMoveOnceLoaded) {
    struct Case {
        int32_t progress;
        uint32_t sinceMoveMs;
        bool shownAfter;
    };
    for (const Case& c : {Case{100, 1500, false}, Case{99, 1500, true}, Case{0, 60000, true},
                          Case{100, 500, true}}) {
        view->input.cursorShown = true;
        view->tiles.loadProgress = c.progress;
        view->input.lastMouseTime = Now() - c.sinceMoveMs;
        view->RenderFrame();
        EXPECT_EQ(view->input.cursorShown, c.shownAfter)
            << "progress " << c.progress << ", " << c.sinceMoveMs << " ms";
    }
}

TEST_F(FrameDriver, FrameRateIsMeasuredOverHalfSecondWindows) {
    FrameClock& f = view->frameClock;
    const double t = view->ClockSeconds();
    f.rateWindowStart = t - 0.6;
    f.framesInWindow = 11;
    f.frameRate = 0;
    view->RenderFrame();
    EXPECT_NEAR(f.frameRate, 12 / 0.6, 1.0);
    EXPECT_EQ(f.framesInWindow, 0);
    const double rate = f.frameRate;
    view->RenderFrame();  // within the new window
    EXPECT_EQ(f.frameRate, rate);
    EXPECT_EQ(f.framesInWindow, 1);
}

TEST_F(FrameDriver, PresentsWithoutWaitingForTheDisplayUnlessVerticalSyncIsOn) {
    view->settings.verticalSync = false;
    view->RenderFrame();
    view->settings.verticalSync = true;
    view->RenderFrame();
    EXPECT_EQ(fake.record->presentFlags, (std::vector<uint32_t>{gfx::D3DX_UPDATE_NOVSYNC, 0u}));
}

TEST_F(FrameDriver, TheScreenSaverChangesOnlyToAnotherOfTwoOrMoreEntries) {
    testing::ScratchFolder folder("zelvo-frames", testing::ScratchFolder::Enter::Yes);
    for (const char* name : {"a.360", "b.360"})
        testing::WriteFile(folder.Path() + "/" + name, testing::Panorama());
    auto list = [this](std::vector<const char*> names) {
        Catalogue& c = view->catalogue;
        c.entries.clear();
        c.entries.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i)
            std::snprintf(c.entries[i].name, kMaxPath, "%s", names[i]);
        c.count = static_cast<int32_t>(names.size());
        c.built = true;
    };
    auto elapse = [this](double seconds) {
        view->saverCycle.lastSwitch = view->ClockSeconds() - seconds;
    };
    SaverCycle& s = view->saverCycle;
    s.intervalSec = 5.0;
    std::snprintf(view->currentPanorama.name, kMaxPath, "%s", "a.360");

    // One entry: the period restarts, nothing is loaded.
    list({"a.360"});
    elapse(6);
    view->RenderFrame();
    EXPECT_STREQ(view->currentPanorama.name, "a.360");
    EXPECT_GT(s.lastSwitch, view->ClockSeconds() - 1);

    // Within the period nothing changes; after it, another entry is entered, and the time
    // spent loading is no frame time.
    list({"a.360", "b.360"});
    elapse(4);
    view->RenderFrame();
    EXPECT_STREQ(view->currentPanorama.name, "a.360");
    for (int tries = 0; tries < 4 && !std::strcmp(view->currentPanorama.name, "a.360"); ++tries) {
        elapse(6);
        view->RenderFrame();  // the first pick of a run is random: it may be the one shown
    }
    EXPECT_STREQ(view->currentPanorama.name, "b.360");
    EXPECT_EQ(view->tiles.tileCount, 6);
    EXPECT_EQ(view->frameClock.delta, 0.0);
}

TEST_F(FrameDriver, TheLoopEndsOnTheQuitMessageAndKeepsItsCode) {
    view->input.cursorShown = false;
    platform::PostQuitMessage(-1);
    view->Run();
    EXPECT_TRUE(view->quitSeen);
    EXPECT_EQ(view->quitCode, -1);
    EXPECT_TRUE(fake.record->presentFlags.empty()) << "a frame ran after the quit";
    EXPECT_TRUE(view->input.cursorShown) << "the cursor stays hidden after the loop";

    // Once the quit was seen the pump says "stop" at once, and again.
    EXPECT_FALSE(view->PumpMessages());
    EXPECT_FALSE(view->PumpMessages());
}

TEST_F(FrameDriver, SmoothRandomAveragesFourDrawsOfTheGenerator) {
    // floor of the mean of four signed upper halves of the state, step after step, from a
    // state worked out by hand from the generator's formula.
    view->randomState = 0x12345678u;
    const int16_t expected[6] = {10595, 17892, -3221, 5465, -213, -19337};
    for (int16_t e : expected)
        EXPECT_EQ(view->SmoothRandom(), e);
    EXPECT_EQ(view->randomState, 0x85DE7719u);
}

}  // namespace
}  // namespace zelvo

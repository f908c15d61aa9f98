// The start of a program whose Package names no start panorama, with real windows (a preview
// parent is a window of the display): the viewer opens on the thumbnails, the full-screen
// screen saver changes panorama every 300 s, the preview every 5 s with textures of 128 in a
// parent narrower than 256 pixels; each picks a panorama of the folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "app/view360.h"
#include "support/install_sandbox.h"
#include "support/scratch_folder.h"

namespace zelvo {
namespace {

class StartPanorama : public ::testing::Test {
  protected:
    // The video stays up to the end of the process: shut down, SDL unloads the X libraries
    // it opened, and what they leave allocated could no longer be told from the program's own.
    static void SetUpTestSuite() {
        ASSERT_TRUE(platform::InitVideo()) << "these tests need a display (DISPLAY)";
    }
};

TEST_F(StartPanorama, APackageWithoutOneSetsTheRunModesTimersAndPicks) {
    testing::ScratchFolder folder("zelvo-start", testing::ScratchFolder::Enter::Yes);
    for (const char* name : {"a.360", "b.360"})
        testing::WriteFile(folder.Path() + "/" + name, testing::Panorama());
    unsetenv("ZELVO_SAVER_INTERVAL_FOR_TESTS");
    struct Case {
        const char* what;
        bool saver;
        int parentWidth;  // 0: none
        double interval;
        int32_t textureSize;
        bool thumbnails;
    };
    const Case cases[] = {
        {"viewer", false, 0, 0.0, -1, true},
        {"full-screen saver", true, 0, 300.0, -1, false},
        {"preview 200 wide", true, 200, 5.0, 128, false},
        {"preview 256 wide", true, 256, 5.0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        View360 view(nullptr);
        view.runMode.screenSaver = c.saver;
        view.settings.textureSize = -1;
        platform::WindowHandle parent = nullptr;
        if (c.parentWidth) {
            parent = platform::CreatePopupWindow("preview", c.parentWidth, 150);
            ASSERT_NE(parent, nullptr);
        }
        view.ChoosePackagedStartPanorama(parent != nullptr, parent);
        EXPECT_EQ(view.saverCycle.intervalSec, c.interval);
        EXPECT_EQ(view.settings.textureSize, c.textureSize);
        EXPECT_EQ(view.settings.showThumbnails, c.thumbnails);
        if (!c.saver) {
            const std::string picked = view.currentPanorama.name;
            EXPECT_TRUE(picked == "a.360" || picked == "b.360") << "picked \"" << picked << "\"";
        }
        if (parent)
            platform::DestroyWindow(parent);
    }
}

}  // namespace
}  // namespace zelvo

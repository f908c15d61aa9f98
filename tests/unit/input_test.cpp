// The viewer window's message handler on a real viewer object: the unlock code of the expert
// keys, the cursor block against the numeric pad, wheel steps and their ends, Page Up/Down
// targets, the grid moves at the ends of the list, Escape's cases, the screen-saver endings, the
// input held back while a load runs, and the option keys. Quit and close requests are read back
// from the real message queue (SDL with its display-less video driver).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/view360.h"
#include "nav/input.h"
#include "support/fake_viewer.h"

namespace zelvo {
namespace {

using namespace platform;

// Compares field by field, so a setting missing from this list could change without the tests
// noticing; a new option has to be added here as well.
bool SameSettings(const ViewerSettings& a, const ViewerSettings& b) {
    return a.fullScreen == b.fullScreen && a.screenBits == b.screenBits &&
           a.verticalSync == b.verticalSync && a.showFrameRate == b.showFrameRate &&
           a.dithering == b.dithering && a.filter == b.filter && a.anisotropy == b.anisotropy &&
           a.textureFormat == b.textureFormat && a.textureSize == b.textureSize &&
           a.useMipmaps == b.useMipmaps && a.showHelp == b.showHelp &&
           a.exitReminder == b.exitReminder && a.showThumbnails == b.showThumbnails &&
           a.showDiagnostics == b.showDiagnostics;
}

// Messages go straight into the handler of v, while the handler's own requests travel through the
// real queue and are read back with Posted(). The queue is shared by the tests of the process, but
// each test has a fixture object, and so a viewer, of its own.
class InputTest : public ::testing::Test {
  protected:
    // The queue needs the video subsystem; the dummy driver needs no display.
    static void SetUpTestSuite() { ASSERT_TRUE(testing::StartDisplaylessVideo()); }
    // ExpertKeyTest inherits both suite functions, so the video subsystem is started and shut down
    // once for each of the two suites and has to start again after a shutdown.
    static void TearDownTestSuite() { ShutdownVideo(); }

    // Requests left over from an earlier test would be counted in this one, so the queue is
    // emptied first. The progress of 100 stands for a finished load; from 1 to 99 the handler
    // holds back Enter and clicks.
    void SetUp() override {
        Drain();
        v.camera.mode = RelativeXY;
        v.tiles.loadProgress = 100;
    }

    // Every message waiting in the queue, taken out.
    static std::vector<Message> Drain() {
        std::vector<Message> out;
        Message m;
        while (PeekMessage(&m))
            out.push_back(m);
        return out;
    }
    // The handler's requests since the last look: quit with code 0, close.
    struct Requests {
        int quits = 0;
        int closes = 0;
    };
    // Empties the queue while counting, so a second call straight after gives zeros; a test that
    // needs both counts has to take them from one call. Messages of other kinds are thrown away.
    static Requests Posted() {
        Requests r;
        for (const Message& m : Drain()) {
            if (m.message == WM_QUIT) {
                EXPECT_EQ(m.wParam, 0u);
                ++r.quits;
            }
            if (m.message == WM_CLOSE)
                ++r.closes;
        }
        return r;
    }

    // Calls the handler directly and returns when it is done, so its effects on v can be checked
    // at once, without a message loop.
    void Send(uint32_t message, uint32_t wParam = 0, int32_t lParam = 0) {
        v.HandleWindowMessage(Message{message, wParam, lParam});
    }
    // The extended bit tells the cursor block from the numeric pad, which shares its key codes.
    // Left at false, a cursor or page key counts as one from the pad.
    void Key(uint32_t code, bool extended = false) {
        Send(WM_KEYDOWN, code, extended ? kExtendedKeyBit : 0);
    }
    // Sends each character as a key code. That works for digits and capital letters, whose key
    // codes equal their ASCII values; a lower-case letter would name some other key.
    void Type(const char* keys) {
        for (const char* p = keys; *p; ++p)
            Key(static_cast<uint8_t>(*p));
    }
    // The delta travels as a signed 16-bit number in the upper half of wParam. Going through
    // uint16_t first keeps the sign bits out of the rest: -120 becomes 0xFF88 and then 0xFF880000.
    void Wheel(int delta) {
        Send(WM_MOUSEWHEEL, static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16);
    }
    void Move(int x, int y) { Send(WM_MOUSEMOVE, 0, MakeLParam(x, y)); }

    // The typed form of the unlock code in force.
    static std::string Code() {
        // Four bytes are taken by count, since nothing here promises a terminator behind the code.
        return std::string(reinterpret_cast<const char*>(UnlockCode()), 4);
    }

    View360 v{nullptr};
};

//----------------------------------------------------------------------------------------------
// The unlock code
//----------------------------------------------------------------------------------------------

TEST(UnlockCode, ParsesFourDigitsOrLetters) {
    struct Case {
        const char* text;
        bool ok;
        const char* code;
    };
    // Letters have to come out in capitals, because that is how key codes arrive. The last text
    // has four bytes, so its length alone does not rule it out: its first two bytes are neither
    // digits nor letters. It is written in two pieces because the hex escape would otherwise take
    // in the digits 12.
    const Case cases[] = {
        {"3947", true, "3947"},
        {"ab12", true, "AB12"},
        {"ZZZZ", true, "ZZZZ"},
        {"394", false, ""},
        {"39477", false, ""},
        {"39 7", false, ""},
        {"", false, ""},
        {nullptr, false, ""},
        {"\xC2\xB0"
         "12",
         false, ""},
    };
    for (const Case& c : cases) {
        uint8_t code[4] = {};
        EXPECT_EQ(ParseUnlockCode(c.text, code), c.ok) << (c.text ? c.text : "(null)");
        if (c.ok) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(code), 4), c.code);
        }
    }
}

TEST(UnlockCode, DefaultsTo3947) {
    uint8_t code[4];
    // An unset variable gives null, which the parser refuses, so the test goes on. It also goes on
    // when the variable holds something that is no code; the default is then expected as well.
    if (ParseUnlockCode(getenv("ZELVO_UNLOCK_CODE"), code))
        GTEST_SKIP() << "ZELVO_UNLOCK_CODE names another code";
    EXPECT_EQ(std::memcmp(UnlockCode(), "3947", 4), 0);
}

TEST_F(InputTest, DigitRowUnlocksExpertKeysNumericPadDoesNot) {
    const std::string code = Code();
    // The same keys on the numeric pad (0x60 + digit) do not count.
    for (char c : code)
        Key(c >= '0' && c <= '9' ? VK_NUMPAD0 + (c - '0') : c, false);
    EXPECT_FALSE(v.input.expertKeys);
    // A key between the four breaks the sequence.
    Type(code.substr(0, 2).c_str());
    // The last four keys are now the second character, Shift and the two remaining ones, which is
    // not the code. Shift types nothing but takes a place in the sequence all the same.
    Key(VK_SHIFT);
    Type(code.substr(2).c_str());
    EXPECT_FALSE(v.input.expertKeys);
    // Keys typed before do not matter; the unlock stays for the run.
    Type("QX");
    // Only the latest four keys are compared, so the Q and X before them have already dropped out.
    Type(code.c_str());
    EXPECT_TRUE(v.input.expertKeys);
    Type("12345");
    EXPECT_TRUE(v.input.expertKeys);
}

TEST_F(InputTest, ExpertKeysDoNothingUntilUnlocked) {
    const ViewerSettings before = v.settings;
    // With an empty device list N does nothing even when unlocked, so the check on deviceIndex
    // would prove nothing.
    v.renderDevice.deviceCount = 2;
    for (uint32_t key :
         {uint32_t{'N'}, uint32_t{'W'}, uint32_t{'S'}, uint32_t{'B'}, uint32_t{'V'}, uint32_t{'D'},
          uint32_t{'C'}, uint32_t{'F'}, uint32_t{'M'}, uint32_t{'T'}, uint32_t{'U'}, VK_F2})
        Key(key);
    EXPECT_TRUE(SameSettings(before, v.settings));
    EXPECT_EQ(v.renderDevice.deviceIndex, -1);
    EXPECT_EQ(v.camera.mode, RelativeXY);

    // The counter-check: after the code two of the same keys take effect, so it was the lock that
    // held them back before.
    Type(Code().c_str());
    Key(VK_F2);
    EXPECT_TRUE(v.settings.showDiagnostics);
    Key('V');
    EXPECT_TRUE(v.settings.verticalSync);
}

//----------------------------------------------------------------------------------------------
// Cursor block, wheel, zoom
//----------------------------------------------------------------------------------------------

TEST_F(InputTest, PageKeysNeedTheExtendedBitAndStopAtTheZoomRange) {
    v.camera.minFov = 18.5866;
    v.camera.maxFov = 100.3889;
    v.camera.fov = 80.0;
    v.camera.zoomTarget = 0.0;

    // Without the extended bit neither the target nor the zoom time may change; both still hold
    // their starting 0.
    Key(VK_PRIOR, false);  // the numeric pad's 9
    EXPECT_EQ(v.camera.zoomTarget, 0.0);
    EXPECT_EQ(v.input.lastZoomTime, 0u);

    Key(VK_PRIOR, true);
    // One press narrows the view by about 5 percent, from 80 to 76 degrees. The factor used for
    // Page Down is the reciprocal, giving about 84.2. Both start from fov, which stays at 80 here,
    // and not from the target of the press before.
    EXPECT_DOUBLE_EQ(v.camera.zoomTarget, 80.0 * 0.949999988079071);
    EXPECT_NE(v.input.lastZoomTime, 0u);
    EXPECT_NE(v.input.lastActivityTime, 0u);
    Key(VK_NEXT, true);
    EXPECT_DOUBLE_EQ(v.camera.zoomTarget, 80.0 * 1.0526315921561542);

    // A step from the end would leave the range: 18.5866 * 0.95 is about 17.66, so the target is
    // held at minFov. At the other end 100.3889 * 1.0526 is about 105.7 and is held at maxFov.
    v.camera.fov = v.camera.minFov;
    Key(VK_PRIOR, true);
    EXPECT_EQ(v.camera.zoomTarget, v.camera.minFov);
    v.camera.fov = v.camera.maxFov;
    Key(VK_NEXT, true);
    EXPECT_EQ(v.camera.zoomTarget, v.camera.maxFov);
}

TEST_F(InputTest, NumericPadCursorKeysAndOtherKeysAreNoActivity) {
    for (uint32_t key : {VK_HOME, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN, VK_SPACE, uint32_t{'A'},
                         uint32_t{'R'}, uint32_t{'Q'}}) {
        // Reset before each key, so that a stamp made by one key cannot hide or stand in for the
        // result of the next.
        v.input.lastActivityTime = 0;
        Key(key, false);
        EXPECT_EQ(v.input.lastActivityTime, 0u) << key;
    }
    for (uint32_t key : {VK_HOME, VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN}) {
        v.input.lastActivityTime = 0;
        Key(key, true);
        EXPECT_NE(v.input.lastActivityTime, 0u) << key;
    }
}

TEST_F(InputTest, WheelMovesWholeStepsWithinTheRange) {
    struct Case {
        int32_t step, count;
        int delta;
        int32_t expected;
    };
    // A step takes a full 120, and the division drops the remainder towards zero: 60 and -119 move
    // nothing, 360 moves three. The result is held between 0 and count - 1, so 1 with -480 gives 1
    // - 4 = -3 and ends at 0, and 5 with 240 under a count of 7 ends at 6.
    const Case cases[] = {
        {2, 9, 120, 3}, {2, 9, -120, 1}, {2, 9, 60, 2},   {2, 9, -119, 2}, {2, 9, 360, 5},
        {8, 9, 120, 8}, {0, 9, -120, 0}, {1, 9, -480, 0}, {5, 7, 240, 6},  {6, 8, 120, 7},
    };
    for (const Case& c : cases) {
        v.camera.zoomStep = c.step;
        v.camera.zoomStepCount = c.count;
        v.camera.zoomTarget = 0.0;
        v.input.lastZoomTime = 0;
        // Set for each case so that the last check shows a wheel message ending the automatic
        // rotation, even one too small to move a step.
        v.camera.mode = Automatic;
        Wheel(c.delta);
        EXPECT_EQ(v.camera.zoomStep, c.expected) << c.step << " by " << c.delta;
        // The target follows the step even when the step stayed at its end.
        EXPECT_DOUBLE_EQ(v.camera.zoomTarget, FovFromFocal(kFocalLengths[c.expected], 36.0));
        EXPECT_NE(v.input.lastZoomTime, 0u);
        EXPECT_EQ(v.camera.mode, RelativeXY);
    }
}

TEST_F(InputTest, MouseMovesToNewPositionsAreActivity) {
    v.camera.mode = Automatic;
    // A new viewer's recorded position is (0, 0), so this is no movement: the mouse time is
    // stamped, but the rotation goes on and no activity is noted.
    Move(0, 0);  // the recorded position
    EXPECT_EQ(v.camera.mode, Automatic);
    EXPECT_EQ(v.input.lastActivityTime, 0u);
    EXPECT_NE(v.input.lastMouseTime, 0u);
    // The negative y checks that coordinates are read from lParam as signed 16-bit values; read as
    // unsigned, -3 would become 65533.
    Move(5, -3);
    EXPECT_EQ(v.camera.mode, RelativeXY);
    EXPECT_EQ(v.input.lastMouseX, 5);
    EXPECT_EQ(v.input.lastMouseY, -3);
    EXPECT_NE(v.input.lastActivityTime, 0u);
    EXPECT_EQ(Posted().quits, 0);
}

//----------------------------------------------------------------------------------------------
// Screen saver
//----------------------------------------------------------------------------------------------

TEST_F(InputTest, ScreenSaverEndsOnInput) {
    struct Case {
        uint32_t message;
        uint32_t wParam;
        bool d3dXReady;
        int quits;
    };
    // A size message ends the saver only when d3dXReady is set, which is why it appears twice. The
    // right and middle buttons do not end it.
    const Case cases[] = {
        {WM_KEYDOWN, 'R', false, 1},   {WM_KEYDOWN, VK_SHIFT, false, 1},
        {WM_LBUTTONDOWN, 0, false, 1}, {WM_MOUSEWHEEL, 120u << 16, false, 1},
        {WM_SIZE, 0, false, 0},        {WM_SIZE, 0, true, 1},
        {WM_CLOSE, 0, false, 1},       {WM_RBUTTONDOWN, 0, false, 0},
        {WM_MBUTTONDOWN, 0, false, 0},
    };
    for (const Case& c : cases) {
        View360 saver(nullptr);
        saver.runMode.screenSaver = true;
        saver.renderDevice.d3dXReady = c.d3dXReady;
        saver.settings.showFrameRate = false;
        saver.HandleWindowMessage(Message{c.message, c.wParam, 0});
        EXPECT_EQ(Posted().quits, c.quits) << std::hex << c.message;
        // Keys have no other effect in a screen saver.
        EXPECT_FALSE(saver.settings.showFrameRate);
        // The test set this flag by hand, so it is cleared before the saver's destructor runs and
        // could act on it.
        saver.renderDevice.d3dXReady = false;
    }
}

TEST_F(InputTest, ScreenSaverFirstMouseMoveNeverEndsIt) {
    v.runMode.screenSaver = true;
    // The position differs from the recorded (0, 0), so a plain comparison would end the saver
    // here. The first move therefore has to be told apart from later ones; after it a change of a
    // single pixel is enough.
    Move(100, 100);  // the first move of the run records the position only
    EXPECT_EQ(Posted().quits, 0);
    Move(100, 100);  // unchanged position
    EXPECT_EQ(Posted().quits, 0);
    Move(101, 100);
    EXPECT_EQ(Posted().quits, 1);
    v.camera.mode = Automatic;
    // Outside a screen saver such a move would switch to RelativeXY. Nobody reads the queue after
    // it; SetUp of the next test clears what it left there.
    Move(102, 100);
    EXPECT_EQ(v.camera.mode, Automatic);  // the screen saver keeps rotating
}

TEST_F(InputTest, CloseQuitsTheViewer) {
    Send(WM_CLOSE);
    const Requests r = Posted();
    EXPECT_EQ(r.quits, 1);
    Send(WM_SIZE);
    Send(WM_RBUTTONDOWN);
    EXPECT_EQ(Posted().quits, 0);
}

//----------------------------------------------------------------------------------------------
// Keys everyone has
//----------------------------------------------------------------------------------------------

TEST_F(InputTest, EscapeClosesWhatIsOpenFirst) {
    // A viewer without a Package: no reminder, Escape closes.
    v.settings.showHelp = true;
    // With the help open, Escape only closes the help. The call to Posted() after each step also
    // clears the queue, so each count belongs to one key press.
    Key(VK_ESCAPE);
    EXPECT_FALSE(v.settings.showHelp);
    EXPECT_EQ(Posted().closes, 0);

    v.settings.showThumbnails = true;
    v.catalogue.grid.nextToLoad = 0;  // nothing examined yet: Escape closes
    Key(VK_ESCAPE);
    EXPECT_EQ(Posted().closes, 1);
    EXPECT_TRUE(v.settings.showThumbnails);

    v.catalogue.grid.nextToLoad = 1;
    Key(VK_ESCAPE);
    EXPECT_FALSE(v.settings.showThumbnails);
    EXPECT_EQ(Posted().closes, 0);

    // With the reminder already up, Escape asks to close. Below, without it, a viewer that has no
    // Package asks to close at once.
    v.settings.exitReminder = true;
    Key(VK_ESCAPE);
    EXPECT_EQ(Posted().closes, 1);

    v.settings.exitReminder = false;
    Key(VK_ESCAPE);
    EXPECT_EQ(Posted().closes, 1);
}

TEST_F(InputTest, ToggleKeys) {
    v.settings.showThumbnails = true;
    Key(VK_F1);
    EXPECT_TRUE(v.settings.showHelp);
    EXPECT_FALSE(v.settings.showThumbnails);
    // Opening the help closed the grid, but opening the grid leaves the help on: the F1 that
    // follows switches the help off, not on.
    Key(VK_F9);
    EXPECT_TRUE(v.settings.showThumbnails);
    Key(VK_F1);
    EXPECT_FALSE(v.settings.showHelp);
    EXPECT_TRUE(v.settings.showThumbnails);  // closing the help leaves the grid
    Key('R');
    EXPECT_TRUE(v.settings.showFrameRate);

    struct ModeCase {
        int32_t before, after;
    };
    // A starts the rotation only from RelativeXY. From the other modes listed it goes back to
    // RelativeXY, so a pending link is dropped as well.
    for (const ModeCase& c : {ModeCase{RelativeXY, Automatic}, ModeCase{Automatic, RelativeXY},
                              ModeCase{LinkPending, RelativeXY}, ModeCase{Absolute, RelativeXY}}) {
        v.camera.mode = c.before;
        Key('A');
        EXPECT_EQ(v.camera.mode, c.after) << c.before;
    }
}

TEST_F(InputTest, EnterOpensTheSelectedThumbnailUnlessALoadRuns) {
    v.catalogue.entries.resize(2);
    v.catalogue.count = 2;
    std::strcpy(v.catalogue.entries[1].name, "missing.360");
    v.catalogue.current = 1;
    v.settings.showThumbnails = true;
    // Serves as a marker: opening an entry resets the start view, so a yaw of 40 means nothing was
    // opened and 0 means that it was.
    v.camera.startYaw = 40.0;

    for (int32_t progress : {1, 50, 99}) {
        v.tiles.loadProgress = progress;
        Key(VK_RETURN);
        EXPECT_TRUE(v.settings.showThumbnails) << progress;
        EXPECT_EQ(v.tiles.loadProgress, progress);
    }
    v.tiles.loadProgress = 100;
    // The progress alone cannot show a load that has begun but not yet moved it off 0 or 100, so
    // the handler has to look at this flag too.
    v.input.loadInProgress = true;  // a load at its very start
    Key(VK_RETURN);
    EXPECT_TRUE(v.settings.showThumbnails);

    v.input.loadInProgress = false;
    v.tiles.loadProgress = 0;  // nothing loaded yet: Enter works
    v.camera.mode = Absolute;
    Key(VK_RETURN);
    EXPECT_FALSE(v.settings.showThumbnails);
    EXPECT_EQ(v.camera.startYaw, 0.0);     // the start view was reset
    EXPECT_EQ(v.tiles.loadProgress, 100);  // the load ran (and found no file)
    EXPECT_EQ(v.camera.mode, RelativeXY);
    EXPECT_FALSE(v.input.loadInProgress);
}

TEST_F(InputTest, EnterInAnEmptyGridOpensNothing) {
    v.settings.showThumbnails = true;
    v.tiles.loadProgress = 0;
    Key(VK_RETURN);
    EXPECT_TRUE(v.settings.showThumbnails);
    // A load that runs ends at 100 even when it finds no file, as in the test above, so a progress
    // still at 0 shows that none was started.
    EXPECT_EQ(v.tiles.loadProgress, 0);
}

TEST_F(InputTest, ClicksWaitForTheLoad) {
    // Without links and without a Package a click goes to the next panorama of the folder:
    // the view is reset (the start yaw goes back to 0).
    for (int32_t progress : {1, 99}) {
        // Set again for each pass; a click that got through would leave 0 here.
        v.camera.startYaw = 30.0;
        v.tiles.loadProgress = progress;
        Send(WM_LBUTTONDOWN);
        EXPECT_EQ(v.camera.startYaw, 30.0) << progress;
    }
    v.tiles.loadProgress = 100;
    v.input.loadInProgress = true;
    Send(WM_LBUTTONDOWN);
    EXPECT_EQ(v.camera.startYaw, 30.0);
    v.input.loadInProgress = false;
    Send(WM_LBUTTONDOWN);
    EXPECT_EQ(v.camera.startYaw, 0.0);
}

//----------------------------------------------------------------------------------------------
// Expert keys
//----------------------------------------------------------------------------------------------

class ExpertKeyTest : public InputTest {
  protected:
    // The base has to run first, to clear the queue and set the starting mode. Only then is the
    // code typed, and a failed unlock stops the test before its body runs.
    void SetUp() override {
        InputTest::SetUp();
        Type(Code().c_str());
        ASSERT_TRUE(v.input.expertKeys);
    }
};

TEST_F(ExpertKeyTest, FilterCyclesAndAnisotropyStays) {
    struct Case {
        int32_t before, after;
    };
    // The cycle is 1, 2, 3 and back to 1; a value outside it, such as 7, also goes to 1. Only the
    // step from 2 to 3 sets anisotropy, to 2, so the 16 given here survives the other steps.
    for (const Case& c : {Case{1, 2}, Case{2, 3}, Case{3, 1}, Case{7, 1}}) {
        v.settings.filter = c.before;
        v.settings.anisotropy = 16;
        Key('F');
        EXPECT_EQ(v.settings.filter, c.after);
        EXPECT_EQ(v.settings.anisotropy, c.before == 2 ? 2 : 16);
    }
}

TEST_F(ExpertKeyTest, RotateModeCyclesTheCursorModesOnly) {
    struct Case {
        int32_t before, after;
    };
    for (const Case& c :
         {Case{RelativeXY, Absolute}, Case{Absolute, RelativeX}, Case{RelativeX, RelativeXY},
          Case{Automatic, Automatic}, Case{LinkPending, LinkPending}}) {
        v.camera.mode = c.before;
        Key('C');
        EXPECT_EQ(v.camera.mode, c.after) << c.before;
    }
}

TEST_F(ExpertKeyTest, TextureSizeTogglesBetweenFullAndHalf) {
    v.tiles.decodeSize = 1024;
    struct Case {
        int32_t before, after;
    };
    // Full size is either -1 or the decode size itself, and both go to half, 1024 / 2 = 512. From
    // 512, or from a smaller size such as 256, the key returns to -1.
    for (const Case& c : {Case{-1, 512}, Case{1024, 512}, Case{512, -1}, Case{256, -1}}) {
        v.settings.textureSize = c.before;
        v.camera.mode = Absolute;
        Key('T');
        EXPECT_EQ(v.settings.textureSize, c.after) << c.before;
        // The reload keeps the view and ends in RelativeXY.
        EXPECT_EQ(v.camera.mode, RelativeXY);
    }
}

TEST_F(ExpertKeyTest, ReloadAndRestartKeysWaitForTheLoad) {
    v.input.loadInProgress = true;
    const ViewerSettings before = v.settings;
    // Gives N a list to move through, so that an unchanged deviceIndex is due to the running load
    // and not to missing devices.
    v.renderDevice.deviceCount = 2;
    for (uint32_t key : {uint32_t{'D'}, uint32_t{'M'}, uint32_t{'T'}, uint32_t{'U'}, uint32_t{'N'},
                         uint32_t{'W'}, uint32_t{'S'}, uint32_t{'B'}})
        Key(key);
    EXPECT_TRUE(SameSettings(before, v.settings));
    EXPECT_EQ(v.renderDevice.deviceIndex, -1);
    // Keys that start nothing still work during a load.
    Key('V');
    EXPECT_TRUE(v.settings.verticalSync);

    v.input.loadInProgress = false;
    // The keys from here on follow one another without a reset, so each reload or restart has to
    // leave loadInProgress false, or the next key would be held back.
    Key('D');
    EXPECT_FALSE(v.settings.dithering);
    Key('M');
    EXPECT_EQ(v.settings.textureFormat, 1);
    Key('M');
    EXPECT_EQ(v.settings.textureFormat, 4);
    Key('U');
    EXPECT_FALSE(v.settings.useMipmaps);
    Key('B');
    EXPECT_EQ(v.settings.screenBits, 32);
    Key('W');
    EXPECT_FALSE(v.settings.fullScreen);
}

TEST_F(ExpertKeyTest, NextDeviceWrapsAndNeedsADeviceList) {
    v.renderDevice.deviceCount = 0;
    Key('N');
    EXPECT_EQ(v.renderDevice.deviceIndex, -1);
    v.renderDevice.deviceCount = 2;
    // The index starts at -1, so the first press gives 0, the second 1, and the third wraps back
    // to 0 because the list has two devices.
    for (int32_t expected : {0, 1, 0}) {
        Key('N');
        EXPECT_EQ(v.renderDevice.deviceIndex, expected);
    }
}

TEST(ScreenSize, CyclesThroughTheStandardSizes) {
    auto next = [](int w, int h, int dw, int dh) {
        const Rect r = NextScreenSize(Rect{0, 0, w, h}, Rect{0, 0, dw, dh});
        return std::to_string(r.right) + "x" + std::to_string(r.bottom);
    };
    // The arguments are the present size and then the desktop's. Sizes step down to 640 x 480 and
    // then return to the desktop's size, so the turn ends at 1280 x 1024 on the larger desktop and
    // at 1024 x 768 on the smaller.
    EXPECT_EQ(next(1280, 1024, 1280, 1024), "1024x768");
    EXPECT_EQ(next(1024, 768, 1280, 1024), "800x600");
    EXPECT_EQ(next(800, 600, 1280, 1024), "640x480");
    EXPECT_EQ(next(640, 480, 1280, 1024), "1280x1024");
    EXPECT_EQ(next(1024, 768, 1024, 768), "800x600");
    EXPECT_EQ(next(640, 480, 1024, 768), "1024x768");
    EXPECT_EQ(next(1600, 900, 1280, 1024), "1600x900");  // another width stays
}

//----------------------------------------------------------------------------------------------
// Grid moves
//----------------------------------------------------------------------------------------------

// A grid of n loaded cells, c columns and r rows, selection s and top row f.
void SetGrid(View360& v, int32_t n, uint32_t c, uint32_t r, int32_t s, int32_t f) {
    // Writes the grid's state directly, without a layout or any catalogue entries. firstVisible is
    // the index of a cell and not the number of a row: with 4 columns, 4 means the second row is
    // on top, and -4 puts an empty row above the first.
    v.catalogue.grid.loadedCount = n;
    v.catalogue.grid.columns = c;
    v.catalogue.grid.rows = r;
    v.catalogue.current = s;
    v.catalogue.grid.firstVisible = f;
}

TEST_F(InputTest, GridMovesStayInTheListAndKeepARowInView) {
    // With the grid shown, the cursor and page keys move the selection instead of turning or
    // zooming the view.
    v.settings.showThumbnails = true;
    struct Case {
        const char* what;
        uint32_t key;
        int32_t n;
        uint32_t c, r;
        int32_t s, f;
        int32_t s2, f2;
    };
    // A move that would leave the row or the list keeps the selection, but the view may still
    // scroll: down from 17 would give 21 of 20 cells, so 17 stays while the top goes from 8 to 12.
    // Down from 5 reaches 9 in the bottom row shown, so the top moves to 4. A page is 3 rows of 4,
    // so 1 becomes 13. With 0 columns nothing may change, and no division by the columns may take
    // place.
    const Case cases[] = {
        {"right in a row", VK_RIGHT, 20, 4, 3, 1, 0, 2, 0},
        {"right at a row end", VK_RIGHT, 20, 4, 3, 3, 0, 3, 0},
        {"right at the last cell", VK_RIGHT, 6, 4, 3, 5, 0, 5, 0},
        {"left in a row", VK_LEFT, 20, 4, 3, 2, 0, 1, 0},
        {"left at a row start", VK_LEFT, 20, 4, 3, 4, 0, 4, 0},
        {"up", VK_UP, 20, 4, 3, 9, 4, 5, 0},
        {"up in the first row", VK_UP, 20, 4, 3, 2, 0, 2, -4},
        {"up keeps a shown row", VK_UP, 20, 4, 3, 13, 4, 9, 4},
        {"down", VK_DOWN, 20, 4, 3, 5, 0, 9, 4},
        {"down past the end", VK_DOWN, 20, 4, 3, 17, 8, 17, 12},
        {"down in view", VK_DOWN, 20, 4, 3, 1, 0, 5, 0},
        {"one column: right", VK_RIGHT, 5, 1, 3, 2, 0, 2, 0},
        {"one column: left", VK_LEFT, 5, 1, 3, 2, 0, 2, 0},
        {"before the first layout", VK_DOWN, 5, 0, 0, 0, 0, 0, 0},
        {"before the first layout", VK_UP, 5, 0, 0, 0, 0, 0, 0},
        {"before the first layout", VK_RIGHT, 5, 0, 0, 0, 0, 0, 0},
        {"before the first layout", VK_LEFT, 5, 0, 0, 3, 0, 3, 0},
        {"page down", VK_NEXT, 40, 4, 3, 1, 0, 13, 8},
        {"page up", VK_PRIOR, 40, 4, 3, 13, 12, 1, 0},
        {"page up near the top", VK_PRIOR, 40, 4, 3, 5, 4, 1, -4},
    };
    for (const Case& c : cases) {
        SetGrid(v, c.n, c.c, c.r, c.s, c.f);
        v.input.lastActivityTime = 0;
        // Sent with the extended bit, as from the cursor block; SetGrid has rewritten the grid's
        // state, so the cases do not depend on their order.
        Key(c.key, true);
        EXPECT_EQ(v.catalogue.current, c.s2) << c.what;
        EXPECT_EQ(v.catalogue.grid.firstVisible, c.f2) << c.what;
        EXPECT_EQ(v.input.lastActivityTime, 0u) << c.what;  // grid moves are no activity
    }
}

}  // namespace
}  // namespace zelvo

// The shell's helpers: the command-line splitter, the screen-saver argument table, the random
// generator, focal length and field of view, the next-panorama pick and the starting values
// other parts of the viewer rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run_mode.h"
#include "app/view360.h"

namespace zelvo {
namespace {

// Checks the helpers behind the viewer's start-up by calling them directly, with no window or
// graphics system. Text cases go through small tables or through a wrapper that copies the split
// arguments into strings before freeing the array, so expectations compare plain vectors. The
// View360 cases build the object on a null graphics system and read or set its public fields. The
// panorama picks also depend on g_lastPickedIndex, a global that outlives each viewer, so those
// tests set it to -1 before picking.
std::vector<std::string> Split(const char* text) {
    char** argv = nullptr;
    const int n = SplitCommandLine(text, &argv);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(argv[i]);
    // Text without arguments may yield a null array, so the terminator is checked only when there
    // is an array. Otherwise the entry after the last argument must be null.
    if (argv) {
        EXPECT_EQ(argv[n], nullptr);
    }
    FreeArguments(n, argv);
    return out;
}

TEST(SplitCommandLine, QuotesBlanksAndUnclosedQuotes) {
    // A quote groups blanks only at the start of an argument and only when it is closed: d"e keeps
    // its quote inside the word, and "f keeps the one it opens with. The empty pair still counts
    // as an argument.
    EXPECT_EQ(Split("x  \"b c\" \"\" d\"e \"f"),
              (std::vector<std::string>{"x", "b c", "", "d\"e", "\"f"}));
    // The closing quote ends the argument even with no blank after it, so c becomes an argument of
    // its own.
    EXPECT_EQ(Split("\"a b\"c"), (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(Split("a   "), (std::vector<std::string>{"a"}));     // trailing blanks add none
    EXPECT_EQ(Split("a\tb"), (std::vector<std::string>{"a\tb"}));  // a tab is no blank
    EXPECT_EQ(Split(""), (std::vector<std::string>{}));
}

TEST(SplitCommandLine, NoTextGivesNoArray) {
    // Starts as a non-null junk pointer, so the null check below passes only if the call itself
    // writes the output.
    char** argv = reinterpret_cast<char**>(1);
    EXPECT_EQ(SplitCommandLine(nullptr, &argv), 0);
    EXPECT_EQ(argv, nullptr);
}

TEST(RunMode, ScreenSaverModuleByExtensionInAnyCase) {
    EXPECT_TRUE(IsScreenSaverModule("/home/a/x.scr"));
    EXPECT_TRUE(IsScreenSaverModule("X.SCR"));
    EXPECT_TRUE(IsScreenSaverModule("/p/360x180\xC2\xB0 Hall.Scr"));
    EXPECT_FALSE(IsScreenSaverModule(".scr"));  // a name of 4 characters is no screen saver
    EXPECT_FALSE(IsScreenSaverModule("/usr/bin/zelvo"));
    EXPECT_FALSE(IsScreenSaverModule("x.scr.exe"));
}

TEST(RunMode, ArgumentTable) {
    struct Case {
        const char* tail;
        bool configure, screenSaver, preview;
        uint64_t parent;
    };
    // Anything unrecognised falls back to running the screen saver. Case matters after a slash, so
    // /c configures while /C does not, but -C and a bare C do configure. A preview needs a window
    // number too: /p alone runs the saver full, and 0x2a is read as hexadecimal 42.
    const Case cases[] = {
        {"/s", false, true, false, 0},
        {"/S", false, true, false, 0},
        {"/c", true, false, false, 0},
        {"/c:1234", true, false, false, 0},
        {"/C", false, true, false, 0},
        {"/p 4242", false, true, true, 4242},
        {"/p", false, true, false, 0},
        {"/P 4242", false, true, false, 0},
        {"/x", false, true, false, 0},
        {"-s", false, true, false, 0},
        {"S", false, true, false, 0},
        {"-c", true, false, false, 0},
        {"-C", true, false, false, 0},
        {"c", true, false, false, 0},
        {"C", true, false, false, 0},
        {"", false, true, false, 0},
        {"-root", false, true, false, 0},
        {"hello", false, true, false, 0},
        {"-window-id 77", false, true, true, 77},
        {"-window-id 0x2a", false, true, true, 42},
    };
    for (const Case& c : cases) {
        const SaverArguments a = ParseSaverArguments(c.tail);
        EXPECT_EQ(a.configure, c.configure) << c.tail;
        EXPECT_EQ(a.screenSaver, c.screenSaver) << c.tail;
        EXPECT_EQ(a.hasPreviewParent, c.preview) << c.tail;
        EXPECT_EQ(a.previewParent, c.parent) << c.tail;
    }
}

TEST(RunMode, XscreensaverWindowFromTheEnvironment) {
    // The second argument stands for the environment variable's text; hexadecimal is accepted
    // there as well. The window it names is reported apart from a preview parent, so both flags
    // are checked.
    SaverArguments a = ParseSaverArguments("-root", "0x400007");
    EXPECT_TRUE(a.screenSaver);
    EXPECT_FALSE(a.hasPreviewParent);
    EXPECT_TRUE(a.hasSaverWindow);
    EXPECT_EQ(a.saverWindow, 0x400007u);
    // A preview parent given on the command line wins; junk in the variable is ignored.
    EXPECT_FALSE(ParseSaverArguments("/p 5", "99").hasSaverWindow);
    EXPECT_FALSE(ParseSaverArguments("-root", "junk").hasSaverWindow);
    EXPECT_TRUE(ParseSaverArguments("/c", "99").configure);
}

TEST(FieldOfView, FocalLengthConversions) {
    // The angle is twice the arctangent of half the width over the focal length: 2 * atan(18 / 15)
    // is about 100.39 degrees. A longer focal length gives a narrower view.
    EXPECT_DOUBLE_EQ(FovFromFocal(15, 36), 100.38885502189521);
    EXPECT_DOUBLE_EQ(FovFromFocal(110, 36), 18.5866166815745);
    // Going to an angle and back passes through rounded trigonometry, hence a tolerance instead of
    // equality.
    for (double focal : kFocalLengths)
        EXPECT_NEAR(FocalFromFov(FovFromFocal(focal, 36), 36), focal, 1e-6);
}

TEST(View360Object, ConstructionDefaultsOthersRelyOn) {
    View360 v(nullptr);
    EXPECT_EQ(v.camera.zoomStepCount, 9);
    EXPECT_DOUBLE_EQ(v.camera.maxFov, FovFromFocal(15, 36));
    EXPECT_DOUBLE_EQ(v.camera.minFov, FovFromFocal(110, 36));
    EXPECT_EQ(v.camera.startZoomStep, 2);
    EXPECT_EQ(v.camera.zoomStep, 2);
    EXPECT_DOUBLE_EQ(v.camera.startFov, FovFromFocal(20, 36));
    EXPECT_DOUBLE_EQ(v.camera.fov, v.camera.startFov);
    EXPECT_DOUBLE_EQ(v.camera.wanderFov, v.camera.startFov);
    // This is 0.2 at single precision widened to double, as the next value is for 0.4. The
    // comparison is exact, so a double literal 0.2 in the constructor would fail it.
    EXPECT_EQ(v.camera.zoomInTime, 0.20000000298023224);
    EXPECT_EQ(v.camera.zoomOutTime, 0.4000000059604645);
    EXPECT_EQ(v.camera.mode, Idle);
    EXPECT_EQ(v.settings.filter, 2);
    EXPECT_EQ(v.settings.textureFormat, 4);
    EXPECT_EQ(v.settings.textureSize, 0);
    EXPECT_TRUE(v.settings.dithering);
    EXPECT_TRUE(v.settings.useMipmaps);
    EXPECT_TRUE(v.settings.fullScreen);
    EXPECT_EQ(v.settings.screenBits, 16);
    EXPECT_FALSE(v.settings.verticalSync);
    EXPECT_EQ(v.input.idleDelay, 5000u);
    EXPECT_EQ(v.input.cursorHideDelay, 1000u);
    EXPECT_TRUE(v.input.ignoreFirstMove);
    EXPECT_FALSE(v.input.cursorShown);
    EXPECT_EQ(v.hud.cornerLabelPeriodMs, 10000u);
    EXPECT_EQ(v.hud.loadedBadgeMs, 3000u);
    EXPECT_EQ(v.hud.zoomShownMs, 2000u);
    EXPECT_EQ(v.renderDevice.deviceIndex, -1);
    EXPECT_DOUBLE_EQ(v.frameClock.delta, 0.05);
    EXPECT_EQ(v.catalogue.grid.marginX, 8);
    EXPECT_EQ(v.catalogue.grid.spacing, 4);
    EXPECT_EQ(v.tiles.drawnTiles[0].vertex[3].u, kTriangleMarker);
    // Zero is a fixed point of the generator: shifts and xors of 0 give 0, so every later draw
    // would be 0 too.
    EXPECT_NE(v.randomState, 0u);  // seeded from the tick count
}

TEST(View360Object, NextRandomStepsTheShiftXorGenerator) {
    View360 v(nullptr);
    v.randomState = 0x12345678;
    const uint32_t s = 0x12345678;
    // For this seed the masked xor is 0x1072DACF, which shifts down to 0x1072D. Combined with
    // 0x56780000 it makes the new state 0x5679072D, and the draw is its upper half, 0x5679 or
    // 22137.
    const uint32_t expected = (((s & 0x1FFFF000u) ^ (s >> 3)) >> 12) | (s << 16);
    EXPECT_EQ(v.NextRandom(), static_cast<int16_t>(expected >> 16));
    EXPECT_EQ(v.randomState, expected);
    // Two generators seeded alike draw alike.
    View360 a(nullptr), b(nullptr);
    // Equal sequences show that a draw depends on the viewer's own randomState and on nothing
    // shared between viewers.
    a.randomState = b.randomState = 777;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a.NextRandom(), b.NextRandom());
}

// A catalogue laid out by hand, marked built so that the pick keeps it.
void FillCatalogue(View360* v, int n) {
    v->catalogue.entries.clear();
    for (int i = 0; i < n; ++i) {
        CatalogEntry e;
        std::snprintf(e.name, sizeof e.name, "p%d.360", i);
        // Offsets differ between entries, so a test can tell that a pick takes the offset along
        // with the name.
        e.dataOffset = 10 * i;
        v->catalogue.entries.push_back(std::move(e));
    }
    // The count is a field apart from the vector and has to be set to match it by hand.
    v->catalogue.count = n;
    v->catalogue.built = true;
}

TEST(View360Object, PickNextPanoramaFirstRandomThenInOrder) {
    View360 v(nullptr);
    FillCatalogue(&v, 3);
    g_lastPickedIndex = -1;
    // A state whose first draw is -1: 4294967295 mod 3 = 0.
    uint32_t state = 1;
    // The search ends at state 65535: a draw's bits come almost wholly from the low 16 bits of the
    // old state, and 0xFFFF read as a signed 16-bit number is -1. A signed remainder of -1 by 3
    // would be -1 and no valid index, which is why this draw is the one tested.
    for (;; ++state) {
        View360 probe(nullptr);
        probe.randomState = state;
        if (probe.NextRandom() == -1)
            break;
    }
    v.randomState = state;
    v.PickNextPanorama();
    EXPECT_STREQ(v.currentPanorama.name, "p0.360");
    v.PickNextPanorama();
    EXPECT_STREQ(v.currentPanorama.name, "p1.360");
    EXPECT_EQ(v.currentPanorama.dataOffset, 10u);
    // The first of these two picks reaches p2.360, the last entry; the second has to start over.
    v.PickNextPanorama();
    v.PickNextPanorama();
    EXPECT_STREQ(v.currentPanorama.name, "p0.360");  // wraps
}

TEST(View360Object, PickNextPanoramaWithOneOrNoEntry) {
    View360 v(nullptr);
    FillCatalogue(&v, 1);
    // Forgets the picks of earlier tests, so the first pass takes the first-pick path and the
    // later ones the in-order path. With one entry both must land on index 0.
    g_lastPickedIndex = -1;
    for (int i = 0; i < 3; ++i) {
        v.PickNextPanorama();
        EXPECT_STREQ(v.currentPanorama.name, "p0.360");
    }
    View360 empty(nullptr);
    FillCatalogue(&empty, 0);
    // A name set beforehand shows that picking from an empty catalogue leaves the current panorama
    // untouched.
    std::snprintf(empty.currentPanorama.name, kMaxPath, "%s", "keep.360");
    g_lastPickedIndex = -1;
    empty.PickNextPanorama();
    EXPECT_STREQ(empty.currentPanorama.name, "keep.360");
}

}  // namespace
}  // namespace zelvo

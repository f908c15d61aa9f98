// The heads-up display: the layout of one frame (progress bar, badge timing, zoom indicator and
// its number, frame rate, the corner label's moves and small windows), the fitting of the
// keyboard pages, the fade's grey, and what the drawing hands the graphics layer (checked with
// the recording test double): rectangles that land on the intended pixels under the HUD
// projection, the two blend passes of a masked picture and the states left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/view360.h"
#include "hud/hud.h"
#include "support/fake_gfx.h"

namespace zelvo {
namespace {

using namespace gfx;

// The layout tests set up a View360 without graphics, ask LayoutHud for the sprites of one moment
// and pick them out by their place in the source picture. Time is a millisecond argument, so
// nothing waits and both sides of a limit can be tried. The drawing tests let the viewer draw on a
// recording device and read back vertices, textures and render states, each draw knowing how many
// state changes came before it. The corner index is a global that outlives a viewer, so HudViewer
// resets it at both ends.
const double kStartFov = FovFromFocal(20, 36);  // 83.9744

// A viewer with a W x H viewport and the HUD timers as a frame leaves them.
struct HudViewer {
    // Starts out fully loaded, with the field of view of 20 mm and zoom step 2, so a test sets
    // only what it is about.
    explicit HudViewer(uint32_t w = 1024, uint32_t h = 768) {
        v.renderDevice.viewport.width = w;
        v.renderDevice.viewport.height = h;
        v.tiles.loadProgress = 100;
        v.camera.fov = kStartFov;
        v.camera.zoomStep = 2;
        g_cornerIndex = 1;
    }
    // The destructor also runs when an ASSERT leaves a test early, so a changed corner does not
    // reach the next test.
    ~HudViewer() { g_cornerIndex = 1; }
    // Copies only the first count entries, the ones this frame filled in.
    std::vector<HudSprite> Layout(uint32_t now) {
        HudSprites s;
        LayoutHud(v, now, &s);
        return std::vector<HudSprite>(s.sprite, s.sprite + s.count);
    }
    View360 v{nullptr};
};

bool Same(const HudSprite& a, const HudSprite& b) {
    return a.srcX == b.srcX && a.srcY == b.srcY && a.dstX == b.dstX && a.dstY == b.dstY &&
           a.width == b.width && a.height == b.height;
}

// The sprite cut from the source rectangle of `from`, when the frame drew one (a pointer into
// `sprites`, which must outlive it).
const HudSprite* Find(const std::vector<HudSprite>& sprites, const HudSprite& from) {
    // Only the source position is compared, so callers may pass zeros for the rest. If a picture
    // was drawn twice, the first one is returned.
    for (const HudSprite& s : sprites)
        if (s.srcX == from.srcX && s.srcY == from.srcY)
            return &s;
    return nullptr;
}

std::string Text(const HudSprite& s) {
    return "(" + std::to_string(s.dstX) + ", " + std::to_string(s.dstY) + ") " +
           std::to_string(s.width) + "x" + std::to_string(s.height);
}

//----------------------------------------------------------------------------------------------
// Layout
//----------------------------------------------------------------------------------------------

TEST(HudLayout, ProgressBarGrowsWithTheLoad) {
    struct Case {
        int32_t progress, fill, capX;
    };
    // The cap sits where the fill ends, at 10 plus the fill width: 10 + 55 = 65. At 99 percent it
    // starts at 113 and, 8 wide, ends at 121, just inside the frame's right edge at 122.
    for (const Case& c : {Case{0, 7, 17}, Case{50, 55, 65}, Case{99, 103, 113}}) {
        HudViewer h;
        h.v.tiles.loadProgress = c.progress;
        const std::vector<HudSprite> s = h.Layout(50000);
        // The checks below index the first three sprites, which are the frame, the fill and the
        // cap, in drawing order.
        ASSERT_GE(s.size(), 3u);
        EXPECT_TRUE(Same(s[0], HudSprite{0, 87, 10, 10, 112, 40})) << Text(s[0]);
        EXPECT_TRUE(Same(s[1], HudSprite{0, 127, 10, 36, c.fill, 19})) << Text(s[1]);
        EXPECT_TRUE(Same(s[2], HudSprite{104, 127, c.capX, 36, 8, 19})) << Text(s[2]);
        // Each loading frame moves the badge's start to half a second after itself, so the last of
        // them decides when it appears.
        EXPECT_EQ(h.v.hud.loadedBadgeTick, 50500u);
        EXPECT_EQ(Find(s, kZoomBase), nullptr);  // no zoom indicator while loading
    }
}

TEST(HudLayout, BadgeShowsFromHalfASecondAfterTheLoadForThreeSeconds) {
    HudViewer h;
    h.v.tiles.loadProgress = 60;
    h.Layout(10000);  // the last frame of the load pushes the tick to 10500
    h.v.tiles.loadProgress = 100;
    struct Case {
        uint32_t now;
        bool shown;
    };
    // The badge is visible from 10500 up to but not including 13500, which is 10500 + 3000. The
    // cases share one viewer, so a loaded frame must leave the tick alone.
    for (const Case& c : {Case{10001, false}, Case{10499, false}, Case{10500, true},
                          Case{13499, true}, Case{13500, false}}) {
        const std::vector<HudSprite> s = h.Layout(c.now);
        const HudSprite* badge = Find(s, kLoadedBadge);
        EXPECT_EQ(badge != nullptr, c.shown) << c.now;
        if (badge) {
            EXPECT_TRUE(Same(*badge, HudSprite{47, 204, 10, 10, 52, 52}));
        }
    }
    // 11000 lies within the visible period, so only the screen saver can be what hides the badge.
    h.v.runMode.screenSaver = true;
    EXPECT_EQ(Find(h.Layout(11000), kLoadedBadge), nullptr);
}

TEST(HudLayout, ZoomIndicatorStandsOnItsBaseWithTheFocalLength) {
    HudViewer h(1024, 768);
    h.v.input.lastZoomTime = 20000;
    // 1999 ms after the zoom, the last millisecond at which the indicator is shown.
    const std::vector<HudSprite> s = h.Layout(21999);
    const int32_t w = 1024, hh = 768;
    const HudSprite* base = Find(s, kZoomBase);
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(Same(*base, HudSprite{185, 226, w - 76, hh - 63, 71, 30}));
    const HudSprite* picture = Find(s, HudSprite{185, 73, 0, 0, 71, 29});  // step 2
    ASSERT_NE(picture, nullptr);
    // The picture's bottom edge meets the top of the base: the base starts at 768 - 63 = 705, so a
    // picture 29 high starts at 676.
    EXPECT_TRUE(Same(*picture, HudSprite{185, 73, w - 76, hh - 63 - 29, 71, 29}));
    // 20 mm: the glyphs 2 and 0 from W - 70 to W - 48, the unit at W - 45.
    const HudSprite* two = Find(s, HudSprite{34, 0, 0, 0, 16, 26});
    const HudSprite* zero = Find(s, HudSprite{2, 0, 0, 0, 16, 26});
    const HudSprite* unit = Find(s, kFocalUnit);
    ASSERT_TRUE(two && zero && unit);
    // Both digits advance by 11, which puts them at 954 and 965 and the right end of the number at
    // 976. The glyphs are cut 16 wide, so neighbours overlap. The unit follows 3 pixels after the
    // right end, at 979.
    EXPECT_TRUE(Same(*two, HudSprite{34, 0, w - 70, hh - 30, 16, 26}));
    EXPECT_TRUE(Same(*zero, HudSprite{2, 0, w - 59, hh - 30, 16, 26}));
    EXPECT_TRUE(Same(*unit, HudSprite{1, 29, w - 45, hh - 30, 36, 26}));

    EXPECT_EQ(Find(h.Layout(22000), kZoomBase), nullptr);  // 2000 ms after the last zoom
    // Each step has its own picture; steps 6 to 8 share one.
    for (int step = 0; step < 9; ++step) {
        h.v.camera.zoomStep = step;
        // One millisecond after the zoom, so the indicator is visible for every step.
        const std::vector<HudSprite> sprites = h.Layout(20001);
        const HudSprite* p = Find(sprites, HudSprite{185, kZoomPictureY[step], 0, 0, 0, 0});
        ASSERT_NE(p, nullptr) << step;
        // The pictures may differ in height, so their bottom edge is checked, which has to rest on
        // the base at 705.
        EXPECT_EQ(p->dstY + p->height, hh - 63) << step;
    }
}

TEST(HudLayout, NumbersAreDrawnFromTheirRightEnd) {
    HudSprites s;
    // The widths are added up first, so the number starts at 500 - 29 = 471. Its digits stand at
    // 471, 480 and 489, and the unit at 503, 3 pixels past the right end.
    AddNumber(&s, 110, 500, 7, kFocalUnit);  // advances 9 + 9 + 11
    // Three digits and the unit.
    ASSERT_EQ(s.count, 4);
    EXPECT_EQ(s.sprite[0].dstX, 500 - 29);
    EXPECT_EQ(s.sprite[0].srcX, 19);
    EXPECT_EQ(s.sprite[1].dstX, 500 - 20);
    EXPECT_EQ(s.sprite[2].dstX, 500 - 11);
    EXPECT_EQ(s.sprite[2].srcX, 2);
    EXPECT_EQ(s.sprite[3].dstX, 503);
    EXPECT_EQ(s.sprite[3].dstY, 7);
}

TEST(HudLayout, FrameRateAtTheTopRightOnceLoaded) {
    HudViewer h(640, 480);
    h.v.settings.showFrameRate = true;
    // The value tells rounding from cutting off: a cut 59 would begin with the glyph 5, and the
    // search for the 6 below would find nothing.
    h.v.frameClock.frameRate = 59.5;  // drawn as 60
    std::vector<HudSprite> s = h.Layout(100);
    const HudSprite* unit = Find(s, kFrameRateUnit);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->dstX, 640 - 46 + 3);
    EXPECT_EQ(unit->dstY, 10);
    const HudSprite* six = Find(s, HudSprite{97, 0, 0, 0, 0, 0});
    ASSERT_NE(six, nullptr);
    // The number ends at 640 - 46 = 594 and its two digits take 22 pixels, so the 6 starts at 572.
    EXPECT_EQ(six->dstX, 640 - 46 - 22);
    h.v.tiles.loadProgress = 50;
    EXPECT_EQ(Find(h.Layout(100), kFrameRateUnit), nullptr);
}

TEST(HudLayout, CornerLabelAvoidsTakenCornersAndStaysOnScreen) {
    struct Case {
        const char* what;
        uint32_t w, h;
        int32_t progress;
        bool frameRate, zoomShown;
        int32_t corner;
        int32_t x, y, cornerAfter;
    };
    // The right-hand corners put the label at W - 153 and the lower ones at H - 36, here 871 and
    // 732. A taken corner passes it to the next index, and index 6 counts as 2. In the small
    // windows it is centred and the index stays as it was: (255 - 143) / 2 = 56, and (100 - 143) /
    // 2 gives -21 after cutting off. A height of 20 would give -16, which is held at 0.
    const Case cases[] = {
        {"top left", 1024, 768, 100, false, false, 0, 10, 10, 0},
        {"top right", 1024, 768, 100, false, false, 1, 871, 10, 1},
        {"bottom right", 1024, 768, 100, false, false, 2, 871, 732, 2},
        {"bottom left", 1024, 768, 100, false, false, 3, 10, 732, 3},
        {"index wraps", 1024, 768, 100, false, false, 6, 871, 732, 2},
        {"progress holds the top left", 1024, 768, 40, false, false, 0, 871, 10, 1},
        {"frame rate holds the top right", 1024, 768, 100, true, false, 1, 871, 732, 2},
        {"pushed twice while loading", 1024, 768, 40, true, false, 0, 871, 732, 2},
        {"zoom holds the bottom right", 1024, 768, 100, false, true, 2, 10, 732, 3},
        {"zoom only counts once loaded", 1024, 768, 40, false, true, 2, 871, 732, 2},
        {"small window: bottom centre", 255, 300, 100, false, false, 1, 56, 264, 1},
        {"narrower than the label", 100, 300, 100, false, false, 0, -21, 264, 0},
        {"short window", 400, 20, 100, false, false, 3, 10, 0, 3},
    };
    for (const Case& c : cases) {
        HudViewer h(c.w, c.h);
        h.v.tiles.loadProgress = c.progress;
        h.v.settings.showFrameRate = c.frameRate;
        // At time 1000 a zoom at 100 is 900 ms old and still shown. The other value lies after the
        // frame and must count as no recent zoom; a plain 0 would fall within the 2000 ms.
        h.v.input.lastZoomTime = c.zoomShown ? 100 : 100000;
        // The last move was 500 ms ago, so the ten-second move cannot disturb the expected corner.
        h.v.hud.cornerLabelTick = 500;
        // Has to follow the construction of the viewer, which sets the index to 1.
        g_cornerIndex = c.corner;
        const std::vector<HudSprite> s = h.Layout(1000);
        const HudSprite* label = Find(s, kCornerLabel);
        ASSERT_NE(label, nullptr) << c.what;
        EXPECT_EQ(label->dstX, c.x) << c.what;
        EXPECT_EQ(label->dstY, c.y) << c.what;
        EXPECT_EQ(g_cornerIndex, c.cornerAfter) << c.what;  // the adjustments are kept
    }
}

TEST(HudLayout, CornerLabelMovesOnEveryTenSeconds) {
    HudViewer h;
    h.v.hud.cornerLabelTick = 1000;
    g_cornerIndex = 0;
    // Exactly 10000 ms have passed, which is not yet enough; the label moves one millisecond
    // later.
    h.Layout(11000);
    EXPECT_EQ(g_cornerIndex, 0);
    h.Layout(11001);
    EXPECT_EQ(g_cornerIndex, 1);
    // The period restarts from the frame that moved the label, so the next move needs a time past
    // 21001.
    EXPECT_EQ(h.v.hud.cornerLabelTick, 11001u);
    h.Layout(21001);
    EXPECT_EQ(g_cornerIndex, 1);
    h.Layout(21002);
    EXPECT_EQ(g_cornerIndex, 2);
    // With the frame rate on, the label never sits at the top right.
    h.v.settings.showFrameRate = true;
    // Steps of 10001 ms make the label move on each frame after the first. The 17 frames take it
    // round the corners several times, so the top right one comes up and has to be skipped.
    for (uint32_t now = 30000; now < 200000; now += 10001) {
        const std::vector<HudSprite> sprites = h.Layout(now);
        const HudSprite* label = Find(sprites, kCornerLabel);
        ASSERT_NE(label, nullptr);
        // 1024 - 153 and 10 are the label's place in the top right corner.
        EXPECT_FALSE(label->dstX == 1024 - 153 && label->dstY == 10) << now;
    }
}

TEST(HudLayout, SmallViewportHasNoZoomIndicator) {
    HudViewer h(255, 300);
    // The load is complete and the zoom is 1 ms old, so only the window size can keep the
    // indicator away.
    h.v.input.lastZoomTime = 1000;
    const std::vector<HudSprite> s = h.Layout(1001);
    EXPECT_EQ(Find(s, kZoomBase), nullptr);
    EXPECT_EQ(Find(s, kFocalUnit), nullptr);
}

TEST(KeyboardPage, FittedCentredNeverEnlarged) {
    KeyboardPage p;
    // Page 0 is the upper 380 of 512 rows. The width limits it: 400 / 512 = 0.78125, against 300 /
    // 380 = 0.789 for the height. The page becomes 380 * 0.78125 = 296.875 high, and half of the
    // remaining 3.125 lies above it.
    ASSERT_TRUE(FitKeyboardPage(512, 512, 0, 400, 300, &p));
    EXPECT_FLOAT_EQ(p.width, 400.0f);
    EXPECT_FLOAT_EQ(p.height, 296.875f);
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    EXPECT_FLOAT_EQ(p.y, 1.5625f);
    EXPECT_FLOAT_EQ(p.v0, 0.0f);
    EXPECT_FLOAT_EQ(p.v1, 380.0f / 512.0f);

    ASSERT_TRUE(FitKeyboardPage(512, 512, 1, 1024, 768, &p));  // the reminder: rows 380..511
    EXPECT_FLOAT_EQ(p.v0, 380.0f / 512.0f);
    EXPECT_FLOAT_EQ(p.v1, 1.0f);
    // The window has room to spare, so the 512 x 132 page keeps its size and is only centred:
    // (1024 - 512) / 2 = 256 and (768 - 132) / 2 = 318.
    EXPECT_FLOAT_EQ(p.width, 512.0f);
    EXPECT_FLOAT_EQ(p.height, 132.0f);
    EXPECT_FLOAT_EQ(p.x, 256.0f);
    EXPECT_FLOAT_EQ(p.y, 318.0f);

    // The split between the pages scales with the image, so at 1024 rows page 0 has 760. The
    // factor 300 / 760 makes it about 202.1 wide, and x comes out near 410.9.
    ASSERT_TRUE(FitKeyboardPage(512, 1024, 0, 1024, 300, &p));  // 512 x 760 held by the height
    EXPECT_FLOAT_EQ(p.height, 300.0f);
    EXPECT_FLOAT_EQ(p.width, 512.0f * 300.0f / 760.0f);
    EXPECT_FLOAT_EQ(p.x, (1024.0f - p.width) / 2);

    EXPECT_FALSE(FitKeyboardPage(0, 0, 0, 1024, 768, &p));  // no image loaded
}

TEST(Fade, GreyOfTheLevel) {
    // The level is multiplied by 255 and cut off, not rounded: 127.5 becomes 127, or 7F, in all
    // three channels. In the same way 0.01 gives 2.55 and then 02.
    EXPECT_EQ(FadeColor(0.5f), 0x7F7F7Fu);
    EXPECT_EQ(FadeColor(1.0f), 0xFFFFFFu);
    EXPECT_EQ(FadeColor(0.0f), 0u);
    EXPECT_EQ(FadeColor(0.01f), 0x020202u);
    EXPECT_EQ(FadeColor(1.5f), 0xFFFFFFu);  // held within one byte per channel
    EXPECT_EQ(FadeColor(-0.5f), 0u);
    // Converting NaN to an integer is undefined in C++, so it needs an answer before the
    // conversion, and that answer is black.
    EXPECT_EQ(FadeColor(std::nanf("")), 0u);
}

//----------------------------------------------------------------------------------------------
// Drawing through the graphics layer
//----------------------------------------------------------------------------------------------

// A viewer on the recording double with a 640 x 480 viewport and 256 x 256 UI pictures.
class HudDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::FakeGfx fake = testing::MakeFakeGfx();
        // The record is shared, so the test can still read it after the graphics system has moved
        // into the viewer.
        record = fake.record;
        v = std::make_unique<View360>(std::move(fake.system));
        RenderDevice& rd = v->renderDevice;
        ASSERT_EQ(v->graphics->CreateContextEx(ContextParams{}, &rd.context), S_OK);
        rd.device = rd.context->GetD3DDevice();
        rd.ddraw = rd.context->GetDD();
        rd.viewport.width = kW;
        rd.viewport.height = kH;
        // Height over width, 480 / 640 = 0.75, which appears again in the projection checked
        // below.
        rd.aspect = static_cast<double>(kH) / kW;
        // Textures 0 and 1 are the mask and picture of the sprites, 2 and 3 those of the keyboard
        // pages. The different sizes show whether texture coordinates are divided by the right
        // one.
        const int32_t sides[4] = {256, 256, 512, 512};
        for (int i = 0; i < 4; ++i) {
            SurfaceDesc desc;
            desc.width = desc.height = static_cast<uint32_t>(sides[i]);
            ASSERT_EQ(rd.ddraw->CreateSurface(desc, &v->uiImages.texture[i]), S_OK);
            v->uiImages.width[i] = v->uiImages.height[i] = sides[i];
        }
        // Drops whatever the setup recorded, so the tests see only states set by the drawing under
        // test.
        record->renderStates.clear();
    }

    // Pixel position of a vertex under the last projection set.
    void ToPixel(const VertexXyzTex& p, float* x, float* y) {
        Matrix m;
        // Goes through the whole record, so the latest projection wins, and a missing one fails
        // the test instead of using an unset matrix.
        bool found = false;
        for (const auto& [type, matrix] : record->transforms)
            if (type == D3DTRANSFORMSTATE_PROJECTION)
                m = matrix, found = true;
        ASSERT_TRUE(found);
        // The point is a row vector multiplied from the left, with the translation in the matrix's
        // fourth row. After the division by w, x from -1 to 1 maps to 0 to 640, and y is flipped
        // because pixel rows count downwards.
        const float cx = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
        const float cy = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
        const float cw = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
        *x = (cx / cw + 1.0f) / 2.0f * kW;
        *y = (1.0f - cy / cw) / 2.0f * kH;
    }

    // The value a render state had when draw `i` was made.
    uint32_t StateAtDraw(size_t i, uint32_t state) {
        // This value means the state was never set, so a missing state change fails the comparison
        // instead of passing as 0.
        uint32_t value = 0xFFFFFFFF;
        // Replays the changes made before the draw, the last one winning. The count is a position
        // in renderStates, so a test that clears one of the two lists has to clear the other as
        // well.
        for (size_t k = 0; k < record->draws[i].renderStatesBefore; ++k)
            if (record->renderStates[k].first == state)
                value = record->renderStates[k].second;
        return value;
    }
    // The value left after all drawing, which is what the rest of the frame would inherit.
    uint32_t FinalState(uint32_t state) {
        uint32_t value = 0xFFFFFFFF;
        for (const auto& [s, value2] : record->renderStates)
            if (s == state)
                value = value2;
        return value;
    }

    static constexpr uint32_t kW = 640, kH = 480;
    std::shared_ptr<testing::FakeRecord> record;
    std::unique_ptr<View360> v;
};

TEST_F(HudDrawTest, SpriteLandsOnItsPixelsInTwoBlendPasses) {
    v->DrawUiSprite(47, 204, 10, 20, 52, 52);
    ASSERT_EQ(record->draws.size(), 2u);
    for (size_t d = 0; d < 2; ++d) {
        const testing::FakeDraw& draw = record->draws[d];
        EXPECT_EQ(draw.primitive, D3DPT_TRIANGLESTRIP);
        EXPECT_EQ(draw.format, D3DFVF_XYZ | D3DFVF_TEX1);
        ASSERT_EQ(draw.xyzTex.size(), 4u);
        // Top-left, bottom-left, top-right, bottom-right, half a pixel in.
        const float px[4] = {10.5f, 10.5f, 62.5f, 62.5f}, py[4] = {20.5f, 72.5f, 20.5f, 72.5f};
        // Texels 47 to 47 + 52 = 99 across and 204 to 256 down, divided by the picture's side of
        // 256, so the lower edge has v = 1.
        const float u[4] = {47, 47, 99, 99}, vv[4] = {204, 256, 204, 256};
        for (int k = 0; k < 4; ++k) {
            float x = 0, y = 0;
            // Compares positions on the screen, so the test holds however the sprite is scaled for
            // its depth of -1.
            ToPixel(draw.xyzTex[k], &x, &y);
            EXPECT_NEAR(x, px[k], 1e-3) << k;
            EXPECT_NEAR(y, py[k], 1e-3) << k;
            EXPECT_FLOAT_EQ(draw.xyzTex[k].z, -1.0f);
            EXPECT_FLOAT_EQ(draw.xyzTex[k].u, u[k] / 256.0f);
            EXPECT_FLOAT_EQ(draw.xyzTex[k].v, vv[k] / 256.0f);
        }
        EXPECT_EQ(StateAtDraw(d, D3DRENDERSTATE_ALPHABLENDENABLE), 1u);
        EXPECT_EQ(StateAtDraw(d, D3DRENDERSTATE_COLORKEYENABLE), 1u);
        EXPECT_EQ(StateAtDraw(d, D3DRENDERSTATE_TEXTUREPERSPECTIVE), 0u);
        EXPECT_EQ(StateAtDraw(d, D3DRENDERSTATE_DESTBLEND), D3DBLEND_INVSRCCOLOR);
    }
    // The mask darkens, then the picture adds.
    EXPECT_EQ(record->draws[0].texture, v->uiImages.texture[0].get());
    // With a source factor of zero the first pass only multiplies the scene by one minus the mask:
    // white blackens it, black leaves it. The second adds the picture to the scene times one minus
    // the picture. Where the mask is white, a scene of 0.8 drops to 0, and a picture value of 0.5
    // then appears as exactly 0.5.
    EXPECT_EQ(StateAtDraw(0, D3DRENDERSTATE_SRCBLEND), D3DBLEND_ZERO);
    EXPECT_EQ(record->draws[1].texture, v->uiImages.texture[1].get());
    EXPECT_EQ(StateAtDraw(1, D3DRENDERSTATE_SRCBLEND), D3DBLEND_ONE);
    // Blending and colour key must be off again and perspective correction on, or later drawing
    // would inherit the sprite's settings.
    EXPECT_EQ(FinalState(D3DRENDERSTATE_COLORKEYENABLE), 0u);
    EXPECT_EQ(FinalState(D3DRENDERSTATE_ALPHABLENDENABLE), 0u);
    EXPECT_EQ(FinalState(D3DRENDERSTATE_TEXTUREPERSPECTIVE), 1u);
    // The HUD projection stays in the record for the frame to replace.
    EXPECT_FLOAT_EQ(v->renderDevice.projection.m[1][1], 1.0f);
    EXPECT_FLOAT_EQ(v->renderDevice.projection.m[0][0], 0.75f);
}

TEST_F(HudDrawTest, KeyboardPageUsesTheKeyboardPictures) {
    v->DrawKeyboardOverlay(1);
    ASSERT_EQ(record->draws.size(), 2u);
    EXPECT_EQ(record->draws[0].texture, v->uiImages.texture[2].get());
    EXPECT_EQ(record->draws[1].texture, v->uiImages.texture[3].get());
    // 512 x 132 rows of the reminder, centred in 640 x 480.
    float x = 0, y = 0;
    ToPixel(record->draws[0].xyzTex[0], &x, &y);
    // The page starts at (640 - 512) / 2 = 64 and (480 - 132) / 2 = 174, with the same half pixel
    // added as for the sprites.
    EXPECT_NEAR(x, 64.5f, 1e-3);
    EXPECT_NEAR(y, 174.5f, 1e-3);
    ToPixel(record->draws[0].xyzTex[3], &x, &y);
    EXPECT_NEAR(x, 576.5f, 1e-3);
    EXPECT_NEAR(y, 306.5f, 1e-3);
    EXPECT_FLOAT_EQ(record->draws[0].xyzTex[0].v, 380.0f / 512.0f);
    EXPECT_FLOAT_EQ(record->draws[0].xyzTex[3].u, 1.0f);
}

TEST_F(HudDrawTest, FadeQuadCoversTheViewportInEitherForm) {
    for (bool additive : {true, false}) {
        // Both lists are emptied together, since a draw's state count refers to positions in the
        // other list.
        record->draws.clear();
        record->renderStates.clear();
        v->DrawFadeQuad(0.5f, additive);
        ASSERT_EQ(record->draws.size(), 1u);
        const testing::FakeDraw& d = record->draws[0];
        EXPECT_EQ(d.format, D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
        // Without a texture the colour comes from the vertices alone.
        EXPECT_EQ(d.texture, nullptr);
        ASSERT_EQ(d.xyzrhw.size(), 4u);
        // The corners run bottom right, top right, bottom left, top left. They are already in
        // pixels, so no projection affects the quad.
        const float xs[4] = {640, 640, 0, 0}, ys[4] = {480, 0, 480, 0};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(d.xyzrhw[k].x, xs[k]);
            EXPECT_EQ(d.xyzrhw[k].y, ys[k]);
            EXPECT_EQ(d.xyzrhw[k].z, 0.5f);
            EXPECT_EQ(d.xyzrhw[k].rhw, 1.0f);
            EXPECT_EQ(d.xyzrhw[k].color, 0x7F7F7Fu);
        }
        EXPECT_EQ(StateAtDraw(0, D3DRENDERSTATE_ALPHABLENDENABLE), 1u);
        EXPECT_EQ(StateAtDraw(0, D3DRENDERSTATE_SRCBLEND), D3DBLEND_ONE);
        // The colour 7F7F7F has an alpha byte of 0, so the inverse alpha factor is one and the
        // grey is simply added: 200 + 127 is held at 255. The other form first dims the scene by
        // the grey, so 200 becomes about 127 + 100 = 227.
        EXPECT_EQ(StateAtDraw(0, D3DRENDERSTATE_DESTBLEND),
                  additive ? D3DBLEND_INVSRCALPHA : D3DBLEND_INVSRCCOLOR);
        EXPECT_EQ(FinalState(D3DRENDERSTATE_ALPHABLENDENABLE), 0u);
        EXPECT_EQ(FinalState(D3DRENDERSTATE_DESTBLEND), D3DBLEND_ZERO);
    }
}

TEST_F(HudDrawTest, HudDrawsEverySpriteOnlyWithAPanorama) {
    v->tiles.loadProgress = 40;
    // A load in progress would give the layout sprites to draw, so it is the missing tiles that
    // keep the record empty.
    v->tiles.tileCount = 0;
    v->DrawHud(1000);
    EXPECT_TRUE(record->draws.empty());
    v->tiles.tileCount = 6;
    v->DrawHud(1000);
    EXPECT_EQ(record->draws.size(), 2u * 4u);  // frame, fill, cap, corner label
}

TEST(HudDrawWithoutDevice, NothingIsDrawnAndNothingBreaks) {
    // A recording layer whose context was never made: no device to draw with.
    testing::FakeGfx fake = testing::MakeFakeGfx();
    View360 v(std::move(fake.system));
    // Tiles and the frame rate are switched on so that DrawHud has something to draw and gets as
    // far as the missing device.
    v.tiles.tileCount = 6;
    v.settings.showFrameRate = true;
    v.DrawUiSprite(0, 0, 0, 0, 10, 10);
    v.DrawKeyboardOverlay(0);
    v.DrawFadeQuad(1.0f, true);
    v.DrawHud(5);
    EXPECT_TRUE(fake.record->draws.empty());
    // Even a state change would need a device, so these lists have to stay as empty as the draws.
    EXPECT_TRUE(fake.record->renderStates.empty());
    EXPECT_TRUE(fake.record->stageStates.empty());
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fake.log->calls.empty()) << fake.log->calls.front();
}

}  // namespace
}  // namespace zelvo

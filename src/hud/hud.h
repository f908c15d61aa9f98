// The arithmetic of the heads-up display, apart from the device: which sprites of the UI image a
// frame draws and where, how a keyboard page is fitted into the viewport, the grey of a fade and
// the corners of a rectangle placed on exact pixels.
#pragma once

#include <cstdint>

#include "app/view360.h"
#include "platform/gfx.h"

namespace zelvo {

// One rectangle of the UI image drawn unscaled at a screen position (pixels, y downwards).
struct HudSprite {
    int32_t srcX, srcY, dstX, dstY, width, height;
};

// The sprites of one frame, in drawing order. Bounded: a frame draws at most the progress bar,
// the zoom indicator with a number, the frame rate with a number and the corner label.
inline constexpr int kMaxHudSprites = 48;
struct HudSprites {
    HudSprite sprite[kMaxHudSprites];
    int count = 0;
    void Add(int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
             int32_t height) {
        if (count < kMaxHudSprites)
            sprite[count++] = HudSprite{srcX, srcY, dstX, dstY, width, height};
    }
};

// Source rectangles of the UI image.
inline constexpr int32_t kGlyphX[10] = {2, 19, 34, 50, 65, 81, 97, 114, 129, 145};
inline constexpr int32_t kGlyphAdvance[10] = {11, 9, 11, 10, 11, 10, 11, 9, 10, 11};
inline constexpr int32_t kGlyphWidth = 16, kGlyphHeight = 26;
inline constexpr HudSprite kFocalUnit = {1, 29, 0, 0, 36, 26};
inline constexpr HudSprite kFrameRateUnit = {38, 29, 0, 0, 36, 26};
inline constexpr HudSprite kProgressFrame = {0, 87, 0, 0, 112, 40};
inline constexpr HudSprite kProgressFill = {0, 127, 0, 0, 7, 19};  // width E + 7
inline constexpr HudSprite kProgressCap = {104, 127, 0, 0, 8, 19};
inline constexpr HudSprite kCornerLabel = {0, 146, 0, 0, 143, 26};
inline constexpr HudSprite kLoadedBadge = {47, 204, 0, 0, 52, 52};
inline constexpr HudSprite kZoomBase = {185, 226, 0, 0, 71, 30};
// Zoom pictures of steps 0 to 8 (y and height; x 185, width 71).
inline constexpr int32_t kZoomPictureY[9] = {18, 45, 73, 102, 132, 162, 193, 193, 193};
inline constexpr int32_t kZoomPictureHeight[9] = {27, 28, 29, 30, 30, 31, 33, 33, 33};

// Adds a number drawn with the digit glyphs whose right end is at `right`, then its unit three
// pixels after the pen. Negative values draw as 0.
void AddNumber(HudSprites* sprites, int32_t value, int32_t right, int32_t top,
               const HudSprite& unit);

// The HUD of one frame: progress bar or loaded badge, zoom indicator, frame rate, corner label.
// Moves the badge and corner-label timers and the corner as the frame does.
void LayoutHud(View360& view, uint32_t now, HudSprites* sprites);

// Where a keyboard page lands: the rows of the keyboard image it takes (as texture v) and its
// rectangle in the viewport (pixels, before the half-pixel offset).
struct KeyboardPage {
    float v0, v1;
    float x, y, width, height;
};
// Band 0 is the help page (the upper 95/128 of the image), band 1 the reminder. False for an
// image without rows.
bool FitKeyboardPage(int32_t imageWidth, int32_t imageHeight, int band, float viewportWidth,
                     float viewportHeight, KeyboardPage* page);

// The fade's colour: grey level x 255 (truncated, held within 0..255) in red, green and blue.
uint32_t FadeColor(float level);

// The four corners (top-left, bottom-left, top-right, bottom-right) of the screen rectangle at
// pixel (x0, y0) with the half-pixel offset added, in the plane z = -1, so that under the HUD
// projection (fovy pi/2, the viewport's aspect) it lands on exactly those pixels.
void ScreenQuad(float x0, float y0, float width, float height, float u0, float v0, float u1,
                float v1, float viewportWidth, float viewportHeight, float aspect,
                gfx::VertexXyzTex quad[4]);

}  // namespace zelvo

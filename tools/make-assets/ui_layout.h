// Where the viewer's HUD cuts its sprites out of the UI image: every rectangle is the one the
// HUD draws from, so the pictures painted here must sit exactly inside them.
#pragma once

namespace make_assets {

struct Rect {
    int x, y, w, h;
};

inline constexpr int kUiSize = 256;  // the UI image and its mask are 256 x 256

// Digit glyphs "0" to "9": 16 x 26 cells at y 0; the pen moves on by the advance, so the
// cells of neighbouring digits overlap when a number is drawn.
inline constexpr int kDigitWidth = 16;
inline constexpr int kDigitHeight = 26;
inline constexpr int kDigitSourceX[10] = {2, 19, 34, 50, 65, 81, 97, 114, 129, 145};
inline constexpr int kDigitAdvance[10] = {11, 9, 11, 10, 11, 10, 11, 9, 10, 11};
// The HUD draws the unit this many pixels after the pen position that ends a number.
inline constexpr int kUnitGap = 3;

inline constexpr Rect kFocalUnit = {1, 29, 36, 26};  // "mm"
inline constexpr Rect kRateUnit = {38, 29, 36, 26};  // "fps"
inline constexpr Rect kProgressFrame = {0, 87, 112, 40};
// The fill is cut at width E + 7 (7 to 103 pixels) and the end cap drawn right after it; on
// screen both start 26 rows below the frame's top, at the frame's left edge.
inline constexpr Rect kProgressFill = {0, 127, 104, 19};
inline constexpr Rect kProgressCap = {104, 127, 8, 19};
inline constexpr int kProgressFillMin = 7;      // width of the fill at 0 %
inline constexpr int kProgressFillMax = 103;    // width of the fill at 99 %
inline constexpr int kProgressBarOffsetY = 26;  // fill top below the frame top on screen
inline constexpr Rect kCornerLabel = {0, 146, 143, 26};
inline constexpr Rect kLoadedBadge = {47, 204, 52, 52};
inline constexpr Rect kZoomBase = {185, 226, 71, 30};
// Zoom pictures of steps 0 to 5 and of steps 6 to 8, stacked above the base.
inline constexpr Rect kZoomStep[7] = {{185, 18, 71, 27},  {185, 45, 71, 28},  {185, 73, 71, 29},
                                      {185, 102, 71, 30}, {185, 132, 71, 30}, {185, 162, 71, 31},
                                      {185, 193, 71, 33}};

// The keyboard image: a help page over a reminder page, split at row Kh * 380 >> 9.
inline constexpr int kKeyboardWidth = 1024;
inline constexpr int kKeyboardHeight = 1024;
inline constexpr int kKeyboardSplit = (kKeyboardHeight * 380) >> 9;  // 760

}  // namespace make_assets

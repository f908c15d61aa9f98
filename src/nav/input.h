// Small pieces of the input handling that need no window: the unlock code of the expert keys
// and the test for a load that holds clicks, Enter and the reload keys back.
#pragma once

#include <cstdint>

#include "app/view360.h"

namespace zelvo {

// The unlock code when ZELVO_UNLOCK_CODE does not name one.
inline constexpr const char* kDefaultUnlockCode = "3947";

// Zoom factors of Page Up and Page Down: 0.95 in single precision and its reciprocal.
inline constexpr double kPageZoomIn = 0.949999988079071;
inline constexpr double kPageZoomOut = 1.0526315921561542;

// Parses an unlock code: exactly four key codes, each a digit or a letter (letters stand for
// their capital, the key code of the letter key). False for anything else.
bool ParseUnlockCode(const char* text, uint8_t code[4]);

// The four key codes that unlock the expert keys: ZELVO_UNLOCK_CODE when it holds a valid code,
// else "3947". The environment is read once, at the first call.
const uint8_t* UnlockCode();

// The screen size after key S: from the desktop size (when it is no standard size) to 1024 x 768,
// 800 x 600, 640 x 480 and back to the desktop; another width keeps the size.
platform::Rect NextScreenSize(const platform::Rect& size, const platform::Rect& desktop);

// True while a panorama load runs: EnterPanorama is loading, or the progress is 1 to 99.
bool LoadRunning(const View360& view);

}  // namespace zelvo

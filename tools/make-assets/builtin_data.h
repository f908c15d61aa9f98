// The constant data that make-assets generates (generated/builtin_assets_data.cpp): the four
// UI JPEGs, the font atlas and the window icon, behind the functions of
// platform/builtin_pictures.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/builtin_pictures.h"

namespace zelvo::builtin_data {

extern const uint8_t kUiJpg[];
extern const size_t kUiJpgSize;
extern const uint8_t kUiMaskJpg[];
extern const size_t kUiMaskJpgSize;
extern const uint8_t kKeyboardJpg[];
extern const size_t kKeyboardJpgSize;
extern const uint8_t kKeyboardMaskJpg[];
extern const size_t kKeyboardMaskJpgSize;
extern const uint8_t kFontCoverage[];
extern const size_t kFontCoverageSize;
extern const uint8_t kFontAdvance[];
extern const size_t kFontAdvanceSize;
extern const FontAtlas kFont;
extern const uint8_t kAppIconRgba[];
extern const size_t kAppIconRgbaSize;

}  // namespace zelvo::builtin_data

// The built-in pictures as the program sees them: resource ids to the generated JPEG bytes,
// the window icon, and the font atlas with its code-point lookup.
#include "platform/builtin_pictures.h"

#include "builtin_data.h"

namespace zelvo {

bool BuiltinResource(uint32_t id, const uint8_t** data, size_t* size) {
    using namespace builtin_data;
    switch (id) {
        case kResourceUi:
            *data = kUiJpg, *size = kUiJpgSize;
            return true;
        case kResourceUiMask:
            *data = kUiMaskJpg, *size = kUiMaskJpgSize;
            return true;
        case kResourceKeyboard:
            *data = kKeyboardJpg, *size = kKeyboardJpgSize;
            return true;
        case kResourceKeyboardMask:
            *data = kKeyboardMaskJpg, *size = kKeyboardMaskJpgSize;
            return true;
        default:
            return false;
    }
}

const uint8_t* BuiltinAppIcon() {
    return builtin_data::kAppIconRgba;
}

const FontAtlas& BuiltinFont() {
    return builtin_data::kFont;
}

// The atlas holds ASCII 32..126, then U+00A0..U+00FF (make-assets draws them in this order).
int FontGlyphIndex(uint32_t codepoint) {
    if (codepoint >= kFontFirstAscii && codepoint <= kFontLastAscii) {
        return static_cast<int>(codepoint) - kFontFirstAscii;
    }
    if (codepoint >= 0xA0 && codepoint <= 0xFF) {
        return kFontLastAscii - kFontFirstAscii + 1 + static_cast<int>(codepoint - 0xA0);
    }
    return -1;
}

}  // namespace zelvo

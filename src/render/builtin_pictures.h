// The pictures built into the program: the four UI images (resources 105 to 108) and the font
// atlas of the diagnostics text, drawn at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvo {

inline constexpr uint32_t kResourceUi = 105;            // "ui.jpg"
inline constexpr uint32_t kResourceUiMask = 106;        // "ui_mask.jpg"
inline constexpr uint32_t kResourceKeyboard = 107;      // "ui_keyboard.jpg"
inline constexpr uint32_t kResourceKeyboardMask = 108;  // "ui_keyboard_mask.jpg"

// The JPEG bytes of a built-in picture; false for an unknown id.
bool BuiltinResource(uint32_t id, const uint8_t** data, size_t* size);

}  // namespace zelvo

// The diagnostics text without the device: the key definitions with the value of every option,
// the texture statistics and the device list, formatted into the fixed buffer the frame draws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/view360.h"

namespace zelvo {

// Size of the key-definition buffer, terminator included.
inline constexpr size_t kKeyTextSize = 2048;

// Texture memory as the frame measured it: total and free bytes for textures, and the bytes the
// loaded panorama should take.
struct TextureMemory {
    uint32_t total = 0;
    uint32_t free = 0;
    uint32_t expected = 0;
};

// Formats the 42 lines of the key definitions into `text`. Long driver texts are cut (at a
// character boundary) so that every line fits; nothing is written past the buffer. Returns the
// length of the text.
size_t FormatKeyDefinitions(const View360& view, uint32_t now, const TextureMemory& memory,
                            char text[kKeyTextSize]);

}  // namespace zelvo

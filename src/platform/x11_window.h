// Questions about native X11 windows, asked apart from SDL (Xlib's macros stay in one file).
#pragma once

#include <cstdint>

namespace zelvo::platform {

// True when the id names an existing X11 window on the display.
bool NativeWindowExists(uint64_t id);

}  // namespace zelvo::platform

// Inside the platform layer only: the SDL window behind a window handle.
#pragma once

#include <SDL.h>

#include "platform/platform.h"

namespace zelvo::platform {

struct NativeWindow {
    SDL_Window* sdl = nullptr;
    uint64_t foreignId = 0;  // the native id of a window we draw into but do not own
    int ownWidth = 0;        // the size this program last gave the window itself
    int ownHeight = 0;
};

inline SDL_Window* SdlWindow(WindowHandle window) { return window ? window->sdl : nullptr; }

// Records a size the program gives the window itself, so that the size events it causes are
// not taken for the user's.
void NoteOwnWindowSize(WindowHandle window, int width, int height);

}  // namespace zelvo::platform

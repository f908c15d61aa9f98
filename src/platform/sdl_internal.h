// Inside the platform layer only: the SDL window behind a window handle, and what the windows
// (sdl_platform.cpp) and the event queue (sdl_events.cpp) tell each other.
#pragma once

#include <SDL.h>

#include <vector>

#include "platform/platform.h"

namespace zelvo::platform {

struct NativeWindow {
    SDL_Window* sdl = nullptr;
    uint64_t foreignId = 0;  // the native id of a window we draw into but do not own
    int ownWidth = 0;        // the size this program last gave the window itself
    int ownHeight = 0;
};

inline SDL_Window* SdlWindow(WindowHandle window) {
    return window ? window->sdl : nullptr;
}

// Records a size the program gives the window itself, so that the size events it causes are
// not taken for the user's.
void NoteOwnWindowSize(WindowHandle window, int width, int height);

// True between InitVideo and ShutdownVideo.
bool VideoUp();
// The windows of ours and the foreign ones drawn into, in creation order.
const std::vector<NativeWindow*>& OpenWindows();
// The window of an SDL window id; null for one that is not ours.
NativeWindow* FindWindow(Uint32 windowId);
// True for the viewer's own windows (not foreign ones it only draws into).
bool IsOurWindow(uint64_t x11Window);

// Makes, then forgets, the SDL event type that carries posted messages: posting does nothing
// while there is none (before InitVideo and after ShutdownVideo).
void RegisterPostedMessages();
void ForgetPostedMessages();

}  // namespace zelvo::platform

// Questions about native X11 windows, asked apart from SDL (Xlib's macros stay in one file).
#pragma once

#include <cstdint>

namespace zelvo::platform {

// True when the id names an existing X11 window on the display.
bool NativeWindowExists(uint64_t id);

// Replaces Xlib's default error handler, which ends the process, with one that records the
// window an error was about: a window destroyed behind our back then reads as a close request.
void InstallXErrorHandler();
// The id of a window that an X error reported as gone since the last call, or 0.
uint64_t TakeLostWindow();

// Sets the window's WM_CLASS (the instance and class names docks and window switchers match
// with a desktop entry's StartupWMClass) on the Xlib display connection `display`.
void SetWindowClass(void* display, uint64_t window, const char* instance, const char* className);

}  // namespace zelvo::platform

// The desktop platform on SDL2: windows (our own borderless top-most popup, or a native X11
// window we draw into), the cursor counter and shapes, the clocks, message boxes and the
// program's own path. The events and the message queue are in sdl_events.cpp, the instances'
// socket in instance_socket.cpp.
#include <SDL.h>
#include <SDL_syswm.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/builtin_pictures.h"
#include "platform/platform.h"
#include "platform/sdl_internal.h"
#include "platform/x11_window.h"

namespace zelvo::platform {

//----------------------------------------------------------------------------------------------
// Module state
//----------------------------------------------------------------------------------------------

namespace {

bool g_videoUp = false;
int g_cursorCount = 0;
SDL_Cursor* g_waitCursor = nullptr;
SDL_Cursor* g_arrowCursor = nullptr;
std::vector<NativeWindow*> g_windows;

// The names the window manager knows the program by (WM_CLASS), whatever the program file is
// called (an exported viewer is named after its panorama): the desktop entry names the same
// class in StartupWMClass, so that docks and window switchers show the entry's name and icon.
constexpr const char* kWindowInstanceName = "zelvo";
constexpr const char* kWindowClassName = "Zelvo";

// The X11 id of a window of ours, 0 when it has none.
uint64_t X11Id(const NativeWindow* window) {
    if (window->foreignId)
        return window->foreignId;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window->sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return static_cast<uint64_t>(info.info.x11.window);
}

// Gives a window of ours the program's class and icon, before it is first shown: SDL names the
// class after the program file and sets no icon.
void SetProgramIdentity(SDL_Window* sdl) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) && info.subsystem == SDL_SYSWM_X11)
        SetWindowClass(info.info.x11.display, static_cast<uint64_t>(info.info.x11.window),
                       kWindowInstanceName, kWindowClassName);
    // SDL reads the pixels only, into the icon property's own format.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t*>(BuiltinAppIcon()), kAppIconSide, kAppIconSide, 32, kAppIconSide * 4,
        SDL_PIXELFORMAT_RGBA32);
    if (icon) {
        SDL_SetWindowIcon(sdl, icon);
        SDL_FreeSurface(icon);
    }
}

}  // namespace

NativeWindow* FindWindow(Uint32 windowId) {
    SDL_Window* sdl = SDL_GetWindowFromID(windowId);
    for (NativeWindow* w : g_windows)
        if (w->sdl == sdl)
            return w;
    return nullptr;
}

// True for the viewer's own windows (not foreign ones it only draws into).
bool IsOurWindow(uint64_t x11Window) {
    for (const NativeWindow* w : g_windows)
        if (!w->foreignId && X11Id(w) == x11Window)
            return true;
    return false;
}

bool VideoUp() {
    return g_videoUp;
}

const std::vector<NativeWindow*>& OpenWindows() {
    return g_windows;
}

//----------------------------------------------------------------------------------------------
// Video and windows
//----------------------------------------------------------------------------------------------

bool InitVideo() {
    if (g_videoUp)
        return true;
    // A full-screen window that loses focus must stay, not shrink to an icon.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // Foreign windows (the preview parent, xscreensaver's window) are drawn into with OpenGL.
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Installed before SDL starts too: SDL keeps the handler it found and puts it back when it
    // closes the display, which is when an error about a window destroyed by another client
    // may still arrive.
    InstallXErrorHandler();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "zelvo: %s\n", SDL_GetError());
        return false;
    }
    // When no display can be opened SDL falls back to a driver that shows nothing (offscreen):
    // the viewer would run on unseen, with no window to close. Such a driver serves only when
    // it is asked for by name (SDL_VIDEODRIVER, as the unit tests do).
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* requested = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver && (!requested || !requested[0]) &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        std::fprintf(stderr, "zelvo: no display to show a window on\n");
        SDL_Quit();
        return false;
    }
    RegisterPostedMessages();
    InstallXErrorHandler();
    // Raw X events tell when another client destroys one of our windows.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    g_waitCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_WAIT);
    g_arrowCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    SDL_ShowCursor(g_cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    g_videoUp = true;
    return true;
}

void ShutdownVideo() {
    if (!g_videoUp)
        return;
    if (g_waitCursor)
        SDL_FreeCursor(g_waitCursor);
    if (g_arrowCursor)
        SDL_FreeCursor(g_arrowCursor);
    g_waitCursor = g_arrowCursor = nullptr;
    // Windows still held (the foreign window a preview drew into) are let go before SDL goes.
    while (!g_windows.empty())
        DestroyWindow(g_windows.back());
    SDL_Quit();
    g_videoUp = false;
    ForgetPostedMessages();
}

Rect DesktopRect() {
    Rect r;
    SDL_DisplayMode mode;
    if (g_videoUp && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        r.right = mode.w;
        r.bottom = mode.h;
    }
    return r;
}

WindowHandle CreatePopupWindow(const char* title, int width, int height) {
    if (!g_videoUp || width <= 0 || height <= 0)
        return nullptr;
    const Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN |
                         SDL_WINDOW_OPENGL | SDL_WINDOW_SKIP_TASKBAR;
    SDL_Window* sdl = SDL_CreateWindow(title, 0, 0, width, height, flags);
    if (!sdl) {
        std::fprintf(stderr, "zelvo: cannot create the window: %s\n", SDL_GetError());
        return nullptr;
    }
    SetProgramIdentity(sdl);
    auto* window = new NativeWindow;
    window->sdl = sdl;
    window->ownWidth = width;
    window->ownHeight = height;
    g_windows.push_back(window);
    return window;
}

WindowHandle AttachForeignWindow(uint64_t nativeId) {
    if (!g_videoUp || nativeId == 0 || nativeId > UINT32_MAX)
        return nullptr;
    if (!NativeWindowExists(nativeId))
        return nullptr;
    SDL_Window* sdl =
        SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(nativeId)));
    if (!sdl) {
        std::fprintf(stderr, "zelvo: cannot draw into window %llu: %s\n",
                     static_cast<unsigned long long>(nativeId), SDL_GetError());
        return nullptr;
    }
    auto* window = new NativeWindow;
    window->sdl = sdl;
    window->foreignId = nativeId;
    SDL_GetWindowSize(sdl, &window->ownWidth, &window->ownHeight);
    g_windows.push_back(window);
    return window;
}

void ShowWindow(WindowHandle window) {
    if (SdlWindow(window)) {
        SDL_ShowWindow(window->sdl);
        SDL_RaiseWindow(window->sdl);
    }
}

void HideWindow(WindowHandle window) {
    if (SdlWindow(window) && !window->foreignId)
        SDL_HideWindow(window->sdl);
}

void DestroyWindow(WindowHandle window) {
    if (!window)
        return;
    for (size_t i = 0; i < g_windows.size(); ++i) {
        if (g_windows[i] == window) {
            g_windows.erase(g_windows.begin() + static_cast<long>(i));
            break;
        }
    }
    // For a foreign window SDL lets go of it without destroying the native window.
    if (window->sdl)
        SDL_DestroyWindow(window->sdl);
    delete window;
}

bool GetWindowRect(WindowHandle window, Rect* rect) {
    if (!SdlWindow(window))
        return false;
    int x = 0, y = 0, w = 0, h = 0;
    if (!window->foreignId)
        SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GetWindowSize(window->sdl, &w, &h);
    *rect = Rect{x, y, x + w, y + h};
    return true;
}

bool GetClientRect(WindowHandle window, Rect* rect) {
    if (!SdlWindow(window))
        return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(window->sdl, &w, &h);
    *rect = Rect{0, 0, w, h};
    return true;
}

void PlaceWindowTopmost(WindowHandle window, int width, int height) {
    if (!SdlWindow(window) || window->foreignId)
        return;
    NoteOwnWindowSize(window, width, height);
    SDL_SetWindowAlwaysOnTop(window->sdl, SDL_TRUE);
    SDL_SetWindowPosition(window->sdl, 0, 0);
    SDL_SetWindowSize(window->sdl, width, height);
}

uint64_t NativeWindowId(WindowHandle window) {
    return window ? window->foreignId : 0;
}

void NoteOwnWindowSize(WindowHandle window, int width, int height) {
    if (!window)
        return;
    window->ownWidth = width;
    window->ownHeight = height;
}

//----------------------------------------------------------------------------------------------
// Cursor
//----------------------------------------------------------------------------------------------

int ShowCursor(bool show) {
    g_cursorCount += show ? 1 : -1;
    if (g_videoUp)
        SDL_ShowCursor(g_cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return g_cursorCount;
}

void SetWaitCursor() {
    if (g_waitCursor)
        SDL_SetCursor(g_waitCursor);
}

void SetArrowCursor() {
    if (g_arrowCursor)
        SDL_SetCursor(g_arrowCursor);
}

void GetCursorPos(WindowHandle window, int* x, int* y) {
    *x = *y = 0;
    if (!SdlWindow(window))
        return;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window->sdl, &wx, &wy);
    *x = gx - wx;
    *y = gy - wy;
}

void SetCursorPos(WindowHandle window, int x, int y) {
    if (SdlWindow(window))
        SDL_WarpMouseInWindow(window->sdl, x, y);
}

//----------------------------------------------------------------------------------------------
// Clocks
//----------------------------------------------------------------------------------------------

namespace {
uint64_t MonotonicMilliseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
}  // namespace

uint32_t GetTickCount() {
    // Time since boot: non-zero and different from run to run, unlike SDL's own ticks.
    const uint32_t t = static_cast<uint32_t>(MonotonicMilliseconds());
    return t != 0 ? t : 1;
}

bool QueryPerformanceCounter(uint64_t* count) {
    *count = SDL_GetPerformanceCounter();
    return true;
}

bool QueryPerformanceFrequency(uint64_t* frequency) {
    *frequency = SDL_GetPerformanceFrequency();
    return *frequency != 0;
}

uint32_t TimeGetTime() {
    return static_cast<uint32_t>(MonotonicMilliseconds());
}

void Sleep(uint32_t milliseconds) {
    SDL_Delay(milliseconds);
}

//----------------------------------------------------------------------------------------------
// Message boxes and the program's file
//----------------------------------------------------------------------------------------------

void MessageBox(const char* text, const char* caption, BoxIcon icon) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    // Tests read standard error only: a box would wait for a click nobody gives.
    const char* quiet = std::getenv("ZELVO_NO_MESSAGE_BOX");
    if (quiet && quiet[0] && std::strcmp(quiet, "0") != 0)
        return;
    if (!g_videoUp)
        return;
    const Uint32 flags = icon == BoxIcon::Error         ? SDL_MESSAGEBOX_ERROR
                         : icon == BoxIcon::Information ? SDL_MESSAGEBOX_INFORMATION
                                                        : 0;
    SDL_ShowSimpleMessageBox(flags, caption, text, nullptr);
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return std::string();
    buffer[n] = 0;
    return buffer;
}

}  // namespace zelvo::platform

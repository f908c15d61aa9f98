// The desktop platform on SDL2: windows (our own borderless top-most popup, or a native X11
// window we draw into), SDL events translated into the viewer's messages, the cursor counter
// and shapes, the clocks, message boxes, the program's own path, and the per-user socket
// through which a new start closes the instances already running.
#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/sdl_internal.h"
#include "platform/x11_window.h"

namespace zelvo::platform {

//----------------------------------------------------------------------------------------------
// Module state
//----------------------------------------------------------------------------------------------

namespace {

bool g_videoUp = false;
// SDL event type that carries messages posted by the program (WM_QUIT, WM_CLOSE, ...).
Uint32 g_postedEventType = 0;
MessageHandler g_handler = nullptr;
void* g_handlerContext = nullptr;
int g_cursorCount = 0;
SDL_Cursor* g_waitCursor = nullptr;
SDL_Cursor* g_arrowCursor = nullptr;
std::vector<NativeWindow*> g_windows;

// Posted messages travel in SDL user events: code = message, data1 = wParam, data2 = lParam.
void PushPosted(const Message& message) {
    if (g_postedEventType == 0)
        return;
    SDL_Event event;
    SDL_zero(event);
    event.type = g_postedEventType;
    event.user.code = static_cast<Sint32>(message.message);
    event.user.data1 = reinterpret_cast<void*>(static_cast<uintptr_t>(message.wParam));
    event.user.data2 =
        reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(message.lParam)));
    SDL_PushEvent(&event);
}

NativeWindow* FindWindow(Uint32 windowId) {
    SDL_Window* sdl = SDL_GetWindowFromID(windowId);
    for (NativeWindow* w : g_windows)
        if (w->sdl == sdl)
            return w;
    return nullptr;
}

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

// True for the viewer's own windows (not foreign ones it only draws into).
bool IsOurWindow(uint64_t x11Window) {
    for (const NativeWindow* w : g_windows)
        if (!w->foreignId && X11Id(w) == x11Window)
            return true;
    return false;
}

}  // namespace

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
    g_postedEventType = SDL_RegisterEvents(1);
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
    g_postedEventType = 0;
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
// Event translation
//----------------------------------------------------------------------------------------------

namespace {

// The code of a key that has no code of its own here (punctuation, Caps Lock, media keys),
// as Windows reports keys it has no name for. No key table names it, but it is still a key
// press: it ends a screen saver and breaks a half-typed unlock code.
constexpr uint32_t kKeyWithoutCode = 0xFF;

// Key code and extended-key bit of a key, as the handlers know them.
uint32_t TranslateKey(const SDL_Keysym& key, bool* extended) {
    *extended = false;
    const SDL_Scancode sc = key.scancode;
    // The digit row goes by position: on AZERTY its keys give "&", "é", ... unshifted.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return '1' + (sc - SDL_SCANCODE_1);
    if (sc == SDL_SCANCODE_0)
        return '0';
    // Letters follow the active layout, as the help page names them: the key labelled A is A
    // on QWERTY, AZERTY, QWERTZ and Dvorak alike, wherever it lies.
    if (key.sym >= SDLK_a && key.sym <= SDLK_z)
        return 'A' + static_cast<uint32_t>(key.sym - SDLK_a);
    // A layout of another script (Cyrillic, Greek) names no Latin letter: its letter keys
    // count as the letters of their positions, as Windows' own layouts give them.
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z && key.sym >= 0x80 &&
        !(key.sym & SDLK_SCANCODE_MASK))
        return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return VK_F1 + (sc - SDL_SCANCODE_F1);

    // The cursor block carries the extended-key bit; the numeric pad does not.
    switch (sc) {
        case SDL_SCANCODE_PAGEUP:
            *extended = true;
            return VK_PRIOR;
        case SDL_SCANCODE_PAGEDOWN:
            *extended = true;
            return VK_NEXT;
        case SDL_SCANCODE_END:
            *extended = true;
            return VK_END;
        case SDL_SCANCODE_HOME:
            *extended = true;
            return VK_HOME;
        case SDL_SCANCODE_LEFT:
            *extended = true;
            return VK_LEFT;
        case SDL_SCANCODE_UP:
            *extended = true;
            return VK_UP;
        case SDL_SCANCODE_RIGHT:
            *extended = true;
            return VK_RIGHT;
        case SDL_SCANCODE_DOWN:
            *extended = true;
            return VK_DOWN;
        case SDL_SCANCODE_INSERT:
            *extended = true;
            return VK_INSERT;
        case SDL_SCANCODE_DELETE:
            *extended = true;
            return VK_DELETE;
        case SDL_SCANCODE_KP_ENTER:
            *extended = true;
            return VK_RETURN;
        case SDL_SCANCODE_KP_DIVIDE:
            *extended = true;
            return VK_DIVIDE;
        case SDL_SCANCODE_RCTRL:
            *extended = true;
            return VK_CONTROL;
        case SDL_SCANCODE_RALT:
            *extended = true;
            return VK_MENU;
        case SDL_SCANCODE_RETURN:
            return VK_RETURN;
        case SDL_SCANCODE_ESCAPE:
            return VK_ESCAPE;
        case SDL_SCANCODE_SPACE:
            return VK_SPACE;
        case SDL_SCANCODE_BACKSPACE:
            return VK_BACK;
        case SDL_SCANCODE_TAB:
            return VK_TAB;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
            return VK_SHIFT;
        case SDL_SCANCODE_LCTRL:
            return VK_CONTROL;
        case SDL_SCANCODE_LALT:
            return VK_MENU;
        case SDL_SCANCODE_KP_MULTIPLY:
            return VK_MULTIPLY;
        case SDL_SCANCODE_KP_PLUS:
            return VK_ADD;
        case SDL_SCANCODE_KP_MINUS:
            return VK_SUBTRACT;
        default:
            break;
    }

    // Pad digits: VK_NUMPADn with Num Lock on, else the navigation key without the bit.
    static const uint32_t kPadNavigation[10] = {VK_INSERT, VK_END,   VK_DOWN, VK_NEXT, VK_LEFT,
                                                0x0C,      VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR};
    const bool numLock = (key.mod & KMOD_NUM) != 0;
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) {
        const int digit = 1 + (sc - SDL_SCANCODE_KP_1);
        return numLock ? VK_NUMPAD0 + digit : kPadNavigation[digit];
    }
    if (sc == SDL_SCANCODE_KP_0)
        return numLock ? VK_NUMPAD0 : VK_INSERT;
    if (sc == SDL_SCANCODE_KP_PERIOD)
        return numLock ? VK_DECIMAL : VK_DELETE;
    return kKeyWithoutCode;
}

// A size event this program caused itself (its own creation, placement or context).
bool IsOwnSize(const NativeWindow* window, int width, int height) {
    return !window || (window->ownWidth == width && window->ownHeight == height);
}

// Translates one SDL event; false when it means nothing to the handlers.
bool Translate(const SDL_Event& event, Message* out) {
    *out = Message{};
    if (event.type == g_postedEventType && g_postedEventType != 0) {
        out->message = static_cast<uint32_t>(event.user.code);
        out->wParam = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event.user.data1));
        out->lParam = static_cast<int32_t>(reinterpret_cast<uintptr_t>(event.user.data2));
        return true;
    }
    switch (event.type) {
        case SDL_QUIT:  // also what SIGTERM and SIGINT become
            out->message = WM_QUIT;
            return true;
        case SDL_KEYDOWN: {
            bool extended = false;
            const uint32_t code = TranslateKey(event.key.keysym, &extended);
            out->message = WM_KEYDOWN;
            out->wParam = code;
            out->lParam = 1 | (extended ? kExtendedKeyBit : 0) | (event.key.repeat ? 1 << 30 : 0);
            return true;
        }
        case SDL_MOUSEMOTION:
            out->message = WM_MOUSEMOVE;
            out->lParam = MakeLParam(event.motion.x, event.motion.y);
            return true;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT)
                out->message = WM_LBUTTONDOWN;
            else if (event.button.button == SDL_BUTTON_RIGHT)
                out->message = WM_RBUTTONDOWN;
            else if (event.button.button == SDL_BUTTON_MIDDLE)
                out->message = WM_MBUTTONDOWN;
            else
                return false;
            out->lParam = MakeLParam(event.button.x, event.button.y);
            return true;
        case SDL_MOUSEWHEEL: {
            int y = event.wheel.y;
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED)
                y = -y;
            if (y == 0)
                return false;
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            out->message = WM_MOUSEWHEEL;
            out->wParam = static_cast<uint32_t>(static_cast<uint16_t>(y * kWheelDelta)) << 16;
            out->lParam = MakeLParam(mx, my);
            return true;
        }
        case SDL_SYSWMEVENT:
            // A window of ours destroyed by another client: as good as a close request.
            if (event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
                event.syswm.msg->msg.x11.event.type == DestroyNotify &&
                event.syswm.msg->msg.x11.event.xdestroywindow.event ==
                    event.syswm.msg->msg.x11.event.xdestroywindow.window &&
                IsOurWindow(event.syswm.msg->msg.x11.event.xdestroywindow.window)) {
                out->message = WM_CLOSE;
                return true;
            }
            return false;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    out->message = WM_CLOSE;
                    return true;
                case SDL_WINDOWEVENT_SIZE_CHANGED: {
                    const int w = event.window.data1, h = event.window.data2;
                    if (IsOwnSize(FindWindow(event.window.windowID), w, h))
                        return false;
                    out->message = WM_SIZE;
                    out->lParam = MakeLParam(w, h);
                    return true;
                }
                default:
                    return false;
            }
        default:
            return false;
    }
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Message queue
//----------------------------------------------------------------------------------------------

void SetMessageHandler(MessageHandler handler, void* context) {
    g_handler = handler;
    g_handlerContext = context;
}

namespace {

// A window of ours that an X error reported gone is a close request.
bool TakeWindowLoss(Message* message) {
    const uint64_t lost = TakeLostWindow();
    if (lost == 0 || !IsOurWindow(lost))
        return false;
    *message = Message{};
    message->message = WM_CLOSE;
    return true;
}

}  // namespace

bool PeekMessage(Message* message) {
    if (!g_videoUp)
        return false;
    if (TakeWindowLoss(message))
        return true;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (Translate(event, message))
            return true;
    }
    return false;
}

void DispatchMessage(const Message& message) {
    if (g_handler)
        g_handler(g_handlerContext, message);
}

void WaitMessage() {
    if (!g_videoUp)
        return;
    // Blocks in the display connection; the event stays queued for PeekMessage.
    SDL_WaitEvent(nullptr);
}

void PostQuitMessage(int code) {
    Message m;
    m.message = WM_QUIT;
    m.wParam = static_cast<uint32_t>(code);
    PushPosted(m);
}

void PostMessage(const Message& message) {
    PushPosted(message);
}

void DiscardPendingSizeEvents() {
    if (!g_videoUp)
        return;
    for (NativeWindow* w : g_windows)
        SDL_GetWindowSize(w->sdl, &w->ownWidth, &w->ownHeight);
    SDL_PumpEvents();
    SDL_Event events[64];
    std::vector<SDL_Event> keep;
    int n;
    while ((n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT)) > 0) {
        for (int i = 0; i < n; ++i) {
            const Uint8 kind = events[i].window.event;
            if (kind != SDL_WINDOWEVENT_SIZE_CHANGED && kind != SDL_WINDOWEVENT_RESIZED)
                keep.push_back(events[i]);
        }
    }
    for (SDL_Event& e : keep)
        SDL_PushEvent(&e);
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

//----------------------------------------------------------------------------------------------
// Instances: a per-user socket in the abstract namespace, named after the window class
//----------------------------------------------------------------------------------------------

namespace {

constexpr int kCloseWaitMs = 10000;
// Names an instance may listen under. The first is everyone's; the others are taken beside an
// instance that did not answer a close request (a modal message holds its loop), so that such
// an instance never keeps a new start from running, and a later start still reaches both.
constexpr int kInstanceSlots = 16;

std::mutex g_listenerMutex;
int g_listenFd = -1;
// Close requests already passed on; held open until the process ends, so that the instance
// that asked learns of the end by the connection closing.
std::vector<int> g_answeredRequests;
// Processes that left a close request unanswered for kCloseWaitMs: asked once, then passed
// over for the rest of this start.
std::vector<pid_t> g_passedOver;

// The socket address of a slot: "\0zelvo:<class>:<uid>[:<scope>][#<slot>]".
socklen_t InstanceAddress(const char* className, int slot, sockaddr_un* address) {
    std::string name = std::string("zelvo:") + className + ":" + std::to_string(getuid());
    if (const char* scope = std::getenv("ZELVO_INSTANCE_SCOPE"); scope && scope[0]) {
        name += ":";
        name += scope;
    }
    if (slot > 0)
        name += "#" + std::to_string(slot);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const size_t n = std::min(name.size(), sizeof address->sun_path - 1);
    std::memcpy(address->sun_path + 1, name.data(), n);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

enum class CloseResult { NoInstance, Closed, PassedOver };

// Asks the instance listening on the address to close and waits until its process ends, or
// kCloseWaitMs without an answer, after which it is passed over and named on standard error.
CloseResult CloseOneInstance(const sockaddr_un& address, socklen_t length) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return CloseResult::NoInstance;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return CloseResult::NoInstance;
    }
    // The listener's process, as the kernel recorded it when the name was taken.
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0)
        peer.pid = 0;
    if (peer.pid > 0 &&
        std::find(g_passedOver.begin(), g_passedOver.end(), peer.pid) != g_passedOver.end()) {
        close(fd);
        return CloseResult::PassedOver;
    }
    const char request[] = "close\n";
    if (send(fd, request, sizeof request - 1, MSG_NOSIGNAL) < 0) {
        close(fd);
        return CloseResult::NoInstance;
    }
    pollfd p{fd, POLLIN, 0};
    char buffer[16];
    CloseResult result = CloseResult::Closed;
    for (;;) {
        const int ready = poll(&p, 1, kCloseWaitMs);
        if (ready <= 0) {
            result = CloseResult::PassedOver;
            break;
        }
        if (recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;  // closed: it has ended
    }
    close(fd);
    if (result == CloseResult::PassedOver) {
        g_passedOver.push_back(peer.pid);
        std::fprintf(stderr,
                     "zelvo: process %ld did not answer the request to close within %d s; "
                     "starting beside it\n",
                     static_cast<long>(peer.pid), kCloseWaitMs / 1000);
    }
    return result;
}

void ListenForCloseRequests(int listenFd) {
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;  // the listener was shut down
        char buffer[16];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(g_listenerMutex);
            g_answeredRequests.push_back(fd);
            Message m;
            m.message = WM_CLOSE;
            PushPosted(m);
        } else {
            close(fd);
        }
    }
}

}  // namespace

int CloseRunningInstances(const char* className) {
    int closed = 0;
    for (int slot = 0; slot < kInstanceSlots; ++slot) {
        sockaddr_un address;
        const socklen_t length = InstanceAddress(className, slot, &address);
        // One instance holds a name at a time; the next may take it while we wait.
        for (int n = 0; n < 64 && CloseOneInstance(address, length) == CloseResult::Closed; ++n)
            ++closed;
    }
    return closed;
}

bool RegisterWindowClass(const char* className) {
    for (int slot = 0; slot < kInstanceSlots; ++slot) {
        sockaddr_un address;
        const socklen_t length = InstanceAddress(className, slot, &address);
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return false;
            if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                listen(fd, 8) == 0) {
                g_listenFd = fd;
                // Detached: it ends by itself when the socket is shut down, and an exit from
                // any path (even Xlib's) never meets a joinable thread.
                std::thread(ListenForCloseRequests, fd).detach();
                return true;
            }
            close(fd);
            // Another instance started in the meantime: close it too, then take the name; one
            // that does not answer keeps it, and the next name is taken instead.
            const CloseResult result = CloseOneInstance(address, length);
            if (result == CloseResult::PassedOver)
                break;
            if (result == CloseResult::NoInstance)
                SDL_Delay(20);
        }
    }
    return false;
}

void UnregisterWindowClass() {
    if (g_listenFd < 0)
        return;
    shutdown(g_listenFd, SHUT_RDWR);
    close(g_listenFd);
    g_listenFd = -1;
}

}  // namespace zelvo::platform

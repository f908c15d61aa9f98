// SDL events translated into the viewer's messages (keys, mouse, window changes, the close of a
// window another client destroyed) and the message queue: peek, wait, dispatch, and the
// messages the program posts to itself, from any thread.
#include <SDL.h>
#include <SDL_syswm.h>

#include <vector>

#include "platform/platform.h"
#include "platform/sdl_internal.h"
#include "platform/x11_window.h"

namespace zelvo::platform {

//----------------------------------------------------------------------------------------------
// Event translation
//----------------------------------------------------------------------------------------------

namespace {

// SDL event type that carries messages posted by the program (WM_QUIT, WM_CLOSE, ...).
Uint32 g_postedEventType = 0;
MessageHandler g_handler = nullptr;
void* g_handlerContext = nullptr;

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

}  // namespace

uint32_t TranslateNamedKey(const char* position, const char* symbol, bool numLock, bool* extended) {
    SDL_Keysym key{};
    key.scancode = SDL_GetScancodeFromName(position);
    key.sym = SDL_GetKeyFromName(symbol);
    key.mod = numLock ? KMOD_NUM : KMOD_NONE;
    return TranslateKey(key, extended);
}

namespace {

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

namespace {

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

}  // namespace

void RegisterPostedMessages() {
    g_postedEventType = SDL_RegisterEvents(1);
}

void ForgetPostedMessages() {
    g_postedEventType = 0;
}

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
    if (!VideoUp())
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
    if (!VideoUp())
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
    if (!VideoUp())
        return;
    for (NativeWindow* w : OpenWindows())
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

}  // namespace zelvo::platform

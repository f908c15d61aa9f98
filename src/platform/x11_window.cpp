// Native X11 windows: the existence test for a window id handed over by a screen-saver host,
// an error handler that keeps the program alive when a window disappears under it, and the
// window's class.
#include "platform/x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>

namespace zelvo::platform {

namespace {

std::atomic<uint64_t> g_lostWindow{0};

int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

int RecordXError(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        g_lostWindow.store(error->resourceid);
    return 0;
}

}  // namespace

// Asked on a connection of our own with an error handler that only records, because Xlib's
// default handler ends the process on a bad id.
bool NativeWindowExists(uint64_t id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XErrorHandler previous = XSetErrorHandler(&IgnoreXError);
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(display, static_cast<::Window>(id), &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return ok != 0;
}

void InstallXErrorHandler() {
    XSetErrorHandler(&RecordXError);
}

uint64_t TakeLostWindow() {
    return g_lostWindow.exchange(0);
}

void SetWindowClass(void* display, uint64_t window, const char* instance, const char* className) {
    if (!display || !window)
        return;
    XClassHint hint;
    hint.res_name = const_cast<char*>(instance);
    hint.res_class = const_cast<char*>(className);
    XSetClassHint(static_cast<Display*>(display), static_cast<::Window>(window), &hint);
    XFlush(static_cast<Display*>(display));
}

}  // namespace zelvo::platform

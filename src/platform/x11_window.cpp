// Native X11 windows: the existence test for a window id handed over by a screen-saver host,
// and an error handler that keeps the program alive when a window disappears under it.
#include "platform/x11_window.h"

#include <X11/Xlib.h>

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

}  // namespace zelvo::platform

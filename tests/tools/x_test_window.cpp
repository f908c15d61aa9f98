// Test tool: a plain X window for a program to draw into, as xscreensaver and the display
// settings hand a screen saver a window of their own. It maps a window of the given geometry
// with a magenta background (so that a window nobody drew into is told at a glance), prints
// its id in decimal on standard output and keeps it until it is killed.
// Usage: x-test-window WIDTHxHEIGHT+X+Y
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    unsigned width = 0;
    unsigned height = 0;
    int x = 0;
    int y = 0;
    if (argc != 2 || std::sscanf(argv[1], "%ux%u+%d+%d", &width, &height, &x, &y) != 4 ||
        width == 0 || height == 0) {
        std::fprintf(stderr, "usage: x-test-window WIDTHxHEIGHT+X+Y\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x-test-window: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    XColor magenta = {};
    XColor exact = {};
    XAllocNamedColor(display, DefaultColormap(display, screen), "magenta", &magenta, &exact);
    const ::Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), x, y, width, height, 0,
                            BlackPixel(display, screen), magenta.pixel);
    // Without a window manager the window stands where it is asked to; with one, the hints say
    // that this place was chosen on purpose.
    XSizeHints hints = {};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = static_cast<int>(width);
    hints.height = static_cast<int>(height);
    XSetWMNormalHints(display, window, &hints);
    XStoreName(display, window, "x-test-window");
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // The id is printed once the window is on the screen, so a caller can draw at once.
    for (XEvent event; XNextEvent(display, &event), event.type != MapNotify;) {
    }
    std::printf("%lu\n", static_cast<unsigned long>(window));
    std::fflush(stdout);
    for (XEvent event;;)
        XNextEvent(display, &event);
}

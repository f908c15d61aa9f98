// The window and the main loop: the start-panorama decision (and, for a viewer started with
// nothing to show, the user's pictures or the demo tour), the window class and window, the
// start of the renderer, the message pump, the loop that draws frames while the renderer is up
// and sleeps until the next message while it is down, and the clock.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/view360.h"
#include "package/catalogue.h"         // FolderHoldsPanoramas, ListSubfolders
#include "package/desktop_settings.h"  // PicturesDirectory, DemoDirectory
#include "package/package.h"

namespace zelvo {

namespace {

// Testing aid, not a user setting: ZELVO_SAVER_INTERVAL_FOR_TESTS (seconds) shortens the
// screen saver's change of panorama so that end-to-end tests can watch it happen without
// waiting 300 s. Read once, at start; it only replaces an interval that the run mode set, and
// is ignored when unset or not a positive number.
double SaverIntervalForTests() {
    const char* text = std::getenv("ZELVO_SAVER_INTERVAL_FOR_TESTS");
    if (!text || !text[0])
        return 0.0;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    return *end == 0 && seconds > 0.0 ? seconds : 0.0;
}

// The link file of a walk-through, which names its first area.
constexpr const char* kTourLinkFile = "360.pan";

// Forwards every message of the queue to the one viewer.
void WindowProcedure(void* context, const platform::Message& message) {
    static_cast<View360*>(context)->HandleWindowMessage(message);
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Create
//----------------------------------------------------------------------------------------------

void View360::ChoosePackagedStartPanorama(bool hasPreviewParent,
                                          platform::WindowHandle previewParent) {
    FindStartPanorama(currentPanorama.name);
    if (currentPanorama.name[0] != 0)
        return;
    if (runMode.screenSaver && hasPreviewParent) {
        saverCycle.intervalSec = 5.0;
        platform::Rect r;
        if (previewParent && platform::GetWindowRect(previewParent, &r) && r.right - r.left < 256)
            settings.textureSize = 128;
    } else if (runMode.screenSaver) {
        saverCycle.intervalSec = 300.0;
    } else {
        settings.showThumbnails = true;
    }
    if (saverCycle.intervalSec > 0) {
        if (const double seconds = SaverIntervalForTests(); seconds > 0)
            saverCycle.intervalSec = seconds;
    }
    PickNextPanorama();
}

void View360::ChooseWhatToShowWithoutArgument() {
    // The thumbnails of the current folder, wherever it holds a panorama. The desktop starts
    // programs in the home folder, where there is rarely any.
    if (FolderHoldsPanoramas(""))
        return;
    // The user's pictures and their folders one level down, as a person keeps them.
    const std::string pictures = PicturesDirectory() + "/";
    const std::vector<std::string> subfolders = ListSubfolders(pictures.c_str());
    bool picturesHold = FolderHoldsPanoramas(pictures.c_str());
    for (size_t i = 0; i < subfolders.size() && !picturesHold; ++i)
        picturesHold = FolderHoldsPanoramas(subfolders[i].c_str());
    if (picturesHold && chdir(pictures.c_str()) == 0) {
        // The subfolders by their full paths: a panorama opened from one of them keeps its
        // name when an export makes its folder the current one.
        catalogue.subfolders = subfolders;
        return;  // no panorama named: the start opens the thumbnails
    }
    OpenDemoTour();
}

bool View360::OpenDemoTour() {
    // From the first area of its link file, as `zelvo 360.pan` opens it in its folder, so that
    // its walks find their targets; the tour's thumbnails without one.
    char directory[kMaxPath];
    ModuleDirectory(directory);
    if (chdir(DemoDirectory(directory).c_str()) != 0)
        return false;
    if (FileExists(kTourLinkFile))
        std::snprintf(currentPanorama.name, sizeof currentPanorama.name, "%s", kTourLinkFile);
    return true;
}

// `previewParent` is the native window of the small preview; `saverWindow` (0 for none) is
// the window xscreensaver hands a full-screen saver. Either one is drawn into instead of the
// viewer's own window.
int View360::Create(uint64_t previewParent, bool hasPreviewParent, uint64_t saverWindow) {
    platform::WindowHandle parent = nullptr;
    if (hasPreviewParent)
        parent = platform::AttachForeignWindow(previewParent);
    else if (saverWindow != 0)
        parent = platform::AttachForeignWindow(saverWindow);
    const bool drawsIntoParent = hasPreviewParent || saverWindow != 0;

    // The start panorama: the Package's own, else a pick from the files around the program,
    // else the first argument (taken by the entry before Create for a program without Package).
    if (HasPackage())
        ChoosePackagedStartPanorama(hasPreviewParent, parent);

    // 1. The class: the name through which a later start finds and closes this instance.
    if (!platform::RegisterWindowClass(kWindowClass))
        return -1;
    window.classInstance = true;
    platform::SetMessageHandler(&WindowProcedure, this);

    // 2.-3. A top-most popup over the whole desktop, not shown yet.
    window.rect = platform::DesktopRect();
    window.desktopRect = window.rect;
    window.ownWindow =
        platform::CreatePopupWindow(kWindowTitle, window.rect.right, window.rect.bottom);
    window.handle = window.ownWindow;
    // 4. In the preview the drawing goes into the parent; our own window stays hidden.
    if (drawsIntoParent)
        window.handle = parent;
    // 5. Without a window to draw into there is no viewer.
    if (!window.handle)
        return -1;
    // 6. Our own window is shown and measured; the size events of showing it are not the
    //    user's.
    if (window.handle == window.ownWindow)
        platform::ShowWindow(window.handle);
    platform::GetWindowRect(window.handle, &window.rect);
    platform::DiscardPendingSizeEvents();
    // 7. The renderer, which also enters the start panorama.
    if (InitD3DX() < 0)
        return -1;
    // 8. The size events of the renderer's start are dropped and the window measured again.
    platform::DiscardPendingSizeEvents();
    platform::GetWindowRect(window.handle, &window.rect);
    return 0;
}

//----------------------------------------------------------------------------------------------
// Messages and the loop
//----------------------------------------------------------------------------------------------

bool View360::PumpMessages() {
    if (quitSeen)
        return false;
    platform::Message message;
    while (platform::PeekMessage(&message)) {
        if (message.message == platform::WM_QUIT) {
            quitSeen = true;
            quitCode = static_cast<int>(message.wParam);
            return false;
        }
        platform::DispatchMessage(message);
    }
    return true;
}

void View360::Run() {
    while (PumpMessages()) {
        if (renderDevice.d3dXReady) {
            if (RenderFrame() < 0)
                renderDevice.d3dXReady = false;
        } else {
            platform::WaitMessage();
        }
    }
    if (!input.cursorShown) {
        platform::ShowCursor(true);
        input.cursorShown = true;
    }
}

void View360::DefaultWindowProcedure(const platform::Message& message) {
    // A close takes the window off the screen at once; it is destroyed at teardown, after the
    // renderer that draws into it.
    if (message.message == platform::WM_CLOSE && window.ownWindow)
        platform::HideWindow(window.ownWindow);
}

//----------------------------------------------------------------------------------------------
// The clock
//----------------------------------------------------------------------------------------------

uint64_t View360::ReadClock() {
    uint64_t count = 0;
    if (frameClock.frequency == 1000 || !platform::QueryPerformanceCounter(&count))
        return platform::TimeGetTime();
    while (count == 0)
        platform::QueryPerformanceCounter(&count);
    return count;
}

double View360::ClockSeconds() {
    return static_cast<double>(ReadClock()) / static_cast<double>(frameClock.frequency);
}

}  // namespace zelvo

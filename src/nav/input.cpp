// The viewer window's message handler: keys, mouse moves, the left button and the wheel become
// camera changes, option changes and commands of other parts; in screen-saver mode input ends
// the program. It also keeps the activity bookkeeping from which the frame starts the automatic
// rotation and hides the cursor, and moves the selection of the thumbnail grid.
//
// Depends on: the camera (nav/camera.cpp), scene switching (nav/area_links.cpp), the renderer's
// restart (render/device.cpp), the export and install commands (package/), the platform layer
// for the cursor, the tick and the message queue.
#include "nav/input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "package/distribution.h"  // IsInstalledAsScreenSaver

namespace zelvo {

using namespace platform;

//----------------------------------------------------------------------------------------------
// The unlock code and the load test
//----------------------------------------------------------------------------------------------

bool ParseUnlockCode(const char* text, uint8_t code[4]) {
    if (!text || std::strlen(text) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        const bool digit = c >= '0' && c <= '9';
        const bool letter = c >= 'A' && c <= 'Z';
        if (!digit && !letter)
            return false;
        code[i] = static_cast<uint8_t>(c);
    }
    return true;
}

const uint8_t* UnlockCode() {
    static uint8_t code[4];
    static const bool read = [] {
        if (!ParseUnlockCode(std::getenv("ZELVO_UNLOCK_CODE"), code))
            ParseUnlockCode(kDefaultUnlockCode, code);
        return true;
    }();
    (void)read;
    return code;
}

Rect NextScreenSize(const Rect& size, const Rect& desktop) {
    const int32_t w = size.right;
    const int32_t d = desktop.right;
    const bool desktopIsStandard = d == 1024 || d == 800 || d == 640;
    Rect next = size;
    auto set = [&](int32_t width, int32_t height) {
        next.right = width;
        next.bottom = height;
    };
    if (w == d && !desktopIsStandard)
        set(1024, 768);
    else if (w == 1024)
        set(800, 600);
    else if (w == 800)
        set(640, 480);
    else if (w == 640)
        desktopIsStandard ? set(1024, 768) : set(d, desktop.bottom);
    return next;
}

bool LoadRunning(const View360& view) {
    const int32_t progress = view.tiles.loadProgress;
    return view.input.loadInProgress || (progress >= 1 && progress <= 99);
}

//----------------------------------------------------------------------------------------------
// Internal declarations
//----------------------------------------------------------------------------------------------

namespace {

void Quit() {
    PostQuitMessage(0);
}

// Asks the window to close, as the user's close request would.
void RequestClose() {
    Message close;
    close.message = WM_CLOSE;
    PostMessage(close);
}

// Moves the cursor by (dx, dy) client pixels; the move arrives as a mouse-move message.
void MoveCursorBy(WindowHandle window, int dx, int dy) {
    int x = 0, y = 0;
    GetCursorPos(window, &x, &y);
    SetCursorPos(window, x + dx, y + dy);
}

// Moves the cursor to the centre of the client area.
void MoveCursorToCentre(WindowHandle window) {
    Rect r;
    if (!GetClientRect(window, &r))
        return;
    SetCursorPos(window, (r.right - r.left) / 2, (r.bottom - r.top) / 2);
}

// True for the keys that start a load or restart the renderer.
bool ReloadsOrRestarts(uint32_t key) {
    return key == 'D' || key == 'M' || key == 'T' || key == 'U' || key == 'N' || key == 'W' ||
           key == 'S' || key == 'B';
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The message handler
//----------------------------------------------------------------------------------------------

namespace {

// State the key tables share with the handler for one message.
struct KeyContext {
    uint32_t key;
    uint32_t now;
    bool activity;
};

}  // namespace

// Mouse move: every move restarts the cursor timer; a move to a new position is activity, ends a
// screen saver (except the run's first move) and stops the automatic rotation.
static void HandleMouseMove(View360& v, const Message& m, uint32_t now) {
    bool activity = false;
    v.input.lastMouseTime = now;
    const int16_t x = LowWord(m.lParam);
    const int16_t y = HighWord(m.lParam);
    if (x != v.input.lastMouseX || y != v.input.lastMouseY) {
        v.input.lastActivityTime = now;
        v.input.lastMouseX = x;
        v.input.lastMouseY = y;
        if (v.runMode.screenSaver && !v.input.ignoreFirstMove)
            Quit();
        activity = true;
    }
    v.input.ignoreFirstMove = false;
    if (!v.runMode.screenSaver && activity && v.camera.mode == Automatic)
        v.camera.mode = RelativeXY;
}

// Wheel: whole notches move the zoom step; the zoom target follows the step even when the step
// is already at its end.
static void HandleWheel(View360& v, const Message& m, uint32_t now) {
    v.input.lastActivityTime = now;
    if (v.camera.mode == Automatic)
        v.camera.mode = RelativeXY;
    const int16_t delta = static_cast<int16_t>(m.wParam >> 16);
    int32_t step = v.camera.zoomStep + delta / kWheelDelta;
    const int32_t last = std::min<int32_t>(v.camera.zoomStepCount, 9) - 1;
    if (step > last)
        step = last;
    if (step < 0)
        step = 0;
    v.camera.zoomStep = step;
    v.camera.zoomTarget = FovFromFocal(kFocalLengths[step], kFrameWidth);
    v.input.lastZoomTime = now;
}

// Remembers the key and unlocks the expert keys once the last four keys spell the code.
static void RecordKey(InputState& input, uint32_t key) {
    std::memmove(input.keyHistory, input.keyHistory + 1, 3);
    input.keyHistory[3] = static_cast<uint8_t>(key & 0xFF);
    if (std::memcmp(input.keyHistory, UnlockCode(), 4) == 0)
        input.expertKeys = true;
}

// The cursor block (keys with the extended-key bit). False when the key is not one of them.
static bool HandleCursorBlockKey(View360& v, KeyContext& k) {
    const bool grid = v.settings.showThumbnails;
    const int rows = static_cast<int>(v.catalogue.grid.rows);
    switch (k.key) {
        case VK_PRIOR:
            if (grid) {
                for (int i = 0; i < rows; ++i)
                    v.SelectRowUp();
            } else {
                double target = v.camera.fov * kPageZoomIn;
                if (target < v.camera.minFov)
                    target = v.camera.minFov;
                v.camera.zoomTarget = target;
                v.input.lastZoomTime = k.now;
                k.activity = true;
            }
            return true;
        case VK_NEXT:
            if (grid) {
                for (int i = 0; i < rows; ++i)
                    v.SelectRowDown();
            } else {
                double target = v.camera.fov * kPageZoomOut;
                if (target > v.camera.maxFov)
                    target = v.camera.maxFov;
                v.camera.zoomTarget = target;
                v.input.lastZoomTime = k.now;
                k.activity = true;
            }
            return true;
        case VK_HOME:
            MoveCursorToCentre(v.window.handle);
            k.activity = true;
            return true;
        case VK_LEFT:
            if (grid) {
                const uint32_t c = v.catalogue.grid.columns;
                if (c != 0 && static_cast<uint32_t>(v.catalogue.current) % c != 0)
                    v.catalogue.current -= 1;
            } else {
                MoveCursorBy(v.window.handle, -10, 0);
                k.activity = true;
            }
            return true;
        case VK_UP:
            if (grid) {
                v.SelectRowUp();
            } else {
                MoveCursorBy(v.window.handle, 0, -10);
                k.activity = true;
            }
            return true;
        case VK_RIGHT:
            if (grid) {
                v.SelectNext();
            } else {
                MoveCursorBy(v.window.handle, 10, 0);
                k.activity = true;
            }
            return true;
        case VK_DOWN:
            if (grid) {
                v.SelectRowDown();
            } else {
                MoveCursorBy(v.window.handle, 0, 10);
                k.activity = true;
            }
            return true;
        default:
            return false;
    }
}

// Enter: opens the selected thumbnail, or goes on to the next panorama.
static void HandleEnter(View360& v) {
    if (LoadRunning(v))
        return;
    if (!v.settings.showThumbnails) {
        v.GoToNearestArea(false);
        return;
    }
    const int32_t current = v.catalogue.current;
    // A grid whose list holds no such entry (nothing found yet) has nothing to open.
    if (current < 0 || current >= static_cast<int32_t>(v.catalogue.entries.size()))
        return;
    const CatalogEntry& entry = v.catalogue.entries[current];
    v.settings.showThumbnails = false;
    v.ResetStartView();
    v.EnterPanorama(entry.name, true, static_cast<uint32_t>(entry.dataOffset));
}

// Escape: closes what is open (the help page, the words of a panorama that cannot be shown),
// reminds once of the installation, else closes the viewer.
static void HandleEscape(View360& v) {
    if (v.settings.showHelp) {
        v.settings.showHelp = false;
    } else if (v.linking.step != LinkingOff) {
        v.LeaveLinkingMode();
    } else if (v.settings.exitReminder) {
        RequestClose();
    } else if (!v.unshownPanorama.empty() && !v.settings.showThumbnails) {
        v.unshownPanorama.clear();
    } else if (v.settings.showThumbnails && v.catalogue.grid.nextToLoad > 0) {
        v.settings.showThumbnails = false;
    } else if (HasPackage() && !IsInstalledAsScreenSaver()) {
        v.settings.exitReminder = true;
    } else {
        RequestClose();
    }
}

// The keys everyone has (the second table).
static void HandleOtherKey(View360& v, KeyContext& k) {
    switch (k.key) {
        case VK_F1:
            v.settings.showHelp = !v.settings.showHelp;
            if (v.settings.showHelp)
                v.settings.showThumbnails = false;
            break;
        case VK_RETURN:
            if (!LoadRunning(v) && !v.LinkingEnter())
                HandleEnter(v);
            break;
        case 'L':
            if (!LoadRunning(v))
                v.ToggleLinkingMode();
            break;
        case VK_DELETE:
            if (!LoadRunning(v))
                v.RemoveNearestLink();
            break;
        case VK_ESCAPE:
            HandleEscape(v);
            break;
        case 'A':
            // A walk's arrival ends in RelativeXY, as the key would have it.
            if (!v.input.walkInProgress)
                v.camera.mode = v.camera.mode == RelativeXY ? Automatic : RelativeXY;
            break;
        case 'R':
            v.settings.showFrameRate = !v.settings.showFrameRate;
            break;
        case VK_F5:
            v.InstallCommand();
            break;
        case VK_F9:
            v.settings.showThumbnails = !v.settings.showThumbnails;
            break;
        case VK_F11:
            // The export goes on to the next panorama, which would start a load inside a load.
            if (!LoadRunning(v))
                v.ExportCommand();
            break;
        default:
            break;
    }
}

// Releases and starts the renderer again, while it is up.
static void RestartRenderer(View360& v) {
    if (!v.renderDevice.d3dXReady)
        return;
    v.ReleaseRenderer();
    v.InitD3DX();
}

// Loads the current panorama again with the view kept.
static void ReloadPanorama(View360& v) {
    v.EnterPanorama(v.currentPanorama.name, false, v.currentPanorama.dataOffset);
}

// The expert keys (the third table).
static void HandleExpertKey(View360& v, KeyContext& k) {
    switch (k.key) {
        case VK_F2:
            v.settings.showDiagnostics = !v.settings.showDiagnostics;
            break;
        case 'N':
            if (v.renderDevice.deviceCount > 0) {
                v.renderDevice.deviceIndex =
                    static_cast<int32_t>((static_cast<uint32_t>(v.renderDevice.deviceIndex) + 1) %
                                         v.renderDevice.deviceCount);
                RestartRenderer(v);
            }
            break;
        case 'W':
            v.settings.fullScreen = !v.settings.fullScreen;
            if (v.renderDevice.d3dXReady) {
                v.ReleaseRenderer();
                if (!v.settings.fullScreen) {
                    v.window.rect = DesktopRect();
                    PlaceWindowTopmost(v.window.handle, v.window.rect.right - v.window.rect.left,
                                       v.window.rect.bottom - v.window.rect.top);
                }
                v.InitD3DX();
            }
            break;
        case 'S':
            if (v.renderDevice.d3dXReady) {
                v.window.rect = NextScreenSize(v.window.rect, v.window.desktopRect);
                RestartRenderer(v);
            }
            break;
        case 'B':
            v.settings.screenBits = v.settings.screenBits == 16 ? 32 : 16;
            RestartRenderer(v);
            break;
        case 'V':
            v.settings.verticalSync = !v.settings.verticalSync;
            break;
        case 'D':
            v.settings.dithering = !v.settings.dithering;
            ReloadPanorama(v);
            break;
        case 'C':
            if (v.camera.mode == RelativeXY)
                v.camera.mode = Absolute;
            else if (v.camera.mode == Absolute)
                v.camera.mode = RelativeX;
            else if (v.camera.mode == RelativeX)
                v.camera.mode = RelativeXY;
            break;
        case 'F':
            if (v.settings.filter == 1) {
                v.settings.filter = 2;
            } else if (v.settings.filter == 2) {
                v.settings.filter = 3;
                v.settings.anisotropy = 2;
            } else {
                v.settings.filter = 1;
            }
            if (v.renderDevice.device) {
                const uint32_t f = static_cast<uint32_t>(v.settings.filter);
                v.renderDevice.device->SetTextureStageState(0, gfx::D3DTSS_MINFILTER, f);
                v.renderDevice.device->SetTextureStageState(0, gfx::D3DTSS_MAGFILTER, f);
            }
            break;
        case 'M':
            v.settings.textureFormat = v.settings.textureFormat == 1 ? 4 : 1;
            ReloadPanorama(v);
            break;
        case 'T': {
            const int32_t decode = v.tiles.decodeSize;
            if (v.settings.textureSize == decode || v.settings.textureSize == -1)
                v.settings.textureSize = static_cast<int32_t>(static_cast<uint32_t>(decode) >> 1);
            else
                v.settings.textureSize = -1;
            ReloadPanorama(v);
            break;
        }
        case 'U':
            v.settings.useMipmaps = !v.settings.useMipmaps;
            ReloadPanorama(v);
            break;
        default:
            break;
    }
}

// Key down: the history for the unlock code, then the tables in their order.
static void HandleKeyDown(View360& v, const Message& m, uint32_t now) {
    KeyContext k{m.wParam, now, false};
    RecordKey(v.input, k.key);
    const bool extended = (m.lParam & kExtendedKeyBit) != 0;
    if (!extended || !HandleCursorBlockKey(v, k))
        HandleOtherKey(v, k);
    // A key that would reload or restart the renderer waits for no load: it is ignored while
    // one runs, so that no second load starts inside the first.
    if (v.input.expertKeys && !(ReloadsOrRestarts(k.key) && LoadRunning(v)))
        HandleExpertKey(v, k);
    if (k.activity)
        v.input.lastActivityTime = now;
}

// The notice of the last command goes with the next key or click (which does what it always
// does), but not with one made while the panorama that follows the command still loads: the
// notice has not been seen over it yet.
static void ClearNoticeOnceShown(View360& v) {
    if (!LoadRunning(v))
        v.notice.clear();
}

void View360::HandleWindowMessage(const Message& message) {
    const uint32_t now = GetTickCount();
    switch (message.message) {
        case WM_KEYDOWN:
            ClearNoticeOnceShown(*this);
            if (runMode.screenSaver)
                Quit();
            else
                HandleKeyDown(*this, message, now);
            break;
        case WM_LBUTTONDOWN:
            ClearNoticeOnceShown(*this);
            if (runMode.screenSaver)
                Quit();
            else if (LoadRunning(*this))
                break;
            else if (linking.step != LinkingOff)
                LinkingClick();  // a click makes links here; it walks once linking ends
            else
                GoToNearestArea(true);
            break;
        case WM_MOUSEWHEEL:
            if (runMode.screenSaver)
                Quit();
            else
                HandleWheel(*this, message, now);
            break;
        case WM_MOUSEMOVE:
            HandleMouseMove(*this, message, now);
            break;
        case WM_SIZE:
            if (runMode.screenSaver && renderDevice.d3dXReady)
                Quit();
            break;
        case WM_CLOSE:
            Quit();
            break;
        default:
            break;
    }
    DefaultWindowProcedure(message);
}

//----------------------------------------------------------------------------------------------
// Grid moves
//----------------------------------------------------------------------------------------------

// Signed arithmetic throughout: the top row may lie one row above the list (f = -c).
void View360::SelectNext() {
    const int64_t c = catalogue.grid.columns;
    if (c == 0)
        return;
    const int64_t a = static_cast<int64_t>(catalogue.current) + 1;
    if (a % c != 0 && a < catalogue.grid.loadedCount)
        catalogue.current = static_cast<int32_t>(a);
}

void View360::SelectRowUp() {
    const int64_t c = catalogue.grid.columns;
    if (c == 0)
        return;
    int64_t s = catalogue.current;
    if (s - c >= 0)
        s -= c;
    catalogue.current = static_cast<int32_t>(s);
    if (s - c < catalogue.grid.firstVisible)
        catalogue.grid.firstVisible = static_cast<int32_t>(catalogue.grid.firstVisible - c);
}

void View360::SelectRowDown() {
    const int64_t c = catalogue.grid.columns;
    if (c == 0)
        return;
    const int64_t r = catalogue.grid.rows;
    int64_t s = catalogue.current;
    if (s + c < catalogue.grid.loadedCount)
        s += c;
    catalogue.current = static_cast<int32_t>(s);
    const int64_t f = catalogue.grid.firstVisible;
    if ((s - s % c) + c >= f + r * c)
        catalogue.grid.firstVisible = static_cast<int32_t>(f + c);
}

}  // namespace zelvo

// The viewer object: construction with every starting value, teardown in its fixed order, and
// the helpers that belong to the object as a whole (the random generator, the choice of the next
// panorama, the start view, focal length and field of view).
#include "app/view360.h"

#include <cmath>

namespace zelvo {

int32_t g_lastPickedIndex = -1;
int32_t g_cornerIndex = 1;

//----------------------------------------------------------------------------------------------
// Focal length and field of view
//----------------------------------------------------------------------------------------------

// 360/pi with pi taken at single precision, as the zoom table was computed.
constexpr double kDegreesPerHalfRadian = 114.59155583736408;
// pi/360 with pi at single precision.
constexpr double kHalfRadiansPerDegree = 0.008726646502812704;

double FovFromFocal(double focal, double frameWidth) {
    return std::atan(frameWidth / (2.0 * focal)) * kDegreesPerHalfRadian;
}

double FocalFromFov(double fov, double frameWidth) {
    return (frameWidth / 2.0) / std::tan(fov * kHalfRadiansPerDegree);
}

//----------------------------------------------------------------------------------------------
// Construction and teardown
//----------------------------------------------------------------------------------------------

// Every marker coordinate of a tile record, so that unfilled tiles read as "no geometry".
static void MarkTiles(TextureTile* tiles) {
    for (int i = 0; i < kMaxTiles; ++i) {
        for (TileVertex& v : tiles[i].vertex) {
            v = TileVertex{0.0f, 0.0f, 0.0f, kTriangleMarker, kTriangleMarker};
        }
    }
}

View360::View360(std::unique_ptr<gfx::System> graphicsSystem)
    : graphics(std::move(graphicsSystem)) {
    // 1. The catalogue and its grid start at their record defaults (not built, margins 8,
    //    spacing 4). 2. No panorama textures or bindings; tile records carry the marker.
    MarkTiles(tiles.drawnTiles);
    MarkTiles(tiles.stagedTiles);

    // 3. The zoom range of the full nine steps.
    camera.zoomStepCount = 9;
    camera.maxFov = FovFromFocal(kFocalLengths[0], kFrameWidth);
    camera.minFov = FovFromFocal(kFocalLengths[8], kFrameWidth);

    // 4.-5. Timers, delays, options and toggles are the record defaults.
    // 6. The generator is seeded from the tick, so runs differ unless they start together.
    randomState = platform::GetTickCount();

    // 7. The default start view.
    camera.startZoomStep = 2;
    ResetStartView();

    // 8. Camera and device.
    camera.yaw = camera.startYaw;
    camera.pitch = camera.startPitch;
    camera.rotateX = camera.rotateY = 0.0;
    camera.fov = camera.startFov;
    camera.zoomTarget = 0.0;
    camera.wanderFov = camera.startFov;
    camera.wanderPitch = 0.0;
    camera.transitionTime = 0.0;
    camera.zoomInTime = static_cast<double>(0.2f);
    camera.zoomOutTime = static_cast<double>(0.4f);

    // 9. The clock's frequency, or milliseconds when there is no high-resolution counter.
    uint64_t frequency = 0;
    frameClock.frequency = platform::QueryPerformanceFrequency(&frequency) && frequency > 0
                               ? static_cast<int64_t>(frequency)
                               : 1000;

    // 10. The remaining fields are the record defaults (device -1, mode Idle, no tiles...).
    // 11. The cursor stays hidden until input shows it.
    platform::ShowCursor(false);
}

View360::~View360() {
    // 1. The link records.
    areaLinks.links.clear();
    areaLinks.links.shrink_to_fit();
    // 2. The renderer, before the window class goes; then the window it drew into.
    ReleaseRenderer();
    if (window.ownWindow) {
        platform::DestroyWindow(window.ownWindow);
        window.ownWindow = nullptr;
    }
    window.handle = nullptr;
    // 3. The window class (and with it the listener that earlier instances' successors use).
    if (window.classInstance) {
        platform::UnregisterWindowClass();
        window.classInstance = false;
    }
    // 4. The device list.
    renderDevice.deviceDescs.clear();
    renderDevice.deviceCount = 0;
    // 5. The catalogue: thumbnails from the last entry to the first, then the list.
    ReleaseCatalogue();
}

//----------------------------------------------------------------------------------------------
// Random numbers, the next panorama, the start view
//----------------------------------------------------------------------------------------------

int16_t View360::NextRandom() {
    const uint32_t s = randomState;
    const uint32_t next = (((s & 0x1FFFF000u) ^ (s >> 3)) >> 12) | (s << 16);
    randomState = next;
    return static_cast<int16_t>(next >> 16);
}

void View360::PickNextPanorama() {
    BuildCatalogue(false);
    const int32_t n = catalogue.count;
    if (n < 1)
        return;
    uint32_t i;
    if (g_lastPickedIndex == -1) {
        // A negative draw counts as 2^32 + v.
        const int32_t v = NextRandom();
        i = static_cast<uint32_t>(v) % static_cast<uint32_t>(n);
    } else {
        i = static_cast<uint32_t>(g_lastPickedIndex + 1) % static_cast<uint32_t>(n);
    }
    g_lastPickedIndex = static_cast<int32_t>(i);
    if (i >= catalogue.entries.size())
        return;  // a list released without a rebuild
    const CatalogEntry& entry = catalogue.entries[i];
    std::snprintf(currentPanorama.name, sizeof currentPanorama.name, "%s", entry.name);
    currentPanorama.dataOffset = static_cast<uint32_t>(entry.dataOffset);
}

void View360::ResetStartView() {
    camera.startYaw = 0.0;
    camera.startPitch = 0.0;
    camera.zoomStep = camera.startZoomStep;
    camera.startFov = FovFromFocal(kFocalLengths[camera.startZoomStep], kFrameWidth);
}

}  // namespace zelvo

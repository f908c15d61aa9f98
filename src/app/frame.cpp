// One frame, top to bottom in the order it happens: time, the screen saver's change of
// panorama, the camera, the idle and cursor timers, the scene (panorama or grey, chooser or
// fades, HUD, keyboard page), the diagnostics text, presenting, and the hand-over of a lost
// device to its recovery. The loader runs frames too, so this may run nested inside a load.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/view360.h"
#include "render/projection.h"

namespace zelvo {

namespace {

constexpr double kRateWindowSec = 0.5;

// Bytes per texel of a texture format, for the expected texture memory.
uint32_t BytesPerTexel(int32_t format) {
    switch (format) {
        case 3:
        case 2:
            return 4;
        case 1:
            return 3;
        case 8:
        case 4:
            return 2;
        case 18:
        case 11:
            return 1;
        default:
            return 0;
    }
}

// The reason a panorama is not shown as the screen says it: with what the viewer opens when
// the file is no panorama at all, and what Escape does (it puts the words away first).
std::string UnshownPanoramaScreenText(const View360& v) {
    std::string text = v.unshownPanorama;
    if (v.unshownIsNoPanorama)
        text +=
            "\nZelvo shows panoramas of the whole sphere: .360 and .pan files, and photos that are"
            "\n2:1 or placed on the sphere by their Photo Sphere metadata.";
    return text + "\nEscape puts this message away; press Escape again to leave Zelvo.";
}

}  // namespace

HRESULT View360::RenderFrame() {
    // 1. No frame without a renderer.
    if (!renderDevice.d3dXReady)
        return gfx::E_FAIL;

    // 2. The time of this frame, in seconds and in ticks.
    double t = ClockSeconds();
    const uint32_t now = platform::GetTickCount();

    // 3. The screen saver moves on to another panorama; never inside a load already running,
    //    which would start a second load within the first.
    if (saverCycle.intervalSec > 0) {
        if (saverCycle.lastSwitch == 0) {
            saverCycle.lastSwitch = t;
        } else if (t - saverCycle.lastSwitch > saverCycle.intervalSec && !input.loadInProgress) {
            saverCycle.lastSwitch = t;
            if (catalogue.count >= 2) {
                char previous[kMaxPath];
                std::snprintf(previous, sizeof previous, "%s", currentPanorama.name);
                PickNextPanorama();
                if (currentPanorama.name[0] && std::strcmp(previous, currentPanorama.name) != 0) {
                    ResetStartView();
                    EnterPanorama(currentPanorama.name, true, currentPanorama.dataOffset);
                    // The time spent loading is no frame time.
                    t = ClockSeconds();
                    frameClock.lastTime = t;
                }
            }
        }
    }

    // 4. Frame timing and the frame rate over half-second windows.
    frameClock.framesInWindow += 1;
    frameClock.delta = t - frameClock.lastTime;
    frameClock.lastTime = t;
    if (t - frameClock.rateWindowStart > kRateWindowSec) {
        frameClock.frameRate = frameClock.framesInWindow / (t - frameClock.rateWindowStart);
        frameClock.framesInWindow = 0;
        frameClock.rateWindowStart = t;
    }

    // 5. The camera moves by the time since the last frame.
    UpdateCamera();

    // 6. Timers start at the first frame; five seconds of rest start the automatic rotation,
    //    except while links are made, where the view must stay where the user left it.
    if (input.lastMouseTime == 0)
        input.lastMouseTime = now;
    if (camera.mode == RelativeXY) {
        if (input.lastActivityTime == 0)
            input.lastActivityTime = now;
        else if (now - input.lastActivityTime > input.idleDelay && linking.step == LinkingOff)
            camera.mode = Automatic;
    }
    if (hud.cornerLabelTick == 0)
        hud.cornerLabelTick = now;
    if (hud.loadedBadgeTick == 0)
        hud.loadedBadgeTick = now;
    if (input.lastZoomTime == 0)
        input.lastZoomTime = now;

    // 7. The cursor goes once the panorama is in and the mouse rests.
    if (input.cursorShown && tiles.loadProgress == 100 &&
        now - input.lastMouseTime > input.cursorHideDelay) {
        platform::ShowCursor(false);
        input.cursorShown = false;
    }

    gfx::Device* device = renderDevice.device;
    gfx::Context* context = renderDevice.context.get();
    uint32_t totalMemory = 0, freeMemory = 0, expectedMemory = 0;
    // 8. The scene; without one the frame draws nothing but still presents.
    const bool sceneBegun = device && device->BeginScene() >= 0;

    if (sceneBegun) {
        // 9. The projection scales the angle: the vertical view is aspect times the horizontal.
        const float fovy = static_cast<float>(renderDevice.aspect * camera.fov * kRadiansPerDegree);
        renderDevice.projection =
            PerspectiveFov(fovy, static_cast<float>(renderDevice.aspect), kNearPlane, kFarPlane);
        device->SetTransform(gfx::D3DTRANSFORMSTATE_PROJECTION, renderDevice.projection);
        device->SetTransform(gfx::D3DTRANSFORMSTATE_WORLD, renderDevice.world);

        // 10. The panorama, or light grey while there is none.
        if (tiles.tileCount >= 1) {
            DrawPanorama();
        } else {
            context->SetClearColor(kBackgroundGrey);
            device->SetTexture(1, nullptr);
            context->Clear(gfx::D3DCLEAR_TARGET);
        }

        // 11. The chooser, the white flash of a walk, or the veil under text and pages.
        if (settings.showThumbnails) {
            BuildCatalogue(true);
            KeepLinkTargetSelection();
            if (tiles.tileCount >= 1)
                DrawFadeQuad(0.5f, false);
            DrawThumbnails();
        } else if (camera.transitionTime > 0) {
            const double length =
                camera.mode == ZoomToLink ? camera.zoomInTime : camera.zoomOutTime;
            DrawFadeQuad(static_cast<float>(camera.transitionTime / length), true);
        } else if (settings.showDiagnostics || settings.showHelp || settings.exitReminder) {
            DrawFadeQuad(0.5f, false);
        } else if (tiles.tileCount >= 1 && !unshownPanorama.empty()) {
            // The reason below is black: over the tiles of a panorama whose face was refused
            // (drawn black where no face came) it gets the same veil as the pages.
            DrawFadeQuad(0.5f, false);
        }

        // 12. Texture memory; a failed query ends the frame at once.
        if (!renderDevice.ddraw)
            return gfx::E_FAIL;
        const HRESULT memory =
            renderDevice.ddraw->GetAvailableVidMem(gfx::DDSCAPS_TEXTURE, &totalMemory, &freeMemory);
        if (memory < 0)
            return memory;

        // 13. What the panorama's textures should take.
        const uint32_t side = static_cast<uint32_t>(
            settings.textureSize != -1 ? settings.textureSize : tiles.decodeSize);
        expectedMemory = static_cast<uint32_t>(tiles.imageCount) * side * side *
                         BytesPerTexel(settings.textureFormat);

        // 14.-15. The HUD over a panorama, the keyboard page over anything.
        if (tiles.tileCount >= 1)
            DrawHud(now);
        if (settings.showHelp || settings.exitReminder)
            DrawKeyboardOverlay(settings.exitReminder ? 1 : 0);

        // 16.-17. The scene ends; the diagnostics page or the reason a panorama is missing go
        //         over it as text.
        device->EndScene();
        if (settings.showDiagnostics)
            DrawDiagnostics(now, totalMemory, freeMemory, expectedMemory);
        // Why the panorama asked for is not there, over the background, until the next one;
        // else what the last command has to say.
        else if (!unshownPanorama.empty() && !settings.showThumbnails && !settings.showHelp)
            DrawInfoText(20, window.rect.bottom / 2 - 10, UnshownPanoramaScreenText(*this).c_str());
        else if (!notice.empty() && !settings.showHelp)
            DrawInfoText(20, window.rect.bottom / 2 - 10, notice.c_str());
        if (!settings.showDiagnostics)
            DrawLinkingOverlay();
    }

    // 18.-19. Present; a lost surface goes to the recovery.
    if (!context)
        return gfx::E_FAIL;
    const HRESULT presented =
        context->UpdateFrame(settings.verticalSync ? 0 : gfx::D3DX_UPDATE_NOVSYNC);
    if (presented == gfx::DDERR_SURFACELOST || presented == gfx::DDERR_SURFACEBUSY)
        return RecoverLostDevice();
    return presented;
}

}  // namespace zelvo

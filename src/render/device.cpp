// Bringing the renderer up and down: the graphics library, the device list (built once), the
// context with its fixed ladder of full-screen fallbacks, the fixed render states, the four UI
// images, the link file and the current panorama; the release in its fixed order, the
// recovery from a lost device by tearing down and rebuilding, and the fatal end.
//
// Depends on: the graphics layer (platform/gfx.h), the texture loader, the link file reader
// and EnterPanorama (nav), the catalogue release, the message queue for the quit code.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/view360.h"
#include "package/catalogue.h"
#include "package/distribution.h"  // SameFile
#include "platform/builtin_pictures.h"

namespace zelvo {

namespace {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

constexpr int kUiSlots = 4;
constexpr const char* kUiNames[kUiSlots] = {"ui_mask.jpg", "ui.jpg", "ui_keyboard_mask.jpg",
                                            "ui_keyboard.jpg"};
constexpr uint32_t kUiResources[kUiSlots] = {kResourceUiMask, kResourceUi, kResourceKeyboardMask,
                                             kResourceKeyboard};
constexpr const char* kLinkFileName = "360.pan";

// Full-screen sizes after the desktop's own, at 16 bits.
struct LadderStep {
    uint32_t width, height;
};
constexpr LadderStep kFallbackSizes[3] = {{1024, 768}, {800, 600}, {640, 480}};
constexpr int kFullScreenAttempts = 5;

// Render states of a fresh device, in the order they are set.
struct StateValue {
    uint32_t state, value;
};
constexpr StateValue kRenderStates[] = {
    {gfx::D3DRENDERSTATE_ZENABLE, 0},
    {gfx::D3DRENDERSTATE_CULLMODE, gfx::D3DCULL_CW},
    {gfx::D3DRENDERSTATE_ALPHABLENDENABLE, 0},
    {gfx::D3DRENDERSTATE_ALPHATESTENABLE, 0},
    {gfx::D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1},
    {gfx::D3DRENDERSTATE_DITHERENABLE, 0},
    {gfx::D3DRENDERSTATE_SPECULARENABLE, 0},
    {gfx::D3DRENDERSTATE_LIGHTING, 0},
};

constexpr const char* kNoDeviceText =
    "D3DXERR_NODIRECT3DDEVICEAVAILABLE\n\nNo suitable 3D device found.  Try enabling the "
    "reference rasterizer.";

// "%s%s" of a directory and a name; a path too long for kMaxPath comes out empty (no file).
void JoinPath(char out[kMaxPath], const char* directory, const char* name) {
    if (std::snprintf(out, kMaxPath, "%s%s", directory, name) >= kMaxPath)
        out[0] = '\0';
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Start
//----------------------------------------------------------------------------------------------

HRESULT View360::InitD3DX() {
    RenderDevice& rd = renderDevice;

    // 1. The graphics system itself.
    HRESULT r = graphics ? graphics->Initialize() : gfx::E_FAIL;
    if (r < 0) {
        FatalRenderError(r, "View360::InitD3DX - D3DXInitialize");
        return r;
    }

    // 2. The device list, once; later starts copy the chosen device's description.
    if (rd.deviceCount == 0) {
        rd.deviceCount = graphics->GetDeviceCount();
        rd.deviceDescs.assign(rd.deviceCount, gfx::DeviceDesc{});
        for (uint32_t i = 0; i < rd.deviceCount; ++i)
            graphics->GetDeviceDescription(i, &rd.deviceDescs[i]);
        rd.deviceIndex = -1;
        graphics->GetDeviceDescription(gfx::D3DX_DEFAULT, &rd.currentDevice);
    } else if (rd.deviceIndex != -1 && uint32_t(rd.deviceIndex) < rd.deviceDescs.size()) {
        rd.currentDevice = rd.deviceDescs[size_t(rd.deviceIndex)];
    }

    // 3. The context: five full-screen attempts down the ladder, or one windowed.
    const platform::Rect& rect = window.rect;
    const int attempts = settings.fullScreen ? kFullScreenAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        gfx::ContextParams params;
        params.deviceIndex = rd.deviceIndex;
        params.window = window.handle;
        if (settings.fullScreen) {
            if (attempt >= 1)
                settings.screenBits = 16;
            params.flags = gfx::D3DX_CONTEXT_FULLSCREEN;
            params.colorBits = uint32_t(settings.screenBits);
            if (attempt <= 1) {
                params.width = uint32_t(rect.right);
                params.height = uint32_t(rect.bottom);
            } else {
                params.width = kFallbackSizes[attempt - 2].width;
                params.height = kFallbackSizes[attempt - 2].height;
            }
        } else {
            params.flags = 0;
            params.colorBits = gfx::D3DX_DEFAULT;
            params.width = uint32_t(rect.right - rect.left);
            params.height = uint32_t(rect.bottom - rect.top);
        }
        r = graphics->CreateContextEx(params, &rd.context);
        if (r >= 0)
            break;
    }
    if (r < 0) {
        FatalRenderError(r, "View360::InitD3DX - D3DXCreateContextEx");
        return r;
    }
    // The window events that the context's own mode and size changes queued are not the user's.
    platform::DiscardPendingSizeEvents();

    // 4. What the device can do.
    graphics->GetDeviceCaps(uint32_t(rd.deviceIndex), &rd.caps);

    // 5. The device, Direct3D and DirectDraw interfaces of the context; each must be there.
    gfx::Context* context = rd.context.get();
    rd.device = context ? context->GetD3DDevice() : nullptr;
    if (!rd.device) {
        FatalRenderError(gfx::E_FAIL, "View360::InitD3DX - GetD3DDevice");
        return gfx::E_FAIL;
    }
    rd.d3d = context->GetD3D();
    if (!rd.d3d) {
        FatalRenderError(gfx::E_FAIL, "View360::InitD3DX - GetD3D");
        return gfx::E_FAIL;
    }
    rd.ddraw = context->GetDD();
    if (!rd.ddraw) {
        FatalRenderError(gfx::E_FAIL, "View360::InitD3DX - GetDD");
        return gfx::E_FAIL;
    }

    // 6. The renderer is up; its resources follow.
    rd.d3dXReady = true;
    return InitRenderer();
}

HRESULT View360::InitRenderer() {
    RenderDevice& rd = renderDevice;

    // 1. Only on a started renderer.
    if (!rd.d3dXReady) {
        FatalRenderError(gfx::E_FAIL, "View360::InitRenderer - !d3dXReady");
        return gfx::E_FAIL;
    }

    // 2. The fixed render states.
    for (const StateValue& s : kRenderStates)
        rd.device->SetRenderState(s.state, s.value);

    // 3. The UI images: Package entry or file, then beside the program, then built in.
    char directory[kMaxPath];
    ModuleDirectory(directory);
    for (int slot = 0; slot < kUiSlots; ++slot) {
        uiImages.width[slot] = 0;
        uiImages.height[slot] = 0;
        std::unique_ptr<gfx::Texture>& texture = uiImages.texture[slot];
        int loaded = LoadImageEntry(kUiNames[slot], &texture, &uiImages.width[slot],
                                    &uiImages.height[slot], 0);
        // A texture failure inside the loader has already ended the renderer.
        if (!rd.d3dXReady)
            return gfx::E_FAIL;
        if (loaded != 0) {
            char path[kMaxPath];
            JoinPath(path, directory, kUiNames[slot]);
            loaded =
                LoadImageEntry(path, &texture, &uiImages.width[slot], &uiImages.height[slot], 0);
            if (!rd.d3dXReady)
                return gfx::E_FAIL;
        }
        if (loaded != 0) {
            HRESULT fromResource = gfx::E_FAIL;
            if (!HasPackage()) {
                uint32_t width = uint32_t(uiImages.width[slot]);
                uint32_t height = uint32_t(uiImages.height[slot]);
                fromResource = graphics->CreateTextureFromResource(rd.device, kUiResources[slot],
                                                                   &width, &height, &texture);
                uiImages.width[slot] = int32_t(width);
                uiImages.height[slot] = int32_t(height);
            }
            loaded = fromResource >= 0 && texture ? 0 : -1;
        }
        if (loaded != 0) {
            FatalRenderError(gfx::E_FAIL, "View360::InitRenderer - LoadBitmap");
            texture.reset();
            return gfx::E_FAIL;
        }
    }

    // 4. Texture stage 0: the texel alone, filtered by the one filter setting.
    rd.device->SetTextureStageState(0, gfx::D3DTSS_COLOROP, gfx::D3DTOP_SELECTARG1);
    const uint32_t filter = uint32_t(settings.filter);
    rd.device->SetTextureStageState(0, gfx::D3DTSS_MINFILTER, filter);
    rd.device->SetTextureStageState(0, gfx::D3DTSS_MAGFILTER, filter);
    rd.device->SetTextureStageState(0, gfx::D3DTSS_MIPFILTER, filter);

    // 5.-7. The viewport and its aspect, identity transforms, a cleared target.
    rd.device->GetViewport(&rd.viewport);
    rd.aspect = rd.viewport.width ? double(rd.viewport.height) / double(rd.viewport.width) : 0.0;
    rd.projection = gfx::Matrix::Identity();
    rd.world = gfx::Matrix::Identity();
    rd.context->Clear(gfx::D3DCLEAR_TARGET);

    // 8. The link file: a Package entry, or the file beside the program.
    char linkName[kMaxPath];
    if (HasPackage())
        std::snprintf(linkName, sizeof linkName, "%s", kLinkFileName);
    else
        JoinPath(linkName, directory, kLinkFileName);
    ReadLinkFile(linkName);
    // A viewer started on a file also reads the link file of that file's folder, its own
    // folder being elsewhere (an installed viewer lives in lib/zelvo/).
    if (runMode.inFileFolder && !SameFile(linkName, kLinkFileName))
        ReadLinkFile(kLinkFileName);

    // 9. The current panorama again (its name is copied: the loader writes the current one).
    if (currentPanorama.name[0]) {
        char name[kMaxPath];
        std::snprintf(name, sizeof name, "%s", currentPanorama.name);
        EnterPanorama(name, true, currentPanorama.dataOffset);
    } else if (!HasPackage() && unshownPanorama.empty()) {
        // A file named at the start that cannot be opened says why rather than open the chooser.
        settings.showThumbnails = true;
    }

    // 10. Started.
    return 0;
}

//----------------------------------------------------------------------------------------------
// Release, loss and the fatal end
//----------------------------------------------------------------------------------------------

HRESULT View360::ReleasePanoramaTextures() {
    // Every slot, not only the first imageCount: a panorama of fewer images than the one before
    // it (a walk from 26 images to a cube) leaves the old textures of the slots it never filled.
    for (std::unique_ptr<gfx::Texture>& texture : tiles.imageTexture)
        texture.reset();
    // Tile bindings are borrowed from the image textures.
    for (gfx::Texture*& bound : tiles.tileTexture)
        bound = nullptr;
    return 0;
}

HRESULT View360::ReleaseRenderer() {
    RenderDevice& rd = renderDevice;
    // 1. The panorama's textures.
    ReleasePanoramaTextures();
    // 2. The interfaces are the context's own: clearing them and releasing it frees them.
    rd.device = nullptr;
    rd.d3d = nullptr;
    rd.ddraw = nullptr;
    rd.context.reset();
    // 3. The UI images.
    for (std::unique_ptr<gfx::Texture>& texture : uiImages.texture)
        texture.reset();
    // 4. The catalogue and its thumbnails.
    ReleaseCatalogue();
    // 5. The renderer is down and the graphics system let go.
    rd.d3dXReady = false;
    if (graphics)
        graphics->Uninitialize();
    return 0;
}

void View360::FatalRenderError(HRESULT code, const char* label) {
    char text[256];
    if (code == gfx::D3DXERR_NODIRECT3DDEVICEAVAILABLE)
        std::snprintf(text, sizeof text, "%s", kNoDeviceText);
    else if (graphics)
        graphics->GetErrorString(code, text, sizeof text);
    else
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    // Nothing is shown on screen (the renderer is going), but the reason is not lost.
    std::fprintf(stderr, "zelvo: %s (0x%08X)\n%s\n", label ? label : "",
                 static_cast<unsigned>(code), text);
    ReleaseRenderer();
    platform::PostQuitMessage(-1);
}

HRESULT View360::RecoverLostDevice() {
    if (!renderDevice.ddraw)
        return gfx::E_FAIL;
    const HRESULT level = renderDevice.ddraw->TestCooperativeLevel();
    if (level >= 0 || level == gfx::DDERR_WRONGMODE) {
        ReleaseRenderer();
        const HRESULT started = InitD3DX();
        return started < 0 ? started : 0;
    }
    if (level == gfx::DDERR_NOEXCLUSIVEMODE || level == gfx::DDERR_EXCLUSIVEMODEALREADYSET)
        return 0;
    return level;
}

}  // namespace zelvo

// The graphics layer: the small set of operations the renderer calls, in its own terms (a
// library that starts and stops and lists devices, a context that clears and presents, a device
// with render states, texture stages, transforms and triangle strips, textures with levels).
//
// Two implementations stand behind it: the OpenGL one (gl_device.cpp, OpenGL 3.3 core through
// SDL) and a recording test double (tests). Nothing here includes SDL or OpenGL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace zelvo::gfx {

//----------------------------------------------------------------------------------------------
// Result codes (negative on failure, passed through unchanged)
//----------------------------------------------------------------------------------------------

using HRESULT = int32_t;
inline constexpr HRESULT hr(uint32_t v) {
    return static_cast<HRESULT>(v);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT DDERR_SURFACELOST = hr(0x887601C2);
inline constexpr HRESULT DDERR_SURFACEBUSY = hr(0x887601AE);
inline constexpr HRESULT DDERR_WRONGMODE = hr(0x8876024B);
inline constexpr HRESULT DDERR_NOEXCLUSIVEMODE = hr(0x887600E1);
inline constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = hr(0x88760245);
inline constexpr HRESULT DDERR_INVALIDMODE = hr(0x88760078);
inline constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = hr(0x8876017C);
inline constexpr HRESULT DDERR_INVALIDPARAMS = hr(0x80070057);
inline constexpr HRESULT DDERR_INVALIDPIXELFORMAT = hr(0x88760091);
inline constexpr HRESULT DDERR_NOTINITIALIZED = hr(0x800401F0);
inline constexpr HRESULT D3DXERR_NODIRECT3DDEVICEAVAILABLE = hr(0xC8770BBD);
inline constexpr HRESULT D3DXERR_NOTINITIALIZED = hr(0xC8770BB4);

inline constexpr bool Failed(HRESULT r) {
    return r < 0;
}

//----------------------------------------------------------------------------------------------
// State numbers
//----------------------------------------------------------------------------------------------

inline constexpr uint32_t D3DX_DEFAULT = 0xFFFFFFFF;

// Render states.
inline constexpr uint32_t D3DRENDERSTATE_TEXTUREPERSPECTIVE = 4;
inline constexpr uint32_t D3DRENDERSTATE_ZENABLE = 7;
inline constexpr uint32_t D3DRENDERSTATE_ALPHATESTENABLE = 15;
inline constexpr uint32_t D3DRENDERSTATE_SRCBLEND = 19;
inline constexpr uint32_t D3DRENDERSTATE_DESTBLEND = 20;
inline constexpr uint32_t D3DRENDERSTATE_CULLMODE = 22;
inline constexpr uint32_t D3DRENDERSTATE_DITHERENABLE = 26;
inline constexpr uint32_t D3DRENDERSTATE_ALPHABLENDENABLE = 27;
inline constexpr uint32_t D3DRENDERSTATE_SPECULARENABLE = 29;
inline constexpr uint32_t D3DRENDERSTATE_COLORKEYENABLE = 41;
inline constexpr uint32_t D3DRENDERSTATE_LIGHTING = 137;

inline constexpr uint32_t D3DCULL_NONE = 1;
inline constexpr uint32_t D3DCULL_CW = 2;
inline constexpr uint32_t D3DCULL_CCW = 3;

inline constexpr uint32_t D3DBLEND_ZERO = 1;
inline constexpr uint32_t D3DBLEND_ONE = 2;
inline constexpr uint32_t D3DBLEND_SRCCOLOR = 3;
inline constexpr uint32_t D3DBLEND_INVSRCCOLOR = 4;
inline constexpr uint32_t D3DBLEND_SRCALPHA = 5;
inline constexpr uint32_t D3DBLEND_INVSRCALPHA = 6;

// Texture-stage states.
inline constexpr uint32_t D3DTSS_COLOROP = 1;
inline constexpr uint32_t D3DTSS_MAGFILTER = 16;
inline constexpr uint32_t D3DTSS_MINFILTER = 17;
inline constexpr uint32_t D3DTSS_MIPFILTER = 18;
inline constexpr uint32_t D3DTOP_DISABLE = 1;
inline constexpr uint32_t D3DTOP_SELECTARG1 = 2;
inline constexpr uint32_t D3DTOP_MODULATE = 4;

// Transforms.
inline constexpr uint32_t D3DTRANSFORMSTATE_WORLD = 1;
inline constexpr uint32_t D3DTRANSFORMSTATE_VIEW = 2;
inline constexpr uint32_t D3DTRANSFORMSTATE_PROJECTION = 3;

// Primitives and vertex formats.
inline constexpr uint32_t D3DPT_TRIANGLESTRIP = 5;
inline constexpr uint32_t D3DFVF_XYZ = 0x002;
inline constexpr uint32_t D3DFVF_XYZRHW = 0x004;
inline constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
inline constexpr uint32_t D3DFVF_TEX1 = 0x100;

// Clear and present flags.
inline constexpr uint32_t D3DCLEAR_TARGET = 1;
inline constexpr uint32_t D3DX_UPDATE_NOVSYNC = 1;
inline constexpr uint32_t D3DX_CONTEXT_FULLSCREEN = 1;

// Texture creation.
inline constexpr uint32_t D3DX_TEXTURE_NOMIPMAP = 0x100;
inline constexpr uint32_t D3DX_FT_POINT = 1;

// Surface formats (D3DX_SURFACEFORMAT codes).
inline constexpr uint32_t D3DX_SF_UNKNOWN = 0;
inline constexpr uint32_t D3DX_SF_R8G8B8 = 1;
inline constexpr uint32_t D3DX_SF_A8R8G8B8 = 2;
inline constexpr uint32_t D3DX_SF_X8R8G8B8 = 3;
inline constexpr uint32_t D3DX_SF_R5G6B5 = 4;
inline constexpr uint32_t D3DX_SF_A4R4G4B4 = 8;
inline constexpr uint32_t D3DX_SF_L8 = 11;
inline constexpr uint32_t D3DX_SF_DXT1 = 18;

// Surface description flags and caps of CreateSurface.
inline constexpr uint32_t DDSD_CAPS = 0x1;
inline constexpr uint32_t DDSD_HEIGHT = 0x2;
inline constexpr uint32_t DDSD_WIDTH = 0x4;
inline constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;
inline constexpr uint32_t DDSD_CKSRCBLT = 0x10000;
inline constexpr uint32_t DDSD_MIPMAPCOUNT = 0x20000;
inline constexpr uint32_t DDSCAPS_COMPLEX = 0x8;
inline constexpr uint32_t DDSCAPS_TEXTURE = 0x1000;
inline constexpr uint32_t DDSCAPS_MIPMAP = 0x400000;

//----------------------------------------------------------------------------------------------
// Records
//----------------------------------------------------------------------------------------------

// Row-vector 4x4 matrix, m[row][column], as the renderer builds it.
struct Matrix {
    float m[4][4] = {};
    static Matrix Identity() {
        Matrix r;
        for (int i = 0; i < 4; ++i)
            r.m[i][i] = 1.0f;
        return r;
    }
};

struct Viewport {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    float minZ = 0.0f;
    float maxZ = 1.0f;
};

// Description of one rendering device (a display).
struct DeviceDesc {
    uint32_t deviceIndex = 0;
    uint32_t hwLevel = 0;
    uint32_t onPrimary = 0;
    char driverText[256] = {};
    uint8_t reserved[52] = {};
};
static_assert(sizeof(DeviceDesc) == 320, "a device description is a 320-byte record");

struct DeviceCaps {
    uint32_t maxTextureWidth = 0;
    uint32_t maxTextureHeight = 0;
};

// Position and texture coordinate (XYZ | TEX1, through the transforms).
struct VertexXyzTex {
    float x, y, z, u, v;
};
// Screen position in pixels with a colour (XYZRHW | DIFFUSE), alpha of the colour 0.
struct VertexXyzrhwDiffuse {
    float x, y, z, rhw;
    uint32_t color;
};

// What CreateSurface is asked for.
struct SurfaceDesc {
    uint32_t flags = 0;
    uint32_t caps = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipMapCount = 0;
    // Pixel format: 24 (masks 0xFF0000, 0xFF00, 0xFF) or 16 (0xF800, 0x07E0, 0x001F) bits.
    uint32_t rgbBitCount = 16;
    // Source colour key: pure black is transparent while colour keying is on.
    bool colorKeyBlack = false;
};

// Parameters of one context creation attempt. Without a window the context draws offscreen
// at width x height (no display needed); ReadPixels reads its picture.
struct ContextParams {
    int32_t deviceIndex = -1;                 // -1: the default device
    uint32_t flags = 0;                       // D3DX_CONTEXT_FULLSCREEN or 0 (windowed)
    platform::WindowHandle window = nullptr;  // null: offscreen
    uint32_t colorBits = D3DX_DEFAULT;
    uint32_t width = 0;
    uint32_t height = 0;
};

// How the texels of one texture format lie in the rows that the upload takes as they are, a
// plain copy for the driver. The conversion runs anywhere (worker threads included): it needs
// no device. Without a conversion (`convertRow` null) the rows stay decoded BGR at their pitch
// and the upload converts them itself.
struct TexelLayout {
    uint32_t sourceFormat = D3DX_SF_R8G8B8;  // what LoadTextureFromMemory is told the rows hold
    uint32_t bytesPerTexel = 3;
    // Writes `width` texels from as many BGR pixels; never more bytes than it reads.
    void (*convertRow)(const uint8_t* bgr, uint32_t width, uint8_t* out) = nullptr;
    bool operator==(const TexelLayout&) const = default;
};

//----------------------------------------------------------------------------------------------
// Interfaces
//----------------------------------------------------------------------------------------------

class Texture {
  public:
    virtual ~Texture() = default;
    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    virtual uint32_t LevelCount() const = 0;
    // Surface format code of the texture.
    virtual uint32_t Format() const = 0;
    // Non-zero when the texture's memory was lost with the device.
    virtual HRESULT IsLost() const = 0;
};

// The rendering device: states, textures, transforms, drawing.
class Device {
  public:
    virtual ~Device() = default;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT SetRenderState(uint32_t state, uint32_t value) = 0;
    virtual HRESULT SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) = 0;
    virtual HRESULT SetTexture(uint32_t stage, Texture* texture) = 0;
    virtual HRESULT SetTransform(uint32_t type, const Matrix& matrix) = 0;
    // vertices point at `count` records of the format (VertexXyzTex or VertexXyzrhwDiffuse).
    virtual HRESULT DrawPrimitive(uint32_t primitiveType, uint32_t vertexFormat,
                                  const void* vertices, uint32_t count, uint32_t flags) = 0;
    virtual HRESULT GetViewport(Viewport* viewport) = 0;
};

// The surface side: texture creation, the cooperative-level test, texture memory.
class DirectDraw {
  public:
    virtual ~DirectDraw() = default;
    virtual HRESULT CreateSurface(const SurfaceDesc& desc, std::unique_ptr<Texture>* texture) = 0;
    virtual HRESULT TestCooperativeLevel() = 0;
    virtual HRESULT GetAvailableVidMem(uint32_t caps, uint32_t* total, uint32_t* free) = 0;
};

// The Direct3D object; the renderer only needs to hold it.
class Direct3D {
  public:
    virtual ~Direct3D() = default;
};

// A context on a window: owns the device and the surface side, clears and presents.
class Context {
  public:
    virtual ~Context() = default;
    virtual Device* GetD3DDevice() = 0;
    virtual Direct3D* GetD3D() = 0;
    virtual DirectDraw* GetDD() = 0;
    virtual HRESULT SetClearColor(uint32_t color) = 0;
    virtual HRESULT Clear(uint32_t flags) = 0;
    // Presents the back buffer; flags D3DX_UPDATE_NOVSYNC or 0 (wait for vertical blank).
    virtual HRESULT UpdateFrame(uint32_t flags) = 0;
    // Text at fractions (0..1) of the target, colour 0xAARRGGBB; '\n' starts a new line.
    virtual HRESULT DrawDebugText(float x, float y, uint32_t color, const char* text) = 0;
    // Copies the pixels drawn so far (before UpdateFrame presents them) of a rectangle of the
    // target, rows top to bottom, 3 bytes red, green, blue a pixel, width x 3 bytes a row.
    virtual HRESULT ReadPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                               uint8_t* rgb) = 0;
};

// The utility library: start and stop, devices, contexts, texture creation and upload.
class System {
  public:
    virtual ~System() = default;
    virtual HRESULT Initialize() = 0;
    virtual HRESULT Uninitialize() = 0;
    virtual uint32_t GetDeviceCount() = 0;
    // index D3DX_DEFAULT describes the default device.
    virtual HRESULT GetDeviceDescription(uint32_t index, DeviceDesc* desc) = 0;
    virtual HRESULT CreateContextEx(const ContextParams& params,
                                    std::unique_ptr<Context>* context) = 0;
    virtual HRESULT GetDeviceCaps(uint32_t index, DeviceCaps* caps) = 0;
    virtual void GetErrorString(HRESULT code, char* buffer, size_t size) = 0;
    // A texture without mip levels; width, height and format may be changed to what the
    // device supports; mipCount receives the level count.
    virtual HRESULT CreateTexture(Device* device, uint32_t flags, uint32_t* width, uint32_t* height,
                                  uint32_t* format, uint32_t* mipCount,
                                  std::unique_ptr<Texture>* texture) = 0;
    // Uploads one level from BGR rows (3 bytes a pixel, `pitch` bytes a row) of the level's size;
    // pitch D3DX_DEFAULT means rows of width x 3 bytes padded to a multiple of 4, as decoded.
    // With the `sourceFormat` of the texture's own TexelLayout the rows hold its texels already
    // (pitch D3DX_DEFAULT: width x bytes a texel).
    virtual HRESULT LoadTextureFromMemory(Device* device, Texture* texture, uint32_t level,
                                          const void* pixels, uint32_t sourceFormat, uint32_t pitch,
                                          uint32_t filter) = 0;
    // The layout in which textures of `format` (the code a texture reports) take their texels
    // ready-made: LoadTextureFromMemory given rows in it with its `sourceFormat` only copies
    // them. Safe to call from any thread. By default there is none: the upload converts BGR.
    virtual TexelLayout GetTexelLayout(uint32_t format) const {
        (void)format;
        return {};
    }
    // A texture from one of the pictures built into the program (resource 105..108).
    virtual HRESULT CreateTextureFromResource(Device* device, uint32_t resourceId, uint32_t* width,
                                              uint32_t* height,
                                              std::unique_ptr<Texture>* texture) = 0;
};

// The OpenGL implementation.
std::unique_ptr<System> CreateOpenGLSystem();

}  // namespace zelvo::gfx

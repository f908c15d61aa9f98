// Inside the OpenGL implementation of the graphics layer only: the drawable behind a context
// (an SDL window or an offscreen framebuffer), the context object that is at once the device,
// the surface side and the Direct3D object, and the textures it owns.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx.h"

namespace zelvo::gfx::gl {

class GlSystem;
class GlContext;

//----------------------------------------------------------------------------------------------
// Drawables
//----------------------------------------------------------------------------------------------

// What a context draws into: the window's back buffer or an offscreen framebuffer.
class Target {
  public:
    virtual ~Target() = default;
    virtual bool MakeCurrent() = 0;
    // Shows the picture; the swap interval follows `vsync`.
    virtual void Present(bool vsync) = 0;
    // Size of the drawable in pixels.
    virtual void DrawableSize(int* width, int* height) = 0;
    // Framebuffer object that draws go to (0: the window's own).
    virtual GLuint Framebuffer() const = 0;
    // DDERR_NOEXCLUSIVEMODE while a full-screen window is minimised or in the background.
    virtual HRESULT CooperativeLevel() = 0;
    // Driver figure for the video memory in bytes, 0 when the drawable's API has none.
    virtual uint64_t DriverVideoMemory() { return 0; }
    // Entry point of an OpenGL extension function of this context's API.
    virtual void* ProcAddress(const char* name) = 0;
};

// A context on the window, full screen (a desktop-sized window, or a real mode change) or
// windowed. Fails with a result code when the mode or the colour depth is refused.
// Reports the size of the picture the context draws.
HRESULT CreateWindowTarget(const ContextParams& params, std::unique_ptr<Target>* target,
                           uint32_t* width, uint32_t* height);
// A context without any display (EGL), drawing into a framebuffer of width x height.
HRESULT CreateOffscreenTarget(uint32_t width, uint32_t height, std::unique_ptr<Target>* target);
// GL_RENDERER of a short-lived offscreen context; empty when none can be made.
std::string ProbeRendererName();

// Video memory of the renderer behind the current GLX context, in bytes (0 when unknown).
uint64_t GlxRendererVideoMemory();

//----------------------------------------------------------------------------------------------
// Textures
//----------------------------------------------------------------------------------------------

// How texels are stored on the device and how BGR rows become them.
struct TexelFormat {
    uint32_t code;        // D3DX surface format code reported back
    GLenum internal;      // OpenGL internal format
    GLenum uploadFormat;  // format and type of the rows handed to OpenGL
    GLenum uploadType;
    int uploadBytes;         // bytes per texel of those rows (0: compressed blocks)
    bool luminance;          // one channel shown as grey
    uint32_t bytesPerTexel;  // texture memory it takes (DXT1 counts half a byte as 1)
};

class GlTexture final : public Texture {
  public:
    GlTexture(GlContext* owner, GLuint name, uint32_t width, uint32_t height, uint32_t levels,
              const TexelFormat& format, bool colorKey, uint64_t bytes);
    ~GlTexture() override;
    uint32_t Width() const override { return width_; }
    uint32_t Height() const override { return height_; }
    uint32_t LevelCount() const override { return levels_; }
    uint32_t Format() const override { return format_.code; }
    HRESULT IsLost() const override;

    GLuint name() const { return name_; }
    const TexelFormat& format() const { return format_; }
    bool colorKey() const { return colorKey_; }
    uint64_t bytes() const { return bytes_; }
    GlContext* owner() const { return owner_; }
    // The context went away first: the OpenGL name went with it.
    void Orphan() {
        owner_ = nullptr;
        name_ = 0;
    }

  private:
    GlContext* owner_;
    GLuint name_;
    uint32_t width_, height_, levels_;
    TexelFormat format_;
    bool colorKey_;
    uint64_t bytes_;
};

// Texel format for a D3DX surface format code (what the device stores for it).
TexelFormat ChooseTexelFormat(uint32_t code, bool compressionAvailable);
// Allocates a texture of `levels` levels; null with a result code on failure.
HRESULT AllocateTexture(GlContext* owner, uint32_t width, uint32_t height, uint32_t levels,
                        const TexelFormat& format, bool colorKey,
                        std::unique_ptr<Texture>* texture);
// Converts BGR rows of one level into the texture's format and uploads them.
HRESULT UploadLevel(GlTexture* texture, uint32_t level, const uint8_t* bgr, size_t pitch);
// The layout of a format's ready-made texels (none for compressed and 24- or 32-bit formats,
// whose rows stay BGR).
TexelLayout LayoutOfTexels(uint32_t code);
// Uploads one level whose rows already hold the texture's texels: one copy, no conversion.
HRESULT UploadTexels(GlTexture* texture, uint32_t level, const uint8_t* texels, size_t pitch);

//----------------------------------------------------------------------------------------------
// The context
//----------------------------------------------------------------------------------------------

// Render and texture-stage states the draws read; D3D's defaults at creation.
struct DrawState {
    uint32_t render[256] = {};
    uint32_t stage0[32] = {};
    GlTexture* texture = nullptr;   // stage 0
    float transform[4][4][4] = {};  // world, view, projection (row vectors)
};

class GlContext final : public Context, public Device, public DirectDraw, public Direct3D {
  public:
    GlContext(GlSystem* system, std::unique_ptr<Target> target, uint32_t width, uint32_t height);
    ~GlContext() override;
    // Compiles the shaders and sets the fixed OpenGL state; false when the driver refuses.
    bool Start();

    // Context
    Device* GetD3DDevice() override { return this; }
    Direct3D* GetD3D() override { return this; }
    DirectDraw* GetDD() override { return this; }
    HRESULT SetClearColor(uint32_t color) override;
    HRESULT Clear(uint32_t flags) override;
    HRESULT UpdateFrame(uint32_t flags) override;
    HRESULT DrawDebugText(float x, float y, uint32_t color, const char* text) override;
    HRESULT ReadPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                       uint8_t* rgb) override;

    // Device
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT SetRenderState(uint32_t state, uint32_t value) override;
    HRESULT SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) override;
    HRESULT SetTexture(uint32_t stage, Texture* texture) override;
    HRESULT SetTransform(uint32_t type, const Matrix& matrix) override;
    HRESULT DrawPrimitive(uint32_t primitiveType, uint32_t vertexFormat, const void* vertices,
                          uint32_t count, uint32_t flags) override;
    HRESULT GetViewport(Viewport* viewport) override;

    // DirectDraw
    HRESULT CreateSurface(const SurfaceDesc& desc, std::unique_ptr<Texture>* texture) override;
    HRESULT TestCooperativeLevel() override;
    HRESULT GetAvailableVidMem(uint32_t caps, uint32_t* total, uint32_t* free) override;

    // For the textures and the system.
    bool MakeCurrent();
    void Adopt(GlTexture* texture);
    void Forget(GlTexture* texture);
    bool lost() const { return lost_; }
    GlSystem* system() const { return system_; }
    bool compressionAvailable() const { return s3tc_; }
    bool textureStorageAvailable() const { return textureStorage_; }
    GLint maxTextureSize() const { return maxTextureSize_; }

  private:
    void ApplyState(bool pretransformed);
    void ApplySampler();
    void CheckReset();
    HRESULT DrawTextQuads(const std::vector<float>& quads, uint32_t color);

    GlSystem* system_;
    std::unique_ptr<Target> target_;
    uint32_t width_, height_;
    std::vector<GlTexture*> textures_;
    DrawState state_;
    uint32_t clearColor_ = 0;
    int swapInterval_ = -1;
    bool lost_ = false;
    bool s3tc_ = false;
    bool textureStorage_ = false;
    GLint maxTextureSize_ = 0;
    GLenum (*getResetStatus_)() = nullptr;
    float maxAnisotropy_ = 0.0f;
    bool nvxMemory_ = false, atiMemory_ = false;
    uint64_t driverMemory_ = 0;

    GLuint program_ = 0, vao_ = 0, vbo_ = 0, sampler_ = 0;
    GLint uPretransformed_ = -1, uTransform_ = -1, uPixelShift_ = -1, uTargetSize_ = -1,
          uHasTexture_ = -1, uColorKey_ = -1, uPerspective_ = -1, uColorOp_ = -1, uTexture_ = -1;
    GLuint textProgram_ = 0, fontTexture_ = 0;
    GLint uTextColor_ = -1, uTextTarget_ = -1, uTextAtlas_ = -1;
    GLuint tileProgram_ = 0;
    GLint uTileTransform_ = -1, uTilePretransformed_ = -1, uTilePixelShift_ = -1,
          uTileTexture_ = -1;
};

//----------------------------------------------------------------------------------------------
// The library
//----------------------------------------------------------------------------------------------

class GlSystem final : public System {
  public:
    HRESULT Initialize() override;
    HRESULT Uninitialize() override;
    uint32_t GetDeviceCount() override;
    HRESULT GetDeviceDescription(uint32_t index, DeviceDesc* desc) override;
    HRESULT CreateContextEx(const ContextParams& params,
                            std::unique_ptr<Context>* context) override;
    HRESULT GetDeviceCaps(uint32_t index, DeviceCaps* caps) override;
    void GetErrorString(HRESULT code, char* buffer, size_t size) override;
    HRESULT CreateTexture(Device* device, uint32_t flags, uint32_t* width, uint32_t* height,
                          uint32_t* format, uint32_t* mipCount,
                          std::unique_ptr<Texture>* texture) override;
    HRESULT LoadTextureFromMemory(Device* device, Texture* texture, uint32_t level,
                                  const void* pixels, uint32_t sourceFormat, uint32_t pitch,
                                  uint32_t filter) override;
    HRESULT CreateTextureFromResource(Device* device, uint32_t resourceId, uint32_t* width,
                                      uint32_t* height, std::unique_ptr<Texture>* texture) override;
    TexelLayout GetTexelLayout(uint32_t format) const override { return LayoutOfTexels(format); }

    // Bytes of every texture the program holds, for the memory figures without a driver's.
    uint64_t textureBytes = 0;
    // Largest texture side of the last context made.
    GLint maxTextureSize = 0;

  private:
    const std::string& RendererName();
    bool initialized_ = false;
    bool probed_ = false;
    std::string renderer_;
};

// The context whose OpenGL context is current, or null.
extern GlContext* g_current;

}  // namespace zelvo::gfx::gl

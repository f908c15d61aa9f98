// A recording stand-in for the graphics layer, for tests of the renderer's logic (the context
// ladder, state orders, lost devices, release orders, what is uploaded): every call lands in
// one shared log, and the results of the calls that can fail are scripted. Pixels are never
// judged here; the OpenGL renderer has its own tests under Xvfb.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx.h"

namespace zelvo {
class View360;
}

namespace zelvo::testing {

// What the fake was asked, in order ("release texture 3", "release context", ...).
struct GfxLog {
    std::vector<std::string> calls;
    void Add(std::string call) { calls.push_back(std::move(call)); }
};

// One level handed to LoadTextureFromMemory: its size and its BGR rows without padding.
struct FakeUpload {
    uint32_t level = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    std::vector<uint8_t> rows;  // kept only for levels of at most 1024 x 1024
};

class FakeTexture final : public gfx::Texture {
  public:
    FakeTexture(std::shared_ptr<GfxLog> log, int id, uint32_t width, uint32_t height,
                uint32_t levels, uint32_t format, bool colorKey)
        : id(id),
          width(width),
          height(height),
          levels(levels),
          format(format),
          colorKey(colorKey),
          log_(std::move(log)) {}
    ~FakeTexture() override { log_->Add("release texture " + std::to_string(id)); }
    uint32_t Width() const override { return width; }
    uint32_t Height() const override { return height; }
    uint32_t LevelCount() const override { return levels; }
    uint32_t Format() const override { return format; }
    gfx::HRESULT IsLost() const override { return lost ? gfx::DDERR_SURFACELOST : gfx::S_OK; }

    const int id;
    const uint32_t width, height, levels, format;
    const bool colorKey;
    bool lost = false;
    std::vector<FakeUpload> uploads;

  private:
    std::shared_ptr<GfxLog> log_;
};

// The results the fake gives, set by a test before the calls happen.
struct FakeScript {
    gfx::HRESULT initialize = gfx::S_OK;
    uint32_t deviceCount = 2;
    // Result of each context attempt (by the attempt's parameters); S_OK by default.
    std::function<gfx::HRESULT(const gfx::ContextParams&)> createContext;
    bool noDevice = false, noD3D = false, noDirectDraw = false;
    gfx::HRESULT cooperativeLevel = gfx::S_OK;
    gfx::HRESULT createSurface = gfx::S_OK;
    gfx::HRESULT upload = gfx::S_OK;
    gfx::HRESULT resource = gfx::S_OK;
    uint32_t viewportWidth = 640, viewportHeight = 480;
    uint32_t maxTextureSide = 4096;
};

// One DrawPrimitive: the vertices in the format's record, the texture of stage 0, and how many
// render states had been set before it (so that a test can replay the states of each draw).
struct FakeDraw {
    uint32_t primitive = 0;
    uint32_t format = 0;
    std::vector<gfx::VertexXyzTex> xyzTex;         // D3DFVF_XYZ | D3DFVF_TEX1
    std::vector<gfx::VertexXyzrhwDiffuse> xyzrhw;  // D3DFVF_XYZRHW | D3DFVF_DIFFUSE
    gfx::Texture* texture = nullptr;
    size_t renderStatesBefore = 0;
};

// One DrawDebugText.
struct FakeText {
    float x = 0, y = 0;
    uint32_t color = 0;
    std::string text;
};

// What the fake saw, besides the log.
struct FakeRecord {
    std::vector<FakeDraw> draws;
    std::vector<FakeText> texts;
    std::vector<std::pair<uint32_t, gfx::Matrix>> transforms;
    gfx::Texture* stage0Texture = nullptr;
    int deviceCountCalls = 0;
    std::vector<uint32_t> descriptionQueries;
    std::vector<gfx::ContextParams> contextAttempts;
    std::vector<std::pair<uint32_t, uint32_t>> renderStates;
    std::vector<std::pair<uint32_t, uint32_t>> stageStates;  // stage 0
    std::vector<gfx::SurfaceDesc> surfaces;
    std::vector<uint32_t> resources;
    int clears = 0;
    std::vector<uint32_t> presentFlags;  // of each UpdateFrame, one a presented frame
    int cooperativeTests = 0;
    int nextTextureId = 1;
};

class FakeSystem final : public gfx::System {
  public:
    FakeSystem();
    gfx::HRESULT Initialize() override;
    gfx::HRESULT Uninitialize() override;
    uint32_t GetDeviceCount() override;
    gfx::HRESULT GetDeviceDescription(uint32_t index, gfx::DeviceDesc* desc) override;
    gfx::HRESULT CreateContextEx(const gfx::ContextParams& params,
                                 std::unique_ptr<gfx::Context>* context) override;
    gfx::HRESULT GetDeviceCaps(uint32_t index, gfx::DeviceCaps* caps) override;
    void GetErrorString(gfx::HRESULT code, char* buffer, size_t size) override;
    gfx::HRESULT CreateTexture(gfx::Device* device, uint32_t flags, uint32_t* width,
                               uint32_t* height, uint32_t* format, uint32_t* mipCount,
                               std::unique_ptr<gfx::Texture>* texture) override;
    gfx::HRESULT LoadTextureFromMemory(gfx::Device* device, gfx::Texture* texture, uint32_t level,
                                       const void* pixels, uint32_t sourceFormat, uint32_t pitch,
                                       uint32_t filter) override;
    gfx::HRESULT CreateTextureFromResource(gfx::Device* device, uint32_t resourceId,
                                           uint32_t* width, uint32_t* height,
                                           std::unique_ptr<gfx::Texture>* texture) override;

    // Shared with the contexts and textures it makes, so they may outlive the system.
    std::shared_ptr<GfxLog> log;
    std::shared_ptr<FakeScript> script;
    std::shared_ptr<FakeRecord> record;
};

// A new fake and handles on its log, script and record (the View360 takes the system).
struct FakeGfx {
    std::unique_ptr<FakeSystem> system;
    std::shared_ptr<GfxLog> log;
    std::shared_ptr<FakeScript> script;
    std::shared_ptr<FakeRecord> record;
};
FakeGfx MakeFakeGfx();

// The renderer up on the viewer's graphics layer (a double) as InitD3DX leaves it: context,
// device, caps, viewport, aspect; no UI pictures. False when the layer or its context refused.
bool AdoptRendererOnDouble(View360& view);

}  // namespace zelvo::testing

// The recording graphics layer: one context object that is also the device, the surface side
// and the Direct3D object, as in the OpenGL implementation, with every call logged.
#include "support/fake_gfx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/view360.h"

namespace zelvo::testing {

namespace {

using gfx::HRESULT;

// Answers the renderer's graphics calls without drawing anything. Draws, states and texts go into
// the shared record, clears and object lifetimes into the log, and the results that a test can
// vary are read from the script at the time of the call. FakeSystem gives the same three objects
// to each context it makes, so a test can change the script while the context lives and read the
// record after it is gone.
class FakeContext final : public gfx::Context,
                          public gfx::Device,
                          public gfx::DirectDraw,
                          public gfx::Direct3D {
  public:
    FakeContext(std::shared_ptr<GfxLog> log, std::shared_ptr<FakeScript> script,
                std::shared_ptr<FakeRecord> record)
        : log_(std::move(log)), script_(std::move(script)), record_(std::move(record)) {}
    ~FakeContext() override { log_->Add("release context"); }

    // The three getters return this same object through another base, or null when the script says
    // so. The context's owner owns it, so these pointers die with the context and must not be
    // deleted.
    gfx::Device* GetD3DDevice() override { return script_->noDevice ? nullptr : this; }
    gfx::Direct3D* GetD3D() override { return script_->noD3D ? nullptr : this; }
    gfx::DirectDraw* GetDD() override { return script_->noDirectDraw ? nullptr : this; }
    HRESULT SetClearColor(uint32_t) override { return gfx::S_OK; }
    HRESULT Clear(uint32_t) override {
        ++record_->clears;
        log_->Add("clear");
        return gfx::S_OK;
    }
    HRESULT UpdateFrame(uint32_t flags) override {
        record_->presentFlags.push_back(flags);
        return gfx::S_OK;
    }
    HRESULT DrawDebugText(float x, float y, uint32_t color, const char* text) override {
        record_->texts.push_back(FakeText{x, y, color, text ? text : ""});
        return gfx::S_OK;
    }
    // Fails and leaves the buffer untouched, since there are no pixels to read.
    HRESULT ReadPixels(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*) override {
        return gfx::E_FAIL;
    }

    HRESULT BeginScene() override { return gfx::S_OK; }
    HRESULT EndScene() override { return gfx::S_OK; }
    HRESULT SetRenderState(uint32_t state, uint32_t value) override {
        // Repeats are kept, so the length of the list marks a moment in the sequence;
        // DrawPrimitive relies on this.
        record_->renderStates.emplace_back(state, value);
        return gfx::S_OK;
    }
    HRESULT SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) override {
        // Other stages succeed without leaving a trace.
        if (stage == 0)
            record_->stageStates.emplace_back(state, value);
        return gfx::S_OK;
    }
    HRESULT SetTexture(uint32_t stage, gfx::Texture* texture) override {
        if (stage == 0)
            record_->stage0Texture = texture;
        return gfx::S_OK;
    }
    HRESULT SetTransform(uint32_t type, const gfx::Matrix& matrix) override {
        record_->transforms.emplace_back(type, matrix);
        return gfx::S_OK;
    }
    HRESULT DrawPrimitive(uint32_t primitive, uint32_t format, const void* vertices, uint32_t count,
                          uint32_t) override {
        FakeDraw draw;
        draw.primitive = primitive;
        draw.format = format;
        draw.texture = record_->stage0Texture;
        // The number of state calls made before this draw: after three calls, a draw and two more
        // calls it is 3, so the entries from index 3 on came later.
        draw.renderStatesBefore = record_->renderStates.size();
        // Vertices are copied, as the caller's array need not outlive the call. The format must
        // match one of the two exactly; with another one the draw is recorded with both vertex
        // lists empty.
        if (format == (gfx::D3DFVF_XYZ | gfx::D3DFVF_TEX1)) {
            const auto* v = static_cast<const gfx::VertexXyzTex*>(vertices);
            draw.xyzTex.assign(v, v + count);
        } else if (format == (gfx::D3DFVF_XYZRHW | gfx::D3DFVF_DIFFUSE)) {
            const auto* v = static_cast<const gfx::VertexXyzrhwDiffuse*>(vertices);
            draw.xyzrhw.assign(v, v + count);
        }
        record_->draws.push_back(std::move(draw));
        return gfx::S_OK;
    }
    HRESULT GetViewport(gfx::Viewport* viewport) override {
        *viewport = gfx::Viewport{0, 0, script_->viewportWidth, script_->viewportHeight};
        return gfx::S_OK;
    }

    HRESULT CreateSurface(const gfx::SurfaceDesc& desc,
                          std::unique_ptr<gfx::Texture>* texture) override {
        // Recorded ahead of the scripted failure, so refused requests show up too.
        record_->surfaces.push_back(desc);
        if (script_->createSurface < 0)
            return script_->createSurface;
        // The count in the description holds only when its flag is set; otherwise the texture has
        // one level.
        const uint32_t levels = (desc.flags & gfx::DDSD_MIPMAPCOUNT) ? desc.mipMapCount : 1;
        const uint32_t format = desc.rgbBitCount == 24 ? gfx::D3DX_SF_R8G8B8 : gfx::D3DX_SF_R5G6B5;
        // Taken after the failure check, so a refused request uses up no id. The counter is in the
        // shared record, which keeps ids unique across the contexts and the system's own textures.
        const int id = record_->nextTextureId++;
        log_->Add("create texture " + std::to_string(id));
        *texture = std::make_unique<FakeTexture>(log_, id, desc.width, desc.height, levels, format,
                                                 desc.colorKeyBlack);
        return gfx::S_OK;
    }
    HRESULT TestCooperativeLevel() override {
        ++record_->cooperativeTests;
        return script_->cooperativeLevel;
    }
    HRESULT GetAvailableVidMem(uint32_t, uint32_t* total, uint32_t* free) override {
        *total = 64u << 20;
        *free = 32u << 20;
        return gfx::S_OK;
    }

  private:
    std::shared_ptr<GfxLog> log_;
    std::shared_ptr<FakeScript> script_;
    std::shared_ptr<FakeRecord> record_;
};

}  // namespace

FakeSystem::FakeSystem()
    : log(std::make_shared<GfxLog>()),
      script(std::make_shared<FakeScript>()),
      record(std::make_shared<FakeRecord>()) {}

HRESULT FakeSystem::Initialize() {
    // Logged whatever the scripted result, so a failed attempt is visible as well.
    log->Add("initialize");
    return script->initialize;
}

HRESULT FakeSystem::Uninitialize() {
    log->Add("uninitialize");
    return gfx::S_OK;
}

uint32_t FakeSystem::GetDeviceCount() {
    ++record->deviceCountCalls;
    return script->deviceCount;
}

HRESULT FakeSystem::GetDeviceDescription(uint32_t index, gfx::DeviceDesc* desc) {
    // Keeps the index as it was passed, before the default is mapped to device 0, so a test can
    // tell the two apart.
    record->descriptionQueries.push_back(index);
    *desc = gfx::DeviceDesc{};
    const uint32_t device = index == gfx::D3DX_DEFAULT ? 0 : index;
    desc->deviceIndex = device;
    std::snprintf(desc->driverText, sizeof desc->driverText, "Fake display %u", device);
    return gfx::S_OK;
}

HRESULT FakeSystem::CreateContextEx(const gfx::ContextParams& params,
                                    std::unique_ptr<gfx::Context>* context) {
    record->contextAttempts.push_back(params);
    // The script's function sees the parameters and can refuse some attempts and accept others;
    // without one, each attempt succeeds. A refusal leaves the caller's pointer alone and logs
    // nothing.
    const HRESULT r = script->createContext ? script->createContext(params) : gfx::S_OK;
    if (r < 0)
        return r;
    log->Add("create context");
    *context = std::make_unique<FakeContext>(log, script, record);
    return gfx::S_OK;
}

HRESULT FakeSystem::GetDeviceCaps(uint32_t, gfx::DeviceCaps* caps) {
    caps->maxTextureWidth = caps->maxTextureHeight = script->maxTextureSide;
    return gfx::S_OK;
}

void FakeSystem::GetErrorString(HRESULT code, char* buffer, size_t size) {
    // The cast prints a negative code as its unsigned bits: -1 gives 0xFFFFFFFF.
    std::snprintf(buffer, size, "fake error 0x%08X", static_cast<unsigned>(code));
}

HRESULT FakeSystem::CreateTexture(gfx::Device*, uint32_t flags, uint32_t* width, uint32_t* height,
                                  uint32_t* format, uint32_t* mipCount,
                                  std::unique_ptr<gfx::Texture>* texture) {
    if (script->createSurface < 0)
        return script->createSurface;
    // The no-mipmap flag wins over the count: asked for 5 levels with the flag set, the texture
    // gets 1, and 1 is written back to the caller. A null count also means one level.
    const uint32_t levels = (flags & gfx::D3DX_TEXTURE_NOMIPMAP) ? 1 : (mipCount ? *mipCount : 1);
    if (mipCount)
        *mipCount = levels;
    const int id = record->nextTextureId++;
    log->Add("create texture " + std::to_string(id));
    *texture = std::make_unique<FakeTexture>(log, id, *width, *height, levels, *format, false);
    return gfx::S_OK;
}

HRESULT FakeSystem::LoadTextureFromMemory(gfx::Device*, gfx::Texture* texture, uint32_t level,
                                          const void* pixels, uint32_t, uint32_t pitch, uint32_t) {
    // The cast is unchecked, so the texture must be one made by this fake.
    auto* t = static_cast<FakeTexture*>(texture);
    FakeUpload upload;
    upload.level = level;
    // Each level halves the side but never goes below 1: a 256 x 64 texture at level 7 is 2 x 1.
    upload.width = std::max(1u, t->width >> level);
    upload.height = std::max(1u, t->height >> level);
    upload.pitch = pitch;
    // Pixels are kept only up to 1024 a side, which bounds the memory used; a larger upload
    // records just its level, size and pitch.
    if (upload.width <= 1024 && upload.height <= 1024) {
        const auto* p = static_cast<const uint8_t*>(pixels);
        // Copies three bytes a pixel and drops the row padding: at width 3 and pitch 12, bytes 0
        // to 8 are kept and the next row starts at byte 12.
        for (uint32_t y = 0; y < upload.height; ++y)
            upload.rows.insert(upload.rows.end(), p + size_t(y) * pitch,
                               p + size_t(y) * pitch + upload.width * 3);
    }
    t->uploads.push_back(std::move(upload));
    log->Add("upload texture " + std::to_string(t->id) + " level " + std::to_string(level));
    // The upload is already recorded and logged when the script makes it fail.
    return script->upload;
}

HRESULT FakeSystem::CreateTextureFromResource(gfx::Device*, uint32_t resourceId, uint32_t* width,
                                              uint32_t* height,
                                              std::unique_ptr<gfx::Texture>* texture) {
    record->resources.push_back(resourceId);
    if (script->resource < 0)
        return script->resource;
    *width = *height = 256;
    const int id = record->nextTextureId++;
    log->Add("create texture " + std::to_string(id) + " from resource " +
             std::to_string(resourceId));
    *texture = std::make_unique<FakeTexture>(log, id, 256, 256, 1, gfx::D3DX_SF_R5G6B5, true);
    return gfx::S_OK;
}

FakeGfx MakeFakeGfx() {
    FakeGfx fake;
    fake.system = std::make_unique<FakeSystem>();
    // These refer to the system's own objects, so a test keeps its hold on them after handing the
    // system over to a viewer.
    fake.log = fake.system->log;
    fake.script = fake.system->script;
    fake.record = fake.system->record;
    return fake;
}

// Brings the view's render device up on the graphics object it already holds, and returns false if
// initialising or creating the context fails. The script must supply a device, which is used below
// without a check, and a viewport width other than zero.
bool AdoptRendererOnDouble(View360& view) {
    RenderDevice& rd = view.renderDevice;
    if (view.graphics->Initialize() != 0 ||
        view.graphics->CreateContextEx(gfx::ContextParams{}, &rd.context) != 0 || !rd.context)
        return false;
    rd.device = rd.context->GetD3DDevice();
    rd.d3d = rd.context->GetD3D();
    rd.ddraw = rd.context->GetDD();
    view.graphics->GetDeviceCaps(0, &rd.caps);
    rd.device->GetViewport(&rd.viewport);
    // Height over width; the conversion to double comes first, so 600 by 800 gives 0.75 and not an
    // integer 0.
    rd.aspect = double(rd.viewport.height) / rd.viewport.width;
    rd.d3dXReady = true;
    return true;
}

}  // namespace zelvo::testing

// What the load benchmarks share: the viewer started on an offscreen OpenGL context of
// 1920 x 1080 behind a graphics layer that notes when the first picture of a load is
// presented, a wait for the drawing to finish, and the process's resident memory.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/view360.h"

namespace zelvo::bench {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kWidth = 1920, kHeight = 1080;

inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

//----------------------------------------------------------------------------------------------
// The graphics layer with a stopwatch on presenting
//----------------------------------------------------------------------------------------------

// When a load has started, the first picture presented is the first face on screen: that
// frame waits for the drawing to finish (a one-pixel read back) and notes the time.
struct FirstPicture {
    bool armed = false;
    Clock::time_point start;
    double seconds = 0.0;
};

class TimedContext final : public gfx::Context {
  public:
    TimedContext(std::unique_ptr<gfx::Context> inner, FirstPicture* first)
        : inner_(std::move(inner)), first_(first) {}
    gfx::Device* GetD3DDevice() override { return inner_->GetD3DDevice(); }
    gfx::Direct3D* GetD3D() override { return inner_->GetD3D(); }
    gfx::DirectDraw* GetDD() override { return inner_->GetDD(); }
    gfx::HRESULT SetClearColor(uint32_t color) override { return inner_->SetClearColor(color); }
    gfx::HRESULT Clear(uint32_t flags) override { return inner_->Clear(flags); }
    gfx::HRESULT UpdateFrame(uint32_t flags) override {
        const gfx::HRESULT r = inner_->UpdateFrame(flags);
        if (first_->armed) {
            uint8_t pixel[3];
            inner_->ReadPixels(0, 0, 1, 1, pixel);
            first_->seconds = SecondsSince(first_->start);
            first_->armed = false;
        }
        return r;
    }
    gfx::HRESULT DrawDebugText(float x, float y, uint32_t color, const char* text) override {
        return inner_->DrawDebugText(x, y, color, text);
    }
    gfx::HRESULT ReadPixels(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t* rgb) override {
        return inner_->ReadPixels(x, y, w, h, rgb);
    }

  private:
    std::unique_ptr<gfx::Context> inner_;
    FirstPicture* first_;
};

class TimedSystem final : public gfx::System {
  public:
    TimedSystem(std::unique_ptr<gfx::System> inner, FirstPicture* first)
        : inner_(std::move(inner)), first_(first) {}
    gfx::HRESULT Initialize() override { return inner_->Initialize(); }
    gfx::HRESULT Uninitialize() override { return inner_->Uninitialize(); }
    uint32_t GetDeviceCount() override { return inner_->GetDeviceCount(); }
    gfx::HRESULT GetDeviceDescription(uint32_t index, gfx::DeviceDesc* desc) override {
        return inner_->GetDeviceDescription(index, desc);
    }
    gfx::HRESULT CreateContextEx(const gfx::ContextParams& params,
                                 std::unique_ptr<gfx::Context>* context) override {
        std::unique_ptr<gfx::Context> made;
        const gfx::HRESULT r = inner_->CreateContextEx(params, &made);
        if (r >= 0)
            *context = std::make_unique<TimedContext>(std::move(made), first_);
        return r;
    }
    gfx::HRESULT GetDeviceCaps(uint32_t index, gfx::DeviceCaps* caps) override {
        return inner_->GetDeviceCaps(index, caps);
    }
    void GetErrorString(gfx::HRESULT code, char* buffer, size_t size) override {
        inner_->GetErrorString(code, buffer, size);
    }
    gfx::HRESULT CreateTexture(gfx::Device* device, uint32_t flags, uint32_t* width,
                               uint32_t* height, uint32_t* format, uint32_t* mipCount,
                               std::unique_ptr<gfx::Texture>* texture) override {
        return inner_->CreateTexture(device, flags, width, height, format, mipCount, texture);
    }
    gfx::HRESULT LoadTextureFromMemory(gfx::Device* device, gfx::Texture* texture, uint32_t level,
                                       const void* pixels, uint32_t sourceFormat, uint32_t pitch,
                                       uint32_t filter) override {
        return inner_->LoadTextureFromMemory(device, texture, level, pixels, sourceFormat, pitch,
                                             filter);
    }
    gfx::HRESULT CreateTextureFromResource(gfx::Device* device, uint32_t resourceId,
                                           uint32_t* width, uint32_t* height,
                                           std::unique_ptr<gfx::Texture>* texture) override {
        return inner_->CreateTextureFromResource(device, resourceId, width, height, texture);
    }
    gfx::TexelLayout GetTexelLayout(uint32_t format) const override {
        return inner_->GetTexelLayout(format);
    }

  private:
    std::unique_ptr<gfx::System> inner_;
    FirstPicture* first_;
};

//----------------------------------------------------------------------------------------------
// The runs
//----------------------------------------------------------------------------------------------

// The viewer with its renderer up on an offscreen context, no panorama yet.
inline std::unique_ptr<View360> StartViewer(FirstPicture* first) {
    auto view =
        std::make_unique<View360>(std::make_unique<TimedSystem>(gfx::CreateOpenGLSystem(), first));
    view->settings.fullScreen = false;
    view->window.rect = platform::Rect{0, 0, int32_t(kWidth), int32_t(kHeight)};
    if (view->InitD3DX() < 0)
        return nullptr;
    view->settings.showThumbnails = false;  // the renderer opens the chooser without a panorama
    return view;
}

// Waits until everything drawn so far is done (a one-pixel read back).
inline void Finish(View360& view) {
    uint8_t pixel[3];
    view.renderDevice.context->ReadPixels(0, 0, 1, 1, pixel);
}

// A field of /proc/self/status in kilobytes ("VmRSS": resident now).
inline long StatusKb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    const size_t n = std::strlen(field);
    while (f && std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::atol(line + n + 1);
            break;
        }
    }
    if (f)
        std::fclose(f);
    return kb;
}
inline long ResidentKb() {
    return StatusKb("VmRSS");
}

// For a child process that measures one open: the viewer started, then `path` entered, with the
// resident memory just before the open and the process's peak after it (kilobytes). Null when
// the renderer does not start. `first` must outlive the viewer.
inline std::unique_ptr<View360> OpenMeasuringMemory(const char* path, FirstPicture* first,
                                                    long* beforeKb, long* peakKb) {
    std::unique_ptr<View360> view = StartViewer(first);
    if (!view)
        return nullptr;
    *beforeKb = ResidentKb();
    view->EnterPanorama(path, true, 0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    *peakKb = usage.ru_maxrss;
    return view;
}

}  // namespace zelvo::bench

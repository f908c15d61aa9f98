// What a frame of the viewer costs. First the frame rate of the viewer's own frames
// (View360::RenderFrame: camera, timers, the panorama, the HUD, presenting) at 1920 x 1080 over
// the 6 x 4096^2 benchmark cube (5-6-5 textures with three mip levels, as a fresh load makes
// them), a still view and one turning at 45 degrees a second, with the camera's 10 ms rest
// switched off; side by side with gl_reference_bench, the least OpenGL program that draws the
// same faces with the same textures and filter, run in turns in this same run. Offscreen
// always; also in a window when a display of at least 1920 x 1080 is there.
//
// Then the processor time of the frame's own work, without any drawing: Google Benchmarks of
// UpdateCamera + DrawPanorama + DrawHud, and of the whole RenderFrame, on a graphics layer that
// does nothing (a null device).
//
//   frame_bench [--seconds S] [--rounds N] [--no-window] [Google Benchmark flags]
//
// Prints its figures; no assertion. See bench/README.md.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/view360.h"
#include "bench_cube.h"
#include "platform/builtin_pictures.h"
#include "platform/jpeg.h"

namespace zelvo::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kTurnDegreesPerSecond = 45.0;

//----------------------------------------------------------------------------------------------
// The viewer's frames against the reference, on OpenGL
//----------------------------------------------------------------------------------------------

enum class Target { Offscreen, Window };
enum class View { Still, Turning };

const char* Name(Target t) {
    return t == Target::Offscreen ? "offscreen" : "window";
}
const char* Name(View v) {
    return v == View::Still ? "still" : "turning";
}

// The viewer with the cube entered, drawing offscreen or into its own window.
struct Viewer {
    platform::WindowHandle window = nullptr;
    std::unique_ptr<View360> view;
    ~Viewer() {
        view.reset();
        if (window)
            platform::DestroyWindow(window);
    }
};

bool StartViewer(Target target, const std::string& cube, Viewer* viewer) {
    if (target == Target::Window) {
        viewer->window = platform::CreatePopupWindow("frame_bench", kWidth, kHeight);
        if (!viewer->window)
            return false;
        platform::ShowWindow(viewer->window);
    }
    viewer->view = std::make_unique<View360>(gfx::CreateOpenGLSystem());
    View360& view = *viewer->view;
    view.settings.fullScreen = false;
    view.window.handle = viewer->window;
    view.window.rect = platform::Rect{0, 0, kWidth, kHeight};
    if (view.InitD3DX() < 0)
        return false;
    view.settings.showThumbnails = false;
    view.EnterPanorama(cube.c_str(), true, 0);
    if (view.tiles.tileCount != 6 || !view.settings.useMipmaps)
        return false;
    // The view moves only as the benchmark turns it; the still view does not rest.
    view.camera.mode = Idle;
    view.camera.restWhenStill = false;
    return true;
}

// What one run of frames gave: frames a second, and processor milliseconds a frame of all the
// program's threads (the driver's rasteriser threads included), which a machine busy with other
// work disturbs less than the rate.
struct FrameRun {
    double fps = -1.0;
    double cpuMs = 0.0;
};

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The viewer's own frames, as its main loop runs them.
FrameRun ViewerFrames(View360& view, View v, double seconds) {
    uint8_t pixel[3];
    auto finish = [&] { view.renderDevice.context->ReadPixels(0, 0, 1, 1, pixel); };
    view.camera.yaw = 0.0;
    for (int i = 0; i < 30; ++i) {
        view.PumpMessages();
        view.RenderFrame();
    }
    finish();
    const double cpuStart = ProcessorSeconds();
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    int frames = 0;
    while (elapsed < seconds) {
        view.PumpMessages();
        if (v == View::Turning)
            view.camera.yaw = kTurnDegreesPerSecond * elapsed;
        view.RenderFrame();
        ++frames;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    finish();
    FrameRun run;
    run.fps = frames / std::chrono::duration<double>(Clock::now() - start).count();
    run.cpuMs = 1000.0 * (ProcessorSeconds() - cpuStart) / frames;
    return run;
}

// gl_reference_bench (beside this program) on the same target and view.
FrameRun ReferenceFrames(Target t, View v, const std::string& cube, double seconds) {
    std::string exe = platform::ExecutablePath();
    exe = exe.substr(0, exe.rfind('/') + 1) + "gl_reference_bench";
    const std::string command = "'" + exe + "' '" + cube + "' --size " + std::to_string(kWidth) +
                                "x" + std::to_string(kHeight) + " --seconds " +
                                std::to_string(seconds) + " --view " + Name(v) +
                                (t == Target::Window ? " --window" : "");
    FrameRun run;
    std::FILE* child = popen(command.c_str(), "r");
    if (!child)
        return run;
    int frames = 0;
    double elapsed = 0.0, fps = -1.0, cpu = 0.0;
    if (std::fscanf(child, "frames %d seconds %lf fps %lf cpu %lf", &frames, &elapsed, &fps,
                    &cpu) == 4 &&
        frames > 0) {
        run.fps = fps;
        run.cpuMs = 1000.0 * cpu / frames;
    }
    if (pclose(child) != 0)
        run.fps = -1.0;
    return run;
}

// Both, in turns, `rounds` times for each view: the best of each, and the median of the rates'
// ratios of the pairs run one after the other (on a busy machine, neighbours in time share the
// machine's load best).
bool CompareOnTarget(Target target, const std::string& cube, double seconds, int rounds) {
    Viewer viewer;
    if (!StartViewer(target, cube, &viewer)) {
        std::fprintf(stderr, "frame_bench: the viewer cannot start %s\n", Name(target));
        return false;
    }
    for (View v : {View::Still, View::Turning}) {
        FrameRun bestViewer, bestReference;
        bestViewer.cpuMs = bestReference.cpuMs = 1e30;
        std::vector<double> pairRatios;
        for (int round = 0; round < rounds; ++round) {
            const FrameRun mine = ViewerFrames(*viewer.view, v, seconds);
            const FrameRun reference = ReferenceFrames(target, v, cube, seconds);
            if (reference.fps < 0) {
                std::fprintf(stderr, "frame_bench: gl_reference_bench failed\n");
                return false;
            }
            pairRatios.push_back(mine.fps / reference.fps);
            bestViewer.fps = std::max(bestViewer.fps, mine.fps);
            bestViewer.cpuMs = std::min(bestViewer.cpuMs, mine.cpuMs);
            bestReference.fps = std::max(bestReference.fps, reference.fps);
            bestReference.cpuMs = std::min(bestReference.cpuMs, reference.cpuMs);
        }
        std::sort(pairRatios.begin(), pairRatios.end());
        const size_t n = pairRatios.size();
        const double median = (pairRatios[(n - 1) / 2] + pairRatios[n / 2]) / 2;
        std::printf("%-10s %-8s %8.1f %8.1f %7.3f %7.3f %10.2f %10.2f %7.3f\n", Name(target),
                    Name(v), bestViewer.fps, bestReference.fps, bestViewer.fps / bestReference.fps,
                    median, bestViewer.cpuMs, bestReference.cpuMs,
                    bestReference.cpuMs / bestViewer.cpuMs);
    }
    return true;
}

//----------------------------------------------------------------------------------------------
// The frame's own work on a null device
//----------------------------------------------------------------------------------------------

class NullTexture final : public gfx::Texture {
  public:
    NullTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t format)
        : width_(width), height_(height), levels_(levels), format_(format) {}
    uint32_t Width() const override { return width_; }
    uint32_t Height() const override { return height_; }
    uint32_t LevelCount() const override { return levels_; }
    uint32_t Format() const override { return format_; }
    gfx::HRESULT IsLost() const override { return gfx::S_OK; }

  private:
    uint32_t width_, height_, levels_, format_;
};

// Takes every call and draws nothing, so that only the viewer's own work is left to time.
class NullContext final : public gfx::Context,
                          public gfx::Device,
                          public gfx::DirectDraw,
                          public gfx::Direct3D {
  public:
    explicit NullContext(const gfx::ContextParams& p) : width_(p.width), height_(p.height) {}
    gfx::Device* GetD3DDevice() override { return this; }
    gfx::Direct3D* GetD3D() override { return this; }
    gfx::DirectDraw* GetDD() override { return this; }
    gfx::HRESULT SetClearColor(uint32_t) override { return gfx::S_OK; }
    gfx::HRESULT Clear(uint32_t) override { return gfx::S_OK; }
    gfx::HRESULT UpdateFrame(uint32_t) override { return gfx::S_OK; }
    gfx::HRESULT DrawDebugText(float, float, uint32_t, const char*) override { return gfx::S_OK; }
    gfx::HRESULT ReadPixels(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*) override {
        return gfx::S_OK;
    }
    gfx::HRESULT BeginScene() override { return gfx::S_OK; }
    gfx::HRESULT EndScene() override { return gfx::S_OK; }
    gfx::HRESULT SetRenderState(uint32_t, uint32_t) override { return gfx::S_OK; }
    gfx::HRESULT SetTextureStageState(uint32_t, uint32_t, uint32_t) override { return gfx::S_OK; }
    gfx::HRESULT SetTexture(uint32_t, gfx::Texture* texture) override {
        benchmark::DoNotOptimize(texture);
        return gfx::S_OK;
    }
    gfx::HRESULT SetTransform(uint32_t, const gfx::Matrix& m) override {
        benchmark::DoNotOptimize(m);
        return gfx::S_OK;
    }
    gfx::HRESULT DrawPrimitive(uint32_t, uint32_t, const void* vertices, uint32_t count,
                               uint32_t) override {
        benchmark::DoNotOptimize(vertices);
        draws += count > 0;
        return gfx::S_OK;
    }
    gfx::HRESULT GetViewport(gfx::Viewport* viewport) override {
        *viewport = gfx::Viewport{0, 0, width_, height_, 0.0f, 1.0f};
        return gfx::S_OK;
    }
    gfx::HRESULT CreateSurface(const gfx::SurfaceDesc& d,
                               std::unique_ptr<gfx::Texture>* texture) override {
        *texture = std::make_unique<NullTexture>(
            d.width, d.height, std::max(1u, d.mipMapCount),
            d.rgbBitCount == 24 ? gfx::D3DX_SF_R8G8B8 : gfx::D3DX_SF_R5G6B5);
        return gfx::S_OK;
    }
    gfx::HRESULT TestCooperativeLevel() override { return gfx::S_OK; }
    gfx::HRESULT GetAvailableVidMem(uint32_t, uint32_t* total, uint32_t* free) override {
        *total = 1u << 30;
        *free = 1u << 29;
        return gfx::S_OK;
    }
    uint64_t draws = 0;

  private:
    uint32_t width_, height_;
};

class NullSystem final : public gfx::System {
  public:
    gfx::HRESULT Initialize() override { return gfx::S_OK; }
    gfx::HRESULT Uninitialize() override { return gfx::S_OK; }
    uint32_t GetDeviceCount() override { return 1; }
    gfx::HRESULT GetDeviceDescription(uint32_t, gfx::DeviceDesc* desc) override {
        *desc = gfx::DeviceDesc{};
        std::snprintf(desc->driverText, sizeof desc->driverText, "null");
        return gfx::S_OK;
    }
    gfx::HRESULT CreateContextEx(const gfx::ContextParams& params,
                                 std::unique_ptr<gfx::Context>* context) override {
        *context = std::make_unique<NullContext>(params);
        return gfx::S_OK;
    }
    gfx::HRESULT GetDeviceCaps(uint32_t, gfx::DeviceCaps* caps) override {
        caps->maxTextureWidth = caps->maxTextureHeight = 16384;
        return gfx::S_OK;
    }
    void GetErrorString(gfx::HRESULT code, char* buffer, size_t size) override {
        std::snprintf(buffer, size, "0x%08X", static_cast<unsigned>(code));
    }
    gfx::HRESULT CreateTexture(gfx::Device*, uint32_t, uint32_t* width, uint32_t* height,
                               uint32_t* format, uint32_t* mipCount,
                               std::unique_ptr<gfx::Texture>* texture) override {
        if (mipCount)
            *mipCount = 1;
        *texture = std::make_unique<NullTexture>(*width, *height, 1, *format);
        return gfx::S_OK;
    }
    gfx::HRESULT LoadTextureFromMemory(gfx::Device*, gfx::Texture*, uint32_t, const void*, uint32_t,
                                       uint32_t, uint32_t) override {
        return gfx::S_OK;
    }
    // The built-in pictures at their real sizes, rounded up to powers of two as the device does.
    gfx::HRESULT CreateTextureFromResource(gfx::Device*, uint32_t id, uint32_t* width,
                                           uint32_t* height,
                                           std::unique_ptr<gfx::Texture>* texture) override {
        const uint8_t* data = nullptr;
        size_t size = 0;
        jpeg::Header header;
        if (!BuiltinResource(id, &data, &size) || !jpeg::ReadHeader(data, size, &header))
            return gfx::E_FAIL;
        uint32_t side = 2;
        while (side < uint32_t(std::max(header.width, header.height)))
            side <<= 1;
        *width = *height = side;
        *texture = std::make_unique<NullTexture>(side, side, 1, gfx::D3DX_SF_R5G6B5);
        return gfx::S_OK;
    }
};

// The viewer on the null device with the cube entered, turning by itself (Automatic), its HUD
// showing the frame rate as well; the rest pause off.
std::unique_ptr<View360> NullViewer(const std::string& cube) {
    auto view = std::make_unique<View360>(std::make_unique<NullSystem>());
    view->settings.fullScreen = false;
    view->window.rect = platform::Rect{0, 0, kWidth, kHeight};
    if (view->InitD3DX() < 0)
        return nullptr;
    view->settings.showThumbnails = false;
    view->EnterPanorama(cube.c_str(), true, 0);
    if (view->tiles.tileCount != 6)
        return nullptr;
    view->settings.showFrameRate = true;
    view->camera.mode = Automatic;
    view->camera.restWhenStill = false;
    return view;
}

std::string g_cube;

// UpdateCamera, DrawPanorama and DrawHud: the frame's work of its own.
void FrameOwnWork(benchmark::State& state) {
    std::unique_ptr<View360> view = NullViewer(g_cube);
    if (!view) {
        state.SkipWithError("the viewer cannot start on the null device");
        return;
    }
    view->frameClock.delta = 1.0 / 60.0;
    for (auto _ : state) {
        view->UpdateCamera();
        view->DrawPanorama();
        view->DrawHud(platform::GetTickCount());
    }
    auto* context = static_cast<NullContext*>(view->renderDevice.context.get());
    state.counters["draws/frame"] = double(context->draws) / double(state.iterations());
}
BENCHMARK(FrameOwnWork)->Unit(benchmark::kMicrosecond);

// The whole RenderFrame: clock, timers, projection, panorama, HUD, memory query, presenting.
void WholeFrame(benchmark::State& state) {
    std::unique_ptr<View360> view = NullViewer(g_cube);
    if (!view) {
        state.SkipWithError("the viewer cannot start on the null device");
        return;
    }
    for (auto _ : state)
        view->RenderFrame();
}
BENCHMARK(WholeFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelvo::bench

int main(int argc, char** argv) {
    using namespace zelvo::bench;
    benchmark::Initialize(&argc, argv);
    double seconds = 1.0;
    int rounds = 5;
    bool windowToo = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(0.2, std::atof(argv[++i]));
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-window") == 0) {
            windowToo = false;
        } else {
            std::fprintf(stderr,
                         "usage: frame_bench [--seconds S] [--no-window] "
                         "[Google Benchmark flags]\n");
            return 1;
        }
    }
    g_cube = BenchCubePath();
    if (g_cube.empty()) {
        std::fprintf(stderr, "frame_bench: no benchmark cube\n");
        return 1;
    }

    std::printf("frames at %dx%d over the %d-pixel cube: best of %d turns of %.1f s each\n", kWidth,
                kHeight, kCubeSide, rounds, seconds);
    std::printf("%-10s %-8s %8s %8s %7s %7s %10s %10s %7s\n", "target", "view", "fps", "ref fps",
                "ratio", "median", "cpu ms", "ref cpu ms", "ratio");
    std::printf(
        "(fps: best of the turns; ratio: of the bests; median: of each pair's ratio; cpu "
        "ms: a frame, all threads, best; its ratio: reference / viewer)\n");
    if (!CompareOnTarget(Target::Offscreen, g_cube, seconds, rounds))
        return 1;
    if (windowToo && std::getenv("DISPLAY") && zelvo::platform::InitVideo()) {
        const zelvo::platform::Rect desktop = zelvo::platform::DesktopRect();
        if (desktop.right - desktop.left >= kWidth && desktop.bottom - desktop.top >= kHeight) {
            if (!CompareOnTarget(Target::Window, g_cube, seconds, rounds))
                return 1;
        } else {
            std::printf("(no window figures: the display is smaller than %dx%d)\n", kWidth,
                        kHeight);
        }
    }
    std::fflush(stdout);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

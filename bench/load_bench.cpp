// What entering a large panorama costs: the viewer's whole load of a 6 x 4096^2 cube
// (photographic-like faces at JPEG quality 90; a fresh load, so mip levels and the 16-bit
// dithering are on) on an offscreen OpenGL context of 1920 x 1080, against libjpeg-turbo alone
// decoding the same six faces one after another. Runs alternate, so that both see the same
// machine; the best of each is compared. Also the time until the first face is on screen, and
// the peak resident memory of the load (in a child process of its own) against what the load
// must hold: the compressed panorama, two decode buffers and the textures.
//
//   load_bench [--runs N]
//
// Prints its figures; no assertion. See bench/README.md.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "bench_viewer.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"

namespace zelvo::bench {
namespace {

// True when every face is bound to a 3-level 5-6-5 texture of the full side.
bool LoadedAsExpected(const View360& view) {
    if (view.tiles.tileCount != 6 || !view.settings.useMipmaps)
        return false;
    for (int k = 0; k < 6; ++k) {
        const gfx::Texture* t = view.tiles.imageTexture[k].get();
        if (!t || t->Width() != uint32_t(kCubeSide) || t->LevelCount() != 3 ||
            t->Format() != gfx::D3DX_SF_R5G6B5)
            return false;
    }
    return true;
}

struct LoadTimes {
    double whole = 0.0;
    double firstFace = 0.0;
};

// One fresh entry into the cube, as the viewer enters a panorama, until the last frame's
// drawing is done. The viewer stays in *kept when asked for.
bool TimeLoad(const std::string& path, LoadTimes* times, FirstPicture* first,
              std::unique_ptr<View360>* kept = nullptr) {
    std::unique_ptr<View360> view = StartViewer(first);
    if (!view)
        return false;
    const Clock::time_point start = Clock::now();
    first->start = start;
    first->armed = true;
    view->EnterPanorama(path.c_str(), true, 0);
    Finish(*view);
    times->whole = SecondsSince(start);
    times->firstFace = first->seconds;
    const bool ok = LoadedAsExpected(*view);
    if (kept)
        *kept = std::move(view);
    return ok;
}

// What one face costs after its decode, each step alone on one thread: the 16-bit dithering,
// the two halvings to mip levels 1 and 2, the texture's creation with the upload of its three
// levels, and one frame of the loaded cube; milliseconds.
struct StepTimes {
    double dither = 0, halve = 0, upload = 0, frame = 0;
};

StepTimes TimeSteps(View360& view, const PanoramaContents& cube) {
    StepTimes steps;
    DecodedImage image;
    if (!View360::AllocateDecodeBuffer(&image, kCubeSide) ||
        !jpeg::DecodeBgr(cube.images[0].data(), cube.images[0].size(), image.pixels.data(),
                         image.Pitch()))
        return steps;
    const DecodedImage decoded = image;
    auto milliseconds = [](Clock::time_point start) { return 1000.0 * SecondsSince(start); };

    Clock::time_point start = Clock::now();
    View360::DitherImage(&image, 5, 6, 5);
    steps.dither = milliseconds(start);

    DecodedImage levels = image;
    start = Clock::now();
    View360::HalveImage(&levels);
    View360::HalveImage(&levels);
    steps.halve = milliseconds(start);

    gfx::SurfaceDesc desc;
    desc.flags = gfx::DDSD_CAPS | gfx::DDSD_HEIGHT | gfx::DDSD_WIDTH | gfx::DDSD_PIXELFORMAT |
                 gfx::DDSD_MIPMAPCOUNT;
    desc.caps = gfx::DDSCAPS_TEXTURE | gfx::DDSCAPS_MIPMAP | gfx::DDSCAPS_COMPLEX;
    desc.width = desc.height = kCubeSide;
    desc.mipMapCount = 3;
    std::unique_ptr<gfx::Texture> texture;
    DecodedImage level = image;
    Finish(view);
    start = Clock::now();
    view.renderDevice.ddraw->CreateSurface(desc, &texture);
    for (uint32_t i = 0; texture && i < 3; ++i) {
        if (i > 0) {
            // The halving is timed above; here only the upload counts.
            const Clock::time_point halving = Clock::now();
            View360::HalveImage(&level);
            start += Clock::now() - halving;
        }
        view.graphics->LoadTextureFromMemory(view.renderDevice.device, texture.get(), i,
                                             level.pixels.data(), gfx::D3DX_SF_R8G8B8,
                                             uint32_t(level.Pitch()), gfx::D3DX_FT_POINT);
    }
    Finish(view);
    steps.upload = milliseconds(start);
    texture.reset();

    view.camera.restWhenStill = false;
    view.RenderFrame();
    Finish(view);
    start = Clock::now();
    view.RenderFrame();
    Finish(view);
    steps.frame = milliseconds(start);
    return steps;
}

// libjpeg-turbo alone: the six faces decoded one after another into one BGR buffer.
double TimeDecode(const PanoramaContents& cube, std::vector<uint8_t>* buffer) {
    const int pitch = kCubeSide * 3;
    const Clock::time_point start = Clock::now();
    for (const std::vector<uint8_t>& face : cube.images) {
        if (!jpeg::DecodeBgr(face.data(), face.size(), buffer->data(), pitch))
            return -1.0;
    }
    return SecondsSince(start);
}

//----------------------------------------------------------------------------------------------
// Peak memory, in a process of its own
//----------------------------------------------------------------------------------------------

// The child: the renderer up, then one load; prints the resident memory before the load, the
// peak (ru_maxrss) and what stays resident once the load is done.
int MeasureMemoryChild(const char* path) {
    FirstPicture first;
    std::unique_ptr<View360> view = StartViewer(&first);
    if (!view)
        return 1;
    const long before = ResidentKb();
    view->EnterPanorama(path, true, 0);
    const long after = ResidentKb();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %ld %ld %d\n", before, usage.ru_maxrss, after,
                LoadedAsExpected(*view) ? 1 : 0);
    return 0;
}

struct MemoryFigures {
    long beforeKb = -1;
    long peakKb = -1;
    long afterKb = -1;

    bool loaded = false;
};

bool MeasureMemory(const std::string& path, MemoryFigures* figures) {
    const std::string command = platform::ExecutablePath() + " --peak-memory '" + path + "'";
    std::FILE* child = popen(command.c_str(), "r");
    if (!child)
        return false;
    int loaded = 0;
    const bool read = std::fscanf(child, "%ld %ld %ld %d", &figures->beforeKb, &figures->peakKb,
                                  &figures->afterKb, &loaded) == 4;
    figures->loaded = loaded == 1;
    return pclose(child) == 0 && read;
}

double Mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

int Run(int runs) {
    const std::string path = BenchCubePath();
    PanoramaContents cube;
    std::string error;
    if (path.empty() || !ReadPanoramaContents(path.c_str(), &cube, &error)) {
        std::fprintf(stderr, "load_bench: no benchmark cube: %s\n", error.c_str());
        return 1;
    }
    int64_t compressed = 0;
    for (const auto& face : cube.images)
        compressed += int64_t(face.size());
    std::vector<uint8_t> buffer(size_t(kCubeSide) * kCubeSide * 3);

    std::printf("cube: 6 faces of %d x %d, JPEG quality %d, %.1f MB compressed (%.2f bits/pixel)\n",
                kCubeSide, kCubeSide, kCubeQuality, Mb(double(compressed)),
                8.0 * double(compressed) / (6.0 * kCubeSide * kCubeSide));
    std::printf("%-4s %14s %14s %18s\n", "run", "decode (s)", "load (s)", "first face (s)");
    double bestDecode = 1e30, bestLoad = 1e30, bestFirst = 1e30;
    FirstPicture first;
    std::unique_ptr<View360> last;
    for (int i = 0; i < runs; ++i) {
        const double decode = TimeDecode(cube, &buffer);
        LoadTimes load;
        const bool ok = TimeLoad(path, &load, &first, i + 1 == runs ? &last : nullptr);
        if (decode < 0 || !ok) {
            std::fprintf(stderr, "load_bench: the %s failed\n", decode < 0 ? "decode" : "load");
            return 1;
        }
        std::printf("%-4d %14.3f %14.3f %18.3f\n", i + 1, decode, load.whole, load.firstFace);
        bestDecode = std::min(bestDecode, decode);
        bestLoad = std::min(bestLoad, load.whole);
        bestFirst = std::min(bestFirst, load.firstFace);
    }
    std::printf("best: decode %.3f s, whole load %.3f s, ratio %.3f (goal at most 1.25)\n",
                bestDecode, bestLoad, bestLoad / bestDecode);
    std::printf("first face on screen after %.3f s (one face's decode alone: %.3f s)\n", bestFirst,
                bestDecode / 6.0);
    const StepTimes steps = TimeSteps(*last, cube);
    last.reset();
    std::printf(
        "one face, each step alone on one thread (ms): decode %.1f, dither %.1f, "
        "halvings to levels 1 and 2 %.1f, texture and upload of 3 levels %.1f, "
        "a frame of the cube %.1f\n",
        1000.0 * bestDecode / 6.0, steps.dither, steps.halve, steps.upload, steps.frame);

    MemoryFigures memory;
    if (!MeasureMemory(path, &memory) || !memory.loaded) {
        std::fprintf(stderr, "load_bench: the memory run failed\n");
        return 1;
    }
    const double decodeBuffer = double(kCubeSide) * kCubeSide * 3;
    double textures = 0;
    for (int side = kCubeSide, level = 0; level < 3; ++level, side /= 2)
        textures += 6.0 * side * side * 2;
    const double budget = double(compressed) + 2 * decodeBuffer + textures;
    const double peak = double(memory.peakKb) * 1024, before = double(memory.beforeKb) * 1024;
    std::printf(
        "memory: budget %.1f MB = compressed %.1f + two decode buffers %.1f + textures %.1f\n",
        Mb(budget), Mb(double(compressed)), Mb(2 * decodeBuffer), Mb(textures));
    std::printf(
        "memory: peak resident %.1f MB; %.1f MB before the load (program, OpenGL, "
        "UI pictures), so the load added %.1f MB (%.2f of the budget)\n",
        Mb(peak), Mb(before), Mb(peak - before), (peak - before) / budget);
    const double after = double(memory.afterKb) * 1024;
    std::printf(
        "memory: %.1f MB stay once the load is done: %.1f MB more than before (textures "
        "%.1f); the buffers' %.1f MB are gone\n",
        Mb(after), Mb(after - before), Mb(textures), Mb(peak - after));

    return 0;
}

}  // namespace
}  // namespace zelvo::bench

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0)
        return zelvo::bench::MeasureMemoryChild(argv[2]);
    int runs = 3;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));
    else if (argc != 1) {
        std::fprintf(stderr, "usage: load_bench [--runs N]\n");
        return 1;
    }
    return zelvo::bench::Run(runs);
}

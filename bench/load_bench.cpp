// What entering a large panorama costs: the viewer's whole load of a panorama (by default the
// built-in 6 x 4096^2 cube: photographic-like faces at JPEG quality 90; a fresh load, so mip
// levels and the 16-bit dithering are on) on an offscreen OpenGL context of 1920 x 1080,
// against libjpeg-turbo alone decoding the same faces one after another on one thread. Runs
// alternate, so that both see the same machine; the best of each is compared. Also the time
// until the first face is on screen against that face's own decode and two frames, and the
// peak resident memory of the load (in a child process of its own) against what the load must
// hold: the compressed panorama, its face buffers (workers + 1 at most) and the textures.
//
//   load_bench [FILE.360 | PHOTO.jpg] [--threads N] [--runs N]
//
// --threads sets the loader's worker threads (default: one a processor the process may use, as
// many as fit in memory, at most one a face).
// Prints its figures; no assertion. See bench/README.md.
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
#include "platform/platform.h"
#include "render/face_source.h"
#include "render/panorama_file.h"
#include "render/photo.h"

namespace zelvo::bench {
namespace {

// True when every image of the panorama has its texture, of the decoded side; the built-in cube
// also takes 3-level 5-6-5 textures.
bool LoadedAsExpected(const View360& view, const PanoramaContents& panorama, bool builtIn) {
    const PanoramaLayout& layout = panorama.layout;
    if (view.tiles.tileCount != layout.tileCount || view.tiles.imageCount != layout.imageCount)
        return false;
    if (builtIn && !view.settings.useMipmaps)
        return false;
    for (int k = 0; k < layout.imageCount; ++k) {
        const gfx::Texture* t = view.tiles.imageTexture[k].get();
        jpeg::Header header;
        if (!t || !jpeg::ReadHeader(panorama.images[k].data(), panorama.images[k].size(), &header))
            return false;
        if (t->Width() != uint32_t(DecodeSizeFor(header.width)))
            return false;
        if (builtIn && (t->LevelCount() != 3 || t->Format() != gfx::D3DX_SF_R5G6B5))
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
bool TimeLoad(const std::string& path, const PanoramaContents& panorama, bool builtIn,
              LoadTimes* times, FirstPicture* first, std::unique_ptr<View360>* kept = nullptr) {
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
    const bool ok = LoadedAsExpected(*view, panorama, builtIn);
    if (kept)
        *kept = std::move(view);
    return ok;
}

// What one face costs after its decode, each step alone on one thread: the 16-bit dithering,
// the two halvings to mip levels 1 and 2, the conversion of the three levels to the texture's
// texels (the workers' last step), the texture's creation with the plain copy of its three
// levels (the window's thread's part), and one frame of the loaded panorama; milliseconds.
struct StepTimes {
    double byRows = 0, dither = 0, halve = 0, convert = 0, upload = 0, frame = 0;
};

StepTimes TimeSteps(View360& view, const PanoramaContents& panorama) {
    StepTimes steps;
    jpeg::Header header;
    const std::vector<uint8_t>& face = panorama.images[0];
    if (!jpeg::ReadHeader(face.data(), face.size(), &header))
        return steps;
    const int32_t side = DecodeSizeFor(header.width);
    DecodedImage image;
    if (!View360::AllocateDecodeBuffer(&image, side) ||
        !jpeg::DecodeBgr(face.data(), face.size(), image.pixels.data(), image.Pitch()))
        return steps;
    auto milliseconds = [](Clock::time_point start) { return 1000.0 * SecondsSince(start); };

    // The first face's decode as the loader runs it, handing rows on to the dithering.
    Clock::time_point start = Clock::now();
    jpeg::DecodeByRows(face.data(), face.size(), true, header.width, header.height,
                       image.pixels.data(), image.Pitch(), [](int32_t) {});
    steps.byRows = milliseconds(start);

    start = Clock::now();
    View360::DitherImage(&image, 5, 6, 5);
    steps.dither = milliseconds(start);

    DecodedImage levels[3];
    levels[0] = image;
    start = Clock::now();
    View360::HalveImageInto(levels[0], &levels[1]);
    View360::HalveImageInto(levels[1], &levels[2]);
    steps.halve = milliseconds(start);

    const gfx::TexelLayout layout = view.graphics->GetTexelLayout(gfx::D3DX_SF_R5G6B5);
    std::vector<uint8_t> texels[3];
    for (int i = 0; i < 3; ++i)
        texels[i].resize(size_t(levels[i].width) * levels[i].height * layout.bytesPerTexel);
    start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        const DecodedImage& level = levels[i];
        for (int32_t y = 0; layout.convertRow && y < level.height; ++y)
            layout.convertRow(level.pixels.data() + size_t(y) * level.Pitch(),
                              uint32_t(level.width),
                              texels[i].data() + size_t(y) * level.width * layout.bytesPerTexel);
    }
    steps.convert = milliseconds(start);

    gfx::SurfaceDesc desc;
    desc.flags = gfx::DDSD_CAPS | gfx::DDSD_HEIGHT | gfx::DDSD_WIDTH | gfx::DDSD_PIXELFORMAT |
                 gfx::DDSD_MIPMAPCOUNT;
    desc.caps = gfx::DDSCAPS_TEXTURE | gfx::DDSCAPS_MIPMAP | gfx::DDSCAPS_COMPLEX;
    desc.width = desc.height = uint32_t(side);
    desc.mipMapCount = 3;
    std::unique_ptr<gfx::Texture> texture;
    Finish(view);
    start = Clock::now();
    view.renderDevice.ddraw->CreateSurface(desc, &texture);
    for (uint32_t i = 0; texture && i < 3; ++i)
        view.graphics->LoadTextureFromMemory(view.renderDevice.device, texture.get(), i,
                                             texels[i].data(), layout.sourceFormat,
                                             gfx::D3DX_DEFAULT, gfx::D3DX_FT_POINT);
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

// The side of the largest face.
int32_t LargestSide(const PanoramaContents& panorama) {
    int32_t side = 1;
    for (const std::vector<uint8_t>& face : panorama.images) {
        jpeg::Header header;
        if (jpeg::ReadHeader(face.data(), face.size(), &header))
            side = std::max(side, header.width);
    }
    return side;
}

// libjpeg-turbo alone: faces `first` to `last` - 1 decoded one after another into one BGR
// buffer on this thread.
double TimeDecode(const PanoramaContents& panorama, size_t first, size_t last,
                  std::vector<uint8_t>* buffer, int pitch) {
    const Clock::time_point start = Clock::now();
    for (size_t k = first; k < last; ++k) {
        const std::vector<uint8_t>& face = panorama.images[k];
        if (!jpeg::DecodeBgr(face.data(), face.size(), buffer->data(), pitch))
            return -1.0;
    }
    return SecondsSince(start);
}

// libjpeg-turbo's own benchmark, tjbench (Debian's libjpeg-turbo-progs), decoding one face on
// one thread with the viewer's settings (BGR, accurate DCT); seconds a decode, or -1 when
// tjbench is not there or gives no figure. It runs under this process's affinity mask.
double TjbenchDecode(const std::vector<uint8_t>& face, int k) {
    const std::string file =
        (BenchDataDir() / ("tjbench_face" + std::to_string(k) + ".jpg")).string();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return -1.0;
    const bool written = std::fwrite(face.data(), 1, face.size(), out) == face.size();
    std::fclose(out);
    if (!written)
        return -1.0;
    const std::string command = "tjbench '" + file +
                                "' -bgr -accuratedct -benchtime 1 -warmup 0.2 -quiet -nowrite "
                                "2>/dev/null";
    std::FILE* child = popen(command.c_str(), "r");
    if (!child)
        return -1.0;
    // The last figure of the result line: decompression in megapixels a second.
    char line[512];
    double megapixels = -1.0;
    while (std::fgets(line, sizeof line, child)) {
        if (std::strncmp(line, "BGR", 3) != 0)
            continue;
        for (char* end = line + std::strlen(line);
             end > line && (end[-1] == '\n' || end[-1] == ' ');)
            *--end = '\0';
        const char* last = std::strrchr(line, ' ');
        if (last)
            megapixels = std::atof(last + 1);
    }
    pclose(child);
    std::remove(file.c_str());
    jpeg::Header header;
    if (megapixels <= 0 || !jpeg::ReadHeader(face.data(), face.size(), &header))
        return -1.0;
    return double(header.width) * header.height / (megapixels * 1e6);
}

//----------------------------------------------------------------------------------------------
// Peak memory, in a process of its own
//----------------------------------------------------------------------------------------------

// The child: the renderer up, then one load; prints the resident memory before the load, the
// peak (ru_maxrss), what stays resident once the load is done, whether it loaded, and the
// pipeline's workers and face buffers.
int MeasureMemoryChild(const char* path, bool builtIn) {
    PanoramaContents panorama;
    std::string error;
    if (!ReadPanoramaContents(path, &panorama, &error))
        return 1;
    FirstPicture first;
    long before = 0, peak = 0;
    std::unique_ptr<View360> view = OpenMeasuringMemory(path, &first, &before, &peak);
    if (!view)
        return 1;
    const long after = ResidentKb();
    const LoadPipelineShape shape = LastLoadPipelineShape();
    std::printf("%ld %ld %ld %d %d %d\n", before, peak, after,
                LoadedAsExpected(*view, panorama, builtIn) ? 1 : 0, shape.workers, shape.buffers);
    return 0;
}

struct MemoryFigures {
    long beforeKb = -1;
    long peakKb = -1;
    long afterKb = -1;
    bool loaded = false;
    int workers = 0;
    int buffers = 0;
};

bool MeasureMemory(const std::string& path, bool builtIn, int threads, MemoryFigures* figures) {
    const std::string command = platform::ExecutablePath() + " --peak-memory '" + path + "' " +
                                (builtIn ? "built-in" : "file") + " " + std::to_string(threads);
    std::FILE* child = popen(command.c_str(), "r");
    if (!child)
        return false;
    int loaded = 0;
    const bool read =
        std::fscanf(child, "%ld %ld %ld %d %d %d", &figures->beforeKb, &figures->peakKb,
                    &figures->afterKb, &loaded, &figures->workers, &figures->buffers) == 6;
    figures->loaded = loaded == 1;
    return pclose(child) == 0 && read;
}

double Mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

//----------------------------------------------------------------------------------------------
// A panorama photo: the viewer's whole open against libjpeg-turbo decoding the photo on one
// thread, and the open's peak memory against what showing it needs: the decoded picture and
// the textures, and a tenth more.
//----------------------------------------------------------------------------------------------

// The child for a photo: prints the resident memory before the open, the peak, whether it
// loaded, the pipeline's face buffers and the faces' side.
int MeasurePhotoMemoryChild(const char* path) {
    FirstPicture first;
    long before = 0, peak = 0;
    std::unique_ptr<View360> view = OpenMeasuringMemory(path, &first, &before, &peak);
    if (!view)
        return 1;
    const bool loaded = view->tiles.tileCount == 6 && view->unshownPanorama.empty();
    std::printf("%ld %ld %d %d %d\n", before, peak, loaded ? 1 : 0, LastLoadPipelineShape().buffers,
                view->tiles.imageSize);
    return 0;
}

int RunPhoto(const std::string& path, int runs, int threads) {
    std::vector<uint8_t> bytes;
    PhotoInfo info;
    std::string error;
    if (!ReadPhotoFile(path.c_str(), &bytes, &error) ||
        !InspectPhoto(bytes.data(), bytes.size(), &info, &error)) {
        std::fprintf(stderr, "load_bench: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const int w = info.header.width, h = info.header.height;
    std::printf("%s: photo of %d x %d, %.1f MB; %d processors to run on, loader threads %s\n",
                path.c_str(), w, h, Mb(double(bytes.size())), platform::ProcessorCount(),
                threads > 0 ? std::to_string(threads).c_str() : "as many as fit");
    std::printf("%-4s %14s %14s %18s\n", "run", "decode (s)", "open (s)", "first picture (s)");
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    double bestDecode = 1e30, bestOpen = 1e30, bestFirst = 1e30;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        const bool decoded = jpeg::DecodeBgr(bytes.data(), bytes.size(), pixels.data(), w * 3);
        const double decode = SecondsSince(start);
        FirstPicture first;
        std::unique_ptr<View360> view = StartViewer(&first);
        if (!decoded || !view) {
            std::fprintf(stderr, "load_bench: the %s failed\n", decoded ? "viewer" : "decode");
            return 1;
        }
        start = Clock::now();
        first.start = start;
        first.armed = true;
        view->EnterPanorama(path.c_str(), true, 0);
        Finish(*view);
        const double open = SecondsSince(start);
        if (view->tiles.tileCount != 6 || !view->unshownPanorama.empty()) {
            std::fprintf(stderr, "load_bench: the open failed: %s\n",
                         view->unshownPanorama.c_str());
            return 1;
        }
        std::printf("%-4d %14.3f %14.3f %18.3f\n", i + 1, decode, open, first.seconds);
        bestDecode = std::min(bestDecode, decode);
        bestOpen = std::min(bestOpen, open);
        bestFirst = std::min(bestFirst, first.seconds);
    }
    std::printf("whole open %.3f s / one-thread decode of the photo %.3f s = %.3f (goal 1.5)\n",
                bestOpen, bestDecode, bestOpen / bestDecode);
    std::printf("first picture %.3f s = %.3f of the decode\n", bestFirst, bestFirst / bestDecode);
    pixels = {};

    const std::string command = platform::ExecutablePath() + " --peak-memory '" + path +
                                "' photo " + std::to_string(threads);
    long before = 0, peak = 0;
    int loaded = 0, buffers = 0, side = 0;
    std::FILE* child = popen(command.c_str(), "r");
    const bool read = child && std::fscanf(child, "%ld %ld %d %d %d", &before, &peak, &loaded,
                                           &buffers, &side) == 5;
    if (!child || pclose(child) != 0 || !read || !loaded) {
        std::fprintf(stderr, "load_bench: the memory run failed\n");
        return 1;
    }
    // The budget: what showing the photo needs, its decoded picture and its textures, and a
    // tenth for the rest. A photo streamed through a ring of its rows never holds the picture;
    // one decoded whole also holds the face buffers beside it.
    const double d = side, picture = 3.0 * w * h;
    const double faceBuffer = double((side * 3 + 3) & ~3) * d + 3 * d * d / 4 + 3 * d * d / 16;
    const double textures = 6 * 2 * d * d * (1 + 0.25 + 0.0625);  // 5-6-5, 3 levels
    const double budget = 1.1 * (picture + textures);
    std::printf(
        "memory: budget %.1f MB = (decoded picture %.1f + textures %.1f) x 1.1; a whole-picture "
        "open holds file %.1f + picture + %d face buffers %.1f + textures = %.1f\n",
        Mb(budget), Mb(picture), Mb(textures), Mb(double(bytes.size())), buffers,
        Mb(buffers * faceBuffer),
        Mb(double(bytes.size()) + picture + buffers * faceBuffer + textures));
    std::printf(
        "memory: peak resident %.1f MB; %.1f MB before the open, so the open added %.1f MB = "
        "%.3f of the budget\n",
        Mb(peak * 1024.0), Mb(before * 1024.0), Mb((peak - before) * 1024.0),
        (peak - before) * 1024.0 / budget);
    return 0;
}

int Run(std::string path, int runs, int threads) {
    if (IsPhotoName(path.c_str()))
        return RunPhoto(path, runs, threads);
    const bool builtIn = path.empty();
    if (builtIn)
        path = BenchCubePath();
    PanoramaContents panorama;
    std::string error;
    if (path.empty() || !ReadPanoramaContents(path.c_str(), &panorama, &error)) {
        std::fprintf(stderr, "load_bench: no panorama: %s\n", error.c_str());
        return 1;
    }
    const size_t faces = panorama.images.size();
    int64_t compressed = 0;
    for (const auto& face : panorama.images)
        compressed += int64_t(face.size());
    const int32_t largest = LargestSide(panorama);
    const int32_t decodeSide = DecodeSizeFor(largest);
    const int pitch = (decodeSide * 3 + 3) & ~3;
    std::vector<uint8_t> buffer(size_t(pitch) * size_t(decodeSide));

    std::printf(
        "%s: %zu faces, largest %d x %d, %.1f MB compressed (%.2f bits/pixel); %d "
        "processors to run on, loader threads %s\n",
        builtIn ? "built-in cube (JPEG quality 90)" : path.c_str(), faces, largest, largest,
        Mb(double(compressed)), 8.0 * double(compressed) / (double(faces) * largest * largest),
        platform::ProcessorCount(),
        threads > 0 ? std::to_string(threads).c_str() : "as many as fit");
    std::printf("%-4s %14s %14s %18s %20s\n", "run", "decode (s)", "load (s)", "first face (s)",
                "face 0 decode (s)");
    double bestDecode = 1e30, bestLoad = 1e30, bestFirst = 1e30, bestFirstDecode = 1e30;
    FirstPicture first;
    std::unique_ptr<View360> last;
    for (int i = 0; i < runs; ++i) {
        const double decode = TimeDecode(panorama, 0, faces, &buffer, pitch);
        const double firstDecode = TimeDecode(panorama, 0, 1, &buffer, pitch);
        LoadTimes load;
        const bool ok =
            TimeLoad(path, panorama, builtIn, &load, &first, i + 1 == runs ? &last : nullptr);
        if (decode < 0 || !ok) {
            std::fprintf(stderr, "load_bench: the %s failed\n", decode < 0 ? "decode" : "load");
            return 1;
        }
        std::printf("%-4d %14.3f %14.3f %18.3f %20.3f\n", i + 1, decode, load.whole, load.firstFace,
                    firstDecode);
        bestDecode = std::min(bestDecode, decode);
        bestLoad = std::min(bestLoad, load.whole);
        bestFirst = std::min(bestFirst, load.firstFace);
        bestFirstDecode = std::min(bestFirstDecode, firstDecode);
    }
    const StepTimes steps = TimeSteps(*last, panorama);
    last.reset();
    // The same decodes measured by tjbench, in this run, under the same affinity.
    double tjFirst = -1.0, tjAll = 0.0;
    for (size_t k = 0; k < faces && tjAll >= 0; ++k) {
        const double t = TjbenchDecode(panorama.images[k], int(k));
        tjAll = t < 0 ? -1.0 : tjAll + t;
        if (k == 0)
            tjFirst = t;
    }
    const LoadPipelineShape shape = LastLoadPipelineShape();
    std::printf("pipeline: %d worker threads, %d face buffers\n", shape.workers, shape.buffers);
    std::printf(
        "whole load %.3f s / one-thread decode of its faces %.3f s = %.3f (goal 0.64 on "
        "all cores, 1.0 on two)\n",
        bestLoad, bestDecode, bestLoad / bestDecode);
    const double firstGoal = bestFirstDecode + 2 * steps.frame / 1000.0;
    std::printf(
        "first face on screen %.3f s / (its decode %.3f s + 2 frames %.3f s) = %.3f "
        "(goal 1.5)\n",
        bestFirst, bestFirstDecode, 2 * steps.frame / 1000.0, bestFirst / firstGoal);
    if (tjAll > 0) {
        std::printf(
            "tjbench (one thread): faces %.3f s, face 0 %.3f s; whole load / tjbench decode = "
            "%.3f; first face / (tjbench face 0 + 2 frames) = %.3f\n",
            tjAll, tjFirst, bestLoad / tjAll, bestFirst / (tjFirst + 2 * steps.frame / 1000.0));
    } else {
        std::printf("tjbench: not found (Debian's libjpeg-turbo-progs), its figures left out\n");
    }
    std::printf(
        "face 0, each step alone on one thread (ms): decode %.1f (by rows %.1f), dither %.1f, "
        "halvings to levels 1 and 2 %.1f, conversion of 3 levels to 5-6-5 %.1f, texture and "
        "plain copy of 3 levels %.1f, a frame %.1f\n",
        1000.0 * bestFirstDecode, steps.byRows, steps.dither, steps.halve, steps.convert,
        steps.upload, steps.frame);

    MemoryFigures memory;
    if (!MeasureMemory(path, builtIn, threads, &memory) || !memory.loaded) {
        std::fprintf(stderr, "load_bench: the memory run failed\n");
        return 1;
    }
    // A face buffer: the decode buffer and, with mip levels, the two lower levels beside it.
    const double d = decodeSide;
    const double faceBuffer = double(pitch) * d + 3 * d * d / 4 + 3 * d * d / 16;
    double textures = 0;
    for (const std::vector<uint8_t>& face : panorama.images) {
        jpeg::Header header;
        jpeg::ReadHeader(face.data(), face.size(), &header);
        const double side = DecodeSizeFor(header.width);
        textures += 2 * side * side * (1 + 0.25 + 0.0625);  // 5-6-5, 3 levels
    }
    const double budget = double(compressed) + memory.buffers * faceBuffer + textures;
    const double peak = double(memory.peakKb) * 1024, before = double(memory.beforeKb) * 1024;
    std::printf(
        "memory: budget %.1f MB = compressed %.1f + %d face buffers %.1f (%d workers + 1, at "
        "most one a face) + textures %.1f\n",
        Mb(budget), Mb(double(compressed)), memory.buffers, Mb(memory.buffers * faceBuffer),
        memory.workers, Mb(textures));
    std::printf(
        "memory: peak resident %.1f MB; %.1f MB before the load (program, OpenGL, "
        "UI pictures), so the load added %.1f MB = %.3f of the budget\n",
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
    // As the viewer runs (its main does the same).
    zelvo::platform::RestartWithLargePageAllocations(argv);
    if (argc == 5 && std::strcmp(argv[1], "--peak-memory") == 0) {
        zelvo::SetLoadWorkerCount(std::atoi(argv[4]));
        if (std::strcmp(argv[3], "photo") == 0)
            return zelvo::bench::MeasurePhotoMemoryChild(argv[2]);
        return zelvo::bench::MeasureMemoryChild(argv[2], std::strcmp(argv[3], "built-in") == 0);
    }
    int runs = 3, threads = 0;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::max(1, std::atoi(argv[++i]));
        } else if (argv[i][0] != '-' && path.empty()) {
            path = argv[i];
        } else {
            std::fprintf(stderr,
                         "usage: load_bench [FILE.360 | PHOTO.jpg] [--threads N] [--runs N]\n");
            return 1;
        }
    }
    zelvo::SetLoadWorkerCount(threads);
    return zelvo::bench::Run(path, runs, threads);
}

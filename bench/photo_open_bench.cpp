// What opening a panorama photo costs: the viewer's whole open of an equirectangular JPEG
// (photographic-like content, quality 90) of 8192 x 4096 and of 11968 x 5984, each baseline
// without a thumbnail, with an EXIF thumbnail and progressive without one, until its full faces are
// drawn on an offscreen OpenGL context of 1920 x 1080; against libjpeg-turbo alone decoding the
// same file on one thread. Also the first light (the first picture presented), where the time goes
// (the decode with its placement, the projection into faces on every core) and the peak resident
// memory added by the open (in a child process of its own) against the decoded picture plus the
// textures. Runs alternate, so that both see the same machine; the best of each counts.
//
//   photo_open_bench [--runs N]
//
// Prints its figures; no assertion. See bench/README.md.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_cube.h"
#include "bench_viewer.h"
#include "platform/jpeg.h"
#include "render/photo.h"

namespace zelvo::bench {
namespace {

struct PhotoCase {
    int width, height;
    bool thumbnail;
    bool progressive = false;
};
constexpr PhotoCase kCases[] = {{8192, 4096, false},       {8192, 4096, true},
                                {8192, 4096, false, true}, {11968, 5984, false},
                                {11968, 5984, true},       {11968, 5984, false, true}};

// An APP1 EXIF segment whose second IFD names `thumbnail` (big-endian TIFF).
std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& thumbnail) {
    std::vector<uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 14, 0, 2};
    auto put = [&](uint32_t v, int bytes) {
        for (int s = 8 * (bytes - 1); s >= 0; s -= 8)
            tiff.push_back(static_cast<uint8_t>(v >> s));
    };
    for (uint32_t tag : {0x201u, 0x202u}) {
        put(tag, 2);
        put(4, 2);
        put(1, 4);
        put(tag == 0x201 ? 44 : static_cast<uint32_t>(thumbnail.size()), 4);
    }
    put(0, 4);
    tiff.insert(tiff.end(), thumbnail.begin(), thumbnail.end());
    std::vector<uint8_t> out = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    const size_t length = out.size() - 2;
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
    return out;
}

// The photo of a case, made once and kept in the benchmarks' data folder.
std::string PhotoPath(const PhotoCase& c) {
    const std::filesystem::path path =
        BenchDataDir() /
        ("photo_" + std::to_string(c.width) + "x" + std::to_string(c.height) +
         (c.thumbnail ? "_thumbnail" : "") + (c.progressive ? "_progressive" : "") + "_q90.jpg");
    if (std::filesystem::exists(path))
        return path;
    std::filesystem::create_directories(BenchDataDir());
    std::fprintf(stderr, "making %s (once) ...\n", path.c_str());
    const std::vector<uint8_t> rgb = DrawPhotoPicture(c.width, c.height, 4242u);
    std::vector<uint8_t> jpg;
    if (!jpeg::EncodeRgb(rgb.data(), c.width, c.height, c.width * 3, 90,
                         jpeg::Chroma::Subsampled420, &jpg, nullptr, c.progressive))
        return {};
    if (c.thumbnail) {
        // 512 x 256, as 360-degree cameras write them: a box average of the picture.
        RgbImage full(c.width, c.height);
        full.pixels = rgb;
        const RgbImage small = ShrinkImage(full, c.width / 512);
        std::vector<uint8_t> thumb;
        jpeg::EncodeRgb(small.pixels.data(), small.width, small.height, small.width * 3, 80,
                        &thumb);
        const std::vector<uint8_t> exif = ExifSegment(thumb);
        jpg.insert(jpg.begin() + 2, exif.begin(), exif.end());
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    const bool written = out && std::fwrite(jpg.data(), 1, jpg.size(), out) == jpg.size();
    if (out)
        std::fclose(out);
    return written ? path.string() : std::string();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    ReadPhotoFile(path.c_str(), &bytes, &error);
    return bytes;
}

// libjpeg-turbo alone: the whole photo decoded on one thread.
double TimeDecode(const std::vector<uint8_t>& bytes, int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3);
    const Clock::time_point start = Clock::now();
    if (!jpeg::DecodeRgb(bytes.data(), bytes.size(), pixels.data(), width * 3))
        return -1;
    return SecondsSince(start);
}

struct OpenTimes {
    double whole = 0, firstLight = 0;
    int faceSide = 0;
};

// One fresh open of the photo in the viewer, until the last frame's drawing is done.
bool TimeOpen(const std::string& path, OpenTimes* times) {
    FirstPicture first;
    std::unique_ptr<View360> view = StartViewer(&first);
    if (!view)
        return false;
    const Clock::time_point start = Clock::now();
    first.start = start;
    first.armed = true;
    view->EnterPanorama(path.c_str(), true, 0);
    Finish(*view);
    times->whole = SecondsSince(start);
    times->firstLight = first.seconds;
    times->faceSide = view->tiles.imageSize;
    return view->tiles.tileCount == 6 && view->unshownPanorama.empty();
}

struct StepTimes {
    double decode = 0;      // the decode with its placement
    double project = 0;     // the packer's projection, every core
    double viewing = 0;     // the viewer's cheaper projection, every core
    double cpuExact = 0;    // the packer's projection on one thread: its processor time
    double cpuViewing = 0;  // the viewer's on one thread
};

// The open's big steps alone: the decode with its placement, the projections.
void TimeSteps(const std::vector<uint8_t>& bytes, StepTimes* times) {
    PhotoInfo info;
    std::string error;
    InspectPhoto(bytes.data(), bytes.size(), &info, &error);
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = int64_t{kMaxDecodeSide} * kMaxDecodeSide;
    limits.bgr = true;
    RgbImage panorama;
    Clock::time_point start = Clock::now();
    DecodePhotoPanorama(bytes.data(), bytes.size(), info, limits, &panorama, &error);
    times->decode = SecondsSince(start);
    FaceProjection viewing;
    viewing.forViewing = true;
    const int side = PhotoFaceSize(panorama.width);
    auto project = [&](int threads, const FaceProjection& how) {
        const Clock::time_point begin = Clock::now();
        EquirectToCubeFaces(panorama, side, 2, threads, nullptr, how);
        return SecondsSince(begin);
    };
    times->project = project(0, {});
    times->viewing = project(0, viewing);
    times->cpuExact = project(1, {});
    times->cpuViewing = project(1, viewing);
}

// The child: the renderer up, then one open; the resident memory before it and the peak.
int MeasureMemoryChild(const char* path) {
    FirstPicture first;
    long before = 0, peak = 0;
    std::unique_ptr<View360> view = OpenMeasuringMemory(path, &first, &before, &peak);
    if (!view)
        return 1;
    std::printf("%ld %ld %d\n", before, peak, view->tiles.imageSize);
    return 0;
}

int Run(int runs) {
    std::printf("%-30s %8s %8s %7s %8s %7s %8s %8s %8s %8s %8s %8s %9s\n", "photo", "decode1",
                "open", "x", "light", "x", "decodeP", "project", "viewing", "cpuX", "cpuV",
                "peakMB", "budgetMB");
    for (const PhotoCase& c : kCases) {
        const std::string path = PhotoPath(c);
        if (path.empty())
            return 1;
        const std::vector<uint8_t> bytes = ReadAll(path);
        double bestDecode = 1e9, bestOpen = 1e9, bestLight = 1e9;
        int side = 0;
        for (int r = 0; r < runs; ++r) {
            bestDecode = std::min(bestDecode, TimeDecode(bytes, c.width, c.height));
            OpenTimes t;
            if (!TimeOpen(path, &t)) {
                std::fprintf(stderr, "%s: the viewer did not show it\n", path.c_str());
                return 1;
            }
            bestOpen = std::min(bestOpen, t.whole);
            bestLight = std::min(bestLight, t.firstLight);
            side = t.faceSide;
        }
        StepTimes steps;
        TimeSteps(bytes, &steps);
        const std::string command = platform::ExecutablePath() + " --peak-memory '" + path + "'";
        long before = 0, peak = 0;
        int childSide = 0;
        if (std::FILE* child = popen(command.c_str(), "r")) {
            if (std::fscanf(child, "%ld %ld %d", &before, &peak, &childSide) != 3)
                before = peak = 0;
            pclose(child);
        }
        // The decoded picture, and six textures of 16 bits with their two mip levels.
        const double budget =
            (3.0 * c.width * c.height + 6.0 * side * side * 2 * 21 / 16) / (1024.0 * 1024.0);
        const std::string name = std::filesystem::path(path).filename().string();
        std::printf(
            "%-30s %8.3f %8.3f %7.2f %8.3f %7.2f %8.3f %8.3f %8.3f %8.3f %8.3f %8.0f %9.0f\n",
            name.substr(0, 30).c_str(), bestDecode, bestOpen, bestOpen / bestDecode, bestLight,
            bestLight / bestDecode, steps.decode, steps.project, steps.viewing, steps.cpuExact,
            steps.cpuViewing, (peak - before) / 1024.0, budget * 1.1);
    }
    std::printf(
        "decode1: libjpeg-turbo alone, one thread (s); open: the viewer's open until the full "
        "faces are drawn (s), x its ratio to decode1; light: the first picture presented; "
        "decodeP / project / viewing: the decode with placement, the packer's projection and "
        "the viewer's cheaper one on every core (s); cpuX / cpuV: the same two projections on one "
        "thread (s); peakMB: peak resident memory added by the open; budgetMB: decoded picture + "
        "textures + 10 %%\n");
    return 0;
}

}  // namespace
}  // namespace zelvo::bench

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak-memory")
        return zelvo::bench::MeasureMemoryChild(argv[2]);
    int runs = 3;
    if (argc == 3 && std::string(argv[1]) == "--runs")
        runs = std::max(1, std::atoi(argv[2]));
    return zelvo::bench::Run(runs);
}

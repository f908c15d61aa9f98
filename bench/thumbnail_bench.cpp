// What a file manager waits for: `zelvo-tool thumbnail`'s picture of the start view of the
// shared 6 x 4096^2 cube (photographic-like faces at quality 90) at the desktops' thumbnail
// sizes, drawn on the processor: the file read, the faces the view reaches decoded at DCT
// scale on every core, the view drawn in bands. The target is 0.5 s at every size. Beside it,
// the faces decoded whole one after another, which a renderer without scaling would pay.
//
//   thumbnail_bench [--benchmark_repetitions=N]
//
// Wall-clock time (the work runs on several threads). See bench/README.md.
#include <benchmark/benchmark.h>

#include "bench_cube.h"
#include "render/start_view.h"

namespace zelvo::bench {
namespace {

void BM_StartViewThumbnail(benchmark::State& state) {
    const std::string path = BenchCubePath();
    if (path.empty()) {
        state.SkipWithError("the benchmark cube cannot be made");
        return;
    }
    const int size = static_cast<int>(state.range(0));
    for (auto _ : state) {
        RgbImage picture;
        std::string error;
        if (!DrawStartView(path, size, &picture, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(picture.pixels.data());
    }
}
BENCHMARK(BM_StartViewThumbnail)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SixFacesDecodedWhole(benchmark::State& state) {
    const std::string path = BenchCubePath();
    PanoramaContents contents;
    std::string error;
    if (path.empty() || !ReadPanoramaContents(path.c_str(), &contents, &error)) {
        state.SkipWithError("the benchmark cube cannot be read");
        return;
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(kCubeSide) * kCubeSide * 3);
    for (auto _ : state) {
        for (const std::vector<uint8_t>& face : contents.images)
            jpeg::DecodeRgb(face.data(), face.size(), pixels.data(), kCubeSide * 3);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_SixFacesDecodedWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zelvo::bench

BENCHMARK_MAIN();

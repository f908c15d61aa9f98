// What turning one face into a texture costs, step by step: the 16-bit dithering and the
// halving of a decode buffer, and the upload of a level through an offscreen OpenGL context
// (EGL, no display needed) in the formats the loader asks for.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/view360.h"

namespace zelvo {
namespace {

// A decode buffer of the side with a pattern that is not flat.
DecodedImage Pattern(int side) {
    DecodedImage image;
    if (!View360::AllocateDecodeBuffer(&image, side))
        return image;
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = uint8_t(i * 7 % 253);
    return image;
}

void Dither(benchmark::State& state) {
    DecodedImage image = Pattern(int(state.range(0)));
    for (auto _ : state)
        View360::DitherImage(&image, 5, 6, 5);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size()));
}
BENCHMARK(Dither)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond);

void Halve(benchmark::State& state) {
    const DecodedImage source = Pattern(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        DecodedImage image = source;
        state.ResumeTiming();
        View360::HalveImage(&image);
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(Halve)->Arg(2048)->Unit(benchmark::kMillisecond);

// Upload of one level of the side in the format (4 = 5-6-5, 1 = 24-bit, 18 = DXT1).
void Upload(benchmark::State& state) {
    const int side = int(state.range(0));
    const uint32_t asked = uint32_t(state.range(1));
    std::unique_ptr<gfx::System> system = gfx::CreateOpenGLSystem();
    gfx::ContextParams params;
    params.width = params.height = 16;
    std::unique_ptr<gfx::Context> context;
    if (system->Initialize() < 0 || system->CreateContextEx(params, &context) < 0) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    gfx::Device* device = context->GetD3DDevice();
    uint32_t width = side, height = side, format = asked, levels = 1;
    std::unique_ptr<gfx::Texture> texture;
    if (system->CreateTexture(device, gfx::D3DX_TEXTURE_NOMIPMAP, &width, &height, &format, &levels,
                              &texture) < 0) {
        state.SkipWithError("texture refused");
        return;
    }
    const DecodedImage image = Pattern(side);
    for (auto _ : state) {
        system->LoadTextureFromMemory(device, texture.get(), 0, image.pixels.data(),
                                      gfx::D3DX_SF_R8G8B8, uint32_t(image.Pitch()),
                                      gfx::D3DX_FT_POINT);
        uint8_t pixel[3];
        context->ReadPixels(0, 0, 1, 1, pixel);  // waits for the upload to finish
    }
    state.SetLabel(format == asked ? "as asked" : "substituted");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.pixels.size()));
    texture.reset();
    context.reset();
}
BENCHMARK(Upload)
    ->Args({2048, gfx::D3DX_SF_R5G6B5})
    ->Args({2048, gfx::D3DX_SF_R8G8B8})
    ->Args({2048, gfx::D3DX_SF_DXT1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvo

BENCHMARK_MAIN();

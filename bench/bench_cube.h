// The panorama the load and frame benchmarks share: a cube of six faces of 4096 x 4096 pixels
// with photographic-like content (soft colour fields at several scales, hard-edged shapes,
// fine texture and sensor-like grain, so that the JPEG decoder has a photograph's work to do),
// encoded at quality 90 and packed as a ".360" file. Made once and kept in the build folder
// (<build>/bench-data), since drawing and encoding it takes a while.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "package/file_io.h"
#include "platform/jpeg.h"
#include "platform/platform.h"
#include "render/panorama_file.h"

namespace zelvo::bench {

inline constexpr int kCubeSide = 4096;
inline constexpr int kCubeQuality = 90;

// Deterministic hash noise in 0..1.
inline float HashNoise(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

// Smooth value noise on a lattice of `cell` pixels.
inline float ValueNoise(int x, int y, int cell, uint32_t seed) {
    const int cx = x / cell, cy = y / cell;
    const float fx = static_cast<float>(x % cell) / cell, fy = static_cast<float>(y % cell) / cell;
    const float u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
    const float a = HashNoise(cx, cy, seed), b = HashNoise(cx + 1, cy, seed);
    const float c = HashNoise(cx, cy + 1, seed), d = HashNoise(cx + 1, cy + 1, seed);
    return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}

// A picture as RGB rows: colour fields of 1024 down to 64 pixels, a few dozen discs and bars with
// hard edges, texture of 16 and 4 pixels, and per-pixel grain.
inline std::vector<uint8_t> DrawPhotoPicture(int width, int height, uint32_t seed) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    const int side = std::min(width, height);
    struct Shape {
        float x, y, r;
        bool disc;
        float colour[3];
    };
    std::vector<Shape> shapes;
    for (int i = 0; i < 40; ++i) {
        Shape s;
        s.x = HashNoise(i, 1, seed) * width;
        s.y = HashNoise(i, 2, seed) * height;
        s.r = (0.01f + 0.06f * HashNoise(i, 3, seed)) * side;
        s.disc = HashNoise(i, 4, seed) > 0.5f;
        for (int c = 0; c < 3; ++c)
            s.colour[c] = 40 + 180 * HashNoise(i, 5 + c, seed);
        shapes.push_back(s);
    }
    std::atomic<int> nextRow{0};
    auto work = [&] {
        for (int y = nextRow++; y < height; y = nextRow++) {
            uint8_t* row = &rgb[static_cast<size_t>(y) * width * 3];
            for (int x = 0; x < width; ++x) {
                const float broad = 0.5f * ValueNoise(x, y, 1024, seed) +
                                    0.3f * ValueNoise(x, y, 256, seed + 1) +
                                    0.2f * ValueNoise(x, y, 64, seed + 2);
                const float fine =
                    0.6f * ValueNoise(x, y, 16, seed + 3) + 0.4f * ValueNoise(x, y, 4, seed + 4);
                float c[3] = {70 + 150 * broad, 60 + 120 * ValueNoise(x, y, 512, seed + 5),
                              50 + 140 * (1 - broad)};
                for (const Shape& s : shapes) {
                    const float dx = x - s.x, dy = y - s.y;
                    const bool inside = s.disc ? dx * dx + dy * dy < s.r * s.r
                                               : std::fabs(dx) < s.r && std::fabs(dy) < 0.3f * s.r;
                    if (inside)
                        for (int k = 0; k < 3; ++k)
                            c[k] = 0.3f * c[k] + 0.7f * s.colour[k];
                }
                const float grain = 12.0f * (HashNoise(x, y, seed + 6) - 0.5f);
                for (int k = 0; k < 3; ++k) {
                    const float value = c[k] * (0.8f + 0.4f * fine) + grain;
                    row[x * 3 + k] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
                }
            }
        }
    };
    std::vector<std::thread> pool;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    return rgb;
}

// A square face of the same content.
inline std::vector<uint8_t> DrawPhotoFace(int side, uint32_t seed) {
    return DrawPhotoPicture(side, side, seed);
}

// The folder beside bin/ where the benchmarks keep what they make.
inline std::filesystem::path BenchDataDir() {
    std::filesystem::path exe = platform::ExecutablePath();
    return exe.parent_path().parent_path() / "bench-data";
}

// The path of the shared cube, made first when it is not there yet; empty on failure.
inline std::string BenchCubePath() {
    const std::filesystem::path dir = BenchDataDir();
    const std::filesystem::path path =
        dir / ("cube_" + std::to_string(kCubeSide) + "_q" + std::to_string(kCubeQuality) + ".360");
    if (std::filesystem::exists(path))
        return path;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::fprintf(stderr, "making %s (once) ...\n", path.c_str());
    std::vector<std::vector<uint8_t>> faces;
    for (int f = 0; f < 6; ++f) {
        const std::vector<uint8_t> rgb = DrawPhotoFace(kCubeSide, 1000u + 17u * f);
        std::vector<uint8_t> jpg;
        if (!jpeg::EncodeRgb(rgb.data(), kCubeSide, kCubeSide, kCubeSide * 3, kCubeQuality, &jpg))
            return {};
        faces.push_back(std::move(jpg));
    }
    const std::vector<uint8_t> small = DrawPhotoFace(128, 7u);
    std::vector<uint8_t> thumbnail, file;
    std::string error;
    if (!jpeg::EncodeRgb(small.data(), 128, 128, 128 * 3, 80, &thumbnail) ||
        !BuildCubePanoramaFile(faces, thumbnail, &file, &error)) {
        std::fprintf(stderr, "cannot make the cube: %s\n", error.c_str());
        return {};
    }
    if (WriteFileAtomically(path.string(), file, OrdinaryFileMode()) != 0)
        return {};
    return path;
}

}  // namespace zelvo::bench

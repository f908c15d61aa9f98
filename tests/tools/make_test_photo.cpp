// make-test-photo: writes an equirectangular test photo, made at test time so that no large
// picture is committed. A textured sphere (smooth colour waves, as photographic content stresses
// the decoder) with a distinct mark at yaw 0 (red), 90 (green), 180 (blue), -90 (yellow), the
// zenith (cyan) and the nadir (magenta); optionally only a crop of it with Photo Sphere
// metadata, an EXIF thumbnail, progressive coding; stored turned as a camera's EXIF Orientation
// says (the same picture as image viewers show it), or in CMYK inks as print software writes
// them: plain (0 is no ink, no Adobe segment), "adobe" (inverted inks, Adobe's CMYK) or "ycck"
// (inverted inks coded as YCCK). With --hostile, the crafted photos and panoramas of
// support/hostile_photos.h instead, each named after the fault it is made for.
//
//   make-test-photo OUT.jpg WIDTH [--crop LEFT TOP W H] [--xmp 'GPano:X="v" ...'] [--thumbnail]
//                   [--progressive] [--quality Q] [--height H] [--orientation 1-8]
//                   [--cmyk plain|adobe|ycck]
//   make-test-photo --hostile DIR
#include <algorithm>
#include <cmath>
#include <csetjmp>  // jpeglib.h needs the standard C declarations before it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "platform/jpeg.h"
#include "render/cube_faces.h"
#include "support/hostile_photos.h"
#include "support/photo_files.h"

using namespace zelvo;

namespace {

struct Mark {
    double yaw, pitch;
    uint8_t rgb[3];
};
constexpr Mark kMarks[] = {
    {0, 0, {230, 30, 30}},    {90, 0, {30, 200, 30}},  {180, 0, {30, 30, 230}},
    {-90, 0, {230, 220, 30}}, {0, 90, {30, 220, 230}}, {0, -90, {220, 30, 220}},
};
// Angular radius of a mark, in degrees.
constexpr double kMarkRadius = 6.0;
constexpr double kPi = 3.14159265358979323846;

// A mark's colour, a white ring around it, or false when (yaw, pitch) is on neither.
bool MarkColour(double yaw, double pitch, uint8_t* out) {
    const double y = yaw * kPi / 180, p = pitch * kPi / 180;
    const double d[3] = {std::cos(p) * std::sin(y), std::sin(p), -std::cos(p) * std::cos(y)};
    for (const Mark& m : kMarks) {
        const double my = m.yaw * kPi / 180, mp = m.pitch * kPi / 180;
        const double md[3] = {std::cos(mp) * std::sin(my), std::sin(mp),
                              -std::cos(mp) * std::cos(my)};
        const double angle =
            std::acos(std::min(1.0, d[0] * md[0] + d[1] * md[1] + d[2] * md[2])) * 180 / kPi;
        if (angle < kMarkRadius) {
            std::memcpy(out, m.rgb, 3);
            return true;
        }
        if (angle < kMarkRadius + 1) {
            out[0] = out[1] = out[2] = 250;
            return true;
        }
    }
    return false;
}

// Only pixels near the equator's quarter turns and near the poles can be on a mark.
bool NearMark(double yaw, double pitch) {
    const double reach = kMarkRadius + 1.5;
    if (std::fabs(pitch) > 90 - reach)
        return true;
    const double quarter = std::fabs(std::remainder(yaw, 90.0));
    return std::fabs(pitch) < reach && quarter < reach / std::cos(reach * kPi / 180);
}

// Smooth colour waves plus a little grain, so that the picture codes as a photograph does.
uint8_t Texture(double wave, uint32_t x, uint32_t y, int channel) {
    uint32_t h =
        x * 0x9E3779B1u ^ (y + 0x7F4A7C15u * static_cast<uint32_t>(channel + 1)) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    const double grain = static_cast<double>(h & 31) - 15.5;
    return static_cast<uint8_t>(std::clamp(wave + grain * 0.6, 0.0, 255.0));
}

// One row of the panorama picture: full-panorama row `row` of `height`, columns from `left`.
void DrawRow(int row, int height, int width, int left, int columns, uint8_t* out) {
    const double pitch = 90 - (row + 0.5) / height * 180;
    const double p = pitch * kPi / 180;
    for (int x = 0; x < columns; ++x) {
        const int column = (left + x) % width;
        const double yaw = (column + 0.5) / width * 360 - 180;
        uint8_t* px = out + static_cast<size_t>(x) * 3;
        if (NearMark(yaw, pitch) && MarkColour(yaw, pitch, px))
            continue;
        const double y = yaw * kPi / 180;
        px[0] = Texture(110 + 60 * std::sin(7 * y + 3 * p) + 20 * std::sin(41 * y), column, row, 0);
        px[1] = Texture(120 + 50 * std::sin(5 * p - 2 * y) + 20 * std::cos(37 * p), column, row, 1);
        px[2] = Texture(100 + 50 * std::cos(3 * y + 9 * p) + 25 * std::sin(53 * (y + p)), column,
                        row, 2);
    }
}

// The stored picture that EXIF `orientation` shows as `shown` (w x h): each stored pixel (a, b)
// is the shown pixel the orientation puts it at.
std::vector<uint8_t> StoreTurned(const std::vector<uint8_t>& shown, int w, int h, int orientation,
                                 int* storedWidth, int* storedHeight) {
    const bool turns = orientation >= 5;
    const int sw = turns ? h : w, sh = turns ? w : h;
    std::vector<uint8_t> stored(shown.size());
    for (int b = 0; b < sh; ++b) {
        for (int a = 0; a < sw; ++a) {
            int x = a, y = b;
            switch (orientation) {
                case 2:
                    x = w - 1 - a;
                    break;
                case 3:
                    x = w - 1 - a;
                    y = h - 1 - b;
                    break;
                case 4:
                    y = h - 1 - b;
                    break;
                case 5:
                    x = b;
                    y = a;
                    break;
                case 6:
                    x = w - 1 - b;
                    y = a;
                    break;
                case 7:
                    x = w - 1 - b;
                    y = h - 1 - a;
                    break;
                case 8:
                    x = b;
                    y = h - 1 - a;
                    break;
                default:
                    break;
            }
            std::memcpy(&stored[(static_cast<size_t>(b) * sw + a) * 3],
                        &shown[(static_cast<size_t>(y) * w + x) * 3], 3);
        }
    }
    *storedWidth = sw;
    *storedHeight = sh;
    return stored;
}

// The picture in CMYK inks through libjpeg: "plain" with 0 for no ink and no Adobe segment,
// "adobe" and "ycck" inverted (255 for no ink) with the Adobe segment, coded as CMYK or YCCK.
std::vector<uint8_t> EncodeCmyk(const std::vector<uint8_t>& rgb, int w, int h, int quality,
                                const std::string& kind) {
    const bool inverted = kind != "plain";
    std::vector<uint8_t> cmyk(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0, j = 0; i < rgb.size(); i += 3, j += 4) {
        const int r = rgb[i], g = rgb[i + 1], b = rgb[i + 2];
        const int k = 255 - std::max({r, g, b});
        const int ink[4] = {k == 255 ? 0 : (255 - r - k) * 255 / (255 - k),
                            k == 255 ? 0 : (255 - g - k) * 255 / (255 - k),
                            k == 255 ? 0 : (255 - b - k) * 255 / (255 - k), k};
        for (int c = 0; c < 4; ++c)
            cmyk[j + static_cast<size_t>(c)] =
                static_cast<uint8_t>(inverted ? 255 - ink[c] : ink[c]);
    }
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);  // a failure ends the program with the library's words
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, kind == "ycck" ? JCS_YCCK : JCS_CMYK);
    info.write_Adobe_marker = inverted ? TRUE : FALSE;
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = cmyk.data() + static_cast<size_t>(info.next_scanline) * w * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + length);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: make-test-photo OUT.jpg WIDTH [--height H] [--crop LEFT TOP W H] "
                 "[--xmp ATTRIBUTES] [--thumbnail] [--progressive] [--quality Q] "
                 "[--orientation 1-8] [--cmyk plain|adobe|ycck]\n"
                 "       make-test-photo --hostile DIR\n");
    return 2;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f)) {
        std::fprintf(stderr, "make-test-photo: %s cannot be written\n", path.c_str());
        return false;
    }
    return true;
}

int WriteHostilePhotos(const std::string& dir) {
    for (const testing::CraftedFile& file : testing::HostilePhotos(true)) {
        if (!WriteFile(dir + "/" + file.name, file.bytes))
            return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--hostile") == 0)
        return WriteHostilePhotos(argv[2]);
    if (argc < 3)
        return Usage();
    const std::string out = argv[1];
    const int width = std::atoi(argv[2]);
    int height = width / 2, left = 0, top = 0, cropW = 0, cropH = 0, quality = 90;
    int orientation = 1;
    std::string xmp, cmyk;
    bool thumbnail = false, progressive = false;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--crop" && i + 4 < argc) {
            left = std::atoi(argv[++i]);
            top = std::atoi(argv[++i]);
            cropW = std::atoi(argv[++i]);
            cropH = std::atoi(argv[++i]);
        } else if (a == "--height" && i + 1 < argc) {
            height = std::atoi(argv[++i]);
        } else if (a == "--xmp" && i + 1 < argc) {
            xmp = argv[++i];
        } else if (a == "--quality" && i + 1 < argc) {
            quality = std::atoi(argv[++i]);
        } else if (a == "--orientation" && i + 1 < argc) {
            orientation = std::atoi(argv[++i]);
            if (orientation < 1 || orientation > 8)
                return Usage();
        } else if (a == "--cmyk" && i + 1 < argc) {
            cmyk = argv[++i];
            if (cmyk != "plain" && cmyk != "adobe" && cmyk != "ycck")
                return Usage();
        } else if (a == "--thumbnail") {
            thumbnail = true;
        } else if (a == "--progressive") {
            progressive = true;
        } else {
            return Usage();
        }
    }
    if (width < 8 || height < 4)
        return Usage();
    const int w = cropW ? cropW : width, h = cropH ? cropH : height;
    // The texture of the full panorama's pixel (left + x, top + y); its rows at pitch 90 .. -90.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int y = t; y < h; y += threads)
                DrawRow(top + y, height, width, left, w,
                        rgb.data() + static_cast<size_t>(y) * w * 3);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    int storedWidth = w, storedHeight = h;
    const std::vector<uint8_t> stored =
        orientation == 1 ? rgb : StoreTurned(rgb, w, h, orientation, &storedWidth, &storedHeight);
    std::vector<uint8_t> bytes;
    std::string error;
    if (!cmyk.empty()) {
        bytes = EncodeCmyk(stored, storedWidth, storedHeight, quality, cmyk);
    } else if (!jpeg::EncodeRgb(stored.data(), storedWidth, storedHeight, storedWidth * 3, quality,
                                jpeg::Chroma::Subsampled420, &bytes, &error, progressive)) {
        std::fprintf(stderr, "make-test-photo: %s\n", error.c_str());
        return 1;
    }
    std::vector<testing::Bytes> segments;
    if (orientation != 1)
        segments.push_back(testing::ExifOrientationSegment(orientation));
    if (thumbnail) {
        // Stored turned as the picture is: the orientation applies to both.
        RgbImage full(storedWidth, storedHeight);
        full.pixels = stored;
        const int factor = std::max(1, storedWidth / 256);
        const RgbImage small = ShrinkImage(full, factor);
        std::vector<uint8_t> thumb;
        jpeg::EncodeRgb(small.pixels.data(), small.width, small.height, small.width * 3, 85,
                        &thumb);
        segments.push_back(testing::ExifThumbnailSegment(thumb));
    }
    if (!xmp.empty())
        segments.push_back(testing::XmpSegment(testing::GPanoPacket(" " + xmp)));
    bytes = testing::WithSegments(bytes, segments);
    return WriteFile(out, bytes) ? 0 : 1;
}

// Cube faces from one equirectangular picture: `zelvo-tool pack --equirect` against Debian's
// ffmpeg (v360, six rectilinear outputs of the faces' true angle of view, linear interpolation)
// on the same 8192 x 4096 picture (the demo hall drawn at that width). Prints the wall time of
// each (best of three runs), their ratio, and the PSNR of each one's six faces against
// reference faces made by averaging 8 x 8 rays per face pixel, in double precision, through
// bilinear samples of the decoded picture.
//
//   pack_vs_ffmpeg_bench [--width W] [--runs N] [--keep DIR]
//
// Needs zelvo-tool beside it, make-demo in <build>/tools/make-demo and ffmpeg on the PATH.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/projection.h"

namespace {

namespace fs = std::filesystem;
using zelvo::kPi;
// Width in pixels of the margin a face carries on each side beyond the true cube edge. It narrows
// the span that maps to -1..1 in ReferenceFaces and widens the angle of view given to ffmpeg, so
// both must use the same value.
constexpr int kBorder = 2;
// Rays per axis, so 64 for a face pixel.
constexpr int kReferenceRays = 8;
// This order is shared by the rows of FaceDirection, the views table in main and the image order
// of the packed file; changing one alone would score a face against the wrong reference.
const char* kFaceNames[6] = {"front", "right", "back", "left", "up", "down"};

// Rows are packed at width * 3 bytes without padding. The readers below return a default Image on
// failure, so a width of 0 marks one.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A nonzero status ends the whole process, so the time of a failed command never reaches the
// results.
double Seconds(const std::string& command) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
        std::exit(1);
    }
    return elapsed;
}

// The minimum is kept because other load on the machine can only lengthen a run.
double BestOf(int runs, const std::string& command) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, Seconds(command));
    return best;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    // A short read drops the bytes, so callers see either the whole file or an empty vector.
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        bytes.clear();
    std::fclose(f);
    return bytes;
}

Image DecodeJpeg(const std::vector<uint8_t>& bytes) {
    Image image;
    zelvo::jpeg::Header header;
    if (!zelvo::jpeg::ReadHeader(bytes.data(), bytes.size(), &header))
        return image;
    image.width = header.width;
    image.height = header.height;
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    if (!zelvo::jpeg::DecodeRgb(bytes.data(), bytes.size(), image.rgb.data(), image.width * 3))
        image = Image();
    return image;
}

// A binary PPM (P6, maxval 255) as ffmpeg writes it.
Image ReadPpm(const std::string& path) {
    Image image;
    const std::vector<uint8_t> bytes = ReadFile(path);
    int maxval = 0, consumed = 0;
    // %n is not counted in sscanf's result, hence 3 for a full header. It stores the offset just
    // past the maxval digits.
    if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &image.width,
                    &image.height, &maxval, &consumed) != 3 ||
        maxval != 255)
        return Image();
    // One whitespace byte separates maxval from the pixels. With the header "P6\n2048
    // 2048\n255\n", consumed is 16 and the pixels start at 17.
    const size_t start = static_cast<size_t>(consumed) + 1;
    const size_t size = static_cast<size_t>(image.width) * image.height * 3;
    if (bytes.size() < start + size)
        return Image();
    image.rgb.assign(bytes.begin() + static_cast<long>(start),
                     bytes.begin() + static_cast<long>(start + size));
    return image;
}

// The viewer's cube: face coordinates (s right, t down) to a direction, camera looking along -z.
void FaceDirection(int face, double s, double t, double d[3]) {
    // y points up while t runs down, hence the -t on the side faces. Neighbours meet at their
    // edges: front at s = 1 and right at s = -1 both give (1, -t, -1). The directions are not unit
    // length, which SampleSphere allows because it takes only angles from them.
    const double table[6][3] = {{s, -t, -1},  {1, -t, s}, {-s, -t, 1},
                                {-1, -t, -s}, {s, 1, -t}, {s, -1, t}};
    std::copy(table[face], table[face] + 3, d);
}

// Bilinear sample of the picture at the direction, in double precision, columns wrapping and
// rows continuing over the poles.
void SampleSphere(const Image& src, const double d[3], double rgb[3]) {
    // Yaw is 0 along -z, the middle of the picture, and grows to the right; pitch is positive
    // upwards.
    const double yaw = std::atan2(d[0], -d[2]);
    const double pitch = std::atan2(d[1], std::hypot(d[0], d[2]));
    // The final -0.5 puts pixel centres at whole numbers. At width 8192, yaw 0 gives x = 4095.5,
    // midway between columns 4095 and 4096, and yaw -pi gives -0.5, whose left neighbour is column
    // -1.
    const double x = (yaw / (2 * kPi) + 0.5) * src.width - 0.5;
    const double y = (0.5 - pitch / kPi) * src.height - 0.5;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double ax = x - x0, ay = y - y0;
    auto at = [&](int column, int row, int c) {
        // Stepping over a pole lands on the same row distance on the opposite meridian: row -1
        // becomes row 0, half a picture width away. The comma keeps both changes under the one
        // condition.
        if (row < 0)
            row = -1 - row, column += src.width / 2;
        if (row >= src.height)
            row = 2 * src.height - 1 - row, column += src.width / 2;
        // C++'s % keeps the sign of the dividend, so the width is added and the remainder taken
        // again: at width 8192, column -1 becomes 8191.
        column = ((column % src.width) + src.width) % src.width;
        return static_cast<double>(
            src.rgb[(static_cast<size_t>(row) * src.width + column) * 3 + c]);
    };
    for (int c = 0; c < 3; ++c) {
        const double top = at(x0, y0, c) * (1 - ax) + at(x0 + 1, y0, c) * ax;
        const double bottom = at(x0, y0 + 1, c) * (1 - ax) + at(x0 + 1, y0 + 1, c) * ax;
        rgb[c] = top * (1 - ay) + bottom * ay;
    }
}

// Reference faces: every face pixel the mean of 8 x 8 rays over its area, kept as doubles.
std::vector<std::vector<double>> ReferenceFaces(const Image& src, int side) {
    std::vector<std::vector<double>> faces(
        6, std::vector<double>(static_cast<size_t>(side) * side * 3));
    // The border lies outside -1..1. With side 2048 the span is 2044, so the left edge of pixel 2
    // gives s = (4 - 2048) / 2044 = -1, and the two pixels before it look past the cube edge.
    const double span = side - 2.0 * kBorder;
    // Work is handed out by pixel row across the six faces: k / side is the face and k % side the
    // row. Each k is taken once, so threads write to separate rows and need no lock.
    std::atomic<int> next{0};
    auto work = [&] {
        for (int k = next++; k < 6 * side; k = next++) {
            const int face = k / side, j = k % side;
            double* out =
                faces[static_cast<size_t>(face)].data() + static_cast<size_t>(j) * side * 3;
            for (int i = 0; i < side; ++i, out += 3) {
                double sum[3] = {0, 0, 0};
                for (int b = 0; b < kReferenceRays; ++b) {
                    // Rays pass through the centres of an 8 x 8 grid within the pixel, at offsets
                    // 0.0625 to 0.9375.
                    const double t = (2.0 * (j + (b + 0.5) / kReferenceRays) - side) / span;
                    for (int a = 0; a < kReferenceRays; ++a) {
                        const double s = (2.0 * (i + (a + 0.5) / kReferenceRays) - side) / span;
                        double d[3], rgb[3];
                        FaceDirection(face, s, t, d);
                        SampleSphere(src, d, rgb);
                        sum[0] += rgb[0], sum[1] += rgb[1], sum[2] += rgb[2];
                    }
                }
                for (int c = 0; c < 3; ++c)
                    out[c] = sum[c] / (kReferenceRays * kReferenceRays);
            }
        }
    };
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread works too; max covers hardware_concurrency
    // returning 0 when the count is unknown.
    for (unsigned i = 1; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        pool.emplace_back(work);
    work();
    // The workers hold references to this function's locals, so they must end before it returns.
    for (auto& t : pool)
        t.join();
    return faces;
}

// The loop is bounded by the reference, so the face must hold at least as many samples. The
// reference is not rounded to 8 bits, so a face's own rounding counts as error.
double SquaredError(const Image& face, const std::vector<double>& reference) {
    double sum = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const double e = face.rgb[i] - reference[i];
        sum += e * e;
    }
    return sum;
}

// `samples` counts channel values, not pixels. A mean squared error of 1 gives about 48.13 dB;
// identical data gives infinity.
double Psnr(double squaredError, double samples) {
    return 10.0 * std::log10(255.0 * 255.0 / (squaredError / samples));
}

// PSNR of six faces against the reference, overall and per face.
void Score(const char* who, const std::vector<Image>& faces,
           const std::vector<std::vector<double>>& reference, double* overall) {
    // Squared errors are pooled before the logarithm, so the overall figure is not the mean of the
    // six decibel values.
    double total = 0;
    std::printf("  %-11s", who);
    for (int f = 0; f < 6; ++f) {
        const double e =
            SquaredError(faces[static_cast<size_t>(f)], reference[static_cast<size_t>(f)]);
        total += e;
        std::printf(" %s %.2f", kFaceNames[f], Psnr(e, static_cast<double>(reference[0].size())));
    }
    *overall = Psnr(total, 6.0 * static_cast<double>(reference[0].size()));
    std::printf("  | all %.2f dB\n", *overall);
}

}  // namespace

int main(int argc, char** argv) {
    int width = 8192, runs = 3;
    std::string keep;
    // Options are read as name and value pairs; unknown names and a last argument without a value
    // are passed over.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--width"))
            width = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = argv[i + 1];
    }
    // Resolving the running executable lets the tools be found whatever the current directory is.
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    const fs::path tool = bin / "zelvo-tool";
    const fs::path makeDemo = bin.parent_path() / "tools" / "make-demo" / "make-demo";
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/zelvo-pack-bench-XXXXXX";
    const fs::path work = keep.empty() ? fs::path(mkdtemp(pattern)) : fs::path(keep);
    fs::create_directories(work);
    // A face spans a quarter turn, so a quarter of the picture's width roughly keeps its
    // resolution at the equator: 8192 gives 2048. The cap takes effect above a width of 32768.
    const int side = std::min(8192, width / 4);
    // The border widens the view slightly past 90 degrees: side 2048 gives 2 * atan(2048 / 2044),
    // about 90.112 degrees.
    const double fov =
        2.0 * std::atan(static_cast<double>(side) / (side - 2 * kBorder)) * 180.0 / kPi;
    const std::string picture = (work / "picture.jpg").string();

    std::printf("picture: %d x %d (the demo hall), faces %d x %d covering %.4f degrees, %u cores\n",
                width, width / 2, side, side, fov, std::thread::hardware_concurrency());
    // Drawing the picture is not part of either measured time, so the result is dropped.
    Seconds(makeDemo.string() + " --area hall --width " + std::to_string(width) +
            " --font /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf -o " + picture);

    // zelvo-tool: six JPEG faces, the thumbnail and the .360 file.
    const std::string ours = (work / "ours.360").string();
    const double oursTime =
        BestOf(runs, tool.string() + " pack --equirect " + picture + " -o " + ours +
                         " --face-size " + std::to_string(side) + " --quality 95");

    // ffmpeg: six rectilinear views, one per face, in one run (uncompressed PPM: no encoding).
    const struct {
        double yaw, pitch;
    } views[6] = {{0, 0}, {90, 0}, {180, 0}, {-90, 0}, {0, 90}, {0, -90}};
    // A filter output label can feed just one input, so the picture is split into six streams.
    std::string graph = "[0:v]split=6[i0][i1][i2][i3][i4][i5]";
    std::string outputs;
    for (int f = 0; f < 6; ++f) {
        char part[400];
        std::snprintf(part, sizeof part,
                      ";[i%d]v360=input=e:output=flat:h_fov=%.6f:v_fov=%.6f:yaw=%g:pitch=%g:"
                      "w=%d:h=%d:interp=linear[o%d]",
                      f, fov, fov, views[f].yaw, views[f].pitch, side, side, f);
        graph += part;
        outputs += " -map '[o" + std::to_string(f) + "]' -frames:v 1 " +
                   (work / ("ffmpeg_" + std::to_string(f) + ".ppm")).string();
    }
    // -y lets later runs overwrite the first run's files. The quotes keep the shell from
    // interpreting the graph's semicolons and brackets.
    const double ffmpegTime = BestOf(
        runs, "ffmpeg -v error -y -i " + picture + " -filter_complex '" + graph + "'" + outputs);

    // The faces, the reference and the scores.
    zelvo::PanoramaContents contents;
    std::string error;
    if (!zelvo::ReadPanoramaContents(ours.c_str(), &contents, &error)) {
        std::fprintf(stderr, "%s: %s\n", ours.c_str(), error.c_str());
        return 1;
    }
    std::vector<Image> oursFaces, ffmpegFaces;
    for (int f = 0; f < 6; ++f) {
        oursFaces.push_back(DecodeJpeg(contents.images[static_cast<size_t>(f)]));
        ffmpegFaces.push_back(ReadPpm((work / ("ffmpeg_" + std::to_string(f) + ".ppm")).string()));
        // An image that failed to read or decode has width 0, so it is caught here before scoring
        // indexes its pixels.
        if (oursFaces.back().width != side || ffmpegFaces.back().width != side) {
            std::fprintf(stderr, "face %d has the wrong size\n", f);
            return 1;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    // The reference comes from the same decoded JPEG that both programs read, so the picture's own
    // compression loss counts against neither.
    const std::vector<std::vector<double>> reference =
        ReferenceFaces(DecodeJpeg(ReadFile(picture)), side);
    const double referenceTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("time (best of %d): zelvo-tool %.3f s, ffmpeg %.3f s, ffmpeg / zelvo-tool %.2f\n",
                runs, oursTime, ffmpegTime, ffmpegTime / oursTime);
    std::printf("PSNR against the %dx%d-ray reference (made in %.1f s):\n", kReferenceRays,
                kReferenceRays, referenceTime);
    double oursPsnr = 0, ffmpegPsnr = 0;
    Score("zelvo-tool", oursFaces, reference, &oursPsnr);
    Score("ffmpeg", ffmpegFaces, reference, &ffmpegPsnr);
    std::printf(
        "zelvo-tool: JPEG faces at quality 95 with thumbnail and file; ffmpeg: uncompressed "
        "PPM faces\n");
    // A directory named with --keep stays, with its picture and faces; just the temporary one is
    // deleted.
    if (keep.empty())
        fs::remove_all(work);
    return 0;
}

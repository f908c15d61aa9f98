// make-demo: draws the two areas of the demo walk-through, "Hall" and "Garden", as
// equirectangular pictures (a horizon, a grid every 10 degrees with its numbers, the compass
// points, the area's name drawn large and a door to the other area), and writes the link file
// that joins them. Runs at build time; the pictures then go through `zelvo-tool pack`.
//
//   make-demo --area hall|garden --width W --font FONT.ttf -o OUT.jpg
//   make-demo --links OUT.pan
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "package/file_io.h"
#include "package/name_rules.h"
#include "platform/jpeg.h"
#include "render/projection.h"

// stb_truetype, private to this program (static functions, so no clash with other users).
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace {

using zelvo::kPi;
constexpr double kRadians = kPi / 180.0;

// Channels run from 0 to 1 as floats. They become bytes in Picture::Byte, so a channel pushed past
// 1 by shading is cut there and does not wrap.
struct Colour {
    float r, g, b;
};

// t is not limited here: a value outside 0 to 1 runs past the end colours, so callers must keep it
// in range, as Picture::Blend does with its alpha.
Colour Mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// One area: its colours, its name and where its door to the other area stands.
struct Area {
    const char* name;       // drawn large
    const char* fileName;   // the panorama file, as the link file names it
    const char* doorLabel;  // above the door
    Colour zenith, skyAtHorizon, groundAtHorizon, nadir, grid, text, outline, door;
    // Degrees. Yaw grows to the right with 0 in the middle of the picture, pitch grows upwards
    // with 0 at the horizon. DrawDoor and LinkFile both read these two values, so the painted door
    // and the link cannot drift apart.
    double doorYaw, doorPitch;
    // SphereNoise uses this seed and the five after it, one per octave. Two areas whose seeds lie
    // closer than six would share some of their noise.
    unsigned noiseSeed;
};

// The walk-through: Hall's door to the garden at yaw 35.5, the garden's door back at yaw -20.
// Walking through a door arrives facing away from the door back.
const Area kHall = {
    .name = "HALL",
    .fileName = "360_Hall.360",
    .doorLabel = "GARDEN",
    .zenith = {0.16f, 0.10f, 0.22f},
    .skyAtHorizon = {0.78f, 0.62f, 0.42f},
    .groundAtHorizon = {0.42f, 0.25f, 0.14f},
    .nadir = {0.20f, 0.11f, 0.06f},
    .grid = {0.98f, 0.90f, 0.70f},
    .text = {1.00f, 0.97f, 0.88f},
    .outline = {0.05f, 0.05f, 0.05f},
    .door = {0.10f, 0.45f, 0.20f},
    .doorYaw = 35.5,
    .doorPitch = -4.0,
    .noiseSeed = 17u,
};
const Area kGarden = {
    .name = "GARDEN",
    .fileName = "360_Garden.360",
    .doorLabel = "HALL",
    .zenith = {0.10f, 0.28f, 0.62f},
    .skyAtHorizon = {0.70f, 0.86f, 0.98f},
    .groundAtHorizon = {0.24f, 0.50f, 0.16f},
    .nadir = {0.10f, 0.26f, 0.08f},
    .grid = {1.00f, 1.00f, 1.00f},
    .text = {0.08f, 0.10f, 0.30f},
    .outline = {1.00f, 1.00f, 1.00f},
    .door = {0.55f, 0.20f, 0.10f},
    .doorYaw = -20.0,
    .doorPitch = -4.0,
    .noiseSeed = 91u,
};
// Both angles are printed by LinkFile with "%.0f", so a fraction given here would be rounded away
// in the link file.
constexpr double kArrivalFov = 84.0;
constexpr double kLinkFov = 40.0;

//----------------------------------------------------------------------------------------------
// Texture: a little value noise over the sphere, so the pictures are not flat colour
//----------------------------------------------------------------------------------------------

float Hash(int x, int y, int z, unsigned seed) {
    // The sum is unsigned so that it wraps instead of overflowing, and so that negative lattice
    // coordinates, which half the sphere has on every axis, convert in a defined way. Equal inputs
    // give equal values, which keeps neighbouring cells in agreement at their shared corners.
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u +
                 static_cast<unsigned>(z) * 2147483647u + seed * 144665u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // The low 16 bits divided by 65535 give a value from 0 to 1, both ends included.
    return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

// Hashes the eight corners of the lattice cell around the point and blends them along x, then y,
// then z. The result stays between the smallest and largest corner value, hence within 0 to 1.
float ValueNoise(double x, double y, double z, unsigned seed) {
    // Floor, not a plain cast: a cast rounds towards zero and would fold the cells on either side
    // of 0 together. For x = -0.3 the cell is -1 and the fraction 0.7.
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y)),
              zi = static_cast<int>(std::floor(z));
    const float fx = static_cast<float>(x - xi), fy = static_cast<float>(y - yi),
                fz = static_cast<float>(z - zi);
    // The curve is flat at 0 and 1, so the slope of the noise does not jump where one cell meets
    // the next.
    auto smooth = [](float t) { return t * t * (3.0f - 2.0f * t); };
    const float u = smooth(fx), v = smooth(fy), w = smooth(fz);
    float c[2][2][2];
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int d = 0; d < 2; ++d)
                c[a][b][d] = Hash(xi + a, yi + b, zi + d, seed);
    auto lerp = [](float p, float q, float t) { return p + (q - p) * t; };
    return lerp(lerp(lerp(c[0][0][0], c[1][0][0], u), lerp(c[0][1][0], c[1][1][0], u), v),
                lerp(lerp(c[0][0][1], c[1][0][1], u), lerp(c[0][1][1], c[1][1][1], u), v), w);
}

// Octaves of noise on the unit sphere: no seam at the picture's side edges or at the poles.
float SphereNoise(double x, double y, double z, unsigned seed) {
    // Amplitudes 0.5, 0.25 and so on to 1/64 add up to 0.984, so the sum stays just under 1 and
    // centres near 0.49. The thresholds in DrawBackground are set against that range.
    float sum = 0.0f, amplitude = 0.5f;
    // Grows by 2.3 per octave, from 6 to about 386 cells per unit length. As the factor is not
    // whole, the lattices of successive octaves do not line up.
    double frequency = 6.0;
    for (int octave = 0; octave < 6; ++octave) {
        sum += amplitude * ValueNoise(x * frequency, y * frequency, z * frequency, seed + octave);
        amplitude *= 0.5f;
        frequency *= 2.3;
    }
    return sum;
}

//----------------------------------------------------------------------------------------------
// The picture
//----------------------------------------------------------------------------------------------

class Picture {
  public:
    // The height is half the width, which gives both axes the same pixels per degree; main refuses
    // odd widths so that the half is exact. w_ and h_ must stay declared before rgb_, whose size
    // is computed from them.
    explicit Picture(int width)
        : w_(width), h_(width / 2), rgb_(static_cast<size_t>(w_) * h_ * 3) {}
    int Width() const { return w_; }
    int Height() const { return h_; }
    double PixelsPerDegree() const { return w_ / 360.0; }
    // Column and row (continuous) of a direction.
    double Column(double yaw) const { return (yaw + 180.0) / 360.0 * w_; }
    // Pitch 90 is row 0 and pitch -90 is row h_, one past the last. Whole numbers are pixel edges,
    // and the centre of pixel y lies at y + 0.5.
    double Row(double pitch) const { return (90.0 - pitch) / 180.0 * h_; }

    // Columns wrap round the picture, negative ones too: at width 4096, x = -1 writes column 4095.
    // Rows are not checked, so the caller must keep y within 0 to h_ - 1.
    void Put(int x, int y, Colour c) {
        uint8_t* p = &rgb_[(static_cast<size_t>(y) * w_ + ((x % w_) + w_) % w_) * 3];
        p[0] = Byte(c.r), p[1] = Byte(c.g), p[2] = Byte(c.b);
    }
    Colour Get(int x, int y) const {
        const uint8_t* p = &rgb_[(static_cast<size_t>(y) * w_ + ((x % w_) + w_) % w_) * 3];
        return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    }
    // Unlike Put, this drops rows outside the picture, so text may reach past the top or bottom
    // edge. Columns still wrap.
    void Blend(int x, int y, Colour c, float alpha) {
        if (y < 0 || y >= h_ || alpha <= 0.0f)
            return;
        Put(x, y, Mix(Get(x, y), c, std::min(alpha, 1.0f)));
    }
    const std::vector<uint8_t>& Pixels() const { return rgb_; }

  private:
    // Rounding to the nearest step means that a byte read by Get and written back by Put comes out
    // unchanged.
    static uint8_t Byte(float v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    }
    int w_, h_;
    std::vector<uint8_t> rgb_;
};

// Coverage of a line of half-width `half` (pixels) at distance `d` (pixels), anti-aliased.
float LineCoverage(double d, double half) {
    // With half = 1 the coverage is 1 up to half a pixel from the middle, 0.5 at distance 1 and 0
    // from 1.5 on.
    return static_cast<float>(std::clamp(half + 0.5 - std::fabs(d), 0.0, 1.0));
}

// Sky and ground with their texture, the horizon and the 10-degree grid, on every core.
void DrawBackground(Picture* picture, const Area& area) {
    const int w = picture->Width(), h = picture->Height();
    const double ppd = picture->PixelsPerDegree();
    // Lines thicken with the picture: half-width 1 at 4096 pixels, 2 at 8192. The floor of 0.6
    // takes over below about 2458 pixels, so that small pictures keep a solid line.
    const double gridHalf = std::max(0.6, w / 4096.0);
    // Threads draw row numbers from this counter until it reaches h. No row is handed out twice,
    // so the threads write to separate parts of the pixel buffer and need no lock.
    std::atomic<int> nextRow{0};
    auto work = [&] {
        for (int y = nextRow++; y < h; y = nextRow++) {
            // Taken at the pixel's centre, so pitch never reaches exactly 90 or -90.
            const double pitch = 90.0 - (y + 0.5) / h * 180.0;
            const double cp = std::cos(pitch * kRadians), sp = std::sin(pitch * kRadians);
            for (int x = 0; x < w; ++x) {
                const double yaw = (x + 0.5) / w * 360.0 - 180.0;
                // A unit vector with yaw 0 along -z and yaw 90 along +x. Yaw -180 and 180 give the
                // same vector, so the noise meets itself at the side edges.
                const double dx = cp * std::sin(yaw * kRadians),
                             dz = -cp * std::cos(yaw * kRadians);
                const float n = SphereNoise(dx, sp, dz, area.noiseSeed);
                Colour c;
                // The square root makes the colour change fastest near the horizon: at pitch 22.5
                // the mix is sqrt(0.25) = 0.5, already halfway to the zenith colour.
                if (pitch >= 0) {
                    c = Mix(area.skyAtHorizon, area.zenith,
                            static_cast<float>(std::sqrt(pitch / 90.0)));
                    // Only noise above 0.45 lightens the sky, which leaves clear patches between
                    // the bright ones. The strongest lift is 0.25 * (0.984 - 0.45), about 13 %
                    // towards white.
                    c = Mix(c, {1, 1, 1}, 0.25f * std::max(0.0f, n - 0.45f));
                } else {
                    c = Mix(area.groundAtHorizon, area.nadir,
                            static_cast<float>(std::sqrt(-pitch / 90.0)));
                    // Runs from 0.75 to about 1.24 and averages close to 1, so the ground keeps
                    // its overall brightness.
                    const float shade = 0.75f + 0.5f * n;
                    c = {c.r * shade, c.g * shade, c.b * shade};
                }
                // Grid lines every 10 degrees: distances in pixels on the picture.
                const double pitchOff = (pitch - 10.0 * std::round(pitch / 10.0)) * ppd;
                // Signed distance to the nearest multiple of 10 degrees. Yaw 34 rounds to 30 and
                // is 4 degrees off, about 45.5 pixels at width 4096. At the side edges the line at
                // 180 is drawn half on each side.
                const double yawOff = (yaw - 10.0 * std::round(yaw / 10.0)) * ppd;
                float line = LineCoverage(pitchOff, gridHalf);
                // The lines of equal yaw stop at pitch 80, since they all run together at the
                // poles. Taking the larger coverage keeps crossings no stronger than the lines
                // themselves.
                if (std::fabs(pitch) < 80.0)
                    line = std::max(line, LineCoverage(yawOff, gridHalf));
                // The horizon, three times as strong.
                const float horizon = LineCoverage(pitch * ppd, 3.0 * gridHalf);
                // The grid goes on at 70 % and the horizon at full strength after it, so the
                // horizon covers the grid lines that cross it.
                c = Mix(c, area.grid, 0.7f * line);
                c = Mix(c, area.grid, horizon);
                picture->Put(x, y, c);
            }
        }
    };
    std::vector<std::thread> pool;
    // hardware_concurrency may report 0, hence the floor of 1. The calling thread works as well,
    // so one thread fewer is started.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 1; i < threads; ++i)
        pool.emplace_back(work);
    work();
    // The workers hold references to this function's locals, and the door and text are painted
    // over the finished rows, so all must be done before it returns.
    for (auto& t : pool)
        t.join();
}

// Text rendered once at the needed size, then laid onto the picture around (yaw, pitch), wider
// by 1 / cos(pitch) so that it reads undistorted in the viewer.
class TextPainter {
  public:
    // stb_truetype keeps a pointer into the font bytes and does not copy them: the vector must
    // outlive this object and must not be resized meanwhile. Check Ok() before calling Draw.
    explicit TextPainter(const std::vector<uint8_t>& font) : ok_(false) {
        ok_ = stbtt_InitFont(&font_, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0)) != 0;
    }
    bool Ok() const { return ok_; }

    // Builds the text as a flat coverage bitmap, widens that into a halo, then walks the picture's
    // pixels and samples both bitmaps backwards, so stretching leaves no holes. heightDegrees
    // spans the font's ascent to its descent, so capitals come out smaller than that.
    void Draw(Picture* picture, const std::string& text, double yaw, double pitch,
              double heightDegrees, Colour colour, Colour outline) {
        const double pixelHeight = heightDegrees * picture->PixelsPerDegree();
        const float scale = stbtt_ScaleForPixelHeight(&font_, static_cast<float>(pixelHeight));
        int ascent, descent, gap;
        stbtt_GetFontVMetrics(&font_, &ascent, &descent, &gap);
        // Lay the glyphs into one coverage bitmap.
        const int pad = static_cast<int>(pixelHeight * 0.08) + 2;
        std::vector<int> codepoints = Decode(text);
        int width = 2 * pad;
        for (size_t i = 0; i < codepoints.size(); ++i) {
            int advance, bearing;
            stbtt_GetCodepointHMetrics(&font_, codepoints[i], &advance, &bearing);
            // Each advance is rounded up exactly as the pen moves below. The two must stay the
            // same, or the text would outgrow its bitmap or sit off centre.
            width += static_cast<int>(std::ceil(advance * scale));
        }
        // The font's descent is negative, so subtracting it adds the part below the baseline.
        const int height = static_cast<int>(std::ceil((ascent - descent) * scale)) + 2 * pad;
        std::vector<float> coverage(static_cast<size_t>(width) * height, 0.0f);
        int pen = pad;
        const int baseline = pad + static_cast<int>(ascent * scale);
        for (int cp : codepoints) {
            int advance, bearing, x0, y0, x1, y1;
            stbtt_GetCodepointHMetrics(&font_, cp, &advance, &bearing);
            stbtt_GetCodepointBitmapBox(&font_, cp, scale, scale, &x0, &y0, &x1, &y1);
            const int gw = x1 - x0, gh = y1 - y0;
            // A space has an empty box: nothing to draw, but the pen still advances.
            if (gw > 0 && gh > 0) {
                std::vector<uint8_t> glyph(static_cast<size_t>(gw) * gh);
                stbtt_MakeCodepointBitmap(&font_, glyph.data(), gw, gh, gw, scale, scale, cp);
                for (int y = 0; y < gh; ++y) {
                    for (int x = 0; x < gw; ++x) {
                        const int cx = pen + x0 + x, cy = baseline + y0 + y;
                        // A glyph may reach outside its advance; what passes the padding is cut
                        // off here.
                        if (cx < 0 || cx >= width || cy < 0 || cy >= height)
                            continue;
                        float& c = coverage[static_cast<size_t>(cy) * width + cx];
                        // The larger value wins, so touching glyphs neither erase each other nor
                        // add up beyond 1.
                        c = std::max(c, glyph[static_cast<size_t>(y) * gw + x] / 255.0f);
                    }
                }
            }
            pen += static_cast<int>(std::ceil(advance * scale));
        }
        // The radius never exceeds pad, which is at least 2, so the halo fits inside the bitmap.
        // For 14 degrees at width 4096, pad is 14 and the radius 8.
        const std::vector<float> halo = Dilate(coverage, width, height, pad / 2 + 1);
        // Onto the picture, centred on (yaw, pitch).
        const double stretch = 1.0 / std::max(0.2, std::cos(pitch * kRadians));
        const double cx = picture->Column(yaw), cy = picture->Row(pitch);
        const int spanX = static_cast<int>(std::ceil(width * stretch / 2)) + 1;
        const int spanY = height / 2 + 1;
        for (int dy = -spanY; dy <= spanY; ++dy) {
            const int py = static_cast<int>(std::floor(cy)) + dy;
            const double by = py + 0.5 - cy + height / 2.0;
            for (int dx = -spanX; dx <= spanX; ++dx) {
                const int px = static_cast<int>(std::floor(cx)) + dx;
                // Dividing by the stretch maps a picture column back to the bitmap, with cx
                // landing on its middle. The stretch is capped at 5: at pitch 84 the cosine would
                // ask for about 9.6. px may lie outside the picture, as for text at yaw 180, and
                // Blend wraps it.
                const double bx = (px + 0.5 - cx) / stretch + width / 2.0;
                const float h = Sample(halo, width, height, bx, by);
                const float c = Sample(coverage, width, height, bx, by);
                // The halo goes first, so that the letters cover it and it shows just around them.
                picture->Blend(px, py, outline, 0.8f * h);
                picture->Blend(px, py, colour, c);
            }
        }
    }

  private:
    // Decodes UTF-8 sequences of one to three bytes: C2 B0 gives 2 * 64 + 48 = 176, the degree
    // sign. Other bytes become one "?" each, so a four-byte character gives four. Every branch
    // moves on, so the loop ends on malformed text too.
    static std::vector<int> Decode(const std::string& text) {
        std::vector<int> out;
        for (size_t i = 0; i < text.size();) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c < 0x80) {
                out.push_back(c);
                i += 1;
            } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
                out.push_back((c & 0x1F) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
                i += 2;
            } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
                out.push_back((c & 0x0F) << 12 |
                              (static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6 |
                              (static_cast<unsigned char>(text[i + 2]) & 0x3F));
                i += 3;
            } else {
                out.push_back('?');
                i += 1;
            }
        }
        return out;
    }
    // Gives each pixel the largest value in the square of side 2r + 1 around it, cut at the
    // bitmap's edges. The work grows with the square of r: radius 8 reads up to 289 values per
    // pixel.
    static std::vector<float> Dilate(const std::vector<float>& in, int w, int h, int r) {
        std::vector<float> out(in.size(), 0.0f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float m = 0.0f;
                for (int j = std::max(0, y - r); j <= std::min(h - 1, y + r); ++j)
                    for (int i = std::max(0, x - r); i <= std::min(w - 1, x + r); ++i)
                        m = std::max(m, in[static_cast<size_t>(j) * w + i]);
                out[static_cast<size_t>(y) * w + x] = m;
            }
        return out;
    }
    static float Sample(const std::vector<float>& b, int w, int h, double x, double y) {
        // Pixel centres lie at half positions, so x = 0.5 reads column 0 unmixed. Outside the
        // bitmap counts as 0, which lets Draw sample past its edges and fades them out.
        x -= 0.5, y -= 0.5;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float ax = static_cast<float>(x - x0), ay = static_cast<float>(y - y0);
        auto at = [&](int i, int j) {
            return i < 0 || j < 0 || i >= w || j >= h ? 0.0f : b[static_cast<size_t>(j) * w + i];
        };
        const float top = at(x0, y0) + ax * (at(x0 + 1, y0) - at(x0, y0));
        const float bottom = at(x0, y0 + 1) + ax * (at(x0 + 1, y0 + 1) - at(x0, y0 + 1));
        return top + ay * (bottom - top);
    }

    stbtt_fontinfo font_;
    bool ok_;
};

// A door: a frame around a darker opening, from the floor up past eye level, centred on the
// link's direction so that a click there walks through.
void DrawDoor(Picture* picture, const Area& area) {
    // For a door pitch of -4 the opening runs from pitch -20 up to 8 and the frame on to 9.2. Put
    // does not check rows, so a door must stay between the poles.
    const double halfWidth = 7.0, bottom = area.doorPitch - 16.0, top = area.doorPitch + 12.0;
    const double frame = 1.2;
    const int y0 = static_cast<int>(picture->Row(top + frame)),
              y1 = static_cast<int>(picture->Row(bottom));
    for (int y = y0; y <= y1; ++y) {
        const double pitch = 90.0 - (y + 0.5) / picture->Height() * 180.0;
        // Worked out for each row, unlike the single stretch of a text, so the door's sides look
        // upright in the viewer.
        const double stretch = 1.0 / std::cos(pitch * kRadians);
        const double half = (halfWidth + frame) * stretch;
        const int x0 = static_cast<int>(picture->Column(area.doorYaw - half));
        const int x1 = static_cast<int>(picture->Column(area.doorYaw + half));
        for (int x = x0; x <= x1; ++x) {
            // Computed from the unwrapped column, so the distance to the door stays right even
            // where Put wraps x round the side edge.
            const double yaw = (x + 0.5) / picture->Width() * 360.0 - 180.0;
            const double across = std::fabs(yaw - area.doorYaw) / stretch;  // degrees as seen
            // The frame covers the sides and the top; the bottom has none, so the opening meets
            // the floor.
            const bool inFrame = across > halfWidth || pitch > top;
            const Colour opening =
                Mix(area.door, {0, 0, 0},
                    0.35f + 0.3f * static_cast<float>((top - pitch) / (top - bottom)));
            // The opening darkens downwards, from 35 % black at its top to 65 % at its bottom.
            picture->Put(x, y, inFrame ? area.grid : opening);
        }
    }
}

void DrawArea(Picture* picture, const Area& area, TextPainter* text) {
    // The order matters: the background writes every pixel, the door overwrites its own area, and
    // the text blends over both.
    DrawBackground(picture, area);
    DrawDoor(picture, area);
    const Colour dark = area.outline;
    // The area's name, large, ahead and behind; smaller to the sides.
    text->Draw(picture, area.name, 0.0, 24.0, 14.0, area.text, dark);
    text->Draw(picture, area.name, 180.0, 24.0, 14.0, area.text, dark);
    text->Draw(picture, area.name, 90.0, 30.0, 8.0, area.text, dark);
    text->Draw(picture, area.name, -90.0, 30.0, 8.0, area.text, dark);
    // The compass points on the horizon.
    const struct {
        const char* label;
        double yaw;
    } compass[] = {{"N", 0.0}, {"E", 90.0}, {"S", 180.0}, {"W", -90.0}};
    for (const auto& point : compass)
        text->Draw(picture, point.label, point.yaw, 6.0, 8.0, area.text, dark);
    // Yaw numbers every 30 degrees below the horizon, pitch numbers up the meridian at yaw -45.
    for (int yaw = -150; yaw <= 180; yaw += 30) {
        // The compass letters already mark the multiples of 90.
        if (yaw % 90 == 0)
            continue;
        text->Draw(picture, std::to_string(yaw) + "\xC2\xB0", yaw, -3.5, 3.0, area.text, dark);
    }
    for (int pitch = -80; pitch <= 80; pitch += 20) {
        if (pitch == 0)
            continue;
        text->Draw(picture, std::to_string(pitch) + "\xC2\xB0", -41.5, pitch + 1.5, 2.5, area.text,
                   dark);
    }
    // The door's sign, and the poles marked so that looking straight up or down says so.
    text->Draw(picture, std::string("\xE2\x86\x92 ") + area.doorLabel, area.doorYaw,
               area.doorPitch + 17.0, 4.0, area.text, dark);
    text->Draw(picture, "ZENITH", 0.0, 84.0, 3.0, area.text, dark);
    text->Draw(picture, "NADIR", 0.0, -84.0, 3.0, area.text, dark);
}

// The whole file; false for one that cannot be read or is empty (no font is).
bool ReadFile(const char* path, std::vector<uint8_t>* bytes) {
    return zelvo::ReadWholeFile(path, bytes) == 0 && !bytes->empty();
}

bool WriteFile(const char* path, const void* data, size_t size) {
    return zelvo::WriteFileAtomically(path, data, size, zelvo::OrdinaryFileMode()) == 0;
}

// The link file: one record each way, in the format the viewer reads.
std::string LinkFile() {
    // Two records fit easily with the names used here; snprintf would cut longer ones off at 511
    // characters.
    char text[512];
    std::snprintf(text, sizeof text,
                  "\"%s\" %.1f %.1f %.0f \"Garden\" %.1f 0 %.0f\n"
                  "\"%s\" %.1f %.1f %.0f \"Hall\" %.1f 0 %.0f\n",
                  kHall.fileName, kHall.doorYaw, kHall.doorPitch, kLinkFov, kGarden.doorYaw + 180.0,
                  kArrivalFov, kGarden.fileName, kGarden.doorYaw, kGarden.doorPitch, kLinkFov,
                  kHall.doorYaw - 180.0, kArrivalFov);
    // The arrival yaw is the door back turned by half a circle, with the sign chosen to stay
    // within -180 to 180: -20 + 180 = 160 in the garden and 35.5 - 180 = -144.5 in the hall.
    return text;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: make-demo --area hall|garden --width W --font FONT.ttf -o OUT.jpg\n"
                 "       make-demo --links OUT.pan\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* areaName = nullptr;
    const char* font = nullptr;
    const char* output = nullptr;
    const char* links = nullptr;
    int width = 4096;
    // Options are read in pairs of name and value; when one is repeated, the last value counts.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--area"))
            areaName = argv[i + 1];
        else if (!std::strcmp(argv[i], "--font"))
            font = argv[i + 1];
        else if (!std::strcmp(argv[i], "-o"))
            output = argv[i + 1];
        else if (!std::strcmp(argv[i], "--links"))
            links = argv[i + 1];
        else if (!std::strcmp(argv[i], "--width"))
            width = std::atoi(argv[i + 1]);
        else
            return Usage();
    }
    // Link mode comes first and needs neither a font nor an area; other options given with it are
    // ignored.
    if (links) {
        const std::string text = LinkFile();
        if (!WriteFile(links, text.data(), text.size())) {
            std::fprintf(stderr, "make-demo: cannot write %s\n", links);
            return 1;
        }
        return 0;
    }
    // atoi turns text that is no number into 0, which the lower bound refuses. The smallest width
    // gives one pixel per degree.
    if (!areaName || !font || !output || width < 360 || width > 32768 || width % 2)
        return Usage();
    const Area* area = zelvo::SameIgnoringCase(areaName, "hall")     ? &kHall
                       : zelvo::SameIgnoringCase(areaName, "garden") ? &kGarden
                                                                     : nullptr;
    if (!area)
        return Usage();
    std::vector<uint8_t> fontBytes;
    if (!ReadFile(font, &fontBytes)) {
        std::fprintf(stderr, "make-demo: cannot read the font %s\n", font);
        return 1;
    }
    // Points into fontBytes, which is declared before it and left untouched until the drawing is
    // done.
    TextPainter text(fontBytes);
    if (!text.Ok()) {
        std::fprintf(stderr, "make-demo: %s is no font\n", font);
        return 1;
    }
    Picture picture(width);
    DrawArea(&picture, *area, &text);
    std::vector<uint8_t> jpegBytes;
    std::string error;
    // The file is written only if encoding succeeded, so a failed encoding does not touch the
    // output. Rows are packed without padding, hence the stride of three bytes per pixel.
    if (!zelvo::jpeg::EncodeRgb(picture.Pixels().data(), picture.Width(), picture.Height(),
                                picture.Width() * 3, 92, &jpegBytes, &error) ||
        !WriteFile(output, jpegBytes.data(), jpegBytes.size())) {
        std::fprintf(stderr, "make-demo: cannot write %s %s\n", output, error.c_str());
        return 1;
    }
    return 0;
}

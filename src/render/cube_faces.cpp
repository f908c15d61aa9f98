// Cube faces as pictures: the face geometry of the viewer's cube, the equirectangular-to-cube
// resampler (every core, one row of one face at a time) and the CPU view of a cube that makes
// a panorama's thumbnail.
#include "render/cube_faces.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/projection.h"

namespace zelvo {

namespace {

// Faces whose pixels span at most this many source pixels take one bicubic sample; larger
// footprints (towards the poles, where the picture's rows crowd together) are averaged.
constexpr float kSingleSampleFootprint = 1.5f;
constexpr int kMaxFootprintSamples = 8;

// A rounded channel value; v is never NaN.
inline uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

// Arc tangents in single precision, inlined into the resampler's loop (the library's are calls
// that cost as much as the sampling around them): a reduction to |x| <= tan(pi/8), then a
// polynomial; within a few units in the last place of the library's result.
inline float FastAtan(float x) {
    const float a = std::fabs(x);
    float base = 0.0f, u = a;
    if (a > 2.41421356f) {
        base = static_cast<float>(kPi / 2);
        u = -1.0f / a;
    } else if (a > 0.41421356f) {
        base = static_cast<float>(kPi / 4);
        u = (a - 1.0f) / (a + 1.0f);
    }
    const float z = u * u;
    const float r = base +
                    (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
                     3.33329491539e-1f) *
                        z * u +
                    u;
    return std::copysign(r, x);
}

// The same reduction for atan2 takes the ratio of the sides directly: one division.
inline float FastAtan2(float y, float x) {
    const float ay = std::fabs(y), ax = std::fabs(x);
    if (ay == 0.0f && ax == 0.0f)
        return std::signbit(x) ? std::copysign(static_cast<float>(kPi), y) : std::copysign(0.0f, y);
    float base = 0.0f, u;
    if (ay > 2.41421356f * ax) {
        base = static_cast<float>(kPi / 2);
        u = -ax / ay;
    } else if (ay > 0.41421356f * ax) {
        base = static_cast<float>(kPi / 4);
        u = (ay - ax) / (ay + ax);
    } else {
        u = ay / ax;
    }
    const float z = u * u;
    // atan |y / x| in 0 .. pi / 2, then the quadrant.
    float r = base +
              (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
               3.33329491539e-1f) *
                  z * u +
              u;
    if (std::signbit(x))
        r = static_cast<float>(kPi) - r;
    return std::copysign(r, y);
}

// The largest whole number at most v, for coordinates well within the range of int.
inline int FloorInt(float v) {
    const int i = static_cast<int>(v);
    return i - (v < static_cast<float>(i));
}

// Catmull-Rom weights for a fraction f in [0, 1).
inline void CubicWeights(float f, float w[4]) {
    const float f2 = f * f, f3 = f2 * f;
    w[0] = 0.5f * (-f3 + 2.0f * f2 - f);
    w[1] = 0.5f * (3.0f * f3 - 5.0f * f2 + 2.0f);
    w[2] = 0.5f * (-3.0f * f3 + 4.0f * f2 + f);
    w[3] = 0.5f * (f3 - f2);
}

// The same in fixed point: weights of 2^kWeightBits in all, so that a bicubic sample of bytes
// sums in 32-bit integers (255 x 1.3 x 2^20 at most).
constexpr int kWeightBits = 10;
inline void FixedCubicWeights(float f, int w[4]) {
    float v[4];
    CubicWeights(f, v);
    constexpr float kOne = 1 << kWeightBits;
    // Rounded to the nearest: the weights lie within -0.2 .. 1.2.
    w[0] = static_cast<int>(v[0] * kOne + 1024.5f) - 1024;
    w[1] = static_cast<int>(v[1] * kOne + 1024.5f) - 1024;
    w[3] = static_cast<int>(v[3] * kOne + 1024.5f) - 1024;
    w[2] = (1 << kWeightBits) - w[0] - w[1] - w[3];
}

#if defined(__SSE2__)
// Twelve bytes (four pixels) into the low lanes of a vector, without reading past them.
inline __m128i Load12(const uint8_t* p) {
    uint32_t tail;
    std::memcpy(&tail, p + 8, 4);
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_cvtsi32_si128(static_cast<int>(tail)));
}

// Four bytes as the lanes of a vector of floats.
inline __m128 PixelLanes(const uint8_t* p) {
    uint32_t bytes;
    std::memcpy(&bytes, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(wide, zero));
}
#endif

// Reads an equirectangular picture of w x h pixels as the sphere it shows: columns wrap
// around, and a row past a pole continues on the other side of it (half a turn away). The
// picture may hold only its polar rows, `band` rows at the top and `band` at the bottom (the
// narrowed copies are read nowhere else); rows between them read as the nearest stored one.
// Or it holds a ring of `ring` rows (a power of two) of a picture that streams through it, row
// r at r % ring: only the rows still in the ring may be read.
class SphereSampler {
  public:
    SphereSampler(const RgbImage& image, int fullHeight, int band, int ring = 0)
        : image_(image),
          w_(image.width),
          h_(fullHeight),
          band_(2 * band >= fullHeight ? fullHeight : band),
          ringMask_(ring - 1) {}

    int Width() const { return w_; }
    int Height() const { return h_; }
    bool Partial() const { return band_ < h_; }
    int Band() const { return band_; }
    bool Stores(int row) const { return !Partial() || row < band_ || row >= h_ - band_; }
    // Where row `row` of the full picture is kept, for a row it stores.
    int StoredRow(int row) const {
        if (ringMask_ >= 0)
            return row & ringMask_;
        return Partial() && row >= band_ ? row - (h_ - 2 * band_) : row;
    }

    // Row `row` of the full picture, 0 <= row < h.
    const uint8_t* RowAt(int row) const {
        if (ringMask_ >= 0) {
            row &= ringMask_;
        } else if (band_ < h_) {
            if (row >= h_ - band_)
                row -= h_ - 2 * band_;
            else if (row >= band_)
                row = row < h_ / 2 ? band_ - 1 : band_;
        }
        return image_.pixels.data() + static_cast<size_t>(row) * w_ * 3;
    }

    const uint8_t* Pixel(int column, int row) const {
        if (row < 0) {
            row = -1 - row;
            column += w_ / 2;
        } else if (row >= h_) {
            row = 2 * h_ - 1 - row;
            column += w_ / 2;
        }
        row = std::clamp(row, 0, h_ - 1);
        column %= w_;
        if (column < 0)
            column += w_;
        return RowAt(row) + static_cast<size_t>(column) * 3;
    }

    // Bicubic at pixel-index coordinates (x0 + fx, y0 + fy), pixel centres at whole numbers,
    // with Catmull-Rom weights in fixed point (kWeightBits each way), as rounded bytes.
    void Bicubic(int x0, const int wx[4], float y, uint8_t out[3]) const {
        const int y0 = FloorInt(y);
        const float fy = static_cast<float>(y0);
        int wy[4];
        FixedCubicWeights(y - fy, wy);
        int acc[3] = {0, 0, 0};
        const bool inside = x0 >= 1 && x0 + 2 < w_ && y0 >= 1 && y0 + 2 < h_;
#if defined(__SSE2__)
        if (inside) {
            // The rows first, two at a time: each column's bytes of two rows interleaved as
            // 16-bit pairs, multiplied by the rows' weights and summed in one step; then the
            // columns. The same integer sums as row by row, in another order.
            const size_t offset = static_cast<size_t>(x0 - 1) * 3;
            const __m128i zero = _mm_setzero_si128();
            __m128i sum0 = zero, sum1 = zero, sum2 = zero;
            for (int j = 0; j < 4; j += 2) {
                const __m128i a = Load12(RowAt(y0 - 1 + j) + offset);
                const __m128i b = Load12(RowAt(y0 + j) + offset);
                const __m128i low = _mm_unpacklo_epi8(a, b), high = _mm_unpackhi_epi8(a, b);
                const __m128i w =
                    _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(wy[j + 1]) << 16) |
                                                    (static_cast<uint32_t>(wy[j]) & 0xFFFF)));
                sum0 = _mm_add_epi32(sum0, _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), w));
                sum1 = _mm_add_epi32(sum1, _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), w));
                sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), w));
            }
            alignas(16) int column[12];
            _mm_store_si128(reinterpret_cast<__m128i*>(column), sum0);
            _mm_store_si128(reinterpret_cast<__m128i*>(column + 4), sum1);
            _mm_store_si128(reinterpret_cast<__m128i*>(column + 8), sum2);
            for (int i = 0; i < 4; ++i) {
                acc[0] += wx[i] * column[3 * i];
                acc[1] += wx[i] * column[3 * i + 1];
                acc[2] += wx[i] * column[3 * i + 2];
            }
            Round(acc, out);
            return;
        }
#endif
        for (int j = 0; j < 4; ++j) {
            int row[3] = {0, 0, 0};
            if (inside) {
                const uint8_t* p = RowAt(y0 - 1 + j) + static_cast<size_t>(x0 - 1) * 3;
                for (int i = 0; i < 4; ++i, p += 3) {
                    row[0] += wx[i] * p[0];
                    row[1] += wx[i] * p[1];
                    row[2] += wx[i] * p[2];
                }
            } else {
                for (int i = 0; i < 4; ++i) {
                    const uint8_t* p = Pixel(x0 - 1 + i, y0 - 1 + j);
                    row[0] += wx[i] * p[0];
                    row[1] += wx[i] * p[1];
                    row[2] += wx[i] * p[2];
                }
            }
            acc[0] += wy[j] * row[0];
            acc[1] += wy[j] * row[1];
            acc[2] += wy[j] * row[2];
        }
        Round(acc, out);
    }

    // Sums of products of two fixed-point weights, as rounded bytes.
    static void Round(const int acc[3], uint8_t out[3]) {
        constexpr int kHalf = 1 << (2 * kWeightBits - 1);
        for (int c = 0; c < 3; ++c)
            out[c] =
                static_cast<uint8_t>(std::clamp((acc[c] + kHalf) >> (2 * kWeightBits), 0, 255));
    }

    void Bicubic(float x, float y, uint8_t out[3]) const {
        const int x0 = FloorInt(x);
        int wx[4];
        FixedCubicWeights(x - static_cast<float>(x0), wx);
        Bicubic(x0, wx, y, out);
    }

#if defined(__SSE2__)
    // Whether BilinearLanes may read at (x0, y0).
    bool LanesInside(int x0, int y0) const {
        return x0 >= 0 && x0 + 2 < w_ && y0 >= 0 && y0 + 1 < h_;
    }
    // The bilinear sum between pixels (x0, y0) and (x0 + 1, y0 + 1), weights ax and ay: the three
    // channels side by side, in the same single-precision steps as AddBilinear's loop (so the
    // same sums); each pixel read with its right neighbour's first byte, which is in the row.
    __m128 BilinearLanes(int x0, int y0, float ax, float ay) const {
        const uint8_t* upper = RowAt(y0) + static_cast<size_t>(x0) * 3;
        const uint8_t* lower = RowAt(y0 + 1) + static_cast<size_t>(x0) * 3;
        const __m128 wx = _mm_set1_ps(ax), wy = _mm_set1_ps(ay);
        const __m128 p00 = PixelLanes(upper), p10 = PixelLanes(upper + 3);
        const __m128 p01 = PixelLanes(lower), p11 = PixelLanes(lower + 3);
        const __m128 top = _mm_add_ps(p00, _mm_mul_ps(wx, _mm_sub_ps(p10, p00)));
        const __m128 bottom = _mm_add_ps(p01, _mm_mul_ps(wx, _mm_sub_ps(p11, p01)));
        return _mm_add_ps(top, _mm_mul_ps(wy, _mm_sub_ps(bottom, top)));
    }
#endif

    // Bilinear at pixel-index coordinates, added to `rgb`.
    void AddBilinear(float x, float y, float rgb[3]) const {
        const int x0 = FloorInt(x), y0 = FloorInt(y);
        const float ax = x - static_cast<float>(x0), ay = y - static_cast<float>(y0);
#if defined(__SSE2__)
        if (LanesInside(x0, y0)) {
            alignas(16) float sum[4];
            _mm_store_ps(sum, BilinearLanes(x0, y0, ax, ay));
            rgb[0] += sum[0];
            rgb[1] += sum[1];
            rgb[2] += sum[2];
            return;
        }
#endif
        const uint8_t *p00, *p10, *p01, *p11;
        if (x0 >= 0 && x0 + 1 < w_ && y0 >= 0 && y0 + 1 < h_) {
            p00 = RowAt(y0) + static_cast<size_t>(x0) * 3;
            p01 = RowAt(y0 + 1) + static_cast<size_t>(x0) * 3;
            p10 = p00 + 3;
            p11 = p01 + 3;
        } else {
            p00 = Pixel(x0, y0);
            p10 = Pixel(x0 + 1, y0);
            p01 = Pixel(x0, y0 + 1);
            p11 = Pixel(x0 + 1, y0 + 1);
        }
        for (int c = 0; c < 3; ++c) {
            const float top = p00[c] + ax * (p10[c] - p00[c]);
            const float bottom = p01[c] + ax * (p11[c] - p01[c]);
            rgb[c] += top + ay * (bottom - top);
        }
    }

  private:
    const RgbImage& image_;
    int w_, h_, band_;
    int ringMask_;  // -1 without a ring
};

// One bilinear sample as rounded bytes.
[[gnu::always_inline]] inline void Bilinear(const SphereSampler& sampler, float x, float y,
                                            uint8_t out[3]) {
#if defined(__SSE2__)
    const int x0 = FloorInt(x), y0 = FloorInt(y);
    if (sampler.LanesInside(x0, y0)) {
        // ToByte on the lanes.
        const __m128 sum =
            sampler.BilinearLanes(x0, y0, x - static_cast<float>(x0), y - static_cast<float>(y0));
        const __m128 clamped = _mm_min_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(clamped, _mm_set1_ps(0.5f)));
        const __m128i words = _mm_packs_epi32(whole, whole);
        const uint32_t bytes =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::memcpy(out, &bytes, 3);
        return;
    }
#endif
    float rgb[3] = {0.0f, 0.0f, 0.0f};
    sampler.AddBilinear(x, y, rgb);
    out[0] = ToByte(rgb[0]);
    out[1] = ToByte(rgb[1]);
    out[2] = ToByte(rgb[2]);
}

// Face direction in single precision, for the resampler's inner loop.
inline void FaceDirectionF(int face, float s, float t, float d[3]) {
    switch (face) {
        case 0:
            d[0] = s, d[1] = -t, d[2] = -1;
            break;  // front
        case 1:
            d[0] = 1, d[1] = -t, d[2] = s;
            break;  // right
        case 2:
            d[0] = -s, d[1] = -t, d[2] = 1;
            break;  // back
        case 3:
            d[0] = -1, d[1] = -t, d[2] = -s;
            break;  // left
        case 4:
            d[0] = s, d[1] = 1, d[2] = -t;
            break;  // up: top edge at the back
        default:
            d[0] = s, d[1] = -1, d[2] = t;
            break;  // down: top edge at the front
    }
}

// Source coordinates (pixel centres at whole numbers) of a direction.
struct SourceMapping {
    float columnsPerRadian, rowsPerRadian, halfWidth, halfHeight;
    void Map(const float d[3], float* x, float* y) const {
        const float yaw = FastAtan2(d[0], -d[2]);
        const float pitch = FastAtan2(d[1], std::sqrt(d[0] * d[0] + d[2] * d[2]));
        *x = yaw * columnsPerRadian + halfWidth - 0.5f;
        *y = halfHeight - pitch * rowsPerRadian - 0.5f;
    }
};

// What the four side faces share for every column: on a side face the yaw of a pixel depends on
// its column alone (the face's own yaw + atan s), and cos(pitch) on 1 / sqrt(1 + s^2); so do
// the column and horizontal weights of its bicubic sample.
struct ColumnTable {
    struct Taps {
        int x0;
        int wx[4];
        float x;  // the source column itself
    };
    std::vector<float> s;              // the column's face coordinate
    std::vector<float> length;         // sqrt(1 + s^2)
    std::vector<float> inverseLength;  // 1 / sqrt(1 + s^2)
    std::vector<Taps> taps;            // face f's column i at taps[f * side + i]
    ColumnTable(int side, int border, int sourceWidth)
        : s(static_cast<size_t>(side)),
          length(s.size()),
          inverseLength(s.size()),
          taps(4 * s.size()) {
        const double span = side - 2.0 * border;
        const double columnsPerRadian = sourceWidth / (2.0 * kPi);
        for (int i = 0; i < side; ++i) {
            const double si = (2.0 * i + 1.0 - side) / span;
            const size_t c = static_cast<size_t>(i);
            s[c] = static_cast<float>(si);
            length[c] = static_cast<float>(std::sqrt(1.0 + si * si));
            inverseLength[c] = static_cast<float>(1.0 / std::sqrt(1.0 + si * si));
            for (int f = 0; f < 4; ++f) {
                // The arc tangent and the sum in single precision, as for every other sample.
                const float yaw =
                    static_cast<float>(f * kPi / 2.0) + static_cast<float>(std::atan(si));
                float x = yaw * static_cast<float>(columnsPerRadian) + sourceWidth * 0.5f - 0.5f;
                if (x >= static_cast<float>(sourceWidth))
                    x -= static_cast<float>(sourceWidth);
                Taps& t = taps[static_cast<size_t>(f) * s.size() + c];
                t.x = x;
                t.x0 = FloorInt(x);
                FixedCubicWeights(x - static_cast<float>(t.x0), t.wx);
            }
        }
    }
};

}  // namespace

// The picture and copies of it narrowed 2, 4, 8... times by averaging neighbouring columns.
// Towards the poles a face pixel spans many columns but few rows; a narrower copy turns that
// long footprint into a short one, so every face pixel needs only a handful of samples. A copy
// narrowed 2^k times is read only where 1 / cos(pitch) exceeds 2^k (the footprint's length
// over its height), so it keeps only those polar rows, with a margin for the samples' reach.
struct CubeFaceProjector::Impl {
    static constexpr size_t kMaxLevels = 12;
    const RgbImage& picture;
    int height;  // of the whole picture (the ring of a streamed one holds fewer)
    int ring;    // rows of the ring of a streamed picture, 0 for one that is there
    int side, border;
    ColumnTable columns;
    std::vector<RgbImage> narrowed;
    std::vector<SphereSampler> samplers;

    FaceProjection projection;

    Impl(const RgbImage& equirect, int faceSize, int faceBorder, int threads,
         const FaceProjection& how, Rows rows, int fullHeight)
        : picture(equirect),
          height(rows == Rows::Streamed ? fullHeight : equirect.height),
          ring(rows == Rows::Streamed && equirect.height < fullHeight ? equirect.height : 0),
          side(faceSize),
          border(faceBorder),
          columns(faceSize, faceBorder, equirect.width),
          projection(how) {
        const int h = height;
        // Rows in a ring are found by a mask: a division for every sample would cost as much
        // as the sample.
        if (ring & (ring - 1))
            throw std::length_error("a ring of rows must hold a power of two of them");
        // The most source rows a face pixel spans (at the face's centre), and so how far past
        // its own row a pixel's samples and filter taps reach.
        const double rowsPerPixel = 2.0 / std::max(1, side - 2 * border) * h / kPi;
        const int margin = 2 * static_cast<int>(std::ceil(rowsPerPixel)) + 4;
        std::vector<int> bands;
        int width = picture.width;
        while (width % 4 == 0 && width >= 16 && bands.size() < kMaxLevels) {
            width /= 2;
            const double pitch = std::acos(std::ldexp(1.0, -static_cast<int>(bands.size() + 1)));
            const int band = static_cast<int>(std::ceil(h * (0.5 - pitch / kPi))) + margin;
            bands.push_back(std::min(band, h));
        }
        narrowed.reserve(bands.size());
        samplers.reserve(bands.size() + 1);
        samplers.emplace_back(picture, h, h, ring);
        for (int band : bands) {
            const bool partial = 2 * band < h;
            const int stored = partial ? 2 * band : h;
            // A streamed picture's copy is a ring as well where its rows would not all fit in one.
            const int copyRing = ring && stored > ring ? ring : 0;
            narrowed.emplace_back(samplers.back().Width() / 2, copyRing ? copyRing : stored);
            samplers.emplace_back(narrowed.back(), h, partial ? band : h, copyRing);
        }
        if (rows == Rows::Ready) {
            for (size_t k = 0; k < narrowed.size(); ++k)
                ParallelFor(h, threads, [&](int row) { NarrowRow(k, row); });
        }
    }

    // Row `row` of the full picture in narrowed copy k, made from copy k - 1 (or the picture),
    // when copy k keeps that row.
    void NarrowRow(size_t k, int row) {
        const SphereSampler& last = samplers[k];
        const SphereSampler& next = samplers[k + 1];
        if (!next.Stores(row))
            return;
        const uint8_t* in = last.RowAt(row);
        RgbImage& image = narrowed[k];
        uint8_t* out = image.Row(next.StoredRow(row));
        for (int x = 0; x < image.width * 3; x += 3, in += 6) {
            for (int c = 0; c < 3; ++c)
                out[x + c] = static_cast<uint8_t>((in[c] + in[c + 3] + 1) >> 1);
        }
    }

    SourceRows TileRows(int face, int columnBegin, int columnEnd, int rowBegin, int rowEnd) const;

    int LevelCount() const { return static_cast<int>(samplers.size()); }
    const SphereSampler& Level(int k) const { return samplers[static_cast<size_t>(k)]; }

    // A face pixel's direction turned into the picture's own.
    void Turn(float d[3]) const {
        if (!projection.turned)
            return;
        const float(&m)[3][3] = projection.turn;
        const float x = d[0], y = d[1], z = d[2];
        d[0] = m[0][0] * x + m[0][1] * y + m[0][2] * z;
        d[1] = m[1][0] * x + m[1][1] * y + m[1][2] * z;
        d[2] = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    }

    void ResampleRow(int face, int row, int columnBegin, int columnEnd, uint8_t* out) const;
};

// Resamples columns columnBegin .. columnEnd - 1 of one row of one face.
void CubeFaceProjector::Impl::ResampleRow(int face, int row, int columnBegin, int columnEnd,
                                          uint8_t* out) const {
    const int sourceWidth = picture.width, sourceHeight = height;
    // The column table holds for the side faces of an unturned picture only.
    const bool sideFace = face < 4 && !projection.turned;
    const float singleSampleFootprint =
        projection.forViewing ? kViewingFootprint : kSingleSampleFootprint;
    const float span = static_cast<float>(side - 2 * border);
    const SourceMapping mapping = {static_cast<float>(sourceWidth / (2.0 * kPi)),
                                   static_cast<float>(sourceHeight / kPi), sourceWidth * 0.5f,
                                   sourceHeight * 0.5f};
    // Angle of one face pixel at the face centre; it shrinks towards the corners.
    const float pixelAngle = 2.0f / span;
    const float t = (2.0f * row + 1.0f - side) / span;
    // The footprint (below) is at most kSingleSampleFootprint in both directions when
    // (pixelAngle x rows per radian / limit)^2 <= r^6 and
    // (pixelAngle x columns per radian / limit)^2 <= r x horizontal^2 (squared, no division).
    const float limitV = pixelAngle * mapping.rowsPerRadian / singleSampleFootprint;
    const float limitU = pixelAngle * mapping.columnsPerRadian / singleSampleFootprint;
    const float limitV2 = limitV * limitV, limitU2 = limitU * limitU;
    const SphereSampler& full = Level(0);
    const ColumnTable::Taps* taps =
        sideFace ? columns.taps.data() + static_cast<size_t>(face) * static_cast<size_t>(side)
                 : nullptr;
    if (sideFace && projection.forViewing && limitV2 <= 1.0f && limitU2 * limitU2 <= 1.0f) {
        // Every pixel of the row passes the test below (r^2 and horizontal^2 are at least 1 on
        // a side face): one sample each, its column from the table, one arc tangent.
        const float up = -t;
        for (int i = columnBegin; i < columnEnd; ++i, out += 3) {
            const size_t c = static_cast<size_t>(i);
            const float y = mapping.halfHeight -
                            FastAtan(up * columns.inverseLength[c]) * mapping.rowsPerRadian - 0.5f;
            Bilinear(full, taps[c].x, y, out);
        }
        return;
    }
    for (int i = columnBegin; i < columnEnd; ++i, out += 3) {
        const size_t c = static_cast<size_t>(i);
        const float s = columns.s[c];
        float d[3];
        FaceDirectionF(face, s, t, d);
        Turn(d);
        const float r2 = 1.0f + s * s + t * t;
        const float horizontal2 = sideFace ? 1.0f + s * s : d[0] * d[0] + d[2] * d[2];
        const float r = std::sqrt(r2);
        if (limitV2 <= r2 * r2 * r2 && limitU2 * limitU2 <= r2 * horizontal2 * horizontal2) {
            // The common case, at full width: one bicubic sample (bilinear for viewing).
            if (sideFace) {
                // The column's taps from the table, one arc tangent for the row.
                const float y = mapping.halfHeight -
                                FastAtan(d[1] * columns.inverseLength[c]) * mapping.rowsPerRadian -
                                0.5f;
                if (projection.forViewing)
                    Bilinear(full, taps[c].x, y, out);
                else
                    full.Bicubic(taps[c].x0, taps[c].wx, y, out);
            } else {
                float x, y;
                mapping.Map(d, &x, &y);
                if (projection.forViewing)
                    Bilinear(full, x, y, out);
                else
                    full.Bicubic(x, y, out);
            }
            continue;
        }
        // Footprint of this pixel in source pixels: the picture's rows per radian vertically,
        // its columns per radian widened by 1 / cos(pitch) horizontally.
        const float angle = pixelAngle / (r * std::sqrt(r));
        const float cosPitch = (sideFace ? columns.length[c] : std::sqrt(horizontal2)) / r;
        const float footprintV = angle * mapping.rowsPerRadian;
        float footprintU = angle * mapping.columnsPerRadian / std::max(cosPitch, 1e-6f);
        // The narrowest copy in which the footprint is no longer than twice its height.
        int level = 0;
        while (level + 1 < LevelCount() && footprintU > 2.0f * std::max(footprintV, 1.0f)) {
            footprintU *= 0.5f;
            ++level;
        }
        const SphereSampler& sampler = Level(level);
        const float scale = 1.0f / static_cast<float>(1 << level);
        const float footprint = std::max(footprintU, footprintV);
        if (footprint <= singleSampleFootprint) {
            float x, y;
            mapping.Map(d, &x, &y);
            if (projection.forViewing)
                Bilinear(sampler, (x + 0.5f) * scale - 0.5f, y, out);
            else
                sampler.Bicubic((x + 0.5f) * scale - 0.5f, y, out);
            continue;
        }
        // A grid of n x n rays over the pixel, each mapped exactly.
        const int n = std::min(kMaxFootprintSamples, static_cast<int>(std::ceil(footprint)));
        float rgb[3] = {0.0f, 0.0f, 0.0f};
        const float step = 1.0f / static_cast<float>(n);
        for (int b = 0; b < n; ++b) {
            const float tb = (2.0f * (row + (b + 0.5f) * step) - side) / span;
            for (int a = 0; a < n; ++a) {
                const float sa = (2.0f * (i + (a + 0.5f) * step) - side) / span;
                float e[3], x, y;
                FaceDirectionF(face, sa, tb, e);
                Turn(e);
                mapping.Map(e, &x, &y);
                sampler.AddBilinear((x + 0.5f) * scale - 0.5f, y, rgb);
            }
        }
        const float mean = step * step;
        out[0] = ToByte(rgb[0] * mean);
        out[1] = ToByte(rgb[1] * mean);
        out[2] = ToByte(rgb[2] * mean);
    }
}

CubeFaceProjector::CubeFaceProjector(const RgbImage& equirect, int faceSize, int border,
                                     int threads, const FaceProjection& projection, Rows rows,
                                     int fullHeight)
    : impl_(std::make_unique<Impl>(equirect, faceSize, border, threads, projection, rows,
                                   fullHeight)) {}

// How far apart the points of a rectangle's outline are taken, in face pixels.
constexpr int kOutlineStep = 4;

// The most picture rows one face pixel spans: its angle at the face's centre, where it is
// largest.
double RowsPerFacePixel(int side, int border, int height) {
    return 2.0 / std::max(1, side - 2 * border) * height / kPi;
}

// What the rows found on a rectangle's outline may miss: pitch between two of its points,
// and the reach of the filters past a sample's own row (bicubic: one above, two below).
int OutlineMargin(int side, int border, int height) {
    return static_cast<int>(std::ceil(kOutlineStep * RowsPerFacePixel(side, border, height))) + 3;
}

// The highest and lowest points of a rectangle on the sphere lie on its outline, unless it
// holds one of the picture's poles: the outline is followed every few pixels, in the
// resampler's own single precision.
SourceRows CubeFaceProjector::Impl::TileRows(int face, int columnBegin, int columnEnd, int rowBegin,
                                             int rowEnd) const {
    const int h = height;
    const float span = static_cast<float>(side - 2 * border);
    const float rowsPerRadian = static_cast<float>(h / kPi);
    float highest = static_cast<float>(h), lowest = 0.0f;
    auto reach = [&](int x, int y) {
        float d[3];
        FaceDirectionF(face, (2.0f * static_cast<float>(x) - static_cast<float>(side)) / span,
                       (2.0f * static_cast<float>(y) - static_cast<float>(side)) / span, d);
        Turn(d);
        const float row = static_cast<float>(h) * 0.5f -
                          FastAtan2(d[1], std::sqrt(d[0] * d[0] + d[2] * d[2])) * rowsPerRadian;
        highest = std::min(highest, row);
        lowest = std::max(lowest, row);
    };
    for (int x = columnBegin;; x = std::min(x + kOutlineStep, columnEnd)) {
        reach(x, rowBegin);
        reach(x, rowEnd);
        if (x == columnEnd)
            break;
    }
    for (int y = rowBegin;; y = std::min(y + kOutlineStep, rowEnd)) {
        reach(columnBegin, y);
        reach(columnEnd, y);
        if (y == rowEnd)
            break;
    }
    const int margin = OutlineMargin(side, border, h);
    SourceRows rows;
    rows.first = std::max(0, static_cast<int>(std::floor(highest)) - margin);
    rows.last = std::min(h - 1, static_cast<int>(std::ceil(lowest)) + margin);
    // The face directions the picture's poles come from: plus and minus row 1 of the turn, a
    // rotation.
    const float(&m)[3][3] = projection.turn;
    for (const double sign : {1.0, -1.0}) {
        const double pole[3] = {sign * m[1][0], sign * m[1][1], sign * m[1][2]};
        double s, t;
        if (DirectionToFace(pole, &s, &t) != face)
            continue;
        const double x = border + (s + 1.0) * 0.5 * (side - 2.0 * border);
        const double y = border + (t + 1.0) * 0.5 * (side - 2.0 * border);
        if (x >= columnBegin - kOutlineStep && x <= columnEnd + kOutlineStep &&
            y >= rowBegin - kOutlineStep && y <= rowEnd + kOutlineStep) {
            if (sign > 0)
                rows.first = 0;
            else
                rows.last = h - 1;
        }
    }
    return rows;
}

int TileRowSpanBound(int faceSize, int border, int height, int tile) {
    // The outline's points lie within the tile's diagonal (and a step beyond it, near a pole).
    const double reach =
        (tile * std::sqrt(2.0) + 2 * kOutlineStep) * RowsPerFacePixel(faceSize, border, height);
    return static_cast<int>(std::ceil(reach)) + 2 * OutlineMargin(faceSize, border, height) + 1;
}

SourceRows CubeFaceProjector::RowsRead(int face, int columnBegin, int columnEnd, int rowBegin,
                                       int rowEnd) const {
    return impl_->TileRows(face, columnBegin, columnEnd, rowBegin, rowEnd);
}

void CubeFaceProjector::PrepareRows(int begin, int end) {
    for (size_t k = 0; k < impl_->narrowed.size(); ++k)
        for (int row = begin; row < end; ++row)
            impl_->NarrowRow(k, row);
}

CubeFaceProjector::~CubeFaceProjector() = default;

int CubeFaceProjector::FaceSize() const {
    return impl_->side;
}

void CubeFaceProjector::ProjectRows(int face, int rowBegin, int rowEnd, uint8_t* out,
                                    size_t pitch) const {
    ProjectRect(face, 0, impl_->side, rowBegin, rowEnd, out, pitch);
}

void CubeFaceProjector::ProjectRect(int face, int columnBegin, int columnEnd, int rowBegin,
                                    int rowEnd, uint8_t* out, size_t pitch) const {
    for (int row = rowBegin; row < rowEnd; ++row, out += pitch)
        impl_->ResampleRow(face, row, columnBegin, columnEnd, out);
}

namespace {

// Bilinear from a face image at continuous pixel coordinates (X, Y), edges clamped.
void SampleFace(const RgbImage& face, double X, double Y, double rgb[3]) {
    const double x = std::clamp(X - 0.5, 0.0, face.width - 1.0);
    const double y = std::clamp(Y - 0.5, 0.0, face.height - 1.0);
    const int x0 = std::min(static_cast<int>(x), face.width - 2 < 0 ? 0 : face.width - 2);
    const int y0 = std::min(static_cast<int>(y), face.height - 2 < 0 ? 0 : face.height - 2);
    const int x1 = std::min(x0 + 1, face.width - 1), y1 = std::min(y0 + 1, face.height - 1);
    const double ax = x - x0, ay = y - y0;
    const uint8_t* p00 = face.Row(y0) + 3 * x0;
    const uint8_t* p10 = face.Row(y0) + 3 * x1;
    const uint8_t* p01 = face.Row(y1) + 3 * x0;
    const uint8_t* p11 = face.Row(y1) + 3 * x1;
    for (int c = 0; c < 3; ++c) {
        const double top = p00[c] + ax * (p10[c] - p00[c]);
        const double bottom = p01[c] + ax * (p11[c] - p01[c]);
        rgb[c] = top + ay * (bottom - top);
    }
}

}  // namespace

void FaceDirection(int face, double s, double t, double d[3]) {
    switch (face) {
        case 0:
            d[0] = s, d[1] = -t, d[2] = -1;
            break;
        case 1:
            d[0] = 1, d[1] = -t, d[2] = s;
            break;
        case 2:
            d[0] = -s, d[1] = -t, d[2] = 1;
            break;
        case 3:
            d[0] = -1, d[1] = -t, d[2] = -s;
            break;
        case 4:
            d[0] = s, d[1] = 1, d[2] = -t;
            break;
        default:
            d[0] = s, d[1] = -1, d[2] = t;
            break;
    }
}

int DirectionToFace(const double d[3], double* s, double* t) {
    const double ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    if (az >= ax && az >= ay) {
        if (d[2] < 0) {  // front
            *s = d[0] / az;
            *t = -d[1] / az;
            return 0;
        }
        *s = -d[0] / az;  // back
        *t = -d[1] / az;
        return 2;
    }
    if (ax >= ay) {
        if (d[0] > 0) {  // right
            *s = d[2] / ax;
            *t = -d[1] / ax;
            return 1;
        }
        *s = -d[2] / ax;  // left
        *t = -d[1] / ax;
        return 3;
    }
    if (d[1] > 0) {  // up
        *s = d[0] / ay;
        *t = -d[2] / ay;
        return 4;
    }
    *s = d[0] / ay;  // down
    *t = d[2] / ay;
    return 5;
}

void DirectionToYawPitch(const double d[3], double* yaw, double* pitch) {
    *yaw = std::atan2(d[0], -d[2]) * kDegreesPerRadian;
    *pitch = std::atan2(d[1], std::hypot(d[0], d[2])) * kDegreesPerRadian;
}

void TurnRay(double yaw, double pitch, const double ray[3], double d[3]) {
    const double p = pitch / kDegreesPerRadian, w = yaw / kDegreesPerRadian;
    const double y1 = ray[1] * std::cos(p) - ray[2] * std::sin(p);
    const double z1 = ray[1] * std::sin(p) + ray[2] * std::cos(p);
    d[0] = ray[0] * std::cos(w) - z1 * std::sin(w);
    d[1] = y1;
    d[2] = z1 * std::cos(w) + ray[0] * std::sin(w);
}

double FaceAngleOfView(int side, double border) {
    return 2.0 * std::atan(side / (side - 2.0 * border)) * kDegreesPerRadian;
}

std::vector<RgbImage> EquirectToCubeFaces(
    const RgbImage& equirect, int faceSize, int border, int threads,
    const std::function<void(int face, const RgbImage& image)>& faceDone,
    const FaceProjection& projection) {
    std::vector<RgbImage> faces;
    for (int f = 0; f < 6; ++f)
        faces.emplace_back(faceSize, faceSize);
    const CubeFaceProjector projector(equirect, faceSize, border, threads, projection);
    // Rows are handed out face by face, so the faces are finished one after the other.
    std::atomic<int> rowsDone[6] = {};
    ParallelFor(6 * faceSize, threads, [&](int k) {
        const int face = k / faceSize, row = k % faceSize;
        RgbImage& image = faces[static_cast<size_t>(face)];
        projector.ProjectRows(face, row, row + 1, image.Row(row), 0);
        if (++rowsDone[face] == faceSize && faceDone)
            faceDone(face, image);
    });
    return faces;
}

RgbImage ShrinkImage(const RgbImage& image, int factor) {
    if (factor <= 1)
        return image;
    RgbImage out(image.width / factor, image.height / factor);
    const int area = factor * factor;
    for (int y = 0; y < out.height; ++y) {
        uint8_t* o = out.Row(y);
        for (int x = 0; x < out.width; ++x, o += 3) {
            int sum[3] = {0, 0, 0};
            for (int j = 0; j < factor; ++j) {
                const uint8_t* p = image.Row(y * factor + j) + 3 * x * factor;
                for (int i = 0; i < factor; ++i, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<uint8_t>((sum[c] + area / 2) / area);
        }
    }
    return out;
}

RgbImage RenderCubeView(const std::vector<RgbImage>& faces, double border, double yaw, double pitch,
                        double fov, int width, int height, int samples) {
    RgbImage view(width, height);
    RenderCubeViewRows(faces, border / faces[0].width, yaw, pitch, fov, samples, 0.0, 0, height,
                       &view);
    return view;
}

void RenderCubeViewRows(const std::vector<RgbImage>& faces, double borderFraction, double yaw,
                        double pitch, double fov, int samples, double pixelShift, int rowBegin,
                        int rowEnd, RgbImage* view) {
    const int width = view->width, height = view->height;
    const double aspect = static_cast<double>(height) / width;
    const double halfY = std::tan(aspect * fov / kDegreesPerRadian / 2.0);
    const double halfX = halfY / aspect;
    for (int py = rowBegin; py < rowEnd; ++py) {
        uint8_t* out = view->Row(py);
        for (int px = 0; px < width; ++px, out += 3) {
            double sum[3] = {0, 0, 0};
            for (int b = 0; b < samples; ++b) {
                for (int a = 0; a < samples; ++a) {
                    const double nx = 2.0 * (px + pixelShift + (a + 0.5) / samples) / width - 1.0;
                    const double ny = 1.0 - 2.0 * (py + pixelShift + (b + 0.5) / samples) / height;
                    const double ray[3] = {nx * halfX, ny * halfY, -1.0};
                    double d[3], s, t, rgb[3];
                    TurnRay(yaw, pitch, ray, d);
                    const RgbImage& face = faces[static_cast<size_t>(DirectionToFace(d, &s, &t))];
                    const double border = borderFraction * face.width;
                    const double span = face.width - 2.0 * border;
                    SampleFace(face, border + (s + 1.0) * 0.5 * span,
                               border + (t + 1.0) * 0.5 * span, rgb);
                    sum[0] += rgb[0];
                    sum[1] += rgb[1];
                    sum[2] += rgb[2];
                }
            }
            const double scale = 1.0 / (samples * samples);
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(std::lround(std::clamp(sum[c] * scale, 0.0, 255.0)));
        }
    }
}

}  // namespace zelvo

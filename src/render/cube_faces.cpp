// Cube faces as pictures: the face geometry of the viewer's cube, the equirectangular-to-cube
// resampler (every core, one row of one face at a time) and the CPU view of a cube that makes
// a panorama's thumbnail.
#include "render/cube_faces.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "render/projection.h"

namespace zelvo {

namespace {

// Faces whose pixels span at most this many source pixels take one bicubic sample; larger
// footprints (towards the poles, where the picture's rows crowd together) are averaged.
constexpr float kSingleSampleFootprint = 1.5f;
constexpr int kMaxFootprintSamples = 8;

uint8_t ToByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
}

// Catmull-Rom weights for a fraction f in [0, 1).
void CubicWeights(float f, float w[4]) {
    const float f2 = f * f, f3 = f2 * f;
    w[0] = 0.5f * (-f3 + 2.0f * f2 - f);
    w[1] = 0.5f * (3.0f * f3 - 5.0f * f2 + 2.0f);
    w[2] = 0.5f * (-3.0f * f3 + 4.0f * f2 + f);
    w[3] = 0.5f * (f3 - f2);
}

// Reads an equirectangular picture as the sphere it shows: columns wrap around, and a row past
// a pole continues on the other side of it (half a turn away).
class SphereSampler {
  public:
    explicit SphereSampler(const RgbImage& image)
        : image_(image), w_(image.width), h_(image.height) {}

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
        return image_.pixels.data() + (static_cast<size_t>(row) * w_ + column) * 3;
    }

    // Bicubic at pixel-index coordinates (x, y): pixel centres at whole numbers.
    void Bicubic(float x, float y, float rgb[3]) const {
        const float fx = std::floor(x), fy = std::floor(y);
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        float wx[4], wy[4];
        CubicWeights(x - fx, wx);
        CubicWeights(y - fy, wy);
        float acc[3] = {0, 0, 0};
        const bool inside = x0 >= 1 && x0 + 2 < w_ && y0 >= 1 && y0 + 2 < h_;
        for (int j = 0; j < 4; ++j) {
            float row[3] = {0, 0, 0};
            if (inside) {
                const uint8_t* p = Pixel(x0 - 1, y0 - 1 + j);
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
        rgb[0] = acc[0];
        rgb[1] = acc[1];
        rgb[2] = acc[2];
    }

    // Bilinear at pixel-index coordinates, added to `rgb`.
    void AddBilinear(float x, float y, float rgb[3]) const {
        const float fx = std::floor(x), fy = std::floor(y);
        const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
        const float ax = x - fx, ay = y - fy;
        const uint8_t* p00 = Pixel(x0, y0);
        const uint8_t* p10 = Pixel(x0 + 1, y0);
        const uint8_t* p01 = Pixel(x0, y0 + 1);
        const uint8_t* p11 = Pixel(x0 + 1, y0 + 1);
        for (int c = 0; c < 3; ++c) {
            const float top = p00[c] + ax * (p10[c] - p00[c]);
            const float bottom = p01[c] + ax * (p11[c] - p01[c]);
            rgb[c] += top + ay * (bottom - top);
        }
    }

  private:
    const RgbImage& image_;
    int w_, h_;
};

// Face direction in single precision, for the resampler's inner loop.
void FaceDirectionF(int face, float s, float t, float d[3]) {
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

// The picture and copies of it narrowed 2, 4, 8... times by averaging neighbouring columns.
// Towards the poles a face pixel spans many columns but few rows; a narrower copy turns that
// long footprint into a short one, so every face pixel needs only a handful of samples.
class NarrowedPictures {
  public:
    explicit NarrowedPictures(const RgbImage& picture) {
        const RgbImage* last = &picture;
        while (last->width % 4 == 0 && last->width >= 16 && narrowed_.size() < kMaxLevels) {
            RgbImage next(last->width / 2, last->height);
            ParallelFor(next.height, 0, [&](int y) {
                const uint8_t* in = last->Row(y);
                uint8_t* out = next.Row(y);
                for (int x = 0; x < next.width * 3; x += 3, in += 6) {
                    for (int c = 0; c < 3; ++c)
                        out[x + c] = static_cast<uint8_t>((in[c] + in[c + 3] + 1) >> 1);
                }
            });
            narrowed_.push_back(std::move(next));
            last = &narrowed_.back();
        }
        // Made once every copy is in place: the samplers hold references.
        samplers_.emplace_back(picture);
        for (const RgbImage& level : narrowed_)
            samplers_.emplace_back(level);
    }
    NarrowedPictures(const NarrowedPictures&) = delete;
    NarrowedPictures& operator=(const NarrowedPictures&) = delete;
    int LevelCount() const { return static_cast<int>(samplers_.size()); }
    const SphereSampler& Level(int k) const { return samplers_[static_cast<size_t>(k)]; }

  private:
    static constexpr size_t kMaxLevels = 12;
    std::vector<RgbImage> narrowed_;
    std::vector<SphereSampler> samplers_;
};

// Source coordinates (pixel centres at whole numbers) of a direction.
struct SourceMapping {
    float columnsPerRadian, rowsPerRadian, halfWidth, halfHeight;
    void Map(const float d[3], float* x, float* y) const {
        const float yaw = std::atan2(d[0], -d[2]);
        const float pitch = std::atan2(d[1], std::sqrt(d[0] * d[0] + d[2] * d[2]));
        *x = yaw * columnsPerRadian + halfWidth - 0.5f;
        *y = halfHeight - pitch * rowsPerRadian - 0.5f;
    }
};

// What the four side faces share for every column: on a side face the yaw of a pixel depends on
// its column alone (the face's own yaw + atan s), and cos(pitch) on 1 / sqrt(1 + s^2).
struct ColumnTable {
    std::vector<float> yawOffset;      // atan s
    std::vector<float> inverseLength;  // 1 / sqrt(1 + s^2)
    ColumnTable(int side, int border)
        : yawOffset(static_cast<size_t>(side)), inverseLength(yawOffset.size()) {
        const double span = side - 2.0 * border;
        for (int i = 0; i < side; ++i) {
            const double s = (2.0 * i + 1.0 - side) / span;
            yawOffset[static_cast<size_t>(i)] = static_cast<float>(std::atan(s));
            inverseLength[static_cast<size_t>(i)] =
                static_cast<float>(1.0 / std::sqrt(1.0 + s * s));
        }
    }
};

// Resamples one row of one face.
void ResampleRow(const NarrowedPictures& pictures, const ColumnTable& columns, int sourceWidth,
                 int sourceHeight, int face, int row, int side, int border, uint8_t* out) {
    const bool sideFace = face < 4;
    const float faceYaw = static_cast<float>(face * kPi / 2.0);
    const float span = static_cast<float>(side - 2 * border);
    const SourceMapping mapping = {static_cast<float>(sourceWidth / (2.0 * kPi)),
                                   static_cast<float>(sourceHeight / kPi), sourceWidth * 0.5f,
                                   sourceHeight * 0.5f};
    // Angle of one face pixel at the face centre; it shrinks towards the corners.
    const float pixelAngle = 2.0f / span;
    const float t = (2.0f * row + 1.0f - side) / span;
    for (int i = 0; i < side; ++i, out += 3) {
        const float s = (2.0f * i + 1.0f - side) / span;
        float d[3];
        FaceDirectionF(face, s, t, d);
        const float r2 = 1.0f + s * s + t * t;
        const float r = std::sqrt(r2);
        // Footprint of this pixel in source pixels: the picture's rows per radian vertically,
        // its columns per radian widened by 1 / cos(pitch) horizontally.
        const float angle = pixelAngle / (r * std::sqrt(r));
        const float horizontal = sideFace ? 1.0f / columns.inverseLength[static_cast<size_t>(i)]
                                          : std::sqrt(d[0] * d[0] + d[2] * d[2]);
        const float cosPitch = horizontal / r;
        const float footprintV = angle * mapping.rowsPerRadian;
        float footprintU = angle * mapping.columnsPerRadian / std::max(cosPitch, 1e-6f);
        // The narrowest copy in which the footprint is no longer than twice its height.
        int level = 0;
        while (level + 1 < pictures.LevelCount() &&
               footprintU > 2.0f * std::max(footprintV, 1.0f)) {
            footprintU *= 0.5f;
            ++level;
        }
        const SphereSampler& sampler = pictures.Level(level);
        const float scale = 1.0f / static_cast<float>(1 << level);
        const float footprint = std::max(footprintU, footprintV);
        float rgb[3];
        if (footprint <= kSingleSampleFootprint) {
            float x, y;
            if (sideFace) {
                // One arc tangent instead of two, and the column kept inside the picture.
                const size_t c = static_cast<size_t>(i);
                x = (faceYaw + columns.yawOffset[c]) * mapping.columnsPerRadian +
                    mapping.halfWidth - 0.5f;
                if (x >= static_cast<float>(sourceWidth))
                    x -= static_cast<float>(sourceWidth);
                y = mapping.halfHeight -
                    std::atan(d[1] * columns.inverseLength[c]) * mapping.rowsPerRadian - 0.5f;
            } else {
                mapping.Map(d, &x, &y);
            }
            sampler.Bicubic((x + 0.5f) * scale - 0.5f, y, rgb);
        } else {
            // A grid of n x n rays over the pixel, each mapped exactly.
            const int n = std::min(kMaxFootprintSamples, static_cast<int>(std::ceil(footprint)));
            rgb[0] = rgb[1] = rgb[2] = 0.0f;
            for (int b = 0; b < n; ++b) {
                const float tb = (2.0f * (row + (b + 0.5f) / n) - side) / span;
                for (int a = 0; a < n; ++a) {
                    const float sa = (2.0f * (i + (a + 0.5f) / n) - side) / span;
                    float e[3], x, y;
                    FaceDirectionF(face, sa, tb, e);
                    mapping.Map(e, &x, &y);
                    sampler.AddBilinear((x + 0.5f) * scale - 0.5f, y, rgb);
                }
            }
            const float mean = 1.0f / static_cast<float>(n * n);
            rgb[0] *= mean;
            rgb[1] *= mean;
            rgb[2] *= mean;
        }
        out[0] = ToByte(rgb[0]);
        out[1] = ToByte(rgb[1]);
        out[2] = ToByte(rgb[2]);
    }
}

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
    const std::function<void(int face, const RgbImage& image)>& faceDone) {
    std::vector<RgbImage> faces;
    for (int f = 0; f < 6; ++f)
        faces.emplace_back(faceSize, faceSize);
    const NarrowedPictures pictures(equirect);
    const ColumnTable columns(faceSize, border);
    // Rows are handed out face by face, so the faces are finished one after the other.
    std::atomic<int> rowsDone[6] = {};
    ParallelFor(6 * faceSize, threads, [&](int k) {
        const int face = k / faceSize, row = k % faceSize;
        ResampleRow(pictures, columns, equirect.width, equirect.height, face, row, faceSize, border,
                    faces[static_cast<size_t>(face)].Row(row));
        if (++rowsDone[face] == faceSize && faceDone)
            faceDone(face, faces[static_cast<size_t>(face)]);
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

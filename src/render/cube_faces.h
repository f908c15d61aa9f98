// The cube's faces as pictures: which direction each face pixel looks at (the viewer's tile
// geometry, with the border the tiles trim off every face image), resampling an
// equirectangular picture into the six faces, and a view of the cube drawn on the CPU (the
// thumbnail of a ".360" file). Used by the authoring tool; no platform call.
//
// Directions: the camera at yaw 0, pitch 0 looks along -z, +x is to the right, +y up. Face
// coordinates (s, t) run from -1 to 1 across the cube face, s to the right and t downwards in
// the face image; a face image of side S shows pixels border .. S - border on the cube face.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace zelvo {

// Tightly packed RGB pixels, rows top to bottom.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    RgbImage() = default;
    RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3) {}
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width * 3; }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * 3; }
};

// Runs `allocate`, which makes pictures whose sizes come from a file: false when the memory is
// not there (bad_alloc) or a size is past what a vector can hold (length_error).
template <typename Allocate>
bool Allocated(Allocate&& allocate) {
    try {
        allocate();
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return false;
}

// Runs work(k) for k = 0 .. count - 1 on `threads` threads (0: every core). Where a thread
// cannot be started (a tight address-space limit, as sandboxes set), the threads already
// running, and the calling one, do the work.
template <typename Work>
void ParallelFor(int count, int threads, Work work) {
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min(threads, count);
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int k = next++; k < count; k = next++)
            work(k);
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    worker();
    for (std::thread& t : pool)
        t.join();
}

// The (unnormalised) direction of face coordinates (s, t) on a face in file order (front,
// right, back, left, up, down).
void FaceDirection(int face, double s, double t, double direction[3]);
// The face a direction falls on, with its face coordinates.
int DirectionToFace(const double direction[3], double* s, double* t);

// Yaw and pitch in degrees of a direction, as the equirectangular picture and the camera use
// them (yaw 0 straight ahead, growing to the right; pitch 90 at the zenith).
void DirectionToYawPitch(const double direction[3], double* yaw, double* pitch);
// The direction a camera at (yaw, pitch) gives a ray (x, y, -1) of its own space: the turn of
// the tile geometry, pitch about x first, then yaw about y.
void TurnRay(double yaw, double pitch, const double ray[3], double direction[3]);

// Angle of view across a face image of side `side` that carries `border` pixels on each side.
double FaceAngleOfView(int side, double border);

// How faces are made from an equirectangular picture. `turn` (rows of a rotation) takes the
// direction a face pixel looks at to the direction in the picture that it shows: a camera that
// was tilted is levelled, or another heading brought to yaw 0. `forViewing` takes one bilinear
// sample where a face pixel spans up to kViewingFootprint source pixels, instead of a bicubic
// one up to 1.5 and an average of its footprint beyond: the same picture to the eye (about 50
// dB from the packer's faces on photographs), at 0.4 to 0.6 of the processor time, for faces
// that are shown and never stored.
struct FaceProjection {
    float turn[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool turned = false;
    bool forViewing = false;
};
inline constexpr float kViewingFootprint = 2.6f;

// The six faces (file order) of an equirectangular picture (width = 2 x height), each
// `faceSize` square with `border` pixels beyond the cube's edge, so that each covers
// FaceAngleOfView. Bicubic where a face pixel is no larger than a source pixel, an average of
// samples over the pixel's footprint where it is (towards the poles). `threads` 0 = every core.
// `faceDone`, when given, is called (on a worker thread) as soon as each face is complete, so
// that a caller can start encoding it while the others are still being made.
std::vector<RgbImage> EquirectToCubeFaces(
    const RgbImage& equirect, int faceSize, int border, int threads = 0,
    const std::function<void(int face, const RgbImage& image)>& faceDone = nullptr,
    const FaceProjection& projection = {});

// The rows of a picture that some pixels of a face read, first and last.
struct SourceRows {
    int first = 0, last = 0;
};

// Projects an equirectangular picture (width = 2 x height) into cube faces of one size with
// `border` pixels beyond the cube's edge, any rows of any face at a time and from any number of
// threads at once: what the constructor prepares (narrowed copies of the polar rows, on
// `threads` threads, 0 = every core) is only read afterwards. The picture must outlive the
// projector. The same resampling as EquirectToCubeFaces, which uses it.
class CubeFaceProjector {
  public:
    // Ready: the picture's pixels are there. Streamed: `equirect` is a ring of the rows of a
    // picture of `fullHeight` rows (row r at r % equirect.height, a power of two; all of them
    // when the ring is as high), which arrive after the constructor (a decode row by row).
    // PrepareRows must run for every row, once and in order, while it is in the ring and before
    // anything that reads it (RowsRead) is projected; a row may leave the ring only once nothing
    // that reads it is still to be projected.
    enum class Rows { Ready, Streamed };
    CubeFaceProjector(const RgbImage& equirect, int faceSize, int border, int threads = 0,
                      const FaceProjection& projection = {}, Rows rows = Rows::Ready,
                      int fullHeight = 0);
    ~CubeFaceProjector();
    CubeFaceProjector(const CubeFaceProjector&) = delete;
    CubeFaceProjector& operator=(const CubeFaceProjector&) = delete;
    int FaceSize() const;
    // Rows rowBegin .. rowEnd - 1 of face `face` (file order), one every `pitch` bytes from
    // `out`, 3 bytes a pixel in the picture's own channel order.
    void ProjectRows(int face, int rowBegin, int rowEnd, uint8_t* out, size_t pitch) const;
    // The same for columns columnBegin .. columnEnd - 1 of those rows, `out` at the first.
    void ProjectRect(int face, int columnBegin, int columnEnd, int rowBegin, int rowEnd,
                     uint8_t* out, size_t pitch) const;
    // The rows of the picture that those pixels read (with the reach of the filters).
    SourceRows RowsRead(int face, int columnBegin, int columnEnd, int rowBegin, int rowEnd) const;
    // Rows begin .. end - 1 of the picture have arrived: what is made from them is made.
    void PrepareRows(int begin, int end);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The most rows of a picture of `height` rows that RowsRead gives for a square of `tile`
// pixels on faces of `faceSize`: what a ring must hold beside the rows being decoded.
int TileRowSpanBound(int faceSize, int border, int height, int tile);

// Box reduction by an integer factor (the last partial rows and columns are dropped).
RgbImage ShrinkImage(const RgbImage& image, int factor);

// A width x height view of the cube faces (file order, all of one side, each carrying `border`
// pixels in its own pixel units) from a camera at (yaw, pitch) with horizontal field of view
// `fov` degrees, projected as the viewer does (vertical field of view = height / width x fov),
// each pixel the average of `samples` x `samples` rays.
RgbImage RenderCubeView(const std::vector<RgbImage>& faces, double border, double yaw, double pitch,
                        double fov, int width, int height, int samples = 4);

// The same into the rows [rowBegin, rowEnd) of `view` (already of the view's size), so that
// callers can draw bands of one view on several threads. The border is given as a fraction of
// the side, so faces may differ in side (decoded at different scales); a face that the view
// does not reach may be empty. `pixelShift` moves every ray by that part of a pixel right and
// down: 0.5 lands the picture where the viewer's OpenGL device puts its pixels.
void RenderCubeViewRows(const std::vector<RgbImage>& faces, double borderFraction, double yaw,
                        double pitch, double fov, int samples, double pixelShift, int rowBegin,
                        int rowEnd, RgbImage* view);

}  // namespace zelvo

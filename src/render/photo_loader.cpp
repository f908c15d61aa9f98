// A panorama photo through the panorama loader: the photo is read, decoded and placed once on
// a worker thread while a low-resolution cube goes through the loader first, so that the photo
// is on screen long before its full decode ends; frames and the progress bar run until the
// decode is done, and the loader then replaces the low-resolution faces with the full ones,
// which its own workers project from the decoded picture straight into their face buffers.
//
// The quickest first light the file allows: the thumbnail it carries (EXIF or JFIF), else the
// DC scans of a progressive photo, else a DCT-scaled decode (1/8 of an 8192-pixel photo still
// costs half its full decode, since the entropy decoding dominates; a small photo gets no
// first light of its own).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "render/face_source.h"
#include "render/panorama_file.h"
#include "render/photo.h"

namespace zelvo {

namespace {

// The low-resolution panorama has at most this many pixels (1024 x 512: faces of 256).
constexpr int64_t kPreviewPixels = 1024 * 512;
// Photos of at most this many pixels decode fast enough that a first light of their own only
// delays them, unless they carry a thumbnail.
constexpr int64_t kNoPreviewPixels = 2048 * 1024;
// Parts of the progress bar: the first light, the wait for the decode, the full faces.
constexpr int32_t kPreviewProgress = 10;
constexpr int32_t kWaitedProgress = 60;

// The faces of the first light, or none when the photo has no quick source worth it.
std::vector<RgbImage> PreviewFaces(const std::vector<uint8_t>& bytes, const PhotoInfo& info,
                                   int maxSide) {
    std::vector<RgbImage> faces;
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = kPreviewPixels;
    limits.maxFaceSide = maxSide;
    limits.bgr = true;
    std::string error;
    PhotoInfo small;
    if (CarriedThumbnailAsPhoto(bytes.data(), info, &small)) {
        const PhotoThumbnail& t = info.header.thumbnail;
        if (MakePhotoFaces(bytes.data() + t.offset, t.length, small, limits, &faces, &error))
            return faces;
    }
    if (int64_t{info.header.width} * info.header.height <= kNoPreviewPixels)
        return {};
    // A progressive photo's DC scans: its first scans, a small part of the file, at 1/8.
    if (const size_t end = PhotoDcScansEnd(bytes.data(), bytes.size())) {
        // Without room for the copy, the scaled decode of the whole file below.
        bool made = false;
        Allocated([&] {
            std::vector<uint8_t> dc(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(end));
            dc.push_back(0xFF);
            dc.push_back(0xD9);
            PhotoDecodeLimits smallest = limits;
            smallest.maxPanoramaPixels = 1;  // nothing fits: the smallest scale is taken
            made = MakePhotoFaces(dc.data(), dc.size(), info, smallest, &faces, &error);
        });
        if (made)
            return faces;
    }
    if (!MakePhotoFaces(bytes.data(), bytes.size(), info, limits, &faces, &error))
        return {};
    return faces;
}

// The full faces, each projected from the decoded panorama straight into the pipeline's face
// buffer by the worker that obtains it: no face is held anywhere else. Six faces are far fewer
// than the cores, so one face at a time is projected on every core, the lowest waiting first:
// the faces are ready one after the other in the order they are shown, each dithered and
// uploaded while the next ones are made.
class ProjectedFaceSource final : public FaceSource {
  public:
    explicit ProjectedFaceSource(const CubeFaceProjector& projector) : projector_(projector) {}
    int32_t SideHint(int) const override { return projector_.FaceSize(); }
    FaceStatus Obtain(int k, DecodedImage* image, std::string* = nullptr) const override {
        const int side = projector_.FaceSize();
        const FaceStatus status = SizeFaceBuffer(side, image);
        if (status != FaceStatus::Decoded)
            return status;
        {
            std::unique_lock<std::mutex> hold(lock_);
            waiting_.insert(k);
            turn_.wait(hold, [&] { return !busy_ && *waiting_.begin() == k; });
            waiting_.erase(waiting_.begin());
            busy_ = true;
        }
        const int bands = std::max(1, side / kBandRows);
        const size_t pitch = static_cast<size_t>(image->Pitch());
        uint8_t* pixels = image->pixels.data();
        ParallelFor(bands, 0, [&](int band) {
            const int first = static_cast<int>(int64_t{side} * band / bands);
            const int end = static_cast<int>(int64_t{side} * (band + 1) / bands);
            projector_.ProjectRows(k, first, end, pixels + pitch * static_cast<size_t>(first),
                                   pitch);
        });
        {
            std::lock_guard<std::mutex> hold(lock_);
            busy_ = false;
        }
        turn_.notify_all();
        return FaceStatus::Decoded;
    }

  private:
    static constexpr int kBandRows = 16;
    const CubeFaceProjector& projector_;
    mutable std::mutex lock_;
    mutable std::condition_variable turn_;
    mutable std::multiset<int> waiting_;  // faces waiting for the cores
    mutable bool busy_ = false;           // a face is being projected
};

}  // namespace

int View360::LoadPhotoSurfaces(const char* name) {
    const std::string path = name;  // the loader may rewrite the record `name` lives in
    std::vector<uint8_t> bytes;
    PhotoInfo info;
    std::string error;
    if (!ReadPhotoFile(path.c_str(), &bytes, &error)) {
        ReportUnshownPanorama(path.c_str(), error);
        return 1;
    }
    if (!InspectPhoto(bytes.data(), bytes.size(), &info, &error)) {
        // A sound JPEG that fails here is a photo of another shape: no panorama at all.
        PhotoHeader header;
        std::string damage;
        ReportUnshownPanorama(path.c_str(), error,
                              ReadPhotoHeader(bytes.data(), bytes.size(), &header, &damage));
        return 1;
    }
    const gfx::DeviceCaps& caps = renderDevice.caps;
    uint32_t maxSide = caps.maxTextureWidth;
    if (caps.maxTextureHeight > 0 && (maxSide == 0 || caps.maxTextureHeight < maxSide))
        maxSide = caps.maxTextureHeight;
    const int faceLimit = static_cast<int>(std::min<uint32_t>(maxSide, 1u << 30));

    // The full faces, from now on: a worker decodes and places the photo and prepares its
    // projection, while the window's thread shows the first light; the load pipeline's workers
    // then project each face straight into their face buffers.
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = int64_t{kMaxDecodeSide} * kMaxDecodeSide;
    limits.maxFaceSide = faceLimit;
    limits.bgr = true;
    RgbImage panorama;
    std::unique_ptr<CubeFaceProjector> projector;
    std::string fullError;
    bool fullMade = false;
    bool fullDone = false;
    std::mutex lock;
    // The file's bytes go as soon as neither the decode nor the first light needs them.
    bool decoded = false, previewed = false;
    auto makeFull = [&] {
        std::string why;
        RgbImage picture;
        bool ok = DecodePhotoPanorama(bytes.data(), bytes.size(), info, limits, &picture, &why);
        {
            std::lock_guard<std::mutex> hold(lock);
            decoded = true;
            if (previewed)
                bytes = {};
        }
        std::unique_ptr<CubeFaceProjector> made;
        if (ok && !Allocated([&] {
                panorama = std::move(picture);
                made = std::make_unique<CubeFaceProjector>(
                    panorama, PhotoFaceSize(panorama.width, faceLimit), kDefaultBorder);
            })) {
            ok = false;
            why = "not enough memory for its cube faces";
        }
        std::lock_guard<std::mutex> hold(lock);
        fullMade = ok;
        projector = std::move(made);
        fullError = why;
        fullDone = true;
    };
    auto decodedOrEnd = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return fullDone;
    };
    std::thread worker;
    try {
        worker = std::thread(makeFull);
    } catch (const std::system_error&) {
        makeFull();  // no thread to be had: made here, without a first light
    }

    // A fresh load opens where the photo asks to.
    if (camera.mode == Idle) {
        camera.yaw = info.startView.yaw.value_or(camera.yaw);
        camera.pitch = info.startView.pitch.value_or(camera.pitch);
        camera.fov = info.startView.fov.value_or(camera.fov);
    }

    // First light; a walk's switch-over waits for the full faces instead.
    int result = 0;
    if (!decodedOrEnd() && camera.mode != LinkPending) {
        const std::vector<RgbImage> preview = PreviewFaces(bytes, info, faceLimit);
        if (!preview.empty()) {
            const MemoryFaceSource source(
                [&preview](int k) { return &preview[static_cast<size_t>(k)]; }, preview[0].width);
            result = LoadMemoryFaces(path.c_str(), source, 0, kPreviewProgress);
        }
    }

    {
        std::lock_guard<std::mutex> hold(lock);
        previewed = true;
        if (decoded)
            bytes = {};
    }

    // Frames run and the bar moves on while the photo is decoded. No other load starts
    // meanwhile (the viewer holds its loads back while one is in progress).
    bool goOn = result == 0;
    const auto start = std::chrono::steady_clock::now();
    const double expected = 1e-8 * static_cast<double>(info.header.width) * info.header.height;
    while (goOn && !decodedOrEnd()) {
        goOn = PumpMessages() && renderDevice.d3dXReady;
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tiles.loadProgress = std::max(
            tiles.loadProgress,
            kPreviewProgress + static_cast<int32_t>((kWaitedProgress - kPreviewProgress) *
                                                    (1 - std::exp(-t / std::max(expected, 0.05)))));
        // A walk keeps the old panorama still until its switch-over, as the loader does.
        if (camera.mode != LinkPending)
            RenderFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        failed = fullDone && !fullMade;
    }
    if (!goOn || failed) {
        if (worker.joinable())
            worker.join();
    }
    if (!goOn)
        return result;
    if (failed) {
        // Damaged data found past what the first light needed: the photo goes from the screen.
        ReleasePanoramaTextures();
        tiles.tileCount = 0;
        ReportUnshownPanorama(path.c_str(), fullError);
        return 1;
    }
    if (worker.joinable())
        worker.join();
    const ProjectedFaceSource source(*projector);
    result = LoadMemoryFaces(path.c_str(), source, tiles.loadProgress, 100);
    projector.reset();
    panorama = RgbImage();
    return result;
}

}  // namespace zelvo

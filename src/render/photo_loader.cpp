// A panorama photo through the panorama loader: the photo is read, decoded and placed once on
// a worker thread while a low-resolution cube goes through the loader first, so that the photo
// is on screen long before its full decode ends; frames and the progress bar run meanwhile, and
// the loader then replaces the low-resolution faces with the full ones, projected from the
// decoded picture. A baseline photo that fills its panorama is decoded row by row, and each
// band of a face is projected as soon as the rows it reads are there, from the start of the
// decode on and beside the first light: most of the faces are made while the decode goes on,
// and the loader's workers take their buffers over as they are.
//
// The quickest first light the file allows: the thumbnail it carries (EXIF or JFIF), else the
// DC scans of a progressive photo, else a DCT-scaled decode (1/8 of an 8192-pixel photo still
// costs half its full decode, since the entropy decoding dominates; a small photo gets no
// first light of its own).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "app/view360.h"
#include "platform/jpeg.h"
#include "platform/platform.h"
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
    limits.forViewing = true;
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

// How far the photo's picture has come: the rows decoded (and prepared for the projection),
// or the end of its decode when it failed.
class RowProgress {
  public:
    void Publish(int rows) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            rows_ = std::max(rows_, rows);
        }
        moved_.notify_all();
    }
    void Fail() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            failed_ = true;
        }
        moved_.notify_all();
    }
    // Waits until row `row` has been decoded; false when it never will be.
    bool WaitFor(int row) {
        std::unique_lock<std::mutex> hold(lock_);
        moved_.wait(hold, [&] { return rows_ > row || failed_; });
        return rows_ > row;
    }
    bool Failed() {
        std::lock_guard<std::mutex> hold(lock_);
        return failed_;
    }
    // True once `rows` rows are decoded or the decode has failed.
    bool Reached(int rows) {
        std::lock_guard<std::mutex> hold(lock_);
        return rows_ >= rows || failed_;
    }

  private:
    std::mutex lock_;
    std::condition_variable moved_;
    int rows_ = 0;
    bool failed_ = false;
};

// Places on the processors for the projection: while the photo decodes, one is left to the
// decode, which the bands waiting for its rows must not crowd out; Give() hands that one over
// when it ends.
class ProcessorShare {
  public:
    explicit ProcessorShare(int places) : free_(std::max(1, places)) {}
    void Take() {
        std::unique_lock<std::mutex> hold(lock_);
        freed_.wait(hold, [&] { return free_ > 0; });
        --free_;
    }
    void Give() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ++free_;
        }
        freed_.notify_one();
    }

  private:
    std::mutex lock_;
    std::condition_variable freed_;
    int free_;
};

constexpr int kBandRows = 16;

// The rows of band `band` of `bands` on a face of `side` rows.
int BandBegin(int side, int bands, int band) {
    return static_cast<int>(int64_t{side} * band / bands);
}

// Projects one band of face k once the picture's rows it reads are decoded; false when they
// never will be.
bool ProjectBand(const CubeFaceProjector& projector, RowProgress& progress, ProcessorShare& share,
                 int k, int first, int end, DecodedImage* image) {
    if (!progress.WaitFor(projector.LastSourceRow(k, first, end)))
        return false;
    // The decode, which every band waits on, keeps its processor.
    platform::YieldPriorityOfThisThread();
    share.Take();
    const size_t pitch = static_cast<size_t>(image->Pitch());
    projector.ProjectRows(k, first, end, image->pixels.data() + pitch * static_cast<size_t>(first),
                          pitch);
    share.Give();
    return true;
}

// Projects face k from the decoded panorama into `image`, its rows in bands on every core, each
// band as soon as the picture's rows it reads are decoded.
FaceStatus ProjectFace(const CubeFaceProjector& projector, RowProgress& progress,
                       ProcessorShare& share, int k, DecodedImage* image, std::string* why) {
    const int side = projector.FaceSize();
    const FaceStatus status = SizeFaceBuffer(side, image);
    if (status != FaceStatus::Decoded)
        return status;
    const int bands = std::max(1, side / kBandRows);
    std::atomic<bool> missing{false};
    ParallelFor(bands, 0, [&](int band) {
        if (!ProjectBand(projector, progress, share, k, BandBegin(side, bands, band),
                         BandBegin(side, bands, band + 1), image))
            missing = true;
    });
    if (missing) {
        if (why)
            *why = "its picture did not decode";
        return FaceStatus::Undecodable;
    }
    return FaceStatus::Decoded;
}

// The six full faces projected as soon as the projection's room is there, while the window's
// thread still decodes and shows the first light: the loader, which starts on the full faces
// only after that, then finds most of them made instead of projecting the rows decoded
// meanwhile in one burst. The bands of all faces go in the order of the picture's rows they
// read, a processor's worth at a time, so that only as many threads wait for the decode as can
// work. Each face buffer goes to the loader's slot as it is: the faces are held no more than
// once. A face that found no memory for its buffer is left to the loader's worker.
class FacesAhead {
  public:
    FacesAhead() = default;
    FacesAhead(const FacesAhead&) = delete;
    FacesAhead& operator=(const FacesAhead&) = delete;
    ~FacesAhead() { Stop(); }

    // Starts the projection; without a thread to be had, the loader's workers project.
    void Start(const CubeFaceProjector& projector, RowProgress& progress, ProcessorShare& share) {
        try {
            thread_ = std::thread(
                [this, &projector, &progress, &share] { Project(projector, progress, share); });
            started_ = true;
        } catch (const std::system_error&) {
        }
    }
    // Hands face k's buffer over to `image` once it is made; false when the caller is to
    // project it (no projection ahead, no memory for it, or already handed over).
    bool Take(int k, DecodedImage* image, FaceStatus* status, std::string* why) {
        if (!started_)
            return false;
        Face& face = faces_[static_cast<size_t>(k)];
        std::unique_lock<std::mutex> hold(lock_);
        made_.wait(hold, [&] { return face.done; });
        if (face.taken || face.status == FaceStatus::NoMemory)
            return false;
        face.taken = true;
        *status = face.status;
        if (why && face.status != FaceStatus::Decoded)
            *why = "its picture did not decode";
        std::swap(*image, face.image);
        face.image = DecodedImage();
        return true;
    }
    // Leaves the bands not yet begun and waits for those that are.
    void Stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

  private:
    struct Face {
        DecodedImage image;
        FaceStatus status = FaceStatus::Decoded;
        int bandsLeft = 0;
        bool done = false;
        bool taken = false;
    };
    struct Band {
        int row;  // the last picture row it reads
        int face, first, end;
    };

    void Project(const CubeFaceProjector& projector, RowProgress& progress, ProcessorShare& share) {
        const int side = projector.FaceSize();
        const int bands = std::max(1, side / kBandRows);
        std::vector<Band> order;
        if (!Allocated([&] { order.reserve(static_cast<size_t>(kCubeTileCount * bands)); })) {
            for (int k = 0; k < kCubeTileCount; ++k)
                Finish(k, FaceStatus::NoMemory);
            return;
        }
        for (int k = 0; k < kCubeTileCount; ++k) {
            Face& face = faces_[static_cast<size_t>(k)];
            face.status = SizeFaceBuffer(side, &face.image);
            if (face.status != FaceStatus::Decoded) {
                Finish(k, face.status);
                continue;
            }
            face.bandsLeft = bands;
            for (int band = 0; band < bands; ++band) {
                const int first = BandBegin(side, bands, band);
                const int end = BandBegin(side, bands, band + 1);
                order.push_back({projector.LastSourceRow(k, first, end), k, first, end});
            }
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const Band& a, const Band& b) { return a.row < b.row; });
        ParallelFor(static_cast<int>(order.size()), platform::ProcessorCount(), [&](int i) {
            const Band& band = order[static_cast<size_t>(i)];
            Face& face = faces_[static_cast<size_t>(band.face)];
            const bool made = !stop_ && ProjectBand(projector, progress, share, band.face,
                                                    band.first, band.end, &face.image);
            bool last = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (!made)
                    face.status = FaceStatus::Undecodable;
                last = --face.bandsLeft == 0;
            }
            if (last)
                Finish(band.face, face.status);
        });
    }
    void Finish(int k, FaceStatus status) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            faces_[static_cast<size_t>(k)].status = status;
            faces_[static_cast<size_t>(k)].done = true;
        }
        made_.notify_all();
    }

    std::array<Face, kCubeTileCount> faces_;
    std::mutex lock_;
    std::condition_variable made_;
    std::atomic<bool> stop_{false};
    bool started_ = false;
    std::thread thread_;
};

// The full faces for the pipeline's workers: those made ahead, else each projected straight
// into the pipeline's face buffer by the worker that obtains it.
class ProjectedFaceSource final : public FaceSource {
  public:
    ProjectedFaceSource(const CubeFaceProjector& projector, RowProgress& progress,
                        ProcessorShare& share, FacesAhead& ahead)
        : projector_(projector), progress_(progress), share_(share), ahead_(ahead) {}
    int32_t SideHint(int) const override { return projector_.FaceSize(); }
    FaceStatus Obtain(int k, DecodedImage* image, std::string* why = nullptr) const override {
        FaceStatus status = FaceStatus::Decoded;
        if (ahead_.Take(k, image, &status, why))
            return status;
        return ProjectFace(projector_, progress_, share_, k, image, why);
    }

  private:
    const CubeFaceProjector& projector_;
    RowProgress& progress_;
    ProcessorShare& share_;
    FacesAhead& ahead_;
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

    // The full faces, from now on: a worker makes room for the picture and its projection and
    // decodes the photo, row by row where it can, while the window's thread shows the first
    // light; the load pipeline's workers project each face straight into their face buffers,
    // each band as soon as its rows are decoded.
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = int64_t{kMaxDecodeSide} * kMaxDecodeSide;
    limits.maxFaceSide = faceLimit;
    limits.bgr = true;
    const FaceProjection projection = PhotoProjection(info, false, true);
    RgbImage panorama;
    std::unique_ptr<CubeFaceProjector> projector;
    RowProgress progress;
    const bool byRows = PhotoDecodesByRows(info, limits);
    ProcessorShare share(platform::ProcessorCount() - (byRows ? 1 : 0));
    std::string fullError;
    bool fullMade = false;
    FacesAhead ahead;    // goes before the projector and the rows it reads
    bool ready = false;  // the projector is there (the rows may still be on their way)
    std::mutex lock;
    // The file's bytes go as soon as neither the decode nor the first light needs them.
    bool decoded = false, previewed = false;
    auto announce = [&](bool ok, const std::string& why, std::unique_ptr<CubeFaceProjector> made) {
        std::lock_guard<std::mutex> hold(lock);
        fullMade = ok;
        projector = std::move(made);
        fullError = why;
        ready = true;
    };
    auto bytesDone = [&] {
        std::lock_guard<std::mutex> hold(lock);
        decoded = true;
        if (previewed)
            bytes = {};
    };
    auto makeRoom = [&](CubeFaceProjector::Rows rows) {
        std::unique_ptr<CubeFaceProjector> made;
        if (!Allocated([&] {
                made = std::make_unique<CubeFaceProjector>(panorama,
                                                           PhotoFaceSize(panorama.width, faceLimit),
                                                           kDefaultBorder, 0, projection, rows);
            }))
            made.reset();
        return made;
    };
    auto makeFull = [&] {
        std::string why;
        if (byRows) {
            if (!SizePhotoPanoramaForRows(info, &panorama)) {
                announce(false, "not enough memory for its cube faces", nullptr);
                progress.Fail();
                bytesDone();
                return;
            }
            // The projection's room is made beside the decode's first rows, which are handed
            // on once it is there.
            std::atomic<CubeFaceProjector*> room{nullptr};
            auto makeProjectorRoom = [&] {
                std::unique_ptr<CubeFaceProjector> made = makeRoom(CubeFaceProjector::Rows::Later);
                CubeFaceProjector* rows = made.get();
                if (rows)
                    ahead.Start(*rows, progress, share);
                announce(rows != nullptr, rows ? "" : "not enough memory for its cube faces",
                         std::move(made));
                if (rows)
                    room = rows;
                else
                    progress.Fail();
            };
            std::thread roomMaker;
            try {
                roomMaker = std::thread(makeProjectorRoom);
            } catch (const std::system_error&) {
                makeProjectorRoom();
            }
            int prepared = 0;
            auto handOn = [&](int rows) {
                CubeFaceProjector* projection = room;
                if (!projection || rows <= prepared)
                    return;
                projection->PrepareRows(prepared, rows);
                prepared = rows;
                progress.Publish(rows);
            };
            int decodedRows = 0;
            const bool ok = DecodePhotoPanoramaRows(
                bytes.data(), bytes.size(), info, limits, &panorama,
                [&](int n) {
                    decodedRows = n;
                    handOn(n);
                },
                &why);
            share.Give();
            bytesDone();
            if (roomMaker.joinable())
                roomMaker.join();
            handOn(decodedRows);
            if (!ok) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    fullError = why;
                }
                progress.Fail();
            }
            return;
        }
        RgbImage picture;
        bool ok = DecodePhotoPanorama(bytes.data(), bytes.size(), info, limits, &picture, &why);
        bytesDone();
        std::unique_ptr<CubeFaceProjector> made;
        if (ok) {
            panorama = std::move(picture);
            made = makeRoom(CubeFaceProjector::Rows::Ready);
            if (!made) {
                ok = false;
                why = "not enough memory for its cube faces";
            }
        }
        if (ok)
            progress.Publish(panorama.height);
        else
            progress.Fail();
        announce(ok, why, std::move(made));
    };
    auto readyOrEnd = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return ready;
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
        if (info.startView.fov) {
            camera.zoomStep = StartZoomStep(*info.startView.fov, renderDevice.aspect);
            camera.fov = FovFromFocal(kFocalLengths[camera.zoomStep], kFrameWidth);
        }
    }

    // First light, from the quickest source the photo has, decoded on this thread beside the
    // full decode; a walk's switch-over waits for the full faces instead.
    int result = 0;
    if ((byRows || !readyOrEnd()) && camera.mode != LinkPending) {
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

    // Frames run and the bar moves on while the photo is decoded (during a walk too: the old
    // panorama stays as it is until the switch-over). No other load starts meanwhile (the
    // viewer holds its loads back while one is in progress). A photo decoded by rows goes to
    // the loader once half its rows are there: the loader's window thread waits for each face
    // without frames, and no face is complete before the rows below the horizon come.
    bool goOn = result == 0;
    const auto start = std::chrono::steady_clock::now();
    const double expected = 1e-8 * static_cast<double>(info.header.width) * info.header.height;
    const int rowsFirst = byRows ? info.header.height / 2 : 0;
    while (goOn && (!readyOrEnd() || !progress.Reached(rowsFirst))) {
        goOn = PumpMessages() && renderDevice.d3dXReady;
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tiles.loadProgress = std::max(
            tiles.loadProgress,
            kPreviewProgress + static_cast<int32_t>((kWaitedProgress - kPreviewProgress) *
                                                    (1 - std::exp(-t / std::max(expected, 0.05)))));
        RenderFrame();
        // A frame a display refresh or so: the frames must not take the decoder's processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        failed = ready && !fullMade;
    }
    if (goOn && !failed) {
        const ProjectedFaceSource source(*projector, progress, share, ahead);
        result = LoadMemoryFaces(path.c_str(), source, tiles.loadProgress, 100);
    }
    if (worker.joinable())
        worker.join();
    if (!goOn)
        return result;
    if (failed || progress.Failed()) {
        // Damaged data found past what the first light needed: the photo goes from the screen,
        // with the decoder's reason rather than that of the face that waited for it.
        ReleasePanoramaTextures();
        tiles.tileCount = 0;
        unshownPanorama.clear();
        ReportUnshownPanorama(path.c_str(), fullError);
        return 1;
    }
    ahead.Stop();
    projector.reset();
    panorama = RgbImage();
    return result;
}

}  // namespace zelvo

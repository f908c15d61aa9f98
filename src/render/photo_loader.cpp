// A panorama photo through the panorama loader: the photo is read, decoded and placed once on
// a worker thread while a low-resolution cube goes through the loader first, so that the photo
// is on screen long before its full decode ends; frames and the progress bar run meanwhile, and
// the loader then replaces the low-resolution faces with the full ones, projected from the
// decoded picture. A baseline photo that fills its panorama is decoded row by row through a
// ring of a few hundred rows, and each square of a face is projected as soon as the rows it
// reads are there, from the start of the decode on and beside the first light: the faces are
// made while the decode goes on, the whole picture is never held, and the loader's workers
// take the faces' buffers over as they are.
//
// The quickest first light the file allows: the thumbnail it carries (EXIF or JFIF), else the
// DC scans of a progressive photo, else a DCT-scaled decode (1/8 of an 8192-pixel photo still
// costs half its full decode, since the entropy decoding dominates; a small photo gets no
// first light of its own).
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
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
#include "render/rows_handed_on.h"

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

// Places on the processors for the projection: while a streamed photo decodes, one is left to
// the decode, which the squares waiting for its rows must not crowd out; the decoder hands it
// over (Give) while it waits and when it ends.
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

// Projects face k from the decoded panorama into `image`, its rows in bands on every core.
FaceStatus ProjectFace(const CubeFaceProjector& projector, ProcessorShare& share, int k,
                       DecodedImage* image) {
    const int side = projector.FaceSize();
    const FaceStatus status = SizeFaceBuffer(side, image);
    if (status != FaceStatus::Decoded)
        return status;
    const int bands = std::max(1, side / kBandRows);
    const size_t pitch = static_cast<size_t>(image->Pitch());
    ParallelFor(bands, 0, [&](int band) {
        const int first = BandBegin(side, bands, band);
        share.Take();
        projector.ProjectRows(k, first, BandBegin(side, bands, band + 1),
                              image->pixels.data() + pitch * static_cast<size_t>(first), pitch);
        share.Give();
    });
    return FaceStatus::Decoded;
}

// Squares of a face projected at a time from a streamed picture: small enough that the rows
// one of them reads are few (the ring of rows stays small), large enough that handing them out
// costs nothing beside their projection.
constexpr int kTileSide = 32;
// Rows the ring holds beyond what one tile reads and what the decoder writes at a time: room
// for the decode to run ahead of the projection.
constexpr int kRingSlack = 160;

// The rows a photo's ring holds for faces of `side`: a power of two.
int RingRowsFor(const PhotoInfo& info, int side) {
    return static_cast<int>(std::bit_ceil(static_cast<unsigned>(
        TileRowSpanBound(side, kDefaultBorder, info.header.height, kTileSide) + kRingSlack)));
}

// The six full faces projected from a picture that streams through a ring of its rows while
// the window's thread still shows the first light: each square of a face as soon as the rows it
// reads are decoded, the squares in the order of the last row they read, a processor's worth at
// a time; the decode writes over a row only once every square that reads it is made. Each
// face's buffer is made when its first square is, and goes to the loader's slot as soon as the
// face is complete: the faces are held no more than once.
class FacesAhead {
  public:
    // For a ring of `ringRows` rows: the decode writes that many before the plan is needed.
    // `share` is where the squares take their processors; the decoder holds one of its places.
    FacesAhead(int ringRows, ProcessorShare& share) : ringRows_(ringRows), share_(share) {}
    FacesAhead(const FacesAhead&) = delete;
    FacesAhead& operator=(const FacesAhead&) = delete;
    ~FacesAhead() { Stop(); }

    // Plans the squares and starts on them; false without the memory or a thread for it.
    bool Start(const CubeFaceProjector& projector, RowsHandedOn& progress, int pictureRows) {
        const bool planned = Plan(projector, pictureRows);
        if (planned) {
            try {
                thread_ =
                    std::thread([this, &projector, &progress] { Project(projector, progress); });
            } catch (const std::system_error&) {
                Abandon();
                return false;
            }
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            planned_ = planned;
            abandoned_ = !planned;
        }
        WakeAll();
        return planned;
    }
    // There will be no projection: the decode stops at the first row it would write over.
    void Abandon() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            abandoned_ = true;
        }
        WakeAll();
    }
    // For the decoder, before it writes the rows up to `end`: waits until the rows they write
    // over are no longer read; then the end of the rows it may write now, or 0 when they never
    // will be written. While it waits, its processor goes to the squares it waits for (on two
    // cores the decode would otherwise keep pace with one processor's projection).
    int RoomUntil(int end) {
        std::unique_lock<std::mutex> hold(lock_);
        if (end > RoomEnd() && !abandoned_ && !stop_) {
            hold.unlock();
            share_.Give();
            hold.lock();
            roomWanted_ = end;
            roomFreed_.wait(hold, [&] { return end <= RoomEnd() || abandoned_ || stop_; });
            roomWanted_ = 0;
            hold.unlock();
            share_.Take();
            hold.lock();
        }
        return end <= RoomEnd() ? RoomEnd() : 0;
    }
    // Hands face k's buffer over to `image` once it is made; false when it was not made or is
    // already handed over.
    bool Take(int k, DecodedImage* image, FaceStatus* status, std::string* why) {
        Face& face = faces_[static_cast<size_t>(k)];
        std::unique_lock<std::mutex> hold(lock_);
        faceMade_.wait(hold, [&] { return face.done || abandoned_; });
        if (!face.done || face.taken)
            return false;
        face.taken = true;
        *status = face.Status();
        if (why && *status == FaceStatus::Undecodable)
            *why = "its picture did not decode";
        std::swap(*image, face.image);
        face.image = DecodedImage();
        return true;
    }
    // Leaves the squares not yet begun and waits for those that are.
    void Stop() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        WakeAll();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    struct Face {
        DecodedImage image;
        std::once_flag sized;
        FaceStatus buffer = FaceStatus::Decoded;  // how its buffer was made, once sized
        bool missing = false;                     // a square whose rows never came
        int tilesLeft = 0;
        bool done = false;
        bool taken = false;
        // Once done, with the lock held.
        FaceStatus Status() const {
            return buffer != FaceStatus::Decoded ? buffer
                   : missing                     ? FaceStatus::Undecodable
                                                 : FaceStatus::Decoded;
        }
    };
    struct Tile {
        SourceRows rows;
        int face, x, y;
    };

    void WakeAll() {
        roomFreed_.notify_all();
        faceMade_.notify_all();
    }

    // The end of the rows that may be written now: none of them overwrites a row that a
    // square still to be made reads (before the plan, the ring's first filling).
    int RoomEnd() const {
        if (!planned_)
            return ringRows_;
        if (next_ == tiles_.size())
            return std::numeric_limits<int>::max();
        return lowestFrom_[next_] + ringRows_;
    }

    bool Plan(const CubeFaceProjector& projector, int pictureRows) {
        const int side = projector.FaceSize();
        const int across = (side + kTileSide - 1) / kTileSide;
        const size_t count = size_t{kCubeTileCount} * across * across;
        if (!Allocated([&] {
                tiles_.resize(count);
                lowestFrom_.resize(count + 1);
                done_.assign(count, 0);
            }))
            return false;
        ParallelFor(kCubeTileCount * across, 0, [&](int band) {
            const int face = band / across, y = band % across * kTileSide;
            for (int x = 0; x < side; x += kTileSide) {
                Tile& tile = tiles_[static_cast<size_t>(band * across + x / kTileSide)];
                tile.face = face;
                tile.x = x;
                tile.y = y;
                tile.rows = projector.RowsRead(face, x, std::min(x + kTileSide, side), y,
                                               std::min(y + kTileSide, side));
            }
        });
        std::stable_sort(tiles_.begin(), tiles_.end(),
                         [](const Tile& a, const Tile& b) { return a.rows.last < b.rows.last; });
        // The lowest row that the squares from each one on read; the decode keeps clear of it.
        int widest = 0;
        lowestFrom_[count] = pictureRows;
        for (size_t i = count; i-- > 0;) {
            lowestFrom_[i] = std::min(lowestFrom_[i + 1], tiles_[i].rows.first);
            widest = std::max(widest, tiles_[i].rows.last - tiles_[i].rows.first + 1);
        }
        for (int k = 0; k < kCubeTileCount; ++k)
            faces_[static_cast<size_t>(k)].tilesLeft = across * across;
        // A square that reads more rows than the ring holds beside a decoder's batch would wait
        // for rows the ring cannot take in.
        return ringRows_ >= pictureRows || widest + jpeg::kRowsAtATime < ringRows_;
    }

    void Project(const CubeFaceProjector& projector, RowsHandedOn& progress) {
        const int side = projector.FaceSize();
        ParallelFor(static_cast<int>(tiles_.size()), platform::ProcessorCount(), [&](int i) {
            const Tile& tile = tiles_[static_cast<size_t>(i)];
            Face& face = faces_[static_cast<size_t>(tile.face)];
            std::call_once(face.sized, [&] { face.buffer = SizeFaceBuffer(side, &face.image); });
            bool made = face.buffer != FaceStatus::Decoded;  // nothing to make without a buffer
            if (!made && !stop_ && progress.WaitBeyond(tile.rows.last) >= 0) {
                // The decode, which every square waits on, keeps its processor.
                platform::YieldPriorityOfThisThread();
                share_.Take();
                const size_t pitch = static_cast<size_t>(face.image.Pitch());
                projector.ProjectRect(tile.face, tile.x, std::min(tile.x + kTileSide, side), tile.y,
                                      std::min(tile.y + kTileSide, side),
                                      face.image.pixels.data() +
                                          pitch * static_cast<size_t>(tile.y) +
                                          3 * static_cast<size_t>(tile.x),
                                      pitch);
                share_.Give();
                made = true;
            }
            // Only the waits this square ends are woken: the decoder when its rows are free,
            // the loader's workers when a face is complete.
            bool last = false, room = false;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (!made)
                    face.missing = true;
                done_[static_cast<size_t>(i)] = 1;
                const size_t was = next_;
                while (next_ < tiles_.size() && done_[next_])
                    ++next_;
                room = next_ != was && roomWanted_ > 0 && roomWanted_ <= RoomEnd();
                last = --face.tilesLeft == 0;
                face.done = last;
            }
            if (room)
                roomFreed_.notify_one();
            if (last)
                faceMade_.notify_all();
        });
    }

    std::array<Face, kCubeTileCount> faces_;
    std::vector<Tile> tiles_;
    std::vector<int> lowestFrom_;
    std::vector<uint8_t> done_;
    size_t next_ = 0;  // the first square not yet made
    const int ringRows_;
    ProcessorShare& share_;
    int roomWanted_ = 0;  // the end of the rows the decoder waits to write, 0 when it does not
    std::mutex lock_;
    std::condition_variable roomFreed_, faceMade_;
    bool planned_ = false, abandoned_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The photo decoded whole once more, for a face that the loader asks for again (it gave the
// face up to make room, or its texture wants another preparation) after the streamed rows it
// was made from have gone.
class WholeAgain {
  public:
    WholeAgain(const std::vector<uint8_t>& bytes, const PhotoInfo& info,
               const PhotoDecodeLimits& limits, const FaceProjection& projection, int side)
        : bytes_(bytes), info_(info), limits_(limits), projection_(projection), side_(side) {}
    FaceStatus Obtain(int k, DecodedImage* image, ProcessorShare& share, std::string* why) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!projector_ && !failed_) {
            failed_ = !DecodePhotoPanorama(bytes_.data(), bytes_.size(), info_, limits_, &picture_,
                                           &why_) ||
                      !Allocated([&] {
                          projector_ = std::make_unique<CubeFaceProjector>(
                              picture_, side_, kDefaultBorder, 0, projection_);
                      });
        }
        if (!projector_) {
            if (why)
                *why = why_;
            return why_.empty() ? FaceStatus::NoMemory : FaceStatus::Undecodable;
        }
        return ProjectFace(*projector_, share, k, image);
    }

  private:
    const std::vector<uint8_t>& bytes_;
    const PhotoInfo& info_;
    const PhotoDecodeLimits& limits_;
    const FaceProjection& projection_;
    const int side_;
    std::mutex lock_;
    RgbImage picture_;
    std::unique_ptr<CubeFaceProjector> projector_;
    bool failed_ = false;
    std::string why_;
};

// The full faces for the pipeline's workers: those made ahead from a streamed picture (a face
// asked for again from the photo decoded once more), else each projected straight into the
// pipeline's face buffer by the worker that obtains it.
class ProjectedFaceSource final : public FaceSource {
  public:
    ProjectedFaceSource(const CubeFaceProjector& projector, ProcessorShare& share,
                        FacesAhead* ahead, WholeAgain* again)
        : projector_(projector), share_(share), ahead_(ahead), again_(again) {}
    int32_t SideHint(int) const override { return projector_.FaceSize(); }
    FaceStatus Obtain(int k, DecodedImage* image, std::string* why = nullptr) const override {
        if (!ahead_)
            return ProjectFace(projector_, share_, k, image);
        FaceStatus status = FaceStatus::Decoded;
        if (ahead_->Take(k, image, &status, why))
            return status;
        return again_->Obtain(k, image, share_, why);
    }

  private:
    const CubeFaceProjector& projector_;
    ProcessorShare& share_;
    FacesAhead* ahead_;
    WholeAgain* again_;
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
    // decodes the photo, through a ring of its rows where it can (each square of a face
    // projected as soon as its rows are decoded), while the window's thread shows the first
    // light; the load pipeline's workers take the faces made, or project each face of a photo
    // decoded whole straight into their face buffers.
    PhotoDecodeLimits limits;
    limits.maxPanoramaPixels = int64_t{kMaxDecodeSide} * kMaxDecodeSide;
    limits.maxFaceSide = faceLimit;
    limits.bgr = true;
    const FaceProjection projection = PhotoProjection(info, false, true);
    RgbImage panorama;
    std::unique_ptr<CubeFaceProjector> projector;
    RowsHandedOn progress;
    const bool byRows = PhotoDecodesByRows(info, limits);
    std::string fullError;
    bool fullMade = false;
    const int ringRows = std::min(info.header.height,
                                  RingRowsFor(info, PhotoFaceSize(info.header.width, faceLimit)));
    const bool streamed = byRows && SizePhotoPanoramaRing(info, ringRows, &panorama);
    ProcessorShare share(platform::ProcessorCount() - (streamed ? 1 : 0));
    FacesAhead ahead(ringRows, share);  // goes before the projector and the rows it reads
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
    // A streamed photo keeps them until its faces are all there, for a face asked for again.
    auto bytesDone = [&] {
        std::lock_guard<std::mutex> hold(lock);
        decoded = true;
        if (previewed && !streamed)
            bytes = {};
    };
    // The faces' side follows the panorama's width as decoded (a photo too large for the
    // limits decodes at a smaller scale); a streamed photo decodes at its full scale.
    auto makeRoom = [&](CubeFaceProjector::Rows rows) {
        std::unique_ptr<CubeFaceProjector> made;
        if (!Allocated([&] {
                made = std::make_unique<CubeFaceProjector>(
                    panorama, PhotoFaceSize(panorama.width, faceLimit), kDefaultBorder, 0,
                    projection, rows, info.header.height);
            }))
            made.reset();
        return made;
    };
    auto makeFull = [&] {
        std::string why;
        if (streamed) {
            // The projection's room and its plan are made beside the decode's first rows; the
            // decode waits for them only before it would write over its first rows. The thread
            // that made them then prepares each row for the projection behind the decoder, so
            // that the decoder does nothing else: its rows go to `decodedRows`, and on to
            // `progress` once prepared.
            RowsHandedOn decodedRows;
            std::atomic<CubeFaceProjector*> room{nullptr};
            auto makeProjectorRoom = [&] {
                std::unique_ptr<CubeFaceProjector> made =
                    makeRoom(CubeFaceProjector::Rows::Streamed);
                CubeFaceProjector* rows = made.get();
                if (rows && !ahead.Start(*rows, progress, info.header.height))
                    rows = nullptr;
                if (!rows)
                    ahead.Abandon();
                announce(rows != nullptr, rows ? "" : "not enough memory for its cube faces",
                         std::move(made));
                if (rows)
                    room = rows;
                else
                    progress.Abandon();
            };
            // Prepares the rows up to `rows` for the projection, once the room is there.
            int prepared = 0;
            auto prepareTo = [&](int rows) {
                if (CubeFaceProjector* projection = room) {
                    projection->PrepareRows(prepared, rows);
                    prepared = rows;
                    progress.Publish(rows);
                }
            };
            auto prepareBehind = [&] {
                while (room && prepared < info.header.height) {
                    const int rows = decodedRows.WaitBeyond(prepared);
                    if (rows < 0)
                        return;  // the decode failed
                    prepareTo(rows);
                }
            };
            std::thread roomMaker;
            try {
                roomMaker = std::thread([&] {
                    makeProjectorRoom();
                    prepareBehind();
                });
            } catch (const std::system_error&) {
                makeProjectorRoom();  // and the decoder prepares its rows itself
            }
            const bool behind = roomMaker.joinable();
            auto handOn = [&](int rows) {
                if (behind)
                    decodedRows.Publish(rows);
                else
                    prepareTo(rows);
            };
            const bool ok = DecodePhotoPanoramaRows(
                bytes.data(), bytes.size(), info, limits, &panorama,
                [&](int end) { return ahead.RoomUntil(end); }, handOn, &why);
            if (!ok)
                decodedRows.Abandon();
            share.Give();
            bytesDone();
            if (roomMaker.joinable())
                roomMaker.join();
            if (!ok) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (fullMade)
                        fullError = why;
                }
                progress.Abandon();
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
            progress.Abandon();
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
    if ((streamed || !readyOrEnd()) && camera.mode != LinkPending) {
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
        if (decoded && !streamed)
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
    const int rowsFirst = streamed ? info.header.height / 2 : 0;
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
        WholeAgain again(bytes, info, limits, projection, projector->FaceSize());
        const ProjectedFaceSource source(*projector, share, streamed ? &ahead : nullptr, &again);
        result = LoadMemoryFaces(path.c_str(), source, tiles.loadProgress, 100);
    }
    if (worker.joinable())
        worker.join();
    if (!goOn)
        return result;
    if (failed || progress.Abandoned()) {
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

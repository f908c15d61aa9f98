// The panorama loader: reads a panorama's layout and its compressed face images, has the faces
// decoded into power-of-two BGR buffers and brought to their textures (mip levels by the
// panorama's resolution, halved to the texture's side, dithered for 16 bits, converted to the
// texels the texture stores), and binds each to its tiles as soon as it is uploaded, so that
// the faces appear one by one. Loading for a walk to a linked area keeps the old panorama on
// screen and hands over to the link transition (turn, zoom, flash, widening) at its
// switch-over point.
//
// The window's thread pumps messages before each face, runs a frame after each and alone
// touches the viewer and the graphics device. The work on the pixels runs ahead of it as a
// pipeline over a pool of worker threads: each worker takes the next face, obtains it from the
// FaceSource (render/face_source.h: decodes its JPEG), halves, dithers (one serial error
// diffusion a face) and converts it, with its lower mip levels, into the texel layout of the
// texture it will go to, so that the upload is a plain copy. The first face, which the user
// waits for, is dithered behind its decode by rows, and the file's other faces are read while
// it decodes. Faces are handed over in order; at most workers + 1 face buffers exist, the
// worker count fits the memory the load may take (the machine's, the control group's, the
// address space), and when memory runs out the pipeline narrows down to one face at a time
// before anything fails. A face's geometry and zoom range take effect only once it has been
// decoded. The layout and its bounds checks are render/panorama_file.h.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/view360.h"
#include "package/byte_io.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "platform/platform.h"
#include "render/face_source.h"
#include "render/panorama_file.h"
#include "render/photo.h"
#include "render/rows_handed_on.h"

namespace zelvo {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

namespace {

constexpr int32_t kStartBorder = 2;
constexpr int kMipLevels = 3;
// Zoom range rule: the panorama's resolution around the horizon, in texels.
constexpr int32_t kNineStepResolution = 16384;
constexpr int32_t kEightStepResolution = 8192;

constexpr const char* kCreateLabel = "View360::LoadSurfaces_360 - D3DXCreateTexture";
constexpr const char* kUploadLabel = "View360::LoadSurfaces_360 - D3DXLoadTextureFromMemory";

// Each call of the loader takes a new number; a load that finds a newer number after a message
// or a frame has been overtaken by a load started inside it and stops.
uint64_t g_loadSerial = 0;

// SetLoadWorkerCount and LastLoadPipelineShape.
int g_workerCount = 0;
LoadPipelineShape g_lastShape;

using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

//----------------------------------------------------------------------------------------------
// Opening the panorama data
//----------------------------------------------------------------------------------------------
// Bytes from the stream's position to the end of the file.
int64_t BytesToEnd(std::FILE* f) {
    const long here = std::ftell(f);
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long end = std::ftell(f);
    if (end < 0 || std::fseek(f, here, SEEK_SET) != 0)
        return -1;
    return static_cast<int64_t>(end) - here;
}

// The stream at the first byte of the panorama data and the bytes that follow it there: a file
// at an offset, else the Package entry of that name, else (without a Package) the file.
FilePtr OpenPanoramaData(const char* name, uint32_t offset, int64_t* available) {
    *available = -1;
    if (offset > 0) {
        FilePtr f(std::fopen(name, "rb"));
        if (!f || std::fseek(f.get(), static_cast<long>(offset), SEEK_SET) != 0)
            return nullptr;
        *available = BytesToEnd(f.get());
        return f;
    }
    long endOffset = 0;
    FilePtr f(OpenPackageEntry(name, &endOffset));
    if (f) {
        const long here = std::ftell(f.get());
        *available = here < 0 ? -1 : static_cast<int64_t>(endOffset) - here;
        return f;
    }
    if (HasPackage())
        return nullptr;
    f.reset(std::fopen(name, "rb"));
    if (f)
        *available = BytesToEnd(f.get());
    return f;
}

//----------------------------------------------------------------------------------------------
// Faces from JPEG bytes
//----------------------------------------------------------------------------------------------

// Reads a face's size from its JPEG header: faces are square and at most kMaxDecodeSide.
FaceStatus ReadFaceHeader(const uint8_t* data, size_t size, jpeg::Header* header) {
    if (!jpeg::ReadHeader(data, size, header))
        return FaceStatus::Undecodable;
    if (header->width != header->height)
        return FaceStatus::NotSquare;
    if (header->width > kMaxDecodeSide)
        return FaceStatus::TooLarge;
    return FaceStatus::Decoded;
}

}  // namespace

int32_t DecodeSizeFor(int32_t side) {
    int32_t d = 1;
    while (d < side)
        d <<= 1;
    return d;
}

// Bytes read at a time while the first face decodes: small enough that a face waiting for the
// window's thread to read on is never held long.
constexpr size_t kBlockPiece = size_t{1} << 20;

bool BlockBeingRead::ReadSome() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (over_ || read_ >= block_->size())
        return false;
    const size_t at = read_;
    const size_t piece = std::min(kBlockPiece, block_->size() - at);
    lock.unlock();
    // Only this thread writes beyond read_, and no other reads there.
    const size_t got = ReadUnscrambled(block_->data() + at, 1, piece, file_);
    lock.lock();
    read_ += got;
    over_ = over_ || got != piece || read_ >= block_->size();
    grown_.notify_all();
    return !over_;
}

bool BlockBeingRead::WaitFor(size_t end) {
    if (std::this_thread::get_id() == reader_) {
        while (!Has(end) && ReadSome()) {
        }
        return Has(end);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    grown_.wait(lock, [&] { return read_ >= end || over_; });
    return read_ >= end;
}

bool BlockBeingRead::Has(size_t end) {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_ >= end;
}

void BlockBeingRead::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
    }
    grown_.notify_all();
}

int32_t JpegFaceSource::SideHint(int k) const {
    // Not known before the face's bytes are in; nothing waits for them here.
    if (reading_ && !reading_->Has(static_cast<size_t>(layout_.offsets[k + 1])))
        return 0;
    jpeg::Header header;
    const FaceStatus status = ReadFaceHeader(block_.data() + layout_.offsets[k],
                                             static_cast<size_t>(layout_.ImageLength(k)), &header);
    return status == FaceStatus::Decoded ? header.width : 0;
}

// Sizes the buffer for a face of `side` pixels: the decodeSize square of it, rows padded to 4
// bytes, its storage reused from the image the slot held before.
FaceStatus SizeFaceBuffer(int32_t side, DecodedImage* image) {
    const int32_t d = DecodeSizeFor(side);
    image->width = image->height = d;
    image->padBytes = ((3 * d + 3) & ~3) - 3 * d;
    image->jpgWidth = side;
    image->jpgHeight = side;
    const size_t bytes = static_cast<size_t>(image->Pitch()) * static_cast<size_t>(d);
    try {
        if (image->pixels.size() < bytes) {
            image->pixels.reserve(bytes);
            platform::PreferLargePages(image->pixels.data(), bytes);
            image->pixels.resize(bytes);
        }
    } catch (const std::bad_alloc&) {
        image->pixels = {};
        return FaceStatus::NoMemory;
    }
    return FaceStatus::Decoded;
}

FaceStatus JpegFaceSource::Prepare(int k, DecodedImage* image, std::string* why) const {
    if (reading_ && !reading_->WaitFor(static_cast<size_t>(layout_.offsets[k + 1]))) {
        if (why)
            *why = "its bytes could not be read";
        return FaceStatus::Undecodable;
    }
    const uint8_t* data = block_.data() + layout_.offsets[k];
    const size_t size = static_cast<size_t>(layout_.ImageLength(k));
    jpeg::Header header;
    FaceStatus status = ReadFaceHeader(data, size, &header);
    // A face whose decode would cost too much is refused before its buffer is made.
    if (status == FaceStatus::Decoded && !jpeg::DecodeCostFits(data, size, why))
        status = FaceStatus::Undecodable;
    if (status == FaceStatus::Decoded)
        status = SizeFaceBuffer(header.width, image);
    return status;
}

// Decodes the JPEG into the top-left corner of a decodeSize-square BGR buffer.
FaceStatus JpegFaceSource::Obtain(int k, DecodedImage* image, std::string* why) const {
    const FaceStatus status = Prepare(k, image, why);
    if (status != FaceStatus::Decoded)
        return status;
    const uint8_t* data = block_.data() + layout_.offsets[k];
    const size_t size = static_cast<size_t>(layout_.ImageLength(k));
    if (!jpeg::DecodeBgr(data, size, image->pixels.data(), image->Pitch(), why))
        return FaceStatus::Undecodable;
    return FaceStatus::Decoded;
}

FaceStatus JpegFaceSource::ObtainByRows(int k, DecodedImage* image,
                                        const std::function<void(int32_t rows)>& rowsFinal,
                                        std::string* why) const {
    const FaceStatus status = Prepare(k, image, why);
    if (status != FaceStatus::Decoded)
        return status;
    const uint8_t* data = block_.data() + layout_.offsets[k];
    const size_t size = static_cast<size_t>(layout_.ImageLength(k));
    if (!jpeg::DecodeByRows(data, size, true, image->jpgWidth, image->jpgHeight,
                            image->pixels.data(), image->Pitch(), rowsFinal, why))
        return FaceStatus::Undecodable;
    rowsFinal(image->height);  // the padding rows below a face that is no power of two
    return FaceStatus::Decoded;
}

FaceStatus FaceSource::ObtainByRows(int k, DecodedImage* image,
                                    const std::function<void(int32_t rows)>& rowsFinal,
                                    std::string* why) const {
    const FaceStatus status = Obtain(k, image, why);
    if (status == FaceStatus::Decoded)
        rowsFinal(image->height);
    return status;
}

// Copies the face into the buffer as a decoded JPEG would leave it.
FaceStatus MemoryFaceSource::Obtain(int k, DecodedImage* image, std::string*) const {
    const RgbImage* face = face_(k);
    if (!face || face->width != face->height)
        return FaceStatus::Undecodable;
    const FaceStatus status = SizeFaceBuffer(face->width, image);
    if (status != FaceStatus::Decoded)
        return status;
    for (int y = 0; y < face->height; ++y) {
        std::memcpy(image->pixels.data() + static_cast<size_t>(y) * image->Pitch(), face->Row(y),
                    static_cast<size_t>(face->width) * 3);
    }
    return FaceStatus::Decoded;
}

std::string FaceFailure(int k, FaceStatus status, const std::string& why) {
    const std::string face = "image " + std::to_string(k);
    switch (status) {
        case FaceStatus::NotSquare:
            return face + " is not square";
        case FaceStatus::TooLarge:
            return face + " is larger than " + std::to_string(kMaxDecodeSide) + " pixels";
        case FaceStatus::NoMemory:
            return face + ": not enough memory to decode it";
        case FaceStatus::Undecodable:
        case FaceStatus::Decoded:
            break;
    }
    return face + " cannot be decoded" + (why.empty() ? "" : ": " + why);
}

namespace {

//----------------------------------------------------------------------------------------------
// What a face's texture asks of its pixels
//----------------------------------------------------------------------------------------------

// The zoom range rule: a panorama of R texels around the horizon (4 faces of a cube, 8 squares
// of the 26-face layout) gets 9 zoom steps and mip levels from 16384 on, 8 from 8192, else 7.
int ZoomStepsFor(int32_t imageCount, int32_t decodeSize) {
    const int32_t resolution = (imageCount == 6 ? 4 : 8) * decodeSize;
    if (resolution >= kNineStepResolution)
        return 9;
    return resolution >= kEightStepResolution ? 8 : 7;
}

// What decides how a face is brought to its texture, as the window's thread last saw it. The
// workers plan each face from it; a key that changes an option in between only makes the
// window's thread redo the faces planned before.
struct PlanInputs {
    int32_t textureSize = -1;
    uint32_t textureFormat = 0;
    bool dithering = false;
    bool useMipmaps = false;
    bool freshLoad = false;  // the zoom range (and with it the mip levels) follows each face
    int32_t imageCount = 0;
    gfx::DeviceCaps caps;
    // The format the library made of the last request without mip levels.
    uint32_t askedFormat = 0;
    uint32_t madeFormat = 0;
};

PlanInputs PlanInputsOf(const View360& view, const PanoramaLayout& layout,
                        const PlanInputs& before) {
    PlanInputs in = before;
    in.textureSize = view.settings.textureSize;
    in.textureFormat = static_cast<uint32_t>(view.settings.textureFormat);
    in.dithering = view.settings.dithering;
    in.useMipmaps = view.settings.useMipmaps;
    in.freshLoad = view.camera.mode == Idle;
    in.imageCount = layout.imageCount;
    in.caps = view.renderDevice.caps;
    return in;
}

// Largest power of two not above v (v >= 1).
uint32_t FloorPowerOfTwo(uint32_t v) {
    uint32_t p = 1;
    while (p <= v / 2)
        p <<= 1;
    return p;
}

// The texture a face asks for: the side is the setting (or the decoded size), never larger
// than the decoded image, within the device's limits, and a power of two so that halving lands
// on it exactly; the format is the setting's.
struct FaceTextureRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    bool mipmaps = false;
};

FaceTextureRequest RequestFaceTexture(const PlanInputs& in, int32_t decodeSize, bool mipmaps) {
    int32_t side = in.textureSize == -1 ? decodeSize : in.textureSize;
    side = std::clamp(side, 1, decodeSize);
    FaceTextureRequest request;
    request.width = request.height = FloorPowerOfTwo(static_cast<uint32_t>(side));
    if (in.caps.maxTextureWidth > 0)
        request.width = std::min(request.width, FloorPowerOfTwo(in.caps.maxTextureWidth));
    if (in.caps.maxTextureHeight > 0)
        request.height = std::min(request.height, FloorPowerOfTwo(in.caps.maxTextureHeight));
    request.format = in.textureFormat;
    request.mipmaps = mipmaps;
    return request;
}

// How a decoded face is brought to its texture: halved down to the texture's side, dithered to
// 5-6-5 or not, its further levels halved from it, and all converted to the texel layout.
struct FacePlan {
    int32_t decodeSize = 0;  // side of the decoded image it applies to
    uint32_t side = 0;       // texture width the image is halved down to
    bool dither = false;
    uint32_t levels = 1;
    gfx::TexelLayout layout;
    bool operator==(const FacePlan&) const = default;
};

// The plan a worker makes for a face before its texture exists.
FacePlan GuessPlan(const PlanInputs& in, const gfx::System& system, int32_t decodeSize) {
    const bool mipmaps =
        in.freshLoad ? ZoomStepsFor(in.imageCount, decodeSize) == 9 : in.useMipmaps;
    const FaceTextureRequest request = RequestFaceTexture(in, decodeSize, mipmaps);
    uint32_t made = request.format;
    if (!mipmaps && in.madeFormat != 0 && in.askedFormat == request.format)
        made = in.madeFormat;
    const uint32_t stored = !mipmaps                                ? made
                            : request.format == gfx::D3DX_SF_R8G8B8 ? gfx::D3DX_SF_R8G8B8
                                                                    : gfx::D3DX_SF_R5G6B5;
    FacePlan plan;
    plan.decodeSize = decodeSize;
    plan.side = request.width;
    plan.dither = made == gfx::D3DX_SF_R5G6B5 && in.dithering;
    plan.levels = 1;
    if (mipmaps) {
        for (uint32_t side = request.width; side > 1 && plan.levels < kMipLevels; side >>= 1)
            ++plan.levels;
    }
    plan.layout = system.GetTexelLayout(stored);
    return plan;
}

//----------------------------------------------------------------------------------------------
// Bringing a face to its texels
//----------------------------------------------------------------------------------------------

// Halves the image while the texture is narrower, then dithers it for 16 bits when asked.
void PrepareFace(DecodedImage* image, uint32_t side, bool dither) {
    while (side < static_cast<uint32_t>(image->width)) {
        const int32_t before = image->width;
        View360::HalveImage(image);
        if (image->width >= before)
            break;  // nothing left to halve
    }
    if (dither)
        View360::DitherImage(image, 5, 6, 5);
}

// Rewrites rows first .. first + count - 1 of a BGR image as texels of the layout, each from the
// start of the buffer at width x bytesPerTexel bytes a row: never longer than the BGR rows it
// comes from, so that the rows not yet converted stay whole. `row` has room for a row of
// texels at least.
void ConvertRowsToTexels(DecodedImage* image, const gfx::TexelLayout& layout, int32_t first,
                         int32_t count, std::vector<uint8_t>* row) {
    const uint32_t width = static_cast<uint32_t>(image->width);
    const size_t bgrPitch = size_t(image->Pitch());
    const size_t texelRow = size_t(width) * layout.bytesPerTexel;
    uint8_t* pixels = image->pixels.data();
    const int32_t last = std::min(image->height, first + count);
    for (int32_t y = first; y < last; ++y) {
        uint8_t* const texels = pixels + size_t(y) * texelRow;
        const uint8_t* const bgr = pixels + size_t(y) * bgrPitch;
        if (texels + texelRow <= bgr) {
            // Row y's texels end before its pixels begin (from the third row on for 5-6-5).
            layout.convertRow(bgr, width, texels);
            continue;
        }
        // Through a row of its own: row y's texels overwrite the end of row y - 1 and the start
        // of row y, which has been read by then.
        layout.convertRow(bgr, width, row->data());
        std::memcpy(texels, row->data(), texelRow);
    }
}

// One face buffer of the pipeline and what it holds.
struct FaceSlot {
    enum class State { Free, Busy, Ready, Taken };
    State state = State::Free;
    int index = -1;  // the face it holds, -1 for none
    FaceStatus status = FaceStatus::Undecodable;
    std::string why;         // the decoder's reason when the face could not be obtained
    int32_t decodeSize = 0;  // side it was obtained at (the image may be halved since)
    DecodedImage image;      // level 0
    DecodedImage lower[kMipLevels - 1];
    // Set when the worker has carried `plan` out: the levels then hold texels at their pitch.
    bool planned = false;
    FacePlan plan;
    uint32_t pitch[kMipLevels] = {};

    const DecodedImage& Level(uint32_t level) const {
        return level == 0 ? image : lower[level - 1];
    }
    void FreeMemory() {
        image = {};
        for (DecodedImage& l : lower)
            l = {};
    }
};

// Row r of level 1 is final: with three levels, once it closes a pair of rows, the pair is
// halved into its row of level 2, and then both levels' rows become texels (level 2 is halved
// from level 1's pixels, not from its texels); with two levels, the row becomes texels at once.
void FinishLevelOneRow(FaceSlot* slot, const FacePlan& plan, int32_t r, std::vector<uint8_t>* row) {
    DecodedImage& level1 = slot->lower[0];
    if (plan.levels < 3) {
        if (plan.layout.convertRow)
            ConvertRowsToTexels(&level1, plan.layout, r, 1, row);
        return;
    }
    const int32_t band = level1.height > 1 ? 2 : 1;
    if (r % band != band - 1)
        return;
    View360::HalveImageInto(level1, &slot->lower[1], r / band, 1);
    if (plan.layout.convertRow) {
        ConvertRowsToTexels(&level1, plan.layout, r - (band - 1), band, row);
        ConvertRowsToTexels(&slot->lower[1], plan.layout, r / band, 1, row);
    }
}

// Halves bands y = first, first + band, .. below `last` of dithered level 0 into their rows of
// level 1, then rewrites them as texels, and the rows of the lower levels that they finish:
// the steps of a face's pass that follow its dithering.
void FinishDitheredRows(FaceSlot* slot, const FacePlan& plan, int32_t first, int32_t last,
                        int32_t band, std::vector<uint8_t>* row) {
    DecodedImage& image = slot->image;
    for (int32_t y = first; y < last; y += band) {
        if (plan.levels > 1)
            View360::HalveImageInto(image, &slot->lower[0], y / band, 1);
        if (plan.layout.convertRow)
            ConvertRowsToTexels(&image, plan.layout, y, band, row);
        if (plan.levels > 1)
            FinishLevelOneRow(slot, plan, y / band, row);
    }
}

// Rows the dithering finishes before it hands them on to the thread behind it: a multiple of
// the two rows of a band, small enough that the thread behind finishes soon after it.
constexpr int32_t kDitheredRowsHandedOn = 64;

// Carries the plan out on a decoded face: halving to the texture's side, then in one pass over
// its rows, two at a time, the dithering (one error diffusion along the scan order), the row
// of level 1 halved from the two dithered rows, the row of level 2 from each two rows of level
// 1, and their conversion to texels. One pass keeps each row in the cache for all the steps.
// With `split`, for the face the window's thread waits for first, a second thread halves and
// converts the rows behind the dithering instead, so that the pass takes little more than the
// dithering. With `decoded`, the face is still being decoded on another thread, which hands
// its rows on there: the dithering follows it. False (nothing planned) when `stop` is seen
// between two steps, memory runs out or the decode fails; the window's thread then redoes the
// face if it still wants it.
bool CarryOutPlan(FaceSlot* slot, const FacePlan& plan, const std::atomic<bool>& stop, bool split,
                  RowsHandedOn* decoded = nullptr) {
    DecodedImage& image = slot->image;
    // Rows of the face final now: all of them unless the decode is still going.
    int32_t ready = decoded ? decoded->WaitBeyond(0) : image.height;
    auto decodedTo = [&](int32_t rows) {
        while (ready >= 0 && ready < rows)
            ready = decoded->WaitBeyond(ready);
        return ready >= 0;
    };
    // Halving to the texture's side first takes the whole face.
    if (ready < 0 || (image.width > static_cast<int32_t>(plan.side) && !decodedTo(image.height)))
        return false;
    PrepareFace(&image, plan.side, false);
    const gfx::TexelLayout& layout = plan.layout;
    std::vector<uint8_t> row;
    try {
        row.resize(size_t(image.width) * layout.bytesPerTexel);
        if (plan.levels > 1 && !View360::HalveImageInto(image, &slot->lower[0], 0, 0))
            return false;
        if (plan.levels > 2 && !View360::HalveImageInto(slot->lower[0], &slot->lower[1], 0, 0))
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    DitherErrors errors;
    // Rows of level 0 that make one row of level 1 (one for an image of a single row).
    const int32_t band = image.height > 1 ? 2 : 1;
    bool finished = true;
    std::thread behind;
    RowsHandedOn dithered;
    std::vector<uint8_t> behindRow;
    if (split && plan.dither && image.height > kDitheredRowsHandedOn) {
        try {
            behindRow.resize(row.size());
            behind = std::thread([&] {
                for (int32_t done = 0; done < image.height;) {
                    const int32_t rows = dithered.WaitBeyond(done);
                    if (rows < 0)
                        return;
                    FinishDitheredRows(slot, plan, done, rows, band, &behindRow);
                    done = rows;
                }
            });
        } catch (const std::exception&) {
            // No second thread: the pass runs as one.
        }
    }
    if (behind.joinable()) {
        // The dithering alone here, behind the decode, handing its rows on as it goes.
        for (int32_t y = 0; y < image.height && finished; y += kDitheredRowsHandedOn) {
            if (stop || !decodedTo(std::min(image.height, y + kDitheredRowsHandedOn))) {
                finished = false;
                break;
            }
            View360::DitherRows(&image, 5, 6, 5, y, kDitheredRowsHandedOn, &errors);
            dithered.Publish(std::min(image.height, y + kDitheredRowsHandedOn));
        }
        if (!finished)
            dithered.Abandon();
        behind.join();
    } else {
        if (!decodedTo(image.height))
            return false;
        // A band of rows at a time; the stop is looked at every 256 of them.
        for (int32_t y = 0, out = 0; y < image.height; y += band, ++out) {
            if ((out & 255) == 0 && stop)
                return false;
            if (plan.dither)
                View360::DitherRows(&image, 5, 6, 5, y, band, &errors);
            FinishDitheredRows(slot, plan, y, y + band, band, &row);
        }
    }
    if (!finished)
        return false;
    slot->pitch[0] = layout.convertRow ? static_cast<uint32_t>(row.size())
                                       : static_cast<uint32_t>(image.Pitch());
    for (uint32_t level = 1; level < plan.levels; ++level) {
        const DecodedImage& here = slot->lower[level - 1];
        slot->pitch[level] = layout.convertRow
                                 ? static_cast<uint32_t>(size_t(here.width) * layout.bytesPerTexel)
                                 : static_cast<uint32_t>(here.Pitch());
    }
    return !stop;
}

//----------------------------------------------------------------------------------------------
// The pipeline
//----------------------------------------------------------------------------------------------

// Worker threads that take the faces in order, each into a free slot, obtain and prepare them,
// and hand them over in order to the window's thread, which gives each slot back once its
// texture is filled. Stopping ends the workers after the step they are in.
//
// When memory runs out, the pipeline narrows instead of failing: a worker whose buffer cannot
// be had while other faces hold theirs gives its face back to be obtained again, and from then
// on fewer faces are held at once (down to one, the face being uploaded); faces after it that
// were ready give their buffers up too, so that the face the window's thread waits for always
// comes first. Only a face that cannot be had with no other face in memory fails.
class FacePipeline {
  public:
    FacePipeline(const FaceSource& source, const gfx::System& system, int faces, int workers,
                 int slots, const PlanInputs& inputs)
        : source_(source), system_(system), faces_(faces), inputs_(inputs) {
        slots_.resize(static_cast<size_t>(std::max(slots, 1)));
        allowed_ = static_cast<int>(slots_.size());
        for (int i = 0; i < workers; ++i) {
            try {
                std::lock_guard<std::mutex> lock(mutex_);
                threads_.emplace_back([this] { Work(); });
                ++running_;
            } catch (const std::system_error&) {
                break;  // no more threads to be had: those started (or Wait itself) do the work
            }
        }
    }
    ~FacePipeline() {
        Stop();
        for (std::thread& t : threads_)
            t.join();
    }
    FacePipeline(const FacePipeline&) = delete;
    FacePipeline& operator=(const FacePipeline&) = delete;

    int WorkerCount() const { return static_cast<int>(threads_.size()); }

    // What the window's thread now knows about the options, for the faces not yet planned.
    void SetInputs(const PlanInputs& inputs) {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_ = inputs;
    }

    // Face k once it has been obtained and prepared (or has failed); null once stopped. While
    // the face is not there, `meanwhile` is called (without the pipeline's lock) for as long as
    // it finds something to do.
    template <typename Meanwhile>
    FaceSlot* Wait(int k, Meanwhile meanwhile) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stop_)
                return nullptr;
            for (FaceSlot& slot : slots_) {
                if (slot.index == k && slot.state == FaceSlot::State::Ready) {
                    slot.state = FaceSlot::State::Taken;
                    return &slot;
                }
            }
            // A face that became ready while `meanwhile` ran has been announced already: the
            // slots are looked at again before any wait, or the wait would never end once the
            // last worker has finished.
            const uint64_t seen = changes_;
            lock.unlock();
            const bool busy = meanwhile();
            lock.lock();
            if (busy || changes_ != seen)
                continue;
            if (running_ == 0) {
                // No worker could be started, or all have ended before a face given back after
                // memory ran out: the faces are prepared here, one by one.
                lock.unlock();
                if (!RunOne())
                    return nullptr;
                lock.lock();
            } else {
                changed_.wait(lock);
            }
        }
    }

    // Gives a slot back for a later face.
    void Done(FaceSlot* slot) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->state = FaceSlot::State::Free;
            slot->index = -1;
            ++changes_;
        }
        changed_.notify_all();
    }

    // Ends the pipeline: no further face is started, and the memory of every face not being
    // worked on or uploaded goes at once.
    void Stop() {
        source_.StopReading();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            for (FaceSlot& slot : slots_) {
                if (slot.state == FaceSlot::State::Free || slot.state == FaceSlot::State::Ready) {
                    slot.FreeMemory();
                    slot.state = FaceSlot::State::Free;
                    slot.index = -1;
                }
            }
            ++changes_;
        }
        changed_.notify_all();
    }

    // Makes room while face k (taken) is being brought to its texture and memory ran out: no
    // face other than k is held from now on, and this returns once the faces after it that
    // were ready or being worked on have given their buffers up. The rest of the file is read
    // first: a worker may be waiting for its face's bytes, which only this thread reads.
    void MakeRoom(int k) {
        while (source_.ReadMore()) {
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            allowed_ = 1;
            dropAfter_ = k;
            for (FaceSlot& slot : slots_) {
                if (slot.state == FaceSlot::State::Ready && slot.index > k)
                    GiveBack(&slot);
                else if (slot.state == FaceSlot::State::Free)
                    slot.FreeMemory();
            }
            ++changes_;
            changed_.notify_all();
            changed_.wait(lock, [&] {
                return stop_ || std::none_of(slots_.begin(), slots_.end(), [](const FaceSlot& s) {
                           return s.state == FaceSlot::State::Busy;
                       });
            });
            dropAfter_ = -1;
        }
        changed_.notify_all();
    }

    // Faces held at most at once now.
    int AllowedFaces() {
        std::lock_guard<std::mutex> lock(mutex_);
        return allowed_;
    }

  private:
    void Work() {
        while (RunOne()) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --running_;
            ++changes_;
        }
        changed_.notify_all();
    }

    // Face 0, the one the window's thread waits for first, decoded on a thread of its own while
    // this one dithers the rows the decoder has finished (and a third halves and converts them
    // behind the dithering): the face is ready soon after its decode ends, not a whole pass
    // later. False, with nothing done, when the face does not lend itself (no dithering, a
    // texture smaller than the face, no thread to be had): it is then obtained whole.
    bool ObtainFirstFaceByRows(FaceSlot* slot, const PlanInputs& inputs) {
        const int32_t side = source_.SideHint(0);
        const int32_t d = DecodeSizeFor(std::max(side, 1));
        const FacePlan plan = GuessPlan(inputs, system_, d);
        if (side <= 0 || !plan.dither || plan.side != static_cast<uint32_t>(d) ||
            d <= kDitheredRowsHandedOn)
            return false;
        RowsHandedOn decoded;
        FaceStatus status = FaceStatus::Undecodable;
        int32_t decodedSide = 0;
        std::thread decoder;
        try {
            decoder = std::thread([&] {
                bool first = true;
                status = source_.ObtainByRows(
                    0, &slot->image,
                    [&](int32_t rows) {
                        if (first)
                            decodedSide = slot->image.width;
                        first = false;
                        decoded.Publish(rows);
                    },
                    &slot->why);
                if (status != FaceStatus::Decoded)
                    decoded.Abandon();
            });
        } catch (const std::system_error&) {
            return false;
        }
        slot->plan = plan;
        const bool planned = CarryOutPlan(slot, plan, stop_, true, &decoded);
        decoder.join();
        slot->status = status;
        slot->decodeSize = decodedSide;
        slot->planned = status == FaceStatus::Decoded && planned;
        return true;
    }

    // Slots holding a face (being obtained, ready or being uploaded); with the lock held.
    int InUse() const {
        return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const FaceSlot& s) {
            return s.state != FaceSlot::State::Free;
        }));
    }

    // The slot's face is to be obtained again later, and its memory goes now; with the lock held.
    void GiveBack(FaceSlot* slot) {
        retry_.insert(std::upper_bound(retry_.begin(), retry_.end(), slot->index), slot->index);
        slot->FreeMemory();
        slot->state = FaceSlot::State::Free;
        slot->index = -1;
    }

    // True when face k, just obtained, must make way: an earlier face waits to be obtained
    // again, or the window's thread is making room; with the lock held.
    bool MustGiveWay(int k) const {
        return (!retry_.empty() && retry_.front() < k) || (dropAfter_ >= 0 && k > dropAfter_);
    }

    // Takes the next face into a free slot and prepares it; false when there is nothing left
    // to do or the pipeline stopped.
    bool RunOne() {
        FaceSlot* slot = nullptr;
        PlanInputs inputs;
        int k = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (stop_ || (next_ >= faces_ && retry_.empty()))
                    return false;
                for (FaceSlot& s : slots_) {
                    if (InUse() < allowed_ && s.state == FaceSlot::State::Free) {
                        slot = &s;
                        break;
                    }
                }
                if (slot)
                    break;
                changed_.wait(lock);
            }
            if (!retry_.empty()) {
                k = retry_.front();
                retry_.erase(retry_.begin());
            } else {
                k = next_++;
            }
            slot->state = FaceSlot::State::Busy;
            slot->index = k;

            inputs = inputs_;
        }
        slot->planned = false;
        slot->why.clear();
        if (k != 0 || !ObtainFirstFaceByRows(slot, inputs)) {
            slot->status = source_.Obtain(k, &slot->image, &slot->why);
            slot->decodeSize = slot->image.width;
            if (slot->status == FaceStatus::Decoded && !stop_) {
                slot->plan = GuessPlan(inputs, system_, slot->decodeSize);
                slot->planned = CarryOutPlan(slot, slot->plan, stop_, k == 0);
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                slot->FreeMemory();
                slot->state = FaceSlot::State::Free;
                slot->index = -1;
            } else if (slot->status == FaceStatus::NoMemory && InUse() > 1) {
                // Others hold memory: fewer faces at once, and this one again once there is
                // room. Later faces already obtained give theirs up, so that this one comes
                // next.
                allowed_ = std::max(1, std::min(allowed_, InUse() - 1));
                GiveBack(slot);
                for (FaceSlot& s : slots_) {
                    if (s.state == FaceSlot::State::Ready && s.index > k)
                        GiveBack(&s);
                    else if (s.state == FaceSlot::State::Free)
                        s.FreeMemory();
                }
            } else if (MustGiveWay(k)) {
                GiveBack(slot);
            } else {
                slot->state = FaceSlot::State::Ready;
            }
            ++changes_;
        }
        changed_.notify_all();
        return true;
    }

    const FaceSource& source_;
    const gfx::System& system_;
    const int faces_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FaceSlot> slots_;
    int next_ = 0;
    uint64_t changes_ = 0;    // counts the announcements on changed_
    std::vector<int> retry_;  // faces given back, to be obtained again first, in order
    int allowed_ = 1;         // slots that may hold a face at once
    int dropAfter_ = -1;      // while room is being made: faces after it give their buffers up
    int running_ = 0;         // worker threads not yet ended
    PlanInputs inputs_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The pipelines of the loads running now, outermost first (the window's thread only): a newer
// load stops the older ones at once, so that their threads and buffers do not compete with it.
std::vector<FacePipeline*> g_pipelines;

class RunningPipeline {
  public:
    explicit RunningPipeline(FacePipeline* pipeline) : pipeline_(pipeline) {
        for (FacePipeline* older : g_pipelines)
            older->Stop();
        g_pipelines.push_back(pipeline);
    }
    ~RunningPipeline() { std::erase(g_pipelines, pipeline_); }
    RunningPipeline(const RunningPipeline&) = delete;
    RunningPipeline& operator=(const RunningPipeline&) = delete;

  private:
    FacePipeline* pipeline_;
};

// Workers for a load: one a processor the process may use, no more than faces, and no more
// than the memory allows. The load holds the compressed panorama, its textures and one buffer a
// face in flight (workers + 1 of them): all of it must fit in three quarters of the memory
// still free (the machine's, or the control group's where that is less). Under an address-space
// limit every worker's thread also takes its stack (and its allocator arena, unless the threads
// share theirs: platform::AddressSpaceOfThread), and the driver's
// own threads leave less than the limit suggests: the load with its threads must fit in half
// of the address space left. One worker always runs.
int WorkerCountFor(const PanoramaLayout& layout, const FaceSource& source) {
    int32_t side = 0;
    for (int k = 0; k < layout.imageCount; ++k)
        side = std::max(side, source.SideHint(k));
    const uint64_t d = static_cast<uint64_t>(DecodeSizeFor(std::max(side, 1)));
    // A decode buffer with its two lower levels; the textures at most 4 bytes a texel.
    const uint64_t slotBytes = (3 * d + 3) / 4 * 4 * d + (3 * d * d) / 4 + (3 * d * d) / 16;
    const uint64_t textures = static_cast<uint64_t>(layout.imageCount) * d * d * 4 * 4 / 3;
    const uint64_t fixed = static_cast<uint64_t>(layout.DataLength()) + textures;
    const uint64_t available = platform::AvailableMemory();
    const uint64_t addressLeft = platform::AddressSpaceLeft();
    const uint64_t threadSpace = platform::AddressSpaceOfThread();
    auto fits = [&](int workers) {
        const uint64_t slots = static_cast<uint64_t>(std::min(workers + 1, layout.imageCount));
        const uint64_t bytes = fixed + slots * slotBytes;
        if (available > 0 && bytes > available / 4 * 3)
            return false;
        return addressLeft == 0 ||
               bytes + static_cast<uint64_t>(workers + 1) * threadSpace <= addressLeft / 2;
    };
    int workers = std::min(platform::ProcessorCount(), layout.imageCount);
    while (workers > 1 && !fits(workers))
        --workers;
    if (g_workerCount > 0)
        workers = std::min(g_workerCount, layout.imageCount);
    return std::max(workers, 1);
}

// A face's texture made ahead of its turn, while the window's thread waits for a face: its
// making costs about as much as the face's upload on llvmpipe, which clears fresh texture
// memory. It is used when the face, at its turn, asks for the same texture.
struct TextureAhead {
    FaceTextureRequest request;
    std::unique_ptr<gfx::Texture> texture;
    uint32_t format = 0;
    uint32_t mipCount = 0;
};

bool SameRequest(const FaceTextureRequest& a, const FaceTextureRequest& b) {
    return a.width == b.width && a.height == b.height && a.format == b.format &&
           a.mipmaps == b.mipmaps;
}

// Releases the textures of a load that are not kept.
void ReleaseAll(std::unique_ptr<gfx::Texture>* textures, int count) {
    for (int i = 0; i < count; ++i)
        textures[i].reset();
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The loader's steps
//----------------------------------------------------------------------------------------------

namespace {

// The state of one call of the loader that its steps share.
struct LoadRun {
    uint64_t serial = 0;
    gfx::Device* device = nullptr;  // the device the load's textures are made on
    std::unique_ptr<gfx::Texture> pending[kMaxPanoramaImages];  // uploaded, not yet shown
};

// True while the load may go on: no newer load has started inside it and the renderer it makes
// textures for is still up.
bool LoadCanGoOn(const View360& view, const LoadRun& run) {
    return g_loadSerial == run.serial && view.renderDevice.d3dXReady &&
           view.renderDevice.device == run.device;
}

// Unbinds every tile bound to the texture, so that no tile keeps it once it is released.
void UnbindTexture(PanoramaTiles& tiles, const gfx::Texture* texture) {
    if (!texture)
        return;
    for (gfx::Texture*& bound : tiles.tileTexture) {
        if (bound == texture)
            bound = nullptr;
    }
}

// Moves a texture into image slot k, releasing what the slot held.
void PlaceImageTexture(PanoramaTiles& tiles, int k, std::unique_ptr<gfx::Texture> texture) {
    std::unique_ptr<gfx::Texture> old = std::move(tiles.imageTexture[k]);
    tiles.imageTexture[k] = std::move(texture);
    UnbindTexture(tiles, old.get());
}

// Releases the textures of image slots from `first` on: they belong to a panorama no longer
// shown (a walk's old area, or more images than the new panorama has).
void ReleaseImagesFrom(PanoramaTiles& tiles, int first) {
    for (int i = std::max(first, 0); i < kMaxTiles; ++i)
        PlaceImageTexture(tiles, i, nullptr);
}

// True when none of the pending textures 0..k went with a lost device.
bool PendingAlive(const LoadRun& run, int k) {
    for (int i = 0; i <= k; ++i) {
        if (run.pending[i] && run.pending[i]->IsLost() != 0)
            return false;
    }
    return true;
}

// A fresh load's zoom range and mip levels, from the panorama's resolution.
void ApplyZoomRange(View360& view, int32_t imageCount, int32_t decodeSize) {
    CameraState& camera = view.camera;
    camera.zoomStepCount = ZoomStepsFor(imageCount, decodeSize);
    view.settings.useMipmaps = camera.zoomStepCount == 9;
    camera.minFov = FovFromFocal(kFocalLengths[camera.zoomStepCount - 1], kFrameWidth);
}

// With mip levels a 3-level surface of 16 bits (24 for the 24-bit format); without, one level
// in the requested format, which the library may change (`format` then says what it chose).
HRESULT CreateFaceTexture(View360& view, const FaceTextureRequest& request,
                          std::unique_ptr<gfx::Texture>* texture, uint32_t* format,
                          uint32_t* mipCount) {
    const RenderDevice& renderDevice = view.renderDevice;
    *format = request.format;
    *mipCount = 0;
    if (request.mipmaps) {
        if (!renderDevice.ddraw)
            return gfx::E_FAIL;
        gfx::SurfaceDesc desc;
        desc.flags = gfx::DDSD_CAPS | gfx::DDSD_HEIGHT | gfx::DDSD_WIDTH | gfx::DDSD_PIXELFORMAT |
                     gfx::DDSD_MIPMAPCOUNT;
        desc.caps = gfx::DDSCAPS_TEXTURE | gfx::DDSCAPS_MIPMAP | gfx::DDSCAPS_COMPLEX;
        desc.width = request.width;
        desc.height = request.height;
        desc.mipMapCount = kMipLevels;
        desc.rgbBitCount = request.format == gfx::D3DX_SF_R8G8B8 ? 24 : 16;
        const HRESULT r = renderDevice.ddraw->CreateSurface(desc, texture);
        if (gfx::Failed(r))
            return r;
        // A tiny texture may hold fewer levels than asked for.
        *mipCount = *texture ? std::min<uint32_t>(kMipLevels, (*texture)->LevelCount()) : 0;
        return r;
    }
    uint32_t width = request.width, height = request.height;
    return view.graphics->CreateTexture(renderDevice.device, gfx::D3DX_TEXTURE_NOMIPMAP, &width,
                                        &height, format, mipCount, texture);
}

// Uploads levels 0 .. mipCount - 1 (at least one) from BGR rows, halving the image before each
// level after the first. Only the last level's result counts, as a failure of the texture.
HRESULT UploadFaceLevels(View360& view, DecodedImage* image, gfx::Texture* texture,
                         uint32_t mipCount) {
    const uint32_t levels = std::max<uint32_t>(mipCount, 1);
    HRESULT result = gfx::S_OK;
    for (uint32_t level = 0; level < levels; ++level) {
        if (level > 0)
            View360::HalveImage(image);
        result = view.graphics->LoadTextureFromMemory(
            view.renderDevice.device, texture, level, image->pixels.data(), gfx::D3DX_SF_R8G8B8,
            static_cast<uint32_t>(image->Pitch()), gfx::D3DX_FT_POINT);
    }
    return result;
}

// Uploads the levels a worker prepared: rows in the texture's own layout, a plain copy.
HRESULT UploadPlannedLevels(View360& view, const FaceSlot& face, gfx::Texture* texture) {
    HRESULT result = gfx::S_OK;
    for (uint32_t level = 0; level < face.plan.levels; ++level) {
        result = view.graphics->LoadTextureFromMemory(
            view.renderDevice.device, texture, level, face.Level(level).pixels.data(),
            face.plan.layout.sourceFormat, face.pitch[level], gfx::D3DX_FT_POINT);
    }
    return result;
}

// A walk to a linked area, stage by stage, and where each stage lives:
//   click      GoToNearestArea (nav/area_links.cpp) picks the link, sets the camera's start
//              view and LinkPending, and enters the target through the loader;
//   load       LoadPanoramaFaces (here) reads the new faces while the old panorama stays on
//              screen, still (LinkPending does not move the camera); their textures wait in
//              LoadRun.pending;
//   turn, zoom SwitchToLinkedArea (below) sets TurnToLink and runs frames: the camera
//              (nav/camera.cpp) turns to the link, then ZoomToLink narrows the view, and the
//              frame (app/frame.cpp) fades to white as the transition clock runs down;
//   switch     at Idle the new textures replace the old, the arrival view applies, narrowed;
//   widen      frames run on while the camera widens to the arrival view and the flash fades.
//
// The switch-over of a walk: the turn toward the link and the last zoom-in over the old
// panorama, then the new view and the new textures 0..k (the old area's textures beyond the new
// image count go; the others each as its slot's new face arrives), then the widening over the new
// panorama. Every loop runs frames, which move the camera. False when the load must stop (a newer
// load, or the renderer went down and no frame can move the camera any more).
bool SwitchToLinkedArea(View360& view, LoadRun& run, int k) {
    CameraState& camera = view.camera;
    auto framesRun = [&] { return LoadCanGoOn(view, run); };
    view.RenderFrame();
    camera.mode = TurnToLink;
    while (camera.mode != ZoomToLink && framesRun())
        view.RenderFrame();
    while (camera.mode != Idle && framesRun())
        view.RenderFrame();
    if (!framesRun())
        return false;

    camera.fov = camera.startFov;
    camera.zoomStep = camera.startZoomStep;
    camera.yaw = camera.startYaw;
    camera.pitch = camera.startPitch;
    for (int i = 0; i <= k; ++i)
        PlaceImageTexture(view.tiles, i, std::move(run.pending[i]));
    ReleaseImagesFrom(view.tiles, view.tiles.imageCount);
    view.BindTiles(k);
    camera.fov = std::pow(kWidenFrom, camera.zoomOutTime) * camera.startFov;
    while (camera.transitionTime > 0 && framesRun())
        view.RenderFrame();
    return framesRun();
}

}  // namespace

void SetLoadWorkerCount(int count) {
    g_workerCount = std::max(count, 0);
}

LoadPipelineShape LastLoadPipelineShape() {
    return g_lastShape;
}

int LoadPanoramaFaces(View360& view, const PanoramaLayout& layout, const FaceSource& source,
                      int32_t progressFrom, int32_t progressTo) {
    LoadRun run;
    run.serial = ++g_loadSerial;
    PanoramaTiles& tiles = view.tiles;
    ViewerSettings& settings = view.settings;
    CameraState& camera = view.camera;

    // The header takes effect. Tiles beyond the new layout are unbound: they are not drawn,
    // and their textures may go with this load.
    tiles.tileCount = layout.tileCount;
    tiles.imageCount = layout.imageCount;
    tiles.firstShowCount = layout.firstShowCount;
    tiles.border = layout.border;
    std::copy(layout.tileImage, layout.tileImage + kPolyTileCount, tiles.tileImage);
    for (int t = layout.tileCount; t < kMaxTiles; ++t)
        tiles.tileTexture[t] = nullptr;
    if (!view.graphics)
        return 0;

    // The faces. A first-show count of 0 shows the first image at once, as 1 does.
    const int firstShow = std::max(layout.firstShowCount, 1);
    run.device = view.renderDevice.device;
    PlanInputs inputs = PlanInputsOf(view, layout, PlanInputs{});
    const int workers = WorkerCountFor(layout, source);
    const int buffers = std::min(workers + 1, layout.imageCount);
    FacePipeline pipeline(source, *view.graphics, layout.imageCount, workers, buffers, inputs);
    g_lastShape = {pipeline.WorkerCount(), buffers};
    const RunningPipeline running(&pipeline);

    // Textures made ahead, in order of the faces, up to the first face whose header shows that
    // the load will stop there. Their making changes nothing the user sees: the zoom range and
    // the options stay as they are until each face has been decoded. The panorama's textures
    // are replaced slot by slot: with those of the panorama on screen, at most one texture more
    // than the panorama has images exists (a walk keeps the old area whole until its
    // switch-over, and makes no more than the new one's). None once memory has run out. While
    // the first face is awaited, only its own: the face is ready soon after its decode, and a
    // texture of another face in the making (tens of milliseconds while the workers take the
    // memory bus) would hold it back.
    TextureAhead ahead[kMaxPanoramaImages];
    int nextAhead = 0;
    bool memoryTight = false;
    int awaited = 0;  // the face the window's thread waits for
    auto texturesHeld = [&]() {
        int held = 0;
        for (int i = 0; i < kMaxPanoramaImages; ++i) {
            held += ahead[i].texture ? 1 : 0;
            held += run.pending[i] ? 1 : 0;
            held += camera.mode != LinkPending && tiles.imageTexture[i] ? 1 : 0;
        }
        return held;
    };
    auto makeTextureAhead = [&]() {
        if (nextAhead >= layout.imageCount || !LoadCanGoOn(view, run) || memoryTight)
            return false;
        const int limit = layout.imageCount + (camera.mode == LinkPending ? 0 : 1);
        // Slot nextAhead's old texture goes when its face is shown, not before.
        if (texturesHeld() >= limit || (awaited == 0 && nextAhead > 0))
            return false;
        const int j = nextAhead;
        const int32_t side = source.SideHint(j);
        if (side <= 0) {
            nextAhead = layout.imageCount;
            return false;
        }
        ++nextAhead;
        const PlanInputs now = PlanInputsOf(view, layout, inputs);
        const int32_t d = DecodeSizeFor(side);
        const bool mipmaps =
            now.freshLoad ? ZoomStepsFor(layout.imageCount, d) == 9 : now.useMipmaps;
        TextureAhead& t = ahead[j];
        t.request = RequestFaceTexture(now, d, mipmaps);
        if (gfx::Failed(CreateFaceTexture(view, t.request, &t.texture, &t.format, &t.mipCount)))
            t.texture.reset();  // made again at the face's turn, where a failure counts
        return true;
    };

    // While a face is awaited: the first face's texture (its bytes are in), then the rest of the
    // file, then the other textures.
    auto meanwhile = [&]() {
        if (awaited == 0 && nextAhead == 0 && makeTextureAhead())
            return true;
        return source.ReadMore() || makeTextureAhead();
    };

    int result = 0;
    for (int k = 0; k < layout.imageCount; ++k) {
        if (!view.PumpMessages() || !LoadCanGoOn(view, run) || !view.graphics)
            break;
        inputs = PlanInputsOf(view, layout, inputs);
        pipeline.SetInputs(inputs);

        // The face, decoded; one that cannot be decoded stops the load here, before it
        // changes the geometry or the zoom range. Textures ahead are only ever made for faces
        // still to come: a face whose turn came before its texture was made ahead has one.
        nextAhead = std::max(nextAhead, k);
        awaited = k;
        FaceSlot* face = pipeline.Wait(k, meanwhile);
        if (!face)
            break;
        struct GiveBack {
            FacePipeline& pipeline;
            FaceSlot*& face;
            ~GiveBack() {
                if (face)
                    pipeline.Done(face);
            }
        } giveBack{pipeline, face};
        if (face->status != FaceStatus::Decoded) {
            view.ReportUnshownPanorama(view.currentPanorama.name,
                                       FaceFailure(k, face->status, face->why));
            break;
        }
        tiles.imageSize = face->image.jpgWidth;
        tiles.decodeSize = face->decodeSize;

        // The tiles' geometry for the face's size and border.
        view.BuildTileGeometry(
            static_cast<float>(tiles.border) / static_cast<float>(tiles.imageSize),
            static_cast<float>(tiles.imageSize) / static_cast<float>(tiles.decodeSize));

        // A fresh load sets the zoom range from the panorama's resolution.
        if (camera.mode == Idle)
            ApplyZoomRange(view, layout.imageCount, tiles.decodeSize);

        // The face's texture: the one made ahead when it is what the face asks for.
        inputs = PlanInputsOf(view, layout, inputs);
        const FaceTextureRequest request =
            RequestFaceTexture(inputs, tiles.decodeSize, settings.useMipmaps);
        std::unique_ptr<gfx::Texture> texture;
        uint32_t format = 0;
        uint32_t mipCount = 0;
        HRESULT created = gfx::S_OK;
        if (ahead[k].texture && SameRequest(ahead[k].request, request)) {
            texture = std::move(ahead[k].texture);
            format = ahead[k].format;
            mipCount = ahead[k].mipCount;
        } else {
            ahead[k].texture.reset();
            created = CreateFaceTexture(view, request, &texture, &format, &mipCount);
            if (gfx::Failed(created) || !texture) {
                // Most often memory: the textures made ahead and the buffers of the faces after
                // this one go, the faces come one at a time from here on, and the texture is
                // made once more before the failure counts.
                texture.reset();
                for (TextureAhead& t : ahead)
                    t.texture.reset();
                memoryTight = true;
                pipeline.MakeRoom(k);
                created = CreateFaceTexture(view, request, &texture, &format, &mipCount);
            }
        }
        if (gfx::Failed(created) || !texture) {
            texture.reset();
            ReleaseAll(run.pending, kMaxPanoramaImages);
            for (TextureAhead& t : ahead)
                t.texture.reset();
            view.FatalRenderError(gfx::Failed(created) ? created : gfx::E_FAIL, kCreateLabel);
            result = -1;
            break;
        }
        if (!request.mipmaps) {
            inputs.askedFormat = request.format;
            inputs.madeFormat = format;
        }

        // Down to the texture's side (the setting remembers the side reached), dithered
        // for 16 bits, and the further levels: done by the worker as this texture wants it,
        // unless an option changed by a key in between (or the library chose otherwise); then
        // the face is obtained again and prepared here.
        FacePlan wanted;
        wanted.decodeSize = face->decodeSize;
        wanted.side = texture->Width();
        wanted.dither = format == gfx::D3DX_SF_R5G6B5 && settings.dithering;
        wanted.levels = std::max<uint32_t>(mipCount, 1);
        wanted.layout = view.graphics->GetTexelLayout(texture->Format());
        const bool planned = face->planned && face->plan == wanted;
        g_lastShape.facesPreparedAhead += planned ? 1 : 0;
        if (!planned) {
            face->status = source.Obtain(k, &face->image, &face->why);
            if (face->status != FaceStatus::Decoded) {
                view.ReportUnshownPanorama(view.currentPanorama.name,
                                           FaceFailure(k, face->status, face->why));
                break;
            }
            if (face->image.width != face->decodeSize)
                break;
            PrepareFace(&face->image, wanted.side, wanted.dither);
        }
        DecodedImage& image = face->image;
        if (wanted.side < static_cast<uint32_t>(wanted.decodeSize))
            settings.textureSize = image.width;
        if (texture->Width() > static_cast<uint32_t>(image.width) ||
            texture->Height() > static_cast<uint32_t>(image.height)) {
            // The library made the texture larger than the image it is to hold.
            texture.reset();
            ReleaseAll(run.pending, kMaxPanoramaImages);
            for (TextureAhead& t : ahead)
                t.texture.reset();
            view.FatalRenderError(gfx::E_FAIL, kCreateLabel);
            result = -1;
            break;
        }

        // Every level, each a halving of the one before.
        const HRESULT uploaded = planned ? UploadPlannedLevels(view, *face, texture.get())
                                         : UploadFaceLevels(view, &image, texture.get(), mipCount);
        pipeline.Done(face);
        face = nullptr;
        if (gfx::Failed(uploaded)) {
            texture.reset();
            ReleaseAll(run.pending, kMaxPanoramaImages);
            for (TextureAhead& t : ahead)
                t.texture.reset();
            view.FatalRenderError(uploaded, kUploadLabel);
            result = -1;
            break;
        }

        // A load started meanwhile from inside the graphics layer's calls has shown its own
        // faces: this one shows nothing more.
        if (!LoadCanGoOn(view, run))
            break;

        // The progress bar, face by face.
        tiles.loadProgress =
            progressFrom + (progressTo - progressFrom) * (k + 1) / layout.imageCount;

        // Show: at once under the same view, at the switch-over during a walk.
        run.pending[k] = std::move(texture);
        if (camera.mode != LinkPending) {
            if (!PendingAlive(run, k))
                break;
            if (k + 1 == firstShow) {
                for (int i = 0; i <= k; ++i)
                    PlaceImageTexture(tiles, i, std::move(run.pending[i]));
                ReleaseImagesFrom(tiles, layout.imageCount);
                view.BindTiles(k);
            } else if (k + 1 > firstShow) {
                PlaceImageTexture(tiles, k, std::move(run.pending[k]));
                view.BindTiles(k);
            }
            view.RenderFrame();
        } else {
            const bool arrivesStraight = camera.startYaw == 0.0 && camera.startPitch == 0.0;
            const int switchAt = arrivesStraight ? firstShow : layout.imageCount;
            if (k + 1 == switchAt) {
                if (!PendingAlive(run, k) || !SwitchToLinkedArea(view, run, k))
                    break;
            }
            if (k + 1 >= firstShow)
                view.RenderFrame();
        }
    }

    // The pipeline's threads end and its buffers go with it; every texture not shown is
    // freed here.
    g_lastShape.buffersInTheEnd = pipeline.AllowedFaces();
    return result;
}

void View360::ReportUnshownPanorama(const char* name, const std::string& reason, bool noPanorama) {
    if (!unshownPanorama.empty())
        return;
    unshownPanorama = std::string(name) + ": " + reason;
    unshownIsNoPanorama = noPanorama;
}

int View360::LoadSurfaces_360(const char* name, uint32_t offset) {
    unshownPanorama.clear();

    // A panorama photo: read, placed and made into cube faces in memory, which come back
    // through LoadPanoramaFaces below (LoadMemoryFaces).
    if (offset == 0 && IsPhotoName(name))
        return LoadPhotoSurfaces(name);

    // Nothing of the last panorama's size counts until this one's first face is in.
    tiles.decodeSize = 0;
    tiles.imageSize = 0;
    tiles.border = kStartBorder;

    // The source and its layout, with every bound of the format checked before anything
    // is allocated: the data block never outgrows what the file holds.
    int64_t available = 0;
    FilePtr file = OpenPanoramaData(name, offset, &available);
    if (!file) {
        ReportUnshownPanorama(name, "cannot be opened");
        return 1;
    }
    PanoramaLayout layout;
    std::string error;
    if (!ReadPanoramaLayout(file.get(), available, &layout, &error)) {
        ReportUnshownPanorama(name, error);
        return 1;
    }

    // The data block: the compressed images back to back. The first face's bytes are read
    // here, the rest while that face decodes.
    std::vector<uint8_t> block;
    try {
        block.resize(static_cast<size_t>(layout.DataLength()));
    } catch (const std::bad_alloc&) {
        ReportUnshownPanorama(name, "not enough memory for its images");
        return 1;
    }
    const size_t first =
        layout.imageCount > 0 ? static_cast<size_t>(layout.offsets[1]) : block.size();
    if (ReadUnscrambled(block.data(), 1, first, file.get()) != first) {
        ReportUnshownPanorama(name, "its images are cut short");
        return 1;
    }

    // The texture size starts from the decoded size; the panorama becomes the current one.
    if (settings.textureSize == 0)
        settings.textureSize = -1;
    if (name != currentPanorama.name)
        std::snprintf(currentPanorama.name, sizeof currentPanorama.name, "%s", name);
    currentPanorama.dataOffset = offset;

    // The faces, through the pipeline.
    BlockBeingRead reading(file.get(), &block, first);
    const JpegFaceSource source(block, layout, &reading);
    return LoadPanoramaFaces(*this, layout, source);
}

int View360::LoadMemoryFaces(const char* name, const FaceSource& source, int32_t progressFrom,
                             int32_t progressTo) {
    tiles.decodeSize = 0;
    tiles.imageSize = 0;
    PanoramaLayout layout;
    layout.tileCount = kCubeTileCount;
    layout.imageCount = kCubeTileCount;
    layout.firstShowCount = 1;
    layout.border = kDefaultBorder;
    std::copy(kCubeTileImage, kCubeTileImage + kCubeTileCount, layout.tileImage);
    tiles.border = layout.border;
    if (settings.textureSize == 0)
        settings.textureSize = -1;
    if (name != currentPanorama.name)
        std::snprintf(currentPanorama.name, sizeof currentPanorama.name, "%s", name);
    currentPanorama.dataOffset = 0;
    return LoadPanoramaFaces(*this, layout, source, progressFrom, progressTo);
}

}  // namespace zelvo

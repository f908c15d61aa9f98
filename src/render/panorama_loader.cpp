// The panorama loader: reads a panorama's layout and its compressed face images, decodes them one
// after the other into power-of-two BGR buffers, turns each into a texture in the chosen format
// and size (mip levels by the panorama's resolution, halved to the texture's side, dithered for
// 16 bits), and binds it to its tiles as soon as it is uploaded, so that the faces appear one by
// one. Loading for a walk to a linked area keeps the old panorama on screen and hands over to
// the link transition (turn, zoom, flash, widening) at its switch-over point.
//
// The message pump runs before each image and a frame after each, on this thread. To keep the
// load close to the decoder's own speed, a worker thread decodes the next face (and halves and
// dithers it as the current one was) while the current one is uploaded, and each face's texture
// is made from its JPEG header while its decode finishes. Faces still appear in order and at
// most two decode buffers exist. The layout and its bounds checks are render/panorama_file.h.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/view360.h"
#include "package/byte_io.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/photo.h"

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
// The arrival view starts this much narrower per second of widening.
constexpr double kWidenFrom = 0.05;

constexpr const char* kCreateLabel = "View360::LoadSurfaces_360 - D3DXCreateTexture";
constexpr const char* kUploadLabel = "View360::LoadSurfaces_360 - D3DXLoadTextureFromMemory";

// Each call of the loader takes a new number; a load that finds a newer number after a message
// or a frame has been overtaken by a load started inside it and stops.
uint64_t g_loadSerial = 0;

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
// Decoding faces
//----------------------------------------------------------------------------------------------

enum class FaceStatus { Decoded, Undecodable, NotSquare, TooLarge, NoMemory };

// How a decoded face is brought to its texture before the upload: halved down to the texture's
// side, then dithered to 5-6-5 or not. Faces of one panorama almost always share it.
struct FacePreparation {
    int32_t decodeSize = 0;  // side of the decoded image it applies to
    uint32_t side = 0;       // texture width the image is halved down to
    bool dither = false;
    bool operator==(const FacePreparation&) const = default;
};

// One decode buffer and what it holds.
struct DecodeSlot {
    DecodedImage image;
    int index = -1;  // the image it holds, -1 for none
    FaceStatus status = FaceStatus::Undecodable;
    std::string why;         // the JPEG library's reason when it could not decode the face
    int32_t decodeSize = 0;  // side it was decoded to (the image may be halved since)
    bool prepared = false;   // `image` has already been brought to `preparation`
    FacePreparation preparation;
};

// The power-of-two side an image is decoded to: 1 for a side of 1 or less.
int32_t DecodeSizeFor(int32_t side) {
    int32_t d = 1;
    while (d < side)
        d <<= 1;
    return d;
}

// Reads a face's size from its JPEG header: faces are square and at most kMaxDecodeSide (two
// decode buffers of that side already take 1.5 GiB).
FaceStatus ReadFaceHeader(const uint8_t* data, size_t size, jpeg::Header* header) {
    if (!jpeg::ReadHeader(data, size, header))
        return FaceStatus::Undecodable;
    if (header->width != header->height)
        return FaceStatus::NotSquare;
    if (header->width > kMaxDecodeSide)
        return FaceStatus::TooLarge;
    return FaceStatus::Decoded;
}

// Sizes the buffer for an image of width x height: the decodeSize square of its width, rows
// padded to 4 bytes, its storage reused from the slot's previous image.
FaceStatus SizeDecodeBuffer(int32_t width, int32_t height, DecodedImage* image) {
    const int32_t d = DecodeSizeFor(width);
    image->width = image->height = d;
    image->padBytes = ((3 * d + 3) & ~3) - 3 * d;
    image->jpgWidth = width;
    image->jpgHeight = height;
    const size_t bytes = static_cast<size_t>(image->Pitch()) * static_cast<size_t>(d);
    try {
        if (image->pixels.size() < bytes)
            image->pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        image->pixels = {};
        return FaceStatus::NoMemory;
    }
    return FaceStatus::Decoded;
}

// Decodes one JPEG into the top-left corner of a decodeSize-square BGR buffer.
FaceStatus DecodeFace(const uint8_t* data, size_t size, DecodedImage* image, std::string* why) {
    jpeg::Header header;
    FaceStatus status = ReadFaceHeader(data, size, &header);
    if (status == FaceStatus::Decoded)
        status = SizeDecodeBuffer(header.width, header.height, image);
    if (status != FaceStatus::Decoded)
        return status;
    if (!jpeg::DecodeBgr(data, size, image->pixels.data(), image->Pitch(), why))
        return FaceStatus::Undecodable;
    return FaceStatus::Decoded;
}

// Copies a face made in memory (a panorama photo's, BGR) into the decode buffer as DecodeFace
// leaves a decoded JPEG.
FaceStatus CopyFace(const RgbImage& face, DecodedImage* image) {
    const FaceStatus status = SizeDecodeBuffer(face.width, face.height, image);
    if (status != FaceStatus::Decoded)
        return status;
    for (int y = 0; y < face.height; ++y) {
        std::memcpy(image->pixels.data() + static_cast<size_t>(y) * image->Pitch(), face.Row(y),
                    static_cast<size_t>(face.width) * 3);
    }
    return FaceStatus::Decoded;
}

// Halves the image while the texture is narrower, then dithers it for 16 bits when asked.
void PrepareFace(DecodedImage* image, const FacePreparation& p) {
    while (p.side < static_cast<uint32_t>(image->width)) {
        const int32_t before = image->width;
        View360::HalveImage(image);
        if (image->width >= before)
            break;  // nothing left to halve
    }
    if (p.dither)
        View360::DitherImage(image, 5, 6, 5);
}

// Two decode buffers: the caller uploads the face it took while a worker decodes the next one
// into the other buffer and, when the caller's guess of its preparation is given, halves and
// dithers it too. The caller checks the guess once the face's texture exists.
class FaceDecoder {
  public:
    // Faces come from the JPEGs of `block`, or from `memoryFaces` when it is given.
    FaceDecoder(const std::vector<uint8_t>& block, const PanoramaLayout& layout,
                const std::function<const RgbImage*(int k)>* memoryFaces = nullptr)
        : block_(block), layout_(layout), memoryFaces_(memoryFaces) {}
    ~FaceDecoder() { Join(); }
    FaceDecoder(const FaceDecoder&) = delete;
    FaceDecoder& operator=(const FaceDecoder&) = delete;

    // The decoded face k: the worker's, once it is done, or decoded now.
    DecodeSlot& Take(int k) {
        Join();
        for (DecodeSlot& slot : slots_) {
            if (slot.index == k)
                return slot;
        }
        DecodeSlot& slot = slots_[0].index == k - 1 ? slots_[1] : slots_[0];
        Decode(k, &slot, nullptr);
        return slot;
    }

    // Decodes the slot's face once more, unprepared (the guess of its preparation was wrong).
    void Redecode(DecodeSlot* slot) { Decode(slot->index, slot, nullptr); }

    // The size of face k from its header, read while the worker may be decoding it.
    FaceStatus Header(int k, jpeg::Header* header) const {
        if (memoryFaces_) {
            const RgbImage* face = (*memoryFaces_)(k);
            if (!face)
                return FaceStatus::Undecodable;
            header->width = face->width;
            header->height = face->height;
            return FaceStatus::Decoded;
        }
        return ReadFaceHeader(block_.data() + layout_.offsets[k],
                              static_cast<size_t>(layout_.ImageLength(k)), header);
    }

    // Starts decoding face k in the background, into the buffer that does not hold face k - 1.
    void Prefetch(int k, const FacePreparation& guess) {
        Join();
        DecodeSlot* slot = slots_[0].index == k - 1 ? &slots_[1] : &slots_[0];
        slot->index = -1;
        try {
            worker_ = std::thread([this, k, slot, guess] { Decode(k, slot, &guess); });
        } catch (const std::system_error&) {
            // No thread to be had: Take decodes the face itself.
        }
    }

  private:
    void Join() {
        if (worker_.joinable())
            worker_.join();
    }
    void Decode(int k, DecodeSlot* slot, const FacePreparation* guess) {
        if (memoryFaces_) {
            const RgbImage* face = (*memoryFaces_)(k);
            slot->status = face ? CopyFace(*face, &slot->image) : FaceStatus::Undecodable;
        } else {
            const uint8_t* data = block_.data() + layout_.offsets[k];
            slot->status = DecodeFace(data, static_cast<size_t>(layout_.ImageLength(k)),
                                      &slot->image, &slot->why);
        }
        slot->decodeSize = slot->image.width;
        slot->prepared =
            guess && slot->status == FaceStatus::Decoded && slot->image.width == guess->decodeSize;
        if (slot->prepared) {
            slot->preparation = *guess;
            PrepareFace(&slot->image, *guess);
        }
        slot->index = k;
    }

    const std::vector<uint8_t>& block_;
    const PanoramaLayout& layout_;
    const std::function<const RgbImage*(int k)>* memoryFaces_;
    DecodeSlot slots_[2];
    std::thread worker_;
};

// Why face k is not shown, in one line.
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

// Largest power of two not above v (v >= 1).
uint32_t FloorPowerOfTwo(uint32_t v) {
    uint32_t p = 1;
    while (p <= v / 2)
        p <<= 1;
    return p;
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
    PanoramaLayout layout;
    std::unique_ptr<gfx::Texture> pending[kMaxPanoramaImages];  // uploaded, not yet shown
};

// True while the load may go on: no newer load has started inside it and the renderer it makes
// textures for is still up.
bool LoadCanGoOn(const View360& view, const LoadRun& run) {
    return g_loadSerial == run.serial && view.renderDevice.d3dXReady &&
           view.renderDevice.device == run.device;
}

// Moves a texture into image slot k; tiles bound to the texture it replaces are unbound first,
// so that no tile keeps a released texture.
void PlaceImageTexture(PanoramaTiles& tiles, int k, std::unique_ptr<gfx::Texture> texture) {
    std::unique_ptr<gfx::Texture> old = std::move(tiles.imageTexture[k]);
    tiles.imageTexture[k] = std::move(texture);
    if (!old)
        return;
    for (gfx::Texture*& bound : tiles.tileTexture) {
        if (bound == old.get())
            bound = nullptr;
    }
}

// True when none of the pending textures 0..k went with a lost device.
bool PendingAlive(const LoadRun& run, int k) {
    for (int i = 0; i <= k; ++i) {
        if (run.pending[i] && run.pending[i]->IsLost() != 0)
            return false;
    }
    return true;
}

// The zoom range rule: a panorama of R texels around the horizon (4 faces of a cube, 8 squares
// of the 26-face layout) gets 9 zoom steps and mip levels from 16384 on, 8 from 8192, else 7.
void ApplyZoomRange(View360& view, int32_t imageCount, int32_t decodeSize) {
    ViewerSettings& settings = view.settings;
    CameraState& camera = view.camera;
    const int32_t resolution = (imageCount == 6 ? 4 : 8) * decodeSize;
    if (resolution >= kNineStepResolution) {
        settings.useMipmaps = true;
        camera.zoomStepCount = 9;
    } else {
        settings.useMipmaps = false;
        camera.zoomStepCount = resolution >= kEightStepResolution ? 8 : 7;
    }
    camera.minFov = FovFromFocal(kFocalLengths[camera.zoomStepCount - 1], kFrameWidth);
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

FaceTextureRequest RequestFaceTexture(const View360& view) {
    const ViewerSettings& settings = view.settings;
    const gfx::DeviceCaps& caps = view.renderDevice.caps;
    int32_t side = settings.textureSize == -1 ? view.tiles.decodeSize : settings.textureSize;
    side = std::clamp(side, 1, view.tiles.decodeSize);
    FaceTextureRequest request;
    request.width = request.height = FloorPowerOfTwo(static_cast<uint32_t>(side));
    if (caps.maxTextureWidth > 0)
        request.width = std::min(request.width, FloorPowerOfTwo(caps.maxTextureWidth));
    if (caps.maxTextureHeight > 0)
        request.height = std::min(request.height, FloorPowerOfTwo(caps.maxTextureHeight));
    request.format = static_cast<uint32_t>(settings.textureFormat);
    request.mipmaps = settings.useMipmaps;
    return request;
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

// Uploads levels 0 .. mipCount - 1 (at least one), halving the image before each level after
// the first. Only the last level's result counts, as a failure of the texture.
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

// The switch-over of a walk: the turn toward the link and the last zoom-in over the old
// panorama, then the new view and the new textures 0..k, then the widening over the new
// panorama. Every loop runs frames, which move the camera. False when the load must stop (a
// newer load, or the renderer went down and no frame can move the camera any more).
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
    view.BindTiles(k);
    camera.fov = std::pow(kWidenFrom, camera.zoomOutTime) * camera.startFov;
    while (camera.transitionTime > 0 && framesRun())
        view.RenderFrame();
    return framesRun();
}

}  // namespace

void View360::ReportUnshownPanorama(const char* name, const std::string& reason) {
    if (unshownPanorama.empty())
        unshownPanorama = std::string(name) + ": " + reason;
}

int View360::LoadSurfaces_360(const char* name, uint32_t offset) {
    LoadRun run;
    run.serial = ++g_loadSerial;
    unshownPanorama.clear();

    // 1.
    tiles.decodeSize = 0;
    tiles.imageSize = 0;
    tiles.border = kStartBorder;

    // A panorama photo: read, placed and made into faces by LoadPhotoSurfaces, which hands
    // them back here (`memoryFaces`) under the cube's default layout.
    std::string error;
    std::vector<uint8_t> block;
    if (offset == 0 && IsPhotoName(name) && !memoryFaces.face)
        return LoadPhotoSurfaces(name);
    const bool isPhoto = static_cast<bool>(memoryFaces.face);
    if (isPhoto) {
        run.layout.tileCount = kCubeTileCount;
        run.layout.imageCount = kCubeTileCount;
        run.layout.firstShowCount = 1;
        run.layout.border = kDefaultBorder;
        std::copy(kCubeTileImage, kCubeTileImage + kCubeTileCount, run.layout.tileImage);
    }

    // 2.-3. The source and its layout, with every bound of the format checked before anything
    // is allocated: the data block never outgrows what the file holds.
    if (!isPhoto) {
        int64_t available = 0;
        FilePtr file = OpenPanoramaData(name, offset, &available);
        if (!file) {
            ReportUnshownPanorama(name, "cannot be opened");
            return 1;
        }
        if (!ReadPanoramaLayout(file.get(), available, &run.layout, &error)) {
            ReportUnshownPanorama(name, error);
            return 1;
        }

        // 4. The data block: the compressed images back to back.
        try {
            block.resize(static_cast<size_t>(run.layout.DataLength()));
        } catch (const std::bad_alloc&) {
            ReportUnshownPanorama(name, "not enough memory for its images");
            return 1;
        }
        if (ReadUnscrambled(block.data(), 1, block.size(), file.get()) != block.size()) {
            ReportUnshownPanorama(name, "its images are cut short");
            return 1;
        }
    }
    const PanoramaLayout& layout = run.layout;

    // The header takes effect once the file has proved readable. Tiles beyond the new layout
    // are unbound: they are not drawn, and their textures may go with this load.
    tiles.tileCount = layout.tileCount;
    tiles.imageCount = layout.imageCount;
    tiles.firstShowCount = layout.firstShowCount;
    tiles.border = layout.border;
    std::copy(layout.tileImage, layout.tileImage + kPolyTileCount, tiles.tileImage);
    for (int t = layout.tileCount; t < kMaxTiles; ++t)
        tiles.tileTexture[t] = nullptr;

    // 5.
    if (settings.textureSize == 0)
        settings.textureSize = -1;
    if (name != currentPanorama.name)
        std::snprintf(currentPanorama.name, sizeof currentPanorama.name, "%s", name);
    currentPanorama.dataOffset = offset;

    // 6. The images. A first-show count of 0 shows the first image at once, as 1 does.
    const int firstShow = std::max(layout.firstShowCount, 1);
    run.device = renderDevice.device;
    FaceDecoder decoder(block, layout, isPhoto ? &memoryFaces.face : nullptr);
    int result = 0;
    for (int k = 0; k < layout.imageCount; ++k) {
        if (!PumpMessages() || !LoadCanGoOn(*this, run) || !graphics)
            break;

        // 6.1 The face's size. The worker may be decoding it already: the texture is made
        // meanwhile, and the decode is waited for only when the pixels are needed.
        jpeg::Header header;
        const FaceStatus headerStatus = decoder.Header(k, &header);
        if (headerStatus != FaceStatus::Decoded) {
            ReportUnshownPanorama(name, FaceFailure(k, headerStatus, ""));
            break;
        }
        tiles.imageSize = header.width;
        tiles.decodeSize = DecodeSizeFor(header.width);

        // 6.3
        BuildTileGeometry(
            static_cast<float>(tiles.border) / static_cast<float>(tiles.imageSize),
            static_cast<float>(tiles.imageSize) / static_cast<float>(tiles.decodeSize));

        // 6.4 A fresh load sets the zoom range from the panorama's resolution.
        if (camera.mode == Idle)
            ApplyZoomRange(*this, layout.imageCount, tiles.decodeSize);

        // 6.5-6.6 The texture. The first face, like every later one, is decoded meanwhile: its
        // preparation is guessed from the texture asked for, and checked once it exists.
        const FaceTextureRequest request = RequestFaceTexture(*this);
        if (k == 0)
            decoder.Prefetch(0, {tiles.decodeSize, request.width,
                                 request.format == gfx::D3DX_SF_R5G6B5 && settings.dithering});
        std::unique_ptr<gfx::Texture> texture;
        uint32_t format = 0;
        uint32_t mipCount = 0;
        const HRESULT created = CreateFaceTexture(*this, request, &texture, &format, &mipCount);
        if (gfx::Failed(created) || !texture) {
            texture.reset();
            // A face that cannot be decoded stops the load, as it would have before its texture
            // was asked for: a header claiming a huge side is a damaged file, not a fatal error.
            const DecodeSlot& failed = decoder.Take(k);
            if (failed.status != FaceStatus::Decoded) {
                ReportUnshownPanorama(name, FaceFailure(k, failed.status, failed.why));
                break;
            }
            ReleaseAll(run.pending, kMaxPanoramaImages);
            FatalRenderError(gfx::Failed(created) ? created : gfx::E_FAIL, kCreateLabel);
            result = -1;
            break;
        }

        // 6.2 The decoded face; an image that cannot be decoded takes its texture with it.
        DecodeSlot* face = &decoder.Take(k);
        if (face->status != FaceStatus::Decoded) {
            ReportUnshownPanorama(name, FaceFailure(k, face->status, face->why));
            break;
        }
        if (face->decodeSize != tiles.decodeSize)
            break;
        DecodedImage& image = face->image;

        // 6.7-6.8 Down to the texture's side (the setting remembers the side reached), then
        // dithered for 16 bits. The next face starts decoding now, and the worker halves and
        // dithers it as this one; this one was, unless the guess made for it was wrong (an
        // option changed by a key in between).
        const FacePreparation wanted{face->decodeSize, texture->Width(),
                                     format == gfx::D3DX_SF_R5G6B5 && settings.dithering};
        if (k + 1 < layout.imageCount)
            decoder.Prefetch(k + 1, wanted);
        if (face->prepared && !(face->preparation == wanted)) {
            decoder.Redecode(face);
            if (face->status != FaceStatus::Decoded) {
                ReportUnshownPanorama(name, FaceFailure(k, face->status, face->why));
                break;
            }
        }
        if (!face->prepared)
            PrepareFace(&image, wanted);
        if (wanted.side < static_cast<uint32_t>(wanted.decodeSize))
            settings.textureSize = image.width;
        if (texture->Width() > static_cast<uint32_t>(image.width) ||
            texture->Height() > static_cast<uint32_t>(image.height)) {
            // The library made the texture larger than the image it is to hold.
            texture.reset();
            ReleaseAll(run.pending, kMaxPanoramaImages);
            FatalRenderError(gfx::E_FAIL, kCreateLabel);
            result = -1;
            break;
        }

        // 6.9 Every level, each a halving of the one before.
        const HRESULT uploaded = UploadFaceLevels(*this, &image, texture.get(), mipCount);
        if (gfx::Failed(uploaded)) {
            texture.reset();
            ReleaseAll(run.pending, kMaxPanoramaImages);
            FatalRenderError(uploaded, kUploadLabel);
            result = -1;
            break;
        }

        // 6.10
        tiles.loadProgress =
            memoryFaces.progressFrom +
            (memoryFaces.progressTo - memoryFaces.progressFrom) * (k + 1) / layout.imageCount;

        // 6.11 Show: at once under the same view, at the switch-over during a walk.
        run.pending[k] = std::move(texture);
        if (camera.mode != LinkPending) {
            if (!PendingAlive(run, k))
                break;
            if (k + 1 == firstShow) {
                for (int i = 0; i <= k; ++i)
                    PlaceImageTexture(tiles, i, std::move(run.pending[i]));
                BindTiles(k);
            } else if (k + 1 > firstShow) {
                PlaceImageTexture(tiles, k, std::move(run.pending[k]));
                BindTiles(k);
            }
            RenderFrame();
        } else {
            const bool arrivesStraight = camera.startYaw == 0.0 && camera.startPitch == 0.0;
            const int switchAt = arrivesStraight ? firstShow : layout.imageCount;
            if (k + 1 == switchAt) {
                if (!PendingAlive(run, k) || !SwitchToLinkedArea(*this, run, k))
                    break;
            }
            if (k + 1 >= firstShow)
                RenderFrame();
        }
    }

    // 7. The decoder's buffers, the data block and every texture not shown are freed here.
    return result;
}

}  // namespace zelvo

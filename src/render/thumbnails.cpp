// The thumbnail chooser: one more thumbnail is loaded per frame from the small JPEG in front of
// each file's panorama trailer (or made from a panorama photo), and every loaded thumbnail is drawn
// at its own pixel size in a centred grid that scrolls by whole rows, with a darkening strip along
// its right and bottom edges and a black frame around the cell of the current panorama.
//
// Depends on: the catalogue (package/catalogue.cpp), LoadBitmap (render/texture_load.cpp), the
// trailer's reading (package/package.h), the perspective matrix (render/projection.h).
#include "render/thumbnails.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "package/package.h"  // PanoramaTrailer, ReadUnscrambled
#include "platform/jpeg.h"    // the thumbnail's sides, before it is decoded
#include "render/photo.h"     // the thumbnails of panorama photos
#include "render/projection.h"

namespace zelvo {

using namespace gfx;

//----------------------------------------------------------------------------------------------
// Grid layout
//----------------------------------------------------------------------------------------------

void PlaceLoadedThumbnail(Catalogue* catalogue, int32_t cell, int32_t imageWidth,
                          int32_t imageHeight, uint32_t viewportWidth, uint32_t viewportHeight,
                          bool isCurrentPanorama) {
    ThumbnailGrid& g = catalogue->grid;
    if (imageWidth > 0 && static_cast<uint32_t>(imageWidth) > g.maxWidth)
        g.maxWidth = static_cast<uint32_t>(imageWidth);
    if (imageHeight > 0 && static_cast<uint32_t>(imageHeight) > g.maxHeight)
        g.maxHeight = static_cast<uint32_t>(imageHeight);
    const uint32_t spacing = static_cast<uint32_t>(g.spacing);
    g.columns = viewportWidth > spacing ? (viewportWidth - spacing) / (g.maxWidth + spacing) : 0;
    g.rows = viewportHeight > spacing ? (viewportHeight - spacing) / (g.maxHeight + spacing) : 0;
    const int64_t c = g.columns;
    if (cell == 0) {
        // The grid starts one row down.
        g.firstVisible = static_cast<int32_t>(-c);
        g.scrollPosition = static_cast<float>(g.firstVisible);
    }
    if (!isCurrentPanorama)
        return;
    catalogue->current = cell;
    if (c == 0)
        return;  // no cell fits: there is no row to keep in view
    // A visible row above the current one and one below it, where the screen allows.
    int64_t f = g.firstVisible;
    while (cell - c < f)
        f -= c;
    const int64_t nextRow = cell + c - cell % c;
    while (f + static_cast<int64_t>(g.rows) * c <= nextRow)
        f += c;
    g.firstVisible = static_cast<int32_t>(f);
}

namespace {

// A quad spanning x from x0 to x1 and d from d0 to d1 (y = -d), texture (0, 0) to (u1, v1).
void SetQuad(TileVertex q[4], float x0, float x1, float d0, float d1, float u1, float v1) {
    q[0] = TileVertex{x0, -d0, -1.0f, 0.0f, 0.0f};
    q[1] = TileVertex{x0, -d1, -1.0f, 0.0f, v1};
    q[2] = TileVertex{x1, -d0, -1.0f, u1, 0.0f};
    q[3] = TileVertex{x1, -d1, -1.0f, u1, v1};
}

}  // namespace

ThumbnailPlacement PlaceThumbnail(const Catalogue& catalogue, int32_t i, uint32_t viewportWidth,
                                  uint32_t viewportHeight, ThumbnailQuads* quads) {
    const ThumbnailGrid& g = catalogue.grid;
    const CatalogEntry& e = catalogue.entries[i];
    if (g.columns == 0 || viewportHeight == 0 || e.textureWidth == 0 || e.textureHeight == 0 ||
        e.imageWidth <= 0 || e.imageHeight <= 0)
        return ThumbnailPlacement::Skip;
    const uint32_t spacing = static_cast<uint32_t>(g.spacing);
    const uint32_t col = static_cast<uint32_t>(i) % g.columns;
    const uint32_t row = static_cast<uint32_t>(i) / g.columns;
    const uint32_t cellWidth = g.maxWidth + spacing;
    // 1. Left edge: the grid centred, as 32-bit unsigned arithmetic.
    const uint32_t left =
        ((viewportWidth + spacing + static_cast<uint32_t>(g.marginX) - g.columns * cellWidth) >>
         1) +
        col * cellWidth;
    // 2.-3. One pixel is p; x runs from -W/H to W/H, d from -1 (top) to 1 (bottom).
    const float p = 2.0f / static_cast<float>(viewportHeight);
    const float halfWidth = static_cast<float>(viewportWidth) / static_cast<float>(viewportHeight);
    const float x0 = (static_cast<float>(left) + 0.5f) * p - halfWidth;
    float d0 = (static_cast<float>((g.maxHeight + spacing) * row + spacing) + 0.5f) * p - 1.0f -
               static_cast<float>(e.imageHeight + g.spacing) * g.scrollPosition /
                   static_cast<float>(g.columns) * p;
    const float tw = static_cast<float>(e.imageWidth) * p;
    const float th = static_cast<float>(e.imageHeight) * p;
    const float mx = static_cast<float>(g.marginX) * p;
    const float my = static_cast<float>(g.marginY) * p;
    const float uMax = static_cast<float>(e.imageWidth) / static_cast<float>(e.textureWidth);
    const float vMax = static_cast<float>(e.imageHeight) / static_cast<float>(e.textureHeight);
    // 4. Above or left of the screen: skip; below it: this and every later one.
    if (d0 + th < -1.0f || x0 < -halfWidth)
        return ThumbnailPlacement::Skip;
    if (d0 > 1.0f)
        return ThumbnailPlacement::Stop;
    // 5. Snap to the pixel grid.
    d0 = d0 - std::fmod(d0, p) - p / 2.0f;
    // 6. The quads.
    SetQuad(quads->shadow, x0, x0 + tw, d0, d0 + th, uMax, vMax);
    const float pu = (1.0f - mx / tw) * uMax, pv = (1.0f - my / th) * vMax;
    SetQuad(quads->picture, x0, x0 + tw - mx, d0, d0 + th - my, pu, pv);
    SetQuad(quads->frame, x0 - mx / 2, x0 + tw - mx + mx / 2, d0 - my / 2, d0 + th - my + my / 2,
            pu, pv);
    return ThumbnailPlacement::Draw;
}

//----------------------------------------------------------------------------------------------
// Loading, one entry per frame
//----------------------------------------------------------------------------------------------

namespace {

// The largest thumbnail side the chooser takes: what zelvo-tool pack makes at most. Each is
// shown at its own pixel size, and a larger one (a header that claims any side, up to the
// decode buffer's 16384) would cost hundreds of megabytes in one frame.
constexpr int kMaxThumbnailSide = 1024;
// Bytes read first to find the thumbnail's frame header; its markers are small as a rule,
// and the whole entry is read only when they are not (EXIF, an ICC profile, comments).
constexpr long kThumbnailHeaderBytes = 64 * 1024;

// The trailer magic "360°" with the single-byte degree sign.
bool IsTrailer(const PanoramaTrailer& t) {
    return std::memcmp(t.magic, kTrailerMagic, 4) == 0;
}

// True when the thumbnail of `length` bytes that starts at the file's position has a JPEG
// header with sides the chooser takes. The position is left where it was.
bool ThumbnailSidesFit(std::FILE* file, long length) {
    const long position = std::ftell(file);
    if (position < 0)
        return false;
    std::vector<uint8_t> head;
    for (long size = std::min(length, kThumbnailHeaderBytes);; size = length) {
        head.resize(static_cast<size_t>(size));
        if (ReadUnscrambled(head.data(), 1, head.size(), file) != head.size() ||
            std::fseek(file, position, SEEK_SET) != 0)
            return false;
        jpeg::Header header;
        if (jpeg::ReadHeader(head.data(), head.size(), &header))
            return header.width <= kMaxThumbnailSide && header.height <= kMaxThumbnailSide;
        if (size == length)
            return false;
    }
}

// A photo's thumbnail has the size of the packer's thumbnails of ".360" files.
constexpr int kPhotoThumbnailWidth = 160, kPhotoThumbnailHeight = 120;

// The thumbnail of a panorama photo, made from it; false for a photo that is no panorama.
bool LoadPhotoThumbnail(View360& v, CatalogEntry* entry) {
    std::vector<uint8_t> bytes, thumbnail;
    PhotoInfo info;
    std::string error;
    if (!ReadPhotoFile(entry->name, &bytes, &error) ||
        !InspectPhoto(bytes.data(), bytes.size(), &info, &error) ||
        !MakePhotoThumbnail(bytes.data(), bytes.size(), info, kPhotoThumbnailWidth,
                            kPhotoThumbnailHeight, &thumbnail, &error))
        return false;
    std::FILE* file = fmemopen(thumbnail.data(), thumbnail.size(), "rb");
    if (!file)
        return false;
    int32_t tw = 0, th = 0, iw = 0, ih = 0;
    const bool loaded = v.LoadBitmap(file, static_cast<long>(thumbnail.size()), false,
                                     &entry->thumbnail, &tw, &th, 0, &iw, &ih) == 0 &&
                        entry->thumbnail;
    std::fclose(file);
    if (!loaded)
        return false;
    entry->textureWidth = static_cast<uint32_t>(tw);
    entry->textureHeight = static_cast<uint32_t>(th);
    entry->imageWidth = iw;
    entry->imageHeight = ih;
    entry->dataOffset = 0;
    return true;
}

}  // namespace

// Loads the thumbnail of entry `nextToLoad` into slot `loadedCount`; entries that fail are
// squeezed out by the next one that loads.
static void LoadNextThumbnail(View360& v) {
    Catalogue& cat = v.catalogue;
    ThumbnailGrid& g = cat.grid;
    const bool showForLoad = !v.runMode.screenSaver && !v.input.cursorShown;
    platform::SetWaitCursor();
    if (showForLoad)
        platform::ShowCursor(true);

    int32_t w = g.loadedCount;
    const int32_t r = g.nextToLoad;
    CatalogEntry& entry = cat.entries[w];
    if (w != r)
        std::memcpy(entry.name, cat.entries[r].name, sizeof entry.name);

    bool loaded = false;
    long fileSize = 0;
    PanoramaTrailer trailer{};
    std::FILE* file = IsPhotoName(entry.name) ? nullptr : std::fopen(entry.name, "rb");
    if (IsPhotoName(entry.name)) {
        loaded = LoadPhotoThumbnail(v, &entry);
    } else if (file && std::fseek(file, 0, SEEK_END) == 0 &&
               (fileSize = std::ftell(file)) >= kTrailerSize &&
               std::fseek(file, fileSize - kTrailerSize, SEEK_SET) == 0 &&
               ReadUnscrambled(&trailer, kTrailerSize, 1, file) == 1 && IsTrailer(trailer)) {
        const long end = fileSize - kTrailerSize;
        const long dataOffset = end - static_cast<long>(trailer.dataLength);
        // A thumbnail outside the file, or panorama data starting before it, is no trailer of
        // this file.
        if (trailer.thumbnailLength > 0 && trailer.thumbnailLength <= end && dataOffset >= 0 &&
            dataOffset <= end && std::fseek(file, end - trailer.thumbnailLength, SEEK_SET) == 0 &&
            ThumbnailSidesFit(file, trailer.thumbnailLength)) {
            int32_t tw = 0, th = 0, iw = 0, ih = 0;
            if (v.LoadBitmap(file, end, true, &entry.thumbnail, &tw, &th, 0, &iw, &ih) == 0 &&
                entry.thumbnail) {
                entry.textureWidth = static_cast<uint32_t>(tw);
                entry.textureHeight = static_cast<uint32_t>(th);
                entry.imageWidth = iw;
                entry.imageHeight = ih;
                entry.dataOffset = static_cast<int32_t>(dataOffset);
                loaded = true;
            }
        }
    }
    if (!loaded) {
        entry.thumbnail.reset();
    } else {
        const bool current = std::strcmp(entry.name, v.CurrentFileName()) == 0;
        PlaceLoadedThumbnail(&cat, w, entry.imageWidth, entry.imageHeight,
                             v.renderDevice.viewport.width, v.renderDevice.viewport.height,
                             current);
        ++w;
    }
    if (file)
        std::fclose(file);
    g.nextToLoad = r + 1;
    g.loadedCount = w;
    platform::SetArrowCursor();
    if (showForLoad)
        platform::ShowCursor(false);
}

//----------------------------------------------------------------------------------------------
// Drawing
//----------------------------------------------------------------------------------------------

// Draws one thumbnail: the shadow multiplies the scene by the image, the frame (current cell
// only) paints black, the picture lies opaque on top.
static void DrawThumbnail(Device* d, Texture* thumbnail, const ThumbnailQuads& q, bool current) {
    constexpr uint32_t kFormat = D3DFVF_XYZ | D3DFVF_TEX1;
    d->SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 0);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
    d->SetTexture(0, thumbnail);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ZERO);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_SRCCOLOR);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, kFormat, q.shadow, 4, 0);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    if (current) {
        // No texture: the stage yields white, and 0 x source + (1 - white) x target is black.
        d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 1);
        d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCCOLOR);
        d->SetTexture(0, nullptr);
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, kFormat, q.frame, 4, 0);
    }
    d->SetTexture(0, thumbnail);
    d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, kFormat, q.picture, 4, 0);
    d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, 0);
    d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, 0);
    d->SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, 1);
}

void View360::DrawThumbnails() {
    ThumbnailGrid& g = catalogue.grid;
    const int32_t listed = static_cast<int32_t>(catalogue.entries.size());
    if (g.nextToLoad < catalogue.count && g.nextToLoad < listed && g.loadedCount <= g.nextToLoad)
        LoadNextThumbnail(*this);

    Device* d = renderDevice.device;
    if (!d)
        return;
    const uint32_t w = renderDevice.viewport.width, h = renderDevice.viewport.height;
    bool transformsSet = false;
    const int32_t loaded = g.loadedCount < listed ? g.loadedCount : listed;
    for (int32_t i = 0; i < loaded; ++i) {
        Texture* thumbnail = catalogue.entries[i].thumbnail.get();
        if (!thumbnail)
            continue;
        ThumbnailQuads quads;
        const ThumbnailPlacement place = PlaceThumbnail(catalogue, i, w, h, &quads);
        if (place == ThumbnailPlacement::Stop)
            break;
        if (place == ThumbnailPlacement::Skip)
            continue;
        if (!transformsSet) {
            renderDevice.projection = PerspectiveFov(
                1.5707964f, static_cast<float>(renderDevice.aspect), kNearPlane, kFarPlane);
            renderDevice.world = Matrix::Identity();
            d->SetTransform(D3DTRANSFORMSTATE_PROJECTION, renderDevice.projection);
            d->SetTransform(D3DTRANSFORMSTATE_WORLD, renderDevice.world);
            transformsSet = true;
        }
        DrawThumbnail(d, thumbnail, quads, i == catalogue.current);
    }
}

}  // namespace zelvo

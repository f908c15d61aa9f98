// Fuzz target: the panorama loader. View360::LoadSurfaces_360 reads the panorama data from a
// ".360" file, from a file at an offset (a viewer or screen saver ending with a panorama) or
// from the running program's Package, decodes its faces and binds them on the recording
// graphics layer, running frames as it goes. Afterwards the tiles must only show textures the
// panorama holds, and the counts must be the format's.
//
// Input: the panorama data as it reads after unscrambling. Its first word, which the format
// ignores, picks the settings: bits 0-2 the texture format (16-bit, 24-bit, 32-bit, DXT1, 8-bit
// B/W), bit 3 dithering, bits 4-5 the texture-size setting (0, 64, 256, -1), bit 6 the data at
// an offset inside a larger file, bit 7 the data as a Package entry, bit 8 a device whose
// textures are at most 32 wide, bit 9 a device out of video memory (every texture fails: that
// is fatal for a face that decodes, and must not be for one that does not).
#include <cstring>

#include "app/view360.h"
#include "fuzz_support.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "render/panorama_file.h"

using namespace zelvo;

namespace {

// Faces are loaded only up to this side: larger ones cost the fuzzer its speed and take no
// other path through the loader.
constexpr int kFuzzFaceSide = 256;
constexpr uint32_t kFormats[] = {gfx::D3DX_SF_R5G6B5, gfx::D3DX_SF_R8G8B8, gfx::D3DX_SF_X8R8G8B8,
                                 gfx::D3DX_SF_DXT1, gfx::D3DX_SF_L8};
constexpr int32_t kTextureSizes[] = {0, 64, 256, -1};
constexpr char kEntryName[] = "area.360";

// False when some face would be decoded larger than the fuzzer's budget.
bool FacesWithinBudget(const uint8_t* data, size_t size) {
    PanoramaLayout layout;
    if (!ParsePanoramaLayout(data, size, &layout, nullptr))
        return true;  // refused before any decode
    for (int k = 0; k < layout.imageCount; ++k) {
        const int64_t start = layout.headerLength + layout.offsets[k];
        jpeg::Header header;
        if (jpeg::ReadHeader(data + start, static_cast<size_t>(layout.ImageLength(k)), &header) &&
            (header.width > kFuzzFaceSide || header.height > kFuzzFaceSide))
            return false;
    }
    return true;
}

// True when the first face of the layout decodes, as the loader decodes it: a square JPEG.
bool FirstFaceDecodes(const uint8_t* data, size_t size) {
    PanoramaLayout layout;
    if (!ParsePanoramaLayout(data, size, &layout, nullptr))
        return false;
    const uint8_t* face = data + layout.headerLength + layout.offsets[0];
    const size_t length = static_cast<size_t>(layout.ImageLength(0));
    jpeg::Header header;
    if (!jpeg::ReadHeader(face, length, &header) || header.width != header.height)
        return false;
    std::vector<uint8_t> pixels(size_t(header.width) * header.height * 3);
    return jpeg::DecodeBgr(face, length, pixels.data(), header.width * 3);
}

// A program file with one Package entry holding the (scrambled) panorama data.
std::string WriteViewer(const std::vector<uint8_t>& stored, uint32_t* imageLength) {
    std::vector<uint8_t> program = fuzz::ProgramImage(48);
    *imageLength = static_cast<uint32_t>(program.size());
    const uint32_t words[2] = {1, static_cast<uint32_t>(stored.size())};
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            program.push_back(static_cast<uint8_t>(w >> (8 * i)));
    uint8_t slot[kNameSlotSize];
    EncodeNameSlot(kEntryName, slot);
    program.insert(program.end(), slot, slot + kNameSlotSize);
    program.insert(program.end(), stored.begin(), stored.end());
    return fuzz::WriteScratchFile("viewer.exe", program.data(), program.size());
}

// Every bound tile shows a texture that the panorama holds; nothing beyond the layout is bound.
void CheckTiles(const View360& v) {
    const PanoramaTiles& t = v.tiles;
    FUZZ_CHECK(t.loadProgress >= 0 && t.loadProgress <= 100);
    FUZZ_CHECK(t.tileCount == 0 || t.tileCount == kCubeTileCount || t.tileCount == kPolyTileCount);
    FUZZ_CHECK(t.imageCount >= 0 && t.imageCount <= kMaxPanoramaImages);
    for (int i = 0; i < kMaxTiles; ++i) {
        const gfx::Texture* bound = t.tileTexture[i];
        if (!bound)
            continue;
        FUZZ_CHECK(i < t.tileCount);
        bool held = false;
        for (const auto& texture : t.imageTexture)
            held = held || texture.get() == bound;
        FUZZ_CHECK(held);
    }
}

// A view that is not at rest: a resting camera pauses each frame to save processor time, which
// would cost the fuzzer most of its speed. The grid's scrolling has no say in a load.
void KeepCameraBusy(View360& v) {
    v.catalogue.grid.firstVisible = 0;
    v.catalogue.grid.scrollPosition = 1.0e6f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!FacesWithinBudget(data, size))
        return 0;
    fuzz::InputReader in(data, size);
    const uint32_t options = in.Uint32();
    std::vector<uint8_t> stored(data, data + size);
    ScrambleBytes(stored.data(), stored.size());

    auto viewer = fuzz::MakeFakeViewer();
    View360& v = *viewer->view;
    v.settings.textureFormat = static_cast<int32_t>(kFormats[(options & 7) % 5]);
    v.settings.dithering = options & 8;
    v.settings.textureSize = kTextureSizes[(options >> 4) & 3];
    if (options & 256) {
        viewer->fake.script->maxTextureSide = 32;
        v.graphics->GetDeviceCaps(0, &v.renderDevice.caps);
    }
    const bool noVideoMemory = options & 512;
    if (noVideoMemory)
        viewer->fake.script->createSurface = gfx::DDERR_OUTOFVIDEOMEMORY;

    std::string name;
    uint32_t offset = 0;
    uint32_t imageLength = 0;
    if (options & 128) {
        SetModulePath(WriteViewer(stored, &imageLength).c_str());
        name = kEntryName;
    } else if (options & 64) {
        // A program image in front of the data, as in an exported viewer.
        std::vector<uint8_t> file = fuzz::ProgramImage(100);
        offset = static_cast<uint32_t>(file.size());
        file.insert(file.end(), stored.begin(), stored.end());
        name = fuzz::WriteScratchFile("viewer.scr", file.data(), file.size());
    } else {
        name = fuzz::WriteScratchFile("area.360", stored.data(), stored.size());
    }
    fuzz::SetRunningImageLength(imageLength);

    KeepCameraBusy(v);
    const int result = v.LoadSurfaces_360(name.c_str(), offset);
    if (noVideoMemory) {
        // The first texture asked for fails: fatal when its face decodes, else the load stops.
        FUZZ_CHECK(result == 1 || (result == -1) == FirstFaceDecodes(data, size));
        fuzz::SetRunningImageLength(0);
        SetModulePath("");
        return 0;
    }
    FUZZ_CHECK(result == 0 || result == 1);  // the recording layer fails no texture here
    if (result == 0)
        FUZZ_CHECK(std::strcmp(v.currentPanorama.name, name.c_str()) == 0);
    CheckTiles(v);
    v.DrawPanorama();

    // Loading again replaces every texture it shows.
    if (result == 0) {
        KeepCameraBusy(v);
        FUZZ_CHECK(v.LoadSurfaces_360(name.c_str(), offset) == 0);
        CheckTiles(v);
    }
    v.ReleasePanoramaTextures();
    fuzz::SetRunningImageLength(0);
    SetModulePath("");
    return 0;
}

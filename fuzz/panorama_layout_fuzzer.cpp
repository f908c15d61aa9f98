// Fuzz target: the panorama header and offset table. The layout reader of render/panorama_file.h
// parses the panorama data from memory and, scrambled as it is stored, from a stream; both must
// agree, and an accepted layout must hold what the format allows.
//
// Input: the panorama data as it reads after unscrambling (header word, W, ...).
#include <cstring>

#include "fuzz_support.h"
#include "package/package.h"
#include "render/panorama_file.h"

using namespace zelvo;

namespace {

// What an accepted layout promises to the loader.
void CheckLayout(const PanoramaLayout& l, int64_t available) {
    FUZZ_CHECK(l.tileCount == kCubeTileCount || l.tileCount == kPolyTileCount);
    FUZZ_CHECK(l.imageCount >= 1 && l.imageCount <= kMaxPanoramaImages);
    FUZZ_CHECK(l.firstShowCount >= 0 && l.firstShowCount <= l.imageCount);
    FUZZ_CHECK(l.border >= 0);
    for (int t = 0; t < l.tileCount; ++t)
        FUZZ_CHECK(l.tileImage[t] >= 0 && l.tileImage[t] < l.imageCount);
    FUZZ_CHECK(l.offsets[0] >= 0);
    for (int k = 0; k < l.imageCount; ++k)
        FUZZ_CHECK(l.ImageLength(k) >= 0);
    FUZZ_CHECK(l.headerLength > 0 && l.headerLength + l.DataLength() <= available);
}

bool SameLayout(const PanoramaLayout& a, const PanoramaLayout& b) {
    return a.extended == b.extended && a.tileCount == b.tileCount && a.imageCount == b.imageCount &&
           a.firstShowCount == b.firstShowCount && a.border == b.border &&
           a.headerLength == b.headerLength &&
           std::memcmp(a.tileImage, b.tileImage, sizeof a.tileImage) == 0 &&
           std::memcmp(a.offsets, b.offsets, sizeof a.offsets) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PanoramaLayout fromMemory;
    std::string memoryError;
    const bool parsed = ParsePanoramaLayout(data, size, &fromMemory, &memoryError);
    if (parsed)
        CheckLayout(fromMemory, static_cast<int64_t>(size));
    else
        FUZZ_CHECK(!memoryError.empty());

    // The same bytes scrambled in a file, read through the stream reader, which must leave the
    // stream at the data block.
    std::vector<uint8_t> stored(data, data + size);
    ScrambleBytes(stored.data(), stored.size());
    const std::string path = fuzz::WriteScratchFile("layout.360", stored.data(), stored.size());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    PanoramaLayout fromStream;
    std::string streamError;
    const bool read = ReadPanoramaLayout(f, static_cast<int64_t>(size), &fromStream, &streamError);
    FUZZ_CHECK(read == parsed);
    if (read) {
        FUZZ_CHECK(SameLayout(fromMemory, fromStream));
        FUZZ_CHECK(std::ftell(f) == fromStream.headerLength);
    } else {
        FUZZ_CHECK(streamError == memoryError);
    }
    std::fclose(f);
    return 0;
}

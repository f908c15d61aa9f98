// Fuzz target: the panorama trailer at the end of a file, and what it points at. The input is a
// file that may end with a trailer: FindPanoramaInFile and ReadPanoramaTrailer read its end,
// ReadPanoramaContents reads the panorama and thumbnail it announces (as zelvo-tool info does),
// and the thumbnail chooser loads its thumbnail on the recording graphics layer (as the viewer
// does, one entry per frame).
//
// Input: the file (written as it is: trailers are stored scrambled).
#include <cstring>

#include "app/view360.h"
#include "fuzz_support.h"
#include "package/package.h"
#include "render/panorama_file.h"

using namespace zelvo;

namespace {

// The largest thumbnail side the chooser takes; a larger header is refused before any decode.
constexpr int32_t kMaxThumbnailSide = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::SetRunningImageLength(0);
    const std::string path = fuzz::WriteScratchFile("area.360", data, size);
    const int64_t n = static_cast<int64_t>(size);

    // The offset of the panorama data: inside the file, before the trailer.
    const int32_t offset = FindPanoramaInFile(path.c_str());
    FUZZ_CHECK(offset == -1 || (offset >= 0 && offset <= n - kTrailerSize));

    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    PanoramaTrailer trailer{};
    int64_t length = -1;
    const bool hasTrailer = ReadPanoramaTrailer(f, &trailer, &length);
    std::fclose(f);
    FUZZ_CHECK(length == n);
    FUZZ_CHECK(hasTrailer == (offset >= 0));
    if (hasTrailer) {
        FUZZ_CHECK(trailer.thumbnailLength >= 0 && trailer.dataLength >= trailer.thumbnailLength);
        FUZZ_CHECK(int64_t{trailer.dataLength} <= n - kTrailerSize);
        FUZZ_CHECK(offset == n - kTrailerSize - trailer.dataLength);
    }

    // Everything the trailer announces, read back: images inside the panorama data, the
    // thumbnail right before the trailer.
    PanoramaContents contents;
    std::string error;
    if (ReadPanoramaContents(path.c_str(), &contents, &error)) {
        FUZZ_CHECK(hasTrailer);
        const PanoramaLayout& layout = contents.layout;
        FUZZ_CHECK(layout.imageCount >= 1 && layout.imageCount <= kMaxPanoramaImages);
        FUZZ_CHECK(static_cast<int>(contents.images.size()) == layout.imageCount);
        int64_t total = 0;
        for (const auto& image : contents.images)
            total += static_cast<int64_t>(image.size());
        FUZZ_CHECK(layout.headerLength + layout.offsets[0] + total <=
                   int64_t{contents.dataLength} - contents.thumbnailLength);
        FUZZ_CHECK(static_cast<int32_t>(contents.thumbnail.size()) == contents.thumbnailLength);
    } else {
        FUZZ_CHECK(!error.empty());
    }

    // The thumbnail as the chooser loads it: one catalogue entry, one frame's load.
    auto viewer = fuzz::MakeFakeViewer();
    View360& v = *viewer->view;
    v.catalogue.entries.resize(1);
    std::snprintf(v.catalogue.entries[0].name, kMaxPath, "%s", path.c_str());
    v.catalogue.count = 1;
    v.catalogue.built = true;
    v.DrawThumbnails();
    const ThumbnailGrid& g = v.catalogue.grid;
    FUZZ_CHECK(g.nextToLoad == 1 && (g.loadedCount == 0 || g.loadedCount == 1));
    if (g.loadedCount == 1) {
        const CatalogEntry& e = v.catalogue.entries[0];
        // The chooser asks less of a trailer than FindPanoramaInFile: only that the thumbnail
        // and the data start lie inside the file.
        FUZZ_CHECK(e.thumbnail != nullptr);
        FUZZ_CHECK(e.dataOffset >= 0 && e.dataOffset <= n - kTrailerSize);
        FUZZ_CHECK(!hasTrailer || e.dataOffset == offset);
        FUZZ_CHECK(e.imageWidth > 0 && e.imageHeight > 0);
        FUZZ_CHECK(e.imageWidth <= kMaxThumbnailSide && e.imageHeight <= kMaxThumbnailSide);
        FUZZ_CHECK(e.textureWidth >= static_cast<uint32_t>(e.imageWidth));
        FUZZ_CHECK(e.textureHeight >= static_cast<uint32_t>(e.imageHeight));
        v.DrawThumbnails();  // drawn once it is loaded
    }
    v.ReleaseCatalogue();
    return 0;
}

// Fuzz target: the JPEG path of faces, thumbnails and UI pictures. The header is read
// (jpeg::ReadHeader), the decode buffer sized as the loaders size it (LoadBitmap: the power of
// two of at least 2 and both sides; the panorama loader: of the side), the image decoded into a
// buffer of exactly the rows it may fill (jpeg::DecodeBgr) and by rows into a ring of the
// fewest rows (jpeg::DecodeByRowsIntoRing), halved and dithered; then
// View360::LoadBitmap takes the same bytes from a stream, plain or scrambled, with or without
// mip levels, on the recording graphics layer.
//
// Input: the JPEG's bytes. Its last byte also picks the options (bit 0 scrambled, bit 1 mip
// levels, bit 2 24-bit textures); a JPEG decoder ignores bytes after the image's end.
#include <cstring>

#include "app/view360.h"
#include "fuzz_support.h"
#include "package/package.h"
#include "platform/jpeg.h"

using namespace zelvo;

namespace {

// Images are decoded only up to this side: larger ones cost the fuzzer its speed and are no
// other path through our code (the sizing is still checked for every side).
constexpr int kFuzzDecodeSide = 1024;

// LoadBitmap's side: at least 2, a power of two, at least both image sides.
int32_t TextureSide(int width, int height) {
    int32_t side = 2;
    while (side < width || side < height) {
        if (side > kMaxDecodeSide)
            return -1;
        side *= 2;
    }
    return side;
}

// Decodes into a buffer of exactly height rows of `pitch` bytes, so that a write past its end
// is a sanitizer report.
void DecodeExactly(const uint8_t* data, size_t size, const jpeg::Header& header, int pitch) {
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * static_cast<size_t>(header.height));
    std::string error;
    if (!jpeg::DecodeBgr(data, size, pixels.data(), pitch, &error))
        FUZZ_CHECK(!error.empty());
}

// Decodes by rows into a ring of the fewest rows the decoder takes (exactly that many rows of
// `pitch` bytes, so that a write past it is a sanitizer report): the room asked for never
// reaches past the rows handed on.
void DecodeIntoRing(const uint8_t* data, size_t size, const jpeg::Header& header) {
    constexpr int kRing = jpeg::kRowsAtATime;
    const int pitch = header.width * 3;
    std::vector<uint8_t> ring(static_cast<size_t>(pitch) * kRing);
    int handed = 0;
    jpeg::RowRing rows;
    rows.rows = kRing;
    rows.roomUntil = [&](int32_t end) {
        FUZZ_CHECK(end - kRing <= handed && end <= header.height);
        return handed + kRing;
    };
    std::string error;
    if (!jpeg::DecodeByRowsIntoRing(
            data, size, true, header.width, header.height, ring.data(), pitch, rows,
            [&](int32_t n) {
                FUZZ_CHECK(n >= handed && n <= header.height);
                handed = n;
            },
            &error))
        FUZZ_CHECK(!error.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    jpeg::Header header;
    std::string error;
    if (!jpeg::ReadHeader(data, size, &header, &error)) {
        FUZZ_CHECK(!error.empty());
        std::vector<uint8_t> pixels(12);
        FUZZ_CHECK(!jpeg::DecodeBgr(data, size, pixels.data(), 6));
        return 0;
    }
    FUZZ_CHECK(header.width > 0 && header.height > 0);
    const int32_t side = TextureSide(header.width, header.height);
    if (side > 0)
        FUZZ_CHECK(side >= header.width && side >= header.height && side <= kMaxDecodeSide * 2);
    if (header.width > kFuzzDecodeSide || header.height > kFuzzDecodeSide)
        return 0;

    // Into the smallest buffer the image fits, into a ring of rows, and into the loaders'
    // buffer.
    DecodeExactly(data, size, header, header.width * 3);
    DecodeIntoRing(data, size, header);
    DecodedImage image;
    FUZZ_CHECK(View360::AllocateDecodeBuffer(&image, side));
    FUZZ_CHECK(image.Pitch() % 4 == 0 && image.Pitch() >= side * 3);
    FUZZ_CHECK(image.pixels.size() == static_cast<size_t>(image.Pitch()) * side);
    if (jpeg::DecodeBgr(data, size, image.pixels.data(), image.Pitch())) {
        View360::DitherImage(&image, 5, 6, 5);
        while (image.width > 1) {
            View360::HalveImage(&image);
            FUZZ_CHECK(static_cast<size_t>(image.Pitch()) * image.height <= image.pixels.size());
        }
    }

    // LoadBitmap on a stream of the bytes, as the UI pictures and thumbnails are read.
    const uint8_t options = data[size - 1];
    const bool scrambled = options & 1;
    const int mipCount = (options & 2) ? 3 : 0;
    std::vector<uint8_t> stored(data, data + size);
    if (scrambled)
        ScrambleBytes(stored.data(), stored.size());
    // Bytes before and after the image, as in a Package or in front of a trailer.
    stored.insert(stored.begin(), 7, 0x55);
    stored.insert(stored.end(), 5, 0xAA);
    const std::string path = fuzz::WriteScratchFile("picture.jpg", stored.data(), stored.size());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr && std::fseek(f, 7, SEEK_SET) == 0);

    auto viewer = fuzz::MakeFakeViewer();
    View360& v = *viewer->view;
    v.settings.textureFormat = (options & 4) ? gfx::D3DX_SF_R8G8B8 : gfx::D3DX_SF_R5G6B5;
    std::unique_ptr<gfx::Texture> texture;
    int32_t tw = 0, th = 0, iw = 0, ih = 0;
    const int loaded = v.LoadBitmap(f, static_cast<long>(7 + size), scrambled, &texture, &tw, &th,
                                    mipCount, &iw, &ih);
    std::fclose(f);
    FUZZ_CHECK(loaded == 0 || loaded == -1);
    if (loaded == 0) {
        FUZZ_CHECK(texture != nullptr);
        FUZZ_CHECK(tw == side && th == side);
        FUZZ_CHECK(iw == header.width && ih == header.height);
    } else {
        FUZZ_CHECK(texture == nullptr);
    }
    return 0;
}

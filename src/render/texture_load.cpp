// One JPEG, from a Package entry or a file, to a texture: the bytes are read (unscrambled
// where they are stored scrambled), decoded straight into a power-of-two BGR buffer at its row
// pitch, dithered for 16-bit textures and halved for each further mip level, then uploaded.
// The same buffer and helpers serve the panorama loader.
//
// Depends on: the package reader (OpenPackageEntry, ReadUnscrambled), the JPEG codec
// (platform/jpeg.h), the graphics layer through RenderDevice.
#include <algorithm>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <memory>
#include <new>

#include "app/view360.h"
#include "package/name_rules.h"
#include "package/package.h"
#include "platform/jpeg.h"
#include "platform/platform.h"

namespace zelvo {

namespace {

// Compressed bytes of one image read at most: far above any face a decode buffer can take.
constexpr long kMaxJpegBytes = 1L << 30;

// Bytes of a decode-buffer row of `width` pixels, padded to a multiple of 4.
int32_t PaddedRow(int32_t width) {
    return (width * 3 + 3) & ~3;
}

// A name read as plain bytes: without a Package, one ending in ".jpg" in any case.
bool ReadsAsPlainJpeg(const char* name) {
    const size_t length = std::strlen(name);
    return !HasPackage() && length > 4 && EndsWithIgnoringCase(name, ".jpg");
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The decode buffer
//----------------------------------------------------------------------------------------------

bool View360::AllocateDecodeBuffer(DecodedImage* image, int32_t side) {
    image->pixels.clear();
    image->pixels.shrink_to_fit();
    image->width = image->height = image->padBytes = 0;
    if (side < 1 || side > kMaxDecodeSide)
        return false;
    const size_t bytes = size_t(PaddedRow(side)) * size_t(side);
    try {
        image->pixels.resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    image->width = image->height = side;
    image->padBytes = PaddedRow(side) - side * 3;
    return true;
}

// One step of the error diffusion in one channel: the value stored (the top of its
// quantisation step, or 0 for a negative sum), with the running error carried on.
inline uint8_t DitherStep(int* error, int value, int lowMask) {
    const int t = *error + value;
    int v = t | lowMask;
    if (v < 0)
        v = 0;
    *error = t - v;
    return static_cast<uint8_t>(v);
}

namespace {

// One row of a 2 x 2 box reduction from two rows of an image at least two pixels wide into a
// separate buffer.
__attribute__((optimize("O3"))) void HalveRowPlain(const uint8_t* __restrict row0,
                                                   const uint8_t* __restrict row1,
                                                   uint8_t* __restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c)
            out[3 * x + c] = static_cast<uint8_t>(
                (row0[6 * x + c] + row0[6 * x + 3 + c] + row1[6 * x + c] + row1[6 * x + 3 + c]) >>
                2);
}

#if defined(__x86_64__) || defined(__i386__)
// The same eight pixels a step with SSSE3: from the 48 bytes of sixteen pixels of each row,
// byte shuffles put the two bytes that a new byte sums from a row side by side in a 16-bit
// lane, one multiply-add sums each pair, and the two rows' lanes are added and cut.
class HalvingShuffles {
  public:
    HalvingShuffles() {
        for (int k = 0; k < 3; ++k) {
            alignas(16) int8_t first[16], second[16];
            for (int lane = 0; lane < 8; ++lane) {
                const int j = 8 * k + lane;  // the new byte: pixel j / 3, channel j % 3
                for (int half = 0; half < 2; ++half) {
                    const int source = 6 * (j / 3) + j % 3 + 3 * half;
                    const bool inFirst = source >= kWindows[k][0] && source < kWindows[k][0] + 16;
                    first[2 * lane + half] = int8_t(inFirst ? source - kWindows[k][0] : -1);
                    second[2 * lane + half] = int8_t(inFirst ? -1 : source - kWindows[k][1]);
                }
            }
            masks_[k][0] = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
            masks_[k][1] = _mm_load_si128(reinterpret_cast<const __m128i*>(second));
        }
    }

    __attribute__((target("ssse3"))) void Run(const uint8_t* __restrict row0,
                                              const uint8_t* __restrict row1,
                                              uint8_t* __restrict out, int32_t width) const {
        const __m128i ones = _mm_set1_epi8(1);
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            const uint8_t* rows[2] = {row0 + 6 * size_t(x), row1 + 6 * size_t(x)};
            __m128i sums[3];
            for (int k = 0; k < 3; ++k) {
                sums[k] = _mm_setzero_si128();
                for (const uint8_t* r : rows) {
                    const __m128i a =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + kWindows[k][0]));
                    const __m128i b =
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + kWindows[k][1]));
                    const __m128i pairs = _mm_or_si128(_mm_shuffle_epi8(a, masks_[k][0]),
                                                       _mm_shuffle_epi8(b, masks_[k][1]));
                    sums[k] = _mm_add_epi16(sums[k], _mm_maddubs_epi16(pairs, ones));
                }
                sums[k] = _mm_srli_epi16(sums[k], 2);
            }
            uint8_t* o = out + 3 * size_t(x);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(sums[0], sums[1]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16),
                             _mm_packus_epi16(sums[2], sums[2]));
        }
        HalveRowPlain(row0 + 6 * size_t(x), row1 + 6 * size_t(x), out + 3 * size_t(x), width - x);
    }

  private:
    // The two 16-byte windows of the 48 bytes that each third of the new 24 bytes reads.
    static constexpr int kWindows[3][2] = {{0, 16}, {14, 30}, {30, 32}};
    __m128i masks_[3][2];
};
#endif

void HalveRow(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int32_t width) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    static const HalvingShuffles halving;
    if (shuffles)
        return halving.Run(row0, row1, out, width);
#endif
    HalveRowPlain(row0, row1, out, width);
}

#if defined(__SSE2__)
// Sixteen pixels at a time where no channel value lies below its channel's low mask. The
// running error e of a channel stays within -mask .. 0; with s = e + mask, a value p >= mask
// stores p + s - s' where s' = (s + p + 1) mod (mask + 1). The states of a run of such pixels
// are then prefix sums of p + 1 modulo 256 (mask + 1 divides 256) with a stride of three
// bytes, which SSE2 makes sixteen bytes at a time instead of one dependent chain a pixel.
// A block with a darker value goes through the plain steps, where a negative sum stores 0.
class DitherBlocks {
  public:
    DitherBlocks(int blueMask, int greenMask, int redMask) {
        const int masks[3] = {blueMask, greenMask, redMask};
        alignas(16) uint8_t lanes[16];
        for (int r = 0; r < 3; ++r) {
            // Lane i of the block's register r holds channel (16 r + i) mod 3.
            for (int i = 0; i < 16; ++i)
                lanes[i] = static_cast<uint8_t>(masks[(r + i) % 3]);
            mask_[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
        }
    }

    // Dithers blocks of 16 pixels from p on while a whole block lies before `end` and none of
    // its values is below its mask; returns where it stopped. `state` holds s of B, G, R in
    // its lanes 13, 14, 15 (any value congruent to it), after the last pixel dithered.
    uint8_t* Run(uint8_t* p, const uint8_t* end, __m128i* state) const {
        const __m128i one = _mm_set1_epi8(1);
        __m128i before = *state;
        for (__m128i x[3]; end - p >= 48 && Bright(p, x); p += 48) {
            for (int r = 0; r < 3; ++r) {
                const __m128i step = _mm_add_epi8(x[r], one);
                __m128i a = _mm_add_epi8(step, _mm_srli_si128(before, 13));
                a = _mm_add_epi8(a, _mm_slli_si128(a, 3));
                a = _mm_add_epi8(a, _mm_slli_si128(a, 6));
                a = _mm_add_epi8(a, _mm_slli_si128(a, 12));
                Store(p + 16 * r, x[r], _mm_sub_epi8(a, step), a, mask_[r]);
                before = a;
            }
        }
        *state = before;
        return p;
    }

#if defined(__x86_64__) || defined(__i386__)
    // The same with SSSE3: each register's prefix sums are made without the states before
    // it, which one byte shuffle then spreads over its lanes, so that a block waits on the
    // one before for two instructions a register instead of eight.
    __attribute__((target("ssse3"))) uint8_t* RunShuffled(uint8_t* p, const uint8_t* end,
                                                          __m128i* state) const {
        const __m128i one = _mm_set1_epi8(1);
        const __m128i spread =
            _mm_setr_epi8(13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13, 14, 15, 13);
        __m128i before = *state;
        for (__m128i x[3]; end - p >= 48 && Bright(p, x); p += 48) {
            for (int r = 0; r < 3; ++r) {
                const __m128i step = _mm_add_epi8(x[r], one);
                __m128i a = _mm_add_epi8(step, _mm_slli_si128(step, 3));
                a = _mm_add_epi8(a, _mm_slli_si128(a, 6));
                a = _mm_add_epi8(a, _mm_slli_si128(a, 12));
                a = _mm_add_epi8(a, _mm_shuffle_epi8(before, spread));
                Store(p + 16 * r, x[r], _mm_sub_epi8(a, step), a, mask_[r]);
                before = a;
            }
        }
        *state = before;
        return p;
    }
#endif

  private:
    // Loads the block at p; true when none of its values is below its mask.
    bool Bright(const uint8_t* p, __m128i x[3]) const {
        __m128i dark = _mm_setzero_si128();
        for (int r = 0; r < 3; ++r) {
            x[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * r));
            dark = _mm_or_si128(dark, _mm_subs_epu8(mask_[r], x[r]));
        }
        return _mm_movemask_epi8(_mm_cmpeq_epi8(dark, _mm_setzero_si128())) == 0xFFFF;
    }
    // Stores p + s - s' from the states before (`previous`) and after (`after`) each value.
    static void Store(uint8_t* p, __m128i x, __m128i previous, __m128i after, __m128i mask) {
        const __m128i v = _mm_sub_epi8(_mm_add_epi8(x, _mm_and_si128(previous, mask)),
                                       _mm_and_si128(after, mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }

    __m128i mask_[3];
};
#endif

}  // namespace

// Error diffusion along the scan order, one running error per channel that carries from the
// end of a row into the next: each stored value is the top of its quantisation step.
void View360::DitherRows(DecodedImage* image, int redBits, int greenBits, int blueBits,
                         int32_t firstRow, int32_t rowCount, DitherErrors* errors) {
    const int blueMask = 255 >> blueBits, greenMask = 255 >> greenBits, redMask = 255 >> redBits;
    int blueError = errors->blue, greenError = errors->green, redError = errors->red;
    const size_t pitch = size_t(image->Pitch());
    const int32_t last = std::min(image->height, firstRow + rowCount);
#if defined(__SSE2__)
    const DitherBlocks blocks(blueMask, greenMask, redMask);
#endif
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
#endif
    // The three channels as three chains side by side, which the compiler keeps in registers.
    auto plainSteps = [&](uint8_t* p, const uint8_t* stop) {
        for (; p < stop; p += 3) {
            p[0] = DitherStep(&blueError, p[0], blueMask);
            p[1] = DitherStep(&greenError, p[1], greenMask);
            p[2] = DitherStep(&redError, p[2], redMask);
        }
        return p;
    };
    for (int32_t y = std::max(firstRow, 0); y < last; ++y) {
        uint8_t* p = image->pixels.data() + size_t(y) * pitch;
        uint8_t* const end = p + size_t(image->width) * 3;
#if defined(__SSE2__)
        for (; end - p >= 48;) {
            const uint32_t s = uint32_t(blueError + blueMask) |
                               uint32_t(greenError + greenMask) << 8 |
                               uint32_t(redError + redMask) << 16;
            __m128i state = _mm_slli_si128(_mm_cvtsi32_si128(int(s)), 13);
#if defined(__x86_64__) || defined(__i386__)
            p = shuffles ? blocks.RunShuffled(p, end, &state) : blocks.Run(p, end, &state);
#else
            p = blocks.Run(p, end, &state);
#endif
            const uint32_t after = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(state, 13)));
            blueError = int(after & 0xFF & uint32_t(blueMask)) - blueMask;
            greenError = int(after >> 8 & 0xFF & uint32_t(greenMask)) - greenMask;
            redError = int(after >> 16 & 0xFF & uint32_t(redMask)) - redMask;
            // A block with a dark value, or the row's last pixels: the plain steps.
            p = plainSteps(p, p + std::min<ptrdiff_t>(end - p, 48));
        }
#endif
        plainSteps(p, end);
    }
    *errors = {blueError, greenError, redError};
}

void View360::DitherImage(DecodedImage* image, int redBits, int greenBits, int blueBits) {
    DitherErrors errors;
    DitherRows(image, redBits, greenBits, blueBits, 0, image->height, &errors);
}

// A 2 x 2 box reduction from one buffer into another, or into the same one: results are written
// from the start of `to` with the new pitch, which never overtakes the reading. A side of 1
// stays 1 (its pixel counts twice), so that a level below 2 x 2 is still a whole image. Only
// the new rows firstRow .. firstRow + rowCount - 1 are made when asked (into another buffer),
// so that a caller can halve rows as soon as they are final. False when `to` cannot be given
// the room.
bool View360::HalveImageInto(const DecodedImage& from, DecodedImage* to, int32_t firstRow,
                             int32_t rowCount) {
    const int32_t oldWidth = from.width, oldHeight = from.height;
    if (oldWidth < 1 || oldHeight < 1)
        return true;
    const int32_t oldPitch = from.Pitch();
    const int32_t width = oldWidth > 1 ? oldWidth / 2 : 1;
    const int32_t height = oldHeight > 1 ? oldHeight / 2 : 1;
    const int32_t pitch = PaddedRow(width);
    if (&from != to) {
        try {
            const size_t bytes = size_t(pitch) * size_t(height);
            if (to->pixels.size() < bytes) {
                to->pixels.reserve(bytes);
                platform::PreferLargePages(to->pixels.data(), bytes);
                to->pixels.resize(bytes);
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        to->jpgWidth = from.jpgWidth;
        to->jpgHeight = from.jpgHeight;
    } else {
        firstRow = 0;
        rowCount = -1;
    }
    const int32_t last = rowCount < 0 ? height : std::min(height, firstRow + rowCount);
    // The right-hand pixel of each pair; in a column of one, the pixel itself.
    const int32_t right = oldWidth > 1 ? 3 : 0;
    const uint8_t* source = from.pixels.data();
    uint8_t* pixels = to->pixels.data();
    for (int32_t y = std::max(firstRow, 0); y < last; ++y) {
        const uint8_t* row0 = source + size_t(2 * y) * size_t(oldPitch);
        const uint8_t* row1 = source + size_t(oldHeight > 1 ? 2 * y + 1 : 2 * y) * size_t(oldPitch);
        uint8_t* out = pixels + size_t(y) * size_t(pitch);
        if (right != 0 && &from != to) {
            HalveRow(row0, row1, out, width);
            continue;
        }
        for (int32_t x = 0; x < width; ++x, row0 += 6, row1 += 6, out += 3) {
            for (int c = 0; c < 3; ++c)
                out[c] = static_cast<uint8_t>(
                    (row0[c] + row0[right + c] + row1[c] + row1[right + c]) / 4);
        }
    }
    to->width = width;
    to->height = height;
    to->padBytes = pitch - width * 3;
    return true;
}

// A 2 x 2 box reduction in place.
void View360::HalveImage(DecodedImage* image) {
    HalveImageInto(*image, image);
}

//----------------------------------------------------------------------------------------------
// Loading
//----------------------------------------------------------------------------------------------

int View360::LoadImageEntry(const char* name, std::unique_ptr<gfx::Texture>* texture,
                            int32_t* textureWidth, int32_t* textureHeight, int mipCount,
                            int32_t* imageWidth, int32_t* imageHeight) {
    if (!name)
        return -1;
    long endOffset = 0;
    std::FILE* file = OpenPackageEntry(name, &endOffset);
    if (!file) {
        if (HasPackage())
            return -1;
        file = std::fopen(name, "rb");
        if (!file)
            return -1;
        if (std::fseek(file, 0, SEEK_END) != 0 || (endOffset = std::ftell(file)) < 0 ||
            std::fseek(file, 0, SEEK_SET) != 0) {
            std::fclose(file);
            return -1;
        }
    }
    const int result = LoadBitmap(file, endOffset, !ReadsAsPlainJpeg(name), texture, textureWidth,
                                  textureHeight, mipCount, imageWidth, imageHeight);
    std::fclose(file);
    return result;
}

int View360::LoadBitmap(std::FILE* file, long endOffset, bool scrambled,
                        std::unique_ptr<gfx::Texture>* texture, int32_t* textureWidth,
                        int32_t* textureHeight, int mipCount, int32_t* imageWidth,
                        int32_t* imageHeight) {
    // 2. The compressed bytes, checked against the file before anything is allocated.
    const long position = std::ftell(file);
    if (position < 0 || endOffset <= position || endOffset - position > kMaxJpegBytes)
        return -1;
    const size_t length = size_t(endOffset - position);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[length]);
    if (!bytes)
        return -1;
    const size_t got = scrambled ? ReadUnscrambled(bytes.get(), 1, length, file)
                                 : std::fread(bytes.get(), 1, length, file);
    if (got != length)
        return -1;

    // 3.-4. The header, and the power-of-two side of at least 2.
    jpeg::Header header;
    if (!jpeg::ReadHeader(bytes.get(), length, &header))
        return -1;
    int32_t side = 2;
    while (side < header.width || side < header.height) {
        if (side > kMaxDecodeSide)
            return -1;
        side *= 2;
    }

    // 5.-7. Decode into the top-left corner of the buffer.
    DecodedImage image;
    if (!AllocateDecodeBuffer(&image, side))
        return -1;
    image.jpgWidth = header.width;
    image.jpgHeight = header.height;
    if (!jpeg::DecodeBgr(bytes.get(), length, image.pixels.data(), image.Pitch()))
        return -1;
    bytes.reset();

    // 8. The texture's side, also when making it fails below.
    *textureWidth = side;
    *textureHeight = side;

    // 9. The texture: colour-keyed without mip levels.
    gfx::SurfaceDesc desc;
    const bool levels = mipCount > 0;
    desc.flags = gfx::DDSD_CAPS | gfx::DDSD_HEIGHT | gfx::DDSD_WIDTH | gfx::DDSD_PIXELFORMAT |
                 (levels ? gfx::DDSD_MIPMAPCOUNT : gfx::DDSD_CKSRCBLT);
    desc.caps = gfx::DDSCAPS_TEXTURE | (levels ? gfx::DDSCAPS_MIPMAP | gfx::DDSCAPS_COMPLEX : 0);
    desc.mipMapCount = levels ? uint32_t(mipCount) : 0;
    desc.colorKeyBlack = !levels;
    desc.width = desc.height = uint32_t(side);
    const bool truecolour = settings.textureFormat == int32_t(gfx::D3DX_SF_R8G8B8);
    desc.rgbBitCount = truecolour ? 24 : 16;
    std::unique_ptr<gfx::Texture> made;
    const HRESULT created =
        renderDevice.ddraw ? renderDevice.ddraw->CreateSurface(desc, &made) : gfx::E_FAIL;
    if (created < 0 || !made) {
        FatalRenderError(created < 0 ? created : gfx::E_FAIL,
                         "View360::LoadBitmap - D3DXCreateTexture");
        return -1;
    }

    // 10.-11. Dithered for 5-6-5, then each level from the halved image.
    if (!truecolour && settings.dithering)
        DitherImage(&image, 5, 6, 5);
    const int count = std::max(1, std::min(mipCount, int(made->LevelCount())));
    HRESULT loaded = gfx::S_OK;
    for (int level = 0; level < count && loaded >= 0; ++level) {
        if (level > 0)
            HalveImage(&image);
        loaded = graphics->LoadTextureFromMemory(renderDevice.device, made.get(), uint32_t(level),
                                                 image.pixels.data(), gfx::D3DX_SF_R8G8B8,
                                                 uint32_t(image.Pitch()), gfx::D3DX_FT_POINT);
    }

    // 12.-13. The decoded pixels go; a failed upload ends the renderer, a good one hands the
    //         texture and the picture's size over.
    image.pixels = std::vector<uint8_t>();
    if (loaded < 0) {
        made.reset();
        FatalRenderError(loaded, "View360::LoadBitmap - D3DXLoadTextureFromMemory");
        return -1;
    }
    *texture = std::move(made);
    if (imageWidth)
        *imageWidth = header.width;
    if (imageHeight)
        *imageHeight = header.height;
    return 0;
}

}  // namespace zelvo

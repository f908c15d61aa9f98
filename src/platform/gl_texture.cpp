// Textures of the OpenGL device: the formats the renderer asks for (24-bit, 32-bit, 16-bit
// 5-6-5, 4-4-4-4, 8-bit luminance, DXT1 where the driver takes it, else 5-6-5), their levels,
// and the upload of BGR rows, converted here band by band so that no copy of a whole face is
// ever made. 5-6-5 is cut by truncation: the dithering of the decoded image puts every value
// at the top of its step, and only truncation keeps that step.
#include <algorithm>
#include <cstring>
#include <new>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/gl_internal.h"

#ifndef GL_COMPRESSED_RGB_S3TC_DXT1_EXT
// Needed only where the GL headers lack the S3TC extension. Whether the driver takes the format is
// a separate question, answered by compressionAvailable in ChooseTexelFormat.
#define GL_COMPRESSED_RGB_S3TC_DXT1_EXT 0x83F0
#endif

namespace zelvo::gfx::gl {

namespace {

// Rows converted at a time: about a megabyte of converted texels.
constexpr size_t kBandBytes = 1 << 20;

// Each level halves the side, rounding down, and never falls below 1, so a long texture keeps
// valid levels after its short side runs out: 256x64 at level 7 is 2x1, not 2x0.
uint32_t LevelSide(uint32_t side, uint32_t level) {
    return std::max(1u, side >> level);
}

// ChooseTexelFormat gives an upload size of 0 bytes only to DXT1, whose blocks have no whole
// number of bytes per texel. Code that divides by uploadBytes must test this first.
bool Compressed(const TexelFormat& f) {
    return f.uploadBytes == 0;
}

// Bytes one level takes on the device.
uint64_t LevelBytes(const TexelFormat& f, uint32_t width, uint32_t height) {
    // DXT1 stores 8 bytes for each 4x4 block, and a partly covered block counts whole: 5x5 texels
    // take 2 * 2 * 8 = 32 bytes.
    if (Compressed(f))
        return uint64_t((width + 3) / 4) * ((height + 3) / 4) * 8;
    // Widened before multiplying, so that the product is formed in 64 bits.
    return uint64_t(width) * height * f.bytesPerTexel;
}

//----------------------------------------------------------------------------------------------
// Row conversion from BGR
//----------------------------------------------------------------------------------------------

void ConvertRow(const TexelFormat& f, const uint8_t* bgr, uint32_t width, uint8_t* out) {
    // The cases must write exactly the component order, type and uploadBytes that
    // ChooseTexelFormat gives for the same code, since the upload reads the converted rows by
    // those values.
    switch (f.code) {
        case D3DX_SF_R8G8B8:
        case D3DX_SF_X8R8G8B8:
            for (uint32_t x = 0; x < width; ++x, bgr += 3, out += 3) {
                out[0] = bgr[2];
                out[1] = bgr[1];
                out[2] = bgr[0];
            }
            break;
        case D3DX_SF_A8R8G8B8:
            for (uint32_t x = 0; x < width; ++x, bgr += 3, out += 4) {
                out[0] = bgr[2];
                out[1] = bgr[1];
                out[2] = bgr[0];
                out[3] = 255;
            }
            break;
        // Each component keeps its top four bits, red highest, and alpha is always full. Red 200,
        // green 100, blue 50 become 12, 6, 3 and 15, that is 0xC63F.
        case D3DX_SF_A4R4G4B4: {
            auto* p = reinterpret_cast<uint16_t*>(out);
            for (uint32_t x = 0; x < width; ++x, bgr += 3)
                p[x] = static_cast<uint16_t>((bgr[2] >> 4) << 12 | (bgr[1] >> 4) << 8 |
                                             (bgr[0] >> 4) << 4 | 0xF);
            break;
        }
        // The weights add up to 256 and 128 rounds to nearest, so white stays white: (255 * 256 +
        // 128) >> 8 = 255.
        case D3DX_SF_L8:
            for (uint32_t x = 0; x < width; ++x, bgr += 3)
                out[x] =
                    static_cast<uint8_t>((77 * bgr[2] + 150 * bgr[1] + 29 * bgr[0] + 128) >> 8);
            break;
        // Red 200, green 100, blue 50 become 25, 25 and 6, packed as 0xCB26. A compressed format
        // must not come here: its rows go through EncodeBlockRows.
        default: {  // 5-6-5
            auto* p = reinterpret_cast<uint16_t*>(out);
            for (uint32_t x = 0; x < width; ++x, bgr += 3)
                p[x] =
                    static_cast<uint16_t>((bgr[2] >> 3) << 11 | (bgr[1] >> 2) << 5 | bgr[0] >> 3);
            break;
        }
    }
}

// One row converted to a fixed format, for the layouts that workers fill ahead of the upload.
template <uint32_t Code>
void ConvertRowTo(const uint8_t* bgr, uint32_t width, uint8_t* out) {
    // Chosen once per instantiation, at its first call; C++ makes that initialisation safe when
    // several workers arrive together. Code must be one that ChooseTexelFormat returns unchanged
    // without compression.
    static const TexelFormat format = ChooseTexelFormat(Code, false);
    ConvertRow(format, bgr, width, out);
}

// The same for 5-6-5, the format of every large panorama: written so that the compiler
// vectorises it (separate buffers, whole-loop optimisation), about four times the speed of the
// general row.
__attribute__((optimize("O3"))) void ConvertRowTo565Plain(const uint8_t* __restrict bgr,
                                                          uint32_t width, uint8_t* __restrict out) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint16_t v = static_cast<uint16_t>((bgr[3 * x + 2] >> 3) << 11 |
                                                 (bgr[3 * x + 1] >> 2) << 5 | bgr[3 * x] >> 3);
        std::memcpy(out + 2 * x, &v, 2);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Eight texels a step on processors with SSSE3 (byte shuffles): from two loads of 16 bytes,
// one shuffle gathers blue and green of each pixel into a 16-bit lane, another red into the
// lane's high byte, and three masks cut the fields: three times the speed of the plain row.
__attribute__((target("ssse3"))) void ConvertRowTo565Ssse3(const uint8_t* __restrict bgr,
                                                           uint32_t width,
                                                           uint8_t* __restrict out) {
    // Pixels 0..3 from the bytes at 0, pixels 4..7 from the bytes at 8; -1 makes a zero byte.
    const __m128i blueGreenFirst =
        _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i blueGreenSecond =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 7, 8, 10, 11, 13, 14);
    const __m128i redFirst =
        _mm_setr_epi8(-1, 2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i redSecond =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, 6, -1, 9, -1, 12, -1, 15);
    const __m128i blueBits = _mm_set1_epi16(0x001F), greenBits = _mm_set1_epi16(0x07E0),
                  redBits = _mm_set1_epi16(static_cast<short>(0xF800));
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const uint8_t* p = bgr + 3 * size_t(x);
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i blueGreen = _mm_or_si128(_mm_shuffle_epi8(first, blueGreenFirst),
                                               _mm_shuffle_epi8(second, blueGreenSecond));
        const __m128i red =
            _mm_or_si128(_mm_shuffle_epi8(first, redFirst), _mm_shuffle_epi8(second, redSecond));
        const __m128i texels =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi16(blueGreen, 3), blueBits),
                                      _mm_and_si128(_mm_srli_epi16(blueGreen, 5), greenBits)),
                         _mm_and_si128(red, redBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * size_t(x)), texels);
    }
    ConvertRowTo565Plain(bgr + 3 * size_t(x), width - x, out + 2 * size_t(x));
}
#endif

void ConvertRowTo565(const uint8_t* bgr, uint32_t width, uint8_t* out) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles)
        return ConvertRowTo565Ssse3(bgr, width, out);
#endif
    ConvertRowTo565Plain(bgr, width, out);
}

//----------------------------------------------------------------------------------------------
// DXT1 blocks
//----------------------------------------------------------------------------------------------

uint16_t Pack565(const int c[3]) {
    return static_cast<uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
}
// Widens each field by repeating its top bits in the freed low ones, so that the ends of the range
// are kept: 31 gives 248 | 7 = 255 and 0 stays 0. A red of 25 gives 206.
void Unpack565(uint16_t v, int c[3]) {
    const int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    c[0] = r << 3 | r >> 2;
    c[1] = g << 2 | g >> 4;
    c[2] = b << 3 | b >> 2;
}

// Squared distance over the three components, at most 3 * 255 * 255 = 195075, so an int holds it.
// Only comparisons use it, so no root is taken.
int Distance(const uint8_t* p, const int* q) {
    int d = 0;
    for (int c = 0; c < 3; ++c)
        d += (p[c] - q[c]) * (p[c] - q[c]);
    return d;
}

// One 4x4 block (16 RGB texels) as opaque DXT1: as ends, the texel farthest from the block's
// mean and the texel farthest from that one; each texel takes the nearest of the four colours
// between them.
void EncodeBlock(const uint8_t rgb[16][3], uint8_t out[8]) {
    int mean[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            mean[c] += rgb[i][c];
    for (int c = 0; c < 3; ++c)
        mean[c] /= 16;
    auto farthestFrom = [&](const int* q) {
        // Starting below zero makes the first texel win even when all distances are 0, as in a
        // block of one colour. On a tie the earlier texel is kept.
        int best = 0, bestDistance = -1;
        for (int i = 0; i < 16; ++i)
            if (int d = Distance(rgb[i], q); d > bestDistance) {
                bestDistance = d;
                best = i;
            }
        return best;
    };
    const int a = farthestFrom(mean);
    const int first[3] = {rgb[a][0], rgb[a][1], rgb[a][2]};
    const int b = farthestFrom(first);
    const int hi[3] = {rgb[a][0], rgb[a][1], rgb[a][2]};
    const int lo[3] = {rgb[b][0], rgb[b][1], rgb[b][2]};
    uint16_t c0 = Pack565(hi), c1 = Pack565(lo);
    uint32_t indices = 0;
    // DXT1 reads a block as four opaque colours only when the first end is the greater number. The
    // swap comes before the palette is built, so the indices chosen below already match the stored
    // order.
    if (c0 < c1)
        std::swap(c0, c1);
    // When both ends pack to the same value the decoder uses its three-colour mode, where index 3
    // is black. All indices then stay 0, which names the shared colour.
    if (c0 != c1) {
        int palette[4][3];
        // Distances are measured against the ends as they come back from 5-6-5, not against the
        // original texels, so the choice allows for the loss in packing.
        Unpack565(c0, palette[0]);
        Unpack565(c1, palette[1]);
        for (int c = 0; c < 3; ++c) {
            palette[2][c] = (2 * palette[0][c] + palette[1][c]) / 3;
            palette[3][c] = (palette[0][c] + 2 * palette[1][c]) / 3;
        }
        for (int i = 0; i < 16; ++i) {
            int best = 0, bestDistance = 1 << 30;
            for (int p = 0; p < 4; ++p) {
                const int d = Distance(rgb[i], palette[p]);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = p;
                }
            }
            // Two bits a texel, the first texel lowest. Texel 5 taking colour 2 sets 2 << 10 =
            // 0x800, which lands in out[5] as 0x08.
            indices |= uint32_t(best) << (2 * i);
        }
    }
    // Ends and indices are written low byte first, as the format lays them down, whatever the byte
    // order of the machine.
    out[0] = c0 & 0xFF;
    out[1] = c0 >> 8;
    out[2] = c1 & 0xFF;
    out[3] = c1 >> 8;
    for (int i = 0; i < 4; ++i)
        out[4 + i] = (indices >> (8 * i)) & 0xFF;
}

// Encodes block rows [y, y + rows) of a BGR level; texels past the level's edge repeat its last.
void EncodeBlockRows(const uint8_t* bgr, size_t pitch, uint32_t width, uint32_t height, uint32_t y,
                     uint32_t rows, uint8_t* out) {
    // The first row must be a multiple of 4 for the blocks to fall on the level's grid. A row
    // count that is not one still yields a whole last block row, so out needs room for (rows + 3)
    // / 4 of them.
    for (uint32_t by = y; by < y + rows; by += 4)
        for (uint32_t bx = 0; bx < width; bx += 4) {
            uint8_t block[16][3];
            for (uint32_t j = 0; j < 4; ++j)
                for (uint32_t i = 0; i < 4; ++i) {
                    // Clamping both coordinates keeps reads inside the level: at width 6 the
                    // second block takes columns 4, 5, 5, 5. EncodeBlock expects RGB, hence the
                    // swapped order below.
                    const uint8_t* s = bgr + std::min(by + j, height - 1) * pitch +
                                       std::min(bx + i, width - 1) * 3;
                    block[j * 4 + i][0] = s[2];
                    block[j * 4 + i][1] = s[1];
                    block[j * 4 + i][2] = s[0];
                }
            EncodeBlock(block, out);
            out += 8;
        }
}

}  // namespace

//----------------------------------------------------------------------------------------------
// Formats and textures
//----------------------------------------------------------------------------------------------

TexelFormat ChooseTexelFormat(uint32_t code, bool compressionAvailable) {
    // The returned code can differ from the one asked for: DXT1 without driver support, and any
    // unlisted code, come back as 5-6-5. Callers must go by the returned format.
    switch (code) {
        case D3DX_SF_R8G8B8:
            return {D3DX_SF_R8G8B8, GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE, 3, false, 3};
        case D3DX_SF_X8R8G8B8:
            // Uploaded as three bytes but counted as four on the device; GL fills the absent alpha
            // with 1.
            return {D3DX_SF_X8R8G8B8, GL_RGBA8, GL_RGB, GL_UNSIGNED_BYTE, 3, false, 4};
        case D3DX_SF_A8R8G8B8:
            return {D3DX_SF_A8R8G8B8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, 4};
        case D3DX_SF_A4R4G4B4:
            return {D3DX_SF_A4R4G4B4, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2, false, 2};
        case D3DX_SF_L8:
            return {D3DX_SF_L8, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, true, 1};
        case D3DX_SF_DXT1:
            // The zeros mark the format as compressed, and LevelBytes counts its blocks without
            // reading the last value.
            if (compressionAvailable)
                return {D3DX_SF_DXT1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0, 0, false, 1};
            [[fallthrough]];  // the nearest format the device has
        default:
            return {D3DX_SF_R5G6B5, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, false, 2};
    }
}

GlTexture::GlTexture(GlContext* owner, GLuint name, uint32_t width, uint32_t height,
                     uint32_t levels, const TexelFormat& format, bool colorKey, uint64_t bytes)
    : owner_(owner),
      name_(name),
      width_(width),
      height_(height),
      levels_(levels),
      format_(format),
      colorKey_(colorKey),
      bytes_(bytes) {}

GlTexture::~GlTexture() {
    if (owner_)
        owner_->Forget(this);
}

HRESULT GlTexture::IsLost() const {
    // A texture without an owner counts as lost, just like one whose context is lost.
    return !owner_ || owner_->lost() ? DDERR_SURFACELOST : S_OK;
}

HRESULT AllocateTexture(GlContext* owner, uint32_t width, uint32_t height, uint32_t levels,
                        const TexelFormat& format, bool colorKey,
                        std::unique_ptr<Texture>* texture) {
    const GLint maxSide = owner->maxTextureSize();
    if (width == 0 || height == 0 || levels == 0 || GLint(width) > maxSide ||
        GLint(height) > maxSide)
        return DDERR_INVALIDPARAMS;
    if (!owner->MakeCurrent())
        return DDERR_SURFACELOST;
    // Errors left by earlier calls are drained, so that the check at the end reports only what
    // happened here.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default expects a chain down to 1x1; without this limit a shorter chain would be
    // incomplete when sampled with mipmaps. One level gives a maximum of 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels) - 1);
    // The single stored channel is red, so green and blue are read from it and alpha as 1, which
    // makes the texture appear grey rather than red.
    if (format.luminance) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    }
    // For 256x64 in 5-6-5 with 3 levels: 32768 + 8192 + 2048 = 43008 bytes.
    uint64_t bytes = 0;
    for (uint32_t level = 0; level < levels; ++level)
        bytes += LevelBytes(format, LevelSide(width, level), LevelSide(height, level));
    if (owner->textureStorageAvailable()) {
        // All levels at once: given level by level, a driver may rebuild the texture for each
        // level and copy it once more at its first draw (llvmpipe: several ms a large face).
        glTexStorage2D(GL_TEXTURE_2D, GLsizei(levels), format.internal, GLsizei(width),
                       GLsizei(height));
    } else {
        // Null data reserves each level without filling it. The sizes must follow the same halving
        // that the uploads use, or a later sub-image would not fit.
        for (uint32_t level = 0; level < levels; ++level) {
            const uint32_t w = LevelSide(width, level), h = LevelSide(height, level);
            if (Compressed(format))
                glCompressedTexImage2D(GL_TEXTURE_2D, GLint(level), format.internal, GLsizei(w),
                                       GLsizei(h), 0, GLsizei(LevelBytes(format, w, h)), nullptr);
            else
                glTexImage2D(GL_TEXTURE_2D, GLint(level), GLint(format.internal), GLsizei(w),
                             GLsizei(h), 0, format.uploadFormat, format.uploadType, nullptr);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &name);
        return error == GL_OUT_OF_MEMORY ? DDERR_OUTOFVIDEOMEMORY : DDERR_INVALIDPARAMS;
    }
    // Until the object exists nothing else owns the GL name, so each failure from here back must
    // delete it by hand.
    auto* made =
        new (std::nothrow) GlTexture(owner, name, width, height, levels, format, colorKey, bytes);
    if (!made) {
        glDeleteTextures(1, &name);
        return E_OUTOFMEMORY;
    }
    owner->Adopt(made);
    texture->reset(made);
    return S_OK;
}

// Codes without a layout return an empty one. The middle number is the bytes of a converted texel
// and must equal uploadBytes for that code in ChooseTexelFormat.
TexelLayout LayoutOfTexels(uint32_t code) {
    // Formats of at most 3 bytes a texel only: their rows can be written over the BGR rows
    // they come from. The 24-bit formats upload their BGR rows as they are.
    switch (code) {
        case D3DX_SF_R5G6B5:
            return {D3DX_SF_R5G6B5, 2, ConvertRowTo565};
        case D3DX_SF_A4R4G4B4:
            return {D3DX_SF_A4R4G4B4, 2, ConvertRowTo<D3DX_SF_A4R4G4B4>};
        case D3DX_SF_L8:
            return {D3DX_SF_L8, 1, ConvertRowTo<D3DX_SF_L8>};
        default:
            return {};
    }
}

HRESULT UploadTexels(GlTexture* texture, uint32_t level, const uint8_t* texels, size_t pitch) {
    GlContext* owner = texture->owner();
    if (!owner || !owner->MakeCurrent())
        return DDERR_SURFACELOST;
    const TexelFormat& f = texture->format();
    // GL takes the row length in texels, so the pitch must be a whole number of them: in 5-6-5 a
    // pitch of 300 is 150 texels and 301 is refused. Testing Compressed first keeps the remainder
    // from dividing by zero.
    if (level >= texture->LevelCount() || Compressed(f) || pitch % size_t(f.uploadBytes) != 0)
        return DDERR_INVALIDPARAMS;
    const uint32_t width = LevelSide(texture->Width(), level);
    const uint32_t height = LevelSide(texture->Height(), level);
    if (pitch < size_t(width) * size_t(f.uploadBytes))
        return DDERR_INVALIDPARAMS;
    while (glGetError() != GL_NO_ERROR) {
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->name());
    // Rows follow each other at exactly the given pitch; GL's default alignment of 4 could add
    // padding to it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(pitch / size_t(f.uploadBytes)));
    glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(width), GLsizei(height),
                    f.uploadFormat, f.uploadType, texels);
    // Reset because this is context state: other uploads would otherwise step through their rows
    // by this pitch.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR ? S_OK : E_FAIL;
}

HRESULT UploadLevel(GlTexture* texture, uint32_t level, const uint8_t* bgr, size_t pitch) {
    GlContext* owner = texture->owner();
    if (!owner || !owner->MakeCurrent())
        return DDERR_SURFACELOST;
    if (level >= texture->LevelCount())
        return DDERR_INVALIDPARAMS;
    const TexelFormat& f = texture->format();
    const uint32_t width = LevelSide(texture->Width(), level);
    const uint32_t height = LevelSide(texture->Height(), level);
    // The source has 3 bytes a texel whatever the texture's format; a larger pitch is allowed and
    // its extra bytes are skipped.
    if (pitch < size_t(width) * 3)
        return DDERR_INVALIDPARAMS;

    // Rows of a band: whole block rows for DXT1.
    const size_t rowBytes =
        Compressed(f) ? size_t((width + 3) / 4) * 8 / 4 : size_t(width) * f.uploadBytes;
    // A 5-6-5 level 1024 wide has rows of 2048 bytes, so a band holds 512 of them. The inner
    // maximum prevents a division by zero, the outer one keeps the loop moving when a row exceeds
    // the band.
    uint32_t bandRows =
        static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / std::max<size_t>(1, rowBytes)));
    // A compressed band must start on a block row, so its height is rounded down to a multiple of
    // 4, and to no less than 4.
    if (Compressed(f))
        bandRows = std::max(4u, bandRows & ~3u);
    // This may undo the multiple of 4, but only when one band covers the whole level, so no later
    // band starts off the grid.
    bandRows = std::min(bandRows, height);
    const size_t bandBytes =
        Compressed(f) ? size_t((width + 3) / 4) * ((bandRows + 3) / 4) * 8 : rowBytes * bandRows;
    std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[bandBytes]);
    if (!band)
        return E_OUTOFMEMORY;

    while (glGetError() != GL_NO_ERROR) {
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->name());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (uint32_t y = 0; y < height; y += bandRows) {
        // The last band may be shorter: 1100 rows in bands of 512 go as 512, 512 and 76. The
        // buffer is sized for the largest band and reused.
        const uint32_t rows = std::min(bandRows, height - y);
        if (Compressed(f)) {
            EncodeBlockRows(bgr, pitch, width, height, y, rows, band.get());
            const GLsizei size = GLsizei(((width + 3) / 4) * ((rows + 3) / 4) * 8);
            glCompressedTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, GLint(y), GLsizei(width),
                                      GLsizei(rows), f.internal, size, band.get());
        } else {
            for (uint32_t j = 0; j < rows; ++j)
                ConvertRow(f, bgr + size_t(y + j) * pitch, width, band.get() + j * rowBytes);
            glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, GLint(y), GLsizei(width), GLsizei(rows),
                            f.uploadFormat, f.uploadType, band.get());
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Errors are collected once for all bands, so a failure can leave some of the level already
    // replaced.
    return glGetError() == GL_NO_ERROR ? S_OK : E_FAIL;
}

}  // namespace zelvo::gfx::gl

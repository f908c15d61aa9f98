// The graphics layer on OpenGL 3.3 core: the library (devices are the displays), the context
// that is at once the rendering device, the surface side and the Direct3D object, its two
// vertex formats through one GLSL 330 program, the render and texture-stage states the
// renderer sets, clearing, presenting, texture memory, the lost-device test and debug text.
//
// Conventions carried over: matrices are for row vectors (uploaded as they are, OpenGL reads
// them transposed); the projected path is moved by half a pixel so that a rectangle whose
// edges lie half a pixel inside whole pixels, as the HUD draws its sprites, shows texel
// (srcX + i, srcY + j) on pixel (dstX + i, dstY + j) with point sampling; texture addressing
// wraps; the colour key is tested on the nearest texel, before filtering.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/builtin_pictures.h"
#include "platform/gl_internal.h"
#include "platform/jpeg.h"

#ifndef GL_TEXTURE_MAX_ANISOTROPY
// The EXT and ARB forms of the anisotropic filter extension share these token values, so this pair
// of defines serves whichever of the two Start() finds.
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY
#define GL_MAX_TEXTURE_MAX_ANISOTROPY 0x84FF
#endif

namespace zelvo::gfx::gl {

namespace {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

constexpr GLenum kGpuMemoryTotalNvx = 0x9048;  // GL_NVX_gpu_memory_info, kilobytes
constexpr GLenum kGpuMemoryAvailableNvx = 0x9049;
// The query fills four integers, and the first is the free memory of the texture pool. It gives no
// total, so GetAvailableVidMem() has to build one from this figure and the textures it has
// counted.
constexpr GLenum kTextureFreeMemoryAti = 0x87FC;  // GL_ATI_meminfo, kilobytes
// An upper wish, not a promise: ApplySampler() takes the smaller of this and the driver's own
// maximum.
constexpr float kAnisotropy = 2.0f;               // what the help text names for filter 3
// Position and texture coordinates are 12 + 8 bytes; position with rhw and a packed colour are 16
// + 4. DrawPrimitive() sizes its upload by this stride and places the second attribute at offset
// 12 or 16, so a new format needs changes there too.
constexpr uint32_t kVertexStride = 20;            // both vertex formats are 20 bytes
// DrawPrimitive() compares the vertex format with these two combinations for equality, so an
// additional flag makes it refuse the draw.
constexpr uint32_t kFvfXyzTex = D3DFVF_XYZ | D3DFVF_TEX1;
constexpr uint32_t kFvfXyzrhwDiffuse = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
// Side of the largest built-in picture decoded for a texture.
constexpr int kMaxResourceSide = 4096;

// The pretransformed branch multiplies by w what the hardware divides again later, so the position
// stays put and only the interpolation gains perspective: on a target 800 wide, x = 400 gives ndc
// 0 whatever rhw is. The other branch scales uPixelShift by clip.w for the same reason, since the
// shift must be the same on the screen at each depth. Both map depth from 0..1 to OpenGL's -1..1.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec2 aTexCoord;
layout(location = 2) in vec4 aColor;
uniform bool uPretransformed;
uniform mat4 uTransform;
uniform vec2 uPixelShift;
uniform vec2 uTargetSize;
out vec2 vTexCoord;
noperspective out vec2 vTexCoordAffine;
out vec4 vColor;
void main() {
    if (uPretransformed) {
        // Screen pixels, y down; rhw carries the perspective of the interpolation.
        float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
        vec2 ndc = vec2(aPosition.x * 2.0 / uTargetSize.x - 1.0,
                        1.0 - aPosition.y * 2.0 / uTargetSize.y);
        gl_Position = vec4(ndc, aPosition.z * 2.0 - 1.0, 1.0) * w;
    } else {
        vec4 clip = uTransform * vec4(aPosition.xyz, 1.0);
        clip.xy += uPixelShift * clip.w;
        clip.z = 2.0 * clip.z - clip.w;  // depth 0..w as the projection makes it
        gl_Position = clip;
    }
    vTexCoord = aTexCoord;
    vTexCoordAffine = aTexCoord;
    vColor = aColor;
}
)";

// uColorOp holds the Direct3D number as ApplyState() uploads it: 1 is D3DTOP_DISABLE, 4 is
// D3DTOP_MODULATE, and other values show the texel alone. The mod in the key test repeats the
// sampler's wrapping by hand, because texelFetch does not wrap: with 64 texels, u = -0.01 gives
// floor(-0.64) = -1, which becomes texel 63.
const char* const kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
noperspective in vec2 vTexCoordAffine;
in vec4 vColor;
uniform sampler2D uTexture;
uniform bool uHasTexture;
uniform bool uColorKey;
uniform bool uPerspective;
uniform int uColorOp;
out vec4 fragColor;
void main() {
    vec2 uv = uPerspective ? vTexCoord : vTexCoordAffine;
    vec4 color = vColor;
    if (uHasTexture && uColorOp != 1) {
        if (uColorKey) {
            // The key looks at the texel itself, before any filtering.
            vec2 size = vec2(textureSize(uTexture, 0));
            ivec2 texel = ivec2(mod(floor(uv * size), size));
            if (all(equal(texelFetch(uTexture, texel, 0).rgb, vec3(0.0)))) discard;
        }
        vec4 texel = texture(uTexture, uv);
        color = uColorOp == 4 ? texel * vColor : texel;
    }
    fragColor = color;
}
)";

// The tiles' own fragment program: textured through the projection, perspective-correct, no
// colour key, the texel alone. The general program above decides all of that per fragment from
// uniforms, which a software rasteriser (llvmpipe) cannot fold away: it costs it about 1.7 times
// the processor time of this one over a full-screen panorama.
const char* const kTileFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
uniform sampler2D uTexture;
out vec4 fragColor;
void main() {
    fragColor = texture(uTexture, vTexCoord);
}
)";

// Text positions are pixels with y down, measured against uTargetSize; no half-pixel shift is
// applied, since the quads from DrawDebugText() already have their edges on whole pixels.
const char* const kTextVertexShader = R"(#version 330 core
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec2 aTexCoord;
uniform vec2 uTargetSize;
out vec2 vTexCoord;
void main() {
    gl_Position = vec4(aPosition.x * 2.0 / uTargetSize.x - 1.0,
                       1.0 - aPosition.y * 2.0 / uTargetSize.y, 0.0, 1.0);
    vTexCoord = aTexCoord;
}
)";

// The atlas is a one-channel texture, so the glyph's coverage arrives in red. It scales the alpha
// alone, and the blending set in DrawTextQuads() then softens the edges.
const char* const kTextFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
uniform sampler2D uAtlas;
uniform vec4 uColor;
out vec4 fragColor;
void main() {
    fragColor = vec4(uColor.rgb, uColor.a * texture(uAtlas, vTexCoord).r);
}
)";

//----------------------------------------------------------------------------------------------
// Helpers
//----------------------------------------------------------------------------------------------

GLuint CompileShader(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // The driver's message goes to stderr and the shader is deleted here, so a caller that gets 0
    // has nothing to release.
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "zelvo: shader: %s\n", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Both shaders are compiled before either result is tested, so one run prints the errors of both.
// The caller owns the program returned; 0 means that compiling or linking failed, and nothing is
// left behind.
GLuint LinkProgram(const char* vertex, const char* fragment) {
    GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex);
    GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment);
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        if (fs)
            glDeleteShader(fs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // A shader attached to a program is only marked for deletion here, and goes when the program
    // does. Deleting now means the program's name is the one thing left to keep track of.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// A core profile no longer offers the extensions as one long string, so they are asked for by
// index. Comparing whole names also keeps one extension from matching another whose name merely
// begins the same way.
bool HasExtension(const char* name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* e = glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (e && std::strcmp(reinterpret_cast<const char*>(e), name) == 0)
            return true;
    }
    return false;
}

// SetRenderState() stores blend values without checking them, so an unlisted number can arrive
// here. It becomes GL_ONE, which keeps the glBlendFunc call valid.
GLenum BlendFactor(uint32_t d3d) {
    switch (d3d) {
        case D3DBLEND_ZERO:
            return GL_ZERO;
        case D3DBLEND_ONE:
            return GL_ONE;
        case D3DBLEND_SRCCOLOR:
            return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR:
            return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA:
            return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA:
            return GL_ONE_MINUS_SRC_ALPHA;
        case 7:
            return GL_DST_ALPHA;
        case 8:
            return GL_ONE_MINUS_DST_ALPHA;
        case 9:
            return GL_DST_COLOR;
        case 10:
            return GL_ONE_MINUS_DST_COLOR;
        default:
            return GL_ONE;
    }
}

GLenum PrimitiveMode(uint32_t d3d) {
    switch (d3d) {
        case 1:
            return GL_POINTS;
        case 2:
            return GL_LINES;
        case 3:
            return GL_LINE_STRIP;
        case 4:
            return GL_TRIANGLES;
        case D3DPT_TRIANGLESTRIP:
            return GL_TRIANGLE_STRIP;
        case 6:
            return GL_TRIANGLE_FAN;
        default:
            return GL_NONE;
    }
}

// Row-vector product a x b.
void Multiply(const float a[4][4], const float b[4][4], float out[4][4]) {
    // The result is written while the inputs are still being read, so out must not be the same
    // array as a or b. ApplyState() therefore uses two separate arrays for its chained products.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[r][k] * b[k][c];
            out[r][c] = s;
        }
}

// Saturates instead of wrapping: 6 GB, or 6442450944, becomes 0xFFFFFFFF, where a plain cast would
// report 2 GB.
uint32_t ClampToU32(uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}

// sysconf answers -1 for a value it cannot tell, and the result is then 0. Both factors are
// widened before the product: 4194304 pages of 4096 bytes give 16 GB, which 32 bits could not
// hold.
uint64_t PhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

// Next code point of UTF-8 text; a byte that starts no valid sequence stands for itself
// (Windows-1252 text then still shows its Latin-1 letters).
uint32_t NextCodePoint(const char** text) {
    // Bytes are read unsigned so that the range tests work above 0x7F. For the bytes C3 A9, the
    // lead byte gives extra = 1 and value = 3, the next gives 3 << 6 | 0x29 = 0xE9, and the
    // pointer moves by two. C0 and C1 count as no lead byte, as they could only start overlong
    // forms.
    const auto* s = reinterpret_cast<const uint8_t*>(*text);
    uint32_t c = s[0];
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    uint32_t value = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    for (int i = 1; i <= extra; ++i) {
        // The terminating zero is not a continuation byte, so a sequence cut short by the end of
        // the text stops here and nothing behind the terminator is read.
        if ((s[i] & 0xC0) != 0x80) {
            extra = 0;
            break;
        }
        value = value << 6 | (s[i] & 0x3F);
    }
    // Just one byte is consumed after a failed sequence, so those that follow are judged afresh:
    // E9 followed by "t" yields 0xE9, and the "t" comes out on the next call.
    if (extra == 0) {
        *text += 1;
        return c;
    }
    *text += 1 + extra;
    return value;
}

}  // namespace

//----------------------------------------------------------------------------------------------
// The context: creation and teardown
//----------------------------------------------------------------------------------------------

GlContext::GlContext(GlSystem* system, std::unique_ptr<Target> target, uint32_t width,
                     uint32_t height)
    : system_(system), target_(std::move(target)), width_(width), height_(height) {
    // The device's states at creation, as Direct3D 7 starts them.
    state_.render[D3DRENDERSTATE_ZENABLE] = 1;
    state_.render[D3DRENDERSTATE_CULLMODE] = D3DCULL_CCW;
    state_.render[D3DRENDERSTATE_SRCBLEND] = D3DBLEND_ONE;
    state_.render[D3DRENDERSTATE_DESTBLEND] = D3DBLEND_ZERO;
    state_.render[D3DRENDERSTATE_TEXTUREPERSPECTIVE] = 1;
    // Modulate as the starting value sends textured draws through the general program until the
    // renderer selects another operation; see the tile test in ApplyState().
    state_.stage0[D3DTSS_COLOROP] = D3DTOP_MODULATE;
    state_.stage0[D3DTSS_MINFILTER] = 1;
    state_.stage0[D3DTSS_MAGFILTER] = 1;
    state_.stage0[D3DTSS_MIPFILTER] = 1;
    // World, view and projection start as identity, so a transform that was not set drops out of
    // the product in ApplyState().
    for (auto& m : state_.transform)
        for (int i = 0; i < 4; ++i)
            m[i][i] = 1.0f;
}

// Texture names and the objects made in Start() can be deleted only while this context is current.
// When it cannot be made current, the GL calls are left out, but the byte count and the textures'
// link to this context are still settled. Each name is tested for zero, so a context whose Start()
// stopped halfway can be destroyed as well.
GlContext::~GlContext() {
    const bool current = MakeCurrent();
    // Textures the renderer still holds lose their names now; releasing them later is safe.
    for (GlTexture* t : textures_) {
        if (current) {
            GLuint name = t->name();
            glDeleteTextures(1, &name);
        }
        // The sum is unsigned, and the min keeps a mismatch from wrapping it round to a huge
        // number that GetAvailableVidMem() would then count as used.
        system_->textureBytes -= std::min(system_->textureBytes, t->bytes());
        t->Orphan();
    }
    if (current) {
        if (program_)
            glDeleteProgram(program_);
        if (textProgram_)
            glDeleteProgram(textProgram_);
        if (tileProgram_)
            glDeleteProgram(tileProgram_);
        if (fontTexture_)
            glDeleteTextures(1, &fontTexture_);
        if (sampler_)
            glDeleteSamplers(1, &sampler_);
        if (vbo_)
            glDeleteBuffers(1, &vbo_);
        if (vao_)
            glDeleteVertexArrays(1, &vao_);
    }
    // The target owns the underlying GL context, so it goes after the deletions above. g_current
    // must be cleared too: a later GlContext could be given the same address, and MakeCurrent()
    // would then take it for the current one and skip the switch.
    target_.reset();
    g_current = nullptr;
}

// To be called once, before any drawing. CreateContextEx() discards the object when this returns
// false, and the destructor releases whatever had been made by then.
bool GlContext::Start() {
    if (!MakeCurrent())
        return false;
    program_ = LinkProgram(kVertexShader, kFragmentShader);
    textProgram_ = LinkProgram(kTextVertexShader, kTextFragmentShader);
    tileProgram_ = LinkProgram(kVertexShader, kTileFragmentShader);
    if (!program_ || !textProgram_ || !tileProgram_)
        return false;
    uPretransformed_ = glGetUniformLocation(program_, "uPretransformed");
    uTransform_ = glGetUniformLocation(program_, "uTransform");
    uPixelShift_ = glGetUniformLocation(program_, "uPixelShift");
    uTargetSize_ = glGetUniformLocation(program_, "uTargetSize");
    uHasTexture_ = glGetUniformLocation(program_, "uHasTexture");
    uColorKey_ = glGetUniformLocation(program_, "uColorKey");
    uPerspective_ = glGetUniformLocation(program_, "uPerspective");
    uColorOp_ = glGetUniformLocation(program_, "uColorOp");
    uTexture_ = glGetUniformLocation(program_, "uTexture");
    uTextColor_ = glGetUniformLocation(textProgram_, "uColor");
    uTextTarget_ = glGetUniformLocation(textProgram_, "uTargetSize");
    uTextAtlas_ = glGetUniformLocation(textProgram_, "uAtlas");
    // Uniform locations belong to one program, so the tile program needs its own set although it
    // shares the vertex shader. uTargetSize is not looked up because only the pretransformed
    // branch reads it, and that branch is not used with the tile program.
    uTileTransform_ = glGetUniformLocation(tileProgram_, "uTransform");
    uTilePretransformed_ = glGetUniformLocation(tileProgram_, "uPretransformed");
    uTilePixelShift_ = glGetUniformLocation(tileProgram_, "uPixelShift");
    uTileTexture_ = glGetUniformLocation(tileProgram_, "uTexture");

    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenSamplers(1, &sampler_);
    // A core profile draws nothing without a vertex array object bound. One array and one buffer
    // serve both DrawPrimitive() and the text, which set their attribute layouts anew for each
    // draw.
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);

    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    s3tc_ = HasExtension("GL_EXT_texture_compression_s3tc");
    textureStorage_ = HasExtension("GL_ARB_texture_storage");
    if (HasExtension("GL_ARB_texture_filter_anisotropic") ||
        HasExtension("GL_EXT_texture_filter_anisotropic"))
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &maxAnisotropy_);
    nvxMemory_ = HasExtension("GL_NVX_gpu_memory_info");
    atiMemory_ = HasExtension("GL_ATI_meminfo");
    // This figure is asked for once and kept, unlike the two extensions' counters, which
    // GetAvailableVidMem() reads on each call. A target without an answer leaves it to fall back
    // on the machine's physical memory.
    if (!nvxMemory_ && !atiMemory_)
        driverMemory_ = target_->DriverVideoMemory();
    // Both extensions offer the same query under different names. If neither is there, or the
    // lookup gives null, CheckReset() has no function to call and reports no reset.
    if (HasExtension("GL_ARB_robustness"))
        getResetStatus_ =
            reinterpret_cast<GLenum (*)()>(target_->ProcAddress("glGetGraphicsResetStatusARB"));
    else if (HasExtension("GL_KHR_robustness"))
        getResetStatus_ =
            reinterpret_cast<GLenum (*)()>(target_->ProcAddress("glGetGraphicsResetStatus"));

    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DITHER);
    // Empties the error queue of anything the setup left behind; otherwise the first ReadPixels()
    // would find the old error and report its own work as failed.
    while (glGetError() != GL_NO_ERROR) {
    }
    return true;
}

// g_current saves a platform call on each draw. It holds only as long as code that switches
// contexts by another route clears it, as CreateWindowTarget(), CreateOffscreenTarget() and
// ProbeRendererName() do.
bool GlContext::MakeCurrent() {
    if (g_current == this)
        return true;
    if (!target_ || !target_->MakeCurrent())
        return false;
    g_current = this;
    return true;
}

// The list does not own the texture; it lets the destructor delete its name and cut its link to
// this context. The size counted here is subtracted again through bytes(), so that value must not
// change in between.
void GlContext::Adopt(GlTexture* texture) {
    textures_.push_back(texture);
    system_->textureBytes += texture->bytes();
}

// The bound texture is cleared first, or the next ApplyState() would read a pointer to an object
// that may be gone. If the context cannot be made current, the name is not deleted here and goes
// with the context.
void GlContext::Forget(GlTexture* texture) {
    if (state_.texture == texture)
        state_.texture = nullptr;
    textures_.erase(std::remove(textures_.begin(), textures_.end(), texture), textures_.end());
    system_->textureBytes -= std::min(system_->textureBytes, texture->bytes());
    if (MakeCurrent()) {
        GLuint name = texture->name();
        glDeleteTextures(1, &name);
    }
}

// The result is latched: a driver may answer GL_NO_ERROR again once the reset is over, yet the
// context's contents are gone. lost_ therefore stays set, and BeginScene() and UpdateFrame() keep
// failing.
void GlContext::CheckReset() {
    if (getResetStatus_ && getResetStatus_() != GL_NO_ERROR)
        lost_ = true;
}

//----------------------------------------------------------------------------------------------
// The context: clear, present, read back, debug text
//----------------------------------------------------------------------------------------------

HRESULT GlContext::SetClearColor(uint32_t color) {
    clearColor_ = color;
    return S_OK;
}

HRESULT GlContext::Clear(uint32_t flags) {
    if (!MakeCurrent())
        return DDERR_SURFACELOST;
    // The targets are made without depth or stencil, so a clear that asks for those alone succeeds
    // without doing anything.
    if (!(flags & D3DCLEAR_TARGET))
        return S_OK;
    glBindFramebuffer(GL_FRAMEBUFFER, target_->Framebuffer());
    // glClear obeys the scissor rectangle, so the test is turned off to reach the whole target.
    // The colour is unpacked as 0xRRGGBB with alpha forced to 1: 0x336699 becomes 0.2, 0.4, 0.6.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(((clearColor_ >> 16) & 0xFF) / 255.0f, ((clearColor_ >> 8) & 0xFF) / 255.0f,
                 (clearColor_ & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return S_OK;
}

HRESULT GlContext::UpdateFrame(uint32_t flags) {
    if (!MakeCurrent())
        return DDERR_SURFACELOST;
    CheckReset();
    // A full-screen window that has lost the screen counts as a lost context, just as a driver
    // reset does. Both tests come before Present(), so no frame is shown on a target already known
    // to be lost.
    if (Failed(target_->CooperativeLevel()))
        lost_ = true;
    if (lost_)
        return DDERR_SURFACELOST;
    target_->Present((flags & D3DX_UPDATE_NOVSYNC) == 0);
    return S_OK;
}

// rgb must hold width * height * 3 bytes; the rows come tightly packed with the top one first. For
// a window the back buffer is read, so the call belongs before UpdateFrame(), whose swap leaves
// that buffer's contents undefined.
HRESULT GlContext::ReadPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                              uint8_t* rgb) {
    int dw = 0, dh = 0;
    target_->DrawableSize(&dw, &dh);
    // The sums are made in 64 bits so that they cannot wrap: x = 0xFFFFFFFF with width 2 would
    // otherwise add up to 1 and pass as inside the picture.
    if (!rgb || width == 0 || height == 0 || uint64_t(x) + width > uint64_t(dw) ||
        uint64_t(y) + height > uint64_t(dh))
        return DDERR_INVALIDPARAMS;
    if (!MakeCurrent())
        return DDERR_SURFACELOST;
    const GLuint fbo = target_->Framebuffer();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // The offscreen framebuffer has a colour attachment and no back buffer, the window's default
    // framebuffer the reverse; naming the wrong one is a GL error.
    glReadBuffer(fbo ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // y counts from the top, so the lower edge of the rectangle gives OpenGL's first row: in a
    // picture 600 high, y = 10 and height = 50 start at row 540.
    glReadPixels(GLint(x), dh - GLint(y + height), GLsizei(width), GLsizei(height), GL_RGB,
                 GL_UNSIGNED_BYTE, rgb);
    // OpenGL counts rows from the bottom.
    const size_t row = size_t(width) * 3;
    std::unique_ptr<uint8_t[]> swap(new (std::nothrow) uint8_t[row]);
    if (!swap)
        return E_OUTOFMEMORY;
    // Rows trade places from the outside in, and an odd middle row stays: with height 5, rows 0
    // and 4 and then 1 and 3 are swapped, and row 2 is left alone.
    for (uint32_t j = 0; j < height / 2; ++j) {
        uint8_t* a = rgb + j * row;
        uint8_t* b = rgb + (height - 1 - j) * row;
        std::memcpy(swap.get(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swap.get(), row);
    }
    return glGetError() == GL_NO_ERROR ? S_OK : E_FAIL;
}

// x and y are fractions of the context's size, not pixels: 0.5 on a width of 800 puts the pen at
// 400. The text is drawn straight into the current target, so it has to come after the scene and
// before UpdateFrame().
HRESULT GlContext::DrawDebugText(float x, float y, uint32_t color, const char* text) {
    if (!text)
        return DDERR_INVALIDPARAMS;
    if (!MakeCurrent())
        return DDERR_SURFACELOST;
    const FontAtlas& font = BuiltinFont();
    if (!font.coverage || font.width <= 0 || font.height <= 0 || font.columns <= 0)
        return E_FAIL;
    // The atlas is uploaded at the first text drawn in this context and kept until the destructor.
    // Its rows are one byte a texel without padding, hence the alignment of 1; with the default of
    // 4, a width not divisible by four would come out skewed.
    if (!fontTexture_) {
        glGenTextures(1, &fontTexture_);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, fontTexture_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, font.width, font.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     font.coverage);
        // Only level 0 exists, and saying so keeps the texture complete under a mipmapping filter,
        // which is what a new texture starts with.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }

    // Glyph quads at whole pixels, two triangles each: x, y, u, v.
    std::vector<float> quads;
    const int startX = int(x * float(width_) + 0.5f);
    int penX = startX, lineTop = int(y * float(height_) + 0.5f);
    const int questionMark = FontGlyphIndex('?');
    while (*text) {
        const uint32_t c = NextCodePoint(&text);
        if (c == '\n') {
            penX = startX;
            lineTop += font.lineHeight;
            continue;
        }
        int glyph = FontGlyphIndex(c);
        if (glyph < 0)
            glyph = questionMark;
        // Reached when the font lacks the question mark as well: the character is dropped and the
        // pen does not move.
        if (glyph < 0 || glyph >= font.glyphCount)
            continue;
        const float x0 = float(penX - font.originX), y0 = float(lineTop);
        const float x1 = x0 + float(font.cellWidth), y1 = y0 + float(font.cellHeight);
        // Cells run left to right, then down: with 16 columns, glyph 37 lies in column 37 % 16 = 5
        // and row 37 / 16 = 2.
        const float u0 = float((glyph % font.columns) * font.cellWidth) / float(font.width);
        const float v0 = float((glyph / font.columns) * font.cellHeight) / float(font.height);
        const float u1 = u0 + float(font.cellWidth) / float(font.width);
        const float v1 = v0 + float(font.cellHeight) / float(font.height);
        const float quad[24] = {x0, y0, u0, v0, x0, y1, u0, v1, x1, y0, u1, v0,
                                x1, y0, u1, v0, x0, y1, u0, v1, x1, y1, u1, v1};
        quads.insert(quads.end(), quad, quad + 24);
        penX += font.advance ? font.advance[glyph] : font.cellWidth;
    }
    return DrawTextQuads(quads, color);
}

// Expects this context to be current and fontTexture_ to exist, both of which DrawDebugText() sees
// to. The states it changes are not put back, since ApplyState() sets those it needs before each
// draw.
HRESULT GlContext::DrawTextQuads(const std::vector<float>& quads, uint32_t color) {
    if (quads.empty())
        return S_OK;
    int dw = 0, dh = 0;
    target_->DrawableSize(&dw, &dh);
    glBindFramebuffer(GL_FRAMEBUFFER, target_->Framebuffer());
    glViewport(0, 0, dw, dh);
    glUseProgram(textProgram_);
    // Positions are measured in the context's size while the viewport covers the drawable, so text
    // scales along with it: for a context 800 wide on a drawable of 1600, x = 400 is still the
    // middle.
    glUniform2f(uTextTarget_, float(width_), float(height_));
    // The viewer's colours carry alpha 0 where they mean "no alpha": such text is opaque.
    const uint32_t alpha = color >> 24 ? color >> 24 : 255;
    glUniform4f(uTextColor_, ((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                (color & 0xFF) / 255.0f, alpha / 255.0f);
    glUniform1i(uTextAtlas_, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, fontTexture_);
    // A bound sampler object overrides the texture's own parameters, so the one ApplySampler()
    // left on this unit must go before the nearest filters below can take effect.
    glBindSampler(0, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(quads.size() * sizeof(float)), quads.data(),
                 GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glDisableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    // Four floats make a vertex, so the 24 of one glyph count as six vertices.
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(quads.size() / 4));
    glBindTexture(GL_TEXTURE_2D, 0);
    return S_OK;
}

//----------------------------------------------------------------------------------------------
// The device
//----------------------------------------------------------------------------------------------

HRESULT GlContext::BeginScene() {
    if (!MakeCurrent())
        return DDERR_SURFACELOST;
    CheckReset();
    return lost_ ? DDERR_SURFACELOST : S_OK;
}

// There is nothing to close: DrawPrimitive() issues each draw at once and holds nothing back for
// the end of the scene.
HRESULT GlContext::EndScene() {
    return S_OK;
}

// Values are only recorded, and ApplyState() turns those it knows into GL calls at the next draw.
// No current context is needed, and a state without an effect here still succeeds if its index
// fits the table.
HRESULT GlContext::SetRenderState(uint32_t state, uint32_t value) {
    if (state >= std::size(state_.render))
        return DDERR_INVALIDPARAMS;
    state_.render[state] = value;
    return S_OK;
}

HRESULT GlContext::SetTextureStageState(uint32_t stage, uint32_t state, uint32_t value) {
    if (state >= std::size(state_.stage0))
        return DDERR_INVALIDPARAMS;
    if (stage == 0)
        state_.stage0[state] = value;  // only stage 0 takes part in drawing
    return S_OK;
}

HRESULT GlContext::SetTexture(uint32_t stage, Texture* texture) {
    if (stage != 0)
        return S_OK;
    auto* t = dynamic_cast<GlTexture*>(texture);
    // The cast also gives null for a null texture, which is allowed and unbinds. A texture of
    // another context is refused, because its GL name would mean nothing, or a different texture,
    // in this one.
    if (texture && (!t || t->owner() != this))
        return DDERR_INVALIDPARAMS;
    // The pointer is kept without ownership; Forget() clears it when the texture goes.
    state_.texture = t;
    return S_OK;
}

HRESULT GlContext::SetTransform(uint32_t type, const Matrix& matrix) {
    if (type < D3DTRANSFORMSTATE_WORLD || type > D3DTRANSFORMSTATE_PROJECTION)
        return DDERR_INVALIDPARAMS;
    // The accepted types run from 1 for world to 3 for projection and become table indices 0 to 2,
    // the order ApplyState() multiplies them in.
    std::memcpy(state_.transform[type - 1], matrix.m, sizeof matrix.m);
    return S_OK;
}

// The viewport is fixed to the whole context and given in its own size, which may differ from the
// drawable's pixels that glViewport receives.
HRESULT GlContext::GetViewport(Viewport* viewport) {
    if (!viewport)
        return DDERR_INVALIDPARAMS;
    *viewport = Viewport{0, 0, width_, height_, 0.0f, 1.0f};
    return S_OK;
}

// Sampler of stage 0 from its three filter states (1 point, 2 linear, 3 anisotropic; mip
// 1 none, 2 nearest level, 3 linear between levels). Addressing wraps.
void GlContext::ApplySampler() {
    const uint32_t minFilter = state_.stage0[D3DTSS_MINFILTER];
    const uint32_t magFilter = state_.stage0[D3DTSS_MAGFILTER];
    const uint32_t mipFilter = state_.stage0[D3DTSS_MIPFILTER];
    const bool linear = minFilter >= 2;
    GLenum min = linear ? GL_LINEAR : GL_NEAREST;
    // OpenGL packs the filter within a level and the choice of level into one value: min 2 with
    // mip 3 gives GL_LINEAR_MIPMAP_LINEAR, min 1 with mip 2 gives GL_NEAREST_MIPMAP_NEAREST. With
    // mip 1 neither test applies, and only level 0 is read.
    if (mipFilter == 2)
        min = linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mipFilter >= 3)
        min = linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GLint(min));
    glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, magFilter >= 2 ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The one sampler is reused from draw to draw, so other filters must set 1.0 explicitly or
    // they would keep the anisotropy of an earlier draw. Values below 1 are not valid for this
    // parameter, hence the test.
    if (maxAnisotropy_ >= 1.0f)
        glSamplerParameterf(sampler_, GL_TEXTURE_MAX_ANISOTROPY,
                            minFilter == 3 ? std::min(kAnisotropy, maxAnisotropy_) : 1.0f);
    glBindSampler(0, sampler_);
}

// Every state a draw depends on, set again for each draw (a handful of calls, and nothing
// can go stale between the device's draws and the debug text).
void GlContext::ApplyState(bool pretransformed) {
    int dw = 0, dh = 0;
    target_->DrawableSize(&dw, &dh);
    glBindFramebuffer(GL_FRAMEBUFFER, target_->Framebuffer());
    // The viewport is asked for at each draw, so a drawable that changes size is filled from the
    // next draw on.
    glViewport(0, 0, dw, dh);

    // Both judge the turn as seen on the screen: culling clockwise keeps the counter-clockwise.
    const uint32_t cull = state_.render[D3DRENDERSTATE_CULLMODE];
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(cull == D3DCULL_CW ? GL_CCW : GL_CW);  // the side that stays
    } else {
        glDisable(GL_CULL_FACE);
    }
    if (state_.render[D3DRENDERSTATE_ALPHABLENDENABLE]) {
        glEnable(GL_BLEND);
        glBlendFunc(BlendFactor(state_.render[D3DRENDERSTATE_SRCBLEND]),
                    BlendFactor(state_.render[D3DRENDERSTATE_DESTBLEND]));
    } else {
        glDisable(GL_BLEND);
    }
    if (state_.render[D3DRENDERSTATE_DITHERENABLE])
        glEnable(GL_DITHER);
    else
        glDisable(GL_DITHER);

    float view[4][4], combined[4][4];
    // A row vector stands on the left, so the world matrix comes first, then view, then
    // projection; in another order the product would be a different transform.
    Multiply(state_.transform[0], state_.transform[1], view);
    Multiply(view, state_.transform[2], combined);
    GlTexture* texture = state_.texture;
    // The texture has to carry a key and the render state has to enable it; either one alone
    // leaves black texels visible.
    const bool colorKey =
        texture && texture->colorKey() && state_.render[D3DRENDERSTATE_COLORKEYENABLE];
    const bool perspective = state_.render[D3DRENDERSTATE_TEXTUREPERSPECTIVE] != 0;
    const uint32_t colorOp = state_.stage0[D3DTSS_COLOROP];
    // What the tiles draw (and the thumbnails) goes through the tiles' own program.
    const bool tile = !pretransformed && texture && !colorKey && perspective &&
                      colorOp != D3DTOP_DISABLE && colorOp != D3DTOP_MODULATE;
    // The tile program always samples the texture, always with perspective, and ignores both key
    // and vertex colour. A draw that fails one of the conditions above would look different
    // through it and takes the general program.
    if (tile) {
        glUseProgram(tileProgram_);
        glUniformMatrix4fv(uTileTransform_, 1, GL_FALSE, &combined[0][0]);
        glUniform1i(uTilePretransformed_, 0);
        // The screen spans 2 units, so 1 / width is half a pixel: 0.00125 at a width of 800.
        // Negative x and positive y move the picture left and up.
        glUniform2f(uTilePixelShift_, -1.0f / float(width_), 1.0f / float(height_));
        glUniform1i(uTileTexture_, 0);
    } else {
        glUseProgram(program_);
        glUniformMatrix4fv(uTransform_, 1, GL_FALSE, &combined[0][0]);
        glUniform1i(uPretransformed_, pretransformed ? 1 : 0);
        glUniform2f(uTargetSize_, float(width_), float(height_));
        glUniform2f(uPixelShift_, -1.0f / float(width_), 1.0f / float(height_));
        glUniform1i(uHasTexture_, texture ? 1 : 0);
        glUniform1i(uColorKey_, colorKey ? 1 : 0);
        glUniform1i(uPerspective_, perspective ? 1 : 0);
        glUniform1i(uColorOp_, GLint(colorOp));
        glUniform1i(uTexture_, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture ? texture->name() : 0);
    ApplySampler();
}

HRESULT GlContext::DrawPrimitive(uint32_t primitiveType, uint32_t vertexFormat,
                                 const void* vertices, uint32_t count, uint32_t) {
    const GLenum mode = PrimitiveMode(primitiveType);
    if (mode == GL_NONE || !vertices)
        return DDERR_INVALIDPARAMS;
    if (vertexFormat != kFvfXyzTex && vertexFormat != kFvfXyzrhwDiffuse)
        return DDERR_INVALIDPARAMS;
    // An empty draw succeeds before a context is needed, but only after its arguments have passed
    // the checks above.
    if (count == 0)
        return S_OK;
    if (!MakeCurrent())
        return DDERR_SURFACELOST;
    const bool pretransformed = vertexFormat == kFvfXyzrhwDiffuse;
    ApplyState(pretransformed);

    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // The vertices are copied during this call, so the caller may reuse its memory at once. Fresh
    // storage for each draw also spares the driver from waiting for an earlier draw that still
    // reads the old contents.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count) * kVertexStride, vertices, GL_STREAM_DRAW);
    glEnableVertexAttribArray(0);
    if (pretransformed) {
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
        glDisableVertexAttribArray(1);
        // With its array disabled, an attribute takes this constant value for each vertex. It has
        // to be set again here, because the value left by an earlier draw would otherwise be used.
        glVertexAttrib2f(1, 0.0f, 0.0f);
        glEnableVertexAttribArray(2);
        // 0xAARRGGBB in memory is B, G, R, A.
        glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, kVertexStride,
                              reinterpret_cast<void*>(16));
    } else {
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kVertexStride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, kVertexStride, reinterpret_cast<void*>(12));
        glDisableVertexAttribArray(2);
        glVertexAttrib4f(2, 1.0f, 1.0f, 1.0f, 1.0f);  // no diffuse colour: white
    }
    glDrawArrays(mode, 0, GLsizei(count));
    return S_OK;
}

//----------------------------------------------------------------------------------------------
// The surface side
//----------------------------------------------------------------------------------------------

HRESULT GlContext::CreateSurface(const SurfaceDesc& desc, std::unique_ptr<Texture>* texture) {
    if (!texture || !(desc.caps & DDSCAPS_TEXTURE))
        return DDERR_INVALIDPARAMS;
    // Only the bit count decides the format: 24 and 32 have their own codes, and any other count,
    // 0 included, is treated as 5-6-5.
    const uint32_t code = desc.rgbBitCount == 24   ? D3DX_SF_R8G8B8
                          : desc.rgbBitCount == 32 ? D3DX_SF_X8R8G8B8
                                                   : D3DX_SF_R5G6B5;
    uint32_t levels = 1;
    if ((desc.flags & DDSD_MIPMAPCOUNT) && desc.mipMapCount > 1) {
        // No level smaller than one texel.
        uint32_t chain = 1;
        // Counts the levels down to one texel: 256 x 64 halves its longer side eight times, so the
        // chain has nine. A larger mipMapCount is cut to that.
        for (uint32_t side = std::max(desc.width, desc.height); side > 1; side >>= 1)
            ++chain;
        levels = std::min(desc.mipMapCount, chain);
    }
    // The fragment program compares texels with black alone, so a key is attached only when the
    // description asks for black.
    const bool colorKey = (desc.flags & DDSD_CKSRCBLT) && desc.colorKeyBlack;
    return AllocateTexture(this, desc.width, desc.height, levels, ChooseTexelFormat(code, s3tc_),
                           colorKey, texture);
}

HRESULT GlContext::TestCooperativeLevel() {
    const HRESULT level = target_->CooperativeLevel();
    if (Failed(level)) {
        // The pause comes only on the failing path, so normal frames are not slowed.
        SDL_Delay(10);  // the caller tries again next frame: let the processor rest meanwhile
        return level;
    }
    return S_OK;
}

HRESULT GlContext::GetAvailableVidMem(uint32_t, uint32_t* total, uint32_t* free) {
    if (!total || !free)
        return DDERR_INVALIDPARAMS;
    if (!MakeCurrent())
        return DDERR_SURFACELOST;
    const uint64_t held = system_->textureBytes;
    uint64_t t = 0, f = 0;
    if (nvxMemory_) {
        GLint totalKb = 0, freeKb = 0;
        glGetIntegerv(kGpuMemoryTotalNvx, &totalKb);
        glGetIntegerv(kGpuMemoryAvailableNvx, &freeKb);
        t = uint64_t(totalKb) << 10;
        f = uint64_t(freeKb) << 10;
    } else if (atiMemory_) {
        GLint info[4] = {};
        glGetIntegerv(kTextureFreeMemoryAti, info);
        f = uint64_t(info[0]) << 10;
        // This driver reports free memory alone. The total is therefore that figure plus the
        // textures counted by the library, which leaves out what other programs use.
        t = f + held;
    } else {
        // No live counter exists in this case, so the free part is an estimate: the total less the
        // textures counted over all contexts of this system, and never below 0.
        t = driverMemory_ ? driverMemory_ : PhysicalMemory();
        f = t > held ? t - held : 0;
    }
    // Beyond 4 GB the total is cut, but what is in use stays what it is.
    const uint64_t used = t > f ? t - f : 0;
    // With 8 GB in total and 7 GB free, 1 GB is in use: the total is shown as 0xFFFFFFFF and the
    // free part as 0xFFFFFFFF - 0x40000000 = 0xBFFFFFFF. Clamping both separately would have shown
    // nothing in use.
    const uint32_t shownTotal = ClampToU32(t);
    *total = shownTotal;
    *free = shownTotal - ClampToU32(std::min<uint64_t>(used, shownTotal));
    return S_OK;
}

//----------------------------------------------------------------------------------------------
// The library
//----------------------------------------------------------------------------------------------

HRESULT GlSystem::Initialize() {
    initialized_ = true;
    return S_OK;
}

// This only bars CreateContextEx() from making new contexts; those already made are left as they
// are.
HRESULT GlSystem::Uninitialize() {
    initialized_ = false;
    return S_OK;
}

uint32_t GlSystem::GetDeviceCount() {
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return 1;  // the offscreen device alone
    const int displays = SDL_GetNumVideoDisplays();
    return displays > 0 ? uint32_t(displays) : 1;
}

// The probe builds and destroys a whole offscreen context, so its answer is kept, and a failed
// probe is remembered as "OpenGL" rather than tried again. It also switches the thread's context;
// as g_current is cleared by then, the next MakeCurrent() binds the right one again.
const std::string& GlSystem::RendererName() {
    if (!probed_) {
        renderer_ = ProbeRendererName();
        if (renderer_.empty())
            renderer_ = "OpenGL";
        probed_ = true;
    }
    return renderer_;
}

HRESULT GlSystem::GetDeviceDescription(uint32_t index, DeviceDesc* desc) {
    if (!desc)
        return DDERR_INVALIDPARAMS;
    if (index == D3DX_DEFAULT)
        index = 0;
    if (index >= GetDeviceCount())
        return DDERR_INVALIDPARAMS;
    *desc = DeviceDesc{};
    desc->deviceIndex = index;
    desc->hwLevel = 1;
    desc->onPrimary = index == 0;
    const char* display = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetDisplayName(int(index)) : nullptr;
    // A text too long for driverText is cut off and still terminated. Asking for the renderer's
    // name here may be what sets off the probe.
    std::snprintf(desc->driverText, sizeof desc->driverText, "%s %s",
                  display ? display : "Offscreen", RendererName().c_str());
    return S_OK;
}

// A null window means offscreen. The new context keeps a plain pointer to this system and uses it
// up to its destructor, so the system must outlive its contexts. *context is written only after
// Start() has succeeded.
HRESULT GlSystem::CreateContextEx(const ContextParams& params, std::unique_ptr<Context>* context) {
    if (!context)
        return DDERR_INVALIDPARAMS;
    if (!initialized_)
        return D3DXERR_NOTINITIALIZED;
    std::unique_ptr<Target> target;
    // The requested size is the starting value; CreateWindowTarget() replaces it with the window's
    // own size when either side is zero, and the context must be built with the result.
    uint32_t width = params.width, height = params.height;
    const HRESULT made = params.window
                             ? CreateWindowTarget(params, &target, &width, &height)
                             : CreateOffscreenTarget(params.width, params.height, &target);
    if (Failed(made))
        return made;
    auto created = std::unique_ptr<GlContext>(
        new (std::nothrow) GlContext(this, std::move(target), width, height));
    if (!created)
        return E_OUTOFMEMORY;
    if (!created->Start())
        return D3DXERR_NODIRECT3DDEVICEAVAILABLE;
    // GetDeviceCaps() has no context to ask, so it answers with the limit of the context started
    // last, whichever device it is asked about.
    maxTextureSize = created->maxTextureSize();
    *context = std::move(created);
    return S_OK;
}

HRESULT GlSystem::GetDeviceCaps(uint32_t, DeviceCaps* caps) {
    if (!caps)
        return DDERR_INVALIDPARAMS;
    caps->maxTextureWidth = caps->maxTextureHeight = uint32_t(std::max(0, maxTextureSize));
    return S_OK;
}

void GlSystem::GetErrorString(HRESULT code, char* buffer, size_t size) {
    struct Known {
        HRESULT code;
        const char* text;
    };
    // Each text is the code's name, a blank line and a sentence.
    static const Known kKnown[] = {
        {S_OK, "S_OK\n\nNo error."},
        {E_FAIL, "E_FAIL\n\nUnspecified error."},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY\n\nOut of memory."},
        {DDERR_SURFACELOST, "DDERR_SURFACELOST\n\nThe surface memory has been lost."},
        {DDERR_SURFACEBUSY, "DDERR_SURFACEBUSY\n\nThe surface is busy."},
        {DDERR_WRONGMODE, "DDERR_WRONGMODE\n\nThe display mode has changed."},
        {DDERR_NOEXCLUSIVEMODE, "DDERR_NOEXCLUSIVEMODE\n\nThe full-screen window is not in front."},
        {DDERR_EXCLUSIVEMODEALREADYSET,
         "DDERR_EXCLUSIVEMODEALREADYSET\n\nAnother program holds the full screen."},
        {DDERR_INVALIDMODE, "DDERR_INVALIDMODE\n\nThe display does not support this mode."},
        {DDERR_OUTOFVIDEOMEMORY, "DDERR_OUTOFVIDEOMEMORY\n\nNot enough video memory."},
        {DDERR_INVALIDPARAMS, "DDERR_INVALIDPARAMS\n\nInvalid parameters."},
        {DDERR_INVALIDPIXELFORMAT,
         "DDERR_INVALIDPIXELFORMAT\n\nThe display cannot give this colour depth."},
        {DDERR_NOTINITIALIZED, "DDERR_NOTINITIALIZED\n\nNot initialised."},
        {D3DXERR_NODIRECT3DDEVICEAVAILABLE,
         "D3DXERR_NODIRECT3DDEVICEAVAILABLE\n\nNo suitable 3D device found."},
        {D3DXERR_NOTINITIALIZED, "D3DXERR_NOTINITIALIZED\n\nThe library was not started."},
    };
    if (!buffer || size == 0)
        return;
    for (const Known& k : kKnown)
        if (k.code == code) {
            std::snprintf(buffer, size, "%s", k.text);
            return;
        }
    // A code missing from the table is shown as its bits: 0x80004001 reads "Unknown error
    // 0x80004001".
    std::snprintf(buffer, size, "Unknown error 0x%08X", static_cast<unsigned>(code));
}

// Width, height, format and mipCount go both ways: they carry the wish in and what was really made
// out. They are written only on success, so after a failure the caller still has its own values.
HRESULT GlSystem::CreateTexture(Device* device, uint32_t flags, uint32_t* width, uint32_t* height,
                                uint32_t* format, uint32_t* mipCount,
                                std::unique_ptr<Texture>* texture) {
    auto* context = dynamic_cast<GlContext*>(device);
    if (!context || !width || !height || !format || !texture)
        return DDERR_INVALIDPARAMS;
    const TexelFormat f = ChooseTexelFormat(*format, context->compressionAvailable());
    // Sides become powers of two within the device's largest texture.
    const uint32_t maxSide = uint32_t(std::max(1, context->maxTextureSize()));
    auto fit = [&](uint32_t side) {
        uint32_t p = 1;
        // Sides round up until the limit stops them: 300 becomes 512, and 5000 becomes 4096 on a
        // device that takes no more than that. The caller has to scale its picture to the size
        // returned.
        while (p < side && p < maxSide)
            p <<= 1;
        return std::min(p, maxSide);
    };
    const uint32_t w = fit(std::max(1u, *width)), h = fit(std::max(1u, *height));
    uint32_t chain = 1;
    for (uint32_t side = std::max(w, h); side > 1; side >>= 1)
        ++chain;
    uint32_t levels = 1;
    if (!(flags & D3DX_TEXTURE_NOMIPMAP)) {
        const uint32_t asked = mipCount ? *mipCount : 0;
        // A missing count, 0 or D3DX_DEFAULT asks for the full chain, 10 levels for 512 x 256; a
        // larger number is cut to that.
        levels = asked == 0 || asked == D3DX_DEFAULT ? chain : std::min(asked, chain);
    }
    const HRESULT made = AllocateTexture(context, w, h, levels, f, false, texture);
    if (Failed(made))
        return made;
    *width = w;
    *height = h;
    *format = f.code;
    if (mipCount)
        *mipCount = levels;
    return S_OK;
}

HRESULT GlSystem::LoadTextureFromMemory(Device*, Texture* texture, uint32_t level,
                                        const void* pixels, uint32_t sourceFormat, uint32_t pitch,
                                        uint32_t) {
    auto* t = dynamic_cast<GlTexture*>(texture);
    if (!t || !pixels)
        return DDERR_INVALIDPARAMS;
    // The pitch has to match the level's width, not the texture's. A long, narrow texture reaches
    // zero by shifting before its other side does, hence the minimum of 1.
    const uint32_t width = std::max(1u, t->Width() >> level);
    if (sourceFormat != D3DX_SF_R8G8B8) {
        // Texels in the texture's own layout, converted ahead (by the loader's workers).
        const TexelLayout layout = LayoutOfTexels(t->Format());
        // No conversion between packed layouts takes place here, so the source format must be
        // exactly the one that belongs to the texture's texels.
        if (!layout.convertRow || sourceFormat != layout.sourceFormat)
            return DDERR_INVALIDPARAMS;
        const size_t rowPitch =
            pitch == D3DX_DEFAULT ? size_t(width) * layout.bytesPerTexel : pitch;
        return UploadTexels(t, level, static_cast<const uint8_t*>(pixels), rowPitch);
    }
    // Rows of 24-bit pixels are padded to four bytes unless a pitch is given: 5 pixels take 15
    // bytes and a pitch of 16. The already converted texels above have no such padding.
    const size_t rowPitch = pitch == D3DX_DEFAULT ? (size_t(width) * 3 + 3) & ~size_t(3) : pitch;
    return UploadLevel(t, level, static_cast<const uint8_t*>(pixels), rowPitch);
}

HRESULT GlSystem::CreateTextureFromResource(Device* device, uint32_t resourceId, uint32_t* width,
                                            uint32_t* height, std::unique_ptr<Texture>* texture) {
    auto* context = dynamic_cast<GlContext*>(device);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!context || !texture || !BuiltinResource(resourceId, &data, &size))
        return E_FAIL;
    jpeg::Header header;
    // The header is read and its size limited before any memory is reserved for the picture, so
    // its dimensions cannot lead to an oversized allocation.
    if (!jpeg::ReadHeader(data, size, &header) || header.width > kMaxResourceSide ||
        header.height > kMaxResourceSide)
        return E_FAIL;
    // The texture is square, with the smallest power of two that holds both sides: 300 x 200 goes
    // into 512 x 512.
    uint32_t side = 2;
    while (side < uint32_t(header.width) || side < uint32_t(header.height))
        side <<= 1;
    const size_t pitch = (size_t(side) * 3 + 3) & ~size_t(3);
    // The parentheses zero the buffer. The area the picture does not cover is thus black, which is
    // the colour key, and stays invisible when keying is on.
    std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[pitch * side]());
    if (!pixels || !jpeg::DecodeBgr(data, size, pixels.get(), int(pitch)))
        return E_FAIL;
    // Like the UI images read from files: 5-6-5 with pure black as the colour key.
    std::unique_ptr<Texture> made;
    HRESULT r = AllocateTexture(context, side, side, 1, ChooseTexelFormat(D3DX_SF_R5G6B5, false),
                                true, &made);
    if (Failed(r))
        return r;
    r = UploadLevel(static_cast<GlTexture*>(made.get()), 0, pixels.get(), pitch);
    if (Failed(r))
        return r;
    // These report the texture's side, not the picture's size, since texture coordinates refer to
    // the padded square.
    if (width)
        *width = side;
    if (height)
        *height = side;
    *texture = std::move(made);
    return S_OK;
}

}  // namespace zelvo::gfx::gl

namespace zelvo::gfx {

// Null when memory runs out. The caller owns the system and has to call Initialize() before
// CreateContextEx() will work.
std::unique_ptr<System> CreateOpenGLSystem() {
    return std::unique_ptr<System>(new (std::nothrow) gl::GlSystem);
}

}  // namespace zelvo::gfx

// The yardstick of the frame benchmark: the least an OpenGL 3.3 program must do to show the
// same picture as the viewer. The six faces of a cube panorama as 5-6-5 textures with three
// mip levels (halved as the viewer's loader halves them), sampled linearly within the nearest
// level as the viewer's default filter does, drawn as one triangle strip per visible face with
// the same geometry and projection, presented, and nothing else: no HUD, no state re-sent per
// draw, no per-frame vertex upload. It includes OpenGL, EGL and SDL itself, since it measures
// the platform rather than the viewer's code.
//
//   gl_reference_bench PANORAMA.360 [--size WxH] [--seconds S] [--view still|turning]
//                      [--window] [--snapshot OUT.ppm]
//
// Draws offscreen (EGL, no display needed) or, with --window, into a window of that size, and
// prints "frames N seconds T fps F cpu C" (C: processor seconds of all the program's threads,
// llvmpipe's included). Started by frame_bench, which sets both side by side.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/jpeg.h"
#include "render/panorama_file.h"
#include "render/projection.h"

namespace {

//----------------------------------------------------------------------------------------------
// Constants
//----------------------------------------------------------------------------------------------

constexpr double kStartFov = 83.97442499646439;  // FovFromFocal(20, 36)
constexpr double kTurnDegreesPerSecond = 45.0;
constexpr int kMipLevels = 3;
constexpr int kBorder = 2;
// The cube's corners, face by face (left, right, down, up, front, back), as the viewer's tiles.
constexpr float kCorners[6][4][3] = {
    {{-1, 1, 1}, {-1, -1, 1}, {-1, 1, -1}, {-1, -1, -1}},
    {{1, 1, -1}, {1, -1, -1}, {1, 1, 1}, {1, -1, 1}},
    {{-1, -1, -1}, {-1, -1, 1}, {1, -1, -1}, {1, -1, 1}},
    {{-1, 1, 1}, {-1, 1, -1}, {1, 1, 1}, {1, 1, -1}},
    {{-1, 1, -1}, {-1, -1, -1}, {1, 1, -1}, {1, -1, -1}},
    {{1, 1, 1}, {1, -1, 1}, {-1, 1, 1}, {-1, -1, 1}},
};

const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec2 aTexCoord;
uniform mat4 uTransform;
out vec2 vTexCoord;
void main() {
    gl_Position = uTransform * vec4(aPosition, 1.0);
    vTexCoord = aTexCoord;
}
)";
const char* const kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
uniform sampler2D uTexture;
out vec4 fragColor;
void main() { fragColor = texture(uTexture, vTexCoord); }
)";

struct Options {
    std::string panorama;
    int width = 1920, height = 1080;
    double seconds = 3.0;
    bool turning = false;
    bool window = false;
    std::string snapshot;  // where the last picture goes as PPM, to check what is drawn
};

//----------------------------------------------------------------------------------------------
// The drawable: an EGL context with a framebuffer, or an SDL window
//----------------------------------------------------------------------------------------------

struct Drawable {
    SDL_Window* window = nullptr;
    SDL_GLContext windowContext = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    bool Offscreen(int width, int height) {
        auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (platformDisplay)
            display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) ||
            !eglBindAPI(EGL_OPENGL_API))
            return false;
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                           EGL_NONE};
        EGLConfig config;
        EGLint count = 0;
        if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1)
            return false;
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                            3,
                                            EGL_CONTEXT_MINOR_VERSION,
                                            3,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                            EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
        if (context == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
            return false;
        // The same target as the viewer's offscreen context: one RGBA8 renderbuffer.
        GLuint colour = 0, framebuffer = 0;
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    bool Window(int width, int height) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0)
            return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("gl reference", 0, 0, width, height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
        if (!window)
            return false;
        windowContext = SDL_GL_CreateContext(window);
        if (!windowContext || SDL_GL_MakeCurrent(window, windowContext) != 0)
            return false;
        SDL_GL_SetSwapInterval(0);
        return true;
    }

    void Present() {
        if (window) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
            }
            SDL_GL_SwapWindow(window);
        } else {
            glFlush();
        }
    }
};

//----------------------------------------------------------------------------------------------
// Textures: the faces as the loader makes them
//----------------------------------------------------------------------------------------------

// A 2 x 2 box reduction of RGB rows, in place.
void Halve(std::vector<uint8_t>* rgb, int* side) {
    const int from = *side, to = from / 2;
    for (int y = 0; y < to; ++y)
        for (int x = 0; x < to; ++x)
            for (int c = 0; c < 3; ++c) {
                const uint8_t* a = &(*rgb)[(size_t(2 * y) * from + 2 * x) * 3 + c];
                const uint8_t* b = a + size_t(from) * 3;
                (*rgb)[(size_t(y) * to + x) * 3 + c] = uint8_t((a[0] + a[3] + b[0] + b[3]) / 4);
            }
    *side = to;
}

// Uploads one face as a 5-6-5 texture of three levels; 0 when it cannot be decoded.
GLuint FaceTexture(const std::vector<uint8_t>& jpg) {
    zelvo::jpeg::Header header;
    if (!zelvo::jpeg::ReadHeader(jpg.data(), jpg.size(), &header) || header.width != header.height)
        return 0;
    int side = header.width;
    std::vector<uint8_t> rgb(size_t(side) * side * 3);
    if (!zelvo::jpeg::DecodeRgb(jpg.data(), jpg.size(), rgb.data(), side * 3))
        return 0;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, kMipLevels - 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    std::vector<uint16_t> texels;
    for (int level = 0; level < kMipLevels; ++level) {
        if (level > 0)
            Halve(&rgb, &side);
        texels.resize(size_t(side) * side);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = uint16_t((rgb[i * 3] >> 3) << 11 | (rgb[i * 3 + 1] >> 2) << 5 |
                                 rgb[i * 3 + 2] >> 3);
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGB565, side, side, 0, GL_RGB,
                     GL_UNSIGNED_SHORT_5_6_5, texels.data());
    }
    return name;
}

//----------------------------------------------------------------------------------------------
// Drawing
//----------------------------------------------------------------------------------------------

GLuint Shader(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The viewer's projection (fovy = aspect x fov) times the inverse turn of the view (yaw first,
// then pitch), for column vectors.
void ViewTransform(double yaw, double fov, float aspect, float out[16]) {
    const float fovy = float(aspect * fov * zelvo::kRadiansPerDegree);
    const float c = std::cos(fovy / 2) / std::sin(fovy / 2);
    const float zn = zelvo::kNearPlane, zf = zelvo::kFarPlane;
    const float a = float(-yaw * zelvo::kRadiansPerDegree);
    const float cy = std::cos(a), sy = std::sin(a);
    // Turn: x' = x cy - z sy, z' = z cy + x sy (pitch 0). Projection rows for column vectors.
    const float turn[3][3] = {{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}};
    const float projection[4][4] = {{c * aspect, 0, 0, 0},
                                    {0, c, 0, 0},
                                    {0, 0, zf / (zn - zf), zn * zf / (zn - zf)},
                                    {0, 0, -1, 0}};
    float m[4][4] = {};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 3; ++j)
                m[r][k] += projection[r][j] * turn[j][k];
        }
    for (int r = 0; r < 4; ++r)
        m[r][3] = projection[r][3];
    // Depth 0..w as the viewer's shader makes it: z = 2z - w.
    for (int k = 0; k < 4; ++k)
        m[2][k] = 2 * m[2][k] - m[3][k];
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            out[k * 4 + r] = m[r][k];  // column-major
}

// True when a corner of the face lies in front of the camera after the turn.
bool InFront(int face, double yaw) {
    const float a = float(-yaw * zelvo::kRadiansPerDegree);
    const float cy = std::cos(a), sy = std::sin(a);
    for (const auto& p : kCorners[face]) {
        if (p[2] * cy + p[0] * sy < 0)
            return true;
    }
    return false;
}

// User and system time of every thread of the program so far.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Draws one more picture (yaw 0) and writes it as PPM, rows top to bottom.
template <typename DrawFrame>
bool WriteSnapshot(const Options& o, DrawFrame draw) {
    if (o.window)
        glDrawBuffer(GL_BACK);
    draw();
    std::vector<uint8_t> rgb(size_t(o.width) * o.height * 3);
    glReadBuffer(o.window ? GL_FRONT : GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, o.width, o.height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::FILE* f = std::fopen(o.snapshot.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", o.width, o.height);
    for (int y = o.height - 1; y >= 0; --y)
        std::fwrite(&rgb[size_t(y) * o.width * 3], 1, size_t(o.width) * 3, f);
    return std::fclose(f) == 0;
}

bool ParseOptions(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2)
                return false;
        } else if (a == "--seconds" && i + 1 < argc) {
            o->seconds = std::atof(argv[++i]);
        } else if (a == "--view" && i + 1 < argc) {
            o->turning = std::strcmp(argv[++i], "turning") == 0;
        } else if (a == "--snapshot" && i + 1 < argc) {
            o->snapshot = argv[++i];
        } else if (a == "--window") {
            o->window = true;
        } else if (a[0] != '-' && o->panorama.empty()) {
            o->panorama = a;
        } else {
            return false;
        }
    }
    return !o->panorama.empty() && o->width > 0 && o->height > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: gl_reference_bench PANORAMA.360 [--size WxH] [--seconds S] "
                     "[--view still|turning] [--window] [--snapshot OUT.ppm]\n");
        return 1;
    }
    zelvo::PanoramaContents cube;
    std::string error;
    if (!zelvo::ReadPanoramaContents(options.panorama.c_str(), &cube, &error) ||
        cube.layout.tileCount != 6) {
        std::fprintf(stderr, "gl_reference_bench: %s: not a cube panorama %s\n",
                     options.panorama.c_str(), error.c_str());
        return 1;
    }
    Drawable drawable;
    if (!(options.window ? drawable.Window(options.width, options.height)
                         : drawable.Offscreen(options.width, options.height))) {
        std::fprintf(stderr, "gl_reference_bench: no OpenGL context\n");
        return 1;
    }

    // The faces, and one vertex buffer holding every face's strip.
    zelvo::jpeg::Header header;
    zelvo::jpeg::ReadHeader(cube.images[0].data(), cube.images[0].size(), &header);
    const int side = header.width;
    GLuint textures[6];
    for (int k = 0; k < 6; ++k) {
        textures[k] = FaceTexture(cube.images[size_t(k)]);
        if (!textures[k]) {
            std::fprintf(stderr, "gl_reference_bench: face %d cannot be decoded\n", k);
            return 1;
        }
    }
    const float g = float(kBorder) / float(side), h = float(side - kBorder) / float(side);
    const float uv[4][2] = {{g, g}, {g, h}, {h, g}, {h, h}};
    std::vector<float> vertices;
    for (const auto& face : kCorners)
        for (int v = 0; v < 4; ++v)
            vertices.insert(vertices.end(),
                            {face[v][0], face[v][1], face[v][2], uv[v][0], uv[v][1]});
    GLuint vao = 0, vbo = 0, sampler = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindSampler(0, sampler);
    GLuint program = glCreateProgram();
    glAttachShader(program, Shader(GL_VERTEX_SHADER, kVertexShader));
    glAttachShader(program, Shader(GL_FRAGMENT_SHADER, kFragmentShader));
    glLinkProgram(program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
    const GLint transform = glGetUniformLocation(program, "uTransform");
    glViewport(0, 0, options.width, options.height);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DITHER);
    const float aspect = float(options.height) / float(options.width);

    auto frame = [&](double yaw) {
        float m[16];
        ViewTransform(yaw, kStartFov, aspect, m);
        glUniformMatrix4fv(transform, 1, GL_FALSE, m);
        for (int f = 0; f < 6; ++f) {
            if (!InFront(f, yaw))
                continue;
            glBindTexture(GL_TEXTURE_2D, textures[zelvo::kCubeTileImage[f]]);
            glDrawArrays(GL_TRIANGLE_STRIP, 4 * f, 4);
        }
        drawable.Present();
    };
    for (int i = 0; i < 30; ++i)
        frame(0.0);
    glFinish();

    using Clock = std::chrono::steady_clock;
    const double cpuStart = ProcessorSeconds();
    const Clock::time_point start = Clock::now();
    double elapsed = 0.0;
    int frames = 0;
    while (elapsed < options.seconds) {
        frame(options.turning ? kTurnDegreesPerSecond * elapsed : 0.0);
        ++frames;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    glFinish();
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("frames %d seconds %.3f fps %.2f cpu %.3f\n", frames, elapsed, frames / elapsed,
                ProcessorSeconds() - cpuStart);
    if (!options.snapshot.empty() && !WriteSnapshot(options, [&] { frame(0.0); }))
        return 1;
    return 0;
}

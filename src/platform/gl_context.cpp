// The drawables behind the OpenGL contexts: the viewer's window (full screen at the desktop's
// size, full screen with a real mode change, or windowed, including a foreign window) through
// SDL, and an offscreen framebuffer on an EGL context that needs no display at all.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

#include "platform/gl_internal.h"
#include "platform/sdl_internal.h"

namespace zelvo::gfx::gl {

GlContext* g_current = nullptr;

namespace {

//----------------------------------------------------------------------------------------------
// The window
//----------------------------------------------------------------------------------------------

// Where and how large the window was before a mode change, to put it back afterwards.
struct SavedWindow {
    int x = 0, y = 0, width = 0, height = 0;
};

class WindowTarget final : public Target {
  public:
    WindowTarget(platform::WindowHandle handle, SDL_GLContext context, bool fullScreen,
                 bool modeChanged, SavedWindow saved)
        : handle_(handle),
          window_(platform::SdlWindow(handle)),
          context_(context),
          fullScreen_(fullScreen),
          modeChanged_(modeChanged),
          saved_(saved) {}

    ~WindowTarget() override {
        if (SDL_GL_GetCurrentContext() == context_)
            SDL_GL_MakeCurrent(window_, nullptr);
        SDL_GL_DeleteContext(context_);
        if (modeChanged_)
            RestoreDesktopMode();
    }

    bool MakeCurrent() override {
        // One thread holds one context of either API: an offscreen (EGL) one lets go first,
        // and SDL, which would skip the call for a context it believes current, forgets it.
        if (eglGetCurrentContext() != EGL_NO_CONTEXT)
            eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (SDL_GL_GetCurrentContext() == context_)
            SDL_GL_MakeCurrent(window_, nullptr);
        return SDL_GL_MakeCurrent(window_, context_) == 0;
    }

    void Present(bool vsync) override {
        const int interval = vsync ? 1 : 0;
        if (interval != swapInterval_) {
            SDL_GL_SetSwapInterval(interval);  // refused on some drivers: the swap still works
            swapInterval_ = interval;
        }
        SDL_GL_SwapWindow(window_);
    }

    void DrawableSize(int* width, int* height) override {
        SDL_GL_GetDrawableSize(window_, width, height);
    }

    GLuint Framebuffer() const override { return 0; }

    HRESULT CooperativeLevel() override {
        if (!fullScreen_)
            return S_OK;
        const Uint32 flags = SDL_GetWindowFlags(window_);
        if (flags & SDL_WINDOW_MINIMIZED)
            return DDERR_NOEXCLUSIVEMODE;
        // A changed display mode belongs to the window in front; in the background it is gone.
        if (modeChanged_ && !(flags & SDL_WINDOW_INPUT_FOCUS))
            return DDERR_NOEXCLUSIVEMODE;
        return S_OK;
    }

    uint64_t DriverVideoMemory() override { return GlxRendererVideoMemory(); }
    void* ProcAddress(const char* name) override { return SDL_GL_GetProcAddress(name); }

  private:
    void RestoreDesktopMode() {
        SDL_SetWindowFullscreen(window_, 0);
        SDL_SetWindowSize(window_, saved_.width, saved_.height);
        SDL_SetWindowPosition(window_, saved_.x, saved_.y);
        platform::NoteOwnWindowSize(handle_, saved_.width, saved_.height);
    }

    platform::WindowHandle handle_;
    SDL_Window* window_;
    SDL_GLContext context_;
    bool fullScreen_;
    bool modeChanged_;
    SavedWindow saved_;
    int swapInterval_ = -1;
};

// The display a context goes on: the chosen device, else the one the window is on.
int DisplayFor(const ContextParams& params, SDL_Window* window) {
    const int count = SDL_GetNumVideoDisplays();
    if (params.deviceIndex >= 0 && params.deviceIndex < count)
        return params.deviceIndex;
    const int index = SDL_GetWindowDisplayIndex(window);
    return index >= 0 ? index : 0;
}

// A display mode of exactly this size; false when the display has none.
bool FindExactMode(int display, int width, int height, SDL_DisplayMode* found) {
    const int count = SDL_GetNumDisplayModes(display);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.w == width && mode.h == height) {
            *found = mode;
            return true;
        }
    }
    return false;
}

// Takes the screen for a full-screen context: a desktop-sized window needs no mode change
// (the borderless top-most window already covers the display); any other size switches the
// display mode, which a display without that mode refuses.
HRESULT TakeScreen(platform::WindowHandle handle, int display, int width, int height,
                   bool* modeChanged, SavedWindow* saved) {
    SDL_Window* window = platform::SdlWindow(handle);
    *modeChanged = false;
    SDL_GetWindowPosition(window, &saved->x, &saved->y);
    SDL_GetWindowSize(window, &saved->width, &saved->height);
    if (platform::NativeWindowId(handle) != 0)
        return S_OK;  // a foreign window stays as it is

    SDL_DisplayMode desktop;
    SDL_Rect bounds;
    if (SDL_GetDesktopDisplayMode(display, &desktop) != 0 ||
        SDL_GetDisplayBounds(display, &bounds) != 0)
        return DDERR_INVALIDMODE;
    if (width == desktop.w && height == desktop.h) {
        SDL_SetWindowPosition(window, bounds.x, bounds.y);
        SDL_SetWindowSize(window, width, height);
        platform::NoteOwnWindowSize(handle, width, height);
        return S_OK;
    }
    SDL_DisplayMode mode;
    if (!FindExactMode(display, width, height, &mode))
        return DDERR_INVALIDMODE;
    SDL_SetWindowPosition(window, bounds.x, bounds.y);
    if (SDL_SetWindowDisplayMode(window, &mode) != 0 ||
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0) {
        SDL_SetWindowFullscreen(window, 0);
        return DDERR_INVALIDMODE;
    }
    platform::NoteOwnWindowSize(handle, width, height);
    *modeChanged = true;
    return S_OK;
}

// The pixel format asked for: 16 bits as 5-6-5, 32 (and the default) as 8-8-8.
void RequestAttributes(uint32_t colorBits, bool robust) {
    const bool sixteen = colorBits == 16;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, robust ? SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG : 0);
    SDL_GL_SetAttribute(
        SDL_GL_CONTEXT_RESET_NOTIFICATION,
        robust ? SDL_GL_CONTEXT_RESET_LOSE_CONTEXT : SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, sixteen ? 5 : 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, sixteen ? 6 : 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, sixteen ? 5 : 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// True when the current context's colour channels come close to the depth asked for: 32 bits
// want 8 bits a channel, 16 bits take whatever has at least 5-6-5.
bool ColourDepthAcceptable(uint32_t colorBits) {
    int r = 0, g = 0, b = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &r);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &g);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &b);
    if (colorBits == 32)
        return r >= 8 && g >= 8 && b >= 8;
    return r >= 5 && g >= 6 && b >= 5;
}

}  // namespace

HRESULT CreateWindowTarget(const ContextParams& params, std::unique_ptr<Target>* target,
                           uint32_t* width, uint32_t* height) {
    SDL_Window* window = platform::SdlWindow(params.window);
    if (!window)
        return DDERR_INVALIDPARAMS;
    const bool fullScreen = (params.flags & D3DX_CONTEXT_FULLSCREEN) != 0;
    int w = static_cast<int>(params.width), h = static_cast<int>(params.height);
    if (w <= 0 || h <= 0)
        SDL_GetWindowSize(window, &w, &h);

    bool modeChanged = false;
    SavedWindow saved;
    if (fullScreen) {
        const HRESULT taken =
            TakeScreen(params.window, DisplayFor(params, window), w, h, &modeChanged, &saved);
        if (Failed(taken))
            return taken;
    }
    auto giveBack = [&] {
        if (!modeChanged)
            return;
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowSize(window, saved.width, saved.height);
        SDL_SetWindowPosition(window, saved.x, saved.y);
        platform::NoteOwnWindowSize(params.window, saved.width, saved.height);
    };

    // A context that reports resets when the driver can, else a plain one.
    g_current = nullptr;
    RequestAttributes(params.colorBits, true);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        RequestAttributes(params.colorBits, false);
        context = SDL_GL_CreateContext(window);
    }
    if (!context) {
        giveBack();
        return D3DXERR_NODIRECT3DDEVICEAVAILABLE;
    }
    if (params.colorBits != D3DX_DEFAULT && !ColourDepthAcceptable(params.colorBits)) {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
        giveBack();
        return DDERR_INVALIDPIXELFORMAT;
    }
    *target =
        std::make_unique<WindowTarget>(params.window, context, fullScreen, modeChanged, saved);
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return S_OK;
}

//----------------------------------------------------------------------------------------------
// Offscreen
//----------------------------------------------------------------------------------------------

namespace {

// Largest offscreen picture: the side of the largest texture any driver here takes.
constexpr uint32_t kMaxOffscreenSide = 16384;

// The EGL display, opened once: Mesa's surfaceless platform where it exists (no display
// server needed), else the default display.
EGLDisplay OffscreenDisplay() {
    static EGLDisplay display = [] {
        EGLDisplay d = EGL_NO_DISPLAY;
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay && clientExtensions &&
            std::strstr(clientExtensions, "EGL_MESA_platform_surfaceless"))
            d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (d != EGL_NO_DISPLAY && !eglInitialize(d, &major, &minor))
            d = EGL_NO_DISPLAY;
        if (d == EGL_NO_DISPLAY) {
            d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (d != EGL_NO_DISPLAY && !eglInitialize(d, &major, &minor))
                d = EGL_NO_DISPLAY;
        }
        return d;
    }();
    return display;
}

class OffscreenTarget final : public Target {
  public:
    OffscreenTarget(EGLDisplay display, EGLContext context, EGLSurface surface)
        : display_(display), context_(context), surface_(surface) {}

    ~OffscreenTarget() override {
        if (MakeCurrent()) {
            if (framebuffer_)
                glDeleteFramebuffers(1, &framebuffer_);
            if (colour_)
                glDeleteRenderbuffers(1, &colour_);
        }
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
        if (surface_ != EGL_NO_SURFACE)
            eglDestroySurface(display_, surface_);
    }

    // The framebuffer the pictures go to; false when the driver refuses its size.
    bool MakeFramebuffer(uint32_t width, uint32_t height) {
        if (!MakeCurrent())
            return false;
        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width),
                              static_cast<GLsizei>(height));
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    bool MakeCurrent() override {
        // One thread holds one context of either API: a window's (GLX) context lets go first.
        if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GL_GetCurrentContext())
            SDL_GL_MakeCurrent(SDL_GL_GetCurrentWindow(), nullptr);
        return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
    }
    void Present(bool) override { glFlush(); }
    void DrawableSize(int* width, int* height) override {
        *width = width_;
        *height = height_;
    }
    GLuint Framebuffer() const override { return framebuffer_; }
    HRESULT CooperativeLevel() override { return S_OK; }
    void* ProcAddress(const char* name) override {
        return reinterpret_cast<void*>(eglGetProcAddress(name));
    }

  private:
    EGLDisplay display_;
    EGLContext context_;
    EGLSurface surface_;
    GLuint framebuffer_ = 0, colour_ = 0;
    int width_ = 0, height_ = 0;
};

}  // namespace

HRESULT CreateOffscreenTarget(uint32_t width, uint32_t height, std::unique_ptr<Target>* target) {
    if (width == 0 || height == 0 || width > kMaxOffscreenSide || height > kMaxOffscreenSide)
        return DDERR_INVALIDPARAMS;
    EGLDisplay display = OffscreenDisplay();
    if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API))
        return D3DXERR_NODIRECT3DDEVICEAVAILABLE;

    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1)
        return D3DXERR_NODIRECT3DDEVICEAVAILABLE;
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT)
        return D3DXERR_NODIRECT3DDEVICEAVAILABLE;

    // Without surfaceless contexts a tiny pbuffer stands in as the (unused) default target.
    EGLSurface surface = EGL_NO_SURFACE;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_KHR_surfaceless_context")) {
        const EGLint pbufferAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(display, config, pbufferAttributes);
    }
    g_current = nullptr;
    auto offscreen = std::make_unique<OffscreenTarget>(display, context, surface);
    if (!offscreen->MakeFramebuffer(width, height))
        return D3DXERR_NODIRECT3DDEVICEAVAILABLE;
    *target = std::move(offscreen);
    return S_OK;
}

std::string ProbeRendererName() {
    std::unique_ptr<Target> probe;
    if (Failed(CreateOffscreenTarget(1, 1, &probe)))
        return std::string();
    const GLubyte* name = glGetString(GL_RENDERER);
    std::string result = name ? reinterpret_cast<const char*>(name) : "";
    probe.reset();
    g_current = nullptr;
    return result;
}

}  // namespace zelvo::gfx::gl

// The video memory figure of GLX_MESA_query_renderer, asked apart from the rest of the OpenGL
// code: the GLX header brings Xlib's macros, which stay in this one file.
#include <GL/glx.h>
#include <GL/glxext.h>

#include <cstdint>
#include <cstring>

namespace zelvo::gfx::gl {

// Video memory of the renderer behind the current GLX context, in bytes (0 when unknown).
uint64_t GlxRendererVideoMemory() {
    Display* display = glXGetCurrentDisplay();
    if (!display)
        return 0;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions || !std::strstr(extensions, "GLX_MESA_query_renderer"))
        return 0;
    auto query = reinterpret_cast<PFNGLXQUERYCURRENTRENDERERINTEGERMESAPROC>(glXGetProcAddressARB(
        reinterpret_cast<const GLubyte*>("glXQueryCurrentRendererIntegerMESA")));
    unsigned int megabytes = 0;
    if (!query || !query(GLX_RENDERER_VIDEO_MEMORY_MESA, &megabytes))
        return 0;
    return static_cast<uint64_t>(megabytes) << 20;
}

}  // namespace zelvo::gfx::gl

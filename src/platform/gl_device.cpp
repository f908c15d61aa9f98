// Placeholder until the OpenGL device lands.
#include "platform/gfx.h"

namespace zelvo::gfx {
std::unique_ptr<System> CreateOpenGLSystem() { return nullptr; }
}  // namespace zelvo::gfx

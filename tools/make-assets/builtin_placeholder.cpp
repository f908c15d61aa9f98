/*
 * Answers every built-in picture lookup with failure.
 */
#include "render/builtin_pictures.h"

namespace zelvo {
// Neither output is written, so callers must check the result first.
bool BuiltinResource(uint32_t, const uint8_t**, size_t*) { return false; }
}  // namespace zelvo

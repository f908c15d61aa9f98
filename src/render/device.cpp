// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

HRESULT View360::InitD3DX() { return gfx::E_FAIL; }
HRESULT View360::InitRenderer() { return gfx::E_FAIL; }
HRESULT View360::ReleaseRenderer() { return 0; }
HRESULT View360::ReleasePanoramaTextures() { return 0; }
void View360::FatalRenderError(HRESULT, const char*) {}
HRESULT View360::RecoverLostDevice() { return 0; }

}  // namespace zelvo

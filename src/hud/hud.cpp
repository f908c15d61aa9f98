// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

void View360::DrawUiSprite(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void View360::DrawKeyboardOverlay(int) {}
void View360::DrawFadeQuad(float, bool) {}
void View360::DrawHud(uint32_t) {}

}  // namespace zelvo

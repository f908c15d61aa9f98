// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

void View360::DrawInfoText(int32_t, int32_t, const char*) {}
void View360::DrawDiagnostics(uint32_t, uint32_t, uint32_t, uint32_t) {}

}  // namespace zelvo

// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

int View360::ReadLinkFile(const char*) { return -1; }
int View360::EnterPanorama(const char*, bool, uint32_t) { return 0; }
void View360::GoToNearestArea(bool) {}

}  // namespace zelvo
